#include "zeph/util/time_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zeph/platform/clock.h"
#include "testing/scoped_tz.h"
#include "zeph/util/time_format.h"

namespace zeph {
namespace {

using testing::ScopedTz;

struct Parsed {
  std::int16_t result;
  TimeStamp stamp;
};

Parsed parse(const std::string& text) {
  Parsed p{};
  p.stamp = 12345;  // overwritten in every case
  p.result = parse_date_time(p.stamp, text.c_str());
  return p;
}

// Texts that name a fixed moment, 0 returned.
struct Absolute {
  std::string text;
  TimeStamp stamp;
};

void expect_absolute(const char* zone, const std::vector<Absolute>& cases) {
  ScopedTz tz(zone);
  for (const auto& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.result, 0) << zone << " \"" << c.text << "\"";
    EXPECT_EQ(p.stamp, c.stamp) << zone << " \"" << c.text << "\"";
  }
}

TEST(ParseDateTime, AcceptsDatesAndTimesOfFixedMoments) {
  const TimeStamp jan1 = 946652400;  // 2000-01-01 00:00:00 JST
  expect_absolute("JST-9",
                  {
                      {"2000/01/01", jan1},
                      {"2000-01-01", jan1},
                      {"2000/1-1", jan1},
                      {"100/1/1", jan1},  // 2000 and 100 are the same year
                      {"99/12/31", 946566000},
                      {"1999/12/31", 946566000},
                      {"105-3-4", 1109862000},  // 2005-03-04
                      {"2000/01/01 12:34:56", 946697696},
                      {"2000/01/01   12:34:56 and more words", 946697696},
                      {"2001/02/03 04:05:06", 981140706},
                      {"2000/01/01 12", 946695600},
                      {"2000/01/01 12:00:00:99", 946695600},  // after the seconds: ignored
                      {"2000/01/01x", jan1},                  // after the third number: ignored
                      {"2000/01/01/05", jan1},
                      {"2000/01/01\t12", jan1},  // only a space separates words
                      // Fields that run over carry.
                      {"2000/01/32", 949330800},           // 2000-02-01
                      {"2000/13/01", 978274800},           // 2001-01-01
                      {"2000/01/01 10:60", 946692000},     // 11:00
                      {"2000/01/01 23:59:60", 946738800},  // 2000-01-02 00:00
                      // A negative number counts back: day -1 of March is 28 February.
                      {"2000/03/-1", 951663600},
                      // Numbers are clamped to 16 bits, so a huge one stays huge.
                      {"2000/01/01 12:00:65537", 946695600 + 32767},
                      {"2038/01/19 12:14:07", std::numeric_limits<TimeStamp>::max()},
                      // Short years: 00-69 are 2000-2069, 70-99 1970-1999.
                      {"00/01/01", jan1},
                      {"0/1/1", jan1},
                      {"26/12/20", 1797692400},  // 2026-12-20
                      {"37/12/31", 2145798000},
                      {"70/01/02", 54000},       // 1970-01-02
                      {"099/12/31", 946566000},  // three digits: years since 1900
                      // Words of up to 256 characters are taken, later words of any size ignored.
                      {"2000/01/01" + std::string(246, 'x'), jan1},
                      {"2000/01/01 12:00:00" + std::string(248, 'x'), 946695600},
                      {"2000/01/01 12:00 " + std::string(5000, 'x'), 946695600},
                  });
  expect_absolute("EST5EDT", {
                                 {"2000/01/01", 946702800},
                                 {"2000/07/01 08:00:00", 962452800},
                                 {"2038/01/18 22:14:07", std::numeric_limits<TimeStamp>::max()},
                                 {"70/1/1", 18000},
                             });
}

TEST(ParseDateTime, RefusesOtherTextsAndLeavesTheCurrentTime) {
  const std::vector<std::string> texts = {
      "",
      " ",
      " 2000/01/01",  // empty first word
      "0",
      "00",
      "00/5",  // a zero day or month is no year
      "0000/01/01",
      "/1/1",  // a missing year
      "2000/0/1",
      "2000/1/0",
      "12/0",
      "2000/",
      "2000/01/",  // ends in a separator
      "2000//01",
      "2000.01.01",
      "+5",  // the sign stays before the cursor
      "2000/\t1/1",
      "abc",
      "12:30x",
      "12.30",
      "2000/01/01\t12:00",  // one word, and with ':' it is a time
      "2000/01/01 x",
      "2000/01/01 12.30",
      "12:34 2000/01/01",
      "2000/01/01" + std::string(247, 'x'),  // a word over 256 characters
      "2000/01/01 12:00:00" + std::string(249, 'x'),
      std::string(100000, '1'),
      // Moments a TimeStamp cannot hold.
      "2038/01/19 12:14:08",
      "1900/01/01",
      "1900/1/1",
      "1969/12/31",
      "69/12/31",  // 2069
      "2000/01/65537",
  };
  for (const char* zone : {"JST-9", "EST5EDT"}) {
    ScopedTz tz(zone);
    for (const auto& text : texts) {
      const TimeStamp before = platform::current_time();
      const Parsed p = parse(text);
      const TimeStamp after = platform::current_time();
      EXPECT_EQ(p.result, -1) << zone << " \"" << text << "\"";
      EXPECT_GE(p.stamp, before) << zone << " \"" << text << "\"";
      EXPECT_LE(p.stamp, after) << zone << " \"" << text << "\"";
    }
  }
  TimeStamp stamp = 0;
  EXPECT_EQ(parse_date_time(stamp, nullptr), -1);
  EXPECT_GT(stamp, 0);
}

TEST(ParseDatePart, TheYearAsWrittenDecidesBetweenShortAndFullYears) {
  const struct {
    const char* word;
    int years_since_1900;  // or -1000 when refused
  } cases[] = {
      {"0/1/1", 100},  {"00/1/1", 100}, {"9/1/1", 109},     {"69/1/1", 169},  {"70/1/1", 70},
      {"99/1/1", 99},  {"099/1/1", 99}, {"100/1/1", 100},   {"1969/1/1", 69}, {"2069/1/1", 169},
      {"1900/1/1", 0}, {"-5/1/1", -5},  {"000/1/1", -1000}, {"/1/1", -1000},  {"00/0/1", -1000},
  };
  for (const auto& c : cases) {
    platform::LocalTime work;
    work.year = 12345;
    const std::int16_t result = parse_date_part(c.word, work);
    if (c.years_since_1900 == -1000) {
      EXPECT_EQ(result, -1) << c.word;
    } else {
      EXPECT_EQ(result, 0) << c.word;
      EXPECT_EQ(work.year, c.years_since_1900) << c.word;
    }
  }
  // The day-only and month/day forms take no short year: a zero is refused.
  platform::LocalTime work;
  EXPECT_EQ(parse_date_part("00", work), -1);
  EXPECT_EQ(parse_date_part("0/5", work), -1);
}

TEST(ParseDateTime, EveryDayFormatDateWritesReadsBack) {
  for (const char* zone : {"JST-9", "EST5EDT"}) {
    ScopedTz tz(zone);
    platform::LocalTime noon;
    noon.year = 70;
    noon.day = 2;
    noon.hour = 12;
    int days = 0;
    // Noon of each day, up to the last one whose noon a TimeStamp holds.
    for (std::int64_t t = platform::from_local_time(noon);
         t <= std::numeric_limits<TimeStamp>::max(); t += 86400, ++days) {
      const platform::LocalTime day = platform::to_local_time(static_cast<TimeStamp>(t));
      if (day.year == 138 && day.month == 0 && day.day == 19) break;
      TimeText text(static_cast<TimeStamp>(t));
      const std::string written = format_date(text);
      const Parsed p = parse(written);
      ASSERT_EQ(p.result, 0) << zone << " " << written;
      const platform::LocalTime read = platform::to_local_time(p.stamp);
      ASSERT_EQ(read.year, day.year) << zone << " " << written;
      ASSERT_EQ(read.yearday, day.yearday) << zone << " " << written;
      ASSERT_EQ(read.hour * 3600 + read.minute * 60 + read.second, 0) << zone << " " << written;
    }
    EXPECT_EQ(days, 24854) << zone;  // 1970-01-02 to 2038-01-18
  }
}

// Texts whose moment depends on today. Fields left at kNow keep the current
// local value; month is 1-12 as written.
constexpr int kNow = std::numeric_limits<int>::min();

struct Relative {
  const char* text;
  int year, month, day, hour, minute, second;
};

const Relative kRelative[] = {
    {"15", kNow, kNow, 15, 0, 0, 0},   // a day of this month
    {"12/25", kNow, 12, 25, 0, 0, 0},  // month and day of this year
    {"2/30", kNow, 2, 30, 0, 0, 0},    // carried into March
    // Month -5, day 5: the cursor stays before the sign, which then separates.
    // It counts back to July of last year.
    {"-5", kNow, -5, 5, 0, 0, 0},
    {"12:34:56", kNow, kNow, kNow, 12, 34, 56},
    {"12:34", kNow, kNow, kNow, 12, 34, 0},
    {"12:", kNow, kNow, kNow, 12, 0, 0},
    {"0:0:0", kNow, kNow, kNow, 0, 0, 0},
    {"12:34:56:78", kNow, kNow, kNow, 12, 34, 56},
    {"12:34:56pm", kNow, kNow, kNow, 12, 34, 56},
    {"23:59:60", kNow, kNow, kNow, 23, 59, 60},  // carried into tomorrow
};

TimeStamp expected_stamp(const Relative& c, const platform::LocalTime& now) {
  platform::LocalTime lt = now;
  if (c.year != kNow) lt.year = c.year - 1900;
  if (c.month != kNow) lt.month = c.month - 1;
  if (c.day != kNow) lt.day = c.day;
  lt.hour = c.hour;
  lt.minute = c.minute;
  lt.second = c.second;
  return platform::from_local_time(lt);
}

bool same_local_day(TimeStamp a, TimeStamp b) {
  const platform::LocalTime x = platform::to_local_time(a);
  const platform::LocalTime y = platform::to_local_time(b);
  return x.year == y.year && x.yearday == y.yearday;
}

TEST(ParseDateTime, DatesAndTimesWithoutYearOrDayTakeThemFromNow) {
  for (const char* zone : {"JST-9", "EST5EDT"}) {
    ScopedTz tz(zone);
    std::vector<Parsed> results;
    TimeStamp before = 0;
    // The expectations come from the day the parses ran in; run once more
    // if midnight passed in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
      results.clear();
      before = platform::current_time();
      for (const auto& c : kRelative) results.push_back(parse(c.text));
      if (same_local_day(before, platform::current_time())) break;
    }
    const platform::LocalTime now = platform::to_local_time(before);
    for (std::size_t i = 0; i < std::size(kRelative); ++i) {
      EXPECT_EQ(results[i].result, 0) << zone << " \"" << kRelative[i].text << "\"";
      EXPECT_EQ(results[i].stamp, expected_stamp(kRelative[i], now))
          << zone << " \"" << kRelative[i].text << "\"";
    }
  }
}

TEST(ParseDateTime, AnyBytesGiveADefinedResult) {
  ScopedTz tz("JST-9");
  std::mt19937 random(20240601);
  const std::string alphabet = "0123456789/-:+  \t x\x80\xff";
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = random() % 300;
    // An exact-size buffer, so a read past the zero byte shows in the
    // sanitizer build.
    auto text = std::make_unique<char[]>(length + 1);
    for (std::size_t i = 0; i < length; ++i) {
      text[i] = alphabet[random() % alphabet.size()];
    }
    text[length] = '\0';
    const TimeStamp before = platform::current_time();
    TimeStamp stamp = 0;
    const std::int16_t result = parse_date_time(stamp, text.get());
    ASSERT_TRUE(result == 0 || result == -1) << text.get();
    if (result == -1) {
      ASSERT_GE(stamp, before) << text.get();
      ASSERT_LE(stamp, platform::current_time()) << text.get();
    }
  }
}

}  // namespace
}  // namespace zeph
