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

}  // namespace
}  // namespace zeph::rosterin
