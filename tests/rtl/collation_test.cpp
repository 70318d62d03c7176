// The fixed soANSI and ASCII collations: order, case folding, prefix bounds.
#include "platform/rtl/collation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/utf8.h"

namespace qel {
namespace {

int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

int Ansi(const std::string& a, const std::string& b, bool ci, bool partial) {
  return Sign(DBANSICompareStrings(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()),
                                   ci, partial));
}

// Ascending soANSI order, case-sensitive; neighbours differ.
const std::vector<std::string>& AscendingTexts() {
  static const std::vector<std::string> texts = {
      "",
      "\t",
      " ",
      "!",
      "-",
      "/",
      "@",
      "_",
      "~",
      "\xC2\xA0",      // no-break space
      "\xC2\xBF",      // inverted question mark
      "\xC3\x97",      // multiplication sign
      "\xCC\x81",      // combining acute accent
      "\xE2\x80\x93",  // en dash
      "\xE2\x82\xAC",  // euro sign
      "0",
      "1",
      "10",
      "9",
      "a",
      "a b",
      "a-b",
      "ab",
      "aB",
      "ac",
      "A",
      "Ab",
      "AB",
      "\xC3\xA1",  // á
      "\xC3\x81",  // Á
      "\xC3\xA0",  // à
      "\xC3\xA2",  // â
      "\xC3\xA5",  // å
      "\xC3\xA4",  // ä
      "\xC3\x84",  // Ä
      "\xC3\xA3",  // ã
      "\xC2\xAA",  // feminine ordinal
      "\xC3\xA6",  // æ
      "\xC3\x86",  // Æ
      "b",
      "B",
      "c",
      "\xC3\xA7",  // ç
      "d",
      "\xC4\x91",  // đ
      "\xC3\xB0",  // ð
      "e",
      "E",
      "\xC3\xA9",  // é
      "\xC3\x89",  // É
      "f",
      "i",
      "I",
      "\xC4\xB0",  // İ
      "\xC4\xB1",  // ı
      "\xC4\xB3",  // ĳ
      "o",
      "\xC3\xB6",  // ö
      "\xC3\xB8",  // ø
      "\xC5\x93",  // œ
      "s",
      "S",
      "\xC5\xA1",      // š
      "\xC5\xBF",      // ſ
      "\xC3\x9F",      // ß
      "\xE1\xBA\x9E",  // ẞ
      "t",
      "z",
      "Z",
      "\xC5\xBE",          // ž
      "\xC3\xBE",          // þ
      "\xC3\x9E",          // Þ
      "\xC9\x99",          // ə (other Latin letters)
      "\xCE\xB1",          // α
      "\xCE\x91",          // Α
      "\xCE\xAC",          // ά
      "\xCF\x83",          // σ
      "\xCF\x82",          // ς
      "\xCE\xA3",          // Σ
      "\xCF\x89",          // ω
      "\xCE\xA9",          // Ω
      "\xD0\xB0",          // а
      "\xD0\x90",          // А
      "\xD0\xB5",          // е
      "\xD1\x91",          // ё
      "\xD0\xB6",          // ж
      "\xD1\x8F",          // я
      "\xD0\xAF",          // Я
      "\xC9\x90",          // ɐ (IPA: group 4)
      "\xD5\xA1",          // Armenian small ayb
      "\xD4\xB1",          // Armenian capital ayb
      "\xD7\x90",          // Hebrew alef
      "\xE4\xB8\xAD",      // CJK
      "\xF0\x9F\x98\x80",  // emoji
      "\x80",              // invalid bytes last, by value
      "\xC3",
      "\xFF",
  };
  return texts;
}

TEST(Collation, FixedAscendingOrder) {
  const auto& t = AscendingTexts();
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = 0; j < t.size(); ++j)
      ASSERT_EQ(Ansi(t[i], t[j], false, false), i < j ? -1 : (i > j ? 1 : 0))
          << i << ":" << t[i] << " vs " << j << ":" << t[j];
}

struct CompareCase {
  std::string a, b;
  bool ci, partial;
  int expected;
};

