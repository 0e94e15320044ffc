/*
 * Runs the thirteen local-time formatters and the duration formatter on fixed time stamps and
 * compares the exact bytes they leave in TimeText. kFormats ties each formatter to its table entry
 * and to a readable pattern, while kMoments holds the expected texts in the same order, so one
 * index serves both. Expected texts are written in UTF-8 and converted to Shift-JIS before
 * comparing. A time zone is set ahead of each local-time call, and the text is often filled with X
 * to show which bytes were written.
 */
#include "zeph/util/time_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "testing/iconv.h"
#include "testing/scoped_tz.h"

namespace zeph {
namespace {

using testing::ScopedTz;

// The readable UTF-8 form converted to Shift-JIS bytes by the C library.
std::string to_shift_jis(const std::string& utf8) {
  const auto sjis = testing::convert_encoding(utf8, "UTF-8", "SHIFT_JIS");
  // A failed conversion is recorded but the test goes on with "", so the caller's comparison
  // usually reports the affected format as well.
  EXPECT_TRUE(sjis.has_value()) << utf8;
  return sjis.value_or("");
}

using Formatter = char* (*)(TimeText&);

struct FormatEntry {
  const char* name;
  Formatter format;
  // Refers to the entry that the formatter itself uses, so the tests check its real pattern and
  // limit and not a copy.
  const TimeFormat& table_entry;
  const char* readable_pattern;
};

// Row i belongs to texts[i] of each Moment. A new row needs a text at the same place in each
// moment and a larger array there.
const FormatEntry kFormats[] = {
    {"date_time", format_date_time, time_formats::kDateTime, "%y/%m/%d %H:%M:%S"},
    {"long_date_time", format_long_date_time, time_formats::kLongDateTime, "%Y/%m/%d %H:%M:%S"},
    {"kanji_date_time", format_kanji_date_time, time_formats::kKanjiDateTime,
     "%y年%m月%d日 %H時%M分%S秒"},
    {"month_day_time", format_month_day_time, time_formats::kMonthDayTime, "%m/%d %H:%M"},
    {"kanji_month_day_time", format_kanji_month_day_time, time_formats::kKanjiMonthDayTime,
     "%m月%d日 %H時%M分"},
    {"date", format_date, time_formats::kDate, "%y/%m/%d"},
    {"kanji_date", format_kanji_date, time_formats::kKanjiDate, "%y年%m月%d日"},
    {"month_day", format_month_day, time_formats::kMonthDay, "%m/%d"},
    {"kanji_month_day", format_kanji_month_day, time_formats::kKanjiMonthDay, "%m月%d日"},
    {"time", format_time, time_formats::kTime, "%H:%M:%S"},
    {"kanji_time", format_kanji_time, time_formats::kKanjiTime, "%H時%M分%S秒"},
    {"hour_minute", format_hour_minute, time_formats::kHourMinute, "%H:%M"},
    {"kanji_hour_minute", format_kanji_hour_minute, time_formats::kKanjiHourMinute, "%H時%M分"},
};

TEST(TimeFormat, PatternsAreTheShiftJisOfTheirReadableForms) {
  for (const auto& f : kFormats) {
    EXPECT_EQ(f.table_entry.pattern, to_shift_jis(f.readable_pattern)) << f.name;
  }
}

// Each format's text of one moment, all thirteen in table order.
struct Moment {
  // A POSIX zone string counts the offset westward: JST-9 is nine hours ahead of UTC, EST5EDT five
  // hours behind it, or four in daylight saving time.
  const char* tz;
  TimeStamp stamp;
  const char* texts[13];
};

// The same stamp under two zones shows that the date follows local time: 946684800 is 2000 in
// Japan but still 1999-12-31 19:00 under EST5EDT. The largest and smallest stamps cover the ends
// of the range; the smallest falls in 1901 and prints 01, just as 2001 does.
const Moment kMoments[] = {
    {"JST-9",
     981140706,  // 2001-02-03 04:05:06 JST: every field a single digit
     {"01/02/03 04:05:06", "2001/02/03 04:05:06", "01年02月03日 04時05分06秒", "02/03 04:05",
      "02月03日 04時05分", "01/02/03", "01年02月03日", "02/03", "02月03日", "04:05:06",
      "04時05分06秒", "04:05", "04時05分"}},
    {"JST-9",
     946684800,  // 2000-01-01 00:00:00 UTC
     {"00/01/01 09:00:00", "2000/01/01 09:00:00", "00年01月01日 09時00分00秒", "01/01 09:00",
      "01月01日 09時00分", "00/01/01", "00年01月01日", "01/01", "01月01日", "09:00:00",
      "09時00分00秒", "09:00", "09時00分"}},
    {"EST5EDT",
     946684800,
     {"99/12/31 19:00:00", "1999/12/31 19:00:00", "99年12月31日 19時00分00秒", "12/31 19:00",
      "12月31日 19時00分", "99/12/31", "99年12月31日", "12/31", "12月31日", "19:00:00",
      "19時00分00秒", "19:00", "19時00分"}},
    {"EST5EDT",
     962452800,  // 2000-07-01 12:00:00 UTC, daylight saving
     {"00/07/01 08:00:00", "2000/07/01 08:00:00", "00年07月01日 08時00分00秒", "07/01 08:00",
      "07月01日 08時00分", "00/07/01", "00年07月01日", "07/01", "07月01日", "08:00:00",
      "08時00分00秒", "08:00", "08時00分"}},
    {"JST-9",
     std::numeric_limits<TimeStamp>::max(),  // 2038-01-19 03:14:07 UTC
     {"38/01/19 12:14:07", "2038/01/19 12:14:07", "38年01月19日 12時14分07秒", "01/19 12:14",
      "01月19日 12時14分", "38/01/19", "38年01月19日", "01/19", "01月19日", "12:14:07",
      "12時14分07秒", "12:14", "12時14分"}},
    {"EST5EDT",
     std::numeric_limits<TimeStamp>::max(),
     {"38/01/18 22:14:07", "2038/01/18 22:14:07", "38年01月18日 22時14分07秒", "01/18 22:14",
      "01月18日 22時14分", "38/01/18", "38年01月18日", "01/18", "01月18日", "22:14:07",
      "22時14分07秒", "22:14", "22時14分"}},
    {"JST-9",
     std::numeric_limits<TimeStamp>::min(),  // 1901-12-13 20:45:52 UTC
     {"01/12/14 05:45:52", "1901/12/14 05:45:52", "01年12月14日 05時45分52秒", "12/14 05:45",
      "12月14日 05時45分", "01/12/14", "01年12月14日", "12/14", "12月14日", "05:45:52",
      "05時45分52秒", "05:45", "05時45分"}},
};

TEST(TimeFormat, EachFormatGivesItsExactBytes) {
  for (const auto& m : kMoments) {
    // Must stand before the formatter call, because the stamp is turned into local time inside
    // that call.
    ScopedTz tz(m.tz);
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
      const auto& f = kFormats[i];
      TimeText t(m.stamp);
      // With X in each byte, a zero found later can only come from the formatter.
      std::memset(t.text, 'X', sizeof t.text);
      const char* result = f.format(t);
      const std::string where = std::string(f.name) + " " + m.tz + " " + std::to_string(m.stamp);
      EXPECT_EQ(result, t.text) << where;
      EXPECT_EQ(t.stamp, m.stamp) << where;
      // An ASSERT, because the lines below read the text up to its zero byte and would run on if
      // none lay within the limit.
      ASSERT_NE(std::memchr(t.text, '\0', f.table_entry.limit), nullptr) << where;
      EXPECT_EQ(std::string(t.text), to_shift_jis(m.texts[i])) << where;
      EXPECT_LT(std::strlen(t.text), f.table_entry.limit) << where;
    }
  }
}

// Nineteen characters need a limit of at least 20, since the formatter keeps one byte of the limit
// for the zero.
TEST(TimeFormat, LongDateTimeHasAllNineteenCharacters) {
  ScopedTz tz("JST-9");
  TimeText t(981140706);
  EXPECT_STREQ(format_long_date_time(t), "2001/02/03 04:05:06");
  EXPECT_EQ(std::strlen(t.text), 19u);
}

// Digits are dropped one by one: a limit of 3 leaves two bytes, so 2001 is cut to 20. The doubled
// percent sign is not reduced to one as strftime would do: in "%q%%%y" only the last sign starts a
// conversion. The long pattern ends after 25 characters because the text itself holds 26 bytes,
// less than the limit of 100.
TEST(TimeFormat, TheLimitCutsAConversionAndNothingBehindItIsTouched) {
  ScopedTz tz("JST-9");
  const struct {
    TimeFormat format;
    const char* text;
  } cases[] = {
      {{"%Y/%m", 3}, "20"},                                      // cut inside %Y
      {{"%Y/%m", 6}, "2001/"},                                   // %m dropped whole
      {{"ab%", 26}, "ab%"},                                      // a lone '%' is copied
      {{"%q%%%y", 26}, "%q%%01"},                                // so is any other conversion
      {{"%Y%Y%Y%Y%Y%Y%Y%Y", 100}, "2001200120012001200120012"},  // capped at the text
  };
  for (const auto& c : cases) {
    TimeText t(981140706);
    std::memset(t.text, 'X', sizeof t.text);
    format_local_time(t, c.format);
    const std::size_t length = std::strlen(c.text);
    EXPECT_EQ(std::string(t.text), c.text) << c.format.pattern;
    // Starts one past the zero byte, which stands at index length.
    for (std::size_t i = length + 1; i < sizeof t.text; ++i) {
      EXPECT_EQ(t.text[i], 'X') << c.format.pattern << " byte " << i;
    }
  }
  TimeText t(981140706);
  std::memset(t.text, 'X', sizeof t.text);
  // A limit of 0 leaves no room for the zero byte either, so the text keeps its old content.
  format_local_time(t, {"%Y", 0});
  EXPECT_EQ(t.text[0], 'X');
}

// No zone is set, as a duration is plain elapsed seconds. The sign is printed once before the
// split magnitude: -61 becomes 61, which is 0 hours, 1 minute and 1 second. The smallest stamp has
// the magnitude 2147483648, or 596523 hours and 848 seconds, hence 14:08, one second more than the
// largest.
TEST(TimeFormat, DurationShowsSignAndTrueHours) {
  const struct {
    TimeStamp seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {-61, "-00:01:01"},
      {-3600, "-01:00:00"},
      {360000, "100:00:00"},
      {32768 * 3600 + 1, "32768:00:01"},  // past what 16-bit hours could hold
      {std::numeric_limits<TimeStamp>::max(), "596523:14:07"},
      {std::numeric_limits<TimeStamp>::min(), "-596523:14:08"},
  };
  for (const auto& c : cases) {
    TimeText t(c.seconds);
    EXPECT_STREQ(format_duration(t), c.text) << c.seconds;
    EXPECT_EQ(t.stamp, c.seconds);
  }
}

}  // namespace
}  // namespace zeph
