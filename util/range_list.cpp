#include "util/range_list.h"

#include <cstdint>

#include "util/bitset.h"

namespace zeph {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}
bool is_white(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The standard decimal conversion of the text at `p`, clamped to 16 bits; `p`
// then moves over the digits at `p` only (not over white space or a sign).
std::int16_t read_number(const char*& p) {
  const char* q = p;
  while (is_white(*q)) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  std::int32_t magnitude = 0;
  for (; is_digit(*q); ++q) {
    if (magnitude <= INT16_MAX + 1) magnitude = magnitude * 10 + (*q - '0');
  }
  while (is_digit(*p)) ++p;
  const std::int32_t value = negative ? -magnitude : magnitude;
  if (value < INT16_MIN) return INT16_MIN;
  if (value > INT16_MAX) return INT16_MAX;
  return static_cast<std::int16_t>(value);
}

void apply_bit(std::uint8_t* set, std::int16_t n, std::int16_t mode) {
  switch (mode) {
    case kRangeSet:
      set_bit(set, n);
      break;
    case kRangeClear:
      clear_bit(set, n);
      break;
    case kRangeToggle:
      toggle_bit(set, n);
      break;
    default:
      break;
  }
}

}  // namespace

std::int16_t apply_range_list(std::uint8_t* set, std::int16_t lower, std::int16_t upper,
                              const char* text, std::int16_t mode) {
  if (set == nullptr || text == nullptr) return -1;
  const char* p = text;
  for (;;) {
    while (is_separator(*p)) ++p;
    if (*p == '\0') return 0;
    // Every item takes at least its first digit, so the loop always ends.
    if (!is_digit(*p)) return -1;
    const std::int16_t start = read_number(p);
    if (start < lower || start > upper) return -1;
    std::int16_t end = start;
    if (*p == '-') {
      ++p;
      end = read_number(p);
      if (end < lower || end > upper || start > end) return -1;
    }
    // A 32-bit counter, so that a range ending at 32767 ends too.
    for (std::int32_t n = start; n <= end; ++n) apply_bit(set, static_cast<std::int16_t>(n), mode);
  }
}

std::int16_t set_range_list(std::uint8_t* set, std::int16_t lower, std::int16_t upper,
                            const char* text) {
  return apply_range_list(set, lower, upper, text, kRangeSet);
}

std::int16_t clear_range_list(std::uint8_t* set, std::int16_t lower, std::int16_t upper,
                              const char* text) {
  return apply_range_list(set, lower, upper, text, kRangeClear);
}

std::int16_t toggle_range_list(std::uint8_t* set, std::int16_t lower, std::int16_t upper,
                               const char* text) {
  return apply_range_list(set, lower, upper, text, kRangeToggle);
}

}  // namespace zeph
