// Filters: every filter of a set shows exactly the rows a plain scan with
// the same condition finds, in index order, both directions, with the same
// RecordCount; an index-answered filter reads no record.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>

#include "platform/db/fielddefs.h"
#include "table/qelfiltermgr.h"
#include "table_fixture.h"

namespace qel::test {
namespace {

struct Row {
  int id;
  std::optional<int> age;
  std::optional<std::string> name;
  int qty;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.SetDataBase(&db.Db());
    t.SetTableName("f");
    t.FieldDefs().Add("ID", ftInteger, 0, true);
    t.FieldDefs().Add("Age", ftInteger);
    t.FieldDefs().Add("Name", ftString, 12);
    t.FieldDefs().Add("Qty", ftInteger);
    t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
    t.IndexDefs().Add("ixAge", "Age", {});
    t.IndexDefs().Add("ixName", "Name", {});
    t.IndexDefs().Add("ixAgeDesc", "Age", {ixDescending});
    t.IndexDefs().Add("ixAgeID", "Age;ID", {ixUnique});
    t.CreateTable();
    t.Open();
    std::mt19937 rng(17);
    const char* names[] = {"Smith", "SMITH", "smyth", "Adams", "Ab", "abc", "Brown", "B", ""};
    for (int i = 1; i <= 400; ++i) {
      Row r{i, std::nullopt, std::nullopt, static_cast<int>(rng() % 50)};
      if (rng() % 7) r.age = static_cast<int>(rng() % 60);
      if (rng() % 9) r.name = names[rng() % 9];
      rows.push_back(r);
      t.Append();
      t.FieldByName("ID")->SetAsInteger(r.id);
      if (r.age) t.FieldByName("Age")->SetAsInteger(*r.age);
      if (r.name) t.FieldByName("Name")->SetAsString(*r.name);
      t.FieldByName("Qty")->SetAsInteger(r.qty);
      t.Post();
    }
  }
  void TearDown() override {
    t.Close();
    EXPECT_EQ(db.Check(), "");
  }
  // IDs the filtered dataset shows in index order, forwards and backwards.
  std::vector<int> Shown(bool backwards) {
    std::vector<int> out;
    if (!backwards) {
      for (t.First(); !t.GetEOF(); t.Next()) out.push_back(t.FieldByName("ID")->GetAsInteger());
    } else {
      for (t.Last(); !t.GetBOF(); t.Prior()) out.insert(out.begin(), t.FieldByName("ID")->GetAsInteger());
    }
    return out;
  }
  // IDs in the order of the current index (ixID or ixAge) passing `pred`.
  std::vector<int> Expected(const std::function<bool(const Row&)>& pred, bool byAge) {
    std::vector<Row> sorted = rows;
    if (byAge)
      std::stable_sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
        const int x = a.age ? *a.age : -1, y = b.age ? *b.age : -1;
        return x != y ? x < y : a.id < b.id;
      });
    std::vector<int> out;
    for (const Row& r : sorted)
      if (pred(r)) out.push_back(r.id);
    return out;
  }
  TableDb db;
  TQelTable t;
  std::vector<Row> rows;
};

// A null string compares as the empty text; a null number is below every value.
int AgeOr(const Row& r) {
  return r.age ? *r.age : -1000000;
}
std::string NameOr(const Row& r) {
  return r.name ? *r.name : std::string();
}

