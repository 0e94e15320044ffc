#include "zeph/util/time_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "zeph/platform/clock.h"

namespace zeph {
namespace {

// Appends bytes to a text while room is left, keeping one byte for the zero.
class TextWriter {
 public:
  TextWriter(char* text, std::size_t capacity) : text_(text), capacity_(capacity) {}

  void put(char c) {
    if (length_ < capacity_) text_[length_++] = c;
  }
  // `value` in decimal, zero-padded to `width` digits; bytes that do not fit
  // are dropped, so a conversion at the limit is cut.
  void put_number(std::int64_t value, int width) {
    if (value < 0) put('-');
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    for (int pad = count; pad < width; ++pad) put('0');
    while (count > 0) put(digits[--count]);
  }
  void finish() { text_[length_] = '\0'; }

 private:
  char* text_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Writes the conversion named by `letter`; false when it is none of ours.
bool put_conversion(TextWriter& out, char letter, const platform::LocalTime& lt) {
  const std::int64_t year = 1900 + static_cast<std::int64_t>(lt.year);
  switch (letter) {
    case 'y':
      out.put_number((year % 100 + 100) % 100, 2);
      return true;
    case 'Y':
      out.put_number(year, 4);
      return true;
    case 'm':
      out.put_number(lt.month + 1, 2);
      return true;
    case 'd':
      out.put_number(lt.day, 2);
      return true;
    case 'H':
      out.put_number(lt.hour, 2);
      return true;
    case 'M':
      out.put_number(lt.minute, 2);
      return true;
    case 'S':
      out.put_number(lt.second, 2);
      return true;
    default:
      return false;
  }
}

}  // namespace

char* format_local_time(TimeText& t, const TimeFormat& format) {
  const std::size_t limit = std::min(format.limit, sizeof t.text);
  if (limit == 0) return t.text;
  const platform::LocalTime lt = platform::to_local_time(t.stamp);
  TextWriter out(t.text, limit - 1);
  // No Shift-JIS lead or trail byte is '%', so kanji are copied byte by byte.
  for (const char* p = format.pattern; *p != '\0'; ++p) {
    if (*p == '%' && p[1] != '\0' && put_conversion(out, p[1], lt)) {
      ++p;
    } else {
      out.put(*p);
    }
  }
  out.finish();
  return t.text;
}

char* format_date_time(TimeText& t) {
  return format_local_time(t, time_formats::kDateTime);
}
char* format_long_date_time(TimeText& t) {
  return format_local_time(t, time_formats::kLongDateTime);
}
char* format_kanji_date_time(TimeText& t) {
  return format_local_time(t, time_formats::kKanjiDateTime);
}
char* format_month_day_time(TimeText& t) {
  return format_local_time(t, time_formats::kMonthDayTime);
}
char* format_kanji_month_day_time(TimeText& t) {
  return format_local_time(t, time_formats::kKanjiMonthDayTime);
}
char* format_date(TimeText& t) {
  return format_local_time(t, time_formats::kDate);
}
char* format_kanji_date(TimeText& t) {
  return format_local_time(t, time_formats::kKanjiDate);
}
char* format_month_day(TimeText& t) {
  return format_local_time(t, time_formats::kMonthDay);
}
char* format_kanji_month_day(TimeText& t) {
  return format_local_time(t, time_formats::kKanjiMonthDay);
}
char* format_time(TimeText& t) {
  return format_local_time(t, time_formats::kTime);
}
char* format_kanji_time(TimeText& t) {
  return format_local_time(t, time_formats::kKanjiTime);
}
char* format_hour_minute(TimeText& t) {
  return format_local_time(t, time_formats::kHourMinute);
}
char* format_kanji_hour_minute(TimeText& t) {
  return format_local_time(t, time_formats::kKanjiHourMinute);
}

char* format_duration(TimeText& t) {
  // The magnitude in 64 bits: negating the most negative 32-bit value fits,
  // and its 596523 hours are shown whole rather than wrapped to 16 bits.
  const std::int64_t value = t.stamp;
  const std::int64_t magnitude = value < 0 ? -value : value;
  std::snprintf(t.text, sizeof t.text, "%s%02" PRId64 ":%02d:%02d", value < 0 ? "-" : "",
                magnitude / 3600, static_cast<int>(magnitude % 3600 / 60),
                static_cast<int>(magnitude % 60));
  return t.text;
}

}  // namespace zeph
