// Reading the member source text: non-empty lines, the line count that error
// reports cite, and the input error report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

#include "converter/run_state.h"
#include "zeph/platform/file.h"
#include "zeph/util/line_reader.h"

namespace zeph::rosterin {

// The converter's line buffer: a line keeps at most 255 bytes.
inline constexpr std::int16_t kLineSize = 256;

// What the reader knows of the line it delivered, beyond its text.
struct LineFacts {
  std::int32_t length = 0;  // bytes stored, zero bytes of the line included
  bool cut = false;         // bytes of the line were skipped
};

namespace member_source_detail {
// read_nonblank_line once its first line read gave `stored` bytes, none (an
// empty line) or -1 (the end or a read error).
char* read_after_first_line(char* buffer, std::int16_t size, platform::File& input, RunState& run,
                            LineFacts* facts, std::int32_t stored);
}  // namespace member_source_detail

// Puts the next non-empty line into `buffer` (at most size - 1 bytes and a
// zero byte; the rest of a longer line is skipped) and returns it, or returns
// null at the end of the input or on a read error (input.read_error() tells
// which). Every physical line read counts in run.line_count. `size` must be
// at least 2. `facts`, when given, receives what the reader knows of the
// delivered line.
//
// Inline, as a conversion reads nine lines a member: the usual case, a
// line with text at once, costs no call of its own; empty lines, the end
// and errors go on out of line.
inline char* read_nonblank_line(char* buffer, std::int16_t size, platform::File& input,
                                RunState& run, LineFacts* facts = nullptr) {
  if (buffer == nullptr || size < 2) return nullptr;
  if (run.line_count < std::numeric_limits<std::int32_t>::max()) ++run.line_count;
  const std::int32_t stored =
      read_line(buffer, size, input, facts != nullptr ? &facts->cut : nullptr);
  if (stored <= 0) {
    return member_source_detail::read_after_first_line(buffer, size, input, run, facts, stored);
  }
  if (facts != nullptr) facts->length = stored;
  return buffer;
}

// Writes the report "<input_path> <line_count>: <message>" of `run` to
// run.err, after flushing run.out so that both keep their order in one file.
void report_input_error(RunState& run, const char* message);

// Writes the report as report_input_error does and ends the process with
// status 255.
[[noreturn]] void input_error(RunState& run, const char* message);

}  // namespace zeph::rosterin
