// The conversion loop driven in process, with faults injected into the file
// streams under it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "converter/member_source.h"
#include "converter/messages.h"
#include "converter/rosterin.h"
#include "platform/fault.h"
#include "testing/captured_stream.h"
#include "testing/read_fault.h"
#include "testing/record_image.h"
#include "testing/scratch_dir.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/member/scramble.h"
#include "zeph/util/file_util.h"
#include "zeph/util/time_text.h"

namespace zeph::rosterin {
namespace {

using zeph::testing::kStoredRecordSize;
using zeph::testing::read_call_for_byte;
using zeph::testing::ScratchDir;
using zeph::testing::take_contents;
using zeph::testing::unmasked;
namespace stored = zeph::testing::stored;

// Builds one valid block: the '#' line and then seven fields in the order of kBlockLines. With a
// one-digit `i` a block is always 45 bytes, and the read error test counts on this when it works
// out byte positions inside the list.
std::string member_block(int i) {
  return "#\nhandle" + std::to_string(i) + "\nkanji\nkana\naddress\nphone\nbday\npass\n";
}

// The expected text comes from snprintf with the shared format, so the hand-written formatter and
// the format string cannot drift apart. The counts cover zero, the step from four digits to five
// (9999 to 10000) and the largest 32-bit value; the handles include an empty one and one of
// double-byte characters.
TEST(ProgressLine, IsTheProgressFormatByteForByte) {
  const struct {
    std::int32_t count;
    const char* handle;
  } cases[] = {
      {0, ""},         {7, "taro"},       {9999, "ABCDEFGHIJKLMNOPQR"}, {10000, "\x8E\x52\x93\x63"},
      {123456, "a b"}, {2147483647, "x"},
  };
  for (const auto& c : cases) {
    char expected[64];
    const int n = std::snprintf(expected, sizeof expected, msg::kProgressFormat,
                                static_cast<long>(c.count), c.handle);
    char line[kProgressLineSize];
    // The formatter returns a length, and the string is built from exactly that many bytes, so
    // nothing here relies on a terminating zero in `line`.
    EXPECT_EQ(std::string(line, format_progress_line(line, c.count, c.handle)),
              std::string(expected, static_cast<std::size_t>(n)))
        << c.count;
  }
}

class ConvertMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    write_members(5);
    configure((dir.path() + "\\ID.DAT").c_str(), "ZP", "", "SYSOP");
  }
  // Armed faults outlive the fixture object, so they are cleared here as well, even when a failed
  // ASSERT leaves the test body early.
  void TearDown() override { platform::clear_faults(); }

  void write_members(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += member_block(i);
    dir.write("members.txt", list);
  }

  struct Outcome {
    ConvertResult result;
    std::int32_t count;
    std::string out;
    std::string err;
  };

  Outcome convert() {
    platform::File input = platform::File::open(dir.file("members.txt").c_str(), "r");
    EXPECT_TRUE(input);
    std::FILE* out = std::fopen(dir.file("out.txt").c_str(), "w+");
    std::FILE* err = std::fopen(dir.file("err.txt").c_str(), "w+");
    RunState run(out, err);
    std::snprintf(run.input_path, sizeof run.input_path, "%s", input_path.c_str());
    if (start) run.start = *start;
    Outcome o{};
    {
      Member member;  // attaches now: the database is configured
      o.result = convert_members(input, config, member, run);
    }
    o.count = run.stored;
    o.out = take_contents(out);
    o.err = take_contents(err);
    return o;
  }

  ScratchDir dir;
  SystemConfig config{"/nonexistent"};
  std::string input_path;          // as the command line would name the list
  std::optional<TimeStamp> start;  // the run's start, when not the program's
};

TEST_F(ConvertMembers, ConvertsEveryBlock) {
  const Outcome o = convert();
  EXPECT_EQ(o.result, ConvertResult::complete);
  EXPECT_EQ(o.count, 5);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(dir.read("ID.DAT").size(), 5u * 2048);
}

