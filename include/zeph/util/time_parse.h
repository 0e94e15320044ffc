// Reading a date and/or time text into a TimeStamp, in local time.
//
// The text is cut into words at spaces; the first two words count:
//   "date"       midnight at the start of that day
//   "time"       that time of the current day (a word with ':' is a time)
//   "date time"  that moment
// A date is "d", "m/d" or "y/m/d" ('/' and '-' both separate). The year of
// "y/m/d" written with one or two digits follows the usual rule for short
// years: 00-69 are 2000-2069, 70-99 are 1970-1999 ("00" is 2000). A year of
// three or more digits of 1900 or more is taken modulo 1900 (1995 is 1995,
// 2005 is 2005, 1900 names 1900), one below 1900 counts years since 1900
// (100 is 2000). A time is "h", "h:m" or "h:m:s". Fields the text does not
// give keep the current local time's values; fields that run over carry into
// the next unit. Every date format_date writes (1970-01-02 to 2038-01-18)
// reads back as that day.
// Results: a status, 0 on success and -1 on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zeph/platform/clock.h"
#include "zeph/platform/export.h"
#include "zeph/util/decimal.h"
#include "zeph/util/time_text.h"

namespace zeph {

// The longest word the parser takes. A longer one makes the whole text
// refused: cutting it could silently drop digits and name another moment.
inline constexpr std::size_t kMaxTimeWordLength = 256;

// Sets `stamp` to the moment `text` names and returns 0. Returns -1 and
// leaves the current time in `stamp` when the text fits none of the forms (or
// is null), and when the moment lies outside what a TimeStamp holds (before
// 1970, after 2038-01-19 03:14:07 UTC). Any bytes are safe: nothing is read
// past the zero byte.
ZEPH_API [[nodiscard]] std::int16_t parse_date_time(TimeStamp& stamp, const char* text);

// The steps of parse_date_time. Each reads one word into the working record
// and returns 0, or -1 when the word is not of its form.

// "d", "m/d" or "y/m/d"; sets the time of day to midnight. A zero number is
// refused, but for a year of "y/m/d" written "0" or "00" (2000); a missing
// number is refused. A sign is taken with its number, so a negative month or
// day counts back from the given one ("2000/03/-1" is 28 February); a signed
// year is no short year. Characters after the third number are ignored.
ZEPH_API [[nodiscard]] std::int16_t parse_date_part(std::string_view word,
                                                    platform::LocalTime& work);
// "h", "h:m" or "h:m:s"; missing minutes and seconds are 0, characters after
// the seconds are ignored.
ZEPH_API [[nodiscard]] std::int16_t parse_time_part(std::string_view word,
                                                    platform::LocalTime& work);

}  // namespace zeph
