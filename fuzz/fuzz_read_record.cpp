// read_record over arbitrary ID.DAT contents, record numbers, roll_over
// values and member ID texts. A read succeeds exactly when a whole record
// lies at n; it then holds the stored bytes (unmasked when `encoded` is set),
// with the monthly statistics rolled over only for roll_over 1, and the
// member ID that the ID rule gives. A failed read leaves the reset state. The
// file itself is never changed.
//
// Input: a selector byte, a 32-bit number (bit 0 of the selector set: taken as
// the record number; clear: reduced to -1 .. records), roll_over (16 bits),
// the ID prefix and the record-0 ID (each ended by a zero byte), then the
// bytes of ID.DAT.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "zeph/format_constants.h"
#include "fuzz/fuzz_support.h"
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

std::int32_t month_number(TimeStamp t) {
  return 12 * local_year(t) + local_month(t);
}

// The record after the monthly roll-over at `now`.
MemberRecord rolled_over(MemberRecord record, TimeStamp now) {
  const std::int32_t last = month_number(record.last_access_at.get());
  const std::int32_t current = month_number(now);
  if (last + 1 == current) {
    record.stats_last_month = record.stats_this_month;
    clear_stats(record.stats_this_month);
  } else if (last + 1 < current) {
    clear_stats(record.stats_last_month);
    clear_stats(record.stats_this_month);
  }
  return record;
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

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  Fixture& f = fixture();
  InputReader in(data, size);
  const std::uint8_t selector = in.byte();
  const std::int32_t raw_n = in.i32();
  const std::int16_t roll_over = in.i16();
  const std::string prefix = in.text_until(0);
  const std::string record0_id = in.text_until(0);
  const std::string file = in.rest();
  const auto records = static_cast<std::int64_t>(file.size() / kRecord);
  const std::int32_t n =
      (selector & 1) != 0 ? raw_n
                          : static_cast<std::int32_t>(
                                static_cast<std::int64_t>(raw_n & 0x7FFFFFFF) % (records + 2) - 1);

  // The stream closes with the last detach, so the next read opens the file
  // as this input wrote it.
  if (f.member != nullptr) detach(*f.member);
  configure(f.db_path.c_str(), prefix.c_str(), "", record0_id.c_str());
  write_file(f.db_path, file);
  static Member member;  // built after the first configure: attached at once
  f.member = &member;
  // Something to be overwritten, so a read that leaves stale bytes shows.
  std::memset(&member.record, 0x77, sizeof member.record);
  std::memset(member.member_id, 'Z', sizeof member.member_id);

  const TimeStamp before = platform::current_time();
  const std::int16_t result = read_record(member, n, roll_over);
  const TimeStamp after = platform::current_time();

  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(member.attached == 1);
  FUZZ_CHECK(member.member_id[8] == '\0');
  // A whole slot counts only when the record in it claims its own number.
  const bool in_file = n >= 0 && static_cast<std::int64_t>(n) < records;
  MemberRecord stored{};
  if (in_file) {
    std::memcpy(&stored, file.data() + static_cast<std::size_t>(n) * kRecord, kRecord);
    if (stored.encoded != 0) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(&stored);
      for (std::size_t i = 0; i < 1024; ++i) bytes[i] ^= format::kRecordMask;
    }
  }
  const bool exists = in_file && stored.record_no.get() == n;
  FUZZ_CHECK((result == 0) == exists);
  if (result != 0) {
    check_reset(member);
  } else {
    if (roll_over == 1) {
      const MemberRecord early = rolled_over(stored, before);
      const MemberRecord late = rolled_over(stored, after);
      FUZZ_CHECK(std::memcmp(&early, &member.record, kRecord) == 0 ||
                 std::memcmp(&late, &member.record, kRecord) == 0);
    } else {
      FUZZ_CHECK(std::memcmp(&stored, &member.record, kRecord) == 0);
    }
    const std::string id = expected_member_id(n, prefix, record0_id);
    FUZZ_CHECK(std::strlen(member.member_id) == id.size());
    FUZZ_CHECK(id == member.member_id);
  }
  FUZZ_CHECK(count_records(member) == records);
  // Reading never writes.
  FUZZ_CHECK(read_file(f.db_path) == file);
  return 0;
}
