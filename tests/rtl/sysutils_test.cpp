// Format and the number and text conversions.
#include "platform/rtl/sysutils.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// A width pads on the left, or on the right with "-", but never cuts a longer value. Only a
// precision shortens a string, here to two characters.
TEST(Format, WidthsPadNeverTruncate) {
  EXPECT_EQ(Format("%5d", {42}), "   42");
  EXPECT_EQ(Format("%-5d|", {42}), "42   |");
  EXPECT_EQ(Format("%1d", {12345}), "12345");
  EXPECT_EQ(Format("%20s", {"abc"}), std::string(17, ' ') + "abc");
  EXPECT_EQ(Format("%-10s|", {"abc"}), "abc       |");
  EXPECT_EQ(Format("%2s", {"abcdef"}), "abcdef");
  EXPECT_EQ(Format("%.2s", {"abc"}), "ab");
}

TEST(Format, NumbersAndLiterals) {
  EXPECT_EQ(Format("%d%%", {-7}), "-7%");
  // Hexadecimal output uses capital letters.
  EXPECT_EQ(Format("%x", {255}), "FF");
  // For integers, the precision is a minimum digit count filled with zeros.
  EXPECT_EQ(Format("%.3d", {5}), "005");
  EXPECT_EQ(Format("%.2f", {3.14159}), "3.14");
  // %n groups thousands with commas and shows two decimals.
  EXPECT_EQ(Format("%n", {1234567.5}), "1,234,567.50");
  // "1:" picks the argument by index, so the output order can differ from the argument order.
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
  // "*" takes the width from the argument list (4), then the value from the next argument.
  EXPECT_EQ(Format("%*d", {4, 1}), "   1");
  EXPECT_EQ(Format("a\r\nb %s", {"c"}), "a\r\nb c");
}

TEST(Format, BadArgumentsRaiseConvertError) {
  // A wrong argument kind, a missing argument, a lone "%" and an unknown letter all raise
  // EConvertError.
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {1}), EConvertError);
  EXPECT_THROW(Format("%s %s", {"one"}), EConvertError);
  EXPECT_THROW(Format("%", {}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
}

TEST(Assertion, StopCarriesMessageAndPlace) {
  try {
    QEL_ASSERT(1 + 1 == 3, "Arithmetic is broken");
    FAIL();
  } catch (const EAssertionFailed& e) {
    // The message is expected to name the source file and carry the word "line".
    EXPECT_NE(e.Message().find("Arithmetic is broken (sysutils_test.cpp, line"), std::string::npos);
  }
}

TEST(Conversions, IntAndFloat) {
  EXPECT_EQ(StrToInt(" -12 "), -12);
  // StrToInt trims blanks and reads a "$" prefix as hexadecimal.
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_THROW(StrToInt("12a"), EConvertError);
  EXPECT_EQ(StrToIntDef("", 9), 9);
  // FloatToStr must print enough digits for StrToFloat to give back the exact same double.
  for (double v : {0.1, 1.0 / 3.0, 1e300, -2.5e-308, 123456789.125}) EXPECT_EQ(StrToFloat(FloatToStr(v)), v);
  // Only "." is accepted as the decimal separator.
  EXPECT_THROW(StrToFloat("1,5"), EConvertError);
}

}  // namespace
}  // namespace qel
