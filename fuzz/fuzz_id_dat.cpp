// An ID.DAT of arbitrary bytes through the record operations and through
// idlist's decoding.
// - read_record then write_record of every slot that holds its own number
//   leaves the file byte for byte as it was (the mask is its own inverse);
//   a slot that does not is never read, and a reset record is never written.
// - write_record of a record numbered m, with a fault of the positioning,
//   write, lock or sync calls armed or not, writes nothing but the whole
//   record at m: every other byte stays, a gap before it reads as zero
//   bytes, and the file grows to m + 1 records at most; when it reports
//   success the record reads back as written.
// - idlist --check, the table and CSV report exactly the problems of a
//   model of its checks (a trailing partial record, a record_no that is not
//   the position, an encoded byte above 1, a text field without a zero byte,
//   a password field whose last byte is not zero, a handle another record
//   has too; only a note for a file of other format constants, by its
//   ScrambleWord copy or by no record's number being its position),
//   the record count, and status 1 exactly when there are problems; and
//   its output does not change when every byte that no listed field and no
//   check looks at is changed (so nothing is read past a field).
//
// Input: a selector byte (bit 0: commit; bits 1-3: no fault, or a fault of
// the positioning, write, lock or sync calls; bits 4-5: which of the first
// four calls), the record number m (one byte, up to records + 3), the
// encoded byte of the written record, then the bytes of ID.DAT.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "idlist/idlist.h"
#include "platform/fault.h"
#include "testing/record_image.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_record.h"
#include "zeph/member/scramble.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kRecord = sizeof(MemberRecord);
constexpr std::size_t kSlotsChecked = 6;

struct Fixture {
  ScratchDir dir;
  std::string db_path = dir.file("ID.DAT");
  std::string twin_path = dir.file("TWIN.DAT");
  SystemConfig home{dir.path().c_str()};
  Fixture() {
    // A ZEPH.BIN, so idlist shows member IDs.
    SystemConfigImage image{};
    std::strcpy(image.id_prefix, "ZP");
    std::strcpy(image.record0_id, "SYSOP");
    write_file(dir.file("ZEPH.BIN"),
               std::string_view(reinterpret_cast<const char*>(&image), sizeof image));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A slot as the program sees it: unmasked when its encoded byte is set.
MemberRecord plain_slot(const std::string& file, std::size_t n) {
  MemberRecord r;
  std::memcpy(&r, file.data() + n * kRecord, kRecord);
  if (r.encoded != 0) zeph::testing::toggle_record_mask(&r);
  return r;
}

// The stored image of a plain record.
std::string stored_image(const MemberRecord& plain) {
  MemberRecord r = plain;
  if (r.encoded != 0) zeph::testing::toggle_record_mask(&r);
  return std::string(reinterpret_cast<const char*>(&r), kRecord);
}

template <std::size_t N>
bool unterminated(const char (&field)[N]) {
  return std::memchr(field, '\0', N) == nullptr;
}

// Whether some record's record_no, unmasked, is its position.
bool some_number_in_place(const std::string& file) {
  for (std::size_t n = 0; n < file.size() / kRecord; ++n) {
    if (plain_slot(file, n).record_no.get() == static_cast<std::int32_t>(n)) return true;
  }
  return false;
}

// How many problems idlist must report for the file: a trailing partial
// record; then, when record 0 carries this build's ScrambleWord and some
// record's number is its position, for each record a record_no that is not
// its position, an encoded byte above 1, each text field without a zero
// byte, each password field whose last byte is not zero, and a handle that
// another record has too; otherwise one note that the file was made with
// other format constants.
std::size_t expected_problems(const std::string& file) {
  const std::size_t records = file.size() / kRecord;
  const std::size_t partial = file.size() % kRecord != 0 ? 1 : 0;
  if (records > 0 && (plain_slot(file, 0).scramble_word_copy.get() != ScrambleWord ||
                      !some_number_in_place(file))) {
    return 1 + partial;
  }
  std::size_t problems = partial;
  std::map<std::string, std::size_t> handles;
  for (std::size_t n = 0; n < records; ++n) {
    const MemberRecord r = plain_slot(file, n);
    problems += r.record_no.get() != static_cast<std::int32_t>(n);
    problems += r.encoded > 1;
    problems += unterminated(r.handle) + unterminated(r.extra_text_a) + unterminated(r.name_kana) +
                unterminated(r.name_kanji) + unterminated(r.address) + unterminated(r.phone) +
                unterminated(r.extra_text_b) + unterminated(r.birthday);
    problems += r.password[kPasswordFieldBytes - 1] != 0;
    problems += r.second_password[kPasswordFieldBytes - 1] != 0;
    const std::size_t length = strnlen(r.handle, sizeof r.handle - 1);
    if (length > 0) ++handles[std::string(r.handle, length)];
  }
  for (const auto& [handle, count] : handles) problems += count > 1 ? count : 0;
  return problems;
}

// The file with every byte changed that neither a listed field nor a check
// looks at: the scrambled password bytes, the access stamp, the tables and
// the reserved bytes.
std::string twin_of(const std::string& file) {
  std::string twin = file;
  for (std::size_t n = 0; n < file.size() / kRecord; ++n) {
    auto flip = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) twin[n * kRecord + i] ^= 0x5A;
    };
    flip(offsetof(MemberRecord, password), offsetof(MemberRecord, password) + 18);
    flip(offsetof(MemberRecord, aux_stamp), offsetof(MemberRecord, level));
    flip(offsetof(MemberRecord, word_table), offsetof(MemberRecord, second_password) + 18);
    flip(offsetof(MemberRecord, reserved_1072), offsetof(MemberRecord, encoded));
    flip(offsetof(MemberRecord, reserved_1081), kRecord);
  }
  return twin;
}