TEST_F(FilterTest, EveryFilterShowsTheRowsOfAFullScan) {
  struct Case {
    std::string text;
    TFilterOptions options;
    std::function<bool(const Row&)> pred;
  };
  const std::vector<Case> cases = {
      {"Age = 30", {}, [](const Row& r) { return r.age && *r.age == 30; }},
      {"Age > 50", {}, [](const Row& r) { return r.age && *r.age > 50; }},
      {"Age <= 3", {}, [](const Row& r) { return AgeOr(r) <= 3; }},
      {"Age BETWEEN 10 AND 12", {}, [](const Row& r) { return r.age && *r.age >= 10 && *r.age <= 12; }},
      {"Age IN (1, 2, 59)",
       {},
       [](const Row& r) { return r.age && (*r.age == 1 || *r.age == 2 || *r.age == 59); }},
      {"Age IS NULL", {}, [](const Row& r) { return !r.age; }},
      {"NOT (Age IS NULL)", {}, [](const Row& r) { return r.age.has_value(); }},
      {"Qty < 5", {}, [](const Row& r) { return r.qty < 5; }},
      {"Age > 40 AND Qty < 10", {}, [](const Row& r) { return r.age && *r.age > 40 && r.qty < 10; }},
      {"Age < 5 OR Qty = 7", {}, [](const Row& r) { return AgeOr(r) < 5 || r.qty == 7; }},
      {"Name = 'Smith'", {}, [](const Row& r) { return NameOr(r) == "Smith"; }},
      {"Name = 'smith'", {foCaseInsensitive}, [](const Row& r) { return Upper(NameOr(r)) == "SMITH"; }},
      {"Name = 'Sm*'", {}, [](const Row& r) { return NameOr(r).rfind("Sm", 0) == 0; }},
      {"Name = 'Sm*'", {foNoPartialCompare}, [](const Row& r) { return NameOr(r) == "Sm*"; }},
      {"Name LIKE 'A%'", {}, [](const Row& r) { return r.name && r.name->rfind("A", 0) == 0; }},
      {"Name IS NULL", {}, [](const Row& r) { return !r.name; }},
  };
  for (bool byAge : {false, true}) {
    t.SetIndexName(byAge ? "ixAge" : "ixID");
    for (const Case& c : cases) {
      t.SetFiltered(false);
      t.SetFilterOptions(c.options);
      t.SetFilter(c.text);
      t.SetFiltered(true);
      const std::vector<int> want = Expected(c.pred, byAge);
      EXPECT_EQ(Shown(false), want) << c.text << (byAge ? " by age" : "");
      EXPECT_EQ(Shown(true), want) << c.text << " backwards";
      EXPECT_EQ(t.GetRecordCount(), static_cast<int>(want.size())) << c.text;
    }
  }
}

TEST_F(FilterTest, IndexAnsweredFilterReadsNoRecord) {
  t.SetFilter("Age BETWEEN 10 AND 20");
  t.SetFiltered(true);
  EXPECT_EQ(t.FilterMgr().GetLevel(), olFull);
  EXPECT_EQ(t.FilterMgr().GetRecordsRead(), 0u);
  t.SetFilter("Qty = 3");
  EXPECT_EQ(t.FilterMgr().GetLevel(), olNone);
  EXPECT_EQ(t.FilterMgr().GetRecordsRead(), 400u);
}

TEST_F(FilterTest, BadFilterKeepsThePreviousOne) {
  t.SetFilter("Age = 30");
  t.SetFiltered(true);
  const int n = t.GetRecordCount();
  EXPECT_EQ(CodeOf([&] { t.SetFilter("Nosuch = 1"); }), kErrInvalidFilter);
  EXPECT_EQ(t.GetFilter(), "Age = 30");
  EXPECT_EQ(t.GetRecordCount(), n);
  EXPECT_EQ(CodeOf([&] { t.SetFilter("Age = = 1"); }), kErrInvalidFilter);
}

TEST_F(FilterTest, HandlerOnlyAndAddedRecordsAndRecNo) {
  t.SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("Qty")->GetAsInteger() % 2 == 0; });
  t.SetFiltered(true);
  const std::vector<int> want = Expected([](const Row& r) { return r.qty % 2 == 0; }, false);
  EXPECT_EQ(Shown(false), want);
  EXPECT_EQ(t.GetRecordCount(), static_cast<int>(want.size()));
  t.SetOnFilterRecord({});
  t.SetFilter("Qty = 49");
  const int before = t.GetRecordCount();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1000);
  t.FieldByName("Qty")->SetAsInteger(48);
  t.Post();
  EXPECT_EQ(t.GetRecordCount(), before);
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1001);
  t.FieldByName("Qty")->SetAsInteger(49);
  t.Post();
  EXPECT_EQ(t.GetRecordCount(), before + 1);
  // RecNo is the position in the index, not among the filtered records.
  t.Last();
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 1001);
  EXPECT_EQ(t.GetRecNo(), 402);
}

