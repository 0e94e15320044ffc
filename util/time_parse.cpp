#include "util/time_parse.h"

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
  if (a == 0) return -1;
  const int y = a % 1900;  // signed remainder: negative numbers stay negative
  if (cursor == word.size()) {
    work.day = y;
    return 0;
  }
  if (!skip_separator(word, cursor, is_date_separator)) return -1;
  const std::int16_t b = read_number(word, cursor);
  if (b == 0) return -1;
  if (cursor == word.size()) {
    work.day = b;
    work.month = y - 1;
    return 0;
  }
  if (!skip_separator(word, cursor, is_date_separator)) return -1;
  const std::int16_t c = read_number(word, cursor);
  if (c == 0) return -1;
  work.day = c;
  work.month = b - 1;
  work.year = y;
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
  stamp = platform::from_local_time(work, zone);
  return 0;
}

}  // namespace zeph