struct IdlistRun {
  int status;
  std::string out;
  std::string err;
};

IdlistRun run_idlist(std::vector<const char*> args, const std::string& path) {
  Fixture& f = fixture();
  args.insert(args.begin(), "idlist");
  args.push_back(path.c_str());
  CapturedStreams streams;
  const int status =
      idlist::run(static_cast<int>(args.size()), args.data(), f.home, streams.out, streams.err);
  return {status, streams.out_text(), streams.err_text()};
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void check_idlist(const std::string& file) {
  Fixture& f = fixture();
  const std::size_t records = file.size() / kRecord;
  const std::size_t problems = expected_problems(file);
  const int status = problems == 0 ? idlist::kExitClean : idlist::kExitProblems;

  const IdlistRun check = run_idlist({"--check"}, f.db_path);
  FUZZ_CHECK(check.status == status);
  auto count_of = [](std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
  };
  const std::string summary =
      count_of(records, "record") + ", " + count_of(problems, "problem") + "\n";
  FUZZ_CHECK(check.out.size() >= summary.size());
  FUZZ_CHECK(check.out.compare(check.out.size() - summary.size(), summary.size(), summary) == 0);
  FUZZ_CHECK(count_lines(check.out) == problems + 1);

  const IdlistRun table = run_idlist({}, f.db_path);
  FUZZ_CHECK(table.status == status);
  // The title, a row per record, the count, then a line per problem.
  FUZZ_CHECK(count_lines(table.out) == 1 + records + 1 + problems);
  FUZZ_CHECK(table.out.find("\n" + count_of(records, "record") + "\n") != std::string::npos);

  const IdlistRun csv = run_idlist({"--csv"}, f.db_path);
  FUZZ_CHECK(csv.status == status);
  FUZZ_CHECK(count_lines(csv.out) == 1 + records);

  // Nothing outside the listed fields and the checked bytes counts.
  write_file(f.twin_path, twin_of(file));
  const IdlistRun twin_table = run_idlist({}, f.twin_path);
  const IdlistRun twin_check = run_idlist({"--check"}, f.twin_path);
  FUZZ_CHECK(twin_table.out == table.out);
  FUZZ_CHECK(twin_check.out == check.out);
}

ChosenFault chosen_fault(std::uint8_t selector) {
  static constexpr platform::FileOp kOps[] = {platform::FileOp::seek, platform::FileOp::write,
                                              platform::FileOp::lock, platform::FileOp::sync};
  return choose_fault(kOps, (selector >> 1) & 7, 1 + ((selector >> 4) & 3));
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
  const std::uint8_t m_choice = in.byte();
  const std::uint8_t encoded = in.byte();
  const std::string file = in.rest();
  const std::size_t records = file.size() / kRecord;

  Member member;
  detach(member);
  write_file(f.db_path, file);
  check_idlist(file);
  configure(f.db_path.c_str(), "AB", "", "ROOT");
  attach(member);
  FUZZ_CHECK(member.attached == 1);

  // Every slot that holds its own number reads and writes back unchanged.
  const std::int16_t commit = (selector & 1) != 0 ? 1 : 0;
  for (std::size_t n = 0; n < std::min(records + 1, kSlotsChecked); ++n) {
    const bool own = n < records && plain_slot(file, n).record_no.get() == static_cast<int>(n);
    const std::int16_t got = read_record(member, static_cast<std::int32_t>(n), 0);
    FUZZ_CHECK((got == 0) == own);
    if (got != 0) FUZZ_CHECK(member.record.record_no.get() < 0);
    FUZZ_CHECK(write_record(member, commit) == (own ? 0 : -1));
    FUZZ_CHECK(read_file(f.db_path) == file);
  }

  // A record written at m: nothing but its whole image changes.
  const std::size_t m = m_choice % (records + 4);
  MemberRecord record;
  if (records > 0) {
    record = plain_slot(file, m % records);
  } else {
    std::memset(&record, 0x3C, sizeof record);
  }
  record.record_no.set(static_cast<std::int32_t>(m));
  record.encoded = encoded;
  member.record = record;
  const ChosenFault fault = chosen_fault(selector);
  fault.arm();
  const std::int16_t written = write_record(member, commit);
  const bool fired = fault.fired();
  FUZZ_CHECK(std::memcmp(&member.record, &record, kRecord) == 0);  // the image stays plain
  // A failed call is never reported as success.
  FUZZ_CHECK((written == 0) == !fired);

  const std::string after = read_file(f.db_path);
  const std::string image = stored_image(record);
  const std::size_t at = m * kRecord;
  const bool whole = after.size() >= at + kRecord && after.compare(at, kRecord, image) == 0;
  FUZZ_CHECK(written != 0 || whole);
  // Every byte outside the slot is as it was, or a zero byte of the gap.
  FUZZ_CHECK(after.size() == file.size() || after.size() == std::max(file.size(), at + kRecord));
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i >= at && i < at + kRecord) continue;
    FUZZ_CHECK(i < file.size() ? after[i] == file[i] : after[i] == '\0');
  }
  // Within the slot, the old bytes or the new record, whole.
  if (!whole) {
    FUZZ_CHECK(after.compare(std::min(at, after.size()), kRecord,
                             file.size() > at ? file.substr(at, kRecord) : std::string()) == 0);
  }
  if (written == 0) {
    FUZZ_CHECK(read_record(member, static_cast<std::int32_t>(m), 0) == 0);
    FUZZ_CHECK(std::memcmp(&member.record, &record, kRecord) == 0);
  }
  detach(member);
  return 0;
}