// An index-answered filter inside a range: positions are those of the index
// counted from the range's start, also for a record outside the filter, and
// moving from such a record reaches its passing neighbours.
TEST_F(FilterTest, IndexAnsweredFilterInsideARangeKnowsPositionsAndNeighbours) {
  t.SetIndexName("ixAge");
  t.SetRange({TVariant::FromInteger(10)}, {TVariant::FromInteger(20)});
  t.SetFilter("Age BETWEEN 12 AND 14");
  t.SetFiltered(true);
  EXPECT_EQ(t.FilterMgr().GetLevel(), olFull);
  auto inRange = [](const Row& r) { return r.age && *r.age >= 10 && *r.age <= 20; };
  const std::vector<int> byAge = Expected(inRange, true);
  const std::vector<int> want =
      Expected([](const Row& r) { return r.age && *r.age >= 12 && *r.age <= 14; }, true);
  ASSERT_FALSE(want.empty());
  std::vector<int> shown;
  for (t.First(); !t.GetEOF(); t.Next()) {
    const int id = t.FieldByName("ID")->GetAsInteger();
    shown.push_back(id);
    const auto at = std::find(byAge.begin(), byAge.end(), id);
    EXPECT_EQ(t.GetRecNo(), static_cast<int>(at - byAge.begin()) + 1) << id;
  }
  EXPECT_EQ(shown, want);
  EXPECT_EQ(Shown(true), want);
  // A record inside the range that the filter does not show: its position
  // and its neighbours among the shown records.
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1000);
  t.FieldByName("Age")->SetAsInteger(16);
  t.FieldByName("Qty")->SetAsInteger(0);
  t.Post();
  rows.push_back(Row{1000, 16, std::nullopt, 0});
  const std::vector<int> byAgeNow = Expected(inRange, true);
  const auto at = std::find(byAgeNow.begin(), byAgeNow.end(), 1000);
  ASSERT_EQ(t.FieldByName("ID")->GetAsInteger(), 1000);
  EXPECT_EQ(t.GetRecNo(), static_cast<int>(at - byAgeNow.begin()) + 1);
  t.Prior();
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), want.back());
  t.SetFilter("Age = 12 OR Age = 14");
  const std::vector<int> wantNow =
      Expected([](const Row& r) { return r.age && (*r.age == 12 || *r.age == 14); }, true);
  EXPECT_EQ(Shown(false), wantNow);
  EXPECT_EQ(Shown(true), wantNow);
  EXPECT_EQ(t.GetRecordCount(), static_cast<int>(wantNow.size()));
}

// A key search with a filter open ends on a record that passes it:
// FindNearest / GotoNearest on the nearest passing record at or after the
// key, otherwise the last passing one before; FindKey only on a passing one.
TEST_F(FilterTest, KeySearchesEndOnRecordsThatPassTheFilter) {
  t.SetIndexName("ixID");
  t.SetFilter("Qty >= 25");
  t.SetFiltered(true);
  std::vector<int> passing;
  for (const Row& r : rows)
    if (r.qty >= 25) passing.push_back(r.id);
  ASSERT_FALSE(passing.empty());
  for (int key : {0, 1, 2, 57, 58, 199, 200, 398, 399, 400, 401, 10000}) {
    auto at = std::lower_bound(passing.begin(), passing.end(), key);
    const int want = at != passing.end() ? *at : passing.back();
    t.FindNearest({TVariant::FromInteger(key)});
    EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), want) << "FindNearest " << key;
    t.SetKey();
    t.FieldByName("ID")->SetAsInteger(key);
    t.GotoNearest();
    EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), want) << "GotoNearest " << key;
    const bool passes = std::binary_search(passing.begin(), passing.end(), key);
    EXPECT_EQ(t.FindKey({TVariant::FromInteger(key)}), passes) << "FindKey " << key;
    if (passes) {
      EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), key);
    }
  }
}

