/*
 * Parses a list of numbers and ranges such as "1,3-5 8" and sets, clears or toggles those bits in
 * a set. The three named functions only pick the mode; apply_range_list does the work, item by
 * item from left to right. Each item is checked against the bounds before its bits change, so a
 * bad item gives -1 while the items before it stay applied.
 */
#include "zeph/util/range_list.h"

#include <cstdint>
#include <string_view>

#include "zeph/util/bitset.h"
#include "zeph/util/decimal.h"

namespace zeph {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

// An unknown mode changes nothing, which lets a caller check a list without touching the set.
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
  const std::string_view list(text);
  std::size_t at = 0;
  // Gives a zero byte at the end of the list, so the checks below need no length test.
  const auto next = [&] { return at < list.size() ? list[at] : '\0'; };
  for (;;) {
    while (is_separator(next())) ++at;
    if (next() == '\0') return 0;
    // Every item takes at least its first digit, so the loop always ends.
    if (!is_digit(next())) return -1;
    const std::int16_t start = read_number(list, at);
    if (start < lower || start > upper) return -1;
    std::int16_t end = start;
    if (next() == '-') {
      ++at;
      // A missing end reads as 0, so "3-" fails here because 3 > 0.
      end = read_number(list, at);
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
