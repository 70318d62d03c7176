// Conditions over a small fixed table: the level the optimizer reaches, the
// indexes it searches, and the rows, which must be those of a full scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "optimizer_fixture.h"
#include "storage/qelcommon_errors.h"

namespace qel::test {
namespace {

class OptimizerCases : public ::testing::TestWithParam<TSortOrder> {
 protected:
  void SetUp() override {
    table_ = std::make_unique<ItemsTable>(GetParam());
    ids_ = AddRows(*table_, SmallItemRows());
  }
  std::set<int32_t> Ids(const std::vector<uint32_t>& addresses) {
    std::set<int32_t> ids;
    for (uint32_t a : addresses) ids.insert(ids_.at(a));
    return ids;
  }
  std::unique_ptr<ItemsTable> table_;
  std::map<uint32_t, int32_t> ids_;
};

struct Case {
  std::string text;
  FilterSwitches sw;
  TQelFilterOptimisationLevel level;
  std::optional<std::set<int32_t>> ids;  // when the answer does not depend on the sort order
  std::vector<std::string> requests;     // index searches, when they matter
};

const FilterSwitches kPlain{};
const FilterSwitches kCI{true, false, false};
const FilterSwitches kPartial{false, true, false};
const FilterSwitches kExclude{false, false, true};
const std::set<int32_t> kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST_P(OptimizerCases, LevelsIndexesAndRows) {
  const std::vector<Case> cases = {
      // A case-sensitive index serves a case-sensitive filter, a
      // case-insensitive one a case-insensitive filter.
      {"Name = 'Smith'", kPlain, olFull, std::set<int32_t>{1}, {"qeoEQ ixName"}},
      {"Name = 'smith'", kCI, olFull, std::set<int32_t>{1, 2}, {"qeoEQ ixNameCI"}},
      {"Name = 'AB\xC3\xBF'", kCI, olFull, std::set<int32_t>{9}, {"qeoEQ ixNameCI"}},  // "ABÿ"
      {"Name IN ('smith', 'b')", kCI, olPartial, std::set<int32_t>{1, 2, 11}, {"qeoIN ixNameCI"}},
      {"Name IN ('Smith', 'b')", kPlain, olFull, std::set<int32_t>{1, 11}, {"qeoIN ixName"}},
      // LIKE with a prefix: the upper bound covers every text that starts
      // with it (a Cyrillic letter, a "~", a "ÿ" after "ab"), also on a
      // descending index; a pattern starting with a wildcard uses no index.
      {"Name LIKE 'ab%'", kPlain, olPartial, std::set<int32_t>{5, 8, 9}, {"qeoLIKE ixName"}},
      {"Name LIKE 'AB%'", kCI, olPartial, std::set<int32_t>{5, 8, 9, 10}, {"qeoLIKE ixNameCI"}},
      {"Code LIKE 'ab%'", kPlain, olPartial, std::set<int32_t>{1, 3, 5, 8, 9}, {"qeoLIKE ixCodeDesc"}},
      {"Code LIKE 'ab %'", kPlain, olPartial, std::set<int32_t>{9}, {"qeoLIKE ixCodeDesc"}},
      {"Code LIKE 'a_%'", kPlain, olPartial, std::set<int32_t>{1, 3, 5, 8, 9}, {"qeoLIKE ixCodeDesc"}},
      {"Name LIKE '%b'", kPlain, olNone, std::set<int32_t>{10, 11}, {}},
      {"Name LIKE '  %'", kPlain, olNone, std::set<int32_t>{}, {}},
      // Partial constants ("ab*") on ascending and descending indexes.
      {"Code = 'ab*'", kPartial, olPartial, std::set<int32_t>{1, 3, 5, 8, 9}, {"qeoEQ ixCodeDesc"}},
      {"Code <= 'ab*'", kPartial, olPartial, std::nullopt, {"qeoLE ixCodeDesc"}},
      {"Code > 'ab*'", kPartial, olPartial, std::nullopt, {"qeoGT ixCodeDesc"}},
      {"Name <> 'ab*'", kPartial, olPartial, std::nullopt, {"qeoNE ixName"}},
      {"Name < 'Sm*'", kPartial, olPartial, std::nullopt, {"qeoLT ixName"}},
      {"Code = 'AB*'",
       FilterSwitches{true, true, false},
       olPartial,
       std::set<int32_t>{1, 2, 3, 5, 8, 9, 10},
       {"qeoEQ ixCodeAgeCI"}},
      // AND intersects, a BETWEEN is one range search.
      {"Age > 10 AND Age < 20", kPlain, olFull, std::set<int32_t>{3, 10}, {"qeoGT ixAge", "qeoLT ixAge"}},
      {"Age >= 10 AND Age <= 20", kPlain, olFull, std::set<int32_t>{2, 3, 4, 10}, {"qeoAND ixAge"}},
      {"Price BETWEEN 1 AND 2.5", kPlain, olFull, std::set<int32_t>{1, 2, 8, 9, 10}, {"qeoAND ixPriceDesc"}},
      {"Price NOT BETWEEN 1 AND 2.5", kPlain, olFull, std::set<int32_t>{3, 4, 5, 6, 7, 11}, {}},
      {"Born >= '2020-01-04' AND Qty > 2", kPlain, olPartial, std::set<int32_t>{8, 10, 11}, {"qeoGE ixBorn"}},
      // The redundant OR: true for every value, and for a null unless nulls are excluded.
      {"Age > 5 OR Age < 10", kPlain, olFull, kAll, {}},
      {"Age > 5 OR Age < 10",
       kExclude,
       olFull,
       std::set<int32_t>{1, 2, 3, 4, 6, 8, 9, 10, 11},
       {"qeoGT ixAge", "qeoLT ixAge"}},
      {"NOT (Age > 5 OR Age < 10)", kExclude, olNone, std::set<int32_t>{}, {}},
      {"NOT (Age > 5 OR Age < 10) OR Age IS NULL", kExclude, olNone, std::set<int32_t>{5, 7}, {}},
      {"Age >= 10 OR Age <= 5", kPlain, olFull, kAll, {"qeoGE ixAge", "qeoLE ixAge"}},
      {"Name > 'B' OR Name < 'C'", kExclude, olFull, kAll, {}},
      {"Age > 5 OR Qty < 10", kPlain, olNone, kAll, {}},
      // <> lists the matches and turns them around; a null passes <> unless
      // nulls are excluded (for a string field a null is the empty text).
      {"Age <> 30", kPlain, olFull, std::set<int32_t>{1, 2, 3, 4, 5, 7, 9, 10, 11}, {"qeoNE ixAge"}},
      {"Age <> 30", kExclude, olFull, std::set<int32_t>{1, 2, 3, 4, 9, 10, 11}, {"qeoNE ixAge"}},
      {"Code <> 'ab'",
       kExclude,
       olFull,
       std::set<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {"qeoNE ixCodeDesc"}},
      {"Code <> ''", kPlain, olFull, std::set<int32_t>{1, 2, 3, 4, 5, 8, 9, 10}, {"qeoNE ixCodeDesc"}},
      // Nulls of string fields compare as the empty text.
      {"Name = ''", kExclude, olFull, std::set<int32_t>{6, 7}, {"qeoEQ ixName"}},
      {"Code >= ''", kPlain, olFull, kAll, {"qeoGE ixCodeDesc"}},
      {"Code < ''", kPlain, olFull, std::set<int32_t>{}, {"qeoLT ixCodeDesc"}},
      {"Code <= 'A'", kExclude, olFull, std::nullopt, {"qeoLE ixCodeDesc"}},
      {"Age < 10", kPlain, olFull, std::set<int32_t>{1, 5, 7, 9}, {"qeoLT ixAge"}},
      {"Age < 10", kExclude, olFull, std::set<int32_t>{1, 9}, {"qeoLT ixAge"}},
      {"Price <= 1", kExclude, olFull, std::set<int32_t>{4, 6, 9}, {"qeoLE ixPriceDesc"}},
      {"Price < 1", kPlain, olFull, std::set<int32_t>{3, 4, 6, 7}, {"qeoLT ixPriceDesc"}},
      // Constant sides.
      {"1 = 1 AND Age = 3", kPlain, olFull, std::set<int32_t>{1}, {"qeoEQ ixAge"}},
      {"Age = 3 OR 1 = 1", kPlain, olFull, kAll, {}},
      {"Qty = 1 OR 1 = 1", kPlain, olFull, kAll, {}},
      {"1 = 1 AND Qty = 1", kPlain, olNone, std::set<int32_t>{1}, {}},
      {"1 = 2 AND Qty = 1", kPlain, olFull, std::set<int32_t>{}, {}},
      {"1 = 2 OR Age = 30", kPlain, olFull, std::set<int32_t>{6, 8}, {"qeoEQ ixAge"}},
      {"TRUE", kPlain, olFull, kAll, {}},
      {"5 < Age AND 2 + 3 > 4", kPlain, olFull, std::set<int32_t>{2, 3, 4, 6, 8, 10, 11}, {"qeoGT ixAge"}},
      {"Age > 2 + 3", kPlain, olFull, std::set<int32_t>{2, 3, 4, 6, 8, 10, 11}, {"qeoGT ixAge"}},
      {"Age > 1 + 0.5", kPlain, olNone, std::set<int32_t>{1, 2, 3, 4, 6, 8, 9, 10, 11}, {}},
      // NOT of a condition is evaluated, never taken as true.
      {"NOT (Age = 3 AND Name = 'Smith')",
       kPlain,
       olNone,
       std::set<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {}},
      {"(Age = 3 AND Qty = 1) IS NULL", kPlain, olFull, std::set<int32_t>{}, {}},
      // IN: items no value can equal are skipped; a null item matches nulls
      // unless they are excluded.
      {"Age IN (3, 2.5, NULL)", kPlain, olFull, std::set<int32_t>{1, 5, 7}, {"qeoIN ixAge"}},
      {"Age IN (3, 2.5, NULL)", kExclude, olFull, std::set<int32_t>{1}, {"qeoIN ixAge"}},
      {"Age IN (3, 3)", kPlain, olFull, std::set<int32_t>{1}, {"qeoIN ixAge"}},
      {"Age NOT IN (3, 30)", kPlain, olNone, std::set<int32_t>{2, 3, 4, 5, 7, 9, 10, 11}, {}},
      // Blank tests, ascending and descending.
      {"Age IS NULL", kPlain, olFull, std::set<int32_t>{5, 7}, {"qeoISBLANK ixAge"}},
      {"Code IS NULL", kPlain, olFull, std::set<int32_t>{7, 11}, {"qeoISBLANK ixCodeDesc"}},
      {"Price IS NOT NULL",
       kPlain,
       olFull,
       std::set<int32_t>{1, 2, 4, 5, 6, 8, 9, 10, 11},
       {"qeoNOTBLANK ixPriceDesc"}},
      {"Name IS NULL OR Age = 3",
       kCI,
       olFull,
       std::set<int32_t>{1, 7},
       {"qeoISBLANK ixNameCI", "qeoEQ ixAge"}},
      {"Name IS NOT NULL AND Name = 'SMITH'", kCI, olFull, std::set<int32_t>{1, 2}, {}},
      // The second field of a compound index serves nothing; its first does.
      {"Code = 'ab'", kCI, olFull, std::set<int32_t>{1, 2, 10}, {"qeoEQ ixCodeAgeCI"}},
      {"Qty = 4", kPlain, olNone, std::set<int32_t>{5}, {}},
      // A pattern with an ESCAPE character is left to the evaluator: "!_" is
      // a literal "_", which the index's prefix bound knows nothing of.
      {"Code LIKE 'ab!_%' ESCAPE '!'", kPlain, olNone, std::set<int32_t>{8}, {}},
      {"Code LIKE 'ab_%'", kPlain, olPartial, std::set<int32_t>{3, 5, 8, 9}, {"qeoLIKE ixCodeDesc"}},
      // Text constants against an integer index: narrowed only where exact.
      {"Age = '10.5'", kPlain, olNone, std::set<int32_t>{}, {}},
      {"Age < '10.5'", kPlain, olNone, std::set<int32_t>{1, 2, 5, 7, 9}, {}},
      {"Age IN ('10.5', '3')", kPlain, olFull, std::set<int32_t>{1}, {"qeoIN ixAge"}},
      {"Age = '10'", kPlain, olFull, std::set<int32_t>{2}, {"qeoEQ ixAge"}},
      // A constant longer than any stored string matches nothing, on the
      // index or off it.
      {"Name = '" + std::string(300, 'S') + "'", kPlain, olNone, std::set<int32_t>{}, {}},
      {"Name < '" + std::string(300, 'a') + "'", kPlain, olNone, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.sw.caseInsensitive ? " [ci]" : "") + (c.sw.partial ? " [partial]" : "") +
                 (c.sw.excludeNulls ? " [exclude nulls]" : ""));
    const std::vector<uint32_t> scan = ScanAnswer(*table_, c.text, c.sw);
    const FilterAnswer a = OptimizedAnswer(*table_, c.text, c.sw);
    EXPECT_EQ(OptimisationLevelName(a.level), OptimisationLevelName(c.level));
    EXPECT_EQ(Ids(a.rows), Ids(scan));
    if (c.ids) {
      EXPECT_EQ(Ids(scan), *c.ids);
    }
    for (const std::string& r : c.requests)
      EXPECT_NE(std::find(a.requests.begin(), a.requests.end(), r), a.requests.end()) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(SortOrders, OptimizerCases, ::testing::Values(soANSI, soASCII),
                         [](const auto& info) { return info.param == soANSI ? "ANSI" : "ASCII"; });

}  // namespace
}  // namespace qel::test
