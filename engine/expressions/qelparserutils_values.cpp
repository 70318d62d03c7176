// Value rules over TVariant: construction, tests and conversions used by the
// parser, the operator evaluator and the evaluator.
#include "expressions/qelparserutils_values.h"

#include <cmath>
#include <limits>

#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"

namespace qel {

namespace {

// Builds the message from the source variant's type name and the target name; the function never
// returns normally.
[[noreturn]] void CannotConvert(const TVariant& v, std::string_view to) {
  throw EConvertError("Cannot convert type " + std::string(VarTypeName(v.VarType())) + " -> " +
                      std::string(to));
}

}  // namespace

// NaN and infinities fail the isfinite test. The lower bound is inclusive and the upper bound
// exclusive, so any fraction of the last allowed day still passes.
bool IsValidDateTimeValue(double d) {
  return std::isfinite(d) && d >= -693593.0 && d < 2958466.0;
}

TVariant VarNullValue() {
  return TVariant::Null();
}
TVariant VarEmptyValue() {
  return TVariant();
}
TVariant VarFromBool(bool b) {
  return TVariant(b);
}
// Picks the narrowest variant that holds the value: 2147483647 becomes a 32-bit Integer, while
// 2147483648 becomes Int64.
TVariant VarFromInt(int64_t i) {
  if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
    return TVariant::FromInteger(static_cast<int32_t>(i));
  return TVariant::FromInt64(i);
}
TVariant VarFromFloat(double d) {
  return TVariant(d);
}
TVariant VarFromCurrency(double d) {
  return TVariant::FromCurrency(DoubleToCurrency(d));
}
TVariant VarFromDate(double d) {
  return TVariant::FromDate(d);
}
TVariant VarFromString(std::string s) {
  return TVariant(std::move(s));
}

bool VarIsNullValue(const TVariant& v) {
  return v.IsNull();
}
bool VarIsEmptyValue(const TVariant& v) {
  return v.IsEmpty();
}
bool VarIsStringValue(const TVariant& v) {
  return VarIsStr(v);
}
bool VarIsBoolValue(const TVariant& v) {
  return v.VarType() == varBoolean;
}
bool VarIsNumberValue(const TVariant& v) {
  return VarIsNumeric(v);
}
bool VarIsDateValue(const TVariant& v) {
  return v.VarType() == varDate;
}

bool VarToBool(const TVariant& v) {
  return v.AsBoolean();
}
int64_t VarToInt(const TVariant& v) {
  return v.AsInt64();
}
double VarToFloat(const TVariant& v) {
  return v.AsFloat();
}
double VarToDateTime(const TVariant& v) {
  return v.AsDateTime();
}

// A date variant outside the valid range is printed as its plain number through FloatToStr instead
// of being formatted as a date.
std::string VarToText(const TVariant& v) {
  if (v.VarType() == varDate && !IsValidDateTimeValue(v.AsFloat())) return FloatToStr(v.AsFloat());
  return VarToStr(v);
}

// Null and unassigned both count as "no value": Null against 5 gives -1, 5 against Empty gives 1,
// and Null against Empty gives 0. Only when both sides hold values does the variant comparison
// run.
int VarCompareValues(const TVariant& a, const TVariant& b) {
  const bool na = a.IsNull() || a.IsEmpty();
  const bool nb = b.IsNull() || b.IsEmpty();
  if (na || nb) return na == nb ? 0 : na ? -1 : 1;
  return VarCompare(a, b);
}

// Relies on the variant's own equality operator, so values of different variant types are not
// merged here.
bool VarSameValue(const TVariant& a, const TVariant& b) {
  return a == b;
}

// Null and unassigned come back as they were; an unassigned value is not turned into Null.
TVariant VarConvertToFieldType(const TVariant& v, TFieldType type) {
  if (v.IsNull() || v.IsEmpty()) return v;
  switch (type) {
    case ftString:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
      return VarFromString(VarToText(v));
    case ftSmallint:
    case ftInteger:
      // Both field types become a 32-bit Integer through AsInteger, which raises when the value
      // does not fit.
      return TVariant::FromInteger(v.AsInteger());
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      // These types go through VarFromInt, so the result is Integer or Int64 depending on the
      // value's size.
      return VarFromInt(v.AsInt64());
    case ftBoolean:
      return VarFromBool(v.AsBoolean());
    case ftFloat:
    case ftBCD:
      return VarFromFloat(v.AsFloat());
    case ftCurrency:
      return TVariant::FromCurrency(v.AsCurrency());
    case ftDate:
    case ftTime:
    // All three temporal types keep the full date-time number; a value that converts but lies
    // outside the valid range is reported as an EConvertError naming "Date".
    case ftDateTime: {
      const double d = v.AsDateTime();
      if (!IsValidDateTimeValue(d)) CannotConvert(v, "Date");
      return VarFromDate(d);
    }
    // Field types not listed keep the value unchanged.
    default:
      return v;
  }
}

}  // namespace qel
