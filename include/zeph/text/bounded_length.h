// The length of a text that may lack its zero byte within the bytes that may
// be read (a fixed field, a bounded buffer, a caller's text with a limit),
// and the text of a fixed field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace zeph {

// The length of `text` up to its zero byte, or `limit` when no zero byte comes
// before it; reads no byte past either. A null text has length 0.
constexpr std::size_t bounded_length(const char* text, std::size_t limit) {
  if (text == nullptr) return 0;
  if (!std::is_constant_evaluated()) {
    // memchr behaves as if it read byte by byte and stops at the zero byte.
    const void* end = std::memchr(text, '\0', limit);
    return end == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(end) - text);
  }
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

// The width of a record's text field of N bytes: its last byte is always the
// zero byte that copy_fixed puts there, so its text ends within N - 1 bytes.
// (A configuration field is loaded unchecked: its text may fill all N.)
template <std::size_t N>
constexpr std::size_t field_width(const char (&)[N]) {
  static_assert(N >= 1, "a field holds at least its zero byte");
  return N - 1;
}

// The text of the fixed field `field`: up to its zero byte, and at most
// `limit` bytes; never a byte past the field, whatever the limit.
template <std::size_t N>
constexpr std::string_view field_view(const char (&field)[N], std::size_t limit) {
  return std::string_view(field, bounded_length(field, std::min(limit, N)));
}

}  // namespace zeph
