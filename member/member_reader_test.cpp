#include "zeph/member/member_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "member/member_database.h"
#include "platform/fault.h"
#include "testing/scratch_dir.h"
#include "zeph/member/member_file.h"

namespace zeph {
namespace {

using zeph::testing::ScratchDir;

TEST(MemberFileReader, ReadsWholeSlotsAsStoredThenThePartialTailThenTheEnd) {
  ScratchDir dir;
  // With 2048-byte records this is 4196 bytes: slots 0 and 1 are whole and slot 2 has only 100
  // bytes. The letter at each slot's start tells which slot was read.
  std::string file(2 * kRecordBytes + 100, '\0');
  file[0] = 'a';
  file[kRecordBytes] = 'b';
  file[2 * kRecordBytes] = 'c';
  dir.write("ID.DAT", file);
  MemberFileReader reader(dir.file("ID.DAT").c_str());
  ASSERT_TRUE(reader.is_open());
  MemberRecord image;
  std::size_t bytes = 0;
  EXPECT_EQ(reader.read_slot(1, image, &bytes), SlotRead::whole);
  EXPECT_EQ(reinterpret_cast<const char*>(&image)[0], 'b');  // not unmasked
  EXPECT_EQ(bytes, 2048u);
  EXPECT_EQ(reader.read_slot(0, image), SlotRead::whole);
  EXPECT_EQ(reinterpret_cast<const char*>(&image)[0], 'a');
  EXPECT_EQ(reader.read_slot(2, image, &bytes), SlotRead::partial);
  EXPECT_EQ(bytes, 100u);
  // Slot 3 would begin at byte 6144, past the 4196 stored, so the read gets nothing.
  EXPECT_EQ(reader.read_slot(3, image, &bytes), SlotRead::end);
  EXPECT_EQ(reader.read_slot(-1, image), SlotRead::error);
  EXPECT_EQ(dir.read("ID.DAT"), file);
  EXPECT_EQ(member_database().open_count, 0);  // the shared stream is not involved
}

TEST(MemberFileReader, AFailedLockPositioningReadOrUnlockIsAnErrorAndNeverTheEnd) {
  ScratchDir dir;
  dir.write("ID.DAT", std::string(kRecordBytes, 'x'));
  const struct {
    platform::FileOp op;
    int nth;
  } faults[] = {
      {platform::FileOp::lock, 1},  // the shared lock
      {platform::FileOp::seek, 1},
      {platform::FileOp::read, 1},
      {platform::FileOp::unlock, 1},
  };
  for (const auto& f : faults) {
    MemberFileReader reader(dir.file("ID.DAT").c_str());
    ASSERT_TRUE(reader.is_open());
    MemberRecord image;
    // Armed after the reader has opened, so the failing call is one made inside read_slot.
    platform::fail_nth(f.op, f.nth);
    const SlotRead got = reader.read_slot(0, image);
    platform::clear_faults();
    EXPECT_EQ(got, SlotRead::error) << static_cast<int>(f.op) << " " << f.nth;
    EXPECT_EQ(reader.read_slot(0, image), SlotRead::whole);  // the fault was one call's
  }
}

TEST(MemberFileReader, ReadsWhatAWriterChangedSinceItsLastRead) {
  ScratchDir dir;
  dir.write("ID.DAT", std::string(2 * kRecordBytes, 'a'));
  MemberFileReader reader(dir.file("ID.DAT").c_str());
  ASSERT_TRUE(reader.is_open());
  MemberRecord image;
  ASSERT_EQ(reader.read_slot(0, image), SlotRead::whole);
  // Another program changes slot 1 between two reads: a read-ahead of the
  // first would hand out the old bytes.
  {
    platform::File writer = platform::File::open(dir.file("ID.DAT").c_str(), "r+b");
    ASSERT_TRUE(writer);
    // Offset kRecordBytes is the first byte of slot 1.
    ASSERT_EQ(writer.write_at("b", 1, kRecordBytes), 1u);
    ASSERT_TRUE(writer.close());
  }
  ASSERT_EQ(reader.read_slot(1, image), SlotRead::whole);
  EXPECT_EQ(reinterpret_cast<const char*>(&image)[0], 'b');
}

TEST(MemberFileReader, NeverCreatesAFile) {
  ScratchDir dir;
  MemberFileReader reader(dir.file("ID.DAT").c_str());
  EXPECT_FALSE(reader.is_open());
  MemberRecord image;
  // Slot 0 passes the range check, so this error comes from using a file that did not open.
  EXPECT_EQ(reader.read_slot(0, image), SlotRead::error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ID.DAT")));
}

}  // namespace
}  // namespace zeph