TEST_F(ConvertMembers, AnyFailingFileStepIsAWriteErrorAndKeepsEarlierMembers) {
  // The fault hits a middle member (the third) or the last one (the fifth).
  // Each with an errno of its own, which the cause line names whatever the
  // clean-up after the failure does.
  const struct {
    platform::FileOp op;
    int error;
    const char* reason;
  } faults[] = {
      {platform::FileOp::seek, EOVERFLOW, "Value too large for defined data type"},
      {platform::FileOp::write, ENOSPC, "No space left on device"},  // a full disk
      {platform::FileOp::flush, EIO, "Input/output error"},
      {platform::FileOp::sync, EDQUOT, "Disk quota exceeded"},
      {platform::FileOp::lock, ENOLCK, "No locks available"},
  };
  for (const int failing : {2, 4}) {
    for (const auto& fault : faults) {
      const platform::FileOp op = fault.op;
      // Count the calls the members before take, then fail the next one: a
      // call made for the failing member.
      write_members(failing);
      std::remove(dir.file("ID.DAT").c_str());
      platform::reset_call_counts();
      ASSERT_EQ(convert().result, ConvertResult::complete);
      const long before = platform::call_count(op);

      write_members(5);
      std::remove(dir.file("ID.DAT").c_str());
      platform::fail_nth(op, static_cast<int>(before) + 1, fault.error);
      const Outcome o = convert();
      platform::clear_faults();
      const std::string where =
          "op " + std::to_string(static_cast<int>(op)) + " member " + std::to_string(failing);
      EXPECT_EQ(o.result, ConvertResult::write_error) << where;
      EXPECT_EQ(o.count, failing) << where;
      const std::string progress = "#000" + std::to_string(failing) + " handle";
      EXPECT_NE(o.out.find(progress + std::to_string(failing)), std::string::npos) << where;
      EXPECT_TRUE(o.out.ends_with(msg::kWriteError)) << where;
      EXPECT_EQ(o.err, "rosterin: " + dir.file("ID.DAT") + ": " + fault.reason + "\n") << where;
      const std::string file = dir.read("ID.DAT");
      ASSERT_GE(file.size(), static_cast<std::size_t>(failing) * 2048) << where;
      // The records before are whole and in order.
      for (int i = 0; i < failing; ++i) {
        const std::string plain = unmasked(file.substr(i * kStoredRecordSize, kStoredRecordSize));
        EXPECT_EQ(plain[stored::kRecordNo.offset], i) << where;
        EXPECT_EQ(plain[stored::kEncoded.offset], 1) << where;
      }
    }
  }
}

TEST_F(ConvertMembers, ASecondConversionCountsItsLinesAfresh) {
  dir.write("members.txt", member_block(0) + "x\n");
  input_path = "members.txt";
  const Outcome first = convert();
  const Outcome second = convert();
  for (const Outcome* o : {&first, &second}) {
    EXPECT_EQ(o->result, ConvertResult::input_error);
    EXPECT_EQ(o->count, 1);
    EXPECT_EQ(o->err, std::string("members.txt 9: ") + msg::kBadBlockStart + "\n");
  }
}

TEST_F(ConvertMembers, AReadErrorStopsTheRunAsAReadErrorAndKeepsEarlierMembers) {
  const std::string list = dir.read("members.txt");
  const std::size_t block = member_block(0).size();  // every block has this size
  const struct {
    const char* where;
    std::size_t failing_byte;
    std::int32_t members_before;
  } cases[] = {
      {"first read", 0, 0},
      {"mid-block, inside the password line", block + block - 3, 1},
      {"in the last block", 4 * block + 20, 4},
      {"past the end, where the end would be found", list.size(), 5},
  };
  input_path = "list.txt";
  char read_error[64];
  std::snprintf(read_error, sizeof read_error, msg::kReadErrorFormat, "list.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::remove(dir.file("ID.DAT").c_str());
    const long failing_read = read_call_for_byte(dir.file("members.txt"), c.failing_byte);
    platform::fail_nth(platform::FileOp::read, static_cast<int>(failing_read));
    const Outcome o = convert();
    platform::clear_faults();
    EXPECT_EQ(o.result, ConvertResult::read_error);
    EXPECT_EQ(o.count, c.members_before);
    // Never reported as a missing field: only the read error's cause follows.
    EXPECT_EQ(o.err, "rosterin: " + dir.file("members.txt") + ": Input/output error\n");
    EXPECT_TRUE(o.out.ends_with(read_error)) << o.out;
    EXPECT_EQ(dir.read("ID.DAT").size(), static_cast<std::size_t>(c.members_before) * 2048);
  }
}

