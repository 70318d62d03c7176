// Conversions between field types for the parser and the evaluator, and the
// reading of date and time texts.
//
// Date texts: up to three parts, each a run of letters and digits, separated
// by runs of other characters, read in the order of the fixed short-date
// format (D, M, Y letters) and, failing that, in the order Y-M-D. A month may
// be written as a number or as a month name (its short name, any case); a year
// below 100 is placed in the century window. Time texts: up to four runs of
// digits (hours, minutes, seconds, milliseconds) separated by runs of
// non-digits; "PM" (or the PM string) adds 12 to an hour below 12, "AM" (or the
// AM string) turns hour 12 into 0.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/fieldtypes.h"
#include "platform/rtl/variant.h"

namespace qel {

class TQelStrToDateTimeConverter {
 public:
  // Order letters: "DMY", "MDY", "YMD", "YDM", …; empty = the fixed format's order.
  bool ConvertStrToDate(std::string_view text, std::string_view order, TFieldType type, double& dateTime);
  // The same, starting at LastPos (1-based) instead of the first character.
  bool ConvertStrToDateFromLastPos(std::string_view text, std::string_view order, TFieldType type,
                                   double& dateTime);
  // The order of the fixed short-date format: "Y" then D and M in their order
  // when it starts with Y, else D and M in their order followed by "Y".
  static std::string GetSDFOrder();
  int GetLastPos() const { return last_pos_; }
  void SetLastPos(int pos) { last_pos_ = pos; }

  // `pos` is 0-based; on success it is left after what was read.
  static bool GetDate(std::string_view text, std::string_view order, size_t& pos, double& date);
  static bool GetTime(std::string_view text, size_t& pos, double& time);

 private:
  bool InternalConvertStrToDate(std::string_view text, std::string_view order, TFieldType type, size_t start,
                                double& dateTime);
  int last_pos_ = 1;
};

class TQelDataConversionValidator {
 public:
  // A boolean cannot become a float, date, time, date-time or blob; every other pair is valid.
  static bool CheckDataConversionValid(TFieldType from, TFieldType to);
  // A date, time or date-time read from `text`; Null for an empty text.
  // Raises 10059 (bad date) or 10058 (bad time), place "TExprOptimizerMgr.ConvertStrToDateTime".
  static TVariant ConvertStrToDateTime(const std::string& text, TFieldType type);
  // The same without raising: false and the error's text in `message`.
  static bool TryConvertStrToDateTime(const std::string& text, TFieldType type, TVariant& value,
                                      std::string& message, int& errorCode);
  // A string going to a date, time or date-time is read as above; every
  // other value is returned unchanged.
  static TVariant PerformDataConversionToType(TFieldType from, TFieldType to, const TVariant& value);
};

}  // namespace qel
