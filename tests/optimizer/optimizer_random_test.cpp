// Generated conditions over generated data with nulls: the rows the
// optimizer's index searches (and the evaluation they leave open) give must
// be the rows a full scan gives, under both sort orders, case-sensitive and
// case-insensitive filters, with and without prefix constants and excluded
// nulls.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "optimizer_fixture.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"

namespace qel::test {
namespace {

// Characters of the generated texts: mostly a few ASCII letters of both
// cases (so that values share prefixes), then a blank, LIKE's wildcard
// character as data, punctuation, a digit, and letters outside ASCII (with
// and without a capital of the same length).
const std::vector<std::string> kCommonChars = {"a", "b", "A", "B"};
// Every entry outside ASCII takes two bytes in UTF-8, so Text's byte cap can end a text before its
// chosen character count, and Prefix has to step over continuation bytes.
const std::vector<std::string> kOtherChars = {"c", "C", " ", "_", "~", "0", "z",
                                              "é", "É", "ж", "Ж", "ß", "ÿ"};

// FieldName's array and AnyKind's Pick(6) both index by these values, so the enum, the names and
// the count must stay in the same order and length.
enum Kind { kAge, kQty, kName, kCode, kPrice, kBorn };

const char* FieldName(Kind k) {
  static const char* names[] = {"Age", "Qty", "Name", "Code", "Price", "Born"};
  return names[k];
}

// Predicate uses this to choose between UPPER() on a text column and arithmetic on any other
// column.
bool IsText(Kind k) {
  return k == kName || k == kCode;
}

class Generator {
 public:
  // The name and code pools are drawn first, and from the seed alone, so the rows and the later
  // constants take values from the same pools; equality, prefix and LIKE conditions then hit
  // stored texts instead of missing them all.
  explicit Generator(uint32_t seed) : rng_(seed) {
    for (int i = 0; i < 30; ++i) names_.push_back(Text(1, 6, 12));
    for (int i = 0; i < 20; ++i) codes_.push_back(Text(1, 4, 8));
  }

  // Returns 0..n-1 inclusive, so n must be at least 1; Chance(60) is true for the 60 draws 0..59
  // out of 100.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // Up to `maxChars` characters and `maxBytes` bytes.
  std::string Text(int minChars, int maxChars, size_t maxBytes) {
    std::string s;
    // For example, Text(1, 6, 12) draws Pick(6), which is 0..5, so it aims for 1..6 characters.
    const int n = minChars + Pick(maxChars - minChars + 1);
    for (int i = 0; i < n; ++i) {
      const std::vector<std::string>& set = Chance(60) ? kCommonChars : kOtherChars;
      const std::string& c = set[static_cast<size_t>(Pick(static_cast<int>(set.size())))];
      // The loop stops rather than skipping a character, so a two-byte pick near the cap ends the
      // text; every character is one or two bytes, so with every cap used here the first one
      // always fits and a text is never empty.
      if (s.size() + c.size() > maxBytes) break;
      s += c;
    }
    return s;
  }

  // Ids run 1..count. Each field is left unset with the stated chance (about 15 rows in 100 have
  // no age). Names and codes are also the empty string in 6% of the remaining rows, which is kept
  // apart from a missing value. Age is 0..12, qty 0..9, and price is (0..20 - 5) * 0.5, which
  // gives -2.5..7.5 in half steps. Born is one of 40 consecutive day numbers from the encoded
  // start date.
  std::vector<ItemRow> Rows(int count) {
    std::vector<ItemRow> rows;
    for (int i = 1; i <= count; ++i) {
      ItemRow r;
      r.id = i;
      if (!Chance(15)) r.age = Pick(13);
      if (!Chance(12)) r.name = Chance(6) ? std::string() : names_[static_cast<size_t>(Pick(30))];
      if (!Chance(15)) r.code = Chance(6) ? std::string() : codes_[static_cast<size_t>(Pick(20))];
      if (!Chance(15)) r.price = (Pick(21) - 5) * 0.5;
      if (!Chance(15)) r.born = EncodeDate(2020, 1, 1) + Pick(40);
      if (!Chance(20)) r.qty = Pick(10);
      rows.push_back(r);
    }
    return rows;
  }

  // Depth caps the nesting: at depth 0, or on a 45% draw, a leaf is returned; otherwise 12% wrap a
  // NOT and the rest join two subtrees, so depth 3 yields at most 8 predicates.
  std::string Condition(int depth) {
    if (depth == 0 || Chance(45)) return Predicate();
    if (Chance(12)) return "NOT (" + Condition(depth - 1) + ")";
    return "(" + Condition(depth - 1) + (Chance(50) ? " AND " : " OR ") + Condition(depth - 1) + ")";
  }

