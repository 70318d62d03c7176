// The pieces under the optimizer: choosing an index for fields, search types
// and flags, prefix bounds, keys from several values, field limits, and
// lists that stay the same when prepared again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "expressions/qelparserutils_values.h"
#include "optimizer_fixture.h"
#include "storage/qelcommon_errors.h"
#include "support/error_code.h"

namespace qel::test {
namespace {

// This returns the error code that the support helper reports for fn; the tests expect 8581 for
// operators that are not comparisons.
int CodeOf(const std::function<void()>& fn) {
  return qel::testing::ErrorCodeOf(fn);
}

// Each address in List1 is mapped to its row ID. at throws for an address the map lacks.
std::set<int32_t> IdsOf(const TCompoundList& list, const std::map<uint32_t, int32_t>& ids) {
  std::set<int32_t> out;
  for (std::intptr_t e : list.List1()) out.insert(ids.at(static_cast<uint32_t>(e)));
  return out;
}

TEST(IndexQueryMgr, FindIndexForFields) {
  ItemsTable table(soANSI);
  TIndexQueryMgr mgr;
  mgr.AddIndexes(table.Store().Indexes());
  struct Case {
    std::vector<std::string> names;
    bool caseInsensitive;
    std::string index;  // "" = none
  };
  // The cases show that field names match case-insensitively and in the index's field order. A
  // case-insensitive request picks an index whose string key is case-insensitive, so Code alone
  // gives ixCodeDesc, or ixCodeAgeCI with caseInsensitive set. Any list with no matching index,
  // including an empty one, gives none.
  const std::vector<Case> cases = {
      {{"Age"}, false, "ixAge"},
      {{"age"}, true, "ixAge"},  // no string key field among the names: either setting
      {{"Name"}, false, "ixName"},
      {{"Name"}, true, "ixNameCI"},
      {{"Code"}, false, "ixCodeDesc"},
      {{"Code"}, true, "ixCodeAgeCI"},
      {{"CODE", "age"}, true, "ixCodeAgeCI"},
      {{"Code", "Age"}, false, ""},
      {{"Age", "Code"}, true, ""},
      {{"Code", "Age", "ID"}, true, ""},  // the hidden record-number field bears no name
      {{"Qty"}, false, ""},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const std::string& n : c.names) names += n + ",";
    SCOPED_TRACE(names + (c.caseInsensitive ? " ci" : ""));
    TIndexQueryItem* item = mgr.FindIndexForFields(c.names, c.caseInsensitive);
    EXPECT_EQ(item ? item->GetIndexName() : "", c.index);
    if (item) {
      EXPECT_EQ(item->GetIndexInterface()->GetIndexName(), c.index);
      // The interface must name the same index and sit at the same item position as the query item
      // that holds it.
      EXPECT_EQ(item->GetIndexInterface()->GetItemIndex(), item->GetIndex());
    }
  }
}

TEST(IndexDataInterface, SearchTypesAndFlags) {
  struct Case {
    TQelExprOperator op;
    TIndexSearchType asc, desc;
    TFieldComparisonValue ascFlag, descFlag;
  };
  // Equality-like operators (EQ, NE, IN, LIKE) search the same way on either index direction.
  // Range and blank tests swap both the search type and the BOF/EOF flag on a descending index,
  // for example qeoGT is stGT with fcForceEOF ascending and stLT with fcForceBOF descending.
  const std::vector<Case> cases = {
      {qeoISBLANK, stLE, stGE, fcForceEOF, fcForceBOF}, {qeoNOTBLANK, stGT, stLT, fcForceEOF, fcForceBOF},
      {qeoEQ, stLE, stLE, fcForceEOF, fcForceEOF},      {qeoNE, stLE, stLE, fcForceEOF, fcForceEOF},
      {qeoIN, stLE, stLE, fcForceEOF, fcForceEOF},      {qeoLIKE, stLE, stLE, fcForceEOF, fcForceEOF},
      {qeoGT, stGT, stLT, fcForceEOF, fcForceBOF},      {qeoLT, stLT, stGT, fcForceBOF, fcForceEOF},
      {qeoGE, stGE, stLE, fcForceBOF, fcForceEOF},      {qeoLE, stLE, stGE, fcForceEOF, fcForceBOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ExprOperatorName(c.op)));
    EXPECT_EQ(TIndexDataInterface::MapRelOpToSearchType(c.op, false), c.asc);
    EXPECT_EQ(TIndexDataInterface::MapRelOpToSearchType(c.op, true), c.desc);
    EXPECT_EQ(TIndexDataInterface::MapRelOpToComparisonValue(c.op, false), c.ascFlag);
    EXPECT_EQ(TIndexDataInterface::MapRelOpToComparisonValue(c.op, true), c.descFlag);
  }
  // An operator that is not a comparison raises error 8581 from both mappings.
  for (TQelExprOperator op : {qeoAND, qeoOR, qeoNOT, qeoADD}) {
    EXPECT_EQ(CodeOf([&] { TIndexDataInterface::MapRelOpToSearchType(op, false); }), 8581);
    EXPECT_EQ(CodeOf([&] { TIndexDataInterface::MapRelOpToComparisonValue(op, true); }), 8581);
  }
}

