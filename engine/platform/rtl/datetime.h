// Date-time values, the time-stamp form used at the dataset boundary, and
// their text forms.
//
// TDateTime: a double counting days since 1899-12-30 00:00; the fraction is
// the time of day. Before 1899-12-30 the whole part is negative and the
// fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
// (So -0.25 and 0.25 both mean 1899-12-30 06:00; conversions produce 0.25.)
// Valid values have a whole part from -693593 (0001-01-01) to 2958465
// (9999-12-31).
//
// TTimeStamp: Date = days since 0001-01-01 plus one (0001-01-01 is 1,
// 1899-12-30 is 693594 = DateDelta), Time = milliseconds since midnight.
// DateTimeToTimeStamp rounds to the nearest millisecond (a time that rounds
// to 24:00 becomes 00:00 of the next day); TimeStampToDateTime and
// DateTimeToTimeStamp are exact inverses for every valid time stamp, and so
// are TimeStampToMSecs and MSecsToTimeStamp.
//
// Text forms come from a TFormatSettings object. DefaultFormatSettings() is
// fixed (below) and never read from the environment, so text written on one
// machine reads back on any other.
//   field                       default
//   DateSeparator               '-'
//   TimeSeparator               ':'
//   DecimalSeparator            '.'     (also separates milliseconds when parsing)
//   ThousandSeparator           ','
//   ShortDateFormat             "yyyy-mm-dd"
//   LongDateFormat              "d mmmm yyyy"
//   ShortTimeFormat             "hh:nn"
//   LongTimeFormat              "hh:nn:ss"
//   TimeAMString, TimePMString  "AM", "PM"
//   Short/LongMonthNames        "Jan".."Dec", "January".."December"
//   Short/LongDayNames          "Sun".."Sat", "Sunday".."Saturday" (index 0 = Sunday)
//   TwoDigitYearCenturyWindow   50
//
// FormatDateTime specifiers (letters in either case):
//   c        ShortDateFormat, then " " and LongTimeFormat unless the time is 00:00:00.000
//   d dd     day 1..31, two digits         ddd dddd  short / long day name
//   ddddd    ShortDateFormat                dddddd    LongDateFormat
//   m mm     month 1..12 (minutes when right after an hour specifier)
//   mmm mmmm short / long month name
//   yy       year, two digits               yyyy      year, four digits (y, yyy likewise)
//   h hh     hour (12-hour when an am/pm specifier is present)
//   n nn     minute                         s ss      second
//   z zzz    millisecond, 1 / 3 digits      t tt      ShortTimeFormat / LongTimeFormat
//   am/pm    "am"/"pm", a/p "a"/"p" (each in the case written)
//   ampm     TimeAMString/TimePMString
//   /        DateSeparator                  :         TimeSeparator
//   '...' "..."  literal text; any other character is copied as it is.
//
// Parsing (StrTo..., TryStrTo...): blanks around the text are ignored.
//   date      three numbers separated by DateSeparator, in the order of y, m
//             and d in ShortDateFormat; a year of one or two digits takes the
//             century window: year += century of (this year - window), plus
//             100 when that falls below (this year - window)
//   time      h:n[:s[.z]] separated by TimeSeparator (DecimalSeparator before
//             the fraction of a second, read as a decimal fraction: ".5" is
//             500 ms), optionally followed by blanks and TimeAMString or
//             TimePMString (any case) with the hour 1..12
//   date-time a date, a time, or a date, blanks and a time
// Bad text raises EConvertError "'<text>' is not a valid date" (time,
// date and time); bad numbers raise EConvertError with the operation named.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qelapi.h"

