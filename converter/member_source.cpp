/*
 * Carries the line reader on past empty lines to the next text, the end or a read error, and
 * writes the input error report, after which input_error ends the process.
 */
#include "converter/member_source.h"

#include <cstdlib>
#include <limits>

#include "converter/messages.h"
#include "zeph/util/line_reader.h"

namespace zeph::rosterin {

namespace member_source_detail {

char* read_after_first_line(char* buffer, std::int16_t size, platform::File& input, RunState& run,
                            LineFacts* facts, std::int32_t stored) {
  // The caller has counted the read that gave `stored`, so only further reads are counted here,
  // the one that finds the end included: "\n\r\n\n" ends at 4.
  while (stored == 0) {
    if (run.line_count < std::numeric_limits<std::int32_t>::max()) ++run.line_count;
    stored = read_line(buffer, size, input, facts != nullptr ? &facts->cut : nullptr);
  }
  if (stored < 0) return nullptr;
  if (facts != nullptr) facts->length = stored;
  return buffer;
}

}  // namespace member_source_detail

void report_input_error(RunState& run, const char* message) {
  run.flush_out();
  std::fprintf(run.err, msg::kInputErrorFormat, run.input_path, static_cast<int>(run.line_count),
               message);
  std::fflush(run.err);
}

void input_error(RunState& run, const char* message) {
  report_input_error(run, message);
  std::exit(255);
}

}  // namespace zeph::rosterin
