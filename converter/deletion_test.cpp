// What -c would delete, looked at in process with faults injected under it.
#include "converter/deletion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/fault.h"
#include "testing/scratch_dir.h"

namespace zeph::rosterin {
namespace {

// The run looks in the current directory; so does the test, for its time.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(Deletion, OnlyTheRunProbesTheLockThatTheDeletionWillTake) {
  zeph::testing::ScratchDir cwd, home;
  cwd.write("ID.DAT", "old");
  cwd.write("list.txt", "");
  const InDirectory in(cwd.path());
  const platform::File input = platform::File::open("list.txt", "r");
  ASSERT_TRUE(input);
  const std::string database = home.file("ID.DAT");
  for (const bool probe_lock : {true, false}) {
    SCOPED_TRACE(probe_lock ? "the run" : "the dry run");
    platform::reset_call_counts();
    platform::fail_nth(platform::FileOp::lock, 1, EIO);
    const DeletionCheck check =
        check_deletion(input, platform::MappedPath{database.c_str()}, probe_lock);
    platform::clear_faults();
    EXPECT_EQ(check.deletion, Deletion::here);
    EXPECT_EQ(platform::call_count(platform::FileOp::lock), probe_lock ? 1 : 0);
    EXPECT_EQ(static_cast<bool>(check.refusal), probe_lock);
    EXPECT_EQ(check.refusal.error, probe_lock ? EIO : 0);
  }
  EXPECT_EQ(cwd.read("ID.DAT"), "old");
}

}  // namespace
}  // namespace zeph::rosterin
