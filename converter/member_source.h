// Reading the member source text: non-empty lines, the line count that error
// reports cite, and the input error report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zeph/platform/file.h"
#include "zeph/platform/path.h"

namespace zeph::rosterin {

// The input file name exactly as the command line spelled it (at most 79
// bytes); empty until a file-name argument has been seen.
inline constexpr std::size_t kInputPathSize = platform::kDosPathSize;
extern char input_path[kInputPathSize];

// The converter's line buffer: a line keeps at most 255 bytes.
inline constexpr std::int16_t kLineSize = 256;

// Number of the line read last, counting empty lines; after the end of the
// input it is the number of lines plus one. 32 bits, so long inputs report
// their true line numbers; it stays at 2^31 - 1 rather than overflow.
extern std::int32_t line_count;

// What the reader knows of the line it delivered, beyond its text.
struct LineFacts {
  std::int32_t length = 0;  // bytes stored, zero bytes of the line included
  bool cut = false;         // bytes of the line were skipped
};

// Puts the next non-empty line into `buffer` (at most size - 1 bytes and a
// zero byte; the rest of a longer line is skipped) and returns it, or returns
// null at the end of the input or on a read error (input.read_error() tells
// which). `size` must be at least 2. `facts`, when given, receives what the
// reader knows of the delivered line.
char* read_nonblank_line(char* buffer, std::int16_t size, platform::File& input,
                         LineFacts* facts = nullptr);

// Writes the report "<input_path> <line_count>: <message>" to `err`, after
// flushing `out` so that both keep their order in one file.
void report_input_error(std::FILE* out, std::FILE* err, const char* message);

// Writes the report to standard error and ends the process with status 255.
[[noreturn]] void input_error(const char* message);

}  // namespace zeph::rosterin
