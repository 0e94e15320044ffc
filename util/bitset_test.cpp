/*
 * Checks the bit numbering, that each operation touches one bit only, and that negative numbers
 * and a null set are ignored.
 */
#include "zeph/util/bitset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace zeph {
namespace {

using Bytes = std::array<std::uint8_t, 4>;

TEST(Bits, NumberNIsBitNMod8OfByteNDiv8) {
  struct Case {
    std::int16_t n;
    // 29 is byte 3 (29 / 8), bit 5 (29 % 8), so 0x20.
    Bytes after_set;
  } cases[] = {
      {0, {0x01, 0, 0, 0}},  {7, {0x80, 0, 0, 0}},  {8, {0, 0x01, 0, 0}},
      {15, {0, 0x80, 0, 0}}, {29, {0, 0, 0, 0x20}},
  };
  for (const Case& c : cases) {
    Bytes set{};
    set_bit(set.data(), c.n);
    EXPECT_EQ(set, c.after_set) << c.n;
    EXPECT_EQ(test_bit(set.data(), c.n), 1) << c.n;
    for (std::int16_t other = 0; other < 32; ++other) {
      EXPECT_EQ(test_bit(set.data(), other), other == c.n ? 1 : 0) << c.n << " " << other;
    }
    Bytes full = {0xFF, 0xFF, 0xFF, 0xFF};
    // Clearing in a full set must leave the exact complement: for 29 the last byte becomes 0xDF.
    clear_bit(full.data(), c.n);
    for (std::size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(full[i], static_cast<std::uint8_t>(~c.after_set[i])) << c.n;
    }
  }
}

TEST(Bits, ToggleInvertsOneBitAndTwiceRestores) {
  Bytes set = {0x5A, 0xC3, 0x00, 0xFF};
  const Bytes original = set;
  // Bit 9 is mask 0x02 of byte 1, so 0xC3 becomes 0xC1.
  toggle_bit(set.data(), 9);
  EXPECT_EQ(set, (Bytes{0x5A, 0xC1, 0x00, 0xFF}));
  toggle_bit(set.data(), 9);
  EXPECT_EQ(set, original);
  set_bit(set.data(), 1);     // already set
  clear_bit(set.data(), 16);  // already clear
  EXPECT_EQ(set, original);
}

TEST(Bits, NegativeNumbersAndANullSetNameNoBit) {
  // The set starts two bytes in, because -8 / 8 is -1: unchecked, bit -8 would change the 0xAA
  // just before it.
  std::array<std::uint8_t, 6> guarded = {0xAA, 0xAA, 0x00, 0x00, 0xAA, 0xAA};
  std::uint8_t* set = guarded.data() + 2;
  for (std::int16_t n : {std::int16_t{-1}, std::int16_t{-8}, std::int16_t{-32768}}) {
    set_bit(set, n);
    clear_bit(set, n);
    toggle_bit(set, n);
    EXPECT_EQ(test_bit(set, n), 0);
  }
  EXPECT_EQ(guarded, (std::array<std::uint8_t, 6>{0xAA, 0xAA, 0x00, 0x00, 0xAA, 0xAA}));
  set_bit(nullptr, 3);
  EXPECT_EQ(test_bit(nullptr, 3), 0);
}

}  // namespace
}  // namespace zeph
