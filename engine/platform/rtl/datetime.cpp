// Date-time values: encoding, decoding, arithmetic and the time-stamp form.
#include "platform/rtl/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/rtl/sysutils.h"

namespace qel {

namespace {

constexpr int kMaxTimeStampDate = 3652059;  // 9999-12-31

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Jan and Feb count as months 11 and 12 of the previous year, so a leap day ends the shifted
  // year; era division floors for negative years. Example 1970-01-01: y=1969, era=4, yoe=369,
  // doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with the same March-based year and era floor.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Day count of 0001-01-01 relative to 1970, used to move between civil day counts and time-stamp
// days, where 0001-01-01 is day 1.
const int64_t kDaysOfYear1 = DaysFromCivil(1, 1, 1);

// Time stamp of a date-time value; false when the value is not valid.
bool ToTimeStamp(TDateTime value, TTimeStamp& ts) {
  // The range test runs before any integer conversion; the time of day is the absolute fraction,
  // because Combine subtracts the time for negative dates.
  if (!std::isfinite(value) || value <= -693594.0 || value >= 2958466.0) return false;
  const double whole = std::trunc(value);
  const double frac = std::fabs(value - whole);
  int64_t ms = std::llround(frac * MSecsPerDay);
  int64_t date = static_cast<int64_t>(whole) + DateDelta;
  // Rounding can reach a full day, e.g. just below midnight on a positive value; it is carried
  // into the next date with time 0.
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++date;
  }
  if (date < 1 || date > kMaxTimeStampDate) return false;
  ts.Date = static_cast<int>(date);
  ts.Time = static_cast<int>(ms);
  return true;
}

TTimeStamp CheckedTimeStamp(TDateTime value) {
  TTimeStamp ts;
  if (!ToTimeStamp(value, ts)) throw EConvertError(FloatToStr(value) + " is not a valid date and time value");
  return ts;
}

TDateTime Combine(TDateTime date, TDateTime time) {
  // For a negative date the time is subtracted, so the fraction's magnitude stays the time of day:
  // date -1 with time 0.25 gives -1.25.
  return date >= 0 ? date + time : date - time;
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returns 0 for a month outside 1..12, which also makes TryEncodeDate reject any day.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  // Civil days relative to 0001-01-01, plus one, give the time-stamp day; subtracting DateDelta
  // gives the date value.
  result = static_cast<double>(DaysFromCivil(year, month, day) - kDaysOfYear1 + 1 - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour >= HoursPerDay || min < 0 || min >= MinsPerHour || sec < 0 || sec >= SecsPerMin ||
      msec < 0 || msec >= MSecsPerSec)
    return false;
  // Milliseconds into the day divided by a day's milliseconds: 12:00:00.000 gives 0.5.
  result =
      static_cast<double>(((hour * MinsPerHour + min) * SecsPerMin + sec) * MSecsPerSec + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  return Combine(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TTimeStamp ts = CheckedTimeStamp(value);
  // Goes through the time stamp, so a value rounded up to midnight decodes as the next day.
  CivilFromDays(ts.Date - 1 + kDaysOfYear1, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  int t = CheckedTimeStamp(value).Time;
  msec = t % MSecsPerSec;
  t /= MSecsPerSec;
  sec = t % SecsPerMin;
  t /= SecsPerMin;
  min = t % MinsPerHour;
  hour = t / MinsPerHour;
}

// Each half validates the value separately through CheckedTimeStamp.
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

// Day 1 gives 1 % 7 + 1 = 2 for Monday, and day 7 gives 1, so 1 is Sunday.
int DayOfWeek(TDateTime value) {
  // Time-stamp day 1 (0001-01-01) was a Monday.
  return static_cast<int>(CheckedTimeStamp(value).Date % 7) + 1;
}

TDateTime DateOf(TDateTime value) {
  return TimeStampToDateTime({0, CheckedTimeStamp(value).Date});
}

// Always a non-negative fraction, even for negative date values.
TDateTime TimeOf(TDateTime value) {
  return static_cast<double>(CheckedTimeStamp(value).Time) / MSecsPerDay;
}

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t secs = now.tv_sec;
  tm local{};
  // Falls back to UTC when the local time cannot be found.
  if (localtime_r(&secs, &local) == nullptr && gmtime_r(&secs, &local) == nullptr)
    throw EConvertError("The system clock cannot be read");
  int msec = static_cast<int>(now.tv_nsec / 1000000);
  if (msec > 999) msec = 999;
  // A leap second's tm_sec of 60 would fail EncodeTime, so it is clamped to 59.
  const int sec = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        sec, msec);
}

TDateTime Date() {
  return DateOf(Now());
}
TDateTime Time() {
  return TimeOf(Now());
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  return CheckedTimeStamp(value);
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Date < 1 || ts.Date > kMaxTimeStampDate || ts.Time < 0 || ts.Time >= MSecsPerDay)
    throw EConvertError("Invalid time stamp (" + IntToStr(ts.Date) + ", " + IntToStr(ts.Time) + ")");
  return Combine(static_cast<double>(ts.Date - DateDelta), static_cast<double>(ts.Time) / MSecsPerDay);
}

int64_t TimeStampToMSecs(const TTimeStamp& ts) {
  return static_cast<int64_t>(ts.Date) * MSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(int64_t msecs) {
  // At least one full day is required, so the date is at least 1.
  if (msecs < static_cast<int64_t>(MSecsPerDay) || msecs / MSecsPerDay > kMaxTimeStampDate)
    throw EConvertError("Invalid time stamp milliseconds " + IntToStr(msecs));
  return {static_cast<int>(msecs % MSecsPerDay), static_cast<int>(msecs / MSecsPerDay)};
}

const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

// The result lies in base's century, moved one century later when it falls below base: 30 with
// window 50 in 2024 gives base 1974, then 1930, then 2030.
int ApplyCenturyWindow(int twoDigitYear, int window, int currentYear) {
  const int base = currentYear - window;
  int year = (base / 100) * 100 + twoDigitYear;
  if (window != 0 && year < base) year += 100;
  return year;
}

}  // namespace qel
