#include "zeph/util/time_parse.h"

#include <algorithm>

namespace zeph {
namespace {

bool is_date_separator(char c) {
  return c == '/' || c == '-';
}

// Takes the word at `p` (up to a space or the end) and moves `p` behind it;
// false when it is longer than kMaxTimeWordLength. Reads no further than one
// byte past the longest word, and never past the zero byte.
bool take_word(const char*& p, std::string_view& word) {
  const char* start = p;
  std::size_t length = 0;
  while (p[length] != '\0' && p[length] != ' ') {
    if (++length > kMaxTimeWordLength) return false;
  }
  p += length;
  word = std::string_view(start, length);
  return true;
}

// Moves past the separator at `cursor`; false when there is none.
bool skip_separator(std::string_view word, std::size_t& cursor, bool (*is_separator)(char)) {
  if (cursor >= word.size() || !is_separator(word[cursor])) return false;
  ++cursor;
  return true;
}

bool is_time_separator(char c) {
  return c == ':';
}

// A year written with one or two digits follows the usual rule for short
// years: 0-69 are 2000-2069, 70-99 are 1970-1999.
bool is_two_digit_year(std::size_t digits) {
  return digits >= 1 && digits <= 2;
}
int years_since_1900_of_two_digits(int n) {
  return n < 70 ? 100 + n : n;
}

bool parse_words(std::string_view first, std::string_view second, platform::LocalTime& work) {
  if (!second.empty()) {
    return parse_date_part(first, work) == 0 && parse_time_part(second, work) == 0;
  }
  if (first.find(':') != std::string_view::npos) return parse_time_part(first, work) == 0;
  return parse_date_part(first, work) == 0;
}

}  // namespace

std::int16_t parse_date_part(std::string_view word, platform::LocalTime& work) {
  work.hour = 0;
  work.minute = 0;
  work.second = 0;
  std::size_t cursor = 0;
  const std::int16_t a = read_number(word, cursor);
  // Digits read at the start of the word: a zero written as such ("00") can
  // still be the year 2000 of a three-number date.
  const std::size_t a_digits = cursor;
  if (a == 0 && !is_two_digit_year(a_digits)) return -1;
  const int y = a % 1900;  // signed remainder: negative numbers stay negative
  if (cursor == word.size()) {
    if (a == 0) return -1;
    work.day = y;
    return 0;
  }
  if (!skip_separator(word, cursor, is_date_separator)) return -1;
  const std::int16_t b = read_number(word, cursor);
  if (b == 0) return -1;
  if (cursor == word.size()) {
    if (a == 0) return -1;
    work.day = b;
    work.month = y - 1;
    return 0;
  }
  if (!skip_separator(word, cursor, is_date_separator)) return -1;
  const std::int16_t c = read_number(word, cursor);
  if (c == 0) return -1;
  work.day = c;
  work.month = b - 1;
  work.year = is_two_digit_year(a_digits) ? years_since_1900_of_two_digits(a) : y;
  return 0;
}

std::int16_t parse_time_part(std::string_view word, platform::LocalTime& work) {
  std::size_t cursor = 0;
  work.hour = read_number(word, cursor);
  work.minute = 0;
  work.second = 0;
  if (cursor == word.size()) return 0;
  if (!skip_separator(word, cursor, is_time_separator)) return -1;
  work.minute = read_number(word, cursor);
  if (cursor == word.size()) return 0;
  if (!skip_separator(word, cursor, is_time_separator)) return -1;
  work.second = read_number(word, cursor);
  return 0;
}

std::int16_t parse_date_time(TimeStamp& stamp, const char* text) {
  stamp = platform::current_time();
  if (text == nullptr) return -1;
  const platform::TimeZone zone = platform::current_time_zone();
  // The working record starts as now, daylight-saving flag included, so an
  // ambiguous wall time resolves the way the clock currently runs.
  platform::LocalTime work = platform::to_local_time(stamp, zone);
  const char* p = text;
  std::string_view first;
  std::string_view second;
  if (!take_word(p, first)) return -1;
  while (*p == ' ') ++p;
  if (!take_word(p, second)) return -1;
  if (!parse_words(first, second, work)) return -1;
  // -1 is also the moment 1969-12-31 23:59:59 UTC, which lies before what a
  // TimeStamp from 1970 on holds: either way the moment cannot be held.
  const TimeStamp moment = platform::from_local_time(work, zone);
  if (moment == -1) return -1;
  stamp = moment;
  return 0;
}

}  // namespace zeph
