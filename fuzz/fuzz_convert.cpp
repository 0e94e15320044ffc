// The whole conversion of a member list in process: arbitrary bytes become a
// member source text, the converter appends to a fresh ID.DAT, and the file
// is checked record by record against the small model of the list's rules
// (fuzz/member_list_model.h); the progress lines and input error reports
// must be the model's, byte for byte. The dry run of the same list must give
// the model's tally and the model's output, every warning of a cut included,
// and leave the file alone.
//
// The bytes behind the first Ctrl-Z are never read as the list, so they
// steer a fault: when four of them are there, they choose a byte of the file
// whose read call fails, in the run and in the dry run alike; both must then
// stop there with the read error and keep exactly the members before it.
//
// A list under 32 KiB is read in blocks of 16 to 256 bytes, the size taken
// from a hash of its bytes, so that short lists meet the reader's block
// boundaries (a CR LF split across two blocks, a line running over one) at
// every place; a longer one is read in the stream's own 64 KiB blocks. The
// same hash gives the low half of the run's start time, the key of the
// members' passwords, which are checked against a model of the scrambling of
// the target's own (fuzz/scramble_model.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "converter/dry_run.h"
#include "converter/member_source.h"
#include "converter/rosterin.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/member_list_model.h"
#include "fuzz/scramble_model.h"
#include "platform/fault.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_record.h"
#include "zeph/member/scramble.h"
#include "zeph/util/time_text.h"

namespace zeph::fuzz {
namespace {

constexpr const char* kRecord0SecondPassword = "Second!pw";
constexpr const char* kListName = "members.txt";

// A field of width N - 1 as the fixed-width copy must leave it: the line up
// to its first zero byte, at most N - 1 bytes, zero-filled.
template <class Byte, std::size_t N>
void put_text(Byte (&field)[N], const std::string& line) {
  std::memset(field, 0, N);
  const std::size_t n = std::min(std::strlen(line.c_str()), N - 1);
  std::memcpy(field, line.data(), n);
}

struct Fixture {
  ScratchDir dir;
  std::string source_path = dir.file("members.txt");
  std::string db_path = dir.file("ID.DAT");
  SystemConfig config{dir.path().c_str()};

  Fixture() {
    put_text(config.image.record0_second_password, kRecord0SecondPassword);
    config.image.member_defaults.value_a = 1;
    config.image.member_defaults.value_b = 2;
    config.image.member_defaults.value_c = 3;
    config.image.member_defaults.word.set(0x0504);
    config.image.member_defaults.value_d = 6;
    config.image.member_defaults.value_e = 7;
    config.image.member_defaults.value_f = 8;
    // The converter replaces these with all ones; a leftover would show.
    std::memset(config.default_access_sets, 0x5A, sizeof config.default_access_sets);
    configure(db_path.c_str(), "", "", "");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Checks stored record k against block k of the model.
void check_record(const MemberRecord& stored, std::int32_t k, const ListLine* block,
                  const SystemConfig& config) {
  FUZZ_CHECK(stored.encoded != 0);
  MemberRecord plain = stored;
  mask_record(plain);

  MemberRecord expected{};
  expected.record_no.set(k);
  put_text(expected.handle, block[1].delivered());
  put_text(expected.name_kanji, block[2].delivered());
  put_text(expected.name_kana, block[3].delivered());
  put_text(expected.address, block[4].delivered());
  put_text(expected.phone, block[5].delivered());
  put_text(expected.birthday, block[6].delivered());
  expected.registered_at.set(start_time.stamp);
  expected.aux_stamp.set(start_time.stamp);
  expected.last_access_at.set(0);
  expected.level.set(k == 0 ? 7 : 3);
  std::memset(expected.access_sets, 0xFF, sizeof expected.access_sets);
  std::memcpy(&expected.member_settings, &config.image.member_defaults,
              sizeof expected.member_settings);
  expected.encoded = 1;
  expected.scramble_word_copy.set(k == 0 ? ScrambleWord : 0);

  // The passwords as a model of the scrambling of its own stores them (the
  // key is the low half of registered_at; record 0's second password uses
  // the complement of the word), so every byte must be exactly the expected
  // one.
  const auto key = static_cast<std::uint16_t>(start_time.stamp);
  const ScrambleModel model{key, ScrambleWord};
  const ScrambleBytes password = model.scramble(scramble_plain_form(block[7].delivered().c_str()));
  std::memcpy(expected.password, password.data(), sizeof expected.password);
  if (k == 0) {
    const ScrambleModel second_model{key, static_cast<std::uint16_t>(~ScrambleWord)};
    const ScrambleBytes second = second_model.scramble(scramble_plain_form(kRecord0SecondPassword));
    std::memcpy(expected.second_password, second.data(), sizeof expected.second_password);
  }
  FUZZ_CHECK(std::memcmp(&expected, &plain, sizeof plain) == 0);
  FUZZ_CHECK(check_password(plain, block[7].delivered().c_str()) == 0);
  if (k == 0) FUZZ_CHECK(check_second_password(plain, kRecord0SecondPassword) == 0);
}

// The file offset whose read call fails, from the four bytes behind the
// first Ctrl-Z; kNoFault when they are not there.
std::size_t chosen_fault(std::string_view bytes, const ListModel& model) {
  const std::size_t ctrl_z = bytes.find('\x1a');
  if (ctrl_z == std::string_view::npos || bytes.size() - ctrl_z < 5) return kNoFault;
  InputReader in(reinterpret_cast<const std::uint8_t*>(bytes.data()) + ctrl_z + 1, 4);
  return in.u32() % (model.end_need + 1);
}

std::uint32_t hash_of(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The text stream's block size for a list of these bytes: 0 (the stream's
// own) from 32 KiB on, else 16-256 bytes.
std::size_t block_size_for(std::string_view bytes) {
  if (bytes.size() >= 32 * 1024) return 0;
  return 16 + hash_of(bytes) % 241;
}

// The run's start, which keys every member's passwords: the program's own
// with its low half taken from the list's bytes, so that the keys cover the
// whole 16-bit range whatever the clock says.
TimeStamp start_for(std::string_view bytes) {
  static const TimeStamp program_start = start_time.stamp;
  const std::uint32_t low = hash_of(bytes) >> 16;
  return static_cast<TimeStamp>((static_cast<std::uint32_t>(program_start) & 0xFFFF0000u) | low);
}

// Opens the list in text mode and arms the read fault, if any.
platform::File open_list(const std::string& path, std::size_t fault) {
  platform::File input = platform::File::open(path.c_str(), "r");
  FUZZ_CHECK(input.is_open());
  if (fault != kNoFault) platform::fail_nth(platform::FileOp::read, static_cast<int>(fault + 1));
  return input;
}

}  // namespace
}  // namespace zeph::fuzz

// Started as the superuser, the scratch work runs as an ordinary user.
ZEPH_FUZZ_INITIALIZE_UNPRIVILEGED()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  Fixture& f = fixture();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ListModel model = model_list(bytes);
  const std::size_t fault = chosen_fault(bytes, model);
  platform::set_text_block_size(block_size_for(bytes));
  start_time.stamp = start_for(bytes);

