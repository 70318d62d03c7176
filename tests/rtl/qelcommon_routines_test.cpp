// The LIKE matcher, wide-string copying, paths and real comparison.
#include "storage/qelcommon_routines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/utf8.h"

namespace qel {
namespace {

// The matcher's rules written as plain recursion, characters being UTF-8
// characters. Exponential, so only for short texts.
bool ReferenceMatch(std::string_view v, std::string_view p) {
  // Rule 1 is checked before rule 2 so that an empty value still matches the lone pattern "%". It
  // fires only when "%" is the whole remaining pattern.
  if (p == "%") return true;        // rule 1
  // Once the value is used up, only an empty pattern matches, so leftover wildcards fail. "abc"
  // against "abc%%" ends as "" against "%%" and gives false. "abcd" against "abc%%" reaches "d"
  // against "%%": the first % is dropped and the last one becomes rule 1.
  if (v.empty()) return p.empty();  // rule 2
  if (p.empty()) return false;
  // vl is the byte length of the value's first UTF-8 character, so "%" and "_" step over whole
  // characters. DecodeUtf8Char reports length 1 for an invalid byte, as the UTF-8 tests expect.
  const size_t vl = static_cast<size_t>(DecodeUtf8Char(v.data(), v.data() + v.size()).length);
  // The % either matches nothing (it is dropped from the pattern) or takes one more value
  // character and stays. Trying both branches at every step is what makes this recursion
  // exponential.
  if (p[0] == '%') return ReferenceMatch(v, p.substr(1)) || ReferenceMatch(v.substr(vl), p);  // rule 3
  const size_t pl = static_cast<size_t>(DecodeUtf8Char(p.data(), p.data() + p.size()).length);
  // "_" takes one whole value character whatever its byte length, while a literal must equal the
  // value's first character byte for byte. In "café" against "caf_" the "_" consumes both bytes of
  // é.
  if (p[0] == '_' || v.substr(0, vl) == p.substr(0, pl)) return ReferenceMatch(v.substr(vl), p.substr(pl));
  return false;  // rule 4
}

// Each row is checked against both the matcher and ReferenceMatch, so this table also pins the
// reference before the exhaustive test relies on it.
TEST(MatchPatternedStrings, DocumentedCases) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
  };
  // Matching is case-sensitive ("ABC" against "a%" fails) and has no escape character. "50%"
  // matches "50%" only because the pattern's final % swallows the value's %.
  const Case cases[] = {
      {"ABC", "A%", true},
      {"ABC", "_B_", true},
      {"ABC", "%C", true},
      {"", "%", true},
      {"ABC", "a%", false},
      {"AB", "A_C", false},
      {"ABC", "AB", false},
      {"abc", "a_c", true},
      {"abc", "abc%", true},
      {"abc", "abc%%", false},
      {"abcd", "abc%%", true},
      {"", "", true},
      {"", "%%", false},
      {"", "_", false},
      {"a", "", false},
      {"abc", "%", true},
      {"abc", "%%", true},
      {"abc", "%b%", true},
      {"abc", "%%%c", true},
      {"aXbXc", "a%b%c", true},
      {"ab", "%b%%", false},
      {"xbb", "%b%%", true},
      {"abc", "___", true},
      {"abc", "____", false},
      {"50%", "50%", true},
      {"5_0", "5_0", true},
      {"caf\xC3\xA9", "caf_", true},  // "_" is one character
      {"caf\xC3\xA9", "caf__", false},
      {"\xC3\xA9t\xC3\xA9", "%t_", true},
      {"na\xC3\xAFve", "na\xC3\xAF%", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPatternedStrings(c.value, c.pattern), c.match)
        << "'" << c.value << "' LIKE '" << c.pattern << "'";
    EXPECT_EQ(ReferenceMatch(c.value, c.pattern), c.match) << "reference: " << c.value << " / " << c.pattern;
  }
}

// Every pattern over {a, b, %, _} up to five characters against every value
// over {a, b, é} up to four characters: the matcher gives the result of the
// rules exactly.
TEST(MatchPatternedStrings, AgreesWithTheRulesOnEverySmallCase) {
  // all lists every string of 0 to maxLen alphabet elements, building one length per round. The
  // patterns come to 1+4+16+64+256+1024 = 1365 and the values to 1+3+9+27+81 = 121, so 165165
  // pairs are compared.
  auto all = [](const std::vector<std::string>& alphabet, size_t maxLen) {
    std::vector<std::string> out{""};
    std::vector<std::string> layer{""};
    for (size_t len = 1; len <= maxLen; ++len) {
      std::vector<std::string> next;
      for (const std::string& s : layer)
        for (const std::string& a : alphabet) next.push_back(s + a);
      out.insert(out.end(), next.begin(), next.end());
      // Swapping makes the next round extend only the strings of the newest length, so no string
      // is produced twice.
      layer.swap(next);
    }
    return out;
  };
  const std::vector<std::string> patterns = all({"a", "b", "%", "_"}, 5);
  // The two-byte é is a single alphabet element, so a four-character value can be up to eight
  // bytes long.
  const std::vector<std::string> values = all({"a", "b", "\xC3\xA9"}, 4);
  for (const std::string& p : patterns)
    for (const std::string& v : values)
      ASSERT_EQ(MatchPatternedStrings(v, p), ReferenceMatch(v, p)) << "'" << v << "' LIKE '" << p << "'";
}

