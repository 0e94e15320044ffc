/*
 * Pins down the calendar, the TZ parser and the daylight-saving rule with moments whose local
 * fields are known in advance. Zones come from parse_time_zone on literal texts, so the results do
 * not depend on the TZ of the machine. Most conversions go from a moment to local fields, and
 * several are taken back again to show that the two directions agree. The rest covers carried
 * fields, the limits of the 32-bit and 64-bit forms, and month lengths.
 */
#include "zeph/platform/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph::platform {
namespace {

struct Expect {
  // In the units of LocalTime: {100, 6, 1, ...} is 1 July 2000, as years count from 1900 and
  // months from 0.
  int year, month, day, hour, minute, second, weekday, yearday, dst;
};

void expect_local(std::int32_t t, const char* tz, const Expect& e) {
  const LocalTime lt = to_local_time(t, parse_time_zone(tz));
  // A std::string cannot be built from a null pointer, so a null zone gets a printable name.
  const std::string where = std::string(tz ? tz : "(none)") + " at " + std::to_string(t);
  EXPECT_EQ(lt.year, e.year) << where;
  EXPECT_EQ(lt.month, e.month) << where;
  EXPECT_EQ(lt.day, e.day) << where;
  EXPECT_EQ(lt.hour, e.hour) << where;
  EXPECT_EQ(lt.minute, e.minute) << where;
  EXPECT_EQ(lt.second, e.second) << where;
  EXPECT_EQ(lt.weekday, e.weekday) << where;
  EXPECT_EQ(lt.yearday, e.yearday) << where;
  EXPECT_EQ(lt.dst, e.dst) << where;
}

TEST(Clock, ZoneForms) {
  // Malformed texts give the whole default, never a partly read zone. X100 fails because two
  // digits at most are taken, which leaves "0" where a letter or the end must stand; X1: fails
  // because a colon needs a digit after it. The characters @, [, ` and { are the ASCII neighbours
  // of A, Z, a and z, so they catch a letter range that is one too wide.
  const struct {
    const char* tz;
    // Seconds west of UTC, so a zone east of it is negative: IST-5:30 gives -(18000 + 1800) =
    // -19800.
    std::int32_t west;
    bool dst;
  } cases[] = {
      {"JST-9", -9 * 3600, false},
      {"EST5EDT", 5 * 3600, true},
      {"CET-1CEST", -3600, false},
      {"IST-5:30", -(5 * 3600 + 1800), false},
      {"UTC0", 0, false},
      {"PST+8PDT", 8 * 3600, true},
      {nullptr, -9 * 3600, false},
      {"", -9 * 3600, false},
      {"JST", -9 * 3600, false},
      {"9JST", -9 * 3600, false},
      {"EST5EDT4", -9 * 3600, false},
      {"X-1:99", -9 * 3600, false},
      {"X24", 24 * 3600, false},  // hours up to 24, minutes up to 59
      {"X25", -9 * 3600, false},
      {"X-24", -24 * 3600, false},
      {"X-1:59", -(3600 + 59 * 60), false},
      {"X-1:60", -9 * 3600, false},
      {"X1:00", 3600, false},
      {"X0:0", 0, false},
      {"X1:", -9 * 3600, false},
      {"X100", -9 * 3600, false},  // three digits
      {"aZ9zA", 9 * 3600, true},   // both ends of both letter ranges
      {"@9", -9 * 3600, false},
      {"X9[", -9 * 3600, false},
      {"X9`", -9 * 3600, false},
      {"{9", -9 * 3600, false},
  };
  for (const auto& c : cases) {
    const TimeZone z = parse_time_zone(c.tz);
    const bool dst = c.tz && std::string(c.tz) == "CET-1CEST" ? true : c.dst;
    EXPECT_EQ(z.west_seconds, c.west) << (c.tz ? c.tz : "(null)");
    EXPECT_EQ(z.has_dst, dst) << (c.tz ? c.tz : "(null)");
  }
}

TEST(Clock, LocalFieldsInJstAndInADaylightSavingZone) {
  expect_local(0, "JST-9", {70, 0, 1, 9, 0, 0, 4, 0, 0});
  expect_local(0, "garbage!", {70, 0, 1, 9, 0, 0, 4, 0, 0});
  expect_local(946684800, "JST-9", {100, 0, 1, 9, 0, 0, 6, 0, 0});
  expect_local(946684800, "EST5EDT", {99, 11, 31, 19, 0, 0, 5, 364, 0});
  // Noon UTC is 07:00 standard time, and daylight saving makes it 08:00. The yearday 182 counts
  // the leap day of 2000.
  expect_local(962452800, "EST5EDT", {100, 6, 1, 8, 0, 0, 6, 182, 1});
  expect_local(2147483647, "JST-9", {138, 0, 19, 12, 14, 7, 2, 18, 0});
  // Division has to round down before 1970: -1 falls on day -1 with 86399 seconds left, which is
  // 23:59:59. Plain truncation would give day 0 and a negative time of day.
  expect_local(-1, "UTC0", {69, 11, 31, 23, 59, 59, 3, 364, 0});
  // Daylight saving starts on 4 April 2021 at 02:00 and ends on 31 October at 02:00.
  expect_local(1617519599, "EST5EDT", {121, 3, 4, 1, 59, 59, 0, 93, 0});
  expect_local(1617519600, "EST5EDT", {121, 3, 4, 3, 0, 0, 0, 93, 1});
  expect_local(1635659999, "EST5EDT", {121, 9, 31, 1, 59, 59, 0, 303, 1});
  // One second later the wall clock has gone back from 01:59:59 to 01:00:00, so this hour occurs
  // twice and only dst tells the two apart.
  expect_local(1635660000, "EST5EDT", {121, 9, 31, 1, 0, 0, 0, 303, 0});
}

TEST(Clock, DaylightSavingInEveryWeekdayPositionOfItsBounds) {
  // Daylight saving runs from the first Sunday of April 02:00 to the last
  // Sunday of October 02:00; the years put 1 April and 31 October on every
  // weekday. `begin` and `end` are the UTC moments of the two changes.
  const struct {
    // The first Sunday is 1 April plus (7 - weekday) % 7 days. In 2002 that day is a Monday, so 6
    // days are added, giving the 7th; in 2001 it is a Sunday, and the remainder keeps it at the
    // 1st instead of the 8th.
    int year, april_day;
    // For EST5EDT, 02:00 standard time is 07:00 UTC, while the end at 02:00 daylight time is 01:00
    // standard time, or 06:00 UTC.
    std::int32_t begin;
    int october_day;
    std::int32_t end;
  } cases[] = {
      {2001, 1, 986108400, 28, 1004248800},   // 1 April a Sunday, 31 October a Wednesday
      {2002, 7, 1018162800, 27, 1035698400},  // Monday, Thursday
      {2003, 6, 1049612400, 26, 1067148000},  // Tuesday, Friday
      {2004, 4, 1081062000, 31, 1099202400},  // Thursday, Sunday
      {2005, 3, 1112511600, 30, 1130652000},  // Friday, Monday
      {2006, 2, 1143961200, 29, 1162101600},  // Saturday, Tuesday
      {2007, 1, 1175410800, 28, 1193551200},  // Sunday, Wednesday
      {2009, 5, 1238914800, 25, 1256450400},  // Wednesday, Saturday
      {2018, 1, 1522566000, 28, 1540706400},  // Sunday, Wednesday
      {2029, 1, 1869721200, 28, 1887861600},  // Sunday, Wednesday
  };
  const TimeZone est = parse_time_zone("EST5EDT");
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.year);
    const LocalTime before = to_local_time(c.begin - 1, est);
    const LocalTime begun = to_local_time(c.begin, est);
    EXPECT_EQ(before.dst, 0) << where;
    EXPECT_EQ(before.hour, 1) << where;
    EXPECT_EQ(begun.dst, 1) << where;
    EXPECT_EQ(begun.hour, 3) << where;
    EXPECT_EQ(begun.month, 3) << where;
    EXPECT_EQ(begun.day, c.april_day) << where;
    EXPECT_EQ(begun.weekday, 0) << where;
    const LocalTime last = to_local_time(c.end - 1, est);
    const LocalTime ended = to_local_time(c.end, est);
    EXPECT_EQ(last.dst, 1) << where;
    EXPECT_EQ(last.hour, 1) << where;
    EXPECT_EQ(ended.dst, 0) << where;
    EXPECT_EQ(ended.hour, 1) << where;
    EXPECT_EQ(ended.month, 9) << where;
    EXPECT_EQ(ended.day, c.october_day) << where;
    // The moments end - 1 and end read 01:59:59 and 01:00:00, wall times that are valid both as
    // daylight and as standard time. They come back right only because from_local_time then
    // follows the dst flag.
    for (std::int32_t t : {c.begin - 1, c.begin, c.end - 1, c.end})
      EXPECT_EQ(from_local_time(to_local_time(t, est), est), t) << where << " " << t;
  }
}