 private:
  // A text constant: mostly a stored value, its prefix or another case of it.
  std::string TextLiteral(Kind k) {
    std::string s;
    // About 6% of text constants are empty, 70% of the rest come from the pools (possibly cut to a
    // prefix or recased), and the remainder are fresh 1..3 character texts.
    if (Chance(6)) {
      s = "";
    } else if (Chance(70)) {
      s = k == kName ? names_[static_cast<size_t>(Pick(30))] : codes_[static_cast<size_t>(Pick(20))];
      if (Chance(30)) s = Prefix(s);
      if (Chance(20)) s = Chance(50) ? UpperCase(s) : LowerCase(s);
    } else {
      s = Text(1, 3, 8);
    }
    // A quarter of text constants end in '*'; no generated character is '*', so such a constant
    // never equals a stored text.
    if (Chance(25)) s += "*";
    return "'" + s + "'";
  }

  // The first 1..3 characters of a text (whole UTF-8 characters).
  std::string Prefix(const std::string& s) {
    // Takes 1..3 characters. Each step passes one lead byte and then every continuation byte (top
    // bits 10). For "éab" and one character, end moves to 1 and then past the continuation byte to
    // 2, which keeps the whole "é". A text shorter than the count is returned whole, and an empty
    // text stays empty.
    const int chars = 1 + Pick(3);
    size_t end = 0;
    for (int i = 0; i < chars && end < s.size(); ++i) {
      ++end;
      while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    }
    return s.substr(0, end);
  }

  std::string Literal(Kind k) {
    switch (k) {
      case kName:
      case kCode:
        return TextLiteral(k);
      case kBorn:
        // Month 1 or 2 and day 1..28, so constants fall both inside the 40 stored days and after
        // them.
        return Format("'2020-%.2d-%.2d'", {1 + Pick(2), 1 + Pick(28)});
      case kPrice:
        // (0..4 - 0..7) reaches -7..4, which tests constant arithmetic; the plain form is 0.0..7.5
        // in half steps.
        if (Chance(15)) return Format("(%d - %d)", {Pick(5), Pick(8)});
        return Format("%d.%d", {Pick(8), Chance(50) ? 5 : 0});
      default:
        // For Age and Qty: a ".5" constant that no stored integer equals, sums up to 12, small
        // negatives, or else -1..13, which lies one beyond the stored range on both sides.
        if (Chance(10)) return Format("%d.5", {Pick(12)});
        if (Chance(10)) return Format("(%d + %d)", {Pick(7), Pick(7)});
        if (Chance(5)) return Format("(0 - %d)", {Pick(3)});
        return IntToStr(Pick(15) - 1);
    }
  }

  Kind AnyKind() { return static_cast<Kind>(Pick(6)); }
  Kind TextKind() { return Chance(50) ? kName : kCode; }

  std::string Op() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[Pick(6)];
  }

  // The head is empty in 10% of patterns; otherwise it is a 1..3 character prefix of a pooled
  // value, recased in 15% of cases.
  std::string LikePattern(Kind k) {
    std::string s = Chance(10) ? ""
                               : Prefix(k == kName ? names_[static_cast<size_t>(Pick(30))]
                                                   : codes_[static_cast<size_t>(Pick(20))]);
    if (Chance(15)) s = Chance(50) ? UpperCase(s) : LowerCase(s);
    // 'x' is in neither character list, so "%x%" never matches; "" makes an exact pattern and "_"
    // asks for exactly one more character.
    static const char* tails[] = {"%", "_%", "%x%", "", "_", "%%"};
    s += tails[Pick(6)];
    // A leading '%' in 8% of patterns takes away the fixed head that a prefix search could use.
    if (Chance(8)) s = "%" + s;
    return "'" + s + "'";
  }

