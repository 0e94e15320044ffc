// read_record over arbitrary ID.DAT contents, record numbers, roll_over
// values and member ID texts. A read succeeds exactly when a whole record
// lies at n and claims n as its stored record number; it then holds the
// stored bytes (unmasked when `encoded` is set) and the member ID of the ID
// rule. A failed read leaves the reset state. The file is never changed.
//
// The monthly roll-over is checked against the calendar, in the time zone
// the input sets in TZ (fuzz/calendar_model.h counts the months of the last
// access and of the read without the library's clock): with roll_over 1 only
// the two monthly blocks may change; a last access in the month before the
// read moves this month's block onto last month's and clears it, one two or
// more months before clears both, any other keeps both. Any other roll_over
// value changes nothing.
//
// An input may also arm a fault (a failing positioning, read or lock call):
// the read then either succeeds whole or fails with the reset record (or,
// detached, the record untouched).
//
// Input: a selector byte (bit 0 set: the 32-bit number is the record number
// as it is, clear: reduced to -1 .. records; bit 1: the last access of slot n
// is put at the read time minus the offset; bits 2-3: no fault, or a fault of
// the positioning, read or lock calls, bits 4-5 choosing which of the first
// four; bits 6-7: the time zone, one of kZoneModels), the number (32 bits), roll_over (16 bits),
// the offset in seconds (32 bits, reduced to +-200 days), the ID prefix and the record-0 ID (each
// ended by a zero byte), then the bytes of ID.DAT.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/calendar_model.h"
#include "fuzz/fuzz_support.h"
#include "platform/fault.h"
#include "testing/record_image.h"
#include "testing/scoped_tz.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_record.h"
#include "zeph/platform/clock.h"
#include "zeph/util/time_text.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kRecord = sizeof(MemberRecord);

struct Fixture {
  ScratchDir dir;
  std::string db_path = dir.file("ID.DAT");
  Member* member = nullptr;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The first 8 bytes of a text up to its zero byte, as the width-8 copy keeps.
std::string id_text(const std::string& text) {
  return std::string(text.c_str()).substr(0, 8);
}

std::string expected_member_id(std::int32_t n, const std::string& prefix,
                               const std::string& record0_id) {
  if (n == 0) return id_text(record0_id);
  const std::string p = id_text(prefix);
  std::string digits = std::to_string(n);
  if (digits.size() < 8 - p.size()) digits.insert(0, 8 - p.size() - digits.size(), '0');
  return (p + digits).substr(0, 8);
}

constexpr std::int32_t kDay = 24 * 60 * 60;

bool same_block(const StatsBlock& a, const StatsBlock& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The roll-over's outcome on a record read with roll_over 1 at a moment
// between `before` and `after`, in `zone`.
void check_roll_over(const MemberRecord& stored, const MemberRecord& read, TimeStamp before,
                     TimeStamp after, const ZoneModel& zone) {
  // Nothing but the two monthly blocks changes.
  MemberRecord rest = read;
  rest.stats_this_month = stored.stats_this_month;
  rest.stats_last_month = stored.stats_last_month;
  FUZZ_CHECK(std::memcmp(&rest, &stored, kRecord) == 0);

  StatsBlock zero;
  std::memset(&zero, 0, sizeof zero);
  const std::int64_t last = month_count(stored.last_access_at.get(), zone);
  // The expected blocks when the read took place in calendar month `now`.
  auto matches = [&](std::int64_t now) {
    const bool moved = last + 1 == now;
    const bool both_cleared = last + 1 < now;
    const StatsBlock& this_month = moved || both_cleared ? zero : stored.stats_this_month;
    const StatsBlock& last_month = moved          ? stored.stats_this_month
                                   : both_cleared ? zero
                                                  : stored.stats_last_month;
    return same_block(read.stats_this_month, this_month) &&
           same_block(read.stats_last_month, last_month);
  };
  // The read's month is one of the months of the moments around it.
  FUZZ_CHECK(matches(month_count(before, zone)) || matches(month_count(after, zone)));
}

// The reset state: everything zero but record_no -2, level 1, the three
// time stamps (from the clock), and member_id "--------".
void check_reset(const Member& member) {
  FUZZ_CHECK(std::memcmp(member.member_id, "--------", 9) == 0);
  MemberRecord expected{};
  expected.record_no.set(-2);
  expected.level.set(1);
  expected.registered_at = member.record.registered_at;
  expected.last_access_at = member.record.last_access_at;
  expected.aux_stamp = member.record.aux_stamp;
  FUZZ_CHECK(std::memcmp(&expected, &member.record, kRecord) == 0);
}

ChosenFault chosen_fault(std::uint8_t selector) {
  static constexpr platform::FileOp kOps[] = {platform::FileOp::seek, platform::FileOp::read,
                                              platform::FileOp::lock};
  return choose_fault(kOps, (selector >> 2) & 3, 1 + ((selector >> 4) & 3));
}

}  // namespace
}  // namespace zeph::fuzz

