#include "zeph/platform/clock.h"

#include <cstdlib>
#include <ctime>
#include <limits>

namespace zeph::platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Broken-down years stay within this many years of 1900, so they fit an int.
constexpr std::int64_t kYearReach = 100000;
constexpr std::int64_t kMomentReach = (kYearReach - 200) * 365 * kSecondsPerDay;

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a run of letters; false when there is none.
bool read_name(const char*& p) {
  const char* start = p;
  while (is_letter(*p)) ++p;
  return p != start;
}

// Reads one or two digits into `value`; false when there is no digit.
bool read_small_number(const char*& p, int& value) {
  if (!is_digit(*p)) return false;
  value = *p++ - '0';
  if (is_digit(*p)) value = value * 10 + (*p++ - '0');
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;  // 1-12
  int day;    // 1-31
};

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int weekday_of_days(std::int64_t days) {  // 1970-01-01 was a Thursday
  return static_cast<int>(((days % 7) + 11) % 7);
}

// Seconds (local standard time, as if UTC) of 02:00 on the first, or the
// last, Sunday of `month`.
std::int64_t sunday_at_two(std::int64_t year, int month, bool last) {
  std::int64_t days;
  if (last) {
    const std::int64_t first_next =
        days_from_civil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1);
    days = first_next - 1;
    days -= weekday_of_days(days);
  } else {
    days = days_from_civil(year, month, 1);
    days += (7 - weekday_of_days(days)) % 7;
  }
  return days * kSecondsPerDay + 2 * 3600;
}

// Whether daylight saving is in effect at the local standard time `local_std`
// (seconds since 1970 as if local standard time were UTC). The end is at
// 02:00 daylight time, that is 01:00 standard time.
bool in_dst(std::int64_t local_std) {
  const std::int64_t year =
      civil_from_days(local_std >= 0 ? local_std / kSecondsPerDay
                                     : (local_std - kSecondsPerDay + 1) / kSecondsPerDay)
          .year;
  const std::int64_t begin = sunday_at_two(year, 4, false);
  const std::int64_t end = sunday_at_two(year, 10, true) - 3600;
  return local_std >= begin && local_std < end;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

LocalTime break_down(std::int64_t local_seconds, bool dst) {
  const std::int64_t days = floor_div(local_seconds, kSecondsPerDay);
  const std::int64_t rest = local_seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  LocalTime lt;
  lt.second = static_cast<int>(rest % 60);
  lt.minute = static_cast<int>(rest / 60 % 60);
  lt.hour = static_cast<int>(rest / 3600);
  lt.day = date.day;
  lt.month = date.month - 1;
  lt.year = static_cast<int>(date.year - 1900);
  lt.weekday = weekday_of_days(days);
  lt.yearday = static_cast<int>(days - days_from_civil(date.year, 1, 1));
  lt.dst = dst ? 1 : 0;
  return lt;
}

}  // namespace

TimeZone parse_time_zone(const char* tz) {
  const TimeZone jst{};
  if (tz == nullptr) return jst;
  const char* p = tz;
  if (!read_name(p)) return jst;
  int sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  int hours = 0;
  int minutes = 0;
  if (!read_small_number(p, hours)) return jst;
  if (*p == ':') {
    ++p;
    if (!read_small_number(p, minutes) || minutes > 59) return jst;
  }
  if (hours > 24) return jst;
  TimeZone zone;
  zone.west_seconds = sign * (hours * 3600 + minutes * 60);
  if (*p != '\0') {
    if (!read_name(p) || *p != '\0') return jst;
    zone.has_dst = true;
  }
  return zone;
}

TimeZone current_time_zone() {
  return parse_time_zone(std::getenv("TZ"));
}

TimeStamp current_time() {
  const std::time_t now = std::time(nullptr);
  if (now > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (now < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(now);
}

bool to_local_time_64(std::int64_t t, const TimeZone& zone, LocalTime& out) {
  if (t < -kMomentReach || t > kMomentReach) return false;
  const std::int64_t local_std = t - zone.west_seconds;
  out = zone.has_dst && in_dst(local_std) ? break_down(local_std + 3600, true)
                                          : break_down(local_std, false);
  return true;
}

LocalTime to_local_time(TimeStamp t, const TimeZone& zone) {
  LocalTime lt;
  (void)to_local_time_64(t, zone, lt);  // every TimeStamp is within reach
  return lt;
}

LocalTime to_local_time(TimeStamp t) {
  return to_local_time(t, current_time_zone());
}

bool from_local_time_64(const LocalTime& local, const TimeZone& zone, std::int64_t& t) {
  // Carry every field through 64-bit arithmetic: months into years first, then
  // days, hours, minutes and seconds as plain offsets.
  const std::int64_t month_total = static_cast<std::int64_t>(local.month);
  const std::int64_t year =
      1900 + static_cast<std::int64_t>(local.year) + floor_div(month_total, 12);
  const int month = static_cast<int>(month_total - floor_div(month_total, 12) * 12);
  if (year < 1900 - kYearReach || year > 1900 + kYearReach) return false;
  const std::int64_t days =
      days_from_civil(year, month + 1, 1) + (static_cast<std::int64_t>(local.day) - 1);
  std::int64_t local_seconds = days * kSecondsPerDay +
                               static_cast<std::int64_t>(local.hour) * 3600 +
                               static_cast<std::int64_t>(local.minute) * 60 + local.second;
  // In daylight saving the clock runs an hour ahead. A wall time that is valid
  // both ways (the hour after the change back) follows the record's dst flag,
  // as does one that is valid neither way (the hour skipped in spring).
  if (zone.has_dst) {
    const bool valid_as_standard = !in_dst(local_seconds);
    const bool valid_as_dst = in_dst(local_seconds - 3600);
    const bool use_dst = valid_as_standard == valid_as_dst ? local.dst > 0 : valid_as_dst;
    if (use_dst) local_seconds -= 3600;
  }
  t = local_seconds + zone.west_seconds;
  return true;
}

TimeStamp from_local_time(const LocalTime& local, const TimeZone& zone) {
  std::int64_t t = 0;
  if (!from_local_time_64(local, zone, t) || t < 0 || t > std::numeric_limits<TimeStamp>::max()) {
    return -1;
  }
  return static_cast<TimeStamp>(t);
}

TimeStamp from_local_time(const LocalTime& local) {
  return from_local_time(local, current_time_zone());
}

int days_in_month(std::int64_t year, int month) {
  const std::int64_t first = days_from_civil(year, month, 1);
  const std::int64_t next =
      month == 12 ? days_from_civil(year + 1, 1, 1) : days_from_civil(year, month + 1, 1);
  return static_cast<int>(next - first);
}

}  // namespace zeph::platform