// FindKey on an index with duplicates ends on the first record of the key in
// index order (ascending and descending), so Prior leaves the key.
TEST_F(FilterTest, FindKeyOnDuplicatesEndsOnTheFirstOfThem) {
  for (const char* index : {"ixAge", "ixAgeDesc"}) {
    t.SetIndexName(index);
    for (int age = 0; age < 60; ++age) {
      const bool any = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.age == age; });
      ASSERT_EQ(t.FindKey({TVariant::FromInteger(age)}), any) << index << " " << age;
      if (!any) continue;
      EXPECT_EQ(t.FieldByName("Age")->GetAsInteger(), age);
      t.Prior();
      if (!t.GetBOF()) {
        EXPECT_TRUE(t.FieldByName("Age")->GetIsNull() || t.FieldByName("Age")->GetAsInteger() != age)
            << index << " " << age << ": an equal key before the one FindKey found";
      }
    }
  }
}

// FindKey and GotoKey where several records share the key: with a filter
// open they end on the first of them that passes it (in index order, so that
// Prior leaves the key), also when the first ones do not pass; when none
// passes they fail and the cursor stays where it was. The same holds for a
// key of fewer fields than a unique index has.
TEST_F(FilterTest, KeySearchOnSharedKeysEndsOnTheFirstThatPassesTheFilter) {
  struct Case {
    const char* index;
    const char* filter;
    std::function<bool(const Row&)> passes;
  } cases[] = {
      {"ixAge", "Qty >= 25", [](const Row& r) { return r.qty >= 25; }},
      {"ixAgeDesc", "Qty < 10", [](const Row& r) { return r.qty < 10; }},
      {"ixAgeID", "Qty >= 40", [](const Row& r) { return r.qty >= 40; }},
      // Answered by another index: no record is read to decide.
      {"ixAge", "ID > 300", [](const Row& r) { return r.id > 300; }},
      {"ixAgeID", "ID <= 20", [](const Row& r) { return r.id <= 20; }},
  };
  for (const Case& c : cases) {
    t.SetFiltered(false);
    t.SetIndexName(c.index);
    t.SetFilter(c.filter);
    t.SetFiltered(true);
    for (int age = -1; age <= 60; ++age) {
      SCOPED_TRACE(std::string(c.index) + " " + c.filter + " age " + std::to_string(age));
      const bool any =
          std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.age == age && c.passes(r); });
      t.First();
      const int start = t.GetEOF() ? -1 : t.FieldByName("ID")->GetAsInteger();
      for (bool gotoKey : {false, true}) {
        SCOPED_TRACE(gotoKey ? "GotoKey" : "FindKey");
        t.First();
        bool found;
        if (gotoKey) {
          t.SetKey();
          t.FieldByName("Age")->SetAsInteger(age);
          t.SetKeyFieldCount(1);
          found = t.GotoKey();
        } else {
          found = t.FindKey({TVariant::FromInteger(age)});
        }
        ASSERT_EQ(found, any);
        if (!found) {
          // Still on the first record, and Next goes on from there.
          EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), start);
          t.Next();
          t.Prior();
          EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), start);
          continue;
        }
        const int id = t.FieldByName("ID")->GetAsInteger();
        const Row& r = rows[static_cast<size_t>(id - 1)];
        EXPECT_EQ(r.age, age);
        EXPECT_TRUE(c.passes(r)) << "found " << id << ", which the filter leaves out";
        t.Prior();
        if (!t.GetBOF()) {
          EXPECT_TRUE(t.FieldByName("Age")->GetIsNull() || t.FieldByName("Age")->GetAsInteger() != age)
              << "an earlier record of the key passes the filter than " << id;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel::test