std::vector<CompareCase> CompareCases() {
  return {
      {"abc", "abc", false, false, 0},
      {"abc", "ABC", false, false, -1},
      {"abc", "ABC", true, false, 0},
      {"ABC", "abd", true, false, -1},
      {"abc", "ab", false, false, 1},
      {"abc", "ab", false, true, 0},
      {"ab", "abc", true, true, 0},
      {"ab", "ac", false, true, -1},
      {"", "", false, false, 0},
      {"", "a", false, false, -1},
      {"", "a", false, true, 0},
      {"\xC3\xA9", "e", false, false, 1},        // é after e
      {"\xC3\xA9", "E", true, false, 1},         // an accent still counts without case
      {"\xC3\xA9", "\xC3\x89", true, false, 0},  // é = É
      {"\xC3\xA9", "f", false, false, -1},       // é before f
      {"Z\xC3\xBCrich", "Zurich", false, false, 1},
      {"Z\xC3\xBCrich", "Zz", false, false, -1},
      {"stra\xC3\x9F"
       "e",
       "strasse", false, false, 1},
      {"STRASSE",
       "stra\xC3\x9F"
       "e",
       true, false, -1},  // ß has no capital of the same length
      {"10", "9", false, false, -1},
      {"a-b", "ab", false, false, -1},
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3", true, false, 0},  // σς = ΣΣ
      {"\xD1\x91\xD0\xB6", "\xD0\x81\xD0\x96", true, false, 0},  // ёж = ЁЖ
      {"\xD5\xA1", "\xD4\xB1", true, false, 0},                  // Armenian pair
      {"a\xFF", "az", false, false, 1},
      {std::string(255, 'a') + "b", std::string(255, 'a') + "c", false, false, 0},  // beyond 255 bytes
      {std::string(300, 'x'), std::string(255, 'x'), false, false, 0},
      {std::string(254, 'x') + "a", std::string(254, 'x') + "b", false, false, -1},
  };
}

TEST(Collation, CaseTable) {
  for (const CompareCase& c : CompareCases()) {
    EXPECT_EQ(Ansi(c.a, c.b, c.ci, c.partial), c.expected)
        << c.a << " / " << c.b << " ci=" << c.ci << " partial=" << c.partial;
    EXPECT_EQ(Ansi(c.b, c.a, c.ci, c.partial), -c.expected) << "swapped: " << c.a << " / " << c.b;
  }
  EXPECT_EQ(DBANSICompareStrings("abc", "", -5, 0, false, false), 0);
  EXPECT_EQ(AnsiCompareStr(std::string(300, 'a') + "b", std::string(300, 'a') + "c"), -1);  // no cap here
}

uint64_t Fnv(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= 1099511628211ULL;
  }
  return h;
}

// Everything the order and the case mapping depend on, as one number: the
// weight, capital and small letter of every code point and the weights of
// the invalid bytes.
uint64_t TableDigest() {
  uint64_t h = 1469598103934665603ULL;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    h = Fnv(h, AnsiCharWeight(cp, true, false));
    h = Fnv(h, AnsiUpperChar(cp));
    h = Fnv(h, AnsiLowerChar(cp));
  }
  for (char32_t b = 0x80; b <= 0xFF; ++b) h = Fnv(h, AnsiCharWeight(b, false, false));
  return h;
}

// The answers of the comparison and case routines on the test texts, and the
// data of the characters below U+3000: equal digests, equal answers.
uint64_t AnswersDigest() {
  uint64_t h = 1469598103934665603ULL;
  for (char32_t cp = 0; cp < 0x3000; ++cp) {
    h = Fnv(h, AnsiCharWeight(cp, true, false));
    h = Fnv(h, AnsiUpperChar(cp));
    h = Fnv(h, AnsiLowerChar(cp));
  }
  for (const CompareCase& c : CompareCases())
    h = Fnv(h, static_cast<uint64_t>(Ansi(c.a, c.b, c.ci, c.partial) + 1));
  for (const std::string& s : AscendingTexts()) {
    for (char ch : AnsiUpperCase(s)) h = Fnv(h, static_cast<unsigned char>(ch));
    for (char ch : AnsiLowerCase(s)) h = Fnv(h, static_cast<unsigned char>(ch));
  }
  return h;
}

