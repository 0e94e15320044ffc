#include "zeph/member/member_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "member/member_database.h"
#include "testing/bytes.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/clock.h"

namespace zeph {
namespace {

using zeph::testing::bytes_of;

// Little-endian bytes of a stamp: 0x12345678 gives 78 56 34 12. The unsigned copy keeps a negative
// stamp's sign bits out of the shifts.
std::string stamp_bytes(std::int32_t t) {
  const auto u = static_cast<std::uint32_t>(t);
  return {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8 & 0xFF),
          static_cast<char>(u >> 16 & 0xFF), static_cast<char>(u >> 24)};
}

// Members here never reach a file: the database stays unconfigured.
class MemberRecordTest : public ::testing::Test {
 protected:
  // Must run before a test builds a Member, because the constructor tries to attach; a new member
  // is expected to stay unattached.
  void SetUp() override { member_database().configured = 0; }
};

// The three stamps must be clock readings taken during the reset, in order.
void expect_reset_stamps(const MemberRecord& record, std::int32_t before, std::int32_t after) {
  const std::int32_t registered = record.registered_at.get();
  const std::int32_t accessed = record.last_access_at.get();
  const std::int32_t aux = record.aux_stamp.get();
  // Equality is allowed, since readings taken in quick succession can be the same.
  EXPECT_LE(before, registered);
  EXPECT_LE(registered, accessed);
  EXPECT_LE(accessed, aux);
  EXPECT_LE(aux, after);
}

// A blank record: zero but for record_no, level and the stamps.
std::string blank_record_bytes(const MemberRecord& record) {
  std::string expected(2048, '\0');
  // Record number -2 as a little-endian 32-bit value.
  expected.replace(0, 4, "\xFE\xFF\xFF\xFF");
  expected.replace(275, 4, stamp_bytes(record.registered_at.get()));
  expected.replace(279, 4, stamp_bytes(record.last_access_at.get()));
  expected.replace(283, 4, stamp_bytes(record.aux_stamp.get()));
  // The explicit length keeps the zero high byte of level 1, which a plain C string would drop.
  expected.replace(287, 2, std::string("\x01\x00", 2));
  return expected;
}

TEST_F(MemberRecordTest, ResetWithoutConfigurationLeavesABlankRecord) {
  Member member;
  // Any byte the reset fails to write would still show this pattern.
  std::memset(&member.record, 0xA5, sizeof member.record);
  std::memset(member.member_id, 'x', sizeof member.member_id);
  const std::int32_t before = platform::current_time();
  reset(member, nullptr);
  const std::int32_t after = platform::current_time();
  // Needed besides the byte comparison, which takes its stamps from the record itself and so can't
  // notice a wrong one.
  expect_reset_stamps(member.record, before, after);
  EXPECT_EQ(bytes_of(member.record), blank_record_bytes(member.record));
  EXPECT_EQ(std::string(member.member_id, 9), std::string("--------\0", 9));
}

TEST_F(MemberRecordTest, NewMemberIsInTheResetState) {
  const std::int32_t before = platform::current_time();
  Member member;
  auto heap = Member::create();
  const std::int32_t after = platform::current_time();
  ASSERT_NE(heap, nullptr);
  for (const Member* m : {&member, heap.get()}) {
    EXPECT_EQ(m->attached, 0);
    expect_reset_stamps(m->record, before, after);
    EXPECT_EQ(bytes_of(m->record), blank_record_bytes(m->record));
    EXPECT_STREQ(m->member_id, "--------");
  }
}

TEST_F(MemberRecordTest, ResetWithConfigurationCopiesAccessSetsAndMemberDefaults) {
  SystemConfig config("C:\\ZEPH");
  auto* image = reinterpret_cast<std::uint8_t*>(&config.image);
  // Bytes 3 and 4, 0x34 and 0x12, form the little-endian word read back below as 0x1234.
  const std::uint8_t defaults[8] = {0x11, 0x22, 0x33, 0x34, 0x12, 0x66, 0x77, 0x88};
  std::memcpy(image + 867, defaults, sizeof defaults);

  for (bool with_sets : {false, true}) {
    SCOPED_TRACE(with_sets ? "with access sets" : "zero access sets");
    for (int set = 0; set < 4; ++set) {
      for (int i = 0; i < 33; ++i) {
        // Sets start at 1, 41, 81 and 121 and run for 33 values, up to 153. They are nonzero, fit
        // a byte and don't overlap, so a swapped or shifted set is noticed.
        config.default_access_sets[set][i] =
            with_sets ? static_cast<std::uint8_t>(set * 40 + i + 1) : 0;
      }
    }
    Member member;
    std::memset(&member.record, 0x5A, sizeof member.record);
    reset(member, &config);

    std::string expected = blank_record_bytes(member.record);
    // Four sets of 33 bytes lie end to end, 132 in all.
    expected.replace(801, 132,
                     std::string(reinterpret_cast<const char*>(config.default_access_sets), 132));
    expected.replace(1007, 8, std::string(reinterpret_cast<const char*>(image + 867), 8));
    EXPECT_EQ(bytes_of(member.record), expected);
    EXPECT_EQ(member.record.member_settings.word.get(), 0x1234);
    EXPECT_EQ(member.record.encoded, 0);  // written plain unless a caller sets it
  }
}

TEST_F(MemberRecordTest, ClearStatsZeroesTheWholeBlock) {
  StatsBlock block;
  std::memset(&block, 0xFF, sizeof block);
  block.counters[4].set(12345);
  clear_stats(block);
  // The left string takes its length from the block, so this also pins the block's size at 36
  // bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block), sizeof block),
            std::string(36, '\0'));
}

}  // namespace
}  // namespace zeph