TEST_F(ConvertMembers, RecordsCarryTheStartTimeAndPasswordsKeyedByIt) {
  // A moment long past, so that a record stamped with the time of the run, or
  // a password scrambled before the stamp was set, cannot pass.
  start = 946'771'200 + 3'723;  // 2000-01-02 01:02:03 UTC
  write_members(2);
  const Outcome o = convert();
  ASSERT_EQ(o.result, ConvertResult::complete);
  const std::string file = dir.read("ID.DAT");
  ASSERT_EQ(file.size(), 2u * 2048);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    MemberRecord r;
    std::memcpy(&r, file.data() + i * 2048, sizeof r);
    mask_record(r);
    EXPECT_EQ(r.registered_at.get(), 946'771'200 + 3'723);
    EXPECT_EQ(r.aux_stamp.get(), 946'771'200 + 3'723);
    EXPECT_EQ(r.last_access_at.get(), 0);
    EXPECT_EQ(check_password(r, "pass"), 0);
    unscramble_password(r);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.password), "pass");
  }
}

TEST_F(ConvertMembers, DatabaseThatCannotBeOpenedFailsTheFirstAppend) {
  // Replaces the path from SetUp with one in a directory that was never created. The list itself
  // is good, so the failure shows up as a write error with no member counted.
  configure((dir.path() + "\\missing\\ID.DAT").c_str(), "", "", "");
  const Outcome o = convert();
  EXPECT_EQ(o.result, ConvertResult::write_error);
  EXPECT_EQ(o.count, 0);
}

TEST(ConvertMembersHome, AGivenHomeEndingIn5CHoldsEveryFileBuiltOnIt) {
  // ソ is 83 5C: a path split at its second byte would lead to the decoy.
  ScratchDir base;
  const std::string home = base.file("\x83\x5C");
  const std::string decoy = base.file("\x83");
  std::filesystem::create_directory(home);
  std::filesystem::create_directory(decoy);
  SystemConfig config(home.c_str());
  ASSERT_EQ(config.save(), 0);
  char id_dat[80];
  char zeph_bin[80];
  char copy[80];
  ASSERT_NE(config.path_in_home(id_dat, "ID.DAT"), nullptr);
  ASSERT_NE(config.path_in_home(zeph_bin, "ZEPH.BIN"), nullptr);
  ASSERT_NE(config.path_in_home(copy, "COPY.BIN"), nullptr);

  configure(id_dat, "ZP", "", "SYSOP");
  base.write("members.txt", member_block(0));
  platform::File input = platform::File::open(base.file("members.txt").c_str(), "r");
  ASSERT_TRUE(input);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  {
    Member member;
    RunState run(out, err);
    EXPECT_EQ(convert_members(input, config, member, run), ConvertResult::complete);
  }
  take_contents(out);
  take_contents(err);
  EXPECT_EQ(std::filesystem::file_size(home + "/ID.DAT"), 2048u);

  // The file helpers map the same paths with the home kept whole.
  EXPECT_EQ(file_exists(zeph_bin), 1);
  EXPECT_EQ(copy_file(copy, zeph_bin), 0);
  EXPECT_EQ(set_file_time(copy, 981140706), 0);
  EXPECT_EQ(base.read("\x83\x5C/COPY.BIN"), base.read("\x83\x5C/ZEPH.BIN"));
  EXPECT_TRUE(std::filesystem::is_empty(decoy));
}

}  // namespace
}  // namespace zeph::rosterin
