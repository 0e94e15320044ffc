// How a run keeps and reports the failures of its own output and the causes
// of its failures, driven in process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "converter/rosterin.h"
#include "converter/run_state.h"
#include "testing/captured_stream.h"
#include "testing/scratch_dir.h"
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

}  // namespace
}  // namespace zeph::rosterin
