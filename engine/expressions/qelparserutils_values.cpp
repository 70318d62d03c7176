#include "expressions/qelparserutils_values.h"

#include <cmath>

#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"

namespace qel {

namespace {

std::string_view KindName(const TVariant& v) {
  switch (v.VarType()) {
    case varEmpty:
      return "Unassigned";
    case varNull:
      return "Null";
    case varBoolean:
      return "Boolean";
    case varInteger:
      return "Integer";
    case varDouble:
      return "Float";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varString:
      return "String";
  }
  return "Unknown";
}

[[noreturn]] void CannotConvert(const TVariant& v, std::string_view to) {
  throw EConvertError("Cannot convert type " + std::string(KindName(v)) + " -> " + std::string(to));
}

// Reads a number from text with "." as separator; false when it is none.
bool TextToNumber(const std::string& s, double& d) {
  const std::string t = Trim(s);
  return !t.empty() && TryStrToFloat(t, d) && std::isfinite(d);
}

std::string DateText(double dt) {
  if (!IsValidDateTimeValue(dt)) return FloatToStr(dt);
  uint16_t y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  std::string text = Format("%.4d-%.2d-%.2d", {y, m, d});
  if (h || n || s || ms) text += Format(" %.2d:%.2d:%.2d", {h, n, s});
  if (ms) text += Format(".%.3d", {ms});
  return text;
}

}  // namespace

bool IsValidDateTimeValue(double d) { return std::isfinite(d) && d >= -693593.0 && d < 2958466.0; }

TVariant VarNullValue() {
  return TVariant::Null();
}
TVariant VarEmptyValue() {
  return TVariant();
}
TVariant VarFromBool(bool b) {
  return TVariant::Bool(b);
}
TVariant VarFromInt(int64_t i) {
  return TVariant::Int(i);
}
TVariant VarFromFloat(double d) {
  return TVariant::Of(varDouble, d);
}
TVariant VarFromCurrency(double d) {
  return TVariant::Of(varCurrency, d);
}
TVariant VarFromDate(double d) {
  return TVariant::Of(varDate, d);
}
TVariant VarFromString(std::string s) {
  return TVariant::Str(std::move(s));
}

bool VarIsNullValue(const TVariant& v) {
  return v.VarType() == varNull;
}
bool VarIsEmptyValue(const TVariant& v) {
  return v.VarType() == varEmpty;
}
bool VarIsStringValue(const TVariant& v) {
  return v.VarType() == varString;
}
bool VarIsBoolValue(const TVariant& v) {
  return v.VarType() == varBoolean;
}
bool VarIsNumberValue(const TVariant& v) {
  return v.VarType() == varInteger || v.VarType() == varDouble || v.VarType() == varCurrency;
}
bool VarIsDateValue(const TVariant& v) {
  return v.VarType() == varDate;
}

bool VarToBool(const TVariant& v) {
  switch (v.VarType()) {
    case varBoolean:
    case varInteger:
      return v.I() != 0;
    case varDouble:
    case varCurrency:
    case varDate:
      return v.D() != 0;
    case varString: {
      if (SameText(Trim(v.S()), "true")) return true;
      if (SameText(Trim(v.S()), "false")) return false;
      double d = 0;
      if (TextToNumber(v.S(), d)) return d != 0;
      CannotConvert(v, "Boolean");
    }
    default:
      CannotConvert(v, "Boolean");
  }
}

double VarToFloat(const TVariant& v) {
  switch (v.VarType()) {
    case varBoolean:
    case varInteger:
      return static_cast<double>(v.I());
    case varDouble:
    case varCurrency:
    case varDate:
      return v.D();
    case varString: {
      double d = 0;
      if (TextToNumber(v.S(), d)) return d;
      CannotConvert(v, "Float");
    }
    default:
      CannotConvert(v, "Float");
  }
}

int64_t VarToInt(const TVariant& v) {
  if (v.VarType() == varInteger || v.VarType() == varBoolean) return v.I();
  const double d = std::nearbyint(VarToFloat(v));
  if (!(d >= -9.2e18 && d <= 9.2e18)) CannotConvert(v, "Integer");
  return static_cast<int64_t>(d);
}

double VarToDateTime(const TVariant& v) {
  if (v.VarType() == varString) {
    double d = 0;
    if (TextToNumber(v.S(), d)) return d;
    CannotConvert(v, "Date");
  }
  return VarToFloat(v);
}

std::string VarToText(const TVariant& v) {
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      return {};
    case varBoolean:
      return v.I() ? "True" : "False";
    case varInteger:
      return IntToStr(v.I());
    case varDouble:
    case varCurrency:
      return FloatToStr(v.D());
    case varDate:
      return DateText(v.D());
    case varString:
      return v.S();
  }
  return {};
}

int VarCompareValues(const TVariant& a, const TVariant& b) {
  const bool na = VarIsNullValue(a) || VarIsEmptyValue(a);
  const bool nb = VarIsNullValue(b) || VarIsEmptyValue(b);
  if (na || nb) return na == nb ? 0 : na ? -1 : 1;
  if (VarIsStringValue(a) && VarIsStringValue(b)) {
    const int c = CompareStr(a.S(), b.S());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  double x = 0, y = 0;
  const bool numA = !VarIsStringValue(a) || TextToNumber(a.S(), x);
  const bool numB = !VarIsStringValue(b) || TextToNumber(b.S(), y);
  if (numA && numB) {
    if (!VarIsStringValue(a)) x = VarToFloat(a);
    if (!VarIsStringValue(b)) y = VarToFloat(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int c = CompareStr(VarToText(a), VarToText(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool VarSameValue(const TVariant& a, const TVariant& b) {
  if (a.VarType() != b.VarType()) return false;
  switch (a.VarType()) {
    case varEmpty:
    case varNull:
      return true;
    case varBoolean:
    case varInteger:
      return a.I() == b.I();
    case varString:
      return a.S() == b.S();
    default:
      return a.D() == b.D();
  }
}

TVariant VarConvertToFieldType(const TVariant& v, TFieldType type) {
  if (VarIsNullValue(v) || VarIsEmptyValue(v)) return v;
  switch (type) {
    case ftString:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
      return VarFromString(VarToText(v));
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return VarFromInt(VarToInt(v));
    case ftBoolean:
      return VarFromBool(VarToBool(v));
    case ftFloat:
    case ftBCD:
      return VarFromFloat(VarToFloat(v));
    case ftCurrency:
      return VarFromCurrency(VarToFloat(v));
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const double d = VarToDateTime(v);
      if (!IsValidDateTimeValue(d)) CannotConvert(v, "Date");
      return VarFromDate(d);
    }
    default:
      return v;
  }
}

}  // namespace qel
