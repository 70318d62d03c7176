// TVariant kinds and conversions (rules at the top of variant.h).
#include "platform/rtl/variant.h"

#include <cmath>
#include <cstdlib>

#include "platform/rtl/utf8.h"

namespace qel {

namespace {

// Rounds to the nearest integer, ties to even; false for NaN, infinities and
// values outside int64.
bool RoundToInt64(double x, int64_t& out) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while -2.5 floors to -3, which is
  // odd, so it becomes -2. The bound test uses 2^63, which a double holds exactly, so a result
  // that reaches 2^63 is refused before the cast.
  if (!std::isfinite(x)) return false;
  double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  if (f < -9223372036854775808.0 || f >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(f);
  return true;
}

// Drops every byte up to ' ' at both ends and returns a view into `s`, so `s` must outlive the
// result.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

[[noreturn]] void CurrencyOverflow() {
  throw EVariantError("Overflow while converting variant of type (Double) into type (Currency)");
}

}  // namespace

// Scales by kCurrencyScale, then rounds half to even. NaN, infinity or a result beyond int64
// raises the Double-to-Currency overflow.
TCurrency DoubleToCurrency(double value) {
  int64_t scaled;
  if (!RoundToInt64(value * kCurrencyScale, scaled)) CurrencyOverflow();
  return {scaled};
}

double CurrencyToDouble(TCurrency value) {
  return static_cast<double>(value.Scaled) / kCurrencyScale;
}

// The whole part and the remainder come from the magnitude, taken in unsigned arithmetic so the
// smallest int64 needs no signed negation. Adding kCurrencyScale and dropping the first character
// zero-pads the remainder, and trailing zeros are then cut. With a scale of 10000, Scaled -12500
// gives "-1" and remainder 2500; "12500" becomes "2500", then "25", so the result is "-1.25". A
// remainder of 0 prints no dot.
std::string CurrToStr(TCurrency value) {
  const bool neg = value.Scaled < 0;
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string text = (neg ? "-" : "") + std::to_string(mag / kCurrencyScale);
  uint64_t frac = mag % kCurrencyScale;
  if (frac != 0) {
    std::string digits = std::to_string(frac + kCurrencyScale).substr(1);  // four digits
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// Digits up to four decimals go straight into `mag`. For "1.23456" it holds 12345, and the fifth
// decimal 6 sets rest to 3, rounding up to 12346. "0.00015" holds 1 with rest 2 (exactly half); 1
// is odd, so it becomes 2, while "0.00005" stays 0. The 128-bit magnitude holds the integer part,
// capped at 2^64, times 10^4 without wrapping. The limit for the sign is checked only after
// rounding.
bool TryStrToCurr(std::string_view text, TCurrency& value) {
  const std::string_view t = TrimBlanks(text);
  size_t i = 0;
  const bool neg = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  // Decimal text is read exactly: four decimals kept, the rest rounds to
  // nearest, ties to even.
  unsigned __int128 mag = 0;
  size_t digits = 0, fracDigits = 0;
  int rest = 0;  // beyond four decimals: 0 nothing, 1 below half, 2 half, 3 above half
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    mag = mag * 10 + static_cast<unsigned>(t[i] - '0');
    if (mag > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
      const int digit = t[i] - '0';
      if (fracDigits < 4) {
        mag = mag * 10 + static_cast<unsigned>(digit);
        ++fracDigits;
      } else if (fracDigits == 4) {
        // The first digit past four decimals decides which side of half the value lies on. Later
        // nonzero digits only lift "half" to above half, or "nothing" to below half.
        rest = digit > 5 ? 3 : (digit == 5 ? 2 : (digit > 0 ? 1 : 0));
        ++fracDigits;
      } else if (digit != 0 && rest == 2) {
        rest = 3;
      } else if (digit != 0 && rest == 0) {
        rest = 1;
      }
    }
  }
  // Plain decimal text must end here with at least one digit. Anything else, such as an exponent
  // or a lone sign, falls back to the double route below, which rounds the same way but with
  // double precision.
  if (i == t.size() && digits > 0) {
    for (; fracDigits < 4; ++fracDigits) mag *= 10;
    if (rest == 3 || (rest == 2 && (mag & 1) != 0)) ++mag;
    const unsigned __int128 limit = neg ? static_cast<unsigned __int128>(INT64_MAX) + 1 : INT64_MAX;
    if (mag > limit) return false;
    value.Scaled = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(mag)) : static_cast<int64_t>(mag);
    return true;
  }
  double d;  // an exponent: read as a double, then round
  int64_t scaled;
  if (!TryStrToFloat(t, d) || !RoundToInt64(d * kCurrencyScale, scaled)) return false;
  value.Scaled = scaled;
  return true;
}

// Names are looked up by the enum's numeric value, so the table must follow TVarType's order up to
// varArray; other values give "Unknown".
const char* VarTypeName(TVarType type) {
  static const char* const kNames[] = {"Empty",   "Null",       "Boolean", "Smallint", "Word",
                                       "Integer", "Int64",      "Double",  "Currency", "Date",
                                       "String",  "WideString", "Array"};
  return type <= varArray ? kNames[type] : "Unknown";
}

TVariant TVariant::Null() {
  TVariant v;
  v.type_ = varNull;
  return v;
}

// Built through the int constructor so the value lands in i_, then retyped; FromWord and FromDate
// use the same step.
TVariant TVariant::FromSmallint(int16_t x) {
  TVariant v(static_cast<int>(x));
  v.type_ = varSmallint;
  return v;
}

TVariant TVariant::FromWord(uint16_t x) {
  TVariant v(static_cast<int>(x));
  v.type_ = varWord;
  return v;
}

TVariant TVariant::FromInteger(int32_t x) {
  return TVariant(static_cast<int>(x));
}

TVariant TVariant::FromInt64(int64_t x) {
  return TVariant(static_cast<long long>(x));
}

TVariant TVariant::FromCurrency(TCurrency x) {
  TVariant v;
  v.type_ = varCurrency;
  // Currency keeps its scaled integer in i_, which IntegerIn, AsFloat and AsString read back.
  v.i_ = x.Scaled;
  return v;
}

TVariant TVariant::FromDate(TDateTime x) {
  TVariant v(x);
  v.type_ = varDate;
  return v;
}

TVariant TVariant::FromArray(std::vector<TVariant> items) {
  TVariant v;
  v.type_ = varArray;
  v.items_ = std::move(items);
  return v;
}

void TVariant::CannotConvert(TVarType to) const {
  throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(type_) +
                      ") into type (" + VarTypeName(to) + ")");
}