  // A fresh, empty ID.DAT: closing the shared stream first makes the next
  // append open the truncated file.
  Member& member = rosterin::member();
  detach(member);
  write_file(f.db_path, "");
  write_file(f.source_path, bytes);

  std::int32_t count = -1;
  rosterin::ConvertResult result;
  {
    CapturedStreams streams;
    rosterin::RunState run(streams.out, streams.err);
    std::snprintf(run.input_path, sizeof run.input_path, "%s", kListName);
    platform::File input = open_list(f.source_path, fault);
    result = rosterin::convert_members(input, f.config, member, run);
    count = run.stored;
    platform::clear_faults();
    const RunModel expected = model_run(model, fault, kListName);
    FUZZ_CHECK(result != rosterin::ConvertResult::write_error);
    FUZZ_CHECK((result == rosterin::ConvertResult::complete) ==
               (expected.end == RunModel::End::complete));
    FUZZ_CHECK((result == rosterin::ConvertResult::read_error) ==
               (expected.end == RunModel::End::read_error));
    FUZZ_CHECK(count == expected.stored);
    if (expected.end == RunModel::End::input_error) {
      FUZZ_CHECK(run.line_count == expected.report_line);
    }
    FUZZ_CHECK(streams.out_text() == expected.out);
    FUZZ_CHECK(reports_only(streams.err_text()) == expected.err);
  }
  detach(member);

  const std::string stored = read_file(f.db_path);
  FUZZ_CHECK(stored.size() == static_cast<std::size_t>(count) * sizeof(MemberRecord));
  for (std::int32_t k = 0; k < count; ++k) {
    MemberRecord record;
    std::memcpy(&record, stored.data() + static_cast<std::size_t>(k) * sizeof record,
                sizeof record);
    check_record(record, k, &model.lines[static_cast<std::size_t>(k) * 8], f.config);
  }

  // The dry run of the same list: the model's tally and output, and nothing
  // stored.
  CapturedStreams streams;
  rosterin::RunState run(streams.out, streams.err);
  std::snprintf(run.input_path, sizeof run.input_path, "%s", kListName);
  platform::File input = open_list(f.source_path, fault);
  const rosterin::DryRunTally dry = rosterin::dry_run_members(input, run);
  platform::clear_faults();
  const DryRunModel expected = model_dry_run(model, fault, kListName);
  FUZZ_CHECK(dry.would_store == count);
  FUZZ_CHECK(dry.would_store == expected.would_store);
  FUZZ_CHECK(dry.good_blocks == expected.good_blocks);
  FUZZ_CHECK(dry.errors == expected.errors);
  FUZZ_CHECK(dry.warnings == expected.warnings);
  FUZZ_CHECK((dry.errors == 0) == (result == rosterin::ConvertResult::complete));
  FUZZ_CHECK(streams.out_text() == expected.out);
  FUZZ_CHECK(reports_only(streams.err_text()) == expected.err);
  FUZZ_CHECK(read_file(f.db_path) == stored);
  return 0;
}
