#include "zeph/util/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace zeph {
namespace {

// Puts a scripted console in place for one test.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = platform::set_current_console(&console_); }
  void TearDown() override { platform::set_current_console(previous_); }
  platform::ScriptedConsole console_;
  platform::Console* previous_ = nullptr;
};

TEST_F(ConsoleTest, ReadsKeysAsCodes0To255) {
  EXPECT_EQ(console_key_ready(), 0);
  console_.feed(std::string("a\0\x3B\xFF", 4));  // a, then a function key: 0 and its scan code
  EXPECT_EQ(console_key_ready(), 1);
  EXPECT_EQ(console_read_key(), 'a');
  EXPECT_EQ(console_read_key(), 0);
  EXPECT_EQ(console_read_key(), 0x3B);
  EXPECT_EQ(console_read_key(), 255);
  EXPECT_EQ(console_key_ready(), 0);
  EXPECT_EQ(console_read_key(), 26);  // input used up
}

TEST_F(ConsoleTest, PutCharWritesTheLow8BitsButNever255) {
  for (int c : {0x41, 0x141, 0x00, 0xFE, 0xFF, -1, 0x1FF, 0x80}) console_put_char(c);
  EXPECT_EQ(console_.output(), std::string("AA\0\xFE\x80", 5));
}

TEST_F(ConsoleTest, PutTextWritesACarriageReturnBeforeEveryLineFeed) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"", ""},
      {"ab\ncd", "ab\r\ncd"},
      {"\n\n", "\r\n\r\n"},
      {"x\r\ny", "x\r\r\ny"},          // a CR already there stays
      {"\x83\x41\xFFz", "\x83\x41z"},  // 255 is dropped here too
  };
  for (const Case& c : cases) {
    platform::ScriptedConsole fresh;
    platform::set_current_console(&fresh);
    console_put_text(c.text.c_str());
    EXPECT_EQ(fresh.output(), c.written) << c.text;
  }
  platform::set_current_console(&console_);
  console_put_text(nullptr);
  EXPECT_EQ(console_.output(), "");
}

}  // namespace
}  // namespace zeph
