#include "platform/file_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/scoped_tz.h"
#include "testing/scratch_dir.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;
using namespace std::chrono;

// Seconds since 1970 of a UTC civil time, computed independently of the code
// under test.
std::int64_t utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  const sys_days day{year{y} / month{mo} / std::chrono::day{d}};
  return duration_cast<seconds>(day.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

// Does not check month or day, so tests can build invalid words: month 13 still fits its four bits
// and arrives as 13.
constexpr std::uint16_t date_word(int y, int mo, int d) {
  return static_cast<std::uint16_t>(((y - 1980) & 0x7F) << 9 | mo << 5 | d);
}
// Halving drops an odd second, so 59 and 58 give the same word. Hour 24 and minute 60 fit their
// fields and can be used as bad input.
constexpr std::uint16_t time_word(int h, int mi, int s) {
  return static_cast<std::uint16_t>(h << 11 | mi << 5 | s / 2);
}

// In this notation the sign counts westward, so JST-9 is nine hours ahead of UTC: 15:00 UTC on 31
// December 1979 is midnight on 1 January 1980. It has no daylight saving, unlike the zone below.
const TimeZone kJst = parse_time_zone("JST-9");
const TimeZone kEastern = parse_time_zone("EST5EDT");

// Serves both directions: packing goes from t to words, unpacking from words to t. Rows for
// unpacking need an even second, since the words cannot return an odd one.
struct PackCase {
  const char* what;
  TimeZone zone;
  std::int64_t t;
  DosFileTime words;
};

// The rows sit where calendar arithmetic tends to slip. For example, 05:00 UTC on 1 March 2100 is
// midnight in the eastern zone, and a calendar that took 2100 for a leap year would give 29
// February.
TEST(DosTime, PacksLocalTimeWithinTheDosYears) {
  const PackCase cases[] = {
      {"first DOS moment", kJst, utc(1979, 12, 31, 15), {date_word(1980, 1, 1), 0}},
      {"odd second rounds down",
       kJst,
       utc(2024, 5, 6, 3, 34, 59),
       {date_word(2024, 5, 6), time_word(12, 34, 58)}},
      {"daylight saving",
       kEastern,
       utc(2001, 7, 1, 16),
       {date_word(2001, 7, 1), time_word(12, 0, 0)}},
      {"winter", kEastern, utc(2001, 1, 1, 17), {date_word(2001, 1, 1), time_word(12, 0, 0)}},
      {"past 2038 in daylight saving",
       kEastern,
       utc(2050, 7, 1, 16),
       {date_word(2050, 7, 1), time_word(12, 0, 0)}},
      {"2100 is no leap year", kEastern, utc(2100, 3, 1, 5), {date_word(2100, 3, 1), 0}},
      {"2104 is one", kJst, utc(2104, 2, 29, 3), {date_word(2104, 2, 29), time_word(12, 0, 0)}},
      {"last DOS moment",
       kJst,
       utc(2107, 12, 31, 14, 59, 59),
       {date_word(2107, 12, 31), time_word(23, 59, 58)}},
      {"year end crossing past 2038", kJst, utc(2060, 12, 31, 15), {date_word(2061, 1, 1), 0}},
  };
  for (const PackCase& c : cases) {
    DosFileTime words;
    ASSERT_TRUE(pack_dos_time(c.t, c.zone, words)) << c.what;
    EXPECT_EQ(words.date, c.words.date) << c.what;
    EXPECT_EQ(words.time, c.words.time) << c.what;
  }
  DosFileTime words;
  ASSERT_TRUE(pack_dos_time(utc(1979, 12, 31, 15), kJst, words));
  // Looks at the raw year field, so the 1980 base is checked without the help of date_word.
  EXPECT_EQ(words.date >> 9, 0);
}

TEST(DosTime, MomentsOutsideTheDosYearsAreRefusedOrClampedNeverWrapped) {
  const DosFileTime first{date_word(1980, 1, 1), 0};
  const DosFileTime last{date_word(2107, 12, 31), time_word(23, 59, 58)};
  EXPECT_EQ(kFirstDosTime, first);
  EXPECT_EQ(kLastDosTime, last);
  const struct {
    const char* what;
    std::int64_t t;
    std::optional<DosFileTime> packed;
    DosFileTime nearest;
  } cases[] = {
      {"last second of 1979 JST", utc(1979, 12, 31, 14, 59, 59), std::nullopt, first},
      {"1970", 0, std::nullopt, first},
      {"far past", -(1LL << 40), std::nullopt, first},
      {"first DOS moment", utc(1979, 12, 31, 15), first, first},
      {"last DOS second, odd", utc(2107, 12, 31, 14, 59, 59), last, last},
      {"first second of 2108 JST", utc(2107, 12, 31, 15), std::nullopt, last},
      {"far future", 1LL << 40, std::nullopt, last},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The marker must survive a refusal; a successful pack overwrites it. The same moment then
    // goes to nearest_dos_time, which has to answer in both cases.
    DosFileTime words{0x1234, 0x5678};
    EXPECT_EQ(pack_dos_time(c.t, kJst, words), c.packed.has_value());
    EXPECT_EQ(words, c.packed.value_or(DosFileTime{0x1234, 0x5678}));
    EXPECT_EQ(nearest_dos_time(c.t, kJst), c.nearest);
  }
}

TEST(DosTime, UnpacksToTheMomentInLocalTime) {
  const PackCase cases[] = {
      {"first DOS moment", kJst, utc(1979, 12, 31, 15), {date_word(1980, 1, 1), 0}},
      {"daylight saving",
       kEastern,
       utc(2001, 7, 1, 16),
       {date_word(2001, 7, 1), time_word(12, 0, 0)}},
      {"past 2038 in daylight saving",
       kEastern,
       utc(2050, 7, 1, 16),
       {date_word(2050, 7, 1), time_word(12, 0, 0)}},
      {"2100 after February", kEastern, utc(2100, 3, 1, 5), {date_word(2100, 3, 1), 0}},
      {"2107 read from year field 127",
       kJst,
       utc(2107, 12, 31, 14, 59, 58),
       {date_word(2107, 12, 31), time_word(23, 59, 58)}},
  };
  for (const PackCase& c : cases) {
    std::int64_t t = 0;
    ASSERT_TRUE(unpack_dos_time(c.words, c.zone, t)) << c.what;
    EXPECT_EQ(t, c.t) << c.what;
  }
}

TEST(DosTime, RoundTripsEveryEvenSecondAcrossTheRange) {
  for (const TimeZone& zone : {kJst, kEastern}) {
    // The step is 89 days, 7 hours and 7 seconds, so samples drift through seasons and hours and
    // alternate between even and odd seconds. Starting on 2 January matters: midnight UTC on 1
    // January 1980 is still 1979 in the eastern zone and would not pack.
    for (std::int64_t t = utc(1980, 1, 2); t < utc(2107, 12, 1); t += 86400LL * 89 + 3601 * 7) {
      DosFileTime words;
      std::int64_t back = 0;
      ASSERT_TRUE(pack_dos_time(t, zone, words)) << t;
      ASSERT_TRUE(unpack_dos_time(words, zone, back)) << t;
      // The hour that occurs twice in autumn reads back as standard time.
      const std::int64_t expected = t - (t % 2 + 2) % 2;
      if (back != expected) {
        // For example, 1:30 daylight time on the autumn change day is 05:30 UTC, but its words
        // read back as 1:30 standard time, 06:30 UTC, one hour later.
        EXPECT_EQ(back, expected + 3600) << t;
      }
    }
  }
}

// Each row breaks one field and keeps the others valid. The last gives the time word directly: 30
// in the seconds field means 60 seconds.
TEST(DosTime, RefusesWordsWithAFieldOutOfRange) {
  const DosFileTime cases[] = {
      {date_word(2001, 0, 1), 0},
      {date_word(2001, 13, 1), 0},
      {date_word(2001, 2, 29), 0},
      {date_word(2001, 4, 31), 0},
      {date_word(2001, 1, 0), 0},
      {date_word(2001, 1, 1), time_word(24, 0, 0)},
      {date_word(2001, 1, 1), time_word(0, 60, 0)},
      {date_word(2001, 1, 1), 30},
  };
  for (const DosFileTime& words : cases) {
    std::int64_t t = 12345;
    EXPECT_FALSE(unpack_dos_time(words, kJst, t)) << words.date << " " << words.time;
    EXPECT_EQ(t, 12345);
  }
  // The counterpart of the refused 29 February 2001: 2000 is divisible by 400 and so a leap year.
  std::int64_t t = 0;
  EXPECT_TRUE(unpack_dos_time({date_word(2000, 2, 29), 0}, kJst, t));
}

// Fixes TZ for one test and restores it afterwards.
class FileTimeTest : public ::testing::Test {
 protected:
  // Reads the time by path, independently of the File class. EXPECT is used because ASSERT cannot
  // appear in a function that returns a value; if stat fails, the zeroed struct yields 0.
  std::int64_t mtime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim.tv_sec;
  }
  // Without a fixed zone, the UTC moments expected below would depend on the machine running the
  // test.
  zeph::testing::ScopedTz tz_{"JST-9"};
  ScratchDir dir_;
};

