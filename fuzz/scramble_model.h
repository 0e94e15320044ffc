// A model of the password scrambling written from its rules, for the fuzz
// targets and for making known-answer vectors: each stored byte is worked
// out on its own (which plain byte lands there, and which mask byte covers
// it), not by running the swap, the masks and the rotation one after the
// other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zeph/format_constants.h"

namespace zeph::fuzz {

using ScrambleBytes = std::array<std::uint8_t, 19>;

// The width-18 plain form of a zero-terminated text: its first 18 bytes up to
// the zero byte, then zero bytes; byte 18 is the zero byte of the field.
inline ScrambleBytes scramble_plain_form(const char* text) {
  ScrambleBytes plain{};
  for (std::size_t i = 0; text != nullptr && i < 18 && text[i] != '\0'; ++i) {
    plain[i] = static_cast<std::uint8_t>(text[i]);
  }
  return plain;
}

struct ScrambleModel {
  std::uint32_t k;  // the record key, 0-0xFFFF
  std::uint32_t w;  // the word of the field, 0-0xFFFF

  // The mask of word j (0-8), all arithmetic kept in 16 bits by hand.
  std::uint32_t mask(std::size_t j) const {
    const std::uint32_t c = (k ^ w) & 0xFFFF;
    const std::uint32_t left = (k * 2) & 0xFFFF;  // the top bit falls out
    const std::uint32_t right = k / 2;            // a zero comes in at the top
    const std::uint32_t inverted = 0xFFFF - k;
    switch (j) {
      case 0:
        return c;
      case 1:
        return c ^ format::kScrambleK1;
      case 2:
        return c ^ format::kScrambleK2;
      case 3:
        return w ^ left;
      case 4:
        return c ^ format::kScrambleK3;
      case 5:
        return c ^ right;
      case 6:
        return c ^ left;
      case 7:
        return w ^ right;
      default:
        return w ^ inverted;
    }
  }
  // The mask byte over byte b (0-17) before the rotation: the low half of the
  // word's mask over its first byte, the high half over its second.
  std::uint8_t mask_byte(std::size_t b) const {
    return static_cast<std::uint8_t>(b % 2 == 0 ? mask(b / 2) % 256 : mask(b / 2) / 256);
  }
  std::size_t rotation() const { return ((k ^ w) & 0xFFFF) % 18; }

  // The plain byte that the pair swap puts at byte b: the even bytes 0-8 and
  // the odd bytes 9-17 trade places, the rest stay.
  static std::size_t swapped_from(std::size_t b) {
    if (b < 9 && b % 2 == 0) return b + 9;
    if (b >= 9 && b % 2 == 1) return b - 9;
    return b;
  }

  ScrambleBytes scramble(const ScrambleBytes& plain) const {
    ScrambleBytes stored{};
    for (std::size_t i = 0; i < 18; ++i) {
      const std::size_t before_rotation = (i + rotation()) % 18;
      stored[i] = plain[swapped_from(before_rotation)] ^ mask_byte(before_rotation);
    }
    stored[18] = plain[18];
    return stored;
  }
  ScrambleBytes unscramble(const ScrambleBytes& stored) const {
    ScrambleBytes plain{};
    for (std::size_t i = 0; i < 18; ++i) {
      const std::size_t before_rotation = (i + rotation()) % 18;
      plain[swapped_from(before_rotation)] = stored[i] ^ mask_byte(before_rotation);
    }
    plain[18] = stored[18];
    return plain;
  }
};

}  // namespace zeph::fuzz
