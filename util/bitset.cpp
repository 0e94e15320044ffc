/*
 * Treats a byte array as numbered bits, lowest bit of each byte first: byte n / 8, bit n % 8. A
 * null set or negative n reads as 0 and changes nothing. The array's size is not passed in, so n
 * must lie within it.
 */
#include "zeph/util/bitset.h"

namespace zeph {
namespace {

constexpr std::uint8_t mask_of(std::int16_t n) {
  return static_cast<std::uint8_t>(1u << (n % 8));
}

bool names_a_bit(const std::uint8_t* set, std::int16_t n) {
  return set != nullptr && n >= 0;
}

}  // namespace

std::int16_t test_bit(const std::uint8_t* set, std::int16_t n) {
  if (!names_a_bit(set, n)) return 0;
  return static_cast<std::int16_t>((set[n / 8] >> (n % 8)) & 1);
}

void set_bit(std::uint8_t* set, std::int16_t n) {
  if (names_a_bit(set, n)) set[n / 8] = static_cast<std::uint8_t>(set[n / 8] | mask_of(n));
}

void clear_bit(std::uint8_t* set, std::int16_t n) {
  if (names_a_bit(set, n)) set[n / 8] = static_cast<std::uint8_t>(set[n / 8] & ~mask_of(n));
}

void toggle_bit(std::uint8_t* set, std::int16_t n) {
  if (names_a_bit(set, n)) set[n / 8] = static_cast<std::uint8_t>(set[n / 8] ^ mask_of(n));
}

}  // namespace zeph