void TVariant::Overflow(TVarType to) const {
  throw EVariantError(std::string("Overflow while converting variant of type (") + VarTypeName(type_) +
                      ") into type (" + VarTypeName(to) + ")");
}

// Every kind first yields an int64, then a single range check against [lo, hi] raises Overflow
// naming the target. Empty gives 0. Text is tried as an integer before a float so long integers
// stay exact; "2.5" goes through the float and rounds to 2.
int64_t TVariant::IntegerIn(int64_t lo, int64_t hi, TVarType to) const {
  int64_t v = 0;
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
      v = i_;
      break;
    case varDouble:
    case varDate:
      if (!RoundToInt64(d_, v)) Overflow(to);
      break;
    case varCurrency: {
      // Round scaled / 10000 to the nearest integer, ties to even, exactly.
      int64_t q = i_ / kCurrencyScale, r = i_ % kCurrencyScale;
      // C++ division truncates toward zero, so a negative remainder is moved up by one scale.
      // Scaled -25000 gives q -2 and r -5000, then q -3 and r 5000; that is a half with odd q, so
      // it rounds to -2.
      if (r < 0) {
        r += kCurrencyScale;
        --q;
      }
      if (r > kCurrencyScale / 2 || (r == kCurrencyScale / 2 && (q & 1) != 0)) ++q;
      v = q;
      break;
    }
    case varString:
    case varWideString: {
      const std::string text = AsString();
      long long n;
      double d;
      if (TryStrToInt(text, n)) {
        v = n;
      } else if (TryStrToFloat(text, d)) {
        if (!RoundToInt64(d, v)) Overflow(to);
      } else {
        CannotConvert(to);
      }
      break;
    }
    default:
      CannotConvert(to);
  }
  if (v < lo || v > hi) Overflow(to);
  return v;
}

