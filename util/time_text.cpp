/*
 * Stamps new TimeText objects with the current time and splits a TimeStamp into local calendar
 * fields. Each getter converts the whole stamp again through local(), so its result follows the
 * time zone in force at that call, then narrows one field to 16 bits.
 */
#include "zeph/util/time_text.h"

#include "zeph/platform/clock.h"

namespace zeph {

TimeText::TimeText() : stamp(platform::current_time()) {}

// Constructed among the start-up hooks, before the entry point runs.
TimeText start_time;

namespace {

platform::LocalTime local(const TimeStamp& t) {
  return platform::to_local_time(t);
}

}  // namespace

std::int16_t local_second(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).second);
}
std::int16_t local_minute(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).minute);
}
std::int16_t local_hour(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).hour);
}
std::int16_t local_day(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).day);
}
// Counts from 0, so July gives 6.
std::int16_t local_month(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).month);
}
// Counts from 1900, so 2000 gives 100.
std::int16_t local_year(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).year);
}
std::int16_t local_weekday(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).weekday);
}
// Counts from 0: 1 July 2000, in a leap year, gives 182.
std::int16_t local_yearday(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).yearday);
}
std::int16_t local_dst(const TimeStamp& t) {
  return static_cast<std::int16_t>(local(t).dst);
}

}  // namespace zeph
