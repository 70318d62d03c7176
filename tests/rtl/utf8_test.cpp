// UTF-8 validity, decoding, counting and the UTF-16 conversions.
#include "platform/rtl/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace qel {
namespace {

// Decodes `bytes` from a heap block of exactly that size, so that the
// sanitizer build catches any read past the end.
TUtf8Char DecodeExact(std::string_view bytes) {
  // The copy has no terminator after it, so a decoder that reads one byte too far leaves the
  // block.
  std::unique_ptr<char[]> block(new char[bytes.size()]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return DecodeUtf8Char(block.get(), block.get() + bytes.size());
}

TEST(Utf8, DecodesWellFormedAndRejectsEachMalformedByte) {
  struct Case {
    const char* name;
    std::string bytes;
    char32_t code;
    int length;
    bool valid;
  };
  // For any malformed input the decoder is expected to report length 1, with the lead byte's value
  // as the code, so a caller skips one byte and goes on. Overlong forms, encoded surrogates,
  // values above U+10FFFF, cut sequences and bad continuation bytes all fail at the first byte.
  const Case cases[] = {
      {"ascii", "A", U'A', 1, true},
      {"nul", std::string(1, '\0'), 0, 1, true},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"highest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"lowest 3-byte", "\xE0\xA0\x80", U'\u0800', 3, true},
      {"stray continuation", "\x80", 0x80, 1, false},
      {"overlong 2-byte", "\xC0\x80", 0xC0, 1, false},
      {"overlong C1", "\xC1\xBF", 0xC1, 1, false},
      {"overlong 3-byte", "\xE0\x80\x80", 0xE0, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xED, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0xF4, 1, false},
      {"lead F5", "\xF5\x80\x80\x80", 0xF5, 1, false},
      {"byte FF", "\xFF", 0xFF, 1, false},
      {"cut 2-byte", "\xC3", 0xC3, 1, false},
      {"cut 3-byte", "\xE2\x82", 0xE2, 1, false},
      {"cut 4-byte", "\xF0\x9F\x98", 0xF0, 1, false},
      {"bad continuation", "\xE2\x28\xA1", 0xE2, 1, false},
  };
  for (const Case& c : cases) {
    const TUtf8Char got = DecodeExact(c.bytes);
    EXPECT_EQ(got.code, c.code) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.valid, c.valid) << c.name;
    // IsValidUtf8 of the whole input holds only when that one character is valid and spans every
    // byte.
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid && c.length == static_cast<int>(c.bytes.size())) << c.name;
  }
}

// Utf8PrefixBytes gives the longest prefix of at most maxBytes that ends on a character boundary.
// In the "héllo" row with 2, "h" takes 1 byte and é would need 2 more, so the result is 1. The
// four-byte character with 3 gives 0.
TEST(Utf8, CountsCharactersAndCutsOnlyAtBoundaries) {
  struct Case {
    std::string text;
    size_t chars;
    size_t maxBytes;
    size_t prefix;
  };
  const Case cases[] = {
      {"", 0, 5, 0},
      {"abc", 3, 2, 2},
      {"h\xC3\xA9llo", 5, 2, 1},              // é would be cut
      {"h\xC3\xA9llo", 5, 3, 3},              // é fits
      {"\xE2\x82\xAC\xE2\x82\xAC", 2, 5, 3},  // second € would be cut
      {"\xF0\x9F\x98\x80!", 2, 3, 0},
      {"a\x80"
       "b",
       3, 2, 2},  // an invalid byte is a character of one byte
      {"abc", 3, 100, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CharCount(c.text), c.chars) << c.text;
    EXPECT_EQ(Utf8PrefixBytes(c.text, c.maxBytes), c.prefix) << c.text;
  }
}

TEST(Utf8, ConvertsToUtf16AndBack) {
  const std::string valid[] = {"",
                               "plain",
                               "\xC3\xA9t\xC3\xA9",
                               "\xE2\x82\xAC 5",
                               "\xF0\x9F\x98\x80 smile",
                               std::string("nul\0inside", 10)};
  // Each valid string, embedded NUL included, must survive the trip to UTF-16 and back unchanged.
  for (const std::string& s : valid) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  // A four-byte character becomes a surrogate pair of two UTF-16 units.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(Utf8ToUtf16("\xC3\xA9"), std::u16string(u"\u00E9"));
}

// The lead byte before "(" has no continuation and becomes one replacement, and the cut three-byte
// sequence at the end gives one replacement per byte.
TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
  // Each invalid byte is one U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xC3(\xE2\x82"), std::u16string(u"a\uFFFD(\uFFFD\uFFFD"));
  // An encoded surrogate is malformed at its lead byte, so each of its three bytes becomes a
  // separate replacement.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), std::u16string(u"\uFFFD\uFFFD\uFFFD"));
  // Unpaired surrogates in UTF-16.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  // Unpaired high and low surrogates each become the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(lone, 4)), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  std::string out;
  // AppendUtf8 writes U+FFFD for a code above U+10FFFF or in the surrogate range instead of
  // encoding it.
  AppendUtf8(out, 0x110000);
  AppendUtf8(out, 0xDFFF);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qel
