// DOS file date and time: the two 16-bit words DOS keeps for a file, packed
// in local time (see clock.h for the TZ rule), and their get and set through
// an open file.
//
// Date word: bits 15-9 the year minus 1980, 8-5 the month 1-12, 4-0 the day.
// Time word: bits 15-11 the hour, 10-5 the minute, 4-0 the second / 2.
// A DOS date holds the years 1980-2107 and even seconds: an odd second is
// rounded down, and a moment outside those years is never wrapped into them.
// The years 2038-2107 lie past a 32-bit TimeStamp but are handled, since host
// file times are 64-bit.
#pragma once

#include <cstdint>

#include "zeph/platform/clock.h"
#include "zeph/platform/export.h"
#include "zeph/platform/file.h"

namespace zeph::platform {

struct DosFileTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;

  friend bool operator==(const DosFileTime&, const DosFileTime&) = default;
};

// The first and the last moment a DOS date holds.
inline constexpr DosFileTime kFirstDosTime{0 << 9 | 1 << 5 | 1, 0};  // 1980-01-01 00:00:00
inline constexpr DosFileTime kLastDosTime{127 << 9 | 12 << 5 | 31,
                                          23 << 11 | 59 << 5 | 29};  // 2107-12-31 23:59:58

// Packs the moment `t` (seconds since 1970 UTC) in local time of `zone`;
// false (out unchanged) when its local year is before 1980 or after 2107.
ZEPH_PLATFORM_INTERNAL [[nodiscard]] bool pack_dos_time(std::int64_t t, const TimeZone& zone,
                                                        DosFileTime& out);
ZEPH_PLATFORM_INTERNAL [[nodiscard]] bool pack_dos_time(std::int64_t t,
                                                        DosFileTime& out);  // zone of TZ

// The DOS date and time nearest to `t`: packed as above, a moment before 1980
// gives kFirstDosTime and one after 2107 kLastDosTime.
DosFileTime nearest_dos_time(std::int64_t t, const TimeZone& zone);

// The moment that `words` name in local time of `zone` (standard time for the
// hour that occurs twice); false when a field is out of range (month not
// 1-12, a day the month lacks, hour over 23, minute over 59, second over 59).
[[nodiscard]] bool unpack_dos_time(DosFileTime words, const TimeZone& zone, std::int64_t& t);
[[nodiscard]] bool unpack_dos_time(DosFileTime words, std::int64_t& t);  // zone of TZ

// The last-write date and time of an open file, in local time of TZ, clamped
// to the DOS range as nearest_dos_time does.
ZEPH_PLATFORM_INTERNAL [[nodiscard]] bool get_dos_file_time(const File& file, DosFileTime& out);
// Flushes `file`, then sets its last-write date and time (its last-access
// time stays); false when a field is out of range or the system refuses.
ZEPH_PLATFORM_INTERNAL [[nodiscard]] bool set_dos_file_time(File& file, DosFileTime words);
// Whether set_dos_file_time can date `file`: only its owner, or a process
// privileged to, may choose a file's times. Tried by giving the file the
// last-write time it has (only its change time moves); false with the cause
// noted (EPERM) when the system refuses.
ZEPH_PLATFORM_INTERNAL [[nodiscard]] bool may_set_file_time(const File& file);

}  // namespace zeph::platform
