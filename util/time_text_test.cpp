/*
 * Checks the local field getters on one fixed moment under several zones, and the stamp and empty
 * text of new TimeText objects, including the global start_time.
 */
#include "zeph/util/time_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "zeph/platform/clock.h"
#include "testing/scoped_tz.h"

namespace zeph {
namespace {

using zeph::testing::ScopedTz;

TEST(TimeGetters, ReadLocalFieldsUnderTz) {
  const TimeStamp summer = 962452800;  // 2000-07-01 12:00:00 UTC, a Saturday
  {
    ScopedTz tz("EST5EDT");
    // Five hours behind UTC, less one for summer time: 12:00 becomes 08:00.
    EXPECT_EQ(local_hour(summer), 8);
    EXPECT_EQ(local_dst(summer), 1);
    EXPECT_EQ(local_weekday(summer), 6);
  }
  // A null or unrecognised zone must give the same fields as JST-9: 12:00 UTC plus nine hours is
  // 21:00.
  for (const char* jst : {"JST-9", static_cast<const char*>(nullptr), "not a zone"}) {
    ScopedTz tz(jst);
    EXPECT_EQ(local_second(summer), 0);
    EXPECT_EQ(local_minute(summer), 0);
    EXPECT_EQ(local_hour(summer), 21);
    EXPECT_EQ(local_day(summer), 1);
    EXPECT_EQ(local_month(summer), 6);
    EXPECT_EQ(local_year(summer), 100);
    EXPECT_EQ(local_weekday(summer), 6);
    EXPECT_EQ(local_yearday(summer), 182);
    EXPECT_EQ(local_dst(summer), 0);
  }
}

TEST(TimeText, NewOneHoldsTheCurrentTimeAndAnEmptyText) {
  const TimeStamp before = platform::current_time();
  TimeText t;
  // Two clock reads bracket the construction, so a second ticking over cannot fail the test.
  EXPECT_GE(t.stamp, before);
  EXPECT_LE(t.stamp, platform::current_time());
  EXPECT_EQ(t.text[0], '\0');
  EXPECT_EQ(sizeof t.text, 26u);
}

TEST(TimeText, StartTimeIsStampedBeforeMain) {
  EXPECT_GT(start_time.stamp, 1700000000);
  EXPECT_LE(start_time.stamp, platform::current_time());
  EXPECT_EQ(start_time.text[0], '\0');
}

}  // namespace
}  // namespace zeph
