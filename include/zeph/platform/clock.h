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

#include "zeph/platform/export.h"

namespace zeph {

// Seconds since 1970-01-01 00:00:00 UTC: the suite's moments.
using TimeStamp = std::int32_t;

}  // namespace zeph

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
ZEPH_API TimeZone parse_time_zone(const char* tz);
// The zone of the current TZ environment variable.
ZEPH_API TimeZone current_time_zone();

// Seconds since 1970-01-01 00:00:00 UTC, clamped to the signed 32-bit range.
ZEPH_API TimeStamp current_time();

// `t` in local time of `zone` (or of TZ).
ZEPH_API LocalTime to_local_time(TimeStamp t, const TimeZone& zone);
ZEPH_API LocalTime to_local_time(TimeStamp t);

// The moment a local broken-down time names, fields that run over carried
// into the next larger unit; -1 for a moment a signed 32-bit TimeStamp from
// 1970 on cannot hold.
ZEPH_API [[nodiscard]] TimeStamp from_local_time(const LocalTime& local, const TimeZone& zone);
ZEPH_API [[nodiscard]] TimeStamp from_local_time(const LocalTime& local);

// The same conversions for 64-bit moments (host file times reach past 2038),
// by the same calendar and daylight-saving rule. False when the moment lies
// more than 99,800 years from 1970, or the local year more than 100,000 years
// from 1900.
ZEPH_API [[nodiscard]] bool to_local_time_64(std::int64_t t, const TimeZone& zone, LocalTime& out);
ZEPH_API [[nodiscard]] bool from_local_time_64(const LocalTime& local, const TimeZone& zone,
                                               std::int64_t& t);

// The number of days of `month` (1-12) in `year`.
ZEPH_API int days_in_month(std::int64_t year, int month);

}  // namespace zeph::platform
