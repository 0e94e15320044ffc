// parse_date_time on arbitrary texts. The result is 0 or -1; a refused text
// leaves the current time; an accepted one gives exactly the moment that an
// independent model of the forms ("d", "m/d", "y/m/d", "h", "h:m", "h:m:s",
// "date time") names, worked out from the clock reading before or after the
// call.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "zeph/platform/clock.h"
#include "zeph/util/time_parse.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kMaxWord = 256;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The standard decimal conversion at `pos`, clamped to 16 bits; `pos` then
// moves over the digits that stand right there.
int number_at(std::string_view word, std::size_t& pos) {
  std::size_t p = pos;
  while (p < word.size() && is_space(word[p])) ++p;
  bool negative = false;
  if (p < word.size() && (word[p] == '+' || word[p] == '-')) negative = word[p++] == '-';
  long value = 0;
  while (p < word.size() && is_digit(word[p])) {
    if (value < 100000) value = value * 10 + (word[p] - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  while (pos < word.size() && is_digit(word[pos])) ++pos;
  return static_cast<int>(value);
}

// Applies a date word to `t`; false when the word is not a date. A year of
// "y/m/d" written with one or two digits is a short year (00-69 2000-2069,
// 70-99 1970-1999); the other forms refuse a zero.
bool apply_date(std::string_view word, platform::LocalTime& t) {
  std::size_t pos = 0;
  const int a = number_at(word, pos);
  const bool short_year = pos >= 1 && pos <= 2;
  if (a == 0 && !short_year) return false;
  const int y = a % 1900;
  t.hour = t.minute = t.second = 0;
  if (pos == word.size()) {
    t.day = y;
    return a != 0;
  }
  if (word[pos] != '/' && word[pos] != '-') return false;
  ++pos;
  const int b = number_at(word, pos);
  if (b == 0) return false;
  if (pos == word.size()) {
    t.day = b;
    t.month = y - 1;
    return a != 0;
  }
  if (word[pos] != '/' && word[pos] != '-') return false;
  ++pos;
  const int c = number_at(word, pos);
  if (c == 0) return false;
  t.day = c;
  t.month = b - 1;
  t.year = short_year ? (a < 70 ? 100 + a : a) : y;
  return true;
}

bool apply_time(std::string_view word, platform::LocalTime& t) {
  std::size_t pos = 0;
  t.hour = number_at(word, pos);
  t.minute = t.second = 0;
  if (pos == word.size()) return true;
  if (word[pos] != ':') return false;
  ++pos;
  t.minute = number_at(word, pos);
  if (pos == word.size()) return true;
  if (word[pos] != ':') return false;
  ++pos;
  t.second = number_at(word, pos);
  return true;
}

// The moment the text names when "now" is `now`, or nothing for a refused
// text or a moment a TimeStamp cannot hold.
std::optional<std::int32_t> model_parse(std::string_view text, std::int32_t now,
                                        const platform::TimeZone& zone) {
  const std::size_t first_end = std::min(text.find(' '), text.size());
  const std::string_view first = text.substr(0, first_end);
  std::size_t second_start = first_end;
  while (second_start < text.size() && text[second_start] == ' ') ++second_start;
  std::string_view second = text.substr(second_start);
  second = second.substr(0, std::min(second.find(' '), second.size()));
  if (first.size() > kMaxWord || second.size() > kMaxWord) return std::nullopt;

  platform::LocalTime t = platform::to_local_time(now, zone);
  bool ok;
  if (!second.empty()) {
    ok = apply_date(first, t) && apply_time(second, t);
  } else if (first.find(':') != std::string_view::npos) {
    ok = apply_time(first, t);
  } else {
    ok = apply_date(first, t);
  }
  if (!ok) return std::nullopt;
  const std::int32_t moment = platform::from_local_time(t, zone);
  if (moment == -1) return std::nullopt;
  return moment;
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  // A zero-terminated copy of exactly the input's bytes: the parser must not
  // read past it (a zero byte inside the input ends the text early).
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::TimeZone zone = platform::current_time_zone();

  const std::int32_t before = platform::current_time();
  TimeStamp stamp = 12345;
  const std::int16_t result = parse_date_time(stamp, text.c_str());
  const std::int32_t after = platform::current_time();

  FUZZ_CHECK(result == 0 || result == -1);
  const std::string_view seen(text.c_str());
  const auto early = model_parse(seen, before, zone);
  const auto late = model_parse(seen, after, zone);
  FUZZ_CHECK(early.has_value() == late.has_value());
  if (result == -1) {
    FUZZ_CHECK(!early.has_value());
    FUZZ_CHECK(stamp >= before && stamp <= after);
  } else {
    FUZZ_CHECK(early.has_value());
    FUZZ_CHECK(stamp >= 0);
    FUZZ_CHECK(stamp == *early || stamp == *late);
  }
  FUZZ_CHECK(parse_date_time(stamp, nullptr) == -1);
  return 0;
}
