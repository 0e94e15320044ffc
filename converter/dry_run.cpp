#include "converter/dry_run.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "converter/block_lines.h"
#include "converter/deletion.h"
#include "converter/member_source.h"
#include "converter/messages.h"
#include "converter/rosterin.h"
#include "converter/stored_handles.h"
#include "converter/utf8_evidence.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/access_check.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/path.h"
#include "zeph/text/bounded_length.h"
#include "zeph/util/sjis.h"

namespace zeph::rosterin {
namespace {

// Whether cutting `line` (longer than `width`) after `width` bytes leaves
// the first byte of a double-byte character without its second.
bool cut_splits_character(const char* line, std::size_t width) {
  std::size_t i = 0;
  while (i < width) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const auto next = static_cast<unsigned char>(line[i + 1]);
    i += is_lead_byte(lead) && is_trail_byte(next) ? 2 : 1;
  }
  return i > width;
}

// Whether `text` holds nothing but blanks: spaces, tabs and the full-width
// space. The empty text counts.
bool only_blanks(std::string_view text) {
  constexpr std::string_view kFullWidthSpace = "\x81\x40";
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
    } else if (text.substr(i, kFullWidthSpace.size()) == kFullWidthSpace) {
      i += kFullWidthSpace.size();
    } else {
      return false;
    }
  }
  return true;
}

// One dry run over one list: the run's reader and buffer, what is known of
// the list so far, and the tally.
class DryRun {
 public:
  DryRun(platform::File& input, RunState& run, StoredHandles* stored)
      : input_(input), run_(run), out_(run.out), stored_(stored) {}

  DryRunTally run() {
    run_.line_count = 0;
    bool have_line = next_line();
    while (have_line) {
      if (line_[0] != '#') {
        report_input_error(run_, msg::kBadBlockStart);
        ++tally_.errors;
        have_line = skip_to_block_start();
        continue;
      }
      if (!block()) break;
      ++tally_.good_blocks;
      if (tally_.errors == 0) ++tally_.would_store;
      have_line = next_line();
    }
    if (stored_ != nullptr) tally_.warnings += stored_->warn_of_members_there(run_);
    if (!input_.read_error()) warn_of_the_end();
    return tally_;
  }

 private:
  // Writes a warning about the line read last; its text is never shown.
  template <class... Args>
  void warn(const char* format, Args... args) {
    std::fprintf(out_, format, run_.input_path, static_cast<int>(run_.line_count), args...);
    ++tally_.warnings;
  }

  // The next non-empty line, as a run reads it; false at the end of the
  // input and on a read error, which is then reported as a run reports it.
  bool next_line() {
    if (read_nonblank_line(line_, kLineSize, input_, run_, &facts_) == nullptr) {
      if (input_.read_error()) {
        std::fprintf(out_, msg::kReadErrorFormat, run_.input_path);
        report_cause(platform::last_failure(), run_);
        ++tally_.errors;
      }
      return false;
    }
    const std::string_view bytes(line_, static_cast<std::size_t>(facts_.length));
    if (run_.line_count == 1 && bytes.starts_with(kUtf8ByteOrderMark)) {
      warn(msg::kDryRunByteOrderMarkFormat);
      utf8_warned_ = true;
    }
    utf8_.take(bytes, facts_.cut, run_.line_count);
    return true;
  }

  // Lines 2 to 8 of a block whose '#' line has been read; false (after the
  // report) when the input ends inside it or cannot be read.
  bool block() {
    MemberRecord record{};  // the fields as a run would store them
    for (const BlockLine& block_line : kBlockLines) {
      if (!next_line()) {
        if (input_.read_error()) return false;
        report_input_error(run_, block_line.missing);
        ++tally_.errors;
        return false;
      }
      warn_of_field(block_line);
      if (block_line.store != nullptr) block_line.store(record, line_);
      if (&block_line == &kHandleLine) {
        warn_of_repeated_handle(record.handle);
        if (stored_ != nullptr) {
          stored_->take(field_view(record.handle, field_width(record.handle)), run_.line_count);
        }
        char progress[kProgressLineSize];
        const std::size_t length =
            format_progress_line(progress, tally_.good_blocks, record.handle);
        run_.took(std::fwrite(progress, 1, length, out_) == length);
      }
    }
    return true;
  }

  // The warnings for one line of a block: what a run would drop or cut of
  // it, and what it would store that can hardly be meant.
  void warn_of_field(const BlockLine& block_line) {
    const char* field = block_line.field;
    const std::size_t text_length = std::strlen(line_);
    if (facts_.cut) warn(msg::kDryRunLineCutFormat);
    if (static_cast<std::size_t>(facts_.length) > text_length) {
      warn(msg::kDryRunZeroByteFormat, field);
    }
    if (text_length > block_line.width) {
      warn(cut_splits_character(line_, block_line.width) ? msg::kDryRunCharSplitFormat
                                                         : msg::kDryRunFieldCutFormat,
           field, static_cast<int>(block_line.width));
    }
    if (line_[0] == '#') warn(msg::kDryRunHashFieldFormat, field);
    if (block_line.needs_text &&
        only_blanks(std::string_view(line_, bounded_length(line_, block_line.width)))) {
      warn(msg::kDryRunBlankFieldFormat, field);
    }
  }