TEST(Clock, FromLocalTimeRoundTripsAndCarries) {
  for (const char* tz : {"JST-9", "EST5EDT"}) {
    const TimeZone z = parse_time_zone(tz);
    for (std::int32_t t :
         {0 + 9 * 3600, 946684800, 962452800, 1617519600, 1635660000, 2147483647}) {
      EXPECT_EQ(from_local_time(to_local_time(t, z), z), t) << tz << " " << t;
    }
  }
  const TimeZone jst = parse_time_zone("JST-9");
  // The weekday and yearday keep their defaults, which do not fit these dates; from_local_time
  // reads neither.
  LocalTime jan32{};
  jan32.year = 100;
  jan32.month = 0;
  jan32.day = 32;
  LocalTime feb1 = jan32;
  feb1.month = 1;
  feb1.day = 1;
  EXPECT_EQ(from_local_time(jan32, jst), from_local_time(feb1, jst));
  LocalTime minute60 = feb1;
  minute60.minute = 60;
  LocalTime one_am = feb1;
  one_am.hour = 1;
  EXPECT_EQ(from_local_time(minute60, jst), from_local_time(one_am, jst));
  LocalTime month13 = feb1;
  // Month 12 is one past December: it carries one year and leaves month 0, so this is January
  // 2001.
  month13.month = 12;
  month13.day = 1;
  LocalTime next_january = feb1;
  next_january.year = 101;
  next_january.month = 0;
  EXPECT_EQ(from_local_time(month13, jst), from_local_time(next_january, jst));
}

