#include "zeph/util/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault.h"
#include "testing/scratch_dir.h"

namespace zeph {
namespace {

using zeph::testing::ScratchDir;

// Every result of `reader` on `input` until none, as texts; `mode` is the
// stream's mode.
template <class Reader>
std::vector<std::string> read_all(const std::string& input, int size, Reader reader,
                                  const char* mode = "rb") {
  ScratchDir dir;
  dir.write("in.txt", input);
  platform::File in = platform::File::open(dir.file("in.txt").c_str(), mode);
  std::vector<std::string> out;
  if (!in) return {"open failed"};
  std::vector<char> buffer(static_cast<std::size_t>(size) + 8, '\x55');
  for (int guard = 0; guard < 100; ++guard) {
    char* line = reader(buffer.data(), size, in);
    if (line == nullptr) break;
    EXPECT_EQ(line, buffer.data());
    out.emplace_back(line);
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], '\x55') << "written past the size";
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(NextNonblankLine, SkipsEmptyLinesAndCutsLongOnes) {
  struct Case {
    std::string input;
    int size;
    Lines lines;
  } cases[] = {
      {"\n" + std::string(20, 'x') + "\nabc\n", 16, {std::string(15, 'x'), "abc"}},
      {"", 16, {}},
      {"\n\n\n", 16, {}},
      {"abc", 16, {"abc"}},  // no final line feed
      {"abc\n\ndef\n", 16, {"abc", "def"}},
      {"abcd\nef\n", 5, {"abcd", "ef"}},  // exactly size - 1: the line feed is dropped
      {"abcdefgh", 5, {"abcd"}},          // cut at the end of the input
      {"ab\xFF\x1A\r\ncd", 16, {"ab\xFF\x1A\r", "cd"}},  // binary: every byte is data
      {"x\ny", 2, {"x", "y"}},
      // The skipped rest of a cut line ends at its line feed, whatever it holds.
      {std::string("abcdef\0gh\nnext\n", 14), 5, {"abcd", "next"}},
      {std::string("abcd\0\nnext\n", 11), 5, {"abcd", "next"}},
      {"abcdef\xFF\x1A\r\nnext\n", 5, {"abcd", "next"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.input, c.size, next_nonblank_line), c.lines) << c.input;
  }
}

TEST(NextNonblankLine, TextModeDropsCarriageReturnsAndEndsAtCtrlZ) {
  EXPECT_EQ(read_all("a\r\n\r\nb\r\n\x1A"
                     "c\n",
                     16, next_nonblank_line, "r"),
            (Lines{"a", "b"}));
  // A CR or a Ctrl-Z among plain bytes on both sides, in a line longer than
  // eight bytes, is found wherever it stands.
  for (std::size_t at = 0; at < 16; ++at) {
    std::string line(17, 'x');
    line[at] = '\r';
    EXPECT_EQ(read_all(line + "\n", 64, next_nonblank_line, "r"), (Lines{std::string(16, 'x')}))
        << "CR at " << at;
    line[at] = '\x1A';
    const Lines before = at == 0 ? Lines{} : Lines{std::string(at, 'x')};
    EXPECT_EQ(read_all(line + "\nnext\n", 64, next_nonblank_line, "r"), before)
        << "Ctrl-Z at " << at;
  }
  // Cut to the buffer in text mode too, the rest of the line skipped.
  EXPECT_EQ(read_all("abcdefghijklmnopqrstuvwxyz\nnext\n", 9, next_nonblank_line, "r"),
            (Lines{"abcdefgh", "next"}));
}

TEST(NextNonblankLine, TextModeLineEndsAndControlBytesAtEveryPlaceOfAWord) {
  for (std::size_t at = 0; at < 17; ++at) {
    const std::string plain(at, 'x');
    const Lines expected = at == 0 ? Lines{"next"} : Lines{plain, "next"};
    // CR LF right behind `at` plain bytes; also when they fill the buffer.
    EXPECT_EQ(read_all(plain + "\r\nnext\r\n", 64, next_nonblank_line, "r"), expected)
        << "CR LF after " << at;
    if (at > 0) {
      EXPECT_EQ(read_all(plain + "\r\ny\r\n", static_cast<int>(at) + 1, next_nonblank_line, "r"),
                (Lines{plain, "y"}))
          << "CR LF after a full buffer of " << at;
    }
    // Other control bytes below Ctrl-Z are plain line bytes.
    for (const char control : {'\x01', '\t', '\x19'}) {
      std::string line(17, 'x');
      line[at] = control;
      EXPECT_EQ(read_all(line + "\r\n", 64, next_nonblank_line, "r"), Lines{line})
          << "byte " << static_cast<int>(control) << " at " << at;
    }
  }
}

TEST(ReadLine, TextModeCrLfAcrossTheStreamsReadBlocks) {
  // Twelve-byte lines over more than one read block: over the twelve leads,
  // the CR LF falls on either side of a block's end at every place.
  for (std::size_t lead = 0; lead < 12; ++lead) {
    std::string input = std::string(lead, 'q') + "\r\n";
    for (int i = 0; i < 12000; ++i) input += "abcdefghij\r\n";
    ScratchDir dir;
    dir.write("in.txt", input);
    platform::File in = platform::File::open(dir.file("in.txt").c_str(), "r");
    ASSERT_TRUE(in);
    char line[32];
    ASSERT_EQ(read_line(line, sizeof line, in), static_cast<std::int32_t>(lead));
    int count = 0;
    std::int32_t stored;
    while ((stored = read_line(line, sizeof line, in)) >= 0) {
      ASSERT_EQ(std::string(line, static_cast<std::size_t>(stored)), "abcdefghij")
          << "line " << count << " after a lead of " << lead;
      ++count;
    }
    EXPECT_EQ(count, 12000) << lead;
    EXPECT_FALSE(in.read_error());
  }
}

TEST(NextNonblankLine, AReadErrorGivesNoLineAndIsToldApartFromTheEnd) {
  // The fault is aimed at the n-th byte read; "abc\ndef\n" has 8 bytes and
  // the 9th read is the one that finds the end.
  struct Case {
    const char* mode;
    int failing_read;
    Lines before_error;
  } cases[] = {
      {"rb", 1, {}},      {"rb", 2, {}},              // cut in the first line: no part of it
      {"rb", 6, {"abc"}}, {"rb", 9, {"abc", "def"}},  // the read that would find the end
      {"r", 2, {}},       {"r", 6, {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " read " << c.failing_read);
    ScratchDir dir;
    dir.write("in.txt", "abc\ndef\n");
    platform::File in = platform::File::open(dir.file("in.txt").c_str(), c.mode);
    ASSERT_TRUE(in);
    platform::fail_nth(platform::FileOp::read, c.failing_read);
    Lines got;
    char buffer[16];
    while (next_nonblank_line(buffer, sizeof buffer, in) != nullptr) got.emplace_back(buffer);
    platform::clear_faults();
    EXPECT_EQ(got, c.before_error);
    EXPECT_TRUE(in.read_error());
    // The input stays ended in either mode: nothing after the error is read.
    EXPECT_EQ(next_nonblank_line(buffer, sizeof buffer, in), nullptr);
    EXPECT_EQ(next_line_token(buffer, sizeof buffer, in), nullptr);
    EXPECT_STREQ(buffer, "");
  }
}

TEST(NextNonblankLine, TheEndIsNoReadError) {
  ScratchDir dir;
  dir.write("in.txt", "abc\n");
  platform::File in = platform::File::open(dir.file("in.txt").c_str(), "rb");
  ASSERT_TRUE(in);
  char buffer[16];
  EXPECT_EQ(next_nonblank_line(buffer, sizeof buffer, in), buffer);
  EXPECT_EQ(next_nonblank_line(buffer, sizeof buffer, in), nullptr);
  EXPECT_FALSE(in.read_error());
}

TEST(ReadLine, TellsWhetherBytesOfTheLineWereSkipped) {
  ScratchDir dir;
  dir.write("in.txt", "abcd\nabcde\nabc\nabcd");
  platform::File in = platform::File::open(dir.file("in.txt").c_str(), "rb");
  ASSERT_TRUE(in);
  char buffer[5];
  const struct {
    std::int32_t stored;
    bool cut;
  } expected[] = {{4, false}, {4, true}, {3, false}, {4, false}, {-1, false}};
  for (const auto& e : expected) {
    bool cut = !e.cut;
    EXPECT_EQ(read_line(buffer, sizeof buffer, in, &cut), e.stored);
    EXPECT_EQ(cut, e.cut) << e.stored;
  }
}

TEST(LineReaders, SizeBelowTwoHoldsNoLineAndReadsNothing) {
  // Each reader, as whether it gave a line.
  using Reads = bool (*)(char*, std::int32_t, platform::File&);
  const struct {
    const char* name;
    Reads reads;
  } readers[] = {
      {"read_line",
       [](char* b, std::int32_t n, platform::File& in) { return read_line(b, n, in) >= 0; }},
      {"next_nonblank_line",
       [](char* b, std::int32_t n, platform::File& in) {
         return next_nonblank_line(b, n, in) != nullptr;
       }},
      {"next_line_token", [](char* b, std::int32_t n,
                             platform::File& in) { return next_line_token(b, n, in) != nullptr; }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    ScratchDir dir;
    dir.write("in.txt", "abc\n");
    platform::File in = platform::File::open(dir.file("in.txt").c_str(), "rb");
    ASSERT_TRUE(in);
    char guarded[4] = {'g', 'x', 'y', 'z'};
    char* buffer = guarded + 1;  // a write before the buffer would hit the guard
    EXPECT_FALSE(r.reads(buffer, 0, in));
    EXPECT_FALSE(r.reads(buffer, -3, in));
    EXPECT_EQ(std::string(guarded, 4), "gxyz");
    EXPECT_FALSE(r.reads(buffer, 1, in));
    EXPECT_EQ(std::string(guarded, 4), std::string("g\0yz", 4));
    EXPECT_FALSE(r.reads(nullptr, 16, in));
    char line[16];
    EXPECT_TRUE(r.reads(line, sizeof line, in));  // nothing was consumed
    EXPECT_STREQ(line, "abc");
  }
}

TEST(NextLineToken, FirstTokenOfTheNextLine) {
  struct Case {
    std::string input;
    int size;
    Lines tokens;
  } cases[] = {
      {"PORT 2 ; modem\n", 16, {"PORT"}},
      {";comment\n", 16, {""}},
      {" lead\n\tTAB\nend;x\n", 16, {"", "", "end"}},
      {"\n\nword\n", 16, {"word"}},
      {"abcdefghij\nk\n", 4, {"abc", "k"}},
      {"", 16, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_all(c.input, c.size, next_line_token), c.tokens) << c.input;
}

// For fault injection each byte a text stream takes from its file, a CR and
// the Ctrl-Z too, is one read call, and so is the attempt that finds the
// end, whichever way the bytes were handed out: a fault aimed at the n-th
// call meets the n-th byte. What read_line takes in bulk is counted as well.
TEST(ReadLine, EveryByteTakenCountsAsOneReadCall) {
  std::string long_block;
  for (int i = 0; i < 7000; ++i) long_block += "abcdefghij\r\n";
  const struct {
    const char* what;
    std::string input;
    long calls;  // the bytes up to the end or the Ctrl-Z, and one for the end
  } cases[] = {
      {"lines of whole words", "abcdefgh\nabcdefghijklmnop\r\nxy\n", 31},
      {"a lone CR, an empty line, a long line", "ab\rcd\n\n" + std::string(40, 'z') + "\n", 49},
      {"no line feed at the end", "abc\r\ndef", 9},
      {"a Ctrl-Z", "abc\ndef\x1Aghi\n", 8},
      {"more than one block", long_block, 7000 * 12 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("in.txt", c.input);
    platform::File in = platform::File::open(dir.file("in.txt").c_str(), "r");
    ASSERT_TRUE(in);
    platform::reset_call_counts();
    char line[16];
    while (read_line(line, sizeof line, in) >= 0) {
    }
    EXPECT_FALSE(in.read_error());
    EXPECT_EQ(platform::call_count(platform::FileOp::read), c.calls);
  }
}

}  // namespace
}  // namespace zeph