// The soANSI order is written to disk: any change to the tables shows here.
TEST(Collation, OrderFingerprintIsFrozen) {
  EXPECT_EQ(TableDigest(), 0x6a1b6830c7b6bb9dULL);
}

TEST(Collation, SameAnswersUnderEveryLocale) {
  const uint64_t base = AnswersDigest();
  for (const char* name : {"C", "C.UTF-8", "en_US.UTF-8", "tr_TR.UTF-8", "de_DE.UTF-8", ""}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_EQ(AnswersDigest(), base) << "locale " << name;
  }
  std::setlocale(LC_ALL, "C");
}

// Run in a child process started with another LANG (see below).
TEST(CollationLocaleChild, WriteDigest) {
  const char* out = std::getenv("QEL_COLLATION_DIGEST_FILE");
  if (out == nullptr) GTEST_SKIP() << "only run as a child of Collation.SameAnswersInAProcessWithAnotherLang";
  std::setlocale(LC_ALL, "");  // take the environment's locale, as an application would
  // The tables are built here, in a process whose locale came from LANG.
  std::ofstream(out) << (TableDigest() ^ AnswersDigest()) << "\n";
}

TEST(Collation, SameAnswersInAProcessWithAnotherLang) {
  char dir[] = "/tmp/qel_collation_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/digest";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QEL_COLLATION_DIGEST_FILE", file.c_str(), 1);
    execl("/proc/self/exe", "qel_test_rtl", "--gtest_filter=CollationLocaleChild.WriteDigest", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint64_t childDigest = 0;
  std::ifstream(file) >> childDigest;
  std::remove(file.c_str());
  rmdir(dir);
  EXPECT_EQ(childDigest, TableDigest() ^ AnswersDigest());
}

// Every code point: upper-casing keeps the byte length, is idempotent, and
// case-insensitive weights are those of the capital; distinct characters
// have distinct case-sensitive weights and distinct capitals distinct
// case-insensitive ones.
TEST(Collation, CaseMappingAgreesWithWeights) {
  auto utf8Length = [](char32_t c) { return c < 0x80 ? 1 : (c < 0x800 ? 2 : (c < 0x10000 ? 3 : 4)); };
  std::vector<uint32_t> cs, ciOfCapitals;
  std::vector<uint32_t> bad;  // code points breaking a rule (plain checks: a million of them)
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const char32_t upper = AnsiUpperChar(cp);
    const uint32_t ci = AnsiCharWeight(cp, true, true);
    if (utf8Length(upper) != utf8Length(cp) || utf8Length(AnsiLowerChar(cp)) != utf8Length(cp) ||
        AnsiUpperChar(upper) != upper || ci != AnsiCharWeight(upper, true, true))
      bad.push_back(static_cast<uint32_t>(cp));
    cs.push_back(AnsiCharWeight(cp, true, false));
    if (upper == cp) ciOfCapitals.push_back(ci);
  }
  EXPECT_TRUE(bad.empty()) << bad.size() << " code points, the first U+" << std::hex << bad.front();
  for (auto* v : {&cs, &ciOfCapitals}) {
    std::sort(v->begin(), v->end());
    EXPECT_EQ(std::adjacent_find(v->begin(), v->end()), v->end());
  }
  EXPECT_EQ(AnsiUpperCase("stra\xC3\x9F"
                          "e \xC3\xA9t\xC3\xA9 \xCF\x83\xCF\x82 \xC4\xB1i"),
            "STRA\xC3\x9F"
            "E \xC3\x89T\xC3\x89 \xCE\xA3\xCE\xA3 \xC4\xB1I");
  EXPECT_EQ(AnsiLowerCase("\xC3\x89T\xC3\x89 \xCE\xA3 \xC4\xB0 A\xFF"),
            "\xC3\xA9t\xC3\xA9 \xCF\x83 \xC4\xB0 a\xFF");
}

