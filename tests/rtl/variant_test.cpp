// Variants: Empty apart from Null, conversions and comparisons.
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qel {

// Declared in namespace qel, outside the unnamed namespace, so gtest finds it by
// argument-dependent lookup for failure messages and SCOPED_TRACE. The value is left out for
// Empty, Null and arrays: AsString raises on Null, and arrays convert to nothing.
void PrintTo(const TVariant& v, std::ostream* os) {
  *os << VarTypeName(v.VarType());
  if (!VarIsEmptyOrNull(v) && !VarIsArray(v)) *os << "(" << v.AsString() << ")";
}

namespace {

TVariant Cur(const char* text) {
  TCurrency c;
  // A text that does not parse is reported at the test that built the row.
  EXPECT_TRUE(TryStrToCurr(text, c)) << text;
  return TVariant::FromCurrency(c);
}

TEST(Variant, EmptyAndNullAreDistinct) {
  const TVariant empty, null = TVariant::Null();
  EXPECT_TRUE(VarIsEmpty(empty));
  EXPECT_FALSE(VarIsNull(empty));
  EXPECT_TRUE(VarIsNull(null));
  EXPECT_FALSE(VarIsEmpty(null));
  EXPECT_NE(empty, null);
  // Empty sorts before Null, although both print as "".
  EXPECT_EQ(VarCompare(empty, null), -1);
  EXPECT_EQ(VarCompare(null, empty), 1);
  EXPECT_EQ(VarCompare(null, TVariant::Null()), 0);
  EXPECT_EQ(VarToStr(empty), "");
  EXPECT_EQ(VarToStr(null), "");
  EXPECT_EQ(VarToStrDef(null, "n/a"), "n/a");
  // VarAsType leaves Null and Empty as they are, whatever the target kind.
  EXPECT_EQ(VarAsType(null, varInteger).VarType(), varNull);
  EXPECT_EQ(VarAsType(empty, varString).VarType(), varEmpty);
  // Empty reads as the zero value, Null refuses.
  EXPECT_EQ(empty.AsInteger(), 0);
  EXPECT_EQ(empty.AsString(), "");
  EXPECT_FALSE(empty.AsBoolean());
  // Null has no value to give, so every accessor raises, while Empty gives the zero value of each
  // kind.
  EXPECT_THROW(null.AsInteger(), EVariantError);
  EXPECT_THROW(null.AsString(), EVariantError);
  EXPECT_THROW(null.AsBoolean(), EVariantError);
}

// One row: a value, the kind to convert to, and the expected result (Empty
// meaning "raises EVariantError").
struct Conversion {
  TVariant from;
  // The kind VarAsType is asked to produce.
  TVarType to;
  TVariant expected;
};

// Integer targets check range: 70000 does not fit Smallint, -1 does not fit Word, and 2^40 does
// not fit Integer. Currency holds scaled units of 1/10000, so 2^60 would need about 1.15e22 units,
// past the Int64 limit near 9.22e18, and fails.
TEST(Variant, ConversionTable) {
  // fail is a default, hence Empty, variant. The loop treats an Empty expectation as "must raise",
  // so no row can expect an Empty result.
  const TVariant fail;
  // Doubles, currencies and numeric texts reach integers by rounding half to even: 2.5 gives 2,
  // 3.5 gives 4, -2.5 gives -2. Doubles reach currency at four decimals the same way, so 0.00005,
  // exactly half a unit, gives 0. NaN, infinity and out-of-range values fail. Texts are trimmed
  // and read "$" as hexadecimal and only "." as decimal point. As booleans they accept True, False
  // and 0, and as dates only the ISO form. The currency text limit is 922337203685477.5807,
  // INT64_MAX units; one unit more fails.
  const Conversion rows[] = {
      // Boolean
      {true, varInteger, TVariant(1)},
      {false, varDouble, TVariant(0.0)},
      {true, varString, TVariant("True")},
      {true, varCurrency, Cur("1")},
      {true, varDate, fail},
      // integers
      {TVariant(70000), varSmallint, fail},
      {TVariant(-1), varWord, fail},
      {TVariant(65535), varWord, TVariant::FromWord(65535)},
      {TVariant(-32768), varSmallint, TVariant::FromSmallint(-32768)},
      {TVariant(42), varBoolean, TVariant(true)},
      {TVariant(0), varBoolean, TVariant(false)},
      {TVariant(1LL << 40), varInteger, fail},
      {TVariant(-123), varString, TVariant("-123")},
      {TVariant(36526), varDate, TVariant::FromDate(36526)},
      {TVariant(1LL << 60), varCurrency, fail},
      // Double: rounding to integers is to nearest, ties to even
      {TVariant(2.5), varInteger, TVariant(2)},
      {TVariant(3.5), varInteger, TVariant(4)},
      {TVariant(-2.5), varInteger, TVariant(-2)},
      {TVariant(2.6), varInteger, TVariant(3)},
      {TVariant(-2.6), varSmallint, TVariant::FromSmallint(-3)},
      {TVariant(1e10), varInteger, fail},
      {TVariant(std::nan("")), varInteger, fail},
      {TVariant(std::numeric_limits<double>::infinity()), varInt64, fail},
      {TVariant(0.1), varString, TVariant("0.1")},
      {TVariant(1.23456789), varCurrency, Cur("1.2346")},
      {TVariant(0.00005), varCurrency, Cur("0.0000")},  // exactly half a unit: to even
      {TVariant(1e300), varCurrency, fail},
      {TVariant(0.5), varBoolean, TVariant(true)},
      // Currency
      {Cur("12.5"), varString, TVariant("12.5")},
      {Cur("-0.0001"), varString, TVariant("-0.0001")},
      {Cur("3"), varString, TVariant("3")},
      {Cur("2.5"), varInteger, TVariant(2)},
      {Cur("-2.5"), varInteger, TVariant(-2)},
      {Cur("-3.5"), varInteger, TVariant(-4)},
      {Cur("12.25"), varDouble, TVariant(12.25)},
      // Date
      {TVariant::FromDate(EncodeDateTime(2005, 4, 3, 14, 5, 9, 0)), varString,
       TVariant("2005-04-03 14:05:09")},
      {TVariant::FromDate(36526.5), varDouble, TVariant(36526.5)},
      {TVariant::FromDate(36526.5), varInteger, TVariant(36526)},
      // String
      {TVariant(" 42 "), varInteger, TVariant(42)},
      {TVariant("$FF"), varInteger, TVariant(255)},
      {TVariant("2.5"), varInteger, TVariant(2)},
      {TVariant("12abc"), varInteger, fail},
      {TVariant("99999"), varSmallint, fail},
      {TVariant("1.5"), varDouble, TVariant(1.5)},
      {TVariant("1,5"), varDouble, fail},
      {TVariant(""), varDouble, fail},
      {TVariant("TRUE"), varBoolean, TVariant(true)},
      {TVariant(" false "), varBoolean, TVariant(false)},
      {TVariant("0"), varBoolean, TVariant(false)},
      {TVariant("yes"), varBoolean, fail},
      {TVariant("2005-04-03"), varDate, TVariant::FromDate(EncodeDate(2005, 4, 3))},
      {TVariant("2005-04-03 12:00"), varDate, TVariant::FromDate(EncodeDate(2005, 4, 3) + 0.5)},
      {TVariant("03/04/2005"), varDate, fail},
      {TVariant("922337203685477.5807"), varCurrency, TVariant::FromCurrency({INT64_MAX})},
      {TVariant("922337203685477.5808"), varCurrency, fail},
      {TVariant("1.23456"), varCurrency, Cur("1.2346")},
      {TVariant("1e3"), varCurrency, Cur("1000")},
      {TVariant("caf\xC3\xA9"), varWideString, TVariant(std::u16string(u"caf\u00E9"))},
      {TVariant(std::u16string(u"caf\u00E9")), varString, TVariant("caf\xC3\xA9")},
      {TVariant(std::u16string(u"17")), varInteger, TVariant(17)},
      // Arrays convert to nothing
      {VarArrayOf({1, 2}), varInteger, fail},
      {VarArrayOf({1, 2}), varString, fail},
  };
  for (const Conversion& r : rows) {
    // The trace uses the PrintTo above, so a failing row shows the source value and the target
    // kind.
    SCOPED_TRACE(testing::PrintToString(r.from) + " -> " + VarTypeName(r.to));
    if (r.expected.IsEmpty()) {
      EXPECT_THROW(VarAsType(r.from, r.to), EVariantError);
      // A conversion failure is expected to be one exception that both handlers catch,
      // EConvertError being its base.
      EXPECT_THROW(VarAsType(r.from, r.to), EConvertError);  // the same error, as its base
    } else {
      EXPECT_EQ(VarAsType(r.from, r.to), r.expected);
    }
  }
}

TEST(Variant, AccessorsMatchVarAsType) {
  const TVariant v("  123 ");
  // Each accessor behaves like VarAsType to its kind, so the blank-padded text parses for all of
  // them.
  EXPECT_EQ(v.AsSmallint(), 123);
  EXPECT_EQ(v.AsWord(), 123);
  EXPECT_EQ(v.AsInteger(), 123);
  EXPECT_EQ(v.AsInt64(), 123);
  EXPECT_EQ(v.AsFloat(), 123.0);
  // 123 in currency is 123 × 10000 = 1230000 scaled units.
  EXPECT_EQ(v.AsCurrency().Scaled, 1230000);
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_EQ(TVariant(int64_t{INT64_MIN}).AsInt64(), INT64_MIN);
  // The lowest currency, INT64_MIN units, prints with all four decimals.
  EXPECT_EQ(TVariant::FromCurrency({INT64_MIN}).AsString(), "-922337203685477.5808");
  try {
    TVariant("abc").AsInteger();
    FAIL();
  } catch (const EVariantError& e) {
    // A text that is not a number gives the "Could not convert" message, while a value out of
    // range gives the "Overflow" one.
    EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Integer)");
  }
  try {
    TVariant(70000).AsSmallint();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Overflow while converting variant of type (Integer) into type (Smallint)");
  }
}

TEST(Variant, ArraysHoldValues) {
  const TVariant a = VarArrayOf({1, "two", TVariant::Null()});
  ASSERT_TRUE(VarIsArray(a));
  EXPECT_EQ(a.ArrayCount(), 3);
  EXPECT_EQ(a.ArrayItem(1), TVariant("two"));
  EXPECT_TRUE(VarIsNull(a.ArrayItem(2)));
  // Indexes are checked against 0 and the count, and ArrayCount on a non-array raises.
  EXPECT_THROW(a.ArrayItem(3), EVariantError);
  EXPECT_THROW(a.ArrayItem(-1), EVariantError);
  EXPECT_THROW(TVariant(1).ArrayCount(), EVariantError);
  TVariant copy = a;
  EXPECT_EQ(copy, a);
  // Equality compares whole arrays, so a shorter array with the same first items is unequal.
  EXPECT_NE(copy, VarArrayOf({1, "two"}));
}

TEST(Variant, ComparisonTable) {
  const double nan = std::nan("");
  struct Case {
    TVariant a, b;
    int expected;
  };
  // Null sorts below every number and below "". Two Int64 values compare exactly: as doubles,
  // 9007199254740993 and 9007199254740992 both round to 2^53 and would tie. Word 65535 stays above
  // Smallint -1 without wrapping. A text against a number is read as a number, so "10" is above 9
  // though "10" sorts before "9" as text. A text against a date is read as a date. NaN sorts above
  // every number and equals NaN.
  const Case cases[] = {
      {TVariant::Null(), TVariant(-1e300), -1},
      {TVariant(), TVariant(""), -1},
      {TVariant::Null(), TVariant(""), -1},
      {TVariant(1), TVariant(2.5), -1},
      {TVariant(3), TVariant(3.0), 0},
      {TVariant(int64_t{9007199254740993}), TVariant(int64_t{9007199254740992}), 1},  // exact beyond 2^53
      {Cur("0.1"), TVariant(0.1), 0},
      {Cur("2"), TVariant(2), 0},
      {Cur("2.0001"), TVariant(2), 1},
      {TVariant(true), TVariant(false), 1},
      {TVariant(true), TVariant(1), 0},
      {TVariant::FromWord(65535), TVariant::FromSmallint(-1), 1},
      {TVariant("abc"), TVariant("abd"), -1},
      {TVariant("abc"), TVariant("ABC"), -1},  // soANSI, case-sensitive: small letters first
      {TVariant("\xC3\xA9"), TVariant("f"), -1},
      {TVariant(std::u16string(u"b")), TVariant("a"), 1},
      {TVariant("10"), TVariant(9), 1},  // text against a number compares as numbers
      {TVariant(9), TVariant("10"), -1},
      {TVariant("2.5"), TVariant(2.5), 0},
      {TVariant::FromDate(EncodeDate(2005, 4, 3)), TVariant("2005-04-03"), 0},
      {TVariant("2005-04-04"), TVariant::FromDate(EncodeDate(2005, 4, 3)), 1},
      {TVariant::FromDate(1.5), TVariant(1.5), 0},
      {TVariant(nan), TVariant(1e308), 1},
      {TVariant(nan), TVariant(nan), 0},
      {TVariant("true"), TVariant(true), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(VarCompare(c.a, c.b), c.expected);
    // Each row is also checked reversed with the sign flipped, and against VarEquals, so the table
    // must be antisymmetric.
    EXPECT_EQ(VarCompare(c.b, c.a), -c.expected);
    EXPECT_EQ(VarEquals(c.a, c.b), c.expected == 0);
  }
  // A text that is no number against a number, a text that is no date against a date, and any
  // array cannot be compared, so each raises.
  EXPECT_THROW(VarCompare(TVariant("abc"), TVariant(1)), EVariantError);
  EXPECT_THROW(VarCompare(TVariant("x"), TVariant::FromDate(1)), EVariantError);
  EXPECT_THROW(VarCompare(VarArrayOf({1}), TVariant(1)), EVariantError);
}

TEST(Variant, ArithmeticTable) {
  using Op = std::function<TVariant(const TVariant&, const TVariant&)>;
  // Wrapping the functions in std::function lets each row carry its operation.
  const Op add = VarAdd, sub = VarSub, mul = VarMul, div = VarDiv;
  struct Case {
    const char* name;
    Op op;
    TVariant a, b, expected;
  };
  const TVariant d0 = TVariant::FromDate(EncodeDate(2005, 4, 3));
  // Results widen instead of overflowing: Smallint 30000 + 30000 becomes Integer 60000, INT32_MAX
  // + 1 becomes Int64, and Int64 overflow becomes Double. Division always yields Double (7 / 2 =
  // 3.5), and division by zero gives infinity. Currency stays exact, so 0.1 + 0.2 is 0.3, and
  // 0.0001 × 0.5 = 0.00005 rounds to even 0; currency plus double gives Double. A date plus or
  // minus an integer stays a Date, while date minus date and date times integer give Double. Null
  // propagates, and Empty beats Null.
  const Case cases[] = {
      {"text + text", add, TVariant("abc"), TVariant("def"), TVariant("abcdef")},
      {"wide + wide", add, TVariant(std::u16string(u"ab")), TVariant(std::u16string(u"c")),
       TVariant(std::u16string(u"abc"))},
      {"wide + text", add, TVariant(std::u16string(u"ab")), TVariant("c"), TVariant("abc")},
      {"int + int", add, TVariant(2), TVariant(3), TVariant(5)},
      {"small + small", add, TVariant::FromSmallint(30000), TVariant::FromSmallint(30000), TVariant(60000)},
      {"int overflow", add, TVariant(INT32_MAX), TVariant(1), TVariant(int64_t{INT32_MAX} + 1)},
      {"int64 stays", add, TVariant(int64_t{1}), TVariant(1), TVariant(int64_t{2})},
      {"int64 overflow", mul, TVariant(int64_t{INT64_MAX}), TVariant(2), TVariant(2.0 * INT64_MAX)},
      {"int * double", mul, TVariant(2), TVariant(1.5), TVariant(3.0)},
      {"int / int", div, TVariant(7), TVariant(2), TVariant(3.5)},
      {"div by zero", div, TVariant(1), TVariant(0), TVariant(std::numeric_limits<double>::infinity())},
      {"text number", add, TVariant("1"), TVariant(2), TVariant(int64_t{3})},
      {"bool + int", add, TVariant(true), TVariant(1), TVariant(2)},
      {"cur + cur", add, Cur("0.1"), Cur("0.2"), Cur("0.3")},
      {"cur - int", sub, Cur("1.5"), TVariant(2), Cur("-0.5")},
      {"cur * cur", mul, Cur("1.5"), Cur("1.5"), Cur("2.25")},
      {"cur * cur rounds", mul, Cur("0.0001"), Cur("0.5"), Cur("0")},  // 0.00005, tie to even
      {"cur * int", mul, Cur("0.0003"), TVariant(3), Cur("0.0009")},
      {"cur + double", add, Cur("1"), TVariant(0.5), TVariant(1.5)},
      {"date + int", add, d0, TVariant(1), TVariant::FromDate(EncodeDate(2005, 4, 4))},
      {"int + date", add, TVariant(1), d0, TVariant::FromDate(EncodeDate(2005, 4, 4))},
      {"date - int", sub, d0, TVariant(3), TVariant::FromDate(EncodeDate(2005, 3, 31))},
      {"date - date", sub, d0, TVariant::FromDate(EncodeDate(2005, 3, 31)), TVariant(3.0)},
      {"date * int", mul, TVariant::FromDate(2), TVariant(2), TVariant(4.0)},
      {"null", add, TVariant::Null(), TVariant(1), TVariant::Null()},
      {"empty", add, TVariant(1), TVariant(), TVariant()},
      {"empty before null", mul, TVariant(), TVariant::Null(), TVariant()},
      {"null div", div, TVariant(1), TVariant::Null(), TVariant::Null()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.op(c.a, c.b), c.expected) << c.name;
  EXPECT_THROW(VarAdd(TVariant("abc"), TVariant(1)), EVariantError);
  EXPECT_THROW(VarAdd(VarArrayOf({1}), TVariant(1)), EVariantError);
  // Currency has no wider kind to move into, so its overflow raises: INT64_MAX units doubled, or
  // INT64_MIN less one unit.
  EXPECT_THROW(VarMul(TVariant::FromCurrency({INT64_MAX}), TVariant(2)), EVariantError);
  EXPECT_THROW(VarSub(TVariant::FromCurrency({INT64_MIN}), Cur("0.0001")), EVariantError);
}

TEST(Variant, Negation) {
  EXPECT_EQ(VarNeg(TVariant(5)), TVariant(-5));
  // Negation widens like addition: -(-32768) does not fit Smallint and becomes Integer, -INT32_MIN
  // becomes Int64, and -INT64_MIN becomes Double.
  EXPECT_EQ(VarNeg(TVariant::FromSmallint(-32768)), TVariant(32768));
  EXPECT_EQ(VarNeg(TVariant(INT32_MIN)), TVariant(int64_t{2147483648LL}));
  EXPECT_EQ(VarNeg(TVariant(int64_t{INT64_MIN})), TVariant(9223372036854775808.0));
  EXPECT_EQ(VarNeg(TVariant(1.5)), TVariant(-1.5));
  EXPECT_EQ(VarNeg(Cur("2.5")), Cur("-2.5"));
  // A numeric text is negated as its number, giving Int64.
  EXPECT_EQ(VarNeg(TVariant("7")), TVariant(int64_t{-7}));
  EXPECT_TRUE(VarIsNull(VarNeg(TVariant::Null())));
  EXPECT_TRUE(VarIsEmpty(VarNeg(TVariant())));
  // The lowest currency has no positive counterpart and no wider kind, so it raises.
  EXPECT_THROW(VarNeg(TVariant::FromCurrency({INT64_MIN})), EVariantError);
}

TEST(Variant, CurrencyText) {
  struct Case {
    const char* text;
    bool ok;
    int64_t scaled;
  };
  // Texts are rounded at the fifth decimal, half to even. 0.00015 is 1.5 units and gives 2,
  // -0.00025 gives -2, and 1.99995 is 19999.5 units and gives 20000, while 0.000051 is above half
  // and gives 1. Signs, blanks, a missing digit on either side of the point and exponents are
  // accepted, and a value beyond the Int64 range fails.
  const Case cases[] = {
      {"0", true, 0},         {"1.5", true, 15000},     {"-1.5", true, -15000},
      {" +2 ", true, 20000},  {".25", true, 2500},      {"3.", true, 30000},
      {"0.00005", true, 0},   {"0.00015", true, 2},     {"0.000051", true, 1},
      {"-0.00025", true, -2}, {"1.99995", true, 20000}, {"0.00004999", true, 0},
      {"1e-4", true, 1},      {"", false, 0},           {"-", false, 0},
      {"1.2.3", false, 0},    {"abc", false, 0},        {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // v starts at -7, so a zero expectation is met only if the parse writes the result.
    TCurrency v{-7};
    EXPECT_EQ(TryStrToCurr(c.text, v), c.ok) << c.text;
    // On failure the value is not checked.
    if (c.ok) {
      EXPECT_EQ(v.Scaled, c.scaled) << c.text;
    }
  }
  EXPECT_EQ(CurrToStr({-15000}), "-1.5");
  EXPECT_EQ(CurrToStr({1}), "0.0001");
  EXPECT_EQ(CurrencyToDouble({12345}), 1.2345);
  EXPECT_EQ(DoubleToCurrency(1.2345).Scaled, 12345);
  // NaN has no currency value, so the conversion raises.
  EXPECT_THROW(DoubleToCurrency(std::nan("")), EVariantError);
}

TEST(Variant, KindsAndNames) {
  EXPECT_EQ(VarType(TVariant(1)), varInteger);
  EXPECT_EQ(VarType(TVariant(int64_t{1})), varInt64);
  EXPECT_EQ(VarType(TVariant(1.0)), varDouble);
  // A string literal is expected to give a String, not a Boolean through pointer conversion.
  EXPECT_EQ(VarType(TVariant("s")), varString);
  EXPECT_EQ(VarType(TVariant(std::string("s"))), varString);
  EXPECT_EQ(VarType(TVariant(true)), varBoolean);
  EXPECT_STREQ(VarTypeName(varCurrency), "Currency");
  EXPECT_STREQ(VarTypeName(varWideString), "WideString");
  EXPECT_TRUE(VarIsNumeric(Cur("1")));
  // Booleans and dates do not count as numeric, although both take part in arithmetic.
  EXPECT_FALSE(VarIsNumeric(TVariant(true)));
  EXPECT_FALSE(VarIsNumeric(TVariant::FromDate(1)));
  EXPECT_TRUE(VarIsStr(TVariant(std::u16string(u"x"))));
  // Same kind and value, not equal value across kinds.
  EXPECT_NE(TVariant(1), TVariant(1.0));
  // operator== needs the same kind as well as the same value, unlike VarCompare, which found 3 and
  // 3.0 equal. Under it, NaN equals NaN.
  EXPECT_NE(TVariant(1), TVariant::FromSmallint(1));
  EXPECT_EQ(TVariant(std::nan("")), TVariant(std::nan("")));
}

}  // namespace
}  // namespace qel