namespace qel {

using TDateTime = double;

constexpr int DateDelta = 693594;  // TTimeStamp.Date of 1899-12-30
constexpr int HoursPerDay = 24;
constexpr int MinsPerHour = 60;
constexpr int SecsPerMin = 60;
constexpr int MSecsPerSec = 1000;
constexpr int SecsPerDay = 86400;
constexpr int MSecsPerDay = 86400000;

struct QEL_API TTimeStamp {
  int Time;  // milliseconds since midnight, 0..86399999
  int Date;  // days since 0001-01-01 plus one
};

QEL_API bool IsLeapYear(int year);
// Days in `month` (1..12) of `year`; 0 for a month out of range.
QEL_API int DaysInMonth(int year, int month);

QEL_API bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError "Invalid argument to date encode".
QEL_API TDateTime EncodeDate(int year, int month, int day);
QEL_API bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raises EConvertError "Invalid argument to time encode".
QEL_API TDateTime EncodeTime(int hour, int min, int sec, int msec);
// The date plus the time (for dates before 1899-12-30 the time is subtracted,
// see the encoding above). Raises as EncodeDate / EncodeTime.
QEL_API TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

// Decoding rounds to the nearest millisecond first (so DecodeDate and
// DecodeTime always agree). A value outside the valid range (also after
// rounding), NaN or infinite raises EConvertError "<value> is not a valid
// date and time value".
QEL_API void DecodeDate(TDateTime value, int& year, int& month, int& day);
QEL_API void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
QEL_API void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                            int& msec);
// 1 = Sunday .. 7 = Saturday.
QEL_API int DayOfWeek(TDateTime value);
// The whole days (time 00:00) and the time of day (on 1899-12-30) of a value.
QEL_API TDateTime DateOf(TDateTime value);
QEL_API TDateTime TimeOf(TDateTime value);

// The local date and time from the system clock (the time zone is the
// system's; nothing else is taken from the environment).
QEL_API TDateTime Now();
QEL_API TDateTime Date();
QEL_API TDateTime Time();

// Raises EConvertError for a value that DecodeDate refuses.
QEL_API TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError "Invalid time stamp (<date>, <time>)" unless
// 1 <= Date <= 3652059 and 0 <= Time < MSecsPerDay.
QEL_API TDateTime TimeStampToDateTime(const TTimeStamp& ts);
QEL_API int64_t TimeStampToMSecs(const TTimeStamp& ts);  // Date * MSecsPerDay + Time
// The inverse of TimeStampToMSecs; raises EConvertError for a count whose
// time stamp would be invalid.
QEL_API TTimeStamp MSecsToTimeStamp(int64_t msecs);

struct QEL_API TFormatSettings {
  char DateSeparator = '-';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings: the fixed defaults above, never changed.
QEL_API const TFormatSettings& DefaultFormatSettings();

// The year of a date written with one or two digits: base = currentYear -
// window; the result is the century of base plus `twoDigitYear`, plus 100
// when the window is not 0 and that falls below base.
QEL_API int ApplyCenturyWindow(int twoDigitYear, int window, int currentYear);

QEL_API std::string FormatDateTime(std::string_view format, TDateTime value,
                                   const TFormatSettings& fs = DefaultFormatSettings());
QEL_API std::string DateToStr(TDateTime value, const TFormatSettings& fs = DefaultFormatSettings());
QEL_API std::string TimeToStr(TDateTime value, const TFormatSettings& fs = DefaultFormatSettings());
// Format "c": the date, and the long time when the time is not 00:00:00.000.
QEL_API std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs = DefaultFormatSettings());

QEL_API bool TryStrToDate(std::string_view text, TDateTime& value,
                          const TFormatSettings& fs = DefaultFormatSettings());
QEL_API bool TryStrToTime(std::string_view text, TDateTime& value,
                          const TFormatSettings& fs = DefaultFormatSettings());
QEL_API bool TryStrToDateTime(std::string_view text, TDateTime& value,
                              const TFormatSettings& fs = DefaultFormatSettings());
QEL_API TDateTime StrToDate(std::string_view text, const TFormatSettings& fs = DefaultFormatSettings());
QEL_API TDateTime StrToTime(std::string_view text, const TFormatSettings& fs = DefaultFormatSettings());
QEL_API TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs = DefaultFormatSettings());

}  // namespace qel