// A fixed sample of short texts over letters that stress case and accents,
// with invalid bytes among them.
std::vector<std::string> Sample(bool validOnly) {
  const std::vector<std::string> alphabet = {
      "a",        "A",        "b",        "B",        "\xC3\xA9",         "\xC3\x89", "\xC3\x9F",
      "\xC4\xB1", "I",        "i",        "\xC4\xB0", "\xCF\x83",         "\xCF\x82", "\xCE\xA3",
      "-",        " ",        "0",        "z",        "\xD5\xA1",         "\xD4\xB1", "\xC7\x85",
      "\xC7\x86", "\xC7\x84", "\xC2\xB5", "\xCE\x9C", "\xF0\x9F\x98\x80", "\xFF",     "\xC3"};
  const size_t usable = validOnly ? alphabet.size() - 2 : alphabet.size();
  std::mt19937 gen(20240611);
  std::vector<std::string> out = {""};
  for (int n = 0; n < 260; ++n) {
    std::string s;
    const int len = static_cast<int>(gen() % 5);
    for (int k = 0; k < len; ++k) s += alphabet[gen() % usable];
    out.push_back(s);
  }
  return out;
}

TEST(Collation, CaseInsensitiveAgreesWithUpperCasing) {
  const auto sample = Sample(false);
  for (const std::string& a : sample) {
    const std::string ua = AnsiUpperCase(a);
    ASSERT_EQ(ua.size(), a.size());
    for (const std::string& b : sample) {
      const std::string ub = AnsiUpperCase(b);
      ASSERT_EQ(Sign(AnsiCompareText(a, b)), Sign(AnsiCompareStr(ua, ub))) << a << " / " << b;
      ASSERT_EQ(AnsiSameText(a, b), ua == ub) << a << " / " << b;
      ASSERT_EQ(Ansi(a, b, true, false), Ansi(ua, ub, false, false)) << a << " / " << b;
      // In partial mode the longer text is cut to the shorter one's length;
      // the two agree whenever the shorter text is valid UTF-8 (a constant or
      // a search value), whatever the cut does to the longer one.
      if (IsValidUtf8(a.size() <= b.size() ? a : b)) {
        ASSERT_EQ(Ansi(a, b, true, true), Ansi(ua, ub, false, true)) << a << " / " << b;
      }
    }
  }
}

// The comparison is a total order on the sample: antisymmetric, and a
// sequence sorted by it is consistent on every pair.
TEST(Collation, OrderProperties) {
  const auto sample = Sample(false);
  using Cmp = int (*)(const std::string&, const std::string&);
  const Cmp cmps[] = {
      [](const std::string& a, const std::string& b) { return Ansi(a, b, false, false); },
      [](const std::string& a, const std::string& b) { return Ansi(a, b, true, false); },
      [](const std::string& a, const std::string& b) {
        return Sign(DBASCIICompareStrings(a.data(), b.data(), static_cast<int>(a.size()),
                                          static_cast<int>(b.size()), true, false));
      },
  };
  for (Cmp cmp : cmps) {
    for (const auto& a : sample)
      for (const auto& b : sample) ASSERT_EQ(cmp(a, b), -cmp(b, a)) << a << " / " << b;
    std::vector<std::string> sorted;
    for (const auto& s : sample) {  // insertion sort: safe for any relation
      auto it = sorted.begin();
      while (it != sorted.end() && cmp(*it, s) <= 0) ++it;
      sorted.insert(it, s);
    }
    for (size_t i = 0; i < sorted.size(); ++i)
      for (size_t j = i + 1; j < sorted.size(); ++j) {
        const int c = cmp(sorted[i], sorted[j]);
        ASSERT_LE(c, 0) << sorted[i] << " / " << sorted[j];
        if (c == 0) {
          ASSERT_EQ(cmp(sorted[j - 1], sorted[j]), 0);
        }
      }
  }
}