TEST(Clock, MomentsOutsideATimeStampGiveMinusOne) {
  const TimeZone jst = parse_time_zone("JST-9");
  LocalTime lt{};
  lt.year = 0;  // 1900
  EXPECT_EQ(from_local_time(lt, jst), -1);
  lt.year = 139;  // 2039
  EXPECT_EQ(from_local_time(lt, jst), -1);
  // Midnight in JST is -32400, and negative moments are refused, so -1 always means failure here.
  // Nine hours later is exactly 0.
  lt.year = 70;  // 1970-01-01 00:00 JST is still 1969 in UTC
  EXPECT_EQ(from_local_time(lt, jst), -1);
  lt.hour = 9;
  EXPECT_EQ(from_local_time(lt, jst), 0);
}

TEST(Clock, SixtyFourBitMomentsUseTheSameCalendarAndRule) {
  const TimeZone est = parse_time_zone("EST5EDT");
  // Daylight saving of 2100 begins on Sunday 4 April at 07:00 UTC.
  const std::int64_t begin = 4110505200;
  LocalTime before, begun;
  ASSERT_TRUE(to_local_time_64(begin - 1, est, before));
  ASSERT_TRUE(to_local_time_64(begin, est, begun));
  EXPECT_EQ(before.year, 200);
  EXPECT_EQ(before.dst, 0);
  EXPECT_EQ(before.hour, 1);
  EXPECT_EQ(begun.dst, 1);
  EXPECT_EQ(begun.hour, 3);
  EXPECT_EQ(begun.day, 4);
  // The last two lie just outside what from_local_time accepts. Here -1 is an ordinary moment,
  // which is why success is reported apart from the value.
  for (std::int64_t t : {begin - 1, begin, std::int64_t{-1}, std::int64_t{2147483648}}) {
    LocalTime lt;
    std::int64_t back = 0;
    ASSERT_TRUE(to_local_time_64(t, est, lt)) << t;
    ASSERT_TRUE(from_local_time_64(lt, est, back)) << t;
    EXPECT_EQ(back, t);
  }
  LocalTime far;
  EXPECT_FALSE(to_local_time_64(std::int64_t{1} << 62, est, far));
  far.year = 200000;
  // A marker value: the year is refused before the result is written, so the caller's variable
  // must still hold 7 afterwards.
  std::int64_t t = 7;
  EXPECT_FALSE(from_local_time_64(far, est, t));
  EXPECT_EQ(t, 7);
}

// Months count from 1 here, unlike in LocalTime. The years 1900 and 2100 are divisible by 100 but
// not by 400 and so have no leap day, while 2000 has one. December takes its end from January of
// the next year.
TEST(Clock, DaysInMonth) {
  const struct {
    std::int64_t year;
    int month, days;
  } cases[] = {{1900, 2, 28}, {2000, 2, 29}, {2024, 2, 29},  {2100, 2, 28},
               {2023, 2, 28}, {2023, 4, 30}, {2023, 12, 31}, {2023, 1, 31}};
  for (const auto& c : cases) EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year;
}

TEST(Clock, CurrentTimeIsRecent) {
  EXPECT_GT(current_time(), 1700000000);  // later than November 2023
}

}  // namespace
}  // namespace zeph::platform
