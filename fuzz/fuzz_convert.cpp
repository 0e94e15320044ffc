// The whole conversion of a member list in process: arbitrary bytes become a
// member source text, the converter appends to a fresh ID.DAT, and the file
// is checked record by record against a small independent model of the
// reader (CR dropped, LF ends a line, Ctrl-Z ends the input, empty lines
// skipped, lines cut to 255 bytes) and of the block rule. The dry run of the
// same list must count what the run stored and leave the file alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zeph/config/system_config.h"
#include "converter/dry_run.h"
#include "converter/member_source.h"
#include "converter/rosterin.h"
#include "fuzz/fuzz_support.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_record.h"
#include "zeph/member/scramble.h"
#include "zeph/util/time_text.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kLineLimit = 255;
constexpr std::size_t kBlockLines = 8;
constexpr const char* kRecord0SecondPassword = "Second!pw";

// What the reader should deliver: every non-empty line with its number.
struct SourceModel {
  std::vector<std::string> lines;
  std::vector<std::int32_t> numbers;
  std::int32_t physical_lines = 0;
};

SourceModel model_source(std::string_view bytes) {
  SourceModel model;
  std::string line;
  auto end_line = [&] {
    ++model.physical_lines;
    if (!line.empty()) {
      model.lines.push_back(line.substr(0, kLineLimit));
      model.numbers.push_back(model.physical_lines);
    }
    line.clear();
  };
  for (const char c : bytes) {
    if (c == '\x1a') break;
    if (c == '\r') continue;
    if (c == '\n') {
      end_line();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) end_line();
  return model;
}

// The outcome the block rule gives for the model's lines.
struct Outcome {
  std::int32_t blocks = 0;
  bool complete = true;
  std::int32_t line_count = 0;  // what the error report (or the end) cites
};

Outcome model_outcome(const SourceModel& model) {
  Outcome outcome;
  std::size_t i = 0;
  while (i < model.lines.size()) {
    if (model.lines[i][0] != '#') {
      outcome.complete = false;
      outcome.line_count = model.numbers[i];
      return outcome;
    }
    if (model.lines.size() - i < kBlockLines) {
      outcome.complete = false;
      outcome.line_count = model.physical_lines + 1;
      return outcome;
    }
    ++outcome.blocks;
    i += kBlockLines;
  }
  outcome.line_count = model.physical_lines + 1;
  return outcome;
}

// What the dry run should count: after a bad block start it goes on at the
// next line that begins with '#'; a block cut short by the end stops it.
rosterin::DryRunTally model_dry_run(const SourceModel& model) {
  rosterin::DryRunTally tally;
  std::size_t i = 0;
  while (i < model.lines.size()) {
    if (model.lines[i][0] != '#') {
      ++tally.errors;
      while (i < model.lines.size() && model.lines[i][0] != '#') ++i;
      continue;
    }
    if (model.lines.size() - i < kBlockLines) {
      ++tally.errors;
      break;
    }
    ++tally.good_blocks;
    if (tally.errors == 0) ++tally.would_store;
    i += kBlockLines;
  }
  return tally;
}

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
  std::FILE* sink = std::fopen("/dev/null", "w");

  Fixture() {
    FUZZ_CHECK(sink != nullptr);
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
void check_record(const MemberRecord& stored, std::int32_t k, const std::string* block,
                  const SystemConfig& config) {
  FUZZ_CHECK(stored.encoded != 0);
  MemberRecord plain = stored;
  mask_record(plain);

  MemberRecord expected{};
  expected.record_no.set(k);
  put_text(expected.handle, block[1]);
  put_text(expected.name_kanji, block[2]);
  put_text(expected.name_kana, block[3]);
  put_text(expected.address, block[4]);
  put_text(expected.phone, block[5]);
  put_text(expected.birthday, block[6]);
  expected.registered_at.set(start_time.stamp);
  expected.aux_stamp.set(start_time.stamp);
  expected.last_access_at.set(0);
  expected.level.set(k == 0 ? 7 : 3);
  std::memset(expected.access_sets, 0xFF, sizeof expected.access_sets);
  std::memcpy(&expected.member_settings, &config.image.member_defaults,
              sizeof expected.member_settings);
  expected.encoded = 1;
  expected.scramble_word_copy.set(k == 0 ? ScrambleWord : 0);

  // The passwords are checked through their own operations below; every
  // other byte must be exactly the expected one.
  std::memcpy(expected.password, plain.password, sizeof expected.password);
  if (k == 0) {
    std::memcpy(expected.second_password, plain.second_password, sizeof expected.second_password);
  }
  FUZZ_CHECK(std::memcmp(&expected, &plain, sizeof plain) == 0);

  FUZZ_CHECK(plain.password[18] == 0);
  FUZZ_CHECK(check_password(plain, block[7].c_str()) == 0);
  MemberRecord unscrambled = plain;
  unscramble_password(unscrambled);
  std::uint8_t plain_form[19];
  put_text(plain_form, block[7]);
  FUZZ_CHECK(std::memcmp(unscrambled.password, plain_form, sizeof plain_form) == 0);
  if (k == 0) {
    FUZZ_CHECK(plain.second_password[18] == 0);
    FUZZ_CHECK(check_second_password(plain, kRecord0SecondPassword) == 0);
  }
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  Fixture& f = fixture();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // A fresh, empty ID.DAT: closing the shared stream first makes the next
  // append open the truncated file.
  Member& member = rosterin::member();
  detach(member);
  write_file(f.db_path, "");
  write_file(f.source_path, bytes);

  std::int32_t count = -1;
  rosterin::ConvertResult result;
  {
    platform::File input = platform::File::open(f.source_path.c_str(), "r");
    FUZZ_CHECK(input.is_open());
    result = rosterin::convert_members(input, f.config, member, f.sink, f.sink, &count);
  }
  detach(member);

  const SourceModel model = model_source(bytes);
  const Outcome outcome = model_outcome(model);
  FUZZ_CHECK(result != rosterin::ConvertResult::write_error);
  FUZZ_CHECK((result == rosterin::ConvertResult::complete) == outcome.complete);
  FUZZ_CHECK(count == outcome.blocks);
  FUZZ_CHECK(rosterin::line_count == outcome.line_count);

  const std::string stored = read_file(f.db_path);
  FUZZ_CHECK(stored.size() == static_cast<std::size_t>(count) * sizeof(MemberRecord));
  for (std::int32_t k = 0; k < count; ++k) {
    MemberRecord record;
    std::memcpy(&record, stored.data() + static_cast<std::size_t>(k) * sizeof record,
                sizeof record);
    check_record(record, k, &model.lines[static_cast<std::size_t>(k) * kBlockLines], f.config);
  }

  // The dry run of the same list counts what the run stored, and stores nothing.
  platform::File input = platform::File::open(f.source_path.c_str(), "r");
  FUZZ_CHECK(input.is_open());
  const rosterin::DryRunTally dry = rosterin::dry_run_members(input, f.sink, f.sink);
  const rosterin::DryRunTally expected = model_dry_run(model);
  FUZZ_CHECK(dry.would_store == count);
  FUZZ_CHECK(dry.good_blocks == expected.good_blocks);
  FUZZ_CHECK(dry.errors == expected.errors);
  FUZZ_CHECK((dry.errors == 0) == outcome.complete);
  FUZZ_CHECK(read_file(f.db_path) == stored);
  return 0;
}