// Prefix searches: in the full order, the keys that match a prefix form one
// run that starts at the first key not below the prefix and ends before the
// prefix with byte 0xFF appended; after the start, partial comparison only
// goes from "match" to "greater".
TEST(Collation, PrefixSearchesAndTheUpperBound) {
  auto keys = Sample(true);
  for (bool ci : {false, true}) {
    std::sort(keys.begin(), keys.end(),
              [ci](const std::string& a, const std::string& b) { return Ansi(a, b, ci, false) < 0; });
    std::vector<std::string> probes;
    for (const auto& k : keys)
      for (size_t n = 1; n <= k.size(); ++n)
        if (Utf8PrefixBytes(k, n) == n) probes.push_back(k.substr(0, n));
    for (const std::string& p : probes) {
      const std::string bound = MakePartialKeyUpperBound(p);
      bool started = false, passed = false;
      for (const std::string& k : keys) {
        const int full = Ansi(k, p, ci, false);
        const int part = Ansi(k, p, ci, true);
        const size_t n = std::min(k.size(), p.size());
        const bool sameStart = ci ? AnsiUpperCase(k.substr(0, n)) == AnsiUpperCase(p.substr(0, n))
                                  : k.compare(0, n, p, 0, n) == 0;
        ASSERT_EQ(part == 0, sameStart) << k << " / " << p;
        if (k.size() < p.size()) {  // only the first k.size() bytes of p take part
          if (sameStart) {
            ASSERT_EQ(full, -1) << k << " / " << p;
          }
          continue;
        }
        const bool matches = sameStart;
        if (full >= 0) started = true;
        if (!started) {
          ASSERT_FALSE(matches) << k << " / " << p;
          ASSERT_LT(Ansi(k, bound, ci, false), 0);
          continue;
        }
        if (part > 0) passed = true;
        ASSERT_FALSE(passed && part == 0) << "match after a greater key: " << k << " / " << p;
        ASSERT_EQ(Ansi(k, bound, ci, false), matches ? -1 : 1) << k << " / " << p;
      }
    }
  }
}

TEST(Collation, WideTextFollowsTheSameOrder) {
  const auto sample = Sample(true);
  for (const auto& a : sample)
    for (const auto& b : sample) {
      const std::u16string wa = Utf8ToUtf16(a), wb = Utf8ToUtf16(b);
      for (bool ci : {false, true}) {
        ASSERT_EQ(Sign(DBCompareWideStrings(wa.data(), wb.data(), static_cast<int>(wa.size()),
                                            static_cast<int>(wb.size()), ci, false)),
                  Ansi(a, b, ci, false))
            << a << " / " << b;
      }
    }
  const std::u16string x = u"Stra\u00DFe", y = u"STRA";
  EXPECT_EQ(DBCompareWideStrings(x.data(), y.data(), 6, 4, true, true), 0);
  EXPECT_GT(DBCompareWideStrings(x.data(), y.data(), 6, 4, true, false), 0);
}

TEST(Collation, AsciiOrderIsByteOrder) {
  struct Case {
    std::string a, b;
    bool ci, partial;
    int expected;
  };
  const Case cases[] = {
      {"a", "B", false, false, 1},
      {"a", "B", true, false, -1},
      {"abc", "ABC", true, false, 0},
      {"_", "a", true, false, 1},
      {"_", "a", false, false, -1},  // folding goes to upper case
      {"ab", "abc", false, false, -1},
      {"ab", "abc", false, true, 0},
      {"\xC3\xA9", "z", false, false, 1},
      {"\xC3\xA9", "\xC3\x89", true, false, 1},  // only ASCII letters fold
      {"", "", false, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sign(DBASCIICompareStrings(c.a.data(), c.b.data(), static_cast<int>(c.a.size()),
                                         static_cast<int>(c.b.size()), c.ci, c.partial)),
              c.expected)
        << c.a << " / " << c.b;
  EXPECT_EQ(DBStringCompareFor(soASCII), &DBASCIICompareStrings);
  EXPECT_EQ(DBStringCompareFor(soANSI), &DBANSICompareStrings);
  EXPECT_EQ(DBUpperCase(soASCII, "\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");
  EXPECT_EQ(DBUpperCase(soANSI, "\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
}

}  // namespace
}  // namespace qel
