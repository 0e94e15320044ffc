// The fixed date and time texts of a TimeText, and the signed duration text.
//
// Every format writes the local time of the TimeText's stamp into its text
// (see platform/clock.h for the TZ rule), leaves the stamp unchanged and
// returns the text. The texts never depend on the host's locale.
#pragma once

#include <cstddef>

#include "zeph/platform/export.h"
#include "zeph/util/time_text.h"

namespace zeph {

// A fixed format: its pattern (Shift-JIS bytes) and the limit of its text in
// bytes, the terminating zero included.
struct TimeFormat {
  const char* pattern;
  std::size_t limit;
};

// The thirteen fixed formats. Kanji are Shift-JIS byte escapes, the readable
// form beside each.
namespace time_formats {
inline constexpr TimeFormat kDateTime{"%y/%m/%d %H:%M:%S", 18};
inline constexpr TimeFormat kLongDateTime{"%Y/%m/%d %H:%M:%S", 20};
inline constexpr TimeFormat kKanjiDateTime{
    "%y\x94\x4E"   // %y年
    "%m\x8C\x8E"   // %m月
    "%d\x93\xFA"   // %d日
    " %H\x8E\x9E"  // " %H時"
    "%M\x95\xAA"   // %M分
    "%S\x95\x62",  // %S秒
    26};
inline constexpr TimeFormat kMonthDayTime{"%m/%d %H:%M", 12};
inline constexpr TimeFormat kKanjiMonthDayTime{
    "%m\x8C\x8E"   // %m月
    "%d\x93\xFA"   // %d日
    " %H\x8E\x9E"  // " %H時"
    "%M\x95\xAA",  // %M分
    18};
inline constexpr TimeFormat kDate{"%y/%m/%d", 9};
inline constexpr TimeFormat kKanjiDate{
    "%y\x94\x4E"   // %y年
    "%m\x8C\x8E"   // %m月
    "%d\x93\xFA",  // %d日
    13};
inline constexpr TimeFormat kMonthDay{"%m/%d", 9};
inline constexpr TimeFormat kKanjiMonthDay{
    "%m\x8C\x8E"   // %m月
    "%d\x93\xFA",  // %d日
    13};
inline constexpr TimeFormat kTime{"%H:%M:%S", 9};
inline constexpr TimeFormat kKanjiTime{
    "%H\x8E\x9E"   // %H時
    "%M\x95\xAA"   // %M分
    "%S\x95\x62",  // %S秒
    13};
inline constexpr TimeFormat kHourMinute{"%H:%M", 9};
inline constexpr TimeFormat kKanjiHourMinute{
    "%H\x8E\x9E"   // %H時
    "%M\x95\xAA",  // %M分
    13};
}  // namespace time_formats

// Writes the local time of t.stamp into t.text following `format`: %y (year
// in its century), %Y, %m, %d, %H, %M and %S are converted with leading zeros,
// every other byte is copied unchanged. Writes at most limit - 1 bytes (the
// limit capped at the text size) and a zero byte; a conversion that would
// cross the limit is cut. A limit of 0 writes nothing. Returns t.text.
ZEPH_API char* format_local_time(TimeText& t, const TimeFormat& format);

// The fixed formats; the examples show 2001-02-03 04:05:06.
ZEPH_API char* format_date_time(TimeText& t);             // 01/02/03 04:05:06
ZEPH_API char* format_long_date_time(TimeText& t);        // 2001/02/03 04:05:06
ZEPH_API char* format_kanji_date_time(TimeText& t);       // 01年02月03日 04時05分06秒
ZEPH_API char* format_month_day_time(TimeText& t);        // 02/03 04:05
ZEPH_API char* format_kanji_month_day_time(TimeText& t);  // 02月03日 04時05分
ZEPH_API char* format_date(TimeText& t);                  // 01/02/03
ZEPH_API char* format_kanji_date(TimeText& t);            // 01年02月03日
ZEPH_API char* format_month_day(TimeText& t);             // 02/03
ZEPH_API char* format_kanji_month_day(TimeText& t);       // 02月03日
ZEPH_API char* format_time(TimeText& t);                  // 04:05:06
ZEPH_API char* format_kanji_time(TimeText& t);            // 04時05分06秒
ZEPH_API char* format_hour_minute(TimeText& t);           // 04:05
ZEPH_API char* format_kanji_hour_minute(TimeText& t);     // 04時05分

// Takes t.stamp as a signed duration in seconds and writes "-" for a negative
// one, the hours in at least two digits, then minutes and seconds in two
// ("-00:01:01", "100:00:00"). Every 32-bit value, the most negative included,
// shows its true hours. Returns t.text.
ZEPH_API char* format_duration(TimeText& t);

}  // namespace zeph