// Text converts when, after trimming, it is "true" or "false" in any case, or a number (" 0.0 " is
// false). Null and arrays fall to CannotConvert.
bool TVariant::AsBoolean() const {
  switch (type_) {
    case varEmpty:
      return false;
    case varBoolean:
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
    case varCurrency:
      return i_ != 0;
    case varDouble:
    case varDate:
      return d_ != 0;
    case varString:
    case varWideString: {
      const std::string text = AsString();
      const std::string_view t = TrimBlanks(text);
      if (SameText(t, "true")) return true;
      if (SameText(t, "false")) return false;
      double d;
      if (TryStrToFloat(t, d)) return d != 0;
      CannotConvert(varBoolean);
    }
    default:
      CannotConvert(varBoolean);
  }
}

// Range errors name the target kind: an Integer 40000 read as Smallint raises "Overflow while
// converting variant of type (Integer) into type (Smallint)".
int16_t TVariant::AsSmallint() const {
  return static_cast<int16_t>(IntegerIn(INT16_MIN, INT16_MAX, varSmallint));
}
uint16_t TVariant::AsWord() const {
  return static_cast<uint16_t>(IntegerIn(0, UINT16_MAX, varWord));
}
int32_t TVariant::AsInteger() const {
  return static_cast<int32_t>(IntegerIn(INT32_MIN, INT32_MAX, varInteger));
}
int64_t TVariant::AsInt64() const {
  return IntegerIn(INT64_MIN, INT64_MAX, varInt64);
}

double TVariant::AsFloat() const {
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
      return static_cast<double>(i_);
    case varCurrency:
      return CurrencyToDouble({i_});
    case varDouble:
    case varDate:
      return d_;
    case varString:
    case varWideString: {
      double d;
      if (!TryStrToFloat(AsString(), d)) CannotConvert(varDouble);
      return d;
    }
    default:
      CannotConvert(varDouble);
  }
}

TCurrency TVariant::AsCurrency() const {
  // kMaxWhole bounds an integer before it is multiplied, so the product cannot leave int64. Text
  // uses TryStrToCurr's exact decimal reading.
  constexpr int64_t kMaxWhole = INT64_MAX / kCurrencyScale;
  switch (type_) {
    case varEmpty:
      return {};
    case varBoolean:
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
      if (i_ > kMaxWhole || i_ < -kMaxWhole) Overflow(varCurrency);
      return {i_ * kCurrencyScale};
    case varCurrency:
      return {i_};
    case varDouble:
    case varDate: {
      int64_t scaled;
      if (!RoundToInt64(d_ * kCurrencyScale, scaled)) Overflow(varCurrency);
      return {scaled};
    }
    case varString:
    case varWideString: {
      TCurrency c;
      if (!TryStrToCurr(AsString(), c)) CannotConvert(varCurrency);
      return c;
    }
    default:
      CannotConvert(varCurrency);
  }
}

TDateTime TVariant::AsDateTime() const {
  // Boolean, Null and arrays raise, and text parses with TryStrToDateTime. Every other kind is
  // taken as its float value, with Empty giving 0.
  switch (type_) {
    case varBoolean:
    case varNull:
    case varArray:
      CannotConvert(varDate);
    case varString:
    case varWideString: {
      TDateTime d;
      if (!TryStrToDateTime(AsString(), d)) CannotConvert(varDate);
      return d;
    }
    default:
      return AsFloat();
  }
}

