// How a run keeps and reports the failures of its own output and the causes
// of its failures, driven in process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "converter/rosterin.h"
#include "converter/run_state.h"
#include "platform/fault.h"
#include "testing/captured_stream.h"
#include "testing/scratch_dir.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/failure.h"

namespace zeph::rosterin {
namespace {

using zeph::testing::take_contents;

TEST(RunOutput, ACauseThatNoFailureNotedAddsNothing) {
  RunState run(std::tmpfile(), std::tmpfile());
  report_cause(platform::Failure{}, run);
  EXPECT_EQ(take_contents(run.err), "");
  EXPECT_EQ(run.out_error, 0);
  std::fclose(run.out);
}

TEST(RunOutput, TheFirstFailedWriteKeepsItsErrno) {
  RunState run(std::tmpfile(), std::tmpfile());
  errno = ENOSPC;
  run.took(false);
  errno = EPIPE;
  run.took(false);
  EXPECT_EQ(run.out_error, ENOSPC);
  errno = 0;  // a write that failed without saying why is still a failure
  RunState silent(run.out, run.err);
  silent.took(false);
  EXPECT_EQ(silent.out_error, EIO);
  std::fclose(run.out);
  std::fclose(run.err);
}

TEST(RunOutput, AnOutputThatFailedWithoutAnErrnoIsStillAnError) {
  // A stream that refuses every write keeps nothing to flush, so no flush
  // fails and no errno stays from it.
  zeph::testing::ScratchDir dir;
  dir.write("out", "");
  std::FILE* read_only = std::fopen(dir.file("out").c_str(), "r");
  ASSERT_NE(read_only, nullptr);
  std::FILE* err = std::tmpfile();
  const char* argv[] = {"rosterin", "-?"};
  EXPECT_EQ(run(2, argv, read_only, err), kExitFailure);
  std::fclose(read_only);
  const std::string text = take_contents(err);
  EXPECT_TRUE(text.ends_with("rosterin: standard output: Input/output error (0 members stored)\n"))
      << text;
}

// -c in the home: the first record fails, and so does the exchange that
// would put the old ID.DAT back. The run says where the old file stays.
TEST(RunOutput, AnOldDatabaseNotPutBackIsNamedWhereItStays) {
  zeph::testing::ScratchDir home;
  ASSERT_EQ(SystemConfig(home.path().c_str()).save(), 0);
  home.write("ID.DAT", "old records");
  home.write("list.txt", "#\nnew\nkanji\nkana\naddress\nphone\n1970/01/01\npw\n");
  SystemConfig& config = system_config();
  const SystemConfig kept_config = config;
  config = SystemConfig(home.path().c_str());
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  // The first rename is the exchange that puts the new file in place.
  platform::fail_nth(platform::FileOp::write, 1, ENOSPC);
  platform::fail_nth(platform::FileOp::rename, 2, EIO);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const char* argv[] = {"rosterin", "-c", "list.txt"};
  const int status = run(3, argv, out, err);
  platform::clear_faults();
  detach(member());
  config = kept_config;
  std::filesystem::current_path(before);
  std::fclose(out);
  const std::string text = take_contents(err);
  EXPECT_EQ(status, kExitFailure);
  std::string kept;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ID.DAT.swap-")) kept = entry.path().string();
  }
  ASSERT_FALSE(kept.empty()) << text;
  EXPECT_EQ(zeph::testing::slurp(kept), "old records");
  EXPECT_NE(text.find("rosterin: the old ID.DAT could not be put back: " + kept +
                      ": Input/output error\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace zeph::rosterin
