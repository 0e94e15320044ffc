#include "zeph/member/member_file.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "member/member_database.h"
#include "platform/fault.h"
#include "testing/bytes.h"
#include "testing/device_node.h"
#include "testing/planted_directory.h"
#include "testing/primed_fifo.h"
#include "testing/record_image.h"
#include "testing/scoped_tz.h"
#include "testing/scratch_dir.h"
#include "zeph/config/system_config.h"
#include "zeph/member/scramble.h"
#include "zeph/platform/clock.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/path.h"

namespace zeph {

// An exit hook that runs after the member database is torn down: it is
// built before process_member, whose construction builds the database, so it
// is destroyed after both. Given a Member, it checks that every record
// operation then fails and ends the process with 42.
struct LateExitHook {
  ~LateExitHook() {
    // In an ordinary run no Member was handed over, so the hook returns and the exit status of the
    // test program stands.
    if (!member) return;
    // The chain stops at the first operation that does not refuse, so 42 needs all four results:
    // -1 from read, write and append, and 0 from count.
    const bool refused = read_record(*member, 0, 0) == -1 && write_record(*member, 1) == -1 &&
                         append_record(*member, nullptr) == -1 && count_records(*member) == 0;
    // Destroying the Member here also runs its detach after the database is gone; a crash in it
    // would keep the process from ending with 42.
    member.reset();
    // The process is already inside exit handling, where calling std::exit again is undefined.
    // _Exit ends it at once and replaces the status given to std::exit.
    std::_Exit(refused ? 42 : 1);
  }
  std::unique_ptr<Member> member;
};
// Has to stay above process_member: globals of one source file are destroyed in reverse order of
// construction, and swapping the two would run the hook's checks before the teardown they are
// about.
LateExitHook late_hook;

// A process-wide Member like the converter's: built among the start-up hooks,
// before anything configures the database, and destroyed by the exit hooks.
Member process_member;

namespace {

using platform::FileOp;
using zeph::testing::bytes_of;
using zeph::testing::ScratchDir;

// Returns the process-wide object by reference, so a test that sets db().configured = 0 changes
// what the next Member constructor sees.
MemberDatabase& db() {
  return member_database();
}

// Gives each test its own directory and a configured but unattached database. A Member that is a
// local of the test body is destroyed before TearDown runs, so its detach still finds the database
// configured and the directory in place.
class MemberFileTest : public ::testing::Test {
 protected:
  // In POSIX notation JST-9 means nine hours east of UTC, so the calendar months in these tests do
  // not depend on the machine's zone.
  zeph::testing::ScopedTz tz_{"JST-9"};  // set before SetUp, restored after
  void SetUp() override {
    // With a Member still attached, configure would leave the stream on the earlier test's file,
    // and the checks here would look at a different ID.DAT from the one being written.
    ASSERT_EQ(db().open_count, 0) << "an earlier test left a Member attached";
    use_prefix("AB");
  }
  void TearDown() override {
    platform::clear_faults();
    // Leaves the database unconfigured between tests, so a Member built without a fixture stays
    // detached.
    db().configured = 0;
  }

  // Only the prefix varies between tests. Record 0 gets the ID SYSOP, whatever the prefix is.
  void use_prefix(const char* prefix) { configure(path().c_str(), prefix, "NOREC", "SYSOP"); }
  std::string path() const { return dir_.file("ID.DAT"); }
  std::string file_bytes() const { return dir_.read("ID.DAT"); }
  bool file_exists() const { return std::filesystem::exists(path()); }
  std::uintmax_t file_size() const { return std::filesystem::file_size(path()); }

  // A record with some content in both halves, the way a caller fills one.
  static void fill(Member& member, const char* handle) {
    // The reset leaves record_no at -2, which write_record refuses. A caller therefore sets a
    // number before writing, while append_record assigns the number itself.
    reset(member, nullptr);
    std::strncpy(member.record.handle, handle, 18);
    std::strncpy(member.record.address, "Tokyo", 64);
    member.record.level.set(3);
    member.record.stats_last_month.counters[0].set(77);
    member.record.reserved_1081[100] = 0x42;
    set_password(member.record, "pw");
  }

  // Appends `count` records with handles "m0", "m1", ...
  static void append_members(Member& member, int count) {
    // Handles restart at m0 on each call, so after a single call on an empty file record n holds
    // "m" followed by n. A failed ASSERT leaves this helper only; the calling test goes on.
    for (int i = 0; i < count; ++i) {
      fill(member, ("m" + std::to_string(i)).c_str());
      ASSERT_EQ(append_record(member, nullptr), 0);
    }
  }

  ScratchDir dir_;
};

// Building a Member is enough to create the file, and its length stays 0 until something is
// appended. Counting records does not add any.
TEST_F(MemberFileTest, FirstAttachCreatesAnEmptyFile) {
  EXPECT_FALSE(file_exists());
  Member member;  // configured: attaches at once
  EXPECT_EQ(member.attached, 1);
  EXPECT_TRUE(file_exists());
  EXPECT_EQ(file_size(), 0u);
  EXPECT_EQ(count_records(member), 0);
  EXPECT_EQ(db().open_count, 1);
  EXPECT_TRUE(db().shared_stream.is_open());
}

// reset concerns the Member's record and ID; attachment, open count and stream have to come
// through unchanged, since other Members may be counting on the same stream.
TEST_F(MemberFileTest, ResetNeverOpensOrClosesAnything) {
  Member member;
  reset(member, nullptr);
  EXPECT_EQ(member.attached, 1);
  EXPECT_EQ(db().open_count, 1);
  EXPECT_TRUE(db().shared_stream.is_open());
}

// Both records are appended with the same configuration, so the number assigned to them is what
// decides the treatment. Record 0 is forced to level 7 and given access sets and a second
// password; record 1 keeps what the caller put in.
TEST_F(MemberFileTest, Record0GetsItsSettingsAndLaterRecordsDoNot) {
  SystemConfig config(dir_.path().c_str());
  std::strncpy(config.image.record0_second_password, "master", 18);
  Member member;
  reset(member, &config);
  // Sets 1 and 3 are marked with bytes of their own to show that append_record fills sets 0 and 2
  // with 0xFF and leaves these two as the caller had them.
  std::memset(member.record.access_sets[1], 0x11, 33);
  std::memset(member.record.access_sets[3], 0x33, 33);
  ASSERT_EQ(append_record(member, &config), 0);

  const MemberRecord& first = member.record;
  EXPECT_EQ(first.record_no.get(), 0);
  EXPECT_EQ(first.encoded, 1);
  EXPECT_EQ(first.level.get(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.access_sets[0]), 33),
            std::string(33, '\xFF'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.access_sets[1]), 33),
            std::string(33, '\x11'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.access_sets[2]), 33),
            std::string(33, '\xFF'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.access_sets[3]), 33),
            std::string(33, '\x33'));
  EXPECT_EQ(first.scramble_word_copy.get(), ScrambleWord);
  EXPECT_EQ(check_second_password(first, "master"), 0);

  Member reader;
  ASSERT_EQ(read_record(reader, 0, 0), 0);
  // The settings made during the append must be in the stored record as well as in the writer's
  // image, and the image must be plain again after the encoded write.
  EXPECT_EQ(bytes_of(reader.record), bytes_of(member.record));

  reset(member, &config);
  member.record.level.set(3);
  ASSERT_EQ(append_record(member, &config), 0);
  EXPECT_EQ(member.record.record_no.get(), 1);
  EXPECT_EQ(member.record.level.get(), 3);
  // Four sets of 33 bytes make 132, compared as one block: record 1 gets none of the 0xFF fill.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(member.record.access_sets), 132),
            std::string(132, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(member.record.second_password), 19),
            std::string(19, '\0'));
  EXPECT_EQ(member.record.scramble_word_copy.get(), 0);
  EXPECT_EQ(file_size(), 2u * 2048);
}

// Level 7 for record 0 does not depend on a configuration being passed. Without one there is no
// second password to encode, and its 19 bytes stay zero.
TEST_F(MemberFileTest, Record0WithoutConfigurationKeepsSecondPasswordZero) {
  Member member;
  ASSERT_EQ(append_record(member, nullptr), 0);
  EXPECT_EQ(member.record.level.get(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(member.record.second_password), 19),
            std::string(19, '\0'));
}

TEST_F(MemberFileTest, EncodedRecordDiffersFromTheImageByTheMaskInTheFirstHalfOnly) {
  Member member;
  append_members(member, 2);
  const std::string stored = file_bytes().substr(2048, 2048);
  const std::string image = bytes_of(member.record);
  ASSERT_EQ(stored.size(), 2048u);
  for (std::size_t i = 0; i < 2048; ++i) {
    ASSERT_EQ(stored[i], zeph::testing::stored_byte(i, image[i])) << "byte " << i;
  }
}