  // Every handle of the list is kept, with the line it came from, so that
  // the memory grows with the list; when it runs out, the comparison stops.
  void warn_of_repeated_handle(const char (&handle)[sizeof MemberRecord::handle]) {
    if (!comparing_handles_) return;
    try {
      const auto [seen, first] = handles_.try_emplace(
          std::string(field_view(handle, field_width(handle))), run_.line_count);
      if (!first) warn(msg::kDryRunDuplicateHandleFormat, kHandleLine.field, seen->second);
    } catch (const std::bad_alloc&) {
      comparing_handles_ = false;
      handles_.clear();
    }
  }

  // Reads on to the next line that begins with '#'; false at the end.
  bool skip_to_block_start() {
    while (next_line()) {
      if (line_[0] == '#') return true;
    }
    return false;
  }

  // What the list as a whole shows once its end is reached.
  void warn_of_the_end() {
    const std::int64_t past = input_.count_past_ctrl_z();
    if (past > 0) warn(msg::kDryRunCtrlZFormat, static_cast<long long>(past));
    if (past < 0) warn(msg::kDryRunCtrlZUncountedFormat);
    warn_of_line_ends();
    if (!utf8_warned_ && utf8_.is_utf8()) {
      std::fprintf(out_, msg::kDryRunUtf8Format, run_.input_path,
                   static_cast<int>(utf8_.first_three_byte_line()));
      ++tally_.warnings;
    }
  }

  // A CR that no LF follows, which a run drops without a word: a list whose
  // lines all end so, or the first line that holds one.
  void warn_of_line_ends() {
    const platform::File::LineEnds& ends = input_.line_ends();
    if (ends.lone_carriage_returns == 0) return;
    const auto line = static_cast<int>(
        std::min<std::int64_t>(ends.first_lone_cr_line, std::numeric_limits<std::int32_t>::max()));
    std::fprintf(out_, ends.line_feeds == 0 ? msg::kDryRunCrOnlyFormat : msg::kDryRunLoneCrFormat,
                 run_.input_path, line);
    ++tally_.warnings;
  }

  platform::File& input_;
  RunState& run_;
  std::FILE* out_;
  DryRunTally tally_;
  char line_[kLineSize];
  LineFacts facts_;
  Utf8Evidence utf8_;
  bool utf8_warned_ = false;
  std::unordered_map<std::string, std::int32_t> handles_;
  bool comparing_handles_ = true;
  StoredHandles* stored_;
};

// Whether -c replaces the home's own ID.DAT, so that the run's target is a
// new, empty file: what -c deletes decides it, as for the run.
bool replaces_home_database(bool overwrite, platform::MappedPath database,
                            const platform::File& input) {
  return overwrite && database_exists_here() &&
         check_deletion(input, database, false).deletion == Deletion::home;
}

}  // namespace

bool check_dry_run_target(bool overwrite, platform::MappedPath database,
                          const platform::File& input, RunState& run) {
  std::FILE* const out = run.out;
  bool home_replaced = false;
  if (overwrite && database_exists_here()) {
    // What -c does not delete stops the run there, as the run's own check
    // finds it, looking only.
    const DeletionCheck check = check_deletion(input, database, false);
    if (check.refusal) {
      std::fputs(msg::kDatabaseExists, out);
      report_cause(check.refusal, run);
      return false;
    }
    home_replaced = check.deletion == Deletion::home;
    std::fputs(msg::kDryRunWouldDelete, out);
  }
  if (input.is_named_by(database)) {
    std::fputs(msg::kWriteError, out);
    report_cause(database_is_input(database), run);
    return false;
  }
  if (home_replaced) return true;  // removable there, so a new one can be made
  const platform::PrivateOpenCheck target = platform::check_private_open(database);
  if (target.outcome == platform::PrivateOpen::refused) {
    std::fputs(msg::kWriteError, out);
    report_cause(platform::last_failure(), run);
    return false;
  }
  const std::int64_t records = target.size / static_cast<std::int64_t>(sizeof(MemberRecord));
  if (records > 0) {
    std::fprintf(out, msg::kDryRunRecordsThereFormat, static_cast<long>(records),
                 static_cast<long>(records));
  }
  return true;
}

DryRunTally dry_run_members(platform::File& input, RunState& run, StoredHandles* stored) {
  return DryRun(input, run, stored).run();
}

int dry_run(bool overwrite, platform::MappedPath database, platform::File& input, RunState& run) {
  StoredHandles stored;
  const std::int32_t warnings =
      replaces_home_database(overwrite, database, input) ? 0 : stored.look_at(database, run);
  DryRunTally tally = dry_run_members(input, run, &stored);
  tally.warnings += warnings;
  const int status = finish_dry_run(tally, run.out);
  stored.write_outcome(run);
  return status;
}

int finish_dry_run(const DryRunTally& tally, std::FILE* out) {
  std::fprintf(out, msg::kDryRunSummaryFormat, static_cast<long>(tally.would_store),
               static_cast<long>(tally.good_blocks), static_cast<long>(tally.errors),
               static_cast<long>(tally.warnings));
  return tally.errors == 0 ? kExitComplete : kExitFailure;
}

}  // namespace zeph::rosterin
