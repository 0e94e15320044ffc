#include "platform/fault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "testing/scratch_dir.h"
#include "zeph/platform/file.h"

namespace zeph::platform {
namespace {

int hook_calls = 0;
void count_hook() {
  ++hook_calls;
}

// Writes two blocks to a new file at `path`; true when both went out whole.
bool write_twice(const std::string& path) {
  File file = File::open(path.c_str(), "w+b");
  return file && file.write("abc", 3) == 3 && file.write("def", 3) == 3 && file.close();
}

// A test arms faults for the thread it drives; a host's other threads go on
// as if nothing were armed, and their calls do not move the counts it aims by.
TEST(FaultThreads, CountsFaultsAndHooksAreEachThreadsOwn) {
  zeph::testing::ScratchDir dir;
  reset_call_counts();
  fail_nth(FileOp::write, 1);
  call_at_nth(FileOp::write, 1, count_hook);
  struct {
    bool wrote = false;
    long writes = -1;
    long counted_before = -1;
  } other;
  std::thread thread([&] {
    other.counted_before = call_count(FileOp::write);
    other.wrote = write_twice(dir.file("OTHER.BIN"));
    other.writes = call_count(FileOp::write);
  });
  thread.join();
  EXPECT_EQ(other.counted_before, 0);
  EXPECT_TRUE(other.wrote);  // the armed fault was not the other thread's
  EXPECT_EQ(other.writes, 2);
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(call_count(FileOp::write), 0);  // nor were its calls counted here

  EXPECT_FALSE(write_twice(dir.file("OWN.BIN")));  // this thread's first write fails
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(call_count(FileOp::write), 1);
  clear_faults();
  EXPECT_TRUE(write_twice(dir.file("OWN.BIN")));
}

}  // namespace
}  // namespace zeph::platform