// The mask is an XOR, so applying it twice removes it. If a write left the Member's image masked,
// the next write would store plain bytes under an encoded flag, which the repeated writes here
// would show.
TEST_F(MemberFileTest, WritingTwiceStoresTheSameBytesAndKeepsTheImagePlain) {
  Member member;
  append_members(member, 1);
  const std::string image = bytes_of(member.record);
  const std::string first = file_bytes();
  ASSERT_EQ(write_record(member, 1), 0);
  EXPECT_EQ(file_bytes(), first);
  ASSERT_EQ(write_record(member, 0), 0);
  EXPECT_EQ(bytes_of(member.record), image);
  ASSERT_EQ(write_record(member, 1), 0);
  EXPECT_EQ(file_bytes(), first);
}

// The encoded flag belongs to each record, so one file can hold both forms and the reader has to
// choose per record. Records 1 and 2 are each written at the current end of the file, which
// extends it.
TEST_F(MemberFileTest, PlainAndEncodedRecordsReadBackAsWritten) {
  Member member;
  append_members(member, 1);
  fill(member, "plain");
  member.record.record_no.set(1);
  member.record.encoded = 0;
  ASSERT_EQ(write_record(member, 1), 0);
  EXPECT_EQ(file_bytes().substr(2048), bytes_of(member.record));  // stored as is
  const std::string plain = bytes_of(member.record);

  fill(member, "masked");
  member.record.record_no.set(2);
  member.record.encoded = 1;
  ASSERT_EQ(write_record(member, 1), 0);
  const std::string masked = bytes_of(member.record);

  Member reader;
  ASSERT_EQ(read_record(reader, 1, 0), 0);
  EXPECT_EQ(bytes_of(reader.record), plain);
  ASSERT_EQ(read_record(reader, 2, 0), 0);
  EXPECT_EQ(bytes_of(reader.record), masked);
}

// The file is 2 * 2048 + 100 = 4196 bytes long, which holds two whole records. The next append
// therefore belongs at offset 4096, over the 100 stray bytes; appending at the physical end would
// misalign every later record.
TEST_F(MemberFileTest, PartialTrailingRecordIsOverwrittenByTheNextAppend) {
  {
    Member member;
    append_members(member, 2);
  }
  // The inner scope has ended, so the last Member is detached and the shared stream closed before
  // the file is changed from outside.
  std::string bytes = file_bytes();
  bytes.append(100, '\x7E');
  dir_.write("ID.DAT", bytes);

  Member member;
  EXPECT_EQ(count_records(member), 2);
  fill(member, "third");
  ASSERT_EQ(append_record(member, nullptr), 0);
  EXPECT_EQ(member.record.record_no.get(), 2);
  EXPECT_EQ(file_size(), 3u * 2048);
  EXPECT_EQ(count_records(member), 3);
  Member reader;
  ASSERT_EQ(read_record(reader, 2, 0), 0);
  EXPECT_STREQ(reader.record.handle, "third");
}

// A failed read must not leave the previous member's data behind, since a caller could take it for
// the record asked for or write it back. The Member ends as after reset, but still attached.
TEST_F(MemberFileTest, ReadingAMissingRecordResetsTheMember) {
  {
    Member member;
    append_members(member, 2);
  }
  std::string bytes = file_bytes();
  bytes.append(1000, '\x01');
  dir_.write("ID.DAT", bytes);  // records 0 and 1, then a partial record 2

  // The numbers cover both negative extremes, the partial slot 2, the first slot wholly past the
  // end, and far ones. INT32_MAX * 2048 does not fit in 32 bits, so an offset computed in that
  // width could wrap round to an existing record.
  for (std::int32_t n : {-1, INT32_MIN, 2, 3, 1 << 20, INT32_MAX}) {
    SCOPED_TRACE(n);
    Member member;
    fill(member, "someone");
    member.record.record_no.set(5);
    // Nine bytes include the terminating zero, so the ID is a valid string before the read
    // replaces it.
    std::memcpy(member.member_id, "AB000005", 9);
    EXPECT_EQ(read_record(member, n, 1), -1);
    EXPECT_STREQ(member.member_id, "--------");
    EXPECT_EQ(member.record.record_no.get(), -2);
    EXPECT_EQ(member.record.level.get(), 1);
    EXPECT_STREQ(member.record.handle, "");
    EXPECT_EQ(member.attached, 1);
  }
}

TEST_F(MemberFileTest, ASlotWhoseStoredNumberIsNotItsOwnIsNoRecord) {
  Member member;
  append_members(member, 3);
  // Record 5 written directly: slots 3 and 4 are holes of zero bytes.
  fill(member, "five");
  member.record.record_no.set(5);
  member.record.encoded = 1;
  ASSERT_EQ(write_record(member, 1), 0);
  // Record 1 damaged to claim the largest number.
  std::string bytes = file_bytes();
  for (int i = 0; i < 4; ++i) bytes[2048 + i] = static_cast<char>("\xFF\xFF\xFF\x7F"[i] ^ 0x6B);
  dir_.write("ID.DAT", bytes);

  for (std::int32_t n : {1, 3, 4}) {
    SCOPED_TRACE(n);
    Member reader;
    fill(reader, "someone");
    EXPECT_EQ(read_record(reader, n, 0), -1);
    EXPECT_EQ(platform::last_failure().cause, platform::Cause::slot_mismatch);
    EXPECT_EQ(platform::failure_reason(platform::last_failure()),
              n == 1 ? "the slot holds record 2147483647" : "the slot holds record 0");
    EXPECT_EQ(reader.record.record_no.get(), -2);  // reset
    EXPECT_STREQ(reader.member_id, "--------");
    EXPECT_STREQ(reader.record.handle, "");
    // Written back, the reset record goes nowhere.
    EXPECT_EQ(write_record(reader, 1), -1);
  }
  EXPECT_EQ(file_bytes(), bytes);  // nothing was written over record 0
  Member reader;
  for (std::int32_t n : {0, 2, 5}) {
    ASSERT_EQ(read_record(reader, n, 0), 0) << n;
    EXPECT_EQ(reader.record.record_no.get(), n);
  }
  EXPECT_STREQ(reader.record.handle, "five");
  ASSERT_EQ(write_record(reader, 1), 0);  // at its own number, as before
  EXPECT_EQ(file_size(), 6u * 2048);
  EXPECT_EQ(file_bytes(), bytes);
}

// An ID has eight characters: the prefix, then the number padded with zeros to fill the remaining
// width. A number too long for that width keeps its leading digits, so with prefix ABCDEF two
// places remain and 123 gives ABCDEF12. Such cut IDs are not unique: 123 and 124 would both end in
// 12. Number 0 gets the configured ID instead.
TEST_F(MemberFileTest, MemberIdRule) {
  struct Case {
    const char* prefix;
    std::int32_t n;
    const char* id;
  };
  const Case cases[] = {
      {"AB", 0, "SYSOP"},
      {"AB", 7, "AB000007"},
      {"AB", 123, "AB000123"},
      {"", 123, "00000123"},
      {"", 40000, "00040000"},
      {"", 99999999, "99999999"},
      {"", 123456789, "12345678"},
      {"", INT32_MAX, "21474836"},
      {"ABCDEF", 123, "ABCDEF12"},
      {"ABCDEFG", 5, "ABCDEFG5"},
      {"ABCDEFGH", 1, "ABCDEFGH"},
      {"ABCDEFGH", INT32_MAX, "ABCDEFGH"},
      {"ABCDEFGHIJ", 9, "ABCDEFGH"},
      {"X", 100000000, "X1000000"},
  };
  for (const auto& c : cases) {
    use_prefix(c.prefix);
    char id[9];
    // Filled with a visible character first, so a byte that make_member_id leaves unwritten shows
    // up in the comparison.
    std::memset(id, 'z', sizeof id);
    make_member_id(id, c.n);
    // Compares all nine bytes, not just the string: SYSOP has to be followed by four zero bytes,
    // an eight-character ID by one.
    EXPECT_EQ(std::string(id, 9), (c.id + std::string(9 - std::strlen(c.id), '\0')))
        << c.prefix << " " << c.n;
  }
}

// The ID is not taken from the file but formed when a record is read, from its number and the
// prefix configured at that moment.
TEST_F(MemberFileTest, ReadRecordDerivesTheMemberId) {
  Member member;
  append_members(member, 8);
  Member reader;
  ASSERT_EQ(read_record(reader, 0, 0), 0);
  EXPECT_STREQ(reader.member_id, "SYSOP");
  ASSERT_EQ(read_record(reader, 7, 0), 0);
  EXPECT_STREQ(reader.member_id, "AB000007");
  EXPECT_STREQ(reader.record.handle, "m7");

  // A record number above 16 bits, in a sparse file.
  use_prefix("");
  // Number 40000 exceeds 32767, so a signed 16-bit variable on the way would turn it into -25536.
  // The offset is 40000 * 2048 = 81920000, and the untouched slots before it still count, which
  // gives 40001 records.
  fill(member, "far");
  member.record.record_no.set(40000);
  ASSERT_EQ(write_record(member, 0), 0);
  ASSERT_EQ(read_record(reader, 40000, 0), 0);
  EXPECT_STREQ(reader.member_id, "00040000");
  EXPECT_STREQ(reader.record.handle, "far");
  EXPECT_EQ(count_records(reader), 40001);
}

