// Date and time texts of the suite: TimeStamp getters in local time and the
// TimeText object. Its formats are in util/time_format.h, the date/time
// parser in util/time_parse.h.
#pragma once

#include <cstdint>

#include "zeph/platform/clock.h"  // TimeStamp
#include "zeph/platform/export.h"

namespace zeph {

// A TimeStamp and a text buffer the formats fill. A new one holds the current
// time and the empty text.
struct ZEPH_API TimeText {
  static constexpr int kTextSize = 26;

  TimeText();
  explicit TimeText(TimeStamp t) : stamp(t) {}

  TimeStamp stamp = 0;
  char text[kTextSize] = {};
};

// The moment the program started, stamped before the entry point runs. Any
// thread may read its stamp; its text is filled by one thread at a time.
ZEPH_API extern TimeText start_time;

// One field of `t` in local time (see platform/clock.h for the TZ rule).
ZEPH_API std::int16_t local_second(const TimeStamp& t);
ZEPH_API std::int16_t local_minute(const TimeStamp& t);
ZEPH_API std::int16_t local_hour(const TimeStamp& t);
ZEPH_API std::int16_t local_day(const TimeStamp& t);      // 1-31
ZEPH_API std::int16_t local_month(const TimeStamp& t);    // 0-11
ZEPH_API std::int16_t local_year(const TimeStamp& t);     // years since 1900
ZEPH_API std::int16_t local_weekday(const TimeStamp& t);  // 0-6, Sunday 0
ZEPH_API std::int16_t local_yearday(const TimeStamp& t);  // 0-365
ZEPH_API std::int16_t local_dst(const TimeStamp& t);      // 1 or 0

}  // namespace zeph
