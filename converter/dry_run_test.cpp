// The dry run driven in process, with read faults injected under it.
#include "converter/dry_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "converter/member_source.h"
#include "converter/messages.h"
#include "platform/fault.h"
#include "testing/captured_stream.h"
#include "testing/read_fault.h"
#include "testing/scratch_dir.h"

namespace zeph::rosterin {
namespace {

using zeph::testing::read_call_for_byte;
using zeph::testing::take_contents;

TEST(DryRun, AReadErrorIsReportedAsARunReportsItAndEndsTheDryRun) {
  zeph::testing::ScratchDir dir;
  const std::string block = "#\nh\nkanji\nkana\naddress\nphone\nbday\npass\n";
  dir.write("list.txt", block + "stray\n" + block + block);
  char read_error[64];
  std::snprintf(read_error, sizeof read_error, msg::kReadErrorFormat, "list.txt");
  // Inside the second block's kanji line, after a bad block start: the dry
  // run is past its first error and still stops at the read error.
  const std::size_t failing_byte = block.size() + 6 + 4 + 2;
  const long failing_read = read_call_for_byte(dir.file("list.txt"), failing_byte);
  platform::File input = platform::File::open(dir.file("list.txt").c_str(), "r");
  ASSERT_TRUE(input);
  platform::fail_nth(platform::FileOp::read, static_cast<int>(failing_read));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RunState run(out, err);
  std::snprintf(run.input_path, sizeof run.input_path, "%s", "list.txt");
  const DryRunTally tally = dry_run_members(input, run);
  platform::clear_faults();
  EXPECT_EQ(tally.errors, 2);
  EXPECT_EQ(tally.would_store, 1);
  EXPECT_EQ(tally.good_blocks, 1);
  const std::string o = take_contents(out);
  EXPECT_TRUE(o.ends_with(std::string("#0001 h                 \n") + read_error)) << o;
  // The read error's cause follows, as a run gives it.
  EXPECT_EQ(take_contents(err), std::string("list.txt 9: ") + msg::kBadBlockStart + "\n" +
                                    "rosterin: " + dir.file("list.txt") + ": Input/output error\n");
}

// One dry run over `list`, with the read fault `failing_read` (0: none)
// armed once the list is open: what it wrote on run.out and run.err.
struct DryRunOutput {
  DryRunTally tally;
  std::string out;
  std::string err;
};

DryRunOutput dry_run_of(const std::string& list, long failing_read = 0,
                        std::size_t failing_byte = 0) {
  zeph::testing::ScratchDir dir;
  dir.write("list.txt", list);
  if (failing_byte > 0) failing_read = read_call_for_byte(dir.file("list.txt"), failing_byte);
  platform::File input = platform::File::open(dir.file("list.txt").c_str(), "r");
  EXPECT_TRUE(input);
  platform::reset_call_counts();
  if (failing_read > 0) platform::fail_nth(platform::FileOp::read, static_cast<int>(failing_read));
  RunState run(std::tmpfile(), std::tmpfile());
  std::snprintf(run.input_path, sizeof run.input_path, "%s", "list.txt");
  DryRunOutput result;
  result.tally = dry_run_members(input, run);
  platform::clear_faults();
  result.out = take_contents(run.out);
  result.err = take_contents(run.err);
  return result;
}

template <class... Args>
std::string warning(const char* format, int line, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, "list.txt", line, args...);
  return text;
}

std::string block_of(const std::string& handle, const std::string& kanji = "kanji") {
  return "#\n" + handle + "\n" + kanji + "\nkana\naddress\nphone\nbday\npass\n";
}

TEST(DryRun, ACutAfterALeadByteWithoutItsTrailByteSplitsNoCharacter) {
  // 0x81 is a lead byte, '0' no trail byte: the 18th byte is a character of
  // its own, and the cut after it splits nothing.
  const DryRunOutput r = dry_run_of(block_of("h", std::string(17, 'k') + "\x81"
                                                                         "0x"));
  EXPECT_EQ(r.out, "#0000 h                 \n" +
                       warning(msg::kDryRunFieldCutFormat, 3, msg::kFieldNameKanji, 18));
  EXPECT_EQ(r.tally.warnings, 1);
}

TEST(DryRun, UnreadableBytesBehindACtrlZAreSaidToBeUncounted) {
  const std::string list = block_of("h") + "\x1A" + std::string(100 * 1024, 'y');
  const DryRunOutput counted = dry_run_of(list);
  ASSERT_EQ(counted.out,
            "#0000 h                 \n" + warning(msg::kDryRunCtrlZFormat, 9, 100LL * 1024));
  // The last read of the clean run is the one that found the end behind
  // the Ctrl-Z.
  const long last_read = platform::call_count(platform::FileOp::read);
  const DryRunOutput r = dry_run_of(list, last_read);
  EXPECT_EQ(r.out, "#0000 h                 \n" + warning(msg::kDryRunCtrlZUncountedFormat, 9));
  EXPECT_EQ(r.tally.warnings, 1);
  EXPECT_EQ(r.tally.errors, 0);
}

TEST(DryRun, AUtf8ListIsNamedByItsFirstThreeByteLineAndNotAfterAReadError) {
  const std::string utf8_kanji = "\xE5\xB1\xB1\xE7\x94\xB0";
  const std::string list = block_of("a", utf8_kanji) + block_of("b", utf8_kanji);
  const DryRunOutput r = dry_run_of(list);
  EXPECT_EQ(r.out, "#0000 a                 \n#0001 b                 \n" +
                       warning(msg::kDryRunUtf8Format, 3));
  // A list that could not be read to its end shows nothing of its end: what
  // was read says nothing of the rest.
  const std::size_t second_kanji = block_of("a", utf8_kanji).size() + 4;
  const DryRunOutput failed = dry_run_of(list, 0, second_kanji);
  char read_error[64];
  std::snprintf(read_error, sizeof read_error, msg::kReadErrorFormat, "list.txt");
  EXPECT_EQ(failed.out,
            "#0000 a                 \n#0001 b                 \n" + std::string(read_error));
  EXPECT_EQ(failed.tally.warnings, 0);
}

}  // namespace
}  // namespace zeph::rosterin
