#include "platform/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace zeph::platform {
namespace {

constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

}  // namespace

bool pack_dos_time(std::int64_t t, const TimeZone& zone, DosFileTime& out) {
  LocalTime lt;
  // The masks below would hide a bad year: 2108 gives 128, which & 0x7F turns into 0, or 1980.
  // Hence the range test comes first, and out stays untouched on refusal.
  if (!to_local_time_64(t, zone, lt) || lt.year < kFirstDosYear - 1900 ||
      lt.year > kLastDosYear - 1900) {
    return false;
  }
  const unsigned year = static_cast<unsigned>(lt.year - 80) & 0x7F;
  const unsigned month = static_cast<unsigned>(lt.month + 1) & 0x0F;
  const unsigned day = static_cast<unsigned>(lt.day) & 0x1F;
  const unsigned hour = static_cast<unsigned>(lt.hour) & 0x1F;
  const unsigned minute = static_cast<unsigned>(lt.minute) & 0x3F;
  // Five bits cannot count to 59, so seconds are stored in pairs: 59 becomes 29 and reads back as
  // 58.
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
  // The fields can hold more than a clock allows: a seconds field of 30 gives 60 and is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  LocalTime lt;
  lt.second = second;
  lt.minute = minute;
  lt.hour = hour;
  lt.day = day;
  lt.month = month - 1;
  lt.year = year - 1900;
  // The words carry no daylight flag. Zero does not force standard time on a summer date: the
  // tests expect noon on 1 July 2001 in EST5EDT to give 16:00 UTC.
  lt.dst = 0;
  return from_local_time_64(lt, zone, t);
}

bool unpack_dos_time(DosFileTime words, std::int64_t& t) {
  return unpack_dos_time(words, current_time_zone(), t);
}

bool get_dos_file_time(const File& file, DosFileTime& out) {
  const FailureScope scope;
  struct stat st {};
  if (file.descriptor() < 0 || ::fstat(file.descriptor(), &st) != 0) {
    note_system_failure(Step::look, file.descriptor() < 0 ? EBADF : errno, file.path());
    return false;
  }
  out = nearest_dos_time(static_cast<std::int64_t>(st.st_mtim.tv_sec), current_time_zone());
  return true;
}

bool may_set_file_time(const File& file) {
  const FailureScope scope;
  struct stat st {};
  if (file.descriptor() < 0 || ::fstat(file.descriptor(), &st) != 0) {
    note_system_failure(Step::set_time, file.descriptor() < 0 ? EBADF : errno, file.path());
    return false;
  }
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = st.st_mtim;
  if (::futimens(file.descriptor(), times) == 0) return true;
  note_system_failure(Step::set_time, errno, file.path());
  return false;
}

bool set_dos_file_time(File& file, DosFileTime words) {
  const FailureScope scope;
  std::int64_t t = 0;
  if (!file.is_open() || !unpack_dos_time(words, t)) {
    note_system_failure(Step::set_time, file.is_open() ? EINVAL : EBADF, file.path());
    return false;
  }
  // Buffered output written after the stamp would move the modification time to now.
  if (!file.flush()) return false;
  timespec times[2]{};
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<std::time_t>(t);
  if (::futimens(file.descriptor(), times) == 0) return true;
  note_system_failure(Step::set_time, errno, file.path());
  return false;
}

}  // namespace zeph::platform
