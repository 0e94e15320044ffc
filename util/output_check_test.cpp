#include "zeph/util/output_check.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace zeph {
namespace {

constexpr int kSteps = 3;
constexpr int kFailed = 255;

int failed() {
  return kFailed;
}

TEST(OutputCheck, AStreamThatTookEveryByteKeepsTheStatus) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  std::fputs("all of it\n", out);
  EXPECT_EQ(with_output_checked(kSteps, out, failed), kSteps);
  std::fclose(out);
}

TEST(OutputCheck, AFailedFlushOrAnEarlierFailedWriteFailsTheRun) {
  for (const bool buffered : {true, false}) {
    // Buffered, the bytes fail at the check's own flush; unbuffered, at the
    // write, and the flush then has nothing left to fail on.
    std::FILE* out = std::fopen("/dev/full", "w");
    if (out == nullptr) GTEST_SKIP() << "no /dev/full on this machine";
    if (!buffered) std::setvbuf(out, nullptr, _IONBF, 0);
    std::fputs("lost\n", out);
    EXPECT_EQ(with_output_checked(kSteps, out, failed), kFailed) << buffered;
    std::fclose(out);
  }
}

}  // namespace
}  // namespace zeph