// Moments in local time (TZ=JST-9).
TimeStamp at(int year, int month, int day, int hour = 12) {
  platform::LocalTime lt;
  lt.year = year - 1900;
  lt.month = month - 1;
  lt.day = day;
  lt.hour = hour;
  return platform::from_local_time(lt);
}

// The three blocks get values from 100, 200 and 300 upwards, so a counter copied from the wrong
// block or to the wrong index is visible.
void fill_stats(MemberRecord& record) {
  for (std::uint32_t i = 0; i < 9; ++i) {
    record.stats_general.counters[i].set(100 + i);
    record.stats_this_month.counters[i].set(200 + i);
    record.stats_last_month.counters[i].set(300 + i);
  }
}

// The three outcomes of a roll-over: this month's counters become last month's, both months are
// emptied, or the record stays as it was.
enum class Roll { moved, cleared, unchanged };

// Checks one outcome against a copy taken before the roll-over. The general counters must survive
// in each case; a block of nine four-byte counters is 36 bytes, the length of the zero string.
void expect_rolled(const MemberRecord& before, const MemberRecord& after, Roll roll) {
  const std::string zero(36, '\0');
  EXPECT_EQ(bytes_of(after.stats_general), bytes_of(before.stats_general));
  switch (roll) {
    case Roll::moved:
      EXPECT_EQ(bytes_of(after.stats_last_month), bytes_of(before.stats_this_month));
      EXPECT_EQ(bytes_of(after.stats_this_month), zero);
      break;
    case Roll::cleared:
      EXPECT_EQ(bytes_of(after.stats_last_month), zero);
      EXPECT_EQ(bytes_of(after.stats_this_month), zero);
      break;
    case Roll::unchanged:
      // Compares the whole record, so a change outside the counters would be noticed too.
      EXPECT_EQ(bytes_of(after), bytes_of(before));
      break;
  }
}

// What matters is the distance in calendar months, not in days. One month moves the counters, even
// from December 31 to January 1; two or more clear both blocks; the same month or a last access in
// the future changes nothing. January 2025 to January 2026 is twelve months, which a comparison of
// month numbers alone would take for none.
TEST_F(MemberFileTest, MonthlyRollOverByCalendarMonth) {
  struct Case {
    TimeStamp last_access;
    TimeStamp now;
    Roll roll;
  };
  const Case cases[] = {
      {at(2025, 12, 31), at(2026, 1, 1), Roll::moved},
      {at(2025, 12, 1), at(2026, 1, 31), Roll::moved},
      {at(2026, 1, 15), at(2026, 2, 1), Roll::moved},
      {at(2025, 11, 30), at(2026, 1, 1), Roll::cleared},
      {at(2024, 12, 15), at(2026, 1, 15), Roll::cleared},  // a year and a month
      {at(2025, 1, 15), at(2026, 1, 15), Roll::cleared},   // same month, a year later
      {0, at(2026, 1, 15), Roll::cleared},
      {at(2026, 1, 1), at(2026, 1, 31), Roll::unchanged},
      {at(2026, 2, 1), at(2026, 1, 31), Roll::unchanged},  // last access in the future
      {at(2027, 1, 1), at(2026, 1, 31), Roll::unchanged},
      // Hours either side of a month boundary: months are local (JST), and
      // each of these moments lies in another month in UTC.
      {at(2026, 1, 31, 22), at(2026, 2, 1, 3), Roll::moved},      // both Jan 31 in UTC
      {at(2026, 2, 1, 2), at(2026, 2, 1, 11), Roll::unchanged},   // Jan 31 / Feb 1 UTC
      {at(2025, 12, 31, 20), at(2026, 2, 1, 5), Roll::cleared},   // Dec / Jan in UTC
      {at(2026, 3, 1, 4), at(2026, 3, 31, 23), Roll::unchanged},  // Feb 28 / Mar 31 UTC
      {at(2026, 2, 28, 23), at(2026, 3, 1, 0), Roll::moved},      // an hour apart, both Feb 28 UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.last_access << " -> " << c.now);
    // Catches a date that could not be converted, which would otherwise be tested as the moment
    // -1. The 0 in the table is a real value: a last access in 1970.
    ASSERT_NE(c.last_access, -1);
    MemberRecord record{};
    fill_stats(record);
    record.last_access_at.set(c.last_access);
    const MemberRecord before = record;
    roll_over_stats(record, c.now);
    expect_rolled(before, record, c.roll);
    EXPECT_EQ(record.last_access_at.get(), c.last_access);  // the roll-over stamps nothing
  }
}

// `months` calendar months before the present one, mid-month.
TimeStamp months_ago(int months) {
  platform::LocalTime lt = platform::to_local_time(platform::current_time());
  int month = lt.month - months;
  // Division truncates toward zero, so subtracting 11 first rounds a negative month down. From
  // January, one month back gives month -1: (-1 - 11) / 12 = -1 year, and the next line turns -1
  // into 11, December. For -12 the result is also -1 year, with month 0.
  lt.year += month < 0 ? (month - 11) / 12 : 0;
  lt.month = ((month % 12) + 12) % 12;
  // The 15th exists in every month. Keeping today's day could give, say, February 31, which would
  // normalise into March and make the distance wrong.
  lt.day = 15;
  lt.hour = 12;
  return platform::from_local_time(lt);
}

// The third argument of read_record asks for a roll-over only when it is exactly 1; 0, 2 and -1
// all leave the counters alone, even where the last access is months old.
TEST_F(MemberFileTest, ReadRecordRollsOverOnlyWhenAskedWithOne) {
  struct Case {
    TimeStamp last_access;
    std::int16_t roll_over;
    Roll roll;
  };
  const TimeStamp now = platform::current_time();
  const Case cases[] = {
      {months_ago(1), 1, Roll::moved},
      {months_ago(2), 1, Roll::cleared},
      {0, 1, Roll::cleared},
      {now, 1, Roll::unchanged},
      {now + 86400 * 62, 1, Roll::unchanged},
      {months_ago(1), 0, Roll::unchanged},
      {months_ago(2), 2, Roll::unchanged},
      {0, -1, Roll::unchanged},
  };
  Member member;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.last_access << " roll_over " << c.roll_over);
    fill(member, "stats");
    fill_stats(member.record);
    member.record.last_access_at.set(c.last_access);
    member.record.record_no.set(0);
    // Each case overwrites record 0 with its own last access. The commit argument is 0 because the
    // file only has to be readable again from this process.
    ASSERT_EQ(write_record(member, 0), 0);
    const MemberRecord before = member.record;
    Member reader;
    ASSERT_EQ(read_record(reader, 0, c.roll_over), 0);
    expect_rolled(before, reader.record, c.roll);
    // The roll-over changes the Member only, never the file.
    ASSERT_EQ(read_record(reader, 0, 0), 0);
    EXPECT_EQ(bytes_of(reader.record), bytes_of(before));
  }
}

// open_count is the number of attached Members and the stream closes when it reaches 0. A repeated
// attach or detach must not count: one increment too many would keep the file open for good, one
// decrement too many would close it under another Member.
TEST_F(MemberFileTest, OpenCountFollowsTheAttachedMembers) {
  std::vector<std::unique_ptr<Member>> members;
  for (int i = 1; i <= 3; ++i) {
    members.push_back(Member::create());
    ASSERT_NE(members.back(), nullptr);
    EXPECT_EQ(db().open_count, i);
    EXPECT_TRUE(db().shared_stream.is_open());
  }
  attach(*members[0]);  // attaching twice counts once
  EXPECT_EQ(db().open_count, 3);
  // Destroying a Member detaches it, so the count falls from 3 to 2 without an explicit call.
  members.erase(members.begin() + 1);
  EXPECT_EQ(db().open_count, 2);
  detach(*members[0]);
  detach(*members[0]);
  EXPECT_EQ(members[0]->attached, 0);
  EXPECT_EQ(db().open_count, 1);
  EXPECT_TRUE(db().shared_stream.is_open());
  // One of the two remaining Members is already detached. Its destruction must not lower the count
  // again, so the count goes from 1 to 0 and not below.
  members.clear();
  EXPECT_EQ(db().open_count, 0);
  EXPECT_FALSE(db().shared_stream.is_open());
  Member again;  // reopens the existing file
  EXPECT_EQ(db().open_count, 1);
}

// The Members use one stream in turn, so an operation cannot rely on where the previous one left
// the position. Counting from a between two reads shifts it, and each Member still has to keep a
// record image of its own.
TEST_F(MemberFileTest, MembersShareTheStreamAndItsPositionSafely) {
  Member a;
  Member b;
  fill(a, "from a");
  ASSERT_EQ(append_record(a, nullptr), 0);
  fill(b, "from b");
  ASSERT_EQ(append_record(b, nullptr), 0);
  Member c;
  ASSERT_EQ(read_record(c, 1, 0), 0);
  EXPECT_EQ(count_records(a), 2);
  ASSERT_EQ(read_record(a, 0, 0), 0);
  EXPECT_STREQ(c.record.handle, "from b");
  EXPECT_STREQ(a.record.handle, "from a");
}

