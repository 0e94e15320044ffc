// The shape of well-formed UTF-8: which bytes may follow a lead byte. Host
// file names may be UTF-8 as well as Shift-JIS, and path mapping and the
// converter's look at a list both tell the two apart by it.
#pragma once

#include <cstddef>

namespace zeph::platform {

// The sequence a byte above 0x7F begins: its length (0 when the byte begins
// none) and the range of its second byte, which rules out overlong forms, the
// surrogates and everything above U+10FFFF. Every later byte is 0x80-0xBF.
struct Utf8Sequence {
  std::size_t length;
  unsigned char second_low, second_high;
};

constexpr Utf8Sequence utf8_sequence(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Whether `c` may stand at place `k` (1 for the second byte) of `sequence`.
constexpr bool utf8_fits(const Utf8Sequence& sequence, std::size_t k, unsigned char c) {
  return k == 1 ? c >= sequence.second_low && c <= sequence.second_high : c >= 0x80 && c <= 0xBF;
}

}  // namespace zeph::platform
