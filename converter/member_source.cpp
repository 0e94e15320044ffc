/*
 * Draws non-empty lines from the input and advances the shared line count on each read attempt, so
 * an error report cites the line of the latest read.
 */
#include "converter/member_source.h"

#include <cstdlib>
#include <limits>

#include "converter/messages.h"
#include "zeph/util/line_reader.h"

namespace zeph::rosterin {

char input_path[kInputPathSize];
std::int32_t line_count = 0;

char* read_nonblank_line(char* buffer, std::int16_t size, platform::File& input, LineFacts* facts) {
  if (buffer == nullptr || size < 2) return nullptr;
  for (;;) {
    // Counted before the read, so the attempt that meets the end counts too: after two lines the
    // count is 3. Empty lines loop back here and count as well.
    if (line_count < std::numeric_limits<std::int32_t>::max()) ++line_count;
    const std::int32_t stored =
        read_line(buffer, size, input, facts != nullptr ? &facts->cut : nullptr);
    if (stored < 0) return nullptr;
    if (stored > 0) {
      if (facts != nullptr) facts->length = stored;
      return buffer;
    }
  }
}

void report_input_error(std::FILE* out, std::FILE* err, const char* message) {
  std::fflush(out);
  std::fprintf(err, msg::kInputErrorFormat, input_path, static_cast<int>(line_count), message);
  std::fflush(err);
}

void input_error(const char* message) {
  report_input_error(stdout, stderr, message);
  std::exit(255);
}

}  // namespace zeph::rosterin
