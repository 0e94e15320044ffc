#include "platform/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph::platform {
namespace {

struct Expect {
  int year, month, day, hour, minute, second, weekday, yearday, dst;
};

void expect_local(std::int32_t t, const char* tz, const Expect& e) {
  const LocalTime lt = to_local_time(t, parse_time_zone(tz));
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
  const struct {
    const char* tz;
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
  expect_local(962452800, "EST5EDT", {100, 6, 1, 8, 0, 0, 6, 182, 1});
  expect_local(2147483647, "JST-9", {138, 0, 19, 12, 14, 7, 2, 18, 0});
  expect_local(-1, "UTC0", {69, 11, 31, 23, 59, 59, 3, 364, 0});
  // Daylight saving starts on 4 April 2021 at 02:00 and ends on 31 October at 02:00.
  expect_local(1617519599, "EST5EDT", {121, 3, 4, 1, 59, 59, 0, 93, 0});
  expect_local(1617519600, "EST5EDT", {121, 3, 4, 3, 0, 0, 0, 93, 1});
  expect_local(1635659999, "EST5EDT", {121, 9, 31, 1, 59, 59, 0, 303, 1});
  expect_local(1635660000, "EST5EDT", {121, 9, 31, 1, 0, 0, 0, 303, 0});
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
  lt.year = 70;  // 1970-01-01 00:00 JST is still 1969 in UTC
  EXPECT_EQ(from_local_time(lt, jst), -1);
  lt.hour = 9;
  EXPECT_EQ(from_local_time(lt, jst), 0);
}

TEST(Clock, CurrentTimeIsRecent) {
  EXPECT_GT(current_time(), 1700000000);  // later than November 2023
}

}  // namespace
}  // namespace zeph::platform