TEST(IndexDataInterface, PrefixUpperBounds) {
  struct Case {
    TQelExprOperator op;
    std::string text, bound;
  };
  // For LIKE, the bound is the literal text before the first % or _ followed by "\xFF". A blank
  // just before the wildcard is dropped ("ab _x" gives "ab\xFF"), and an all-blank or empty prefix
  // gives no bound. Other operators append "\xFF" to the whole text, % included.
  const std::vector<Case> cases = {
      {qeoLIKE, "ab%c", "ab\xFF"}, {qeoLIKE, "ab _x", "ab\xFF"},
      {qeoLIKE, "a_", "a\xFF"},    {qeoLIKE, "  %", ""},
      {qeoLIKE, "%ab", ""},        {qeoEQ, "ab", "ab\xFF"},
      {qeoEQ, "ab%", "ab%\xFF"},   {qeoLE, "\xD0\xB6", "\xD0\xB6\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TIndexDataInterface::ConvertStringForPartialMatch(c.op, c.text), c.bound);
  }
}

TEST(IndexDataInterface, ValuesItCanSearchFor) {
  ItemsTable table(soANSI);
  TIndexQueryMgr mgr;
  mgr.AddIndexes(table.Store().Indexes());
  TIndexDataInterface* age = mgr.FindIndexForFields({"Age"}, false)->GetIndexInterface();
  TIndexDataInterface* name = mgr.FindIndexForFields({"Name"}, false)->GetIndexInterface();
  TIndexDataInterface* born = mgr.FindIndexForFields({"Born"}, false)->GetIndexInterface();
  TIndexDataInterface* codeAge = mgr.FindIndexForFields({"Code", "Age"}, true)->GetIndexInterface();
  struct Case {
    TIndexDataInterface* index;
    TVariant value;
    bool searchable;
  };
  // An integer index takes integers and whole floats but not 2.5, 1e12, text, null or an empty
  // variant. The date index takes fractional date numbers but not 1e9. The compound index takes an
  // array whose items all fit, and rejects three values for its two fields.
  const std::vector<Case> cases = {
      {age, TVariant(3), true},
      {age, TVariant(3.0), true},
      {age, TVariant(2.5), false},
      {age, TVariant(1e12), false},
      {age, TVariant("3"), false},
      {age, TVariant::Null(), false},
      {age, TVariant(), false},
      {name, TVariant("x"), true},
      {name, TVariant(3), false},
      {born, TVariant::FromDate(43831.0), true},
      {born, TVariant(43831.5), true},
      {born, TVariant(1e9), false},
      {codeAge, TVariant::FromArray({TVariant("AB"), TVariant(3)}), true},
      {codeAge, TVariant::FromArray({TVariant("AB"), TVariant(2.5)}), false},
      {codeAge, TVariant::FromArray({TVariant("AB"), TVariant(3), TVariant(1)}), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].index->IsSearchableValue(cases[i].value), cases[i].searchable);
  }
}

