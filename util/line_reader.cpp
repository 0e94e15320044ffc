#include "zeph/util/line_reader.h"

namespace zeph {
namespace {

constexpr int kLineFeed = '\n';

bool ends_token(char c) {
  return c == '\0' || c == ' ' || c == '\t' || c == ';';
}

// Drops bytes up to and including the next line feed, or to the end; true
// when a byte other than that line feed was dropped.
bool skip_rest_of_line(platform::File& in) {
  bool dropped = false;
  for (int c = in.get_byte(); c >= 0 && c != kLineFeed; c = in.get_byte()) dropped = true;
  return dropped;
}

}  // namespace

std::int32_t line_reader_detail::read_rest_of_line(char* buffer, std::int32_t room,
                                                   std::int32_t stored, platform::File& in,
                                                   bool* cut) {
  bool dropped = false;
  int c = 0;
  for (;;) {
    if (stored == room || (c = in.get_byte()) < 0 || c == kLineFeed) break;
    buffer[stored++] = static_cast<char>(c);
    // What a new block holds goes in bulk again.
    const platform::File::LineBytes taken =
        in.take_line_bytes(buffer + stored, static_cast<std::size_t>(room - stored));
    stored += static_cast<std::int32_t>(taken.stored);
    if (taken.line_feed) {  // the rest of the line fitted
      buffer[stored] = '\0';
      return stored;
    }
  }
  if (stored == room) dropped = skip_rest_of_line(in);
  if (cut != nullptr) *cut = dropped;
  if (in.read_error()) {
    buffer[0] = '\0';
    return -1;
  }
  buffer[stored] = '\0';
  return stored == 0 && c < 0 ? -1 : stored;
}

char* next_nonblank_line(char* buffer, std::int32_t size, platform::File& in) {
  if (buffer == nullptr || size < 2) {
    if (buffer != nullptr && size == 1) buffer[0] = '\0';
    return nullptr;
  }
  for (;;) {
    const std::int32_t stored = read_line(buffer, size, in);
    if (stored < 0) return nullptr;
    if (stored > 0) return buffer;
  }
}

char* next_line_token(char* buffer, std::int32_t size, platform::File& in) {
  if (next_nonblank_line(buffer, size, in) == nullptr) return nullptr;
  std::int32_t i = 0;
  while (i < size - 1 && !ends_token(buffer[i])) ++i;
  buffer[i] = '\0';
  return buffer;
}

}  // namespace zeph
