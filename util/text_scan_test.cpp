#include "zeph/util/text_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph {
namespace {

TEST(CharIndex, FirstBytePositionOrMinusOne) {
  struct Case {
    std::string text;
    int c;
    int expected;
  } cases[] = {
      {"hello", 'l', 2},   {"hello", 'z', -1}, {"hello", 0, 5},        // the zero byte: the length
      {"", 0, 0},          {"", 'a', -1},      {"\x83\x41", 0x41, 1},  // bytes, not characters
      {"x\xB1", 0xB1, 1},  {"x\xB1", -79, 1},                          // only the low 8 bits count
      {"x\xB1", 0x1B1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(char_index(c.text.c_str(), c.c), c.expected) << c.text;
  EXPECT_EQ(char_index(nullptr, 0), -1);
}

TEST(CharIndex, PositionsPast32767DoNotFit) {
  std::string text(40000, 'a');
  text[32767] = 'b';
  text[39000] = 'c';
  EXPECT_EQ(char_index(text.c_str(), 'b'), 32767);
  EXPECT_EQ(char_index(text.c_str(), 'c'), -1);
  EXPECT_EQ(char_index(text.c_str(), 0), -1);
}

TEST(CommentMarkerLength, SemicolonOrFullWidthSemicolon) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {";x", 1}, {"\x81\x47x", 2}, {"x;", 0},       {"", 0},
      {";", 1},  {"\x81", 0},      {"\x81\x48", 0}, {" ;", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(comment_marker_length(c.text.c_str()), c.expected) << c.text;
  EXPECT_EQ(comment_marker_length(nullptr), 0);
}

TEST(ContainsText, MatchesOnlyWhereACharacterBegins) {
  struct Case {
    std::string text;
    std::string pattern;
    int expected;
  } cases[] = {
      {"\x83\x41\x83\x61", "\x41\x83", 0},  // only across a character boundary
      {"\x83\x41\x83\x61", "\x83\x61", 1},
      {"\x83\x41", "A", 0},
      {"abc", "", 1},
      {"", "", 1},
      {"", "a", 0},
      {"abc", "bc", 1},
      {"abc", "abcd", 0},
      {"abc", "bd", 0},
      {"x\x83\x41y", "\x83\x41y", 1},
      {"ab\x83", "\x83", 1},  // a lead byte before the end is a character of its own
      {"\x83 x", " x", 0},    // the byte behind a lead byte is stepped over
      {"\x83 x", "x", 1},
      {"\xB1\x41", "A", 1},                  // half-width kana are single bytes
      {std::string("a\x83\0b", 4), "b", 0},  // a lead byte at the end does not step over it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_text(c.text.c_str(), c.pattern.c_str()), c.expected)
        << c.text << " / " << c.pattern;
  }
  EXPECT_EQ(contains_text(nullptr, ""), 1);
  EXPECT_EQ(contains_text(nullptr, "a"), 0);
  EXPECT_EQ(contains_text("a", nullptr), 1);
}

}  // namespace
}  // namespace zeph