// Without a configured database an operation fails before it touches the Member. This differs from
// reading a missing record, which resets it: here the filled record must be byte for byte the same
// afterwards.
TEST_F(MemberFileTest, UnconfiguredDatabaseLeavesMembersDetached) {
  db().configured = 0;
  {
    Member member;
    EXPECT_EQ(member.attached, 0);
    fill(member, "nobody");
    member.record.record_no.set(0);
    const std::string before = bytes_of(member.record);
    EXPECT_EQ(read_record(member, 0, 1), -1);
    EXPECT_EQ(write_record(member, 1), -1);
    EXPECT_EQ(append_record(member, nullptr), -1);
    EXPECT_EQ(count_records(member), 0);
    EXPECT_EQ(bytes_of(member.record), before);
  }
  EXPECT_EQ(db().open_count, 0);
  EXPECT_EQ(db().configured, 0);
  EXPECT_FALSE(db().shared_stream.is_open());
  EXPECT_FALSE(file_exists());
}

// An operation that needs the file tries to attach by itself, so a Member built too early becomes
// usable once the database is configured. The constructor does not have to be run again.
TEST_F(MemberFileTest, MemberBuiltBeforeConfigureAttachesAtItsFirstFileOperation) {
  db().configured = 0;
  Member member;
  use_prefix("AB");
  EXPECT_EQ(member.attached, 0);
  // record_no -2 after reset: refused without even opening the file.
  EXPECT_EQ(write_record(member, 1), -1);
  EXPECT_EQ(member.attached, 0);
  EXPECT_FALSE(file_exists());
  // Counting needs the length of the file, so this is the call that attaches the Member and
  // creates the file.
  EXPECT_EQ(count_records(member), 0);
  EXPECT_EQ(member.attached, 1);
  EXPECT_TRUE(file_exists());
}

// configure replaces the stored path at once but leaves an open stream alone. Until the count
// falls to 0, new Members join the old file; splitting Members between two files would break the
// idea of one shared stream.
TEST_F(MemberFileTest, ConfigureWhileAttachedKeepsTheOldFileUntilTheLastDetach) {
  ScratchDir other;
  const std::string new_path = other.file("ID.DAT");
  auto first = Member::create();
  configure(new_path.c_str(), "CD", "NOREC", "SYSOP");
  EXPECT_EQ(std::string(db().db_path.text()), new_path);
  EXPECT_FALSE(std::filesystem::exists(new_path));
  {
    Member second;  // counts on the stream already open
    EXPECT_EQ(db().open_count, 2);
    append_members(second, 1);
  }
  EXPECT_EQ(file_size(), 2048u);  // went to the old file
  EXPECT_FALSE(std::filesystem::exists(new_path));
  // The last Member on the old file goes away here, the stream closes, and the next attach opens
  // the new path.
  first.reset();
  Member third;
  EXPECT_TRUE(std::filesystem::exists(new_path));
  EXPECT_EQ(count_records(third), 0);
}

// The IDs are cut to eight characters, but a path must not be: a cut path would name another file.
// A path that does not fit leaves the database unconfigured instead.
TEST_F(MemberFileTest, ConfigureCutsItsTextsButRefusesAPathThatDoesNotFit) {
  // Its first 255 bytes name a file that could be created in dir_.
  const std::string fits = dir_.path() + "/" + std::string(255 - dir_.path().size() - 1, 'p');
  ASSERT_EQ(fits.size(), 255u);
  const std::string too_long = fits + "ID.DAT";
  configure(too_long.c_str(), "PREFIX_TOO_LONG", "NORECORD1", "RECORD0_X");
  EXPECT_EQ(std::string(db().id_prefix, 9), std::string("PREFIX_T\0", 9));
  EXPECT_EQ(std::string(db().no_record_id, 9), std::string("NORECORD\0", 9));
  EXPECT_EQ(std::string(db().record0_id, 9), std::string("RECORD0_\0", 9));
  EXPECT_EQ(db().configured, 0);
  Member member;
  fill(member, "nowhere");
  EXPECT_EQ(append_record(member, nullptr), -1);
  EXPECT_EQ(member.attached, 0);
  // fits is exactly what too_long would become if it were cut at 255 bytes, so a file with that
  // name would betray the cut.
  EXPECT_FALSE(std::filesystem::exists(fits));
  EXPECT_FALSE(db().shared_stream.is_open());
  // 255 bytes still fit.
  configure(fits.c_str(), "AB", "NOREC", "SYSOP");
  EXPECT_EQ(db().configured, 1);
  // The same Member, detached so far, attaches during this append now that the configuration is
  // valid.
  EXPECT_EQ(append_record(member, nullptr), 0);
  EXPECT_EQ(std::filesystem::file_size(fits), 2048u);
}

TEST_F(MemberFileTest, AConfiguredPathStaysPutWhenTheSystemConfigThatKeptItsHomeIsGone) {
  // Homes whose names hold a 0x5C byte: a literal backslash beside the
  // directories a split there leads to, and 表 (95 5C), which mapped without
  // its keeper names the file 表ID.DAT beside the home.
  std::filesystem::create_directories(dir_.file("zeph/home"));
  for (const char* name : {"zeph\\home", "\x95\x5C"}) {
    SCOPED_TRACE(name);
    const std::string home = dir_.file(name);
    ASSERT_TRUE(std::filesystem::create_directory(home));
    char dos[platform::kDosPathSize];
    auto config = std::make_unique<SystemConfig>(home.c_str());
    ASSERT_NE(config->path_in_home(dos, "ID.DAT"), nullptr);
    configure(dos, "AB", "NOREC", "SYSOP");
    {
      Member member;
      append_members(member, 1);
    }
    config.reset();
    const std::string remapped = platform::host_path(dos);
    ASSERT_NE(remapped, home + "/ID.DAT");  // what a new mapping would open
    Member member;
    ASSERT_EQ(member.attached, 1);
    EXPECT_EQ(count_records(member), 1);
    append_members(member, 1);
    EXPECT_TRUE(database_in_place());
    EXPECT_EQ(std::filesystem::file_size(home + "/ID.DAT"), 4096u);
    EXPECT_FALSE(std::filesystem::exists(remapped));
    // And it still tells when the configured path stops naming the file.
    std::filesystem::rename(home + "/ID.DAT", home + "/OLD.DAT");
    EXPECT_FALSE(database_in_place());
  }
}

TEST_F(MemberFileTest, NeverWritesThroughADirectoryLinkPlantedInASharedStickyDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's entry needs the superuser";
  const zeph::testing::PlantedDirectory trap(dir_);
  ASSERT_TRUE(trap.planted());
  configure((trap.link() + "/ID.DAT").c_str(), "AB", "NOREC", "SYSOP");
  Member member;
  fill(member, "m0");
  EXPECT_EQ(append_record(member, nullptr), -1);
  EXPECT_EQ(member.attached, 0);
  EXPECT_EQ(platform::last_failure().cause, platform::Cause::planted_link);
  EXPECT_EQ(platform::last_failure().path, trap.link());
  EXPECT_TRUE(trap.victim_unharmed());
}

