// Test helper: known answers of the password scrambling in the default file
// format, with ScrambleWord 0. The stored bytes are shared with every other
// program on ID.DAT, so the tests and the fuzz target pin the same ones.
#pragma once

#include <array>
#include <cstdint>

namespace zeph::testing {

using ScrambledField = std::array<std::uint8_t, 19>;

struct ScrambleVector {
  std::uint16_t k;  // the key: the low half of registered_at
  const char* text;
  ScrambledField stored;  // the password field as stored
};

inline constexpr ScrambleVector kScrambleVectors[] = {
    // c = 0: pairs swapped, masks K1, K2, K3 and NOT k only, no rotation.
    {0x0000,
     "ABCDEFGHIJKLMNOPQR",
     {0x4A, 0x42, 0x6D, 0x0A, 0xFD, 0xD1, 0x50, 0x48, 0x0F, 0x6D, 0x4B, 0x43, 0x4D, 0x45, 0x4F,
      0x47, 0xAE, 0xB6, 0x00}},
    // k = 5: the masks alone (k << 1 = 10, k >> 1 = 2), rotated by 5.
    {0x0005,
     "",
     {0x97, 0x0A, 0x00, 0x58, 0x2C, 0x07, 0x00, 0x0F, 0x00, 0x02, 0x00, 0xFA, 0xFF, 0x05, 0x00,
      0x24, 0x4E, 0xB6, 0x00}},
};

}  // namespace zeph::testing
