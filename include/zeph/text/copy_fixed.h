// The fixed-width field copy that fills every text field of the suite's
// records. A field of width W is W + 1 bytes: at most W bytes of text, zero
// bytes behind it, and always a zero byte at position W.
#pragma once

#include <cstddef>
#include <cstring>

#include "zeph/text/bounded_length.h"

namespace zeph {

// Copies `text` into a field of width W = N - 1: the text's first W bytes at
// most, zero-filled behind. `text` is read up to its zero byte and never past
// its first W bytes, so a source field of the same width needs no zero byte;
// a null `text` counts as the empty text.
template <class Byte, std::size_t N, class SrcByte>
void copy_fixed(Byte (&field)[N], const SrcByte* text) {
  static_assert(sizeof(Byte) == 1 && sizeof(SrcByte) == 1, "fields and texts are bytes");
  constexpr std::size_t width = N - 1;
  const std::size_t length = bounded_length(reinterpret_cast<const char*>(text), width);
  if (length != 0) std::memmove(field, text, length);
  std::memset(field + length, 0, N - length);
}

}  // namespace zeph
