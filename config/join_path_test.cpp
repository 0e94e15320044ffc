#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zeph/config/system_config.h"

namespace zeph {
namespace {

TEST(JoinPath, OneBackslashBetweenBaseAndName) {
  struct Case {
    const char* base;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"A:\\DATA\\", "F", "A:\\DATA\\F"},
      {"A:\\DATA", "F", "A:\\DATA\\F"},
      {"", "F", "F"},
      {nullptr, "F", "F"},
      {"C:", "ID.DAT", "C:\\ID.DAT"},
      {"\\", "ID.DAT", "\\ID.DAT"},
      {"/tmp/home", "ZEPH.BIN", "/tmp/home\\ZEPH.BIN"},
      {"DIR", "", "DIR\\"},
      {"DIR", nullptr, "DIR\\"},
      {"", "", ""},
      // The katakana so (83 5C) ends in a backslash byte: the test looks at
      // the last byte alone, so no separator follows.
      {"C:\\\x83\x5C", "F",
       "C:\\\x83\x5C"
       "F"},
  };
  for (const auto& c : cases) {
    char out[80];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(join_path(out, c.base, c.name), out) << c.expected;
    EXPECT_EQ(std::string(out, c.expected.size() + 1), c.expected + '\0');
    EXPECT_EQ(join_path(c.base, c.name), c.expected);
  }
}

TEST(JoinPath, RefusesAnOutputThatIsTooSmall) {
  // "AB\CD" and its zero byte need 6 bytes. Only the span's bytes may change.
  struct Case {
    std::size_t size;
    std::string expected;  // all 8 bytes of the array behind the span
  };
  const Case cases[] = {
      {6, std::string("AB\\CD\0xx", 8)},
      {5, std::string("\0xxxxxxx", 8)},
      {1, std::string("\0xxxxxxx", 8)},
      {0, std::string("xxxxxxxx", 8)},
  };
  for (const auto& c : cases) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    char* result = join_path(std::span<char>(out, c.size), "AB", "CD");
    EXPECT_EQ(result, c.size >= 6 ? out : nullptr) << c.size;
    EXPECT_EQ(std::string(out, sizeof out), c.expected) << c.size;
  }
}

TEST(JoinPath, BaseOrNameMayBeTheOutputItself) {
  char out[32] = "DIR";
  EXPECT_EQ(join_path(out, out, "NAME"), out);
  EXPECT_STREQ(out, "DIR\\NAME");

  char name_first[32] = "NAME";
  EXPECT_EQ(join_path(name_first, "DIR", name_first), name_first);
  EXPECT_STREQ(name_first, "DIR\\NAME");
}

}  // namespace
}  // namespace zeph
