// Whole runs of rosterin in process (zeph::rosterin::run) with arguments
// made of options and names, in a scratch current directory whose ID.DAT may
// be a file or a directory, and a scratch home whose ZEPH.BIN may be short
// and whose ID.DAT may already hold a record. Each run is checked against a
// model of the command line's rules: options begin with '-', or with '/'
// when no further '/' follows; only their second character counts, case
// included, except that an 'n' anywhere in an option asks for the dry run;
// -? ends the examination; a later name replaces an earlier one;
// a name of 80 bytes or more is refused; ZEPH.BIN comes first. Then:
// - standard output is exactly the model's (banner, messages, progress
//   lines, the dry run's note of the records already in the home's ID.DAT,
//   its warning for a member whose handle one of them holds and the count
//   of such members behind the summary,
//   its warnings and summary, "Complete"), and so are the
//   usage text and the input error reports on standard error;
// - the status is 0 exactly when the run completes or the dry run finds no
//   error;
// - -c removes the current directory's ID.DAT only when the run goes ahead
//   (never in a dry run, never a directory), and without -c that ID.DAT
//   stops the run;
// - the home's ID.DAT keeps what it held and gains one record per member of
//   a completed run (also the members before an input error), and nothing
//   at all in a dry run or a run that stopped before the list was opened.
//
// A run may also start in the home itself, where the current directory's
// ID.DAT is the home's: -c then gives the old file's place to a new one once
// the first block is whole (the old one goes, the file holds only this run's
// members), deletes it for a list without any block, and leaves it as it was
// when the first block fails; no name beside it is left behind. A dry run
// with -c there compares no handles with the file it would replace.
//
// TZ is set from the input (none, two valid zones, a malformed one): the
// outputs stay as modelled and every stored record is stamped with a moment
// of the run, whatever the zone.
//
// A write of ID.DAT may fail: the store of the first, second, third or
// fourth member. The run then reports the write error and stops with the
// members before it stored; when the first store of a -c run in the home
// fails, the old ID.DAT is back byte for byte.
//
// Input: flags (bit 0: an ID.DAT in the current directory, bit 1: as a
// directory; bit 2: the home's ID.DAT holds a record; bit 3: ZEPH.BIN is
// short; bit 4: the run starts in the home; bits 5-6: the time zone, one of
// kZones; bit 7: a store fails), the number of arguments (bits 0-2, up to 7)
// and which store fails (bits 3-4: the first to the fourth), one byte per
// argument choosing it from a small vocabulary, then the bytes of list.txt.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/messages.h"
#include "converter/rosterin.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/member_list_model.h"
#include "testing/record_image.h"
#include "testing/scoped_tz.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_record.h"
#include "zeph/util/time_text.h"

