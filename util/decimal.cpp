#include "zeph/util/decimal.h"

#include <algorithm>
#include <cstdint>

namespace zeph {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::int16_t read_number(std::string_view word, std::size_t& cursor) {
  cursor = std::min(cursor, word.size());
  std::size_t p = cursor;
  while (p < word.size() && is_white_space(word[p])) ++p;
  bool negative = false;
  if (p < word.size() && (word[p] == '+' || word[p] == '-')) negative = word[p++] == '-';
  // Saturates as soon as the magnitude leaves the 16-bit range, so any run
  // of digits is safe.
  std::int32_t magnitude = 0;
  while (p < word.size() && is_digit(word[p])) {
    magnitude = std::min<std::int32_t>(magnitude * 10 + (word[p++] - '0'), 32768);
  }
  const std::int32_t value = negative ? -magnitude : std::min<std::int32_t>(magnitude, 32767);
  while (cursor < word.size() && is_digit(word[cursor])) ++cursor;
  return static_cast<std::int16_t>(value);
}

}  // namespace zeph
