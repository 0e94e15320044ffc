#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fault.h"
#include "testing/scratch_dir.h"
#include "zeph/platform/file.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

TEST(FileTryLock, TakesASharedLockUnlessAnExclusiveOneIsHeldAndNeverWaits) {
  ScratchDir dir;
  dir.write("locked", "data");
  File writer = File::open(dir.file("locked").c_str(), "rb");
  File reader = File::open(dir.file("locked").c_str(), "rb");
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(writer.lock_shared());
  EXPECT_TRUE(reader.try_lock_shared());  // shared locks coexist
  ASSERT_TRUE(reader.unlock());
  ASSERT_TRUE(writer.unlock());
  ASSERT_TRUE(writer.lock_exclusive());
  EXPECT_FALSE(reader.try_lock_shared());  // a lock that waited would hang the test here
  EXPECT_EQ(last_failure().error, EWOULDBLOCK);
  EXPECT_EQ(last_failure().step, Step::lock);
  ASSERT_TRUE(writer.unlock());
  EXPECT_TRUE(reader.try_lock_shared());
  ASSERT_TRUE(reader.unlock());
  fail_nth(FileOp::lock, 1);
  EXPECT_FALSE(reader.try_lock_shared());  // an injected fault counts as a lock's
  clear_faults();
  File closed;
  EXPECT_FALSE(closed.try_lock_shared());
}

}  // namespace
}  // namespace zeph::platform