TEST_F(FileTimeTest, SetsAndGetsTheLastWriteTimeThroughAnOpenFile) {
  dir_.write("f", "x");
  const std::string path = dir_.file("f");
  // The last DOS moment lies beyond 2^32 seconds after 1970, so a file system that cannot store
  // such times fails this test.
  const DosFileTime words{date_word(2107, 12, 31), time_word(23, 59, 58)};
  {
    File f = File::open(path.c_str(), "rb+");
    ASSERT_TRUE(f);
    ASSERT_TRUE(set_dos_file_time(f, words));
    DosFileTime got;
    ASSERT_TRUE(get_dos_file_time(f, got));
    EXPECT_EQ(got, words);
  }
  // Checked after the inner scope has closed the file, so closing must not disturb the time that
  // was set.
  EXPECT_EQ(mtime(path), utc(2107, 12, 31, 14, 59, 58));
}

TEST_F(FileTimeTest, FileTimesOutsideTheDosYearsReadAsTheNearestDosTime) {
  dir_.write("f", "x");
  const std::string path = dir_.file("f");
  const struct {
    std::int64_t mtime;
    DosFileTime words;
  } cases[] = {
      {utc(1975, 6, 1), kFirstDosTime},
      {-86400, kFirstDosTime},
      {utc(2200, 1, 1), kLastDosTime},
  };
  // The times are set through the system call, since DOS words cannot express them. Reading needs
  // no write access, so "rb" is enough.
  for (const auto& c : cases) {
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<std::time_t>(c.mtime);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    File f = File::open(path.c_str(), "rb");
    ASSERT_TRUE(f);
    DosFileTime got;
    ASSERT_TRUE(get_dos_file_time(f, got));
    EXPECT_EQ(got, c.words) << c.mtime;
  }
}

