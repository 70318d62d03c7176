// Conversions between field types for the parser and evaluator, and the reading
// of date and time texts.
#include "expressions/qelparserutils_convert.h"

#include <cctype>

#include "expressions/qelparserutils_values.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"

namespace qel {

namespace {

// This is the error place given to QelDatabaseError by ConvertStrToDateTime.
constexpr std::string_view kConvertPlace = "TExprOptimizerMgr.ConvertStrToDateTime";

bool IsAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool IsDigitChar(char c) {
  return c >= '0' && c <= '9';
}

// A run of at most 9 digits as a number; false for anything else.
bool ReadNumber(std::string_view s, int& value) {
  // At most nine digits keep v below 1,000,000,000, so the multiply never overflows an int.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (!IsDigitChar(c)) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// An empty needle never matches, so an empty locale name cannot match every text. Both sides are
// upper-cased, so the match ignores case.
bool ContainsText(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && UpperCase(haystack).find(UpperCase(needle)) != std::string::npos;
}

}  // namespace

// "dd/mm/yyyy" gives "DMY", "mm.dd.yy" gives "MDY" and "yyyy-mm-dd" gives "YMD". A format lacking
// D or M falls back to "YMD".
std::string TQelStrToDateTimeConverter::GetSDFOrder() {
  const std::string fmt = UpperCase(DefaultFormatSettings().ShortDateFormat);
  std::string order;
  const bool yearFirst = !fmt.empty() && fmt[0] == 'Y';
  if (yearFirst) order.push_back('Y');
  for (char c : fmt)
    if ((c == 'D' || c == 'M') && order.find(c) == std::string::npos) order.push_back(c);
  if (!yearFirst) order.push_back('Y');
  if (order.size() != 3) order = "YMD";
  return order;
}

bool TQelStrToDateTimeConverter::GetDate(std::string_view text, std::string_view order, size_t& pos,
                                         double& date) {
  const TFormatSettings& fs = DefaultFormatSettings();
  size_t p = pos;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  int day = -1, month = -1, year = -1;
  int parts = 0;
  // An order shorter than three letters stops the loop early and then fails the parts check below.
  while (parts < 3 && parts < static_cast<int>(order.size())) {
    const size_t start = p;
    while (p < text.size() && IsAlnum(text[p])) ++p;
    const std::string_view part = text.substr(start, p - start);
    if (part.empty()) break;
    const char letter =
        static_cast<char>(std::toupper(static_cast<unsigned char>(order[static_cast<size_t>(parts)])));
    int v = 0;
    if (letter == 'D') {
      if (part.size() <= 2) {
        if (!ReadNumber(part, v)) return false;
      } else {
        v = 0;
        for (int i = 0; i < 7 && v == 0; ++i)
          if (ContainsText(part, fs.LongDayNames[static_cast<size_t>(i)])) v = i + 1;
        if (v == 0) return false;
      }
      day = v;
    } else if (letter == 'M') {
      if (part.size() <= 2) {
        if (!ReadNumber(part, v)) return false;
      } else {
        v = 0;
        const std::string up = UpperCase(part);
        for (int i = 0; i < 12 && v == 0; ++i) {
          const std::string name = UpperCase(fs.ShortMonthNames[static_cast<size_t>(i)]);
          if (!name.empty() && up.compare(0, name.size(), name) == 0) v = i + 1;
        }
        if (v == 0) return false;
      }
      month = v;
    } else {
      if (!ReadNumber(part, v)) return false;
      // A one- or two-digit year goes into the century window. With current year 2030 and window
      // 50, base is 1980: "05" gives 1905, which is below base, so it becomes 2005, and "95" gives
      // 1995. With window 0 there is no bump.
      if (part.size() <= 2 && v < 100) {
        int cy = 0, cm = 0, cd = 0;
        DecodeDate(Now(), cy, cm, cd);
        const int base = cy - fs.TwoDigitYearCenturyWindow;
        v += base / 100 * 100;
        if (fs.TwoDigitYearCenturyWindow > 0 && v < base) v += 100;
      }
      year = v;
    }
    ++parts;
    // After the third part no gap is skipped, so pos stays right after the year and any time
    // reading starts there.
    if (parts == 3) break;
    // The gap before the next part; the end of the text ends the date.
    while (p < text.size() && !IsAlnum(text[p])) ++p;
    if (p >= text.size()) break;
  }
  // A day up to 31 passes here for any month; TryEncodeDate then refuses impossible dates such as
  // 31 February.
  if (parts != 3 || month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999) return false;
  double d = 0;
  if (!TryEncodeDate(year, month, day, d)) return false;
  date = d;
  // pos moves only on success, so a failed read leaves the caller's position unchanged.
  pos = p;
  return true;
}

// "10:30:15.250" reads as hour 10, minute 30, second 15, millisecond 250. Missing parts stay 0.
bool TQelStrToDateTimeConverter::GetTime(std::string_view text, size_t& pos, double& time) {
  const TFormatSettings& fs = DefaultFormatSettings();
  size_t p = pos;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  int values[4] = {0, 0, 0, 0};
  int parts = 0;
  while (parts < 4 && p < text.size()) {
    const size_t start = p;
    while (p < text.size() && IsDigitChar(text[p])) ++p;
    if (p == start) {
      // The first character after the blanks must be a digit; a later non-digit only ends the
      // reading.
      if (parts == 0) return false;
      break;
    }
    if (!ReadNumber(text.substr(start, p - start), values[parts])) return false;
    ++parts;
    while (p < text.size() && !IsDigitChar(text[p])) ++p;
  }
  if (parts == 0) return false;
  int hour = values[0];
  // AM and PM are searched for in the whole text, including any date part before pos. "2:15 PM"
  // gives hour 14, "12 AM" gives hour 0, and "12 PM" stays 12.
  const std::string up = UpperCase(text);
  if ((up.find("PM") != std::string::npos || ContainsText(up, fs.TimePMString)) && hour < 12)
    hour += 12;
  else if ((up.find("AM") != std::string::npos || ContainsText(up, fs.TimeAMString)) && hour == 12)
    hour = 0;
  if (hour > 23 || values[1] > 59 || values[2] > 59 || values[3] > 999) return false;
  double t = 0;
  if (!TryEncodeTime(hour, values[1], values[2], values[3], t)) return false;
  time = t;
  pos = p;
  return true;
}

bool TQelStrToDateTimeConverter::InternalConvertStrToDate(std::string_view text, std::string_view order,
                                                          TFieldType type, size_t start, double& dateTime) {
  size_t pos = start;
  double date = 0, time = 0;
  if (type == ftDate || type == ftDateTime) {
    if (!GetDate(text, order.empty() ? std::string_view(GetSDFOrder()) : order, pos, date)) return false;
  }
  // For a date-time the time is read only when non-blank text follows the date, so a date alone
  // gives midnight.
  if (type == ftTime || (type == ftDateTime && !Trim(text.substr(std::min(pos, text.size()))).empty())) {
    if (!GetTime(text, pos, time)) return false;
  }
  // Subtracting for a negative date moves the value further from zero in either sign.
  dateTime = date < 0 ? date - time : date + time;
  // last_pos_ is 1-based, one past the 0-based pos.
  last_pos_ = static_cast<int>(pos) + 1;
  return true;
}

bool TQelStrToDateTimeConverter::ConvertStrToDate(std::string_view text, std::string_view order,
                                                  TFieldType type, double& dateTime) {
  return InternalConvertStrToDate(text, order, type, 0, dateTime);
}

bool TQelStrToDateTimeConverter::ConvertStrToDateFromLastPos(std::string_view text, std::string_view order,
                                                             TFieldType type, double& dateTime) {
  // This converts back to 0-based. A last_pos_ of 0 or below starts at the first character, and
  // the start is clamped to the text length.
  const size_t start = last_pos_ > 0 ? static_cast<size_t>(last_pos_ - 1) : 0;
  return InternalConvertStrToDate(text, order, type, std::min(start, text.size()), dateTime);
}

bool TQelDataConversionValidator::CheckDataConversionValid(TFieldType from, TFieldType to) {
  // Only booleans have refused targets.
  if (from != ftBoolean) return true;
  return !(to == ftFloat || to == ftDate || to == ftTime || to == ftDateTime || to == ftBlob);
}

bool TQelDataConversionValidator::TryConvertStrToDateTime(const std::string& text, TFieldType type,
                                                          TVariant& value, std::string& message,
                                                          int& errorCode) {
  // Only the empty text is Null; a text of blanks is not empty and fails in GetDate.
  if (text.empty()) {
    value = VarNullValue();
    return true;
  }
  TQelStrToDateTimeConverter c;
  double date = 0;
  size_t pos = 0;
  if (type == ftDate || type == ftDateTime) {
    const std::string order = TQelStrToDateTimeConverter::GetSDFOrder();
    // When the short-date order fails, the text is read again from its start in Y-M-D order, so a
    // "yyyy-mm-dd" text still reads under a DMY format.
    if (!TQelStrToDateTimeConverter::GetDate(text, order, pos, date)) {
      pos = 0;
      if (!TQelStrToDateTimeConverter::GetDate(text, "YMD", pos, date)) {
        errorCode = kErrInvalidDate;
        message = Format(SqelDataFormatErrorFmt, {text, "yyyy-mmm-dd"});
        return false;
      }
    }
  }
  double time = 0;
  // Text left after the date makes a date-time require a valid time.
  if (type == ftTime || (type == ftDateTime && !Trim(std::string_view(text).substr(pos)).empty())) {
    if (type == ftTime) pos = 0;
    if (!TQelStrToDateTimeConverter::GetTime(text, pos, time)) {
      errorCode = kErrInvalidTime;
      message = Format(SqelDataFormatErrorFmt, {text, DefaultFormatSettings().LongTimeFormat});
      return false;
    }
  }
  (void)c;
  value = VarFromDate(date < 0 ? date - time : date + time);
  return true;
}

TVariant TQelDataConversionValidator::ConvertStrToDateTime(const std::string& text, TFieldType type) {
  TVariant value;
  std::string message;
  int code = 0;
  if (!TryConvertStrToDateTime(text, type, value, message, code))
    QelDatabaseError(code, kConvertPlace, message);
  return value;
}

TVariant TQelDataConversionValidator::PerformDataConversionToType(TFieldType from, TFieldType to,
                                                                  const TVariant& value) {
  // Only string values headed for a temporal type are converted; anything else, including a
  // non-string value with from ftString, passes through unchanged.
  if (from == ftString && (to == ftDate || to == ftTime || to == ftDateTime) && VarIsStringValue(value))
    return ConvertStrToDateTime(VarToText(value), to);
  return value;
}

}  // namespace qel
