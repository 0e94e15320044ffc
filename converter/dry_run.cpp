#include "converter/dry_run.h"

#include <cstring>

#include "converter/block_lines.h"
#include "converter/member_source.h"
#include "converter/messages.h"
#include "converter/rosterin.h"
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

void warn(DryRunTally& tally, std::FILE* out, const char* format, const BlockLine* line) {
  const int number = static_cast<int>(line_count);
  if (line == nullptr) {
    std::fprintf(out, format, input_path, number);
  } else {
    std::fprintf(out, format, input_path, number, line->field, static_cast<int>(line->width));
  }
  ++tally.warnings;
}

// The warnings for one line of a block; the line's text is never shown.
void warn_cuts(DryRunTally& tally, std::FILE* out, const char* line, bool line_cut,
               const BlockLine& block_line) {
  if (line_cut) warn(tally, out, msg::kDryRunLineCutFormat, nullptr);
  if (std::strlen(line) <= block_line.width) return;
  warn(tally, out,
       cut_splits_character(line, block_line.width) ? msg::kDryRunCharSplitFormat
                                                    : msg::kDryRunFieldCutFormat,
       &block_line);
}

// The next non-empty line, as a run reads it; false at the end of the input
// and on a read error, which is then reported as a run reports it.
bool next_line(char* line, platform::File& input, DryRunTally& tally, std::FILE* out,
               bool* cut = nullptr) {
  if (read_nonblank_line(line, kLineSize, input, cut) != nullptr) return true;
  if (input.read_error()) {
    std::fprintf(out, msg::kReadErrorFormat, input_path);
    ++tally.errors;
  }
  return false;
}

// Lines 2 to 8 of a block whose '#' line has been read; false (after the
// report) when the input ends inside it or cannot be read.
bool dry_run_block(char* line, platform::File& input, DryRunTally& tally, std::FILE* out,
                   std::FILE* err) {
  MemberRecord record{};  // the fields as a run would store them
  for (const BlockLine& block_line : kBlockLines) {
    bool cut = false;
    if (!next_line(line, input, tally, out, &cut)) {
      if (input.read_error()) return false;
      report_input_error(out, err, block_line.missing);
      ++tally.errors;
      return false;
    }
    warn_cuts(tally, out, line, cut, block_line);
    if (block_line.store != nullptr) block_line.store(record, line);
    if (&block_line == &kHandleLine) {
      char progress[kProgressLineSize];
      std::fwrite(progress, 1, format_progress_line(progress, tally.good_blocks, record.handle),
                  out);
    }
  }
  return true;
}

// Reads on to the next line that begins with '#'; false at the end.
bool skip_to_block_start(char* line, platform::File& input, DryRunTally& tally, std::FILE* out) {
  while (next_line(line, input, tally, out)) {
    if (line[0] == '#') return true;
  }
  return false;
}

}  // namespace

DryRunTally dry_run_members(platform::File& input, std::FILE* out, std::FILE* err) {
  char line[kLineSize];
  DryRunTally tally;
  line_count = 0;
  bool have_line = next_line(line, input, tally, out);
  while (have_line) {
    if (line[0] != '#') {
      report_input_error(out, err, msg::kBadBlockStart);
      ++tally.errors;
      have_line = skip_to_block_start(line, input, tally, out);
      continue;
    }
    if (!dry_run_block(line, input, tally, out, err)) break;
    ++tally.good_blocks;
    if (tally.errors == 0) ++tally.would_store;
    have_line = next_line(line, input, tally, out);
  }
  return tally;
}

int finish_dry_run(const DryRunTally& tally, std::FILE* out) {
  std::fprintf(out, msg::kDryRunSummaryFormat, static_cast<long>(tally.would_store),
               static_cast<long>(tally.good_blocks), static_cast<long>(tally.errors),
               static_cast<long>(tally.warnings));
  return tally.errors == 0 ? kExitComplete : kExitFailure;
}

}  // namespace zeph::rosterin