// Started as the superuser, the scratch work runs as an ordinary user.
ZEPH_FUZZ_INITIALIZE_UNPRIVILEGED()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  Fixture& f = fixture();
  InputReader in(data, size);
  const std::uint8_t selector = in.byte();
  const ZoneModel& zone = kZoneModels[(selector >> 6) % std::size(kZoneModels)];
  const zeph::testing::ScopedTz tz(zone.tz);
  const std::int32_t raw_n = in.i32();
  const std::int16_t roll_over = in.i16();
  const std::int32_t offset = in.i32() % (200 * kDay);
  const std::string prefix = in.text_until(0);
  const std::string record0_id = in.text_until(0);
  std::string file = in.rest();
  const auto records = static_cast<std::int64_t>(file.size() / kRecord);
  const std::int32_t n =
      (selector & 1) != 0 ? raw_n
                          : static_cast<std::int32_t>(
                                static_cast<std::int64_t>(raw_n & 0x7FFFFFFF) % (records + 2) - 1);
  const bool in_file = n >= 0 && static_cast<std::int64_t>(n) < records;
  const TimeStamp before = platform::current_time();
  if ((selector & 2) != 0 && in_file) {
    // The last access, stored plain or masked as the slot's encoded byte says.
    const std::size_t at = static_cast<std::size_t>(n) * kRecord;
    MemberRecord slot;
    std::memcpy(&slot, file.data() + at, kRecord);
    const bool masked = slot.encoded != 0;
    if (masked) mask_record(slot);
    slot.last_access_at.set(static_cast<std::int32_t>(before - offset));
    if (masked) mask_record(slot);
    std::memcpy(file.data() + at, &slot, kRecord);
  }

  // The stream closes with the last detach, so the next read opens the file
  // as this input wrote it.
  if (f.member != nullptr) detach(*f.member);
  configure(f.db_path.c_str(), prefix.c_str(), "", record0_id.c_str());
  write_file(f.db_path, file);
  static Member member;  // built after the first configure: attached at once
  f.member = &member;
  attach(member);
  // Something to be overwritten, so a read that leaves stale bytes shows.
  std::memset(&member.record, 0x77, sizeof member.record);
  std::memset(member.member_id, 'Z', sizeof member.member_id);
  const MemberRecord untouched = member.record;

  const ChosenFault fault = chosen_fault(selector);
  fault.arm();
  const std::int16_t result = read_record(member, n, roll_over);
  const bool fired = fault.fired();
  const TimeStamp after = platform::current_time();

  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(member.member_id[8] == '\0');
  // The stored record: the slot's bytes, unmasked when its encoded byte is set.
  MemberRecord stored{};
  if (in_file) {
    std::memcpy(&stored, file.data() + static_cast<std::size_t>(n) * kRecord, kRecord);
    if (stored.encoded != 0) zeph::testing::toggle_record_mask(&stored);
  }
  // A whole slot counts only when the record in it claims its own number.
  const bool exists = in_file && stored.record_no.get() == n;
  if (fired) {
    FUZZ_CHECK(result == -1 || exists);
  } else {
    FUZZ_CHECK(member.attached == 1);
    FUZZ_CHECK((result == 0) == exists);
  }
  if (result != 0) {
    if (member.attached == 1) {
      check_reset(member);
    } else {
      FUZZ_CHECK(std::memcmp(&member.record, &untouched, kRecord) == 0);
    }
  } else {
    if (roll_over == 1) {
      check_roll_over(stored, member.record, before, after, zone);
    } else {
      FUZZ_CHECK(std::memcmp(&stored, &member.record, kRecord) == 0);
    }
    FUZZ_CHECK(member.record.record_no.get() == n);
    const std::string id = expected_member_id(n, prefix, record0_id);
    FUZZ_CHECK(std::strlen(member.member_id) == id.size());
    FUZZ_CHECK(id == member.member_id);
  }
  FUZZ_CHECK(count_records(member) == records);
  // Reading never writes.
  FUZZ_CHECK(read_file(f.db_path) == file);
  return 0;
}