  std::string Predicate() {
    // r splits the shapes: 0..37 comparisons, 38..46 BETWEEN, 47..56 IN, 57..67 LIKE, 68..75 null
    // tests, 76..83 two-sided ORs, 84..89 constants and 90..99 expressions. k is drawn even where
    // the LIKE branch uses its own text kind.
    const int r = Pick(100);
    const Kind k = AnyKind();
    const std::string f = FieldName(k);
    if (r < 38) {
      // A quarter of comparisons put the constant on the left.
      if (Chance(25)) return Literal(k) + " " + Op() + " " + f;
      return f + " " + Op() + " " + Literal(k);
    }
    if (r < 47) return f + (Chance(30) ? " NOT" : "") + " BETWEEN " + Literal(k) + " AND " + Literal(k);
    if (r < 57) {
      std::string list;
      const int n = 1 + Pick(4);
      // Each list item is NULL with a 10% chance, so IN and NOT IN also meet null members.
      for (int i = 0; i < n; ++i) list += (i ? ", " : "") + (Chance(10) ? std::string("NULL") : Literal(k));
      return f + (Chance(25) ? " NOT" : "") + " IN (" + list + ")";
    }
    if (r < 68) {
      const Kind t = TextKind();
      return std::string(FieldName(t)) + (Chance(20) ? " NOT" : "") + " LIKE " + LikePattern(t);
    }
    if (r < 76) return f + (Chance(50) ? " IS NULL" : " IS NOT NULL");
    if (r < 84) {
      // Both sides test the same field, e.g. "(Age > 3 OR Age <= 7)", which can cover every stored
      // value or only two separate ranges.
      return "(" + f + (Chance(50) ? " > " : " >= ") + Literal(k) + " OR " + f +
             (Chance(50) ? " < " : " <= ") + Literal(k) + ")";
    }
    if (r < 90) {
      // Conditions with no field at all, including a text comparison whose result depends on the
      // case switch.
      static const char* fixed[] = {"1 = 1", "2 < 1", "TRUE", "FALSE", "'a' = 'A'", "3 >= 3"};
      return fixed[Pick(6)];
    }
    // A function or arithmetic on the field wraps the column, so the condition is built on the
    // column's value and not on the column as it stands.
    if (IsText(k)) return "UPPER(" + f + ") = " + Literal(k);
    return f + " + 1 " + Op() + " " + Literal(k);
  }

  // The single source of randomness: each draw moves it on, so the order of calls decides every
  // later value.
  std::mt19937 rng_;
  std::vector<std::string> names_, codes_;
};

std::string Describe(const FilterSwitches& sw) {
  return std::string(sw.caseInsensitive ? "case-insensitive" : "case-sensitive") +
         (sw.partial ? ", prefix constants" : "") + (sw.excludeNulls ? ", nulls excluded" : "");
}

// Parameterised by sort order, so each case runs once for ANSI and once for ASCII.
class OptimizerRandom : public ::testing::TestWithParam<TSortOrder> {};

TEST_P(OptimizerRandom, IndexAnswersEqualFullScans) {
  const TSortOrder order = GetParam();
  ItemsTable table(order);
  // The table and its 200 rows are built once per sort order and shared by all eight switch
  // combinations.
  Generator data(order == soANSI ? 17u : 29u);
  for (const ItemRow& r : data.Rows(200)) table.Add(r);
  table.Load();
  std::set<TQelFilterOptimisationLevel> levels;
  for (int combo = 0; combo < 8; ++combo) {
    // Bits 0..2 of combo fill FilterSwitches' three fields in declaration order, so the 8 values
    // cover every on/off setting.
    const FilterSwitches sw{(combo & 1) != 0, (combo & 2) != 0, (combo & 4) != 0};
    // Seeds 1, 1001, ... 7001 (ANSI) or 2, 1002, ... (ASCII) give each combination a fixed,
    // reproducible run of 80 conditions.
    Generator gen(1000u * static_cast<uint32_t>(combo) + (order == soANSI ? 1u : 2u));
    for (int i = 0; i < 80; ++i) {
      const std::string text = gen.Condition(gen.Pick(4));
      SCOPED_TRACE(text + " [" + Describe(sw) + "]");
      std::vector<uint32_t> scan;
      FilterAnswer a;
      // An exception from either the scan or the optimizer counts as a failure, and the loop moves
      // on to the next condition.
      try {
        scan = ScanAnswer(table, text, sw);
        a = OptimizedAnswer(table, text, sw);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      levels.insert(a.level);

      // A sorted copy lets adjacent_find find a record listed twice, and lets includes compare as
      // a set.
      std::vector<uint32_t> listed = a.indexList;
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end())
          << "an index list repeats a record";
      // At the partial level, the index list is only a candidate set that evaluation narrows, so
      // it must hold every record the scan finds.
      if (a.level == olPartial) {
        EXPECT_TRUE(std::includes(listed.begin(), listed.end(), scan.begin(), scan.end()))
            << "the candidates miss matching records";
      }
      // ASSERT ends the test at the first wrong result, so the trace shows that condition with its
      // switches.
      ASSERT_EQ(a.rows, scan) << "level " << OptimisationLevelName(a.level);
    }
  }
  // The generated conditions reach every level.
  EXPECT_EQ(levels.size(), 3u);
}

// The lambda names each case after its order, such as
// "SortOrders/OptimizerRandom.IndexAnswersEqualFullScans/ANSI".
INSTANTIATE_TEST_SUITE_P(SortOrders, OptimizerRandom, ::testing::Values(soANSI, soASCII),
                         [](const auto& info) { return info.param == soANSI ? "ANSI" : "ASCII"; });

}  // namespace
}  // namespace qel::test
