#include "converter/member_source.h"

#include <cstdlib>

#include "converter/messages.h"

namespace zeph::rosterin {

char input_path[kInputPathSize];
std::int32_t line_count = 0;

namespace {

// Reads one physical line into `buffer`; returns the bytes stored, or -1 when
// the input had already ended before the first byte.
int read_physical_line(char* buffer, int capacity, platform::File& input) {
  int stored = 0;
  int c = 0;
  while (stored < capacity && (c = input.get_byte()) >= 0 && c != '\n') {
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  if (stored == capacity) {
    // Cut line: drop the rest of it, up to and including its line feed.
    while ((c = input.get_byte()) >= 0 && c != '\n') {
    }
    return stored;
  }
  if (stored == 0 && c < 0) return -1;
  return stored;
}

}  // namespace

char* read_nonblank_line(char* buffer, std::int16_t size, platform::File& input) {
  if (buffer == nullptr || size < 2) return nullptr;
  for (;;) {
    ++line_count;
    const int stored = read_physical_line(buffer, size - 1, input);
    if (stored < 0) return nullptr;
    if (stored > 0) return buffer;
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
