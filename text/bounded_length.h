// The length of a text that may lack its zero byte within the bytes that may
// be read (a fixed field, a bounded buffer, a caller's text with a limit).
#pragma once

#include <cstddef>

namespace zeph {

// The length of `text` up to its zero byte, or `limit` when no zero byte comes
// before it; reads no byte past either. A null text has length 0.
constexpr std::size_t bounded_length(const char* text, std::size_t limit) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

}  // namespace zeph
