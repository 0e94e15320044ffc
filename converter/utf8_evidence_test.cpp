/*
 * Feeds small tables of lines to Utf8Evidence and checks both getters once the last line is in.
 * The cases pair near misses with accepted lists, so each condition of the rule is seen to decide
 * an outcome.
 */
#include "converter/utf8_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeph::rosterin {
namespace {

struct Line {
  std::string bytes;
  // Defaults to false, so {"#"} is a complete line and an unfinished sequence at its end counts as
  // malformed.
  bool cut = false;
};

TEST(Utf8Evidence, AListIsUtf8WhenEveryHighByteFormsASequenceAndOneHasThreeBytes) {
  const struct {
    const char* name;
    std::vector<Line> lines;  // lines 1, 2, ...
    bool utf8;
    // Independent of `utf8`: a line recorded before a fault stays, so E3 81 82 followed by a stray
    // 81 expects false and 1. After a fault nothing more is read, so F4 90 80 80 E3 81 82 expects
    // 0.
    std::int32_t first_three_byte_line;
  } cases[] = {
      {"plain ASCII", {{"#"}, {"taro"}}, false, 0},
      {"Shift-JIS kanji", {{"#"}, {"\x8E\x52\x93\x63"}}, false, 0},
      {"Shift-JIS half-width kana that pair up as two-byte sequences",
       {{"\xC4\xB3\xDE\xB0"}},
       false,
       0},
      {"kanji on line 2", {{"#"}, {"\xE5\xB1\xB1\xE7\x94\xB0"}}, true, 2},
      {"kanji, a two-byte sequence and a four-byte one",
       {{"\xC3\xA9"}, {"\xF0\x9F\x98\x80\xE3\x81\x82"}},
       true,
       2},
      {"only two-byte sequences", {{"\xC3\xA9\xC3\xA8"}}, false, 0},
      {"only a four-byte sequence", {{"\xF0\x9F\x98\x80"}}, false, 0},
      {"one Shift-JIS byte among UTF-8 lines", {{"\xE3\x81\x82"}, {"\x82\xA0"}}, false, 1},
      {"a stray continuation byte", {{"\xE3\x81\x82\x81"}}, false, 1},
      {"overlong form", {{"\xE0\x81\x82"}}, false, 0},
      {"overlong two-byte form", {{"\xC0\xAF\xE3\x81\x82"}}, false, 0},
      {"surrogate", {{"\xED\xA0\x80"}}, false, 0},
      {"above U+10FFFF", {{"\xF4\x90\x80\x80\xE3\x81\x82"}}, false, 0},
      {"a sequence the line end interrupts", {{"\xE3\x81\x82\xE3\x81"}}, false, 1},
      // A line the reader cut may end inside a sequence: its rest was not read.
      {"a sequence the cut interrupts", {{"\xE3\x81\x82\xE3\x81", true}, {"x"}}, true, 1},
      {"a three-byte sequence begun at the cut", {{"a\xE3\x81", true}, {"\xE3\x81\x82"}}, true, 2},
      {"zero bytes are ASCII", {{std::string("a\0\xE3\x81\x82", 5)}}, true, 1},
  };
  for (const auto& c : cases) {
    // Fresh for each case, since a fault or a recorded line is never reset.
    Utf8Evidence evidence;
    std::int32_t number = 0;
    // Pre-increment keeps the first line at 1, as 0 means none was found.
    for (const Line& line : c.lines) evidence.take(line.bytes, line.cut, ++number);
    EXPECT_EQ(evidence.is_utf8(), c.utf8) << c.name;
    EXPECT_EQ(evidence.first_three_byte_line(), c.first_three_byte_line) << c.name;
  }
}

}  // namespace
}  // namespace zeph::rosterin
