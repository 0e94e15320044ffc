// Reading a text file line by line: the next non-empty line, and the first
// token of it. A read error is passed on, never taken for the end: the
// readers then give no line (never one cut short by the error), and the
// stream's read_error() tells the caller which of the two it was.
#pragma once

#include <cstdint>

#include "zeph/platform/export.h"
#include "zeph/platform/file.h"

namespace zeph {

namespace line_reader_detail {
// read_line from the point where the block's bytes ran out before a line
// feed: `stored` bytes of the line are in `buffer`, `room` at most fit.
ZEPH_API [[nodiscard]] std::int32_t read_rest_of_line(char* buffer, std::int32_t room,
                                                      std::int32_t stored, platform::File& in,
                                                      bool* cut);
}  // namespace line_reader_detail

// Reads one physical line into `buffer`: at most size - 1 bytes and a zero
// byte, the line feed dropped, the rest of a longer line skipped. Returns the
// bytes stored (0 for an empty line), or -1 when the input had ended before
// the line began or a read error met the line (the buffer is then empty and
// in.read_error() is set). A size below 2 holds no line: -1 at once, the
// stream untouched, and a size of 1 gets the empty text. `cut`, when given,
// tells whether bytes of the line were skipped.
//
// Inline, as it runs for every line of a list: what the stream's block holds
// goes in bulk; the rest (a new block, a Ctrl-Z, the end, an armed fault, a
// long line) byte by byte.
[[nodiscard]] inline std::int32_t read_line(char* buffer, std::int32_t size, platform::File& in,
                                            bool* cut = nullptr) {
  if (cut != nullptr) *cut = false;
  if (buffer == nullptr || size < 2) {
    if (buffer != nullptr && size == 1) buffer[0] = '\0';
    return -1;
  }
  const std::int32_t room = size - 1;
  const platform::File::LineBytes taken =
      in.take_line_bytes(buffer, static_cast<std::size_t>(room));
  const auto stored = static_cast<std::int32_t>(taken.stored);
  if (taken.line_feed) {  // the whole line fitted
    buffer[stored] = '\0';
    return stored;
  }
  return line_reader_detail::read_rest_of_line(buffer, room, stored, in, cut);
}

// Reads the next line that is not empty into `buffer` (its `size` bytes
// include the zero byte): the line feed is dropped, a longer line is cut to
// size - 1 bytes and its rest skipped. The buffer, or null at the end of the
// input or on a read error. Carriage returns follow the stream's mode.
// A size below 2 holds no line: null at once, the stream untouched, and a
// size of 1 gets the empty text.
ZEPH_API [[nodiscard]] char* next_nonblank_line(char* buffer, std::int32_t size,
                                                platform::File& in);

// next_nonblank_line, then the line cut at its first space, tab or ';' (a line
// beginning with one gives the empty text). Null at the end of the input or on
// a read error.
ZEPH_API [[nodiscard]] char* next_line_token(char* buffer, std::int32_t size, platform::File& in);

}  // namespace zeph