namespace zeph::fuzz {
namespace {

namespace msg = rosterin::msg;
constexpr std::size_t kRecord = sizeof(MemberRecord);
constexpr std::size_t kInputPathBytes = 80;  // a name keeps at most 79 bytes
constexpr char kOtherList[] = "#other\nh\nk\nkana\naddr\n0\n1970/01/01\npw\n";
// The last one is cut inside its rule.
constexpr const char* kZones[] = {nullptr, "EST5EDT", "JST-9", "EST5EDT,M4.1.0/2,M1"};

struct Fixture {
  ScratchDir dir;
  std::string home = dir.file("home");
  std::string cwd = dir.file("cwd");
  std::string home_db = home + "/ID.DAT";
  std::string here_db = cwd + "/ID.DAT";
  std::string absolute_list = cwd + "/list.txt";
  std::vector<std::string> words;
  Fixture() {
    FUZZ_CHECK(platform::make_directory(home.c_str()));
    FUZZ_CHECK(platform::make_directory(cwd.c_str()));
    // The program's configuration with the scratch home in place of the
    // executable's directory.
    SystemConfig& config = rosterin::system_config();
    config = SystemConfig(home.c_str());
    FUZZ_CHECK(config.home_dir_complete() && !config.home_dir_missing());
    write_file(cwd + "/other.txt", kOtherList);
    write_file(home + "/other.txt", kOtherList);
    words = {"-c",
             "-n",
             "-?",
             "/c",
             "/n",
             "/?",
             "-C",
             "-x",
             "-cx",
             "-nq",
             "list.txt",
             "other.txt",
             "missing.txt",
             "-",
             "/",
             "",
             "./list.txt",
             absolute_list,
             "/c/x",
             std::string(80, 'a'),
             std::string(79, 'b'),
             "-cn",
             "-xn"};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The run's current directory for as long as it lives; the fuzzer's own
// paths may be relative, so the old one comes back.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    FUZZ_CHECK(::getcwd(old_, sizeof old_) != nullptr);
    FUZZ_CHECK(::chdir(dir.c_str()) == 0);
  }
  ~InDirectory() { FUZZ_CHECK(::chdir(old_) == 0); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  char old_[4096];
};

bool is_option(const std::string& arg) {
  return !arg.empty() &&
         (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos));
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void remove_entry(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string zeph_bin() {
  SystemConfigImage image{};
  std::strcpy(image.id_prefix, "ZP");
  std::strcpy(image.record0_id, "SYSOP");
  return std::string(reinterpret_cast<const char*>(&image), sizeof image);
}

// What a run must do.
struct Expected {
  int status = rosterin::kExitFailure;
  std::string out;
  std::string err;
  bool here_removed = false;
  std::int32_t appended = 0;
  // A store failed: the file made for it may stay, empty.
  bool store_failed = false;
};

struct Setup {
  bool in_home;  // the current directory is the home
  bool here_exists;
  bool here_is_dir;
  bool short_config;
  bool home_has_record;
  std::int32_t failing_store = 0;  // 1-based; 0: every store succeeds
  std::vector<std::string> args;
  std::string list;
};

// The contents of the list a name opens, or false when it cannot be opened.
bool list_of(const Setup& s, const std::string& name, std::string* contents) {
  const Fixture& f = fixture();
  if (name == "list.txt" || name == "./list.txt" || name == f.absolute_list) {
    *contents = s.list;
    return true;
  }
  if (name == "other.txt") {
    *contents = kOtherList;
    return true;
  }
  return false;
}

// The handle of the record in the home's ID.DAT, when it has one.
constexpr char kHomeHandle[] = "kept";

Expected model(const Setup& s) {
  Expected e;
  e.out = msg::kBanner;
  if (s.short_config) {
    e.out += msg::kBadConfig;
    return e;
  }
  std::string name;
  bool overwrite = false, dry_run = false;
  for (const std::string& arg : s.args) {
    if (is_option(arg)) {
      if (arg[1] == '?') {
        e.err = msg::kUsage;
        return e;
      }
      overwrite = overwrite || arg[1] == 'c';
      dry_run = dry_run || arg.find('n', 1) != std::string::npos;
      continue;
    }
    if (arg.size() >= kInputPathBytes) {
      e.out += msg::kFileNameTooLong;
      return e;
    }
    name = arg;
  }
  if (name.empty()) {
    e.err = msg::kUsage;
    return e;
  }
  if (!overwrite && s.here_exists) {
    e.out += msg::kDatabaseExists;
    return e;
  }
  std::string list;
  if (!list_of(s, name, &list)) {
    e.out += format(msg::kReadErrorFormat, name.c_str());
    return e;
  }
  if (overwrite && s.here_exists) {
    if (s.here_is_dir) {
      e.out += msg::kDatabaseExists;
      return e;
    }
    if (dry_run) e.out += msg::kDryRunWouldDelete;
  }
  // -c deletes once the first block has been read whole, or at the end of a
  // list without any block: a list that fails in its first block deletes
  // nothing.
  const bool deletes = overwrite && s.here_exists && !dry_run;
  const ListModel lines = model_list(list);
  // In the home, -c replaces the file that holds the record: a dry run then
  // has nothing to compare with. Without -c the record stopped the run.
  const bool compares = s.home_has_record && !(s.in_home && overwrite);
  if (dry_run && compares) e.out += format(msg::kDryRunRecordsThereFormat, 1L, 1L);
  if (dry_run) {
    const std::string kept = kHomeHandle;
    const DryRunModel dry =
        model_dry_run(lines, kNoFault, name.c_str(), compares ? &kept : nullptr);
    e.out += dry.out;
    e.err += dry.err;
    e.out += format(msg::kDryRunSummaryFormat, static_cast<long>(dry.would_store),
                    static_cast<long>(dry.good_blocks), static_cast<long>(dry.errors),
                    static_cast<long>(dry.warnings));
    if (compares) e.out += format(msg::kDryRunMembersThereFormat, static_cast<long>(dry.there));
    e.status = dry.errors == 0 ? rosterin::kExitComplete : rosterin::kExitFailure;
    return e;
  }
  const RunModel run = model_run(lines, kNoFault, name.c_str(), s.failing_store);
  e.appended = run.stored;
  e.store_failed = run.end == RunModel::End::write_error;
  e.out += run.out;
  e.err += run.err;
  // The first block whole, -c deletes before the first store; in the home
  // a failed first store puts the old file back.
  const bool first_block_whole =
      run.stored > 0 || run.end == RunModel::End::complete || (e.store_failed && !s.in_home);
  e.here_removed = deletes && first_block_whole;
  if (run.end == RunModel::End::complete) {
    e.out += msg::kComplete;
    e.status = rosterin::kExitComplete;
  }
  return e;
}

// The current directory's ID.DAT of a run outside the home.
void check_here(const Setup& s, const Expected& e) {
  const Fixture& f = fixture();
  FUZZ_CHECK(exists(f.here_db) == (s.here_exists && !e.here_removed));
  if (s.here_exists && !s.here_is_dir && !e.here_removed) {
    FUZZ_CHECK(read_file(f.here_db) == "not a member file");
  }
}

// The home's ID.DAT: what it held, then `appended` records.
void check_home_db(const std::string& before, std::int32_t appended, bool store_failed) {
  const Fixture& f = fixture();
  const std::string after = exists(f.home_db) ? read_file(f.home_db) : std::string();
  FUZZ_CHECK(after.size() == before.size() + static_cast<std::size_t>(appended) * kRecord);
  FUZZ_CHECK(after.compare(0, before.size(), before) == 0);
  if (before.empty() && appended == 0 && !store_failed) FUZZ_CHECK(!exists(f.home_db));
}

// A run in the home: the ID.DAT -c replaced holds only this run's members
// (none left for a list without any block); one kept holds what it held
// and the members appended; a directory stays.
void check_home_run(const Setup& s, const Expected& e, const std::string& before) {
  const Fixture& f = fixture();
  if (s.here_exists && s.here_is_dir) {
    FUZZ_CHECK(std::filesystem::is_directory(f.home_db));
    FUZZ_CHECK(e.appended == 0);
    return;
  }
  check_home_db(e.here_removed ? std::string() : before, e.appended, e.store_failed);
}

// The home holds nothing but what the scene put there and ID.DAT: no old
// file is left beside the new one, no temporary file.
void check_home_entries() {
  const Fixture& f = fixture();
  for (const auto& entry : std::filesystem::directory_iterator(f.home)) {
    const std::string name = entry.path().filename().string();
    FUZZ_CHECK(name == "ZEPH.BIN" || name == "ID.DAT" || name == "list.txt" || name == "other.txt");
  }
}

// Every record the run stored carries the program's start as it was
// stamped, whatever zone is in force.
void check_stamps(const Expected& e) {
  const Fixture& f = fixture();
  if (e.appended == 0) return;
  const std::string after = read_file(f.home_db);
  FUZZ_CHECK(after.size() >= static_cast<std::size_t>(e.appended) * kRecord);
  for (std::size_t at = after.size() - static_cast<std::size_t>(e.appended) * kRecord;
       at < after.size(); at += kRecord) {
    MemberRecord r;
    std::memcpy(&r, after.data() + at, kRecord);
    if (r.encoded != 0) zeph::testing::toggle_record_mask(&r);
    FUZZ_CHECK(r.registered_at.get() == start_time.stamp);
  }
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
  const std::uint8_t flags = in.byte();
  Setup setup;
  setup.in_home = (flags & 0x10) != 0;
  setup.home_has_record = (flags & 4) != 0;
  const bool home_has_record = setup.home_has_record;
  // In the home, the current directory's ID.DAT is the home's, the one with
  // the record when there is one.
  setup.here_exists = (flags & 1) != 0 || (setup.in_home && home_has_record);
  setup.here_is_dir = (flags & 2) != 0 && !(setup.in_home && home_has_record);
  setup.short_config = (flags & 8) != 0;
  const zeph::testing::ScopedTz tz(kZones[(flags >> 5) & 3]);
  const std::uint8_t counts = in.byte();
  const std::size_t count = counts % 8;
  // Each member is stored in one write of ID.DAT.
  if ((flags & 0x80) != 0) setup.failing_store = 1 + ((counts >> 3) & 3);
  for (std::size_t i = 0; i < count; ++i) setup.args.push_back(f.words[in.byte() % f.words.size()]);
  setup.list = in.rest();

  // The scene.
  const std::string config = zeph_bin();
  write_file(f.home + "/ZEPH.BIN", setup.short_config ? config.substr(0, 100) : config);
  remove_entry(f.here_db);
  remove_entry(f.home_db);
  const std::string& here_db = setup.in_home ? f.home_db : f.here_db;
  const std::string& run_dir = setup.in_home ? f.home : f.cwd;
  std::string home_before;
  if (home_has_record) {
    MemberRecord record{};
    std::strcpy(record.handle, kHomeHandle);
    home_before.assign(reinterpret_cast<const char*>(&record), kRecord);
    write_file(f.home_db, home_before);
  }
  // In the home, the record's file is the current directory's ID.DAT.
  const bool here_made = setup.in_home && home_has_record;
  if (!here_made && setup.here_exists && setup.here_is_dir) {
    FUZZ_CHECK(platform::make_directory(here_db.c_str()));
  } else if (!here_made && setup.here_exists) {
    write_file(here_db, "not a member file");
    if (setup.in_home) home_before = "not a member file";
  }
  write_file(f.absolute_list, setup.list);
  if (setup.in_home) write_file(f.home + "/list.txt", setup.list);

  std::vector<const char*> argv{"rosterin"};
  for (const std::string& arg : setup.args) argv.push_back(arg.c_str());
  int status;
  std::string out, err;
  {
    InDirectory here(run_dir);
    CapturedStreams streams;
    platform::reset_call_counts();
    if (setup.failing_store > 0) platform::fail_nth(platform::FileOp::write, setup.failing_store);
    status = rosterin::run(static_cast<int>(argv.size()), argv.data(), streams.out, streams.err);
    platform::clear_faults();
    out = streams.out_text();
    err = streams.err_text();
  }
  // The stream on the home's ID.DAT closes, so the next run starts afresh.
  detach(rosterin::member());

  const Expected expected = model(setup);
  FUZZ_CHECK(status == expected.status);
  FUZZ_CHECK(out == expected.out);
  FUZZ_CHECK(reports_only(err) == expected.err);

  if (setup.in_home) {
    check_home_run(setup, expected, home_before);
  } else {
    check_here(setup, expected);
    check_home_db(home_before, expected.appended, expected.store_failed);
  }
  check_home_entries();
  check_stamps(expected);
  return 0;
}
