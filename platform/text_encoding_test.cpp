#include "zeph/platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zeph::platform {
namespace {

TEST(ShiftJisToUtf8, ConvertsTheCp932RepertoireAndEscapesWhatDoesNotConvert) {
  const struct {
    std::string sjis;
    std::string utf8;
  } cases[] = {
      {"abc", "abc"},
      {"\x8E\x52\x93\x63", "\xE5\xB1\xB1\xE7\x94\xB0"},  // kanji
      {"\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},          // half-width katakana
      {"\x87\x40\x87\x55", "\xE2\x91\xA0\xE2\x85\xA1"},  // NEC row: circled 1, Roman 2
      {"ab\x8E", "ab\\x8E"},                             // lead byte at the end
      {"\x80x\xFD\x82\xA0", "\\x80x\\xFD\xE3\x81\x82"},  // bad bytes, then on
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(shift_jis_to_utf8(c.sjis), c.utf8) << c.sjis;
}

TEST(ShiftJisToUtf8, LongTextsConvertWhole) {
  std::string sjis, utf8;
  for (int i = 0; i < 500; ++i) {
    sjis += "\x82\xA0";
    utf8 += "\xE3\x81\x82";
  }
  EXPECT_EQ(shift_jis_to_utf8(sjis + "\xFF"), utf8 + "\\xFF");
}

TEST(ShownText, EscapesEveryByteThatWouldNotComeBackAsItIs) {
  const struct {
    std::string sjis;
    std::string shift_jis;
    std::string utf8;
  } cases[] = {
      {"abc ~", "abc ~", "abc ~"},
      {"a\\b", "a\\x5Cb", "a\\x5Cb"},  // a backslash always begins an escape
      {"\x8E\x52\x93\x63", "\x8E\x52\x93\x63", "\xE5\xB1\xB1\xE7\x94\xB0"},
      {"\xB1\xDF", "\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},
      {"\x87\x40", "\x87\x40", "\xE2\x91\xA0"},
      // A pair of an unassigned row: both bytes escaped, the next text kept.
      {"\x85\x81\x01x", "\x85\x81\\x01x", "\\x85\\x81\\x01x"},
      // An IBM extension in its NEC-selected form converts back to the other
      // code, so it is shown by its bytes.
      {"\xED\x40\xFA\x5C", "\xED\x40\xFA\x5C", "\\xED\\x40\xE7\xBA\x8A"},
      {"\x80\xA0\xFD\x7F\t", "\\x80\\xA0\\xFD\\x7F\\x09", "\\x80\\xA0\\xFD\\x7F\\x09"},
      {"ab\x8E", "ab\\x8E", "ab\\x8E"},          // a lead byte at the end
      {"\x8E\x0A", "\\x8E\\x0A", "\\x8E\\x0A"},  // a lead byte before no trail byte
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_text(c.sjis, ShownEncoding::shift_jis), c.shift_jis) << c.sjis;
    EXPECT_EQ(shown_text(c.sjis, ShownEncoding::utf8), c.utf8) << c.sjis;
  }
}

TEST(Utf8ToShiftJis, ConvertsTheCp932RepertoireAndRefusesTheRest) {
  EXPECT_EQ(utf8_to_shift_jis("a\xE3\x81\x82\xE2\x91\xA0"), "a\x82\xA0\x87\x40");
  EXPECT_EQ(utf8_to_shift_jis("\xFF"), std::nullopt);              // no UTF-8
  EXPECT_EQ(utf8_to_shift_jis("\xF0\x9F\x98\x80"), std::nullopt);  // no Shift-JIS form
  // Longer than the converter's output block, whole; a failure after the
  // first block still refuses all of it.
  std::string utf8;
  std::string sjis;
  for (int i = 0; i < 300; ++i) {
    utf8 += "\xE3\x81\x82";
    sjis += "\x82\xA0";
  }
  EXPECT_EQ(utf8_to_shift_jis(utf8), sjis);
  EXPECT_EQ(utf8_to_shift_jis(utf8 + "\xFF"), std::nullopt);
}

// The converters are shared by the process; each conversion has one to
// itself, whatever the other threads convert meanwhile.
TEST(TextEncodingThreads, ConversionsOfSeveralThreadsAtOnceEachComeOutWhole) {
  const std::string sjis = "a\x82\xA0\x87\x40\x8E\x52\x93\x63\xB1\xDF\x80";
  const std::string utf8 = shift_jis_to_utf8(sjis);
  const std::string shown = shown_text(sjis, ShownEncoding::utf8);
  const std::string back = "a\x82\xA0\x87\x40";
  std::vector<int> whole(4, 0);
  std::vector<std::thread> threads;
  for (int& count : whole) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        count += shift_jis_to_utf8(sjis) == utf8 &&
                 shown_text(sjis, ShownEncoding::utf8) == shown &&
                 utf8_to_shift_jis("a\xE3\x81\x82\xE2\x91\xA0") == back;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(whole, std::vector<int>(4, 1000));
}

TEST(LocaleIsUtf8, LooksAtTheCodeSetOnly) {
  const struct {
    const char* locale;
    bool utf8;
  } cases[] = {
      {"ja_JP.UTF-8", true}, {"C.utf8", true}, {"en_US.Utf-8@euro", true}, {"C", false},
      {"ja_JP.SJIS", false}, {"UTF-8", false}, {"ja_JP.UTF-16", false},    {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_is_utf8(c.locale), c.utf8) << c.locale;
}

}  // namespace
}  // namespace zeph::platform
