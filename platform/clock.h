// The clock and local time, following TZ in the classic DOS form.
//
// TZ is a zone name of letters, hours west of UTC with an optional sign and
// optional ":mm", and an optional daylight-saving name of letters (JST-9,
// EST5EDT, CET-1CEST). Missing or malformed TZ means JST, nine hours east, no
// daylight saving. With a daylight-saving name, daylight saving (one hour)
// runs from the first Sunday of April 02:00 to the last Sunday of October
// 02:00, local time. Nothing is read from the host's zone files.
#pragma once

#include <cstdint>

namespace zeph::platform {

// Broken-down local time, as the standard record: months 0-11, years since
// 1900, weekday 0-6 from Sunday, day of the year 0-365.
struct LocalTime {
  int second = 0;
  int minute = 0;
  int hour = 0;
  int day = 1;
  int month = 0;
  int year = 70;
  int weekday = 4;
  int yearday = 0;
  int dst = 0;
};

// The time zone that TZ describes now.
struct TimeZone {
  std::int32_t west_seconds = -9 * 3600;  // seconds west of UTC, standard time
  bool has_dst = false;
};

// Parses a TZ text; a null, empty or malformed text gives JST-9.
TimeZone parse_time_zone(const char* tz);
// The zone of the current TZ environment variable.
TimeZone current_time_zone();

// Seconds since 1970-01-01 00:00:00 UTC, clamped to the signed 32-bit range.
std::int32_t current_time();

// `t` in local time of `zone` (or of TZ).
LocalTime to_local_time(std::int32_t t, const TimeZone& zone);
LocalTime to_local_time(std::int32_t t);

// The moment a local broken-down time names, fields that run over carried
// into the next larger unit; -1 for a moment a signed 32-bit TimeStamp from
// 1970 on cannot hold.
std::int32_t from_local_time(const LocalTime& local, const TimeZone& zone);
std::int32_t from_local_time(const LocalTime& local);

}  // namespace zeph::platform
