#include "converter/rosterin.h"

#include <cstring>
#include <new>
#include <string>

#include "converter/block_lines.h"
#include "converter/deletion.h"
#include "converter/dry_run.h"
#include "converter/member_source.h"
#include "converter/messages.h"
#include "zeph/member/member_file.h"
#include "zeph/member/scramble.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/path.h"
#include "zeph/text/bounded_length.h"
#include "zeph/util/output_check.h"

namespace zeph::rosterin {
namespace {

// The start-up hook builds the configuration, then the Member; the exit hook
// destroys them in the reverse order.
struct ProcessObjects {
  SystemConfig config;
  Member member;
};
ProcessObjects process_objects;

constexpr std::int16_t kConvertedLevel = 3;

enum class Arguments { run, usage, file_name_too_long };

// The failure message `message` on `out`, then its cause.
void report_failure(const char* message, const platform::Failure& failure, RunState& run) {
  std::fputs(message, run.out);
  report_cause(failure, run);
}

// "-x" is an option, and so is "/x" as DOS wrote it; but on this host
// "/dir/file" is an absolute path, so a '/' word with a further '/' is not.
bool is_option(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

struct CommandLine {
  bool overwrite = false;  // -c
  bool dry_run = false;    // -n
};

// Examines the arguments left to right. Only an option's second character
// counts, except that an 'n' anywhere in it asks for a dry run. "-c" is only
// noted: the delete waits until the run is sure to go ahead, and a dry run
// never deletes.
Arguments examine_arguments(int argc, const char* const* argv, CommandLine& options,
                            RunState& run) {
  run.input_path[0] = '\0';
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (is_option(arg)) {
      if (arg[1] == '?') return Arguments::usage;
      if (arg[1] == 'c') options.overwrite = true;
      // The safe mode wins wherever it is asked for: "-cn" must never be
      // taken for a destructive -c alone.
      if (std::strchr(arg + 1, 'n') != nullptr) options.dry_run = true;
      continue;
    }
    const std::size_t length = std::strlen(arg);
    if (length >= kInputPathSize) return Arguments::file_name_too_long;
    std::memcpy(run.input_path, arg, length + 1);
  }
  return run.input_path[0] == '\0' ? Arguments::usage : Arguments::run;
}

// Reports a read error of the input, and its cause: the thread's last
// failure, which the failed open or read of the input noted.
void report_read_error(RunState& run) {
  std::fprintf(run.out, msg::kReadErrorFormat, run.input_path);
  report_cause(platform::last_failure(), run);
}

// -c, before anything is read: what it will delete must be deletable
// (check_deletion, its lock probed as the deletion will take it). False after
// the message and its cause.
bool check_deletion_here(const platform::File& input, platform::MappedPath database,
                         Deletion& deletion, RunState& run) {
  const DeletionCheck check = check_deletion(input, database, true);
  deletion = check.deletion;
  if (!check.refusal) return true;
  report_failure(msg::kDatabaseExists, check.refusal, run);
  return false;
}

// Carries out -c's deletion. The home's own ID.DAT gives its place to a new,
// empty one in the same step, held under its exclusive lock until the first
// record is in, so no other run can slip a record in before it; when
// `blocks` is false (a list without any block) it is simply deleted. A
// regular file is deleted only under its exclusive lock. False after the
// message and its cause: what was to be deleted has changed since it was
// checked, or cannot be deleted after all.
bool carry_out_deletion(Deletion deletion, bool blocks, RunState& run) {
  if (deletion == Deletion::none) return true;
  if (deletion == Deletion::home && blocks) {
    if (recreate_database(member()) == 0) return true;
    report_failure(msg::kDatabaseExists, platform::last_failure(), run);
    return false;
  }
  // Nothing there is no error: what decides is whether an entry is left.
  (void)platform::remove_file_locked(kDatabaseName);
  platform::Failure why = platform::last_failure();
  if (!database_exists_here()) return true;
  // Nothing failed, yet an entry of that name is there: made since.
  if (!why) why = entry_failure(platform::Cause::exists);
  report_failure(msg::kDatabaseExists, why, run);
  return false;
}

// Opens the input, with the safety check for ID.DAT in the current
// directory. With -c the input opens first, so that a list that cannot be
// read deletes nothing, and what -c deletes is only checked here: it goes
// once the first block has been read whole. A dry run looks at what -c
// would delete with the rest of the target. False after the message.
bool open_input(const CommandLine& options, platform::MappedPath database, platform::File& input,
                Deletion& deletion, RunState& run) {
  if (!options.overwrite && database_exists_here()) {
    std::fputs(msg::kDatabaseExists, run.out);
    return false;
  }
  input = platform::File::open(run.input_path, "r");
  if (!input) {
    report_read_error(run);
    return false;
  }
  return !options.overwrite || options.dry_run ||
         check_deletion_here(input, database, deletion, run);
}

// The list must never be the database the records go into (through a link,
// or as the same file under another name): the run stops before it reads a
// line. The member file checks again under its lock at every store, for a
// link made meanwhile. False after the message and its cause.
bool list_is_not_the_database(platform::File& input, platform::MappedPath database, RunState& run) {
  keep_records_out_of(input);
  if (!input.is_named_by(database)) return true;
  report_failure(msg::kWriteError, database_is_input(database), run);
  return false;
}

// The input gave no line: its end, or a read error, which is reported as the
// input's read error and never as a missing field.
ConvertResult report_no_line(platform::File& input, RunState& run, const char* missing) {
  if (input.read_error()) {
    report_read_error(run);
    return ConvertResult::read_error;
  }
  report_input_error(run, missing);
  return ConvertResult::input_error;
}

// Sets what the converter gives every member besides its lines: the run's
// start time, no access yet and the converted members' level.
void stamp(MemberRecord& r, TimeStamp start) {
  r.registered_at.set(start);
  r.aux_stamp.set(start);
  r.last_access_at.set(0);
  r.level.set(kConvertedLevel);
}

// The record every block starts from: the reset record with every access
// set full. Each block sets all three times that the reset reads from the
// clock, so one reset serves the whole run.
MemberRecord blank_record(Member& member, const SystemConfig& config) {
  reset(member, &config);
  std::memset(member.record.access_sets, 0xFF, sizeof member.record.access_sets);
  return member.record;
}

// One conversion of a list: what each of its blocks is converted with, and
// the line buffer they are read into.
struct Conversion {
  platform::File& input;
  const SystemConfig& config;
  Member& member;
  RunState& run;
  const BeforeFirstStore& before_first_store;
  MemberRecord blank;  // the record every block starts from
  char line[kLineSize];
};

// Converts one block whose '#' line is in c.line; complete when it was
// appended, and counted in run.stored. The progress line follows the
// handle's line, so a block that then turns out incomplete has one too.
ConvertResult convert_block(Conversion& c) {
  char* const line = c.line;
  RunState& run = c.run;
  if (line[0] != '#') {
    report_input_error(run, msg::kBadBlockStart);
    return ConvertResult::input_error;
  }
  MemberRecord& r = c.member.record;
  r = c.blank;
  // Unrolled, the loop calls each line's store directly, and the compiler
  // inlines the field copies with their widths known.
#pragma GCC unroll 8
  for (const BlockLine& block_line : kBlockLines) {
    if (read_nonblank_line(line, kLineSize, c.input, run) == nullptr) {
      return report_no_line(c.input, run, block_line.missing);
    }
    if (block_line.store != nullptr) block_line.store(r, line);
    if (&block_line == &kHandleLine) {
      char progress[kProgressLineSize];
      const std::size_t length = format_progress_line(progress, run.stored, r.handle);
      run.took(std::fwrite(progress, 1, length, run.out) == length);
    }
  }
  // The line buffer holds the password. The scramble key is the record's
  // registered_at, so the stamp comes first.
  stamp(r, run.start);
  set_password(r, line);
  if (run.stored == 0 && c.before_first_store && !c.before_first_store()) {
    return ConvertResult::stopped;
  }
  if (append_record(c.member, &c.config) != 0) {
    report_failure(msg::kWriteError, platform::last_failure(), run);
    return ConvertResult::write_error;
  }
  ++run.stored;
  return ConvertResult::complete;
}

// After the failure of a run that stored members, behind its cause: where
// the list is to be taken up again, so that a second run of the whole list
// does not store those members twice.
void report_where_to_go_on(const RunState& run) {
  if (run.stored == 0) return;
  std::fprintf(run.err, msg::kStoppedAtFormat, static_cast<long>(run.stored), run.input_path,
               static_cast<long>(run.block_line));
}

// The last line of a run whose output was lost: why, and how many members
// are stored all the same, so that nobody reruns a list that went in.
void report_output_error(const RunState& run) {
  // A write that failed without an errno of its own is still a failure.
  const int error = run.out_error != 0 ? run.out_error : EIO;
  const platform::Failure lost{platform::Cause::system, error, "", platform::Step::write};
  try {
    std::fprintf(run.err, msg::kOutputErrorFormat, platform::failure_reason(lost).c_str(),
                 static_cast<long>(run.stored));
  } catch (const std::bad_alloc&) {  // no room for the words: the status stands alone
  }
}

}  // namespace

namespace {

// The reason of a cause line: the run's own words where the library names a
// cause in words of its own, the library's otherwise.
std::string cause_reason(const platform::Failure& failure) {
  switch (failure.cause) {
    case platform::Cause::deleted:
      return msg::kCauseDeleted;
    case platform::Cause::is_input:
      return msg::kCauseIsInput;
    case platform::Cause::planted_link:
      return msg::kCausePlantedLink;
    case platform::Cause::planted_file:
      return msg::kCausePlantedFile;
    default:
      return platform::failure_reason(failure);
  }
}

// The cause line's text: the path as the failing call named it (an empty
// one as ''), then the reason.
std::string cause_line_text(const platform::Failure& failure) {
  const std::string reason = cause_reason(failure);
  if (!failure.path.empty()) return platform::describe_failure(failure, reason);
  return failure.named ? "'': " + reason : reason;
}

// Where the old ID.DAT stays when it could not be put back, so that the
// operator can move it back by hand.
void report_not_put_back(const platform::Failure& failure, const RunState& run) {
  try {
    std::fprintf(run.err, msg::kNotPutBackFormat, cause_line_text(failure).c_str());
  } catch (const std::bad_alloc&) {  // no room for the words: the status stands alone
  }
}

}  // namespace

void report_cause(const platform::Failure& failure, RunState& run) {
  run.flush_out();
  if (!failure) return;
  try {
    std::fprintf(run.err, msg::kCauseFormat, cause_line_text(failure).c_str());
  } catch (const std::bad_alloc&) {  // no room for the words: the message stands alone
  }
}

SystemConfig& system_config() {
  return process_objects.config;
}
Member& member() {
  return process_objects.member;
}

std::size_t format_progress_line(char (&line)[kProgressLineSize], std::int32_t count,
                                 const char* handle) {
  constexpr std::size_t kMinDigits = 4;
  constexpr std::size_t kHandleWidth = sizeof(MemberRecord::handle) - 1;
  char digits[16];
  std::size_t n = 0;
  for (std::uint32_t v = static_cast<std::uint32_t>(count); v != 0 || n < kMinDigits; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  std::size_t at = 0;
  line[at++] = '#';
  while (n > 0) line[at++] = digits[--n];
  line[at++] = ' ';
  const std::size_t length = bounded_length(handle, kHandleWidth);
  std::memcpy(line + at, handle, length);
  std::memset(line + at + length, ' ', kHandleWidth - length);
  at += kHandleWidth;
  line[at++] = '\n';
  line[at] = '\0';
  return at;
}

ConvertResult convert_members(platform::File& input, const SystemConfig& config, Member& member,
                              RunState& run, const BeforeFirstStore& before_first_store) {
  Conversion c{input, config, member, run, before_first_store, blank_record(member, config), {}};
  ConvertResult result = ConvertResult::complete;
  run.line_count = 0;
  run.stored = 0;
  while (result == ConvertResult::complete) {
    const char* const line = read_nonblank_line(c.line, kLineSize, input, run);
    run.block_line = run.line_count;
    if (line == nullptr) {
      if (input.read_error()) result = report_no_line(input, run, nullptr);
      break;
    }
    result = convert_block(c);
  }
  return result;
}

namespace {

// Every step of a run; its exit status.
int run_steps(int argc, const char* const* argv, RunState& run) {
  std::FILE* const out = run.out;
  std::fputs(msg::kBanner, out);
  SystemConfig& config = system_config();
  char zeph_bin[platform::kDosPathSize];
  char database_path[platform::kDosPathSize];
  if (!config.executable_found()) {
    report_failure(msg::kNoExecutablePath, config.home_failure(), run);
    return kExitFailure;
  }
  if (!config.home_dir_complete()) {
    report_failure(msg::kHomeDirTooLong, config.home_failure(), run);
    return kExitFailure;
  }
  if (config.path_in_home(zeph_bin, "ZEPH.BIN") == nullptr ||
      config.path_in_home(database_path, kDatabaseName) == nullptr) {
    const platform::Failure too_long{platform::Cause::path_too_long, 0,
                                     platform::host_path(config.home_dir.text()),
                                     platform::Step::open};
    report_failure(msg::kHomeDirTooLong, too_long, run);
    return kExitFailure;
  }
  if (config.home_dir_missing()) {
    report_failure(msg::kHomeDirMissing, config.home_failure(), run);
    return kExitFailure;
  }
  if (config.load() != 0) {
    report_failure(msg::kBadConfig, platform::last_failure(), run);
    return kExitFailure;
  }
  CommandLine options;
  switch (examine_arguments(argc, argv, options, run)) {
    case Arguments::usage:
      run.flush_out();
      std::fputs(msg::kUsage, run.err);
      return kExitFailure;
    case Arguments::file_name_too_long:
      std::fputs(msg::kFileNameTooLong, out);
      return kExitFailure;
    case Arguments::run:
      break;
  }
  // Opens nothing; -c may need the database's path, as configure mapped it.
  configure(database_path, config.image.id_prefix, config.image.no_record_id,
            config.image.record0_id);
  const platform::MappedPath database{configured_host_path()};
  platform::File input;
  Deletion deletion = Deletion::none;
  if (!open_input(options, database, input, deletion, run)) return kExitFailure;
  if (options.dry_run) {
    if (!check_dry_run_target(options.overwrite, database, input, run)) return kExitFailure;
    return dry_run(options.overwrite, database, input, run);
  }
  if (!list_is_not_the_database(input, database, run)) return kExitFailure;
  ConvertResult converted = convert_members(
      input, config, member(), run, [&] { return carry_out_deletion(deletion, true, run); });
  const std::int32_t count = run.stored;
  // A list without any block: -c deletes what it names and leaves no ID.DAT.
  if (converted == ConvertResult::complete && count == 0 &&
      !carry_out_deletion(deletion, false, run)) {
    converted = ConvertResult::stopped;
  }
  // A first record that could not be stored puts the old ID.DAT back.
  const bool put_back = abandon_recreated_database() == 0;
  if (!put_back) report_not_put_back(platform::last_failure(), run);
  if (converted != ConvertResult::complete || !put_back) {
    report_where_to_go_on(run);
    return kExitFailure;
  }
  if (!records_in_place(member().record, count)) {
    report_failure(msg::kWriteError, platform::last_failure(), run);
    return kExitFailure;
  }
  std::fputs(msg::kComplete, out);
  return kExitComplete;
}

}  // namespace

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  RunState state(out, err);
  const int status = run_steps(argc, argv, state);
  state.flush_out();
  return with_output_checked(status, out, [&state] {
    report_output_error(state);
    return kExitFailure;
  });
}

}  // namespace zeph::rosterin