// A newly created file is readable and writable by its owner only. Later attaches must respect a
// mode the operator has since changed, and append behind the records already there.
TEST_F(MemberFileTest, NewFileIsPrivateAndAnExistingOneKeepsItsModeAndBytes) {
  // With an empty umask the permissions seen below come from the creation itself. A strict umask
  // in the environment could otherwise hide a file created with wider ones.
  const mode_t old_mask = ::umask(0);
  {
    Member member;
    append_members(member, 1);
  }
  ::umask(old_mask);
  EXPECT_EQ(std::filesystem::status(path()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string stored = file_bytes();
  std::filesystem::permissions(path(), std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  {
    Member member;
    append_members(member, 1);
  }
  EXPECT_EQ(file_bytes().substr(0, stored.size()), stored);
  EXPECT_EQ(file_size(), 2u * 2048);
  EXPECT_EQ(std::filesystem::status(path()).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::group_read);
}

// open returns the lowest free descriptor. With descriptor 1 closed, the database could receive
// it, and text sent to standard output would then be written into the records.
TEST_F(MemberFileTest, AProgramStartedWithoutStandardOutputPrintsNothingIntoTheFile) {
  // Started with descriptor 1 closed, a program attaches, appends and
  // prints: the file must not be what its output reaches.
  EXPECT_EXIT(
      {
        ::close(1);
        Member member;
        append_members(member, 2);
        std::printf("text a program prints\n");
        std::fflush(stdout);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The child worked on this same path, so the parent now checks its file: two records and not a
  // byte of printed text.
  EXPECT_EQ(file_size(), 2u * 2048);
  Member member;
  for (int n = 0; n < 2; ++n) {
    ASSERT_EQ(read_record(member, n, 0), 0);
    EXPECT_EQ(member.record.handle, "m" + std::to_string(n));
  }
}

// The ways in which the configured path stops naming the file that the stream has open.
enum class Meddle { deleted, renamed_away_copy_put_back, linked_then_removed };

// The bytes of the file the shared stream has open, whatever names it.
std::string stream_file_bytes() {
  // An entry in /proc/self/fd leads to the open file itself, so it can be read even when no name
  // is left for it.
  return zeph::testing::slurp("/proc/self/fd/" +
                              std::to_string(member_database().shared_stream.descriptor()));
}

// Takes the database away from under its open stream, the way an operator
// does: deleted outright (no name left), or with the old file kept under
// another name.
void meddle_with(const ScratchDir& dir, Meddle meddle) {
  const std::string path = dir.file("ID.DAT");
  const std::string old = dir.file("ID.OLD");
  switch (meddle) {
    case Meddle::deleted:
      ASSERT_EQ(::unlink(path.c_str()), 0);
      break;
    // The copy has the same name and the same bytes as the original but is another file. Comparing
    // contents or checking that the path exists would not reveal the exchange; the identity of the
    // file has to be compared.
    case Meddle::renamed_away_copy_put_back:
      ASSERT_EQ(::rename(path.c_str(), old.c_str()), 0);
      std::filesystem::copy_file(old, path);
      break;
    // The open file keeps one link under the other name, so a link count of 0 cannot be the test
    // for being gone.
    case Meddle::linked_then_removed:
      ASSERT_EQ(::link(path.c_str(), old.c_str()), 0);
      ASSERT_EQ(::unlink(path.c_str()), 0);
      break;
  }
}

TEST_F(MemberFileTest, DatabaseNoLongerInPlaceIsNeitherReadNorWritten) {
  enum class Op { read, write, write_uncommitted, append, count };
  for (Meddle meddle :
       {Meddle::deleted, Meddle::renamed_away_copy_put_back, Meddle::linked_then_removed}) {
    for (Op op : {Op::read, Op::write, Op::write_uncommitted, Op::append, Op::count}) {
      SCOPED_TRACE(::testing::Message()
                   << "meddle " << static_cast<int>(meddle) << " op " << static_cast<int>(op));
      std::filesystem::remove(path());
      std::filesystem::remove(dir_.file("ID.OLD"));
      {
        Member member;
        append_members(member, 2);
        const std::string stored = file_bytes();
        EXPECT_TRUE(database_in_place());
        meddle_with(dir_, meddle);
        fill(member, "late");
        member.record.record_no.set(1);
        switch (op) {
          case Op::read:
            EXPECT_EQ(read_record(member, 0, 0), -1);
            EXPECT_EQ(member.record.record_no.get(), -2);  // reset
            EXPECT_STREQ(member.member_id, "--------");
            break;
          case Op::write:
            EXPECT_EQ(write_record(member, 1), -1);
            break;
          case Op::write_uncommitted:
            EXPECT_EQ(write_record(member, 0), -1);
            break;
          case Op::append:
            EXPECT_EQ(append_record(member, nullptr), -1);
            break;
          case Op::count:
            EXPECT_EQ(count_records(member), 0);  // two records, but not in the path's file
            break;
        }
        EXPECT_EQ(platform::describe_failure(platform::last_failure()),
                  path() + ": deleted or replaced since it was opened");
        EXPECT_FALSE(database_in_place());
        EXPECT_EQ(stream_file_bytes(), stored);
        if (meddle == Meddle::renamed_away_copy_put_back) {
          EXPECT_EQ(file_bytes(), stored);
        }
        EXPECT_EQ(file_exists(), meddle == Meddle::renamed_away_copy_put_back);
      }
      // Once every Member has detached, the next attach follows the path.
      Member again;
      EXPECT_TRUE(database_in_place());
      if (meddle == Meddle::renamed_away_copy_put_back) {
        ASSERT_EQ(read_record(again, 1, 0), 0);
        EXPECT_STREQ(again.record.handle, "m1");
      } else {
        EXPECT_EQ(count_records(again), 0);  // a new file
      }
    }
  }
}

TEST_F(MemberFileTest, RecordsInPlaceTellsWhetherTheLastRecordIsWhereTheNextReaderLooks) {
  EXPECT_TRUE(records_in_place(MemberRecord{}, 0));  // nothing appended, nothing to find
  const struct {
    const char* name;
    void (*meddle)(ScratchDir& dir);
    bool in_place;
    platform::Cause cause;
  } cases[] = {
      {"untouched", [](ScratchDir&) {}, true, platform::Cause::none},
      {"overwritten in place by another program",
       [](ScratchDir&) {
         Member other;
         ASSERT_EQ(read_record(other, 1, 0), 0);
         std::strncpy(other.record.handle, "other", sizeof other.record.handle);
         ASSERT_EQ(write_record(other, 1), 0);
       },
       false, platform::Cause::record_changed},
      {"deleted", [](ScratchDir& dir) { meddle_with(dir, Meddle::deleted); }, false,
       platform::Cause::deleted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    Member member;
    append_members(member, 2);
    const MemberRecord last = member.record;  // as appended: record 1
    ASSERT_EQ(last.record_no.get(), 1);
    c.meddle(dir_);
    EXPECT_EQ(records_in_place(last, 2), c.in_place);
    EXPECT_EQ(platform::last_failure().cause, c.cause);
    if (!c.in_place) {
      EXPECT_EQ(platform::last_failure().path, path());
    }
  }
}

TEST_F(MemberFileTest, RecordsAreNeverWrittenIntoTheFileTheyAreKeptOutOf) {
  // A program's input that a link made the database: every store into it
  // fails, nothing written, until the input is closed.
  Member member;
  append_members(member, 1);
  const std::string stored = file_bytes();
  platform::File input = platform::File::open(path().c_str(), "rb");
  ASSERT_TRUE(input);
  keep_records_out_of(input);
  fill(member, "into the list");
  EXPECT_EQ(append_record(member, nullptr), -1);
  EXPECT_EQ(platform::describe_failure(platform::last_failure()),
            path() + ": is the file being read");
  member.record.record_no.set(0);
  EXPECT_EQ(write_record(member, 1), -1);
  EXPECT_EQ(platform::last_failure().cause, platform::Cause::is_input);
  EXPECT_EQ(file_bytes(), stored);
  ASSERT_EQ(read_record(member, 0, 0), 0);  // reading it is no harm
  ASSERT_TRUE(input.close());
  keep_records_out_of(input);
  fill(member, "after");
  EXPECT_EQ(append_record(member, nullptr), 0);
  EXPECT_EQ(count_records(member), 2);
}

// Forks `workers` children of this process, each running `work(k)` and
// ending with 0 when it returns true; true when every one did.
template <class Work>
bool in_forked_workers(int workers, Work work) {
  std::vector<pid_t> pids;
  for (int k = 0; k < workers; ++k) {
    const pid_t pid = ::fork();
    // The child leaves through _Exit, so it runs neither the exit hooks nor the rest of the test
    // that it inherited from the parent.
    if (pid == 0) std::_Exit(work(k) ? 0 : 1);
    if (pid < 0) return false;
    pids.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : pids) {
    int raw = 0;
    // The test of all comes last on purpose: && stops at the first false operand, so putting it
    // first would skip waitpid for the remaining children once one had failed.
    all = ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0 && all;
  }
  return all;
}

// Forked children inherit the parent's open file description, and with it one position and any
// lock that belongs to the description. Such a lock would not keep them apart, and two workers
// could find the same length and write the same slot.
TEST_F(MemberFileTest, ForkedWorkersOfOneAttachedParentAppendUnderLocksOfTheirOwn) {
  // On a memory file system where there is one: the workers' commits are
  // what the test needs, not their speed.
  ScratchDir memory(zeph::testing::memory_scratch_root());
  const std::string shared = memory.file("ID.DAT");
  configure(shared.c_str(), "AB", "NOREC", "SYSOP");
  constexpr int kWorkers = 4;
  constexpr int kAppends = 300;
  Member member;  // attached before the forks: the workers inherit the stream
  ASSERT_EQ(member.attached, 1);
  const bool all_stored = in_forked_workers(kWorkers, [&](int k) {
    for (int i = 0; i < kAppends; ++i) {
      fill(member, ("w" + std::to_string(k) + "-" + std::to_string(i)).c_str());
      if (append_record(member, nullptr) != 0) return false;
    }
    // Whatever a worker does to get a lock of its own, its Member must still be attached and still
    // be counted once.
    return member.attached == 1 && db().open_count == 1;
  });
  EXPECT_TRUE(all_stored);
  // 4 workers with 300 appends each make 1200 records, or 2457600 bytes. A slot written twice
  // would make the file shorter.
  EXPECT_EQ(std::filesystem::file_size(shared), std::uintmax_t{kWorkers * kAppends * 2048});
  std::set<std::string> handles;
  for (std::int32_t n = 0; n < kWorkers * kAppends; ++n) {
    // Whole and numbered by position: read_record refuses anything else.
    ASSERT_EQ(read_record(member, n, 0), 0) << n;
    // How the workers interleave is not fixed, so the handles are collected in a set. Its size is
    // 1200 only if no record was lost or stored twice.
    handles.insert(member.record.handle);
  }
  EXPECT_EQ(handles.size(), std::size_t{kWorkers * kAppends});
  // The parent's own description is still its own.
  fill(member, "parent");
  EXPECT_EQ(append_record(member, nullptr), 0);
  EXPECT_EQ(member.record.record_no.get(), kWorkers * kAppends);
}

// The threads of one process share the stream's open file description, and
// so its flock: only the database's own mutex keeps their appends apart.
class MemberFileThreads : public MemberFileTest {};

TEST_F(MemberFileThreads, AppendsOfFourThreadsEachWithItsMemberTakeDistinctNumbers) {
  ScratchDir memory(zeph::testing::memory_scratch_root());
  const std::string shared = memory.file("ID.DAT");
  configure(shared.c_str(), "AB", "NOREC", "SYSOP");
  constexpr int kThreads = 4;
  constexpr int kAppends = 500;
  // What each append gave, per thread: its status and the number it took.
  std::vector<std::vector<std::pair<int, std::int32_t>>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([k, &taken] {
      Member member;  // attached in this thread, while the others attach too
      for (int i = 0; i < kAppends; ++i) {
        fill(member, ("t" + std::to_string(k) + "-" + std::to_string(i)).c_str());
        const int status = append_record(member, nullptr);
        taken[k].emplace_back(status, member.record.record_no.get());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(db().open_count, 0);
  ASSERT_EQ(std::filesystem::file_size(shared), std::uintmax_t{kThreads * kAppends * 2048});
  Member reader;
  for (int k = 0; k < kThreads; ++k) {
    ASSERT_EQ(taken[k].size(), std::size_t{kAppends});
    for (int i = 0; i < kAppends; ++i) {
      const auto [status, n] = taken[k][i];
      ASSERT_EQ(status, 0) << k << " " << i;
      // Whole, numbered by its position (read_record refuses anything else),
      // and the record this thread put there.
      ASSERT_EQ(read_record(reader, n, 0), 0) << n;
      ASSERT_STREQ(reader.record.handle,
                   ("t" + std::to_string(k) + "-" + std::to_string(i)).c_str());
      EXPECT_EQ(reader.record.level.get(), n == 0 ? 7 : 3);
    }
  }
}

// The pipes a fork test synchronises through, and whether this process's
// own fork handler is armed.
int inside_append[2] = {-1, -1};
int fork_begun[2] = {-1, -1};
std::atomic<bool> watching_fork{false};

// Registered after the library's handlers, so fork() runs it before theirs:
// it lets the appending thread go on just as the fork begins.
void tell_fork_begun() {
  if (watching_fork.load()) {
    EXPECT_EQ(::write(fork_begun[1], "f", 1), 1);
  }
}

// Runs in the appending thread at its first write, with the database mutex
// held: says so, then waits for the fork to begin.
void hold_append_until_fork() {
  char c = 0;
  EXPECT_EQ(::write(inside_append[1], "i", 1), 1);
  EXPECT_EQ(::read(fork_begun[0], &c, 1), 1);
}

TEST_F(MemberFileThreads, ForkWhileAnotherThreadIsInsideAnAppendGivesAChildThatAppendsToo) {
  static const bool registered = ::pthread_atfork(tell_fork_begun, nullptr, nullptr) == 0;
  ASSERT_TRUE(registered);
  ASSERT_EQ(::pipe(inside_append), 0);
  ASSERT_EQ(::pipe(fork_begun), 0);
  Member member;
  append_members(member, 1);
  std::thread appender([] {
    Member own;
    fill(own, "thread");
    platform::call_at_nth(FileOp::write, 1, hold_append_until_fork);
    EXPECT_EQ(append_record(own, nullptr), 0);
  });
  char c = 0;
  ASSERT_EQ(::read(inside_append[0], &c, 1), 1);  // the thread holds the mutex now
  watching_fork = true;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A child that inherited the mutex held would wait here for ever; the
    // alarm turns that into a failure instead of a hung test.
    ::alarm(120);
    fill(member, "child");
    std::_Exit(append_record(member, nullptr) == 0 ? 0 : 1);
  }
  watching_fork = false;
  appender.join();
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  for (int fd : {inside_append[0], inside_append[1], fork_begun[0], fork_begun[1]}) ::close(fd);
  // The parent's thread and the child each stored one record behind m0.
  ASSERT_EQ(count_records(member), 3);
  std::set<std::string> handles;
  for (std::int32_t n = 0; n < 3; ++n) {
    ASSERT_EQ(read_record(member, n, 0), 0) << n;
    handles.insert(member.record.handle);
  }
  EXPECT_EQ(handles, (std::set<std::string>{"m0", "thread", "child"}));
}

TEST_F(MemberFileTest, ForkedProcessWhosePathLeadsElsewhereNeitherReadsNorWrites) {
  for (Meddle meddle :
       {Meddle::deleted, Meddle::renamed_away_copy_put_back, Meddle::linked_then_removed}) {
    SCOPED_TRACE(static_cast<int>(meddle));
    std::filesystem::remove(path());
    std::filesystem::remove(dir_.file("ID.OLD"));
    Member member;
    append_members(member, 1);
    const std::string stored = file_bytes();
    meddle_with(dir_, meddle);
    EXPECT_TRUE(in_forked_workers(1, [&](int) {
      // The Member still holds the record it stored: the refused read leaves
      // nothing of it, as any failed read does.
      const bool nothing_stale = read_record(member, 0, 0) == -1 &&
                                 member.record.record_no.get() == -2 &&
                                 member.record.handle[0] == 0;
      fill(member, "child");
      const bool refused = nothing_stale && append_record(member, nullptr) == -1 &&
                           read_record(member, 0, 0) == -1 && member.record.record_no.get() == -2;
      member.record.record_no.set(0);
      return refused && write_record(member, 1) == -1;
    }));
    EXPECT_EQ(stream_file_bytes(), stored);
  }
}

// The bytes of the database at the last sync, caught by a hook that arms
// itself again for the next one: what a failed change's repair put down
// reaches the disk only if a sync follows it.
std::string synced_file;
std::optional<std::string> bytes_at_last_sync;
void note_bytes_at_sync() {
  bytes_at_last_sync = zeph::testing::slurp(synced_file);
  platform::call_at_nth(FileOp::sync, 1, note_bytes_at_sync);
}

TEST_F(MemberFileTest, FailedWriteOrCommitLeavesTheFileAsItWas) {
  {
    Member writer;
    append_members(writer, 2);
    std::string bytes = file_bytes();
    bytes.append(300, '\x5A');  // a partial third record
    dir_.write("ID.DAT", bytes);
  }
  const std::string before = file_bytes();
  enum class Call { append, overwrite, write_beyond_end, overwrite_uncommitted };
  struct Case {
    const char* what;
    Call call;
    FileOp op;
  };
  const Case cases[] = {
      {"append: reading what it goes over", Call::append, FileOp::read},
      {"append: write", Call::append, FileOp::write},
      {"append: flush", Call::append, FileOp::flush},
      {"append: sync", Call::append, FileOp::sync},
      {"overwrite: reading what it goes over", Call::overwrite, FileOp::read},
      {"overwrite: write", Call::overwrite, FileOp::write},
      {"overwrite: sync", Call::overwrite, FileOp::sync},
      {"overwrite without commit: write", Call::overwrite_uncommitted, FileOp::write},
      {"beyond the end: write", Call::write_beyond_end, FileOp::write},
      {"beyond the end: sync", Call::write_beyond_end, FileOp::sync},
  };
  synced_file = path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("ID.DAT", before);
    Member member;
    fill(member, "not stored");
    bytes_at_last_sync.reset();
    platform::call_at_nth(FileOp::sync, 1, note_bytes_at_sync);
    platform::fail_nth(c.op, 1, ENOSPC);
    switch (c.call) {
      case Call::append:
        EXPECT_EQ(append_record(member, nullptr), -1);
        break;
      case Call::overwrite:
      case Call::overwrite_uncommitted:
        member.record.record_no.set(1);
        EXPECT_EQ(write_record(member, c.call == Call::overwrite ? 1 : 0), -1);
        break;
      case Call::write_beyond_end:
        member.record.record_no.set(5);
        EXPECT_EQ(write_record(member, 1), -1);
        break;
    }
    platform::clear_faults();
    EXPECT_TRUE(file_bytes() == before) << "size " << file_size();
    // A change that was to be committed has its repair synced; one that
    // was not syncs nothing.
    if (c.call == Call::overwrite_uncommitted) {
      EXPECT_FALSE(bytes_at_last_sync.has_value());
    } else if (c.op != FileOp::read) {
      EXPECT_TRUE(bytes_at_last_sync == before);
    }
  }
}

TEST_F(MemberFileTest, AFileSizeLimitFailsTheWriteWholeAndEndsNoProcess) {
  {
    Member writer;
    append_members(writer, 2);
  }
  const std::string before = file_bytes();
  enum class Call { append, overwrite, write_beyond_end };
  struct Case {
    const char* what;
    Call call;
    rlim_t limit;
    bool set_after_first_attach;  // so read again at the next one
    bool stored;
  };
  // The limits the host may set at any time, also below the file's length.
  const Case cases[] = {
      {"append, the limit inside the record", Call::append, 3 * 2048 - 1, false, false},
      {"append, the limit at the file's end", Call::append, 2 * 2048, false, false},
      {"append, the limit at the record's end", Call::append, 3 * 2048, false, true},
      {"append, the limit set after an attach", Call::append, 2 * 2048 + 100, true, false},
      {"overwrite, the limit inside the record", Call::overwrite, 2048 + 1000, false, false},
      {"overwrite, the limit inside the record, set after an attach", Call::overwrite, 2048 + 1000,
       true, false},
      {"beyond the end", Call::write_beyond_end, 3 * 2048 + 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("ID.DAT", before);
    // SIGXFSZ at its default, as a host that never set it has it: a write
    // that met the limit would end the process.
    EXPECT_EXIT(
        {
          std::signal(SIGXFSZ, SIG_DFL);
          // A Member attaches as it is made.
          std::optional<Member> first;
          if (c.set_after_first_attach) first.emplace();
          rlimit limit{};
          if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
          limit.rlim_cur = c.limit;
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
          Member member;
          fill(member, "over the limit");
          std::int16_t result = -1;
          switch (c.call) {
            case Call::append:
              result = append_record(member, nullptr);
              break;
            case Call::overwrite:
              member.record.record_no.set(1);
              result = write_record(member, 1);
              break;
            case Call::write_beyond_end:
              member.record.record_no.set(3);
              result = write_record(member, 1);
              break;
          }
          if (result == 0) std::_Exit(0);
          const platform::Failure why = platform::last_failure();
          std::_Exit(why.error == EFBIG && why.step == platform::Step::write ? 1 : 2);
        },
        ::testing::ExitedWithCode(c.stored ? 0 : 1), "");
    if (c.stored) {
      EXPECT_EQ(file_size(), 3u * 2048);
      EXPECT_TRUE(file_bytes().substr(0, before.size()) == before);
    } else {
      EXPECT_TRUE(file_bytes() == before) << "size " << file_size();
    }
  }
}

// A second open of the file holds a shared lock while read_record runs. Were the read to ask for
// an exclusive lock, it could not get it until the other was released, and that happens only after
// the read.
TEST_F(MemberFileTest, ReadersShareTheLock) {
  Member member;
  append_members(member, 1);
  platform::File other = platform::File::open(path().c_str(), "rb");
  ASSERT_TRUE(other.lock_shared());
  // Shared with another reader, also in this process.
  EXPECT_EQ(read_record(member, 0, 0), 0);
  EXPECT_STREQ(member.record.handle, "m0");
  ASSERT_TRUE(other.unlock());
}

TEST_F(MemberFileTest, ARecordAnotherProgramChangedIsReadAsItIsNow) {
  Member member;
  append_members(member, 2);
  ASSERT_EQ(read_record(member, 0, 0), 0);
  // Another program's update of record 1, straight into the file: a
  // read-ahead of the first read would still hold the old bytes.
  {
    const std::string bytes = file_bytes();
    MemberRecord changed;
    std::memcpy(&changed, bytes.data() + kRecordBytes, sizeof changed);
    // The stored record is masked and the mask is its own inverse: the first call makes the handle
    // plain, and the second restores the stored form.
    mask_record(changed);
    std::strncpy(changed.handle, "changed", 18);
    mask_record(changed);
    platform::File writer = platform::File::open(path().c_str(), "r+b");
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer.write_at(&changed, sizeof changed, kRecordBytes), sizeof changed);
    ASSERT_TRUE(writer.close());
  }
  ASSERT_EQ(read_record(member, 1, 0), 0);
  EXPECT_STREQ(member.record.handle, "changed");
}

TEST_F(MemberFileTest, ADeviceOrFifoIsNoDatabase) {
  // A link to a device that takes nothing, and a FIFO that would block the
  // first transfer: neither is opened, so nothing can be appended there.
  const zeph::testing::DeviceNode full =
      zeph::testing::make_device_node(dir_.file("full"), zeph::testing::Device::full);
  if (!full.skip_reason.empty()) GTEST_SKIP() << full.skip_reason;
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "a full device");
    ::unlink(path().c_str());
    // Holding bytes and a writer: an open that took it would not block, and
    // a record written into it would show as more bytes.
    std::unique_ptr<zeph::testing::PrimedFifo> primed;
    if (fifo) {
      primed = std::make_unique<zeph::testing::PrimedFifo>(path(), "bytes");
      ASSERT_TRUE(primed->ok());
    } else {
      ASSERT_EQ(::symlink(full.path.c_str(), path().c_str()), 0);
    }
    Member member;
    EXPECT_EQ(member.attached, 0);
    fill(member, "lost");
    EXPECT_EQ(append_record(member, nullptr), -1);
    // A link names the file it leads to.
    EXPECT_EQ(platform::describe_failure(platform::last_failure()),
              (fifo ? path() : full.path) + ": not a regular file");
    if (primed) {
      EXPECT_TRUE(primed->untouched());
    }
  }
}

TEST_F(MemberFileTest, FullDiskMakesAppendFail) {
  Member member;
  ASSERT_EQ(member.attached, 1);
  fill(member, "lost");
  platform::fail_nth(FileOp::write, 1, ENOSPC);
  EXPECT_EQ(append_record(member, nullptr), -1);
  platform::clear_faults();
  EXPECT_EQ(file_bytes().size(), 0u);
}

TEST_F(MemberFileTest, ANewFileWhoseDirectoryCannotBeSyncedIsNoDatabase) {
  // Its entry might not outlast a crash: the file is taken out again and
  // nothing is attached. A file system without directory sync (EINVAL) needs
  // none.
  enum class Start { attach, recreate };
  const struct {
    const char* what;
    Start start;
    int error;
    bool made;
  } cases[] = {
      {"created by the first attach", Start::attach, EIO, false},
      {"created by the first attach, no directory sync", Start::attach, EINVAL, true},
      {"put in place by recreate_database", Start::recreate, EIO, false},
      {"put in place by recreate_database, no directory sync", Start::recreate, EINVAL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path());
    if (c.start == Start::recreate) dir_.write("ID.DAT", std::string(kRecordBytes, 'o'));
    db().configured = 0;
    Member member;  // detached until the database is configured
    use_prefix("AB");
    platform::fail_nth(FileOp::directory_sync, 1, c.error);
    if (c.start == Start::attach) {
      attach(member);
    } else {
      ASSERT_EQ(check_database_recreation(), 0);
      EXPECT_EQ(recreate_database(member), c.made ? 0 : -1);
    }
    platform::clear_faults();
    EXPECT_EQ(member.attached, c.made ? 1 : 0);
    EXPECT_EQ(db().open_count, c.made ? 1 : 0);
    if (c.made) {
      EXPECT_EQ(file_size(), 0u);
    } else if (c.start == Start::recreate) {
      // The old file is back in its place, whole.
      EXPECT_EQ(file_bytes(), std::string(kRecordBytes, 'o'));
    } else {
      EXPECT_FALSE(file_exists());
    }
    if (c.start == Start::recreate) {
      EXPECT_EQ(abandon_recreated_database(), 0);
    }
    detach(member);
  }
}

// A directory cannot be opened for writing, so the attach fails, and the append has to fail before
// it assigns a number.
TEST_F(MemberFileTest, UnopenableFileLeavesMembersDetached) {
  ASSERT_TRUE(std::filesystem::create_directory(path()));  // a directory named ID.DAT
  Member member;
  EXPECT_EQ(member.attached, 0);
  EXPECT_EQ(db().open_count, 0);
  fill(member, "nowhere");
  EXPECT_EQ(append_record(member, nullptr), -1);
  EXPECT_EQ(member.record.record_no.get(), -2);  // record unchanged
}

// Opening an existing file and creating a new one are separate steps. A failed open must not be
// taken for a missing file, since creating it then would wipe out the stored records.
TEST_F(MemberFileTest, ExistingFileThatFailsToOpenIsNeverEmptied) {
  {
    Member writer;
    append_members(writer, 2);
  }
  const std::string stored = file_bytes();
  platform::fail_nth(FileOp::open, 1);  // the "r+b" open of an existing ID.DAT
  Member member;
  platform::clear_faults();
  EXPECT_EQ(member.attached, 0);
  EXPECT_EQ(file_bytes(), stored);
  // The next attach opens it again, and appends go behind the two records.
  fill(member, "third");
  // The Member has stayed detached, so this append attaches first. It gets number 2 only if both
  // earlier records are still there.
  EXPECT_EQ(append_record(member, nullptr), 0);
  EXPECT_EQ(member.record.record_no.get(), 2);
  EXPECT_EQ(file_bytes().substr(0, stored.size()), stored);
}

// Counts the file operations of one append. The length has to be found once, under the lock, and
// the record written in a single positioned write, so no separate seek comes between finding the
// place and using it.
TEST_F(MemberFileTest, AppendFindsTheLengthOnceAndWritesInOnePositionedWrite) {
  Member member;
  append_members(member, 2);
  // Resetting here leaves out the attach and the two earlier appends, so the numbers below belong
  // to the third append alone.
  platform::reset_call_counts();
  fill(member, "third");
  ASSERT_EQ(append_record(member, nullptr), 0);
  EXPECT_EQ(platform::call_count(FileOp::seek), 1);  // the length, and no positioning
  EXPECT_EQ(platform::call_count(FileOp::write), 1);
  EXPECT_EQ(platform::call_count(FileOp::sync), 1);
  EXPECT_EQ(platform::call_count(FileOp::lock), 1);
  EXPECT_EQ(platform::call_count(FileOp::unlock), 1);
  EXPECT_EQ(member.record.record_no.get(), 2);
  EXPECT_EQ(file_size(), 3u * 2048);
}

TEST_F(MemberFileTest, FailingStreamOperationsAreReported) {
  {
    Member writer;
    append_members(writer, 1);
  }
  const std::string one_record = file_bytes();
  enum class Call { append, write, read, count };
  struct Case {
    const char* what;
    Call call;
    FileOp op;
    int nth;
    platform::Step step;  // the step the failure names
  };
  using platform::Step;
  const Case cases[] = {
      {"append: lock", Call::append, FileOp::lock, 1, Step::lock},
      {"append: unlock", Call::append, FileOp::unlock, 1, Step::unlock},
      {"append: file length", Call::append, FileOp::seek, 1, Step::look},
      {"append: write", Call::append, FileOp::write, 1, Step::write},
      {"append: flush", Call::append, FileOp::flush, 1, Step::flush},
      {"append: sync", Call::append, FileOp::sync, 1, Step::sync},
      {"write: lock", Call::write, FileOp::lock, 1, Step::lock},
      {"write: write", Call::write, FileOp::write, 1, Step::write},
      {"write: sync", Call::write, FileOp::sync, 1, Step::sync},
      {"write: unlock", Call::write, FileOp::unlock, 1, Step::unlock},
      {"read: lock", Call::read, FileOp::lock, 1, Step::lock},
      {"read: seek", Call::read, FileOp::seek, 1, Step::look},
      {"read: read", Call::read, FileOp::read, 1, Step::read},
      {"read: unlock", Call::read, FileOp::unlock, 1, Step::unlock},
      {"count: lock", Call::count, FileOp::lock, 1, Step::lock},
      {"count: file length", Call::count, FileOp::seek, 1, Step::look},
      {"count: unlock", Call::count, FileOp::unlock, 1, Step::unlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("ID.DAT", one_record);
    Member member;
    fill(member, "faulty");
    member.record.record_no.set(0);
    // An errno no other step gives: the cause is the fault's, never one of
    // the clean-up after it.
    platform::fail_nth(c.op, c.nth, EDOM);
    switch (c.call) {
      case Call::append:
        EXPECT_EQ(append_record(member, nullptr), -1);
        break;
      case Call::write:
        EXPECT_EQ(write_record(member, 1), -1);
        break;
      case Call::read:
        EXPECT_EQ(read_record(member, 0, 0), -1);
        EXPECT_STREQ(member.member_id, "--------");
        EXPECT_EQ(member.record.record_no.get(), -2);
        break;
      case Call::count:
        EXPECT_EQ(count_records(member), 0);
        break;
    }
    platform::clear_faults();
    EXPECT_EQ(platform::last_failure().error, EDOM);
    EXPECT_EQ(platform::last_failure().step, c.step);
    EXPECT_EQ(platform::last_failure().path, path());
    if (c.op == FileOp::seek || c.op == FileOp::write ||
        (c.op == FileOp::lock && c.nth == 1 && c.call != Call::read)) {
      EXPECT_EQ(file_bytes(), one_record);
    }
  }
}

TEST_F(MemberFileTest, RecordOperationsAfterTheDatabaseIsGoneFailSafely) {
  // The Member is handed over in the child process only; the parent's hook stays empty. The child
  // asks for status 0, so 42 can come only from the hook, after it has seen every operation
  // refused.
  EXPECT_EXIT(
      {
        late_hook.member = std::make_unique<Member>();
        append_members(*late_hook.member, 1);
        std::exit(0);  // the hook then runs after the database's teardown
      },
      ::testing::ExitedWithCode(42), "");
}

// At exit the global Member is destroyed while attached, and the local one is not destroyed at
// all, so the database is torn down with its count above 0. The process must still end with the
// status it was given.
TEST_F(MemberFileTest, ProcessWideMemberDetachesSafelyAtEveryExit) {
  // 0 and 255 are the two ends of the range that an exit status can report, so a crash or a
  // changed status in the hooks shows in either case.
  for (int status : {0, 255}) {
    EXPECT_EXIT(
        {
          append_members(process_member, 1);
          Member local;  // never destroyed: exit skips automatic objects
          std::exit(status);
        },
        ::testing::ExitedWithCode(status), "")
        << status;
  }
  // The two children run one after the other on the same path, so the second appends behind the
  // first one's record. The parent's own copy of process_member was not used and stays detached.
  EXPECT_EQ(file_size(), 2u * 2048);  // each child's record is on disk
  EXPECT_EQ(process_member.attached, 0);
}

// The pipe a forked child says through that it came to take a lock of its own.
int lock_reached[2] = {-1, -1};
bool lock_taken = false;
void tell_lock_reached() {
  lock_taken = true;
  EXPECT_EQ(::write(lock_reached[1], "l", 1), 1);
}

TEST_F(MemberFileTest, AProcessForkedAfterRecreateDatabaseNeitherUsesNorGivesUpTheParentsLock) {
  {
    Member writer;
    append_members(writer, 1);
  }
  db().configured = 0;
  Member member;  // detached until the database is configured
  use_prefix("AB");
  ASSERT_EQ(check_database_recreation(), 0);
  ASSERT_EQ(recreate_database(member), 0);
  ASSERT_EQ(::pipe(lock_reached), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);  // a child left waiting for ever fails instead of hanging
    ::close(lock_reached[0]);
    // The old file and the lock on the new one are the parent's: nothing
    // is put back here, nothing given up.
    const bool nothing_put_back = abandon_recreated_database() == 0;
    platform::reset_call_counts();
    platform::call_at_nth(FileOp::lock, 1, tell_lock_reached);
    fill(member, "child");
    const bool first = append_record(member, nullptr) == 0 && lock_taken;  // after the parent's
    fill(member, "child again");
    const bool second = append_record(member, nullptr) == 0;
    // A description of its own, opened once for both.
    std::_Exit(nothing_put_back && first && second && platform::call_count(FileOp::open) == 1 ? 0
                                                                                              : 1);
  }
  ASSERT_GT(pid, 0);
  ::close(lock_reached[1]);
  // The child comes to its own lock while the parent still holds the one
  // the new file came with; a child that stored without one ends first, and
  // the read sees the end of the pipe.
  char c = 0;
  EXPECT_EQ(::read(lock_reached[0], &c, 1), 1);
  ::close(lock_reached[0]);
  fill(member, "parent");
  EXPECT_EQ(append_record(member, nullptr), 0);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  const char* handles[] = {"parent", "child", "child again"};
  ASSERT_EQ(count_records(member), 3);
  for (std::int32_t n = 0; n < 3; ++n) {
    ASSERT_EQ(read_record(member, n, 0), 0) << n;
    EXPECT_STREQ(member.record.handle, handles[n]);
  }
  // The old file went once the first record was stored.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(MemberFileTest, AnOldDatabaseThatCannotBePutBackIsNamedWhereItStays) {
  {
    Member writer;
    append_members(writer, 2);
  }
  const std::string old_bytes = file_bytes();
  db().configured = 0;
  Member member;  // detached until the database is configured
  use_prefix("AB");
  ASSERT_EQ(check_database_recreation(), 0);
  ASSERT_EQ(recreate_database(member), 0);
  // The exchange back is the only rename left.
  platform::fail_nth(FileOp::rename, 1, EIO);
  EXPECT_EQ(abandon_recreated_database(), -1);
  platform::clear_faults();
  const platform::Failure failure = platform::last_failure();
  EXPECT_EQ(failure.cause, platform::Cause::system);
  EXPECT_EQ(failure.error, EIO);
  EXPECT_EQ(failure.step, platform::Step::rename);
  const std::filesystem::path kept(failure.path);
  EXPECT_EQ(kept.parent_path(), std::filesystem::path(path()).parent_path());
  EXPECT_TRUE(kept.filename().string().starts_with("ID.DAT.swap-")) << failure.path;
  EXPECT_EQ(dir_.read(kept.filename().string()), old_bytes);
  EXPECT_EQ(file_size(), 0u);  // the new, empty file stays in place
  // Nothing is left to put back a second time.
  EXPECT_EQ(abandon_recreated_database(), 0);
  detach(member);
}

TEST_F(MemberFileTest, ARecreationInAForkedProcessIsThatProcesssOwn) {
  {
    Member writer;
    append_members(writer, 1);
  }
  EXPECT_TRUE(in_forked_workers(1, [&](int) {
    db().configured = 0;
    Member member;  // detached until the database is configured
    use_prefix("AB");
    if (check_database_recreation() != 0 || recreate_database(member) != 0) return false;
    fill(member, "child");
    return append_record(member, nullptr) == 0;
  }));
  // The child's lock came with its new file, and its first record let the
  // old file go.
  EXPECT_EQ(file_size(), std::uintmax_t{kRecordBytes});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

}  // namespace
}  // namespace zeph
