#include "platform/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <limits>

namespace zeph::platform {
namespace {

// The local-time conversions of clock.h take a 32-bit TimeStamp. Moments past
// its range are moved by whole years into a year of the same calendar (same
// leap status, same weekday of 1 January) inside it: such a year has its
// daylight-saving change on the same dates, so its local time differs only in
// the year number. Every such pair occurs within 1972-2035.
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

constexpr int kFirstSafeYear = 1972;
constexpr int kLastSafeYear = 2035;

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Seconds from 1970 to 1 January 00:00 UTC of `year`; false if out of reach.
bool start_of_year(std::int64_t year, std::int64_t& seconds) {
  if (year < std::numeric_limits<int>::min() / 2 || year > std::numeric_limits<int>::max() / 2) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mday = 1;
  const std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  seconds = static_cast<std::int64_t>(t);
  return true;
}

int weekday_of_january_first(std::int64_t start) {
  const std::int64_t days = start / 86400;         // exact: start is midnight
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

// A year inside the safe range with the calendar of `year`, and the seconds
// that separate the two.
bool same_calendar_year(std::int64_t year, int& safe_year, std::int64_t& shift) {
  std::int64_t start = 0;
  if (!start_of_year(year, start)) return false;
  const int weekday = weekday_of_january_first(start);
  for (int y = kFirstSafeYear; y <= kLastSafeYear; ++y) {
    std::int64_t safe_start = 0;
    if (!start_of_year(y, safe_start)) return false;
    if (is_leap(y) == is_leap(year) && weekday_of_january_first(safe_start) == weekday) {
      safe_year = y;
      shift = start - safe_start;
      return true;
    }
  }
  return false;
}

bool local_time_of(std::int64_t t, const TimeZone& zone, LocalTime& out) {
  if (t >= std::numeric_limits<std::int32_t>::min() &&
      t <= std::numeric_limits<std::int32_t>::max()) {
    out = to_local_time(static_cast<std::int32_t>(t), zone);
    return true;
  }
  const std::time_t host = static_cast<std::time_t>(t);
  std::tm utc{};
  if (::gmtime_r(&host, &utc) == nullptr) return false;
  const std::int64_t year = static_cast<std::int64_t>(utc.tm_year) + 1900;
  int safe_year = 0;
  std::int64_t shift = 0;
  if (!same_calendar_year(year, safe_year, shift)) return false;
  out = to_local_time(static_cast<std::int32_t>(t - shift), zone);
  out.year += static_cast<int>(year - safe_year);
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool pack_dos_time(std::int64_t t, const TimeZone& zone, DosFileTime& out) {
  LocalTime lt;
  if (!local_time_of(t, zone, lt) || lt.year < kFirstDosYear - 1900 ||
      lt.year > kLastDosYear - 1900) {
    return false;
  }
  const unsigned year = static_cast<unsigned>(lt.year - 80) & 0x7F;
  const unsigned month = static_cast<unsigned>(lt.month + 1) & 0x0F;
  const unsigned day = static_cast<unsigned>(lt.day) & 0x1F;
  const unsigned hour = static_cast<unsigned>(lt.hour) & 0x1F;
  const unsigned minute = static_cast<unsigned>(lt.minute) & 0x3F;
  const unsigned half_second = static_cast<unsigned>(lt.second / 2) & 0x1F;
  out.date = static_cast<std::uint16_t>(year << 9 | month << 5 | day);
  out.time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | half_second);
  return true;
}

bool pack_dos_time(std::int64_t t, DosFileTime& out) {
  return pack_dos_time(t, current_time_zone(), out);
}

DosFileTime nearest_dos_time(std::int64_t t, const TimeZone& zone) {
  DosFileTime words;
  if (pack_dos_time(t, zone, words)) return words;
  // Outside the range, a moment of the middle of it tells the side.
  constexpr std::int64_t kMiddle = 2'208'988'800;  // 2040-01-01 00:00:00 UTC
  return t < kMiddle ? kFirstDosTime : kLastDosTime;
}

bool unpack_dos_time(DosFileTime words, const TimeZone& zone, std::int64_t& t) {
  const int year = 1980 + (words.date >> 9);
  const int month = (words.date >> 5) & 0x0F;
  const int day = words.date & 0x1F;
  const int hour = words.time >> 11;
  const int minute = (words.time >> 5) & 0x3F;
  const int second = (words.time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  int safe_year = year;
  std::int64_t shift = 0;
  if (year > kLastSafeYear && !same_calendar_year(year, safe_year, shift)) return false;
  LocalTime lt;
  lt.second = second;
  lt.minute = minute;
  lt.hour = hour;
  lt.day = day;
  lt.month = month - 1;
  lt.year = safe_year - 1900;
  lt.dst = 0;
  const std::int32_t moment = from_local_time(lt, zone);
  if (moment == -1) return false;
  t = static_cast<std::int64_t>(moment) + shift;
  return true;
}

bool unpack_dos_time(DosFileTime words, std::int64_t& t) {
  return unpack_dos_time(words, current_time_zone(), t);
}

bool get_dos_file_time(const File& file, DosFileTime& out) {
  struct stat st {};
  if (file.descriptor() < 0 || ::fstat(file.descriptor(), &st) != 0) return false;
  out = nearest_dos_time(static_cast<std::int64_t>(st.st_mtim.tv_sec), current_time_zone());
  return true;
}

bool set_dos_file_time(File& file, DosFileTime words) {
  std::int64_t t = 0;
  if (!file.is_open() || !unpack_dos_time(words, t) || !file.flush()) return false;
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<std::time_t>(t);
  return ::futimens(file.descriptor(), times) == 0;
}

}  // namespace zeph::platform
