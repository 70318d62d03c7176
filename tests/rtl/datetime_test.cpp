// Date-time values: encoding, time stamps, formatting and parsing.
#include "platform/rtl/datetime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "platform/rtl/sysutils.h"

namespace qel {
namespace {

// Day numbers count from 1899-12-30 as 0. The table pins the epoch, the days next to it, two leap
// days and both ends of the year range 1..9999. Day 0 gives 7, which the inline comment makes
// Saturday.
TEST(DateTime, KnownDayNumbers) {
  struct Case {
    int y, m, d;
    double value;
    int dayOfWeek;  // 1 = Sunday
  };
  const Case cases[] = {
      {1899, 12, 30, 0, 7},    {1899, 12, 31, 1, 1},   {1900, 1, 1, 2, 2},
      {1899, 12, 29, -1, 6},   {2000, 1, 1, 36526, 7}, {2000, 2, 29, 36585, 3},
      {2024, 2, 29, 45351, 5}, {1, 1, 1, -693593, 2},  {9999, 12, 31, 2958465, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.value, y, m, d);
    // Packing y*10000+m*100+d checks all three fields in one comparison; for example, 2000-02-29
    // becomes 20000229.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    EXPECT_EQ(DayOfWeek(c.value), c.dayOfWeek) << c.y << "-" << c.m << "-" << c.d;
  }
}

// Walks every day from 0001-01-01 to 9999-12-31, about 3.65 million of them. ASSERT stops at the
// first mismatch instead of reporting every following day as well.
TEST(DateTime, EveryDayOfTheCalendarRoundTrips) {
  TDateTime expected = EncodeDate(1, 1, 1);
  for (int y = 1; y <= 9999; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= DaysInMonth(y, m); ++d) {
        ASSERT_EQ(EncodeDate(y, m, d), expected) << y << "-" << m << "-" << d;
        int yy, mm, dd;
        DecodeDate(expected, yy, mm, dd);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
        // Each day must add exactly 1.0, so a month or year end can leave no gap and no repeat.
        expected += 1;
      }
}

TEST(DateTime, LeapYearsAndBadArguments) {
  // Gregorian rule: years divisible by 4 are leap, except century years not divisible by 400. So
  // 1600 and 2000 are leap, but 1700, 1900 and 2100 are not.
  for (int y : {1600, 2000, 2004, 2024, 4}) EXPECT_TRUE(IsLeapYear(y)) << y;
  for (int y : {1700, 1900, 2100, 2023, 1}) EXPECT_FALSE(IsLeapYear(y)) << y;
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  // An impossible month gives 0 rather than raising.
  EXPECT_EQ(DaysInMonth(2024, 13), 0);
  // The sentinel 123 shows that TryEncodeDate leaves its output untouched in every failing case
  // below.
  TDateTime v = 123;
  // The failures are Feb 29 in a non-leap year, years 0 and 10000 outside the range, month 0, and
  // April 31.
  for (auto bad : {std::array<int, 3>{2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2024, 0, 1}, {2024, 4, 31}}) {
    EXPECT_FALSE(TryEncodeDate(bad[0], bad[1], bad[2], v));
    EXPECT_THROW(EncodeDate(bad[0], bad[1], bad[2]), EConvertError);
  }
  EXPECT_EQ(v, 123);  // untouched on failure
  for (auto bad :
       {std::array<int, 4>{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}})
    EXPECT_THROW(EncodeTime(bad[0], bad[1], bad[2], bad[3]), EConvertError);
  // -693594 is one day before 0001-01-01 (-693593), and 2958466 is one day after 9999-12-31. NaN,
  // infinity and 1e300 must raise instead of wrapping into some date.
  for (double bad : {double(NAN), double(INFINITY), -693594.0, 2958466.0, 1e300}) {
    int y, m, d;
    EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
    EXPECT_THROW(DateTimeToTimeStamp(bad), EConvertError) << bad;
  }
}

TEST(DateTime, TimesBeforeTheEpochCountForwardFromMidnight) {
  // For a negative day the time fraction lies further from zero. Day -1 plus 6:00 (0.25) is -1.25,
  // not -0.75.
  const TDateTime v = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  EXPECT_EQ(v, -1.25);
  int y, m, d, h, n, s, ms;
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  // DateOf keeps day -1, and TimeOf returns the positive quarter day counted from that day's
  // midnight.
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
  // DateDelta is the time-stamp day of 1899-12-30, as the EncodeTime check below shows. So day -1
  // maps to DateDelta - 1, and 6:00 maps to a quarter of MSecsPerDay.
  EXPECT_EQ(DateTimeToTimeStamp(-1.25).Date, DateDelta - 1);
  EXPECT_EQ(DateTimeToTimeStamp(-1.25).Time, MSecsPerDay / 4);
}

TEST(DateTime, DecodingRoundsToTheMillisecondConsistently) {
  // 86399.9996 s is 0.4 ms short of midnight. Rounding to the nearest millisecond must carry into
  // 2024-01-01 00:00:00.000, not produce hour 24 or 1000 ms.
  const TDateTime almostMidnight = EncodeDate(2023, 12, 31) + 86399.9996 / SecsPerDay;
  int y, m, d, h, n, s, ms;
  DecodeDateTime(almostMidnight, y, m, d, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240101);
  // No part can be negative, so a sum of zero means every time part is zero.
  EXPECT_EQ(h + n + s + ms, 0);
  const TTimeStamp ts = DateTimeToTimeStamp(almostMidnight);
  EXPECT_EQ(ts.Time, 0);
  EXPECT_EQ(ts.Date, DateTimeToTimeStamp(EncodeDate(2024, 1, 1)).Date);
}

// The conversions at the dataset boundary are exact inverses for every whole
// millisecond: time stamp -> date-time -> time stamp, and the milliseconds
// form.
TEST(DateTime, TimeStampsAreExactInverses) {
  // Day 1 is the first valid time-stamp day and 3652059 the last one (3652060 is rejected below).
  // DateDelta ± 1 surround the epoch, and 730120 is the day used for 2000-01-01 further down.
  const int days[] = {1, 2, 366, DateDelta - 1, DateDelta, DateDelta + 1, 730120, 3652058, 3652059};
  std::vector<int> times;
  // Times cover the first and last 3000 ms of the day, a prime stride of 7919 ms across the whole
  // day, and noon.
  for (int t = 0; t < 3000; ++t) times.push_back(t);
  for (int t = MSecsPerDay - 3000; t < MSecsPerDay; ++t) times.push_back(t);
  for (int t = 0; t < MSecsPerDay; t += 7919) times.push_back(t);
  times.push_back(MSecsPerDay / 2);
  for (int day : days)
    for (int t : times) {
      const TTimeStamp ts{t, day};
      const TDateTime dt = TimeStampToDateTime(ts);
      const TTimeStamp back = DateTimeToTimeStamp(dt);
      ASSERT_TRUE(back.Date == day && back.Time == t) << day << " " << t;
      // Converting back must give the identical double, not merely a close one.
      ASSERT_EQ(TimeStampToDateTime(back), dt);
      const TTimeStamp fromMs = MSecsToTimeStamp(TimeStampToMSecs(ts));
      ASSERT_TRUE(fromMs.Date == day && fromMs.Time == t);
    }
  // The encoding agrees: a date and a time encoded separately give the same
  // number as the time stamp.
  EXPECT_EQ(TimeStampToDateTime({45296789, 730120}), EncodeDateTime(2000, 1, 1, 12, 34, 56, 789));
  EXPECT_EQ(TimeStampToDateTime({12345, DateDelta}), EncodeTime(0, 0, 12, 345));
  // The milliseconds form is Date * MSecsPerDay + Time, so {Time 5, Date 2} is two days plus 5 ms.
  EXPECT_EQ(TimeStampToMSecs({5, 2}), 2LL * MSecsPerDay + 5);
}

TEST(DateTime, InvalidTimeStampsRaise) {
  // Date 0 lies before the first valid day. Time -1 and Time MSecsPerDay fall outside [0,
  // MSecsPerDay). Day 3652060 is past the last day.
  for (TTimeStamp bad :
       {TTimeStamp{0, 0}, TTimeStamp{-1, 5}, TTimeStamp{MSecsPerDay, 5}, TTimeStamp{0, 3652060}})
    EXPECT_THROW(TimeStampToDateTime(bad), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(-1), EConvertError);
  // 5 ms falls on day 0, which is invalid, so even a small positive count raises.
  EXPECT_THROW(MSecsToTimeStamp(5), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(int64_t{3652060} * MSecsPerDay), EConvertError);
}

TEST(DateTime, NowIsSane) {
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
  // Date() carries no time fraction, and Time() lies in [0, 1).
  EXPECT_EQ(Date(), std::floor(Date()));
  EXPECT_GE(Time(), 0);
  EXPECT_LT(Time(), 1);
}

TEST(DateTime, FormatSpecifiers) {
  // The 42 ms shows as "042" under zzz and as "42" under z.
  const TDateTime v = EncodeDateTime(2005, 4, 3, 14, 5, 9, 42);  // a Sunday
  const TDateTime morning = EncodeDateTime(2005, 4, 3, 0, 7, 0, 0);
  struct Case {
    const char* format;
    TDateTime value;
    const char* expected;
  };
  // In the cases below, "c" drops the time when the fraction is zero. Quotes make their text
  // literal, an unterminated quote takes the rest of the format literally, and year 1 pads to four
  // digits.
  const Case cases[] = {
      {"yyyy-mm-dd", v, "2005-04-03"},
      {"d/m/yy", v, "3-4-05"},  // "/" is the date separator
      {"dd.mm.yyyy", v, "03.04.2005"},
      {"ddd dddd", v, "Sun Sunday"},
      {"mmm mmmm", v, "Apr April"},
      {"hh:nn:ss.zzz", v, "14:05:09.042"},
      {"h:n:s z", v, "14:5:9 42"},
      {"hh:mm", v, "14:05"},  // m right after an hour is the minute
      {"h:mm am/pm", v, "2:05 pm"},
      {"h:mm AM/PM", morning, "12:07 AM"},
      {"hh a/p", v, "02 p"},
      {"hh A/P", morning, "12 A"},
      {"h ampm", v, "2 PM"},
      {"c", v, "2005-04-03 14:05:09"},
      {"c", EncodeDate(2005, 4, 3), "2005-04-03"},
      {"ddddd", v, "2005-04-03"},
      {"dddddd", v, "3 April 2005"},
      {"t | tt", v, "14:05 | 14:05:09"},
      {"'yyyy' \"mm\" yyyy", v, "yyyy mm 2005"},
      {"'unterminated", v, "unterminated"},
      {"yyyy\xC3\xA9", v, "2005\xC3\xA9"},
      {"", v, ""},
      {"yyyy", EncodeDate(1, 1, 1), "0001"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << c.format;
  EXPECT_EQ(DateToStr(v), "2005-04-03");
  EXPECT_EQ(TimeToStr(v), "14:05:09");
  EXPECT_EQ(DateTimeToStr(v), "2005-04-03 14:05:09");
}

TEST(DateTime, NestedSettingsExpandAndSelfReferenceEnds) {
  const TDateTime v = EncodeDateTime(2005, 4, 3, 1, 2, 3, 0);
  TFormatSettings fs;
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '/';
  // ddddd inside LongDateFormat expands to ShortDateFormat, so dddddd yields the weekday followed
  // by "03/04/2005".
  fs.LongDateFormat = "dddd ddddd";  // names the short date format
  fs.LongTimeFormat = "hh:nn";
  EXPECT_EQ(FormatDateTime("dddddd", v, fs), "Sunday 03/04/2005");
  // "c" joins the short date and the long time with a space.
  EXPECT_EQ(FormatDateTime("c", v, fs), "03/04/2005 01:02");
  // A setting that names itself expands to nothing instead of recursing.
  fs.ShortDateFormat = "ddddd";
  // Only the quoted angle brackets survive.
  EXPECT_EQ(FormatDateTime("'<'ddddd'>'", v, fs), "<>");
}

TEST(DateTime, ParsesWhatItFormats) {
  // The values include the epoch, a negative day, a time one second before midnight, and the last
  // and first days.
  for (double v : {0.0, 1.5, -1.25, 36526.75, 45351.999988425925, 2958465.5, -693593.0}) {
    // For example, 45351.999988425925 rounds to 23:59:59 on 2024-02-29 (day 45351), because the
    // fraction is one second short of 1.
    const TDateTime rounded = std::round(v * SecsPerDay) / SecsPerDay;  // the text holds whole seconds
    // Time stamps are compared rather than doubles, since the parsed value and the rounded value
    // may differ in the last bit.
    const TTimeStamp read = DateTimeToTimeStamp(StrToDateTime(DateTimeToStr(rounded)));
    const TTimeStamp written = DateTimeToTimeStamp(rounded);
    EXPECT_TRUE(read.Date == written.Date && read.Time == written.Time) << DateTimeToStr(rounded);
    EXPECT_EQ(StrToDate(DateToStr(v)), DateOf(v)) << DateToStr(v);
  }
  const TDateTime exact = EncodeDateTime(2024, 2, 29, 23, 59, 58, 7);
  // With zzz the text keeps the milliseconds, so the round trip is exact.
  EXPECT_EQ(StrToDateTime(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", exact)), exact);
}

TEST(DateTime, ParsingTable) {
  struct Case {
    const char* text;
    int y, m, d, h, n, s, ms;
  };
  // The table checks that blanks around the text and between date and time are skipped, and that
  // single-digit fields are accepted. One fractional digit means tenths (.5 gives 500 ms). 12 PM
  // stays 12, 12 AM becomes 0, and 1 PM becomes 13.
  const Case cases[] = {
      {"2005-04-03", 2005, 4, 3, 0, 0, 0, 0},
      {"  2005-4-3  ", 2005, 4, 3, 0, 0, 0, 0},
      {"2005-04-03 14:05", 2005, 4, 3, 14, 5, 0, 0},
      {"2005-04-03   14:05:09.5", 2005, 4, 3, 14, 5, 9, 500},
      {"2005-04-03 14:05:09.042", 2005, 4, 3, 14, 5, 9, 42},
      {"2005-04-03 12:30 PM", 2005, 4, 3, 12, 30, 0, 0},
      {"2005-04-03 12:15 am", 2005, 4, 3, 0, 15, 0, 0},
      {"2005-04-03 1:05:07 PM", 2005, 4, 3, 13, 5, 7, 0},
      {"0001-01-01", 1, 1, 1, 0, 0, 0, 0},
      {"14:05", 1899, 12, 30, 14, 5, 0, 0},  // a time alone
  };
  for (const Case& c : cases) {
    const TDateTime v = StrToDateTime(c.text);
    int y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}),
              std::vector<int>({c.y, c.m, c.d, c.h, c.n, c.s, c.ms}))
        << c.text;
  }
}

TEST(DateTime, BadTextRaisesWithAClearMessage) {
  // The bad dates include a missing day, the wrong separator, month 13, Feb 30, trailing text, a
  // three-digit month, no blank between date and time, and 13 PM.
  const char* badDates[] = {"",
                            "2005-04",
                            "2005/04/03",
                            "2005-13-01",
                            "2005-02-30",
                            "2005-04-03x",
                            "2005-004-03",
                            "abc",
                            "2005-04-03 25:00",
                            "2005-04-0314:00",
                            "2005-04-03 13:00 PM"};
  for (const char* text : badDates) {
    // The sentinel 42 shows that the output stays unchanged when parsing fails.
    TDateTime v = 42;
    EXPECT_FALSE(TryStrToDateTime(text, v)) << text;
    EXPECT_EQ(v, 42);
    try {
      StrToDateTime(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      // The message quotes the input text as given.
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
  // The bad times are an hour alone, a dangling colon, minute 60, hour 24, four fractional digits,
  // hour 0 with AM, and an unknown suffix.
  const char* badTimes[] = {"12", "12:", "12:60", "24:00", "12:00:00.1234", "0:30 AM", "12:00 XM"};
  for (const char* text : badTimes) {
    EXPECT_THROW(StrToTime(text), EConvertError) << text;
  }
  try {
    // Dots are not the default date separator, and StrToDate names "date" alone in its message.
    StrToDate("31.12.2005");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'31.12.2005' is not a valid date");
  }
}

TEST(DateTime, OtherSettingsAndTheCenturyWindow) {
  TFormatSettings dmy;
  dmy.ShortDateFormat = "d/m/yyyy";
  dmy.DateSeparator = '/';
  EXPECT_EQ(StrToDate("3/4/2005", dmy), EncodeDate(2005, 4, 3));
  TDateTime v;
  // Under d/m/yyyy, "-" is no longer a separator.
  EXPECT_FALSE(TryStrToDate("2005-04-03", v, dmy));
  // "c" uses the d/m/yyyy short date together with the default long time, hh:nn:ss.
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2005, 4, 3, 9, 0, 0, 0), dmy), "3/4/2005 09:00:00");
  // Two-digit years: base = current year - window.
  struct Case {
    int yy, window, current, expected;
  };
  // The base is current minus window, and the year lands in the first century not before the base.
  // With window 50 in 2026 the base is 1976, so 76 gives 1976 and 75 gives 2075. Window 0 keeps
  // the current century in both its cases.
  const Case cases[] = {
      {5, 50, 2026, 2005}, {76, 50, 2026, 1976}, {75, 50, 2026, 2075}, {99, 50, 2026, 1999},
      {5, 0, 2026, 2005},  {99, 0, 2026, 2099},  {30, 20, 2026, 2030}, {5, 50, 2100, 2105},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyCenturyWindow(c.yy, c.window, c.current), c.expected) << c.yy;
  int y, m, d;
  DecodeDate(StrToDate("3/4/05", dmy), y, m, d);
  // The expected year depends on the year that Now reports, so it follows the clock.
  EXPECT_EQ(y, ApplyCenturyWindow(5, 50, [] {
              int cy, cm, cd;
              DecodeDate(Now(), cy, cm, cd);
              return cy;
            }()));
}

TEST(DateTime, DefaultsAreFixedWhateverTheLocale) {
  const TDateTime v = EncodeDateTime(2005, 4, 3, 14, 5, 9, 0);
  // An empty name selects the environment's locale. Locales that are not installed are skipped,
  // because setlocale then returns null.
  for (const char* name : {"C", "C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", ""}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_EQ(DateTimeToStr(v), "2005-04-03 14:05:09") << name;
    // ".5" must parse as half a second even under a locale whose decimal separator is a comma.
    EXPECT_EQ(StrToDateTime("2005-04-03 14:05:09.5"), v + 0.5 / SecsPerDay) << name;
  }
  // Restores the C locale so that later tests in the process are not affected.
  std::setlocale(LC_ALL, "C");
  const TFormatSettings& fs = DefaultFormatSettings();
  // Each call returns the same object, so every caller shares one set of default settings.
  EXPECT_EQ(&fs, &DefaultFormatSettings());
  EXPECT_EQ(fs.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.DateSeparator, '-');
}

}  // namespace
}  // namespace qel