// ReferenceMatch is not called here: with 60 wildcards over 20000 characters its branching would
// not finish. These rows therefore pass only if the matcher avoids that growth.
TEST(MatchPatternedStrings, LongTextsAndManyWildcardsFinish) {
  const std::string value(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 60; ++i) pattern += "%a";
  // The value holds no "b", so this case must fail after trying the wildcards.
  EXPECT_FALSE(MatchPatternedStrings(value, pattern + "%b"));
  EXPECT_TRUE(MatchPatternedStrings(value, pattern + "%"));
  EXPECT_TRUE(MatchPatternedStrings(value + "b", pattern + "%b"));
  // Texts longer than 255 bytes match exactly like short ones.
  const std::string longValue = std::string(300, 'x') + "tail";
  // Each of the 300 "_" takes one "x", and "tail" is then compared literally. With 299, the
  // literal "t" meets the last "x" and the match fails.
  EXPECT_TRUE(MatchPatternedStrings(longValue, std::string(300, '_') + "tail"));
  EXPECT_FALSE(MatchPatternedStrings(longValue, std::string(299, '_') + "tail"));
  // The leading % takes up to ten "x", so the 290 literal ones fit, and the last % stops before
  // "il".
  EXPECT_TRUE(MatchPatternedStrings(longValue, "%" + std::string(290, 'x') + "%il"));
}

// destSize counts char16_t units including the terminator. The buffer gets two spare '#' units so
// that any write at index destSize is seen.
TEST(StringLToWideChar, CutsToTheBufferAndTerminates) {
  struct Case {
    std::string source;
    int destSize;
    std::u16string expected;
  };
  const Case cases[] = {
      {"hello", 10, u"hello"},
      {"hello", 4, u"hel"},
      {"hello", 1, u""},
      {"\xC3\xA9t\xC3\xA9", 3, u"\u00E9t"},
      {"a\xF0\x9F\x98\x80", 3, u"a"},  // the pair needs two units plus the terminator
      {"a\xF0\x9F\x98\x80", 4, u"a\xD83D\xDE00"},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buf(static_cast<size_t>(c.destSize) + 2, u'#');
    // The function returns the destination pointer it was given.
    EXPECT_EQ(StringLToWideChar(c.source, buf.data(), c.destSize), buf.data());
    EXPECT_EQ(std::u16string(buf.data()), c.expected) << c.source << " in " << c.destSize;
    EXPECT_EQ(buf[static_cast<size_t>(c.destSize)], u'#') << "wrote beyond the buffer";
  }
  char16_t untouched = u'#';
  // With a size of zero nothing is written, not even the terminator.
  StringLToWideChar("abc", &untouched, 0);
  EXPECT_EQ(untouched, u'#');
}

// The separator expected is "/". An empty path stays empty instead of becoming "/", and a path
// already ending in "/", the root included, is returned unchanged.
TEST(QelIncludeTrailingBackslash, AppendsTheSeparatorOnce) {
  EXPECT_EQ(QelIncludeTrailingBackslash(""), "");
  EXPECT_EQ(QelIncludeTrailingBackslash("/data/db"), "/data/db/");
  EXPECT_EQ(QelIncludeTrailingBackslash("/data/db/"), "/data/db/");
  EXPECT_EQ(QelIncludeTrailingBackslash("/"), "/");
}

// CompareReals is expected to order every double, NaN included. -0.0 equals 0.0, any NaN sorts
// above infinity, and NaNs compare equal whatever their sign.
TEST(CompareReals, IsATotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    int expected;
  };
  const Case cases[] = {
      {1, 2, -1},      {2, 1, 1},     {1.5, 1.5, 0},  {-0.0, 0.0, 0}, {-inf, -1e308, -1},
      {inf, 1e308, 1}, {nan, inf, 1}, {inf, nan, -1}, {nan, nan, 0},  {-nan, nan, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareReals(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace qel