std::string TVariant::AsString() const {
  // Wide text goes through Utf16ToUtf8, so an unpaired surrogate comes back as U+FFFD. Null and
  // arrays raise.
  switch (type_) {
    case varEmpty:
      return "";
    case varBoolean:
      return i_ ? "True" : "False";
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
      return IntToStr(i_);
    case varDouble:
      return FloatToStr(d_);
    case varCurrency:
      return CurrToStr({i_});
    case varDate:
      return DateTimeToStr(d_);
    case varString:
      return s_;
    case varWideString:
      return Utf16ToUtf8(w_);
    default:
      CannotConvert(varString);
  }
}

std::u16string TVariant::AsWideString() const {
  // Wide text is returned as stored, skipping the UTF-8 round trip that would replace unpaired
  // surrogates.
  return type_ == varWideString ? w_ : Utf8ToUtf16(AsString());
}

int TVariant::ArrayCount() const {
  if (type_ != varArray) throw EVariantError("Variant is not an array");
  return static_cast<int>(items_.size());
}

const TVariant& TVariant::ArrayItem(int index) const {
  // ArrayCount raises for a non-array before the index is tested.
  if (index < 0 || index >= ArrayCount()) throw EVariantError("Variant array index out of bounds");
  return items_[static_cast<size_t>(index)];
}

// Kinds must match exactly, so Integer 1 and Int64 1 differ. NaN equals NaN here, which keeps a
// value equal to itself, arrays included. The remaining kinds compare i_.
bool operator==(const TVariant& a, const TVariant& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case varDouble:
    case varDate:
      return a.d_ == b.d_ || (std::isnan(a.d_) && std::isnan(b.d_));
    case varString:
      return a.s_ == b.s_;
    case varWideString:
      return a.w_ == b.w_;
    case varArray:
      return a.items_ == b.items_;
    default:
      return a.i_ == b.i_;
  }
}

// Boolean and Date are not counted as numeric.
bool VarIsNumeric(const TVariant& v) {
  switch (v.VarType()) {
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
    case varDouble:
    case varCurrency:
      return true;
    default:
      return false;
  }
}

bool VarIsStr(const TVariant& v) {
  return v.VarType() == varString || v.VarType() == varWideString;
}

TVariant VarArrayOf(std::initializer_list<TVariant> items) {
  return TVariant::FromArray(std::vector<TVariant>(items));
}

std::string VarToStr(const TVariant& v) {
  // Empty and Null read as empty text instead of raising.
  return VarIsEmptyOrNull(v) ? std::string() : v.AsString();
}

std::string VarToStrDef(const TVariant& v, std::string_view def) {
  return VarIsEmptyOrNull(v) ? std::string(def) : v.AsString();
}

// Empty and Null come back unchanged whatever the target, so Null asked for as Integer stays Null,
// and a value already of the target kind is returned as is. Other targets go through the matching
// As getter, with its rounding, range and error rules.
TVariant VarAsType(const TVariant& v, TVarType type) {
  if (VarIsEmptyOrNull(v) || v.VarType() == type) return v;
  switch (type) {
    case varEmpty:
      return TVariant();
    case varNull:
      return TVariant::Null();
    case varBoolean:
      return TVariant(v.AsBoolean());
    case varSmallint:
      return TVariant::FromSmallint(v.AsSmallint());
    case varWord:
      return TVariant::FromWord(v.AsWord());
    case varInteger:
      return TVariant::FromInteger(v.AsInteger());
    case varInt64:
      return TVariant::FromInt64(v.AsInt64());
    case varDouble:
      return TVariant(v.AsFloat());
    case varCurrency:
      return TVariant::FromCurrency(v.AsCurrency());
    case varDate:
      return TVariant::FromDate(v.AsDateTime());
    case varString:
      return TVariant(v.AsString());
    case varWideString:
      return TVariant(v.AsWideString());
    default:
      throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(v.VarType()) +
                          ") into type (" + VarTypeName(type) + ")");
  }
}

}  // namespace qel
