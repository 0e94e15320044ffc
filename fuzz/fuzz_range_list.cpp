// apply_range_list on arbitrary texts, bounds and modes. The bit array lies
// between two guard areas; after the call the guards are intact, no bit
// outside lower..upper changed, and result and array match an independent
// model of the list syntax (items of a number or "a-b" that begin with a
// digit, separated by runs of commas, spaces and tabs).
//
// Input: lower (16 bits), upper (16 bits), mode (16 bits), the byte the array
// is filled with, then the text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zeph/util/bitset.h"
#include "zeph/util/range_list.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kGuardByte = 0xA5;
// Bytes at each end of the array whose every bit is read back.
constexpr std::size_t kEdgeBytes = 8;

FUZZ_UNGUIDED bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
FUZZ_UNGUIDED bool is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}
FUZZ_UNGUIDED bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The standard decimal conversion at `pos`, clamped to 16 bits; `pos` moves
// over the digits that stand right there.
FUZZ_UNGUIDED int number_at(std::string_view text, std::size_t& pos) {
  std::size_t p = pos;
  while (p < text.size() && is_space(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  long value = 0;
  for (; p < text.size() && is_digit(text[p]); ++p) {
    if (value < 100000) value = value * 10 + (text[p] - '0');
  }
  if (negative) value = -value;
  value = std::max(-32768L, std::min(32767L, value));
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return static_cast<int>(value);
}

FUZZ_UNGUIDED void model_bit(std::vector<std::uint8_t>& bits, int n, int mode) {
  const std::size_t byte = static_cast<std::size_t>(n) / 8;
  const auto mask = static_cast<std::uint8_t>(1u << (n % 8));
  if (mode == 1) bits[byte] |= mask;
  if (mode == 2) bits[byte] &= static_cast<std::uint8_t>(~mask);
  if (mode == 3) bits[byte] ^= mask;
}

FUZZ_UNGUIDED int model_apply(std::vector<std::uint8_t>& bits, int lower, int upper,
                              std::string_view text, int mode) {
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    if (pos == text.size()) return 0;
    if (!is_digit(text[pos])) return -1;
    const int start = number_at(text, pos);
    if (start < lower || start > upper) return -1;
    int end = start;
    if (pos < text.size() && text[pos] == '-') {
      ++pos;
      end = number_at(text, pos);
      if (end < lower || end > upper || start > end) return -1;
    }
    for (int n = start; n <= end; ++n) model_bit(bits, n, mode);
  }
}

FUZZ_UNGUIDED bool bit_of(const std::uint8_t* bytes, int n) {
  return ((bytes[n / 8] >> (n % 8)) & 1) != 0;
}

// The bits of byte `i` whose numbers lie within lower..upper.
FUZZ_UNGUIDED std::uint8_t bits_within(std::size_t i, int lower, int upper) {
  std::uint8_t mask = 0;
  for (int place = 0; place < 8; ++place) {
    const int n = static_cast<int>(i * 8) + place;
    if (n >= lower && n <= upper) mask = static_cast<std::uint8_t>(mask | (1u << place));
  }
  return mask;
}

// No bit outside lower..upper differs from `before`.
FUZZ_UNGUIDED void check_outside_kept(const std::uint8_t* set,
                                      const std::vector<std::uint8_t>& before, int lower,
                                      int upper) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    FUZZ_CHECK(((set[i] ^ before[i]) & ~bits_within(i, lower, upper)) == 0);
  }
}

// The bits read back through test_bit: every bit of the first and last
// kEdgeBytes bytes, and between them one bit a byte, its place moving on by
// one from byte to byte, so that each place is read in every eight bytes
// (reading all 32,768 bits of a long array cost more than the rest of the
// run).
FUZZ_UNGUIDED void check_test_bit(const std::uint8_t* set, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const bool edge = i < kEdgeBytes || i + kEdgeBytes >= bytes;
    for (int place = edge ? 0 : static_cast<int>(i % 8); place < 8; place += edge ? 1 : 8) {
      const int n = static_cast<int>(i * 8) + place;
      FUZZ_CHECK(test_bit(set, static_cast<std::int16_t>(n)) == (bit_of(set, n) ? 1 : 0));
    }
  }
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  InputReader in(data, size);
  const std::int16_t lower = in.i16();
  const std::int16_t upper = in.i16();
  const std::int16_t mode = in.i16();
  const std::uint8_t fill = in.byte();
  const std::string text = in.rest();
  const std::string_view seen(text.c_str());

  // Room for every bit from 0 to upper; a list can name no bit beyond upper.
  const std::size_t bytes = upper >= 0 ? static_cast<std::size_t>(upper) / 8 + 1 : 1;
  std::vector<std::uint8_t> area(kGuard + bytes + kGuard, kGuardByte);
  std::memset(area.data() + kGuard, fill, bytes);
  const std::vector<std::uint8_t> before(area.begin() + kGuard, area.end() - kGuard);
  std::uint8_t* set = area.data() + kGuard;

  const std::int16_t result = apply_range_list(set, lower, upper, text.c_str(), mode);

  FUZZ_CHECK(result == 0 || result == -1);
  for (std::size_t i = 0; i < kGuard; ++i) {
    FUZZ_CHECK(area[i] == kGuardByte);
    FUZZ_CHECK(area[kGuard + bytes + i] == kGuardByte);
  }
  check_outside_kept(set, before, lower, upper);
  std::vector<std::uint8_t> expected = before;
  const int expected_result = model_apply(expected, lower, upper, seen, mode);
  FUZZ_CHECK(result == expected_result);
  FUZZ_CHECK(std::memcmp(set, expected.data(), bytes) == 0);

  // The three named forms are the modes 1 to 3.
  if (mode >= 1 && mode <= 3) {
    std::vector<std::uint8_t> again = before;
    const auto named = mode == kRangeSet     ? set_range_list
                       : mode == kRangeClear ? clear_range_list
                                             : toggle_range_list;
    FUZZ_CHECK(named(again.data(), lower, upper, text.c_str()) == result);
    FUZZ_CHECK(again == expected);
  }
  check_test_bit(set, bytes);
  return 0;
}
