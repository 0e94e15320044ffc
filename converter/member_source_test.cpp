/*
 * Checks the line reader and the input error report against small files in a scratch directory.
 * read_all drives read_nonblank_line until it returns null and gathers lines, cut flags and
 * counts, which the table of inputs and the long-line test compare. The other tests call the
 * functions directly, as they need a preset line count, an exit of the process or an unusable
 * buffer.
 */
#include "converter/member_source.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace zeph::rosterin {
namespace {

using zeph::testing::ScratchDir;

struct Reading {
  std::vector<std::string> lines;  // as many bytes as the reader says it stored
  std::vector<bool> cuts;
  std::vector<int> line_numbers;
  int final_count = 0;
};

Reading read_all(const std::string& bytes, std::int16_t size) {
  ScratchDir dir;
  dir.write("in.txt", bytes);
  platform::File input = platform::File::open(dir.file("in.txt").c_str(), "r");
  Reading r;
  RunState run(stdout, stderr);
  std::vector<char> buffer(size + 1, '\x7F');  // one guard byte behind the buffer
  LineFacts facts;
  while (char* line = read_nonblank_line(buffer.data(), size, input, run, &facts)) {
    EXPECT_EQ(line, buffer.data());
    // Looked up by facts.length and not by strlen, since a line may hold zero bytes of its own:
    // "p\0w" has length 3.
    EXPECT_EQ(line[facts.length], '\0');
    r.lines.emplace_back(line, static_cast<std::size_t>(facts.length));
    r.cuts.push_back(facts.cut);
    r.line_numbers.push_back(run.line_count);
  }
  EXPECT_EQ(buffer[size], '\x7F') << "written past the buffer";
  r.final_count = run.line_count;
  return r;
}

TEST(ReadNonblankLine, DeliversNonEmptyLinesAndCountsEveryPhysicalLine) {
  const struct {
    std::string input;
    std::int16_t size;
    std::vector<std::string> lines;
    std::vector<int> numbers;
    int final_count;
  } cases[] = {
      {"", 256, {}, {}, 1},
      {"\n\r\n\n", 256, {}, {}, 4},
      {"a\nb", 256, {"a", "b"}, {1, 2}, 3},
      {"\n\na\r\n\nb\n\n", 256, {"a", "b"}, {3, 5}, 7},
      {"x\ry\r\n", 256, {"xy"}, {1}, 2},
      {"  \n", 256, {"  "}, {1}, 2},                    // blanks are data
      {"abcd\nef\n", 5, {"abcd", "ef"}, {1, 2}, 3},     // exactly size - 1: whole
      {"abcdefg\nhi\n", 5, {"abcd", "hi"}, {1, 2}, 3},  // longer: the rest is skipped
      {"abcdefg", 5, {"abcd"}, {1}, 2},
      // The skipped rest ends at the line feed, a zero byte or 0xFF in it or not;
      // a Ctrl-Z in it ends the input.
      {std::string("abcde\0fg\nhi\n", 12), 5, {"abcd", "hi"}, {1, 2}, 3},
      {std::string("abcd\0\nhi\n", 9), 5, {"abcd", "hi"}, {1, 2}, 3},
      {"abcde\xFF\nhi\n", 5, {"abcd", "hi"}, {1, 2}, 3},
      {"abcde\x1A\nhi\n", 5, {"abcd"}, {1}, 2},
      {"ab\x1A"
       "cd\n\n\n",
       256,
       {"ab"},
       {1},
       2},  // nothing after Ctrl-Z counts
      {"a\n\x1A\nb\n", 256, {"a"}, {1}, 2},
      // A zero byte is data: the line is delivered whole, although it reads
      // shorter as a text.
      {std::string("\0\xFF\n", 3), 256, {std::string("\0\xFF", 2)}, {1}, 2},
      {std::string("p\0w\n", 4), 256, {std::string("p\0w", 3)}, {1}, 2},
      {"q\n", 2, {"q"}, {1}, 2},
  };
  for (const auto& c : cases) {
    const Reading r = read_all(c.input, c.size);
    EXPECT_EQ(r.lines, c.lines) << c.input;
    EXPECT_EQ(r.line_numbers, c.numbers) << c.input;
    EXPECT_EQ(r.final_count, c.final_count) << c.input;
  }
}

TEST(ReadNonblankLine, LongLineYieldsItsFirst255BytesThenTheNextLine) {
  const std::string long_line(300, 'x');
  const Reading r = read_all(long_line + "\nnext\n", 256);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], std::string(255, 'x'));
  EXPECT_EQ(r.lines[1], "next");
  // read_all passes one LineFacts for both lines, so the false shows that the flag is set anew for
  // the second.
  EXPECT_EQ(r.cuts, (std::vector<bool>{true, false}));
}

// The call runs in a child process, as input_error does not return. 40001 is beyond a signed
// 16-bit integer, so a narrower count would print another number.
TEST(InputError, ReportsFileAndLineAndEndsWithStatus255) {
  RunState run(stdout, stderr);
  std::snprintf(run.input_path, sizeof run.input_path, "list.txt");
  run.line_count = 40001;
  EXPECT_EXIT(input_error(run, "gone"), ::testing::ExitedWithCode(255),
              "^list\\.txt 40001: gone\n$");
}

// The first call brings the count to the largest value. The second reads the empty line and then
// b, so the limit is met both in the inline reader and in its out-of-line loop.
TEST(ReadNonblankLine, LineNumbersStayAtTheLargestInsteadOfOverflowing) {
  ScratchDir dir;
  dir.write("in.txt", "a\n\nb\nc\n");
  platform::File input = platform::File::open(dir.file("in.txt").c_str(), "r");
  char buffer[8];
  RunState run(stdout, stderr);
  run.line_count = std::numeric_limits<std::int32_t>::max() - 1;
  ASSERT_NE(read_nonblank_line(buffer, sizeof buffer, input, run), nullptr);
  EXPECT_EQ(run.line_count, std::numeric_limits<std::int32_t>::max());
  ASSERT_NE(read_nonblank_line(buffer, sizeof buffer, input, run), nullptr);
  EXPECT_STREQ(buffer, "b");
  EXPECT_EQ(run.line_count, std::numeric_limits<std::int32_t>::max());
}

// The file does hold a line, so null here comes from the argument check and not from the end of
// the input; the unchanged 'z' shows that nothing was written.
TEST(ReadNonblankLine, RefusesBuffersBelowTwoBytes) {
  ScratchDir dir;
  dir.write("in.txt", "abc\n");
  platform::File input = platform::File::open(dir.file("in.txt").c_str(), "r");
  char buffer[1] = {'z'};
  RunState run(stdout, stderr);
  EXPECT_EQ(read_nonblank_line(buffer, 1, input, run), nullptr);
  EXPECT_EQ(read_nonblank_line(nullptr, 10, input, run), nullptr);
  EXPECT_EQ(buffer[0], 'z');
}

}  // namespace
}  // namespace zeph::rosterin