TEST(IndexDataInterface, KeysOfSeveralValues) {
  // The ASCII sort order is used here, and the Code part of ixCodeAgeCI matches
  // case-insensitively.
  ItemsTable table(soASCII);
  const std::map<uint32_t, int32_t> ids = AddRows(table, SmallItemRows());
  TIndexQueryMgr mgr;
  mgr.AddIndexes(table.Store().Indexes());
  TIndexDataInterface* codeAge = mgr.FindIndexForFields({"Code", "Age"}, true)->GetIndexInterface();
  TCompoundList list;
  // A full key selects by both fields: Code "AB" with Age 10 is only row 2.
  codeAge->GetRecordList(qeoEQ, TVariant::FromArray({TVariant("AB"), TVariant(10)}), false, list);
  EXPECT_EQ(IdsOf(list, ids), (std::set<int32_t>{2}));
  // A one-item array or a plain value matches on Code alone, so ab, AB and Ab give rows 1, 2 and
  // 10.
  codeAge->GetRecordList(qeoEQ, TVariant::FromArray({TVariant("AB")}), false, list);
  EXPECT_EQ(IdsOf(list, ids), (std::set<int32_t>{1, 2, 10}));
  codeAge->GetRecordList(qeoEQ, TVariant("AB"), false, list);
  EXPECT_EQ(IdsOf(list, ids), (std::set<int32_t>{1, 2, 10}));
  EXPECT_EQ(CodeOf([&] { codeAge->GetRecordList(qeoAND, TVariant("AB"), false, list); }), 8581);
}

