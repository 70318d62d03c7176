// TVariant comparison and arithmetic (rules at the top of variant.h).
#include <cmath>

#include "platform/rtl/collation.h"
#include "platform/rtl/variant.h"

namespace qel {

namespace {

// Raised where the rules call an operation invalid rather than a failed conversion: an array in a
// comparison or in arithmetic, or negating a kind that has no numeric value.
[[noreturn]] void InvalidOperation() {
  throw EVariantError("Invalid variant operation");
}

// Kinds that compare exactly once scaled by 10000: Boolean, every integer kind and Currency.
// Double and Date are left out, so any comparison involving them goes through doubles.
bool IsExact(TVarType t) {
  return t == varBoolean || t == varSmallint || t == varWord || t == varInteger || t == varInt64 ||
         t == varCurrency;
}

// Kinds whose whole value comes through AsInt64 without loss. Currency is left out because its
// scaled value carries four decimals.
bool IsIntegral(TVarType t) {
  return t == varBoolean || t == varSmallint || t == varWord || t == varInteger || t == varInt64;
}

// The value of an exact kind scaled by 10000.
__int128 Scaled(const TVariant& v) {
  if (v.VarType() == varCurrency) return v.AsCurrency().Scaled;
  // Any Int64 times 10000 stays below 2^77 in magnitude, so the 128-bit product cannot overflow.
  // Integer 5 becomes 50000, the same scale as Currency 5.0000.
  return static_cast<__int128>(v.AsInt64()) * kCurrencyScale;
}

// A text read as a number: Int64 when it is integer text, else Double.
TVariant TextAsNumber(const TVariant& v) {
  // Integer text is tried first, so "12" gives an exact Int64 12 rather than the double 12.0.
  // "1.5" fails TryStrToInt and becomes Double 1.5.
  const std::string text = v.AsString();
  long long n;
  double d;
  if (TryStrToInt(text, n)) return TVariant(n);
  if (TryStrToFloat(text, d)) return TVariant(d);
  // The message names the text's own kind and Double, the last kind tried.
  throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(v.VarType()) +
                      ") into type (Double)");
}

// An operand of arithmetic: texts become numbers, Booleans Integer 0/1.
TVariant Numeric(const TVariant& v) {
  // Texts are read as numbers here, after Arith has already handled text + text concatenation. So
  // "3" + 4 is integer arithmetic that gives 7, and "a" - "b" raises.
  if (VarIsStr(v)) return TextAsNumber(v);
  // A Boolean becomes a 32-bit Integer, so true + true gives Integer 2 rather than a Boolean.
  if (v.VarType() == varBoolean) return TVariant(v.AsBoolean() ? 1 : 0);
  if (v.VarType() == varArray) InvalidOperation();
  return v;
}

// The other side of a comparison with a text, converted to that side's kind.
TVariant TextFor(const TVariant& text, TVarType other) {
  // A Boolean side reads the text as "true"/"false" or a number, and a Date side reads date text.
  // Any other kind gets a number, which VarCompare then compares by value; the recursion ends
  // because the converted side is no longer a text.
  switch (other) {
    case varDate:
      return TVariant::FromDate(text.AsDateTime());
    case varBoolean:
      return TVariant(text.AsBoolean());
    default:
      return TextAsNumber(text);
  }
}

// Doubles in a total order: NaN equals NaN and sorts above everything.
int CompareDoubles(double x, double y) {
  const bool nx = std::isnan(x), ny = std::isnan(y);
  // Two NaNs give 0, and a NaN against a number puts the NaN side above.
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int Rank(const TVariant& v) {
  // Empty 0, Null 1, any value 2: the order Empty < Null < values that VarCompare uses before
  // looking at kinds.
  return v.IsEmpty() ? 0 : (v.IsNull() ? 1 : 2);
}

TVariant IntegerResult(__int128 r, bool wide) {
  // wide keeps an Int64 operand's kind even for small results, so Int64 1 + Integer 1 gives Int64
  // 2, while Integer 2147483647 + Integer 1 gives Int64 2147483648.
  if (!wide && r >= INT32_MIN && r <= INT32_MAX) return TVariant::FromInteger(static_cast<int32_t>(r));
  if (r >= INT64_MIN && r <= INT64_MAX) return TVariant::FromInt64(static_cast<int64_t>(r));
  // Only beyond 64 bits does the result turn into a Double, which can round: Int64 2^62 * 4 gives
  // the double 2^64.
  return TVariant(static_cast<double>(r));
}

TVariant CurrencyResult(__int128 scaled) {
  // A Currency result is never widened to Double: a scaled value outside int64 raises instead.
  if (scaled < INT64_MIN || scaled > INT64_MAX)
    throw EVariantError("Overflow while converting variant of type (Currency) into type (Currency)");
  return TVariant::FromCurrency({static_cast<int64_t>(scaled)});
}

// Divides by 10000, rounding to the nearest, ties to even.
__int128 Unscale(__int128 x) {
  // C++ division truncates toward zero. The adjustment turns this into floor division, with r in
  // [0, 10000). For x = -15000: q = -1 and r = -5000 become q = -2 and r = 5000; it is a tie and q
  // is even, so the result stays -2.
  __int128 q = x / kCurrencyScale, r = x % kCurrencyScale;
  if (r < 0) {
    r += kCurrencyScale;
    --q;
  }
  // Above half rounds up, and an exact half rounds to the even neighbour. So 25000 gives 2, 35000
  // gives 4 and 35001 gives 4.
  if (r > kCurrencyScale / 2 || (r == kCurrencyScale / 2 && (q & 1) != 0)) ++q;
  return q;
}

enum class TOp { Add, Sub, Mul };

TVariant Arith(TOp op, const TVariant& a0, const TVariant& b0) {
  // Empty is tested before Null, so Empty + Null gives Empty.
  if (a0.IsEmpty() || b0.IsEmpty()) return TVariant();
  if (a0.IsNull() || b0.IsNull()) return TVariant::Null();
  // Only Add concatenates. Any other operation on two texts goes through Numeric and raises unless
  // both read as numbers.
  if (op == TOp::Add && VarIsStr(a0) && VarIsStr(b0)) {
    if (a0.VarType() == varWideString && b0.VarType() == varWideString)
      return TVariant(a0.AsWideString() + b0.AsWideString());
    return TVariant(a0.AsString() + b0.AsString());
  }
  const TVariant a = Numeric(a0), b = Numeric(b0);
  const TVarType ta = a.VarType(), tb = b.VarType();
  // The Date test comes before the Double test, so Date + Double gives a Date, not a Double.
  if (ta == varDate || tb == varDate) {
    const double x = a.AsFloat(), y = b.AsFloat();
    if (op == TOp::Add) {
      const double r = x + y;
      // Exactly one Date side gives a Date: Date 100.0 + 1.5 gives Date 101.5. Date + Date gives a
      // Double.
      return (ta == varDate) != (tb == varDate) ? TVariant::FromDate(r) : TVariant(r);
    }
    // Only Date - non-Date keeps the Date kind. Number - Date and Date - Date give a Double (a
    // span).
    if (op == TOp::Sub) return ta == varDate && tb != varDate ? TVariant::FromDate(x - y) : TVariant(x - y);
    return TVariant(x * y);
  }
  if (ta == varDouble || tb == varDouble) {
    const double x = a.AsFloat(), y = b.AsFloat();
    return TVariant(op == TOp::Add ? x + y : (op == TOp::Sub ? x - y : x * y));
  }
  if (ta == varCurrency || tb == varCurrency) {
    const __int128 x = Scaled(a), y = Scaled(b);
    if (op == TOp::Add) return CurrencyResult(x + y);
    if (op == TOp::Sub) return CurrencyResult(x - y);
    // Both scaled by 10000: the product carries the scale twice. Every
    // factor is below 2^63 in magnitude, so the 128-bit product is exact.
    if (ta == varCurrency && tb == varCurrency) return CurrencyResult(Unscale(x * y));
    // whole is the non-Currency side's unscaled integer (a Boolean is already Integer 0/1 after
    // Numeric), so the product keeps the scale once: Currency 1.5 (15000) * 3 gives 45000, which
    // is Currency 4.5.
    const __int128 whole = ta == varCurrency ? b.AsInt64() : a.AsInt64();
    const __int128 money = ta == varCurrency ? x : y;
    return CurrencyResult(money * whole);
  }
  // Integral kinds: exact in 128 bits.
  const __int128 x = a.AsInt64(), y = b.AsInt64();
  // An Int64 result when either side is Int64; each factor is below 2^63 in magnitude, so the
  // 128-bit sum, difference and product are exact before IntegerResult picks a kind.
  const bool wide = ta == varInt64 || tb == varInt64;
  if (op == TOp::Add) return IntegerResult(x + y, wide);
  if (op == TOp::Sub) return IntegerResult(x - y, wide);
  return IntegerResult(x * y, wide);
}

}  // namespace

int VarCompare(const TVariant& a, const TVariant& b) {
  const int ra = Rank(a), rb = Rank(b);
  // If either side is Empty or Null, the ranks alone decide: Null against Null is 0, Empty against
  // a value is -1.
  if (ra < 2 || rb < 2) return ra == rb ? 0 : (ra < rb ? -1 : 1);
  if (VarIsArray(a) || VarIsArray(b)) InvalidOperation();
  // Two texts compare as UTF-8 through AsString, even when one or both are WideString.
  if (VarIsStr(a) && VarIsStr(b)) return AnsiCompareStr(a.AsString(), b.AsString());
  if (VarIsStr(a)) return VarCompare(TextFor(a, b.VarType()), b);
  if (VarIsStr(b)) return VarCompare(a, TextFor(b, a.VarType()));
  // Exact kinds compare as scaled 128-bit values, so large Int64 values do not round as doubles
  // would. Currency 1.5 against Integer 1 compares 15000 with 10000.
  if (IsExact(a.VarType()) && IsExact(b.VarType())) {
    const __int128 x = Scaled(a), y = Scaled(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return CompareDoubles(a.AsFloat(), b.AsFloat());
}

bool VarEquals(const TVariant& a, const TVariant& b) {
  return VarCompare(a, b) == 0;
}

TVariant VarAdd(const TVariant& a, const TVariant& b) {
  return Arith(TOp::Add, a, b);
}
TVariant VarSub(const TVariant& a, const TVariant& b) {
  return Arith(TOp::Sub, a, b);
}
TVariant VarMul(const TVariant& a, const TVariant& b) {
  return Arith(TOp::Mul, a, b);
}

TVariant VarDiv(const TVariant& a0, const TVariant& b0) {
  if (a0.IsEmpty() || b0.IsEmpty()) return TVariant();
  if (a0.IsNull() || b0.IsNull()) return TVariant::Null();
  // Kinds are ignored for division: Integer 7 / Integer 2 gives Double 3.5, and Currency operands
  // go through AsFloat too.
  return TVariant(Numeric(a0).AsFloat() / Numeric(b0).AsFloat());
}

TVariant VarNeg(const TVariant& a0) {
  if (a0.IsEmpty()) return TVariant();
  if (a0.IsNull()) return TVariant::Null();
  const TVariant a = Numeric(a0);
  switch (a.VarType()) {
    case varDouble:
    // Negating a Date gives a Double, not a Date.
    case varDate:
      return TVariant(-a.AsFloat());
    case varCurrency:
      // Negating the smallest Currency needs one more than int64 holds, so CurrencyResult raises.
      return CurrencyResult(-static_cast<__int128>(a.AsCurrency().Scaled));
    default:
      if (!IsIntegral(a.VarType())) InvalidOperation();
      // Negating Integer -2147483648 gives 2147483648, which does not fit 32 bits, so the result
      // becomes Int64.
      return IntegerResult(-static_cast<__int128>(a.AsInt64()), a.VarType() == varInt64);
  }
}

}  // namespace qel