// The four bytes may still be buffered when the time is set. If they reached the file only on
// closing, its modification time would be the present one rather than 1999.
TEST_F(FileTimeTest, FlushesPendingOutputBeforeSettingTheTime) {
  const std::string path = dir_.file("w");
  {
    File f = File::open(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(f.write("data", 4), 4u);
    ASSERT_TRUE(set_dos_file_time(f, {date_word(1999, 9, 9), time_word(9, 9, 10)}));
  }
  EXPECT_EQ(dir_.read("w"), "data");
  EXPECT_EQ(mtime(path), utc(1999, 9, 9, 0, 9, 10));
}

// Covers both refusals: no open file, and an open file with month 13. The second must leave the
// file's existing time alone, so it is read beforehand and compared afterwards.
TEST_F(FileTimeTest, FailsOnAClosedFileOrBadWords) {
  File closed;
  DosFileTime got{1, 2};
  EXPECT_FALSE(get_dos_file_time(closed, got));
  EXPECT_EQ(got, (DosFileTime{1, 2}));
  EXPECT_FALSE(set_dos_file_time(closed, {date_word(2000, 1, 1), 0}));
  dir_.write("f", "x");
  File f = File::open(dir_.file("f").c_str(), "rb+");
  ASSERT_TRUE(f);
  const std::int64_t before = mtime(dir_.file("f"));
  EXPECT_FALSE(set_dos_file_time(f, {date_word(2000, 13, 1), 0}));
  EXPECT_EQ(mtime(dir_.file("f")), before);
}

}  // namespace
}  // namespace zeph::platform
