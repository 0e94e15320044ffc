// Calendar months of a moment in a time zone, worked out without the
// library's clock: days are counted off year by year and month by month from
// 1970, and daylight saving (from 02:00 on the first Sunday of April to 02:00
// daylight time on the last Sunday of October) is told from the day's own
// weekday. Slow, but plainly right, which is what a model is for.
#pragma once

#include <cstdint>

namespace zeph::fuzz {

struct ZoneModel {
  const char* tz;             // the TZ value, or null for none
  std::int64_t west_seconds;  // standard time is this far behind UTC
  bool has_dst;
};

// The zones an input can choose: none (nine hours east, no daylight saving),
// a zone with daylight saving west of UTC, one with minutes and daylight
// saving east of it, and a malformed one (taken as none).
inline constexpr ZoneModel kZoneModels[] = {
    {nullptr, -9 * 3600, false},
    {"EST5EDT", 5 * 3600, true},
    {"NPT-5:45NDT", -(5 * 3600 + 45 * 60), true},
    {"EST5EDT,M3.2.0,M11.1.0", -9 * 3600, false},
};

struct CivilDay {
  std::int64_t year;
  int month;    // 1-12
  int day;      // 1-31
  int weekday;  // 0 Sunday - 6 Saturday
};

inline bool leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// The civil date of day `days` counted from 1970-01-01 (a Thursday).
inline CivilDay civil_day(std::int64_t days) {
  CivilDay out{1970, 1, 1, static_cast<int>(((days % 7) + 7 + 4) % 7)};
  while (days < 0) {
    --out.year;
    days += leap_year(out.year) ? 366 : 365;
  }
  while (days >= (leap_year(out.year) ? 366 : 365)) {
    days -= leap_year(out.year) ? 366 : 365;
    ++out.year;
  }
  while (days >= days_in_month(out.year, out.month)) {
    days -= days_in_month(out.year, out.month);
    ++out.month;
  }
  out.day = static_cast<int>(days) + 1;
  return out;
}

inline std::int64_t floor_days(std::int64_t seconds) {
  return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

// Whether daylight saving is in effect at `local_std`, seconds as if local
// standard time were UTC.
inline bool daylight_at(std::int64_t local_std) {
  const std::int64_t days = floor_days(local_std);
  const std::int64_t second_of_day = local_std - days * 86400;
  const CivilDay d = civil_day(days);
  if (d.month > 4 && d.month < 10) return true;
  // Sundays fall on the days of the month congruent to day - weekday.
  if (d.month == 4) {
    const int first_sunday = ((d.day - d.weekday - 1) % 7 + 7) % 7 + 1;
    return d.day > first_sunday || (d.day == first_sunday && second_of_day >= 2 * 3600);
  }
  if (d.month == 10) {
    const int last_sunday = 31 - ((31 - d.day + d.weekday) % 7);
    return d.day < last_sunday || (d.day == last_sunday && second_of_day < 3600);
  }
  return false;
}

// Calendar months since year 0 of moment `t` in the zone: 12 * year + month.
inline std::int64_t month_count(std::int64_t t, const ZoneModel& zone) {
  std::int64_t local = t - zone.west_seconds;
  if (zone.has_dst && daylight_at(local)) local += 3600;
  const CivilDay d = civil_day(floor_days(local));
  return 12 * d.year + (d.month - 1);
}

}  // namespace zeph::fuzz