TEST(FilterOptimizer, FieldLimitsOfTheRootComparison) {
  ItemsTable table(soANSI);
  struct Case {
    std::string text, field;
    bool partial;
    bool met;
    std::string lower, upper;  // "" = not set
  };
  // Only a root comparison between the named field (any case) and a constant sets limits. A
  // constant on the left flips the side, both > and >= set only Lower, = sets both, and <> counts
  // as met with neither set. A partial constant is not met, but without the partial switch the
  // same text is an ordinary bound.
  const std::vector<Case> cases = {
      {"Age >= 3", "Age", false, true, "3", ""},
      {"Age > 3", "AGE", false, true, "3", ""},
      {"Age = 5", "Age", false, true, "5", "5"},
      {"Age <= 7", "Age", false, true, "", "7"},
      {"5 < Age", "Age", false, true, "5", ""},
      {"Age <> 4", "Age", false, true, "", ""},
      {"Age > 3 AND Age < 9", "Age", false, false, "", ""},
      {"Age + 1 > 3", "Age", false, false, "", ""},
      {"Qty = 1", "Age", false, false, "", ""},
      {"Name >= 'ab*'", "Name", true, false, "", ""},
      {"Name >= 'ab*'", "Name", false, true, "ab*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.field);
    ParsedCondition cond(table, c.text, FilterSwitches{false, c.partial, false});
    ASSERT_TRUE(cond.Ok()) << cond.Error();
    TIndexQueryMgr mgr;
    mgr.AddIndexes(table.Store().Indexes());
    TFilterOptimizer optimizer(&mgr);
    optimizer.SetExprRoot(cond.Root());
    optimizer.AnalyzeExpr();
    TExprFieldLimits limits;
    limits.FieldName = c.field;
    // Presetting every flag to true shows that AssessExprFieldLimits resets them itself instead of
    // keeping stale values.
    limits.LowerSet = limits.UpperSet = limits.FieldMet = true;  // stale values are reset
    optimizer.AssessExprFieldLimits(limits);
    EXPECT_EQ(limits.FieldMet, c.met);
    EXPECT_EQ(limits.LowerSet ? VarToText(limits.Lower) : "", c.lower);
    EXPECT_EQ(limits.UpperSet ? VarToText(limits.Upper) : "", c.upper);
  }
}

TEST(FilterOptimizer, ListsPreparedAgainAreTheSame) {
  ItemsTable table(soANSI);
  const std::map<uint32_t, int32_t> ids = AddRows(table, SmallItemRows());
  for (const char* text : {"Age BETWEEN 3 AND 15", "Age <> 30 OR Name LIKE 'ab%'", "1 = 1", "Price > 2"}) {
    SCOPED_TRACE(text);
    ParsedCondition cond(table, text, FilterSwitches{});
    ASSERT_TRUE(cond.Ok());
    TIndexQueryMgr mgr;
    mgr.AddIndexes(table.Store().Indexes());
    TFilterOptimizer optimizer(&mgr);
    optimizer.SetExprRoot(cond.Root());
    optimizer.AnalyzeExpr();
    std::set<int32_t> first;
    // The same analysed optimizer builds and combines its lists twice; the second round must give
    // the same IDs, inverted lists included ("1 = 1").
    for (int round = 0; round < 2; ++round) {
      optimizer.PrepareResultLists();
      if (optimizer.HasInvertedLists()) optimizer.ResetInvertedLists(table.AllRecords());
      optimizer.CombineResultLists();
      if (round == 0)
        first = IdsOf(optimizer.GetResultSetList(), ids);
      else
        EXPECT_EQ(IdsOf(optimizer.GetResultSetList(), ids), first);
    }
    EXPECT_EQ(optimizer.GetResultSetCount(), static_cast<int>(first.size()));
    // The optimizer's list must also equal the full-scan answer for the same condition.
    EXPECT_EQ(first, [&] {
      std::set<int32_t> s;
      for (uint32_t a : ScanAnswer(table, text, FilterSwitches{})) s.insert(ids.at(a));
      return s;
    }());
  }
}

TEST(FilterOptimizer, WithoutIndexesOnlyConstantsAreDecided) {
  ItemsTable table(soANSI);
  AddRows(table, SmallItemRows());
  struct Case {
    std::string text;
    TQelFilterOptimisationLevel level;
    bool inverted;
  };
  // Without an index manager, field comparisons stay olNone and only constants are decided. A true
  // condition is an inverted list that is filled from every record, and a false AND is olFull with
  // an empty list.
  const std::vector<Case> cases = {
      {"Age = 3", olNone, false},           {"1 = 1", olFull, true},
      {"1 = 2 AND Age = 3", olFull, false}, {"Age = 3 OR 2 > 1", olFull, true},
      {"Age = 3 AND 2 > 1", olNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedCondition cond(table, c.text, FilterSwitches{});
    ASSERT_TRUE(cond.Ok());
    TFilterOptimizer optimizer(nullptr);
    optimizer.SetExprRoot(cond.Root());
    optimizer.AnalyzeExpr();
    EXPECT_EQ(OptimisationLevelName(optimizer.GetBaseOptimisationLevel()), OptimisationLevelName(c.level));
    EXPECT_EQ(optimizer.HasInvertedLists(), c.inverted);
    optimizer.PrepareResultLists();
    if (optimizer.HasInvertedLists()) optimizer.ResetInvertedLists(table.AllRecords());
    optimizer.CombineResultLists();
    // The expected count is zero at olNone or without an inverted list, and every record
    // otherwise.
    EXPECT_EQ(optimizer.GetResultSetCount(),
              c.level == olNone || !c.inverted ? 0 : table.AllRecords().Count());
  }
  // An optimizer with no root analyses to olNone and holds an empty result list.
  TFilterOptimizer empty(nullptr);
  empty.AnalyzeExpr();
  EXPECT_EQ(empty.GetBaseOptimisationLevel(), olNone);
  EXPECT_EQ(empty.GetResultSetCount(), 0);
  EXPECT_EQ(empty.GetResultSetList().Count(), 0);
}

}  // namespace
}  // namespace qel::test
