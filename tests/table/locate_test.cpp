// Locate and Lookup against a plain model: the record reached is the first,
// in the order of the current index, of those the dataset shows (range,
// filter text, filter handler) that match, whichever index the search uses.
// GotoNearest with a key shorter than the index lands where FindNearest does.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/fielddefs.h"
#include "table_fixture.h"

namespace qel::test {
namespace {

struct Row {
  int id;
  std::string a;
  int b;
};

// Lower case for the model: ASCII letters and the one accented pair the rows use.
std::string Folded(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (size_t p; (p = s.find("\xc3\x89")) != std::string::npos;) s.replace(p, 2, "\xc3\xa9");
  return s;
}

class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.SetDataBase(&db.Db());
    t.SetTableName("T");
    t.FieldDefs().Add("ID", ftInteger);
    t.FieldDefs().Add("A", ftString, 10);
    t.FieldDefs().Add("B", ftInteger);
    t.IndexDefs().Add("ixID", "ID", {ixUnique});
    t.IndexDefs().Add("ixA", "A", {ixCaseInsensitive});
    t.IndexDefs().Add("ixB", "B", {});
    t.IndexDefs().Add("ixBd", "B", {ixDescending});
    t.IndexDefs().Add("ixAB", "A;B", {ixUnique})->SetDescFields("B");
    t.CreateTable();
    t.Open();
    rows = {{1, "x", 1},  {2, "y", 2},  {3, "x", 3},          {4, "x", 4},        {5, "z", 5},
            {6, "X", 7},  {7, "xy", 2}, {8, "\xc3\xa9", 1},   {9, "\xc3\xa9", 6}, {10, "\xc3\x89", 3},
            {11, "y", 4}, {12, "x", 6}, {13, "\xc3\xa9x", 4}, {14, "b", 3}};
    for (const Row& r : rows) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(r.id);
      t.FieldByName("A")->SetAsString(r.a);
      t.FieldByName("B")->SetAsInteger(r.b);
      t.Post();
    }
  }
  void TearDown() override {
    t.Close();
    EXPECT_EQ(db.Check(), "");
  }
  int Id() { return t.FieldByName("ID")->GetAsInteger(); }
  // The IDs the dataset shows, in order.
  std::vector<int> Shown() {
    std::vector<int> out;
    for (t.First(); !t.GetEOF(); t.Next()) out.push_back(Id());
    return out;
  }
  const Row& RowOf(int id) {
    for (const Row& r : rows)
      if (r.id == id) return r;
    return rows.front();
  }
  TableDb db;
  TQelTable t;
  std::vector<Row> rows;
};

TEST_F(LocateTest, FirstMatchInTheCurrentOrderOfWhatTheDatasetShows) {
  struct View {
    const char* name;
    std::function<void(TQelTable&)> set;
  };
  const std::vector<View> views = {
      {"all", [](TQelTable&) {}},
      {"filter B >= 3",
       [](TQelTable& t) {
         t.SetFilter("B >= 3");
         t.SetFiltered(true);
       }},
      {"handler B even",
       [](TQelTable& t) {
         t.SetOnFilterRecord(
             [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("B")->GetAsInteger() % 2 == 0; });
         t.SetFiltered(true);
       }},
      {"range on the index",
       [](TQelTable& t) {
         if (t.GetIndexName() == "ixB" || t.GetIndexName() == "ixBd")
           t.SetRange({TVariant::FromInteger(2)}, {TVariant::FromInteger(5)});
         else if (t.GetIndexName() == "ixID")
           t.SetRange({TVariant::FromInteger(3)}, {TVariant::FromInteger(11)});
         else
           t.SetRange({TVariant("x")}, {TVariant("y")});
       }},
  };
  struct Search {
    const char* field;
    TVariant value;
    bool ci, partial;
  };
  const std::vector<Search> searches = {
      {"A", TVariant("x"), false, false},
      {"A", TVariant("X"), true, false},
      {"A", TVariant("\xc3\x89"), true, false},
      {"A", TVariant("\xc3\xa9"), false, false},
      {"A", TVariant("x"), true, true},
      {"B", TVariant::FromInteger(3), false, false},
      {"B", TVariant::FromInteger(4), false, false},
      {"A", TVariant("nobody"), false, false},
  };
  for (const char* index : {"ixID", "ixA", "ixB", "ixBd", "ixAB"}) {
    for (const View& v : views) {
      t.SetFiltered(false);
      t.SetFilter("");
      t.SetOnFilterRecord({});
      t.CancelRange();
      t.SetIndexName(index);
      v.set(t);
      const std::vector<int> shown = Shown();
      for (const Search& s : searches) {
        SCOPED_TRACE(std::string(index) + ", " + v.name + ", " + s.field + " = " + VarToStr(s.value) +
                     (s.ci ? " ci" : "") + (s.partial ? " partial" : ""));
        auto matches = [&](const Row& r) {
          if (std::string(s.field) == "B") return r.b == s.value.AsInteger();
          std::string have = s.ci ? Folded(r.a) : r.a;
          const std::string want = s.ci ? Folded(VarToStr(s.value)) : VarToStr(s.value);
          if (s.partial && have.size() > want.size()) have.resize(want.size());
          return have == want;
        };
        std::optional<int> want;
        for (int id : shown)
          if (matches(RowOf(id))) {
            want = id;
            break;
          }
        TLocateOptions options;
        if (s.ci) options.Include(loCaseInsensitive);
        if (s.partial) options.Include(loPartialKey);
        // From the last record too: where the cursor stands must not matter.
        t.Last();
        EXPECT_EQ(t.Locate(s.field, s.value, options), want.has_value()) << "from the last record";
        if (want) {
          EXPECT_EQ(Id(), *want) << "from the last record";
        }
        t.First();
        const int before = t.GetEOF() ? -1 : Id();
        if (!s.ci && !s.partial) {  // Lookup has no options
          const TVariant looked = t.Lookup(s.field, s.value, "ID");
          EXPECT_EQ(looked.IsNull() ? -1 : looked.AsInteger(), want.value_or(-1)) << "Lookup";
          EXPECT_EQ(t.GetEOF() ? -1 : Id(), before) << "Lookup moved the cursor";
        }
        ASSERT_EQ(t.Locate(s.field, s.value, options), want.has_value());
        if (!want) continue;
        EXPECT_EQ(Id(), *want);
        // The cursor is really there: the neighbours are the shown ones.
        const auto at = std::find(shown.begin(), shown.end(), *want);
        t.Next();
        EXPECT_EQ(t.GetEOF() ? -1 : Id(), at + 1 == shown.end() ? *want : *(at + 1));
      }
    }
  }
}

// GotoNearest after SetKey and SetKeyFieldCount lands on the first record of
// the key given, as FindNearest does, also where a descending field or the
// order of equal keys follows the fields given.
TEST_F(LocateTest, GotoNearestWithAShortKeyLandsWhereFindNearestDoes) {
  struct Case {
    const char* index;
    const char* field;
    TVariant value;
  } cases[] = {
      {"ixBd", "B", TVariant::FromInteger(3)},
      {"ixBd", "B", TVariant::FromInteger(2)},
      {"ixAB", "A", TVariant("x")},
      {"ixAB", "A", TVariant("y")},
      {"ixB", "B", TVariant::FromInteger(4)},
      {"ixA", "A", TVariant("XY")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + VarToStr(c.value));
    t.SetIndexName(c.index);
    t.Last();
    t.FindNearest({c.value});
    const int byFind = Id();
    t.Last();
    t.SetKey();
    t.FieldByName(c.field)->SetAsVariant(c.value);
    t.SetKeyFieldCount(1);
    t.GotoNearest();
    EXPECT_EQ(Id(), byFind);
    // Nothing of the key before it.
    t.Prior();
    if (!t.GetBOF()) {
      EXPECT_NE(Folded(t.FieldByName(c.field)->GetAsString()), Folded(VarToStr(c.value)));
    }
  }
}

// FindKey and GotoKey with fewer values than the index has fields, inside a
// range whose start cuts the records of that leading value: the first of
// them inside the range is found.
TEST_F(LocateTest, ShortKeySearchInsideARangeThatCutsTheKey) {
  struct Case {
    const char* index;
    std::vector<TVariant> from, to;
    TVariant key;
  } cases[] = {
      {"ixAB",
       {TVariant("x"), TVariant::FromInteger(5)},
       {TVariant("y"), TVariant::FromInteger(9)},
       TVariant("x")},
      {"ixAB",
       {TVariant("x"), TVariant::FromInteger(2)},
       {TVariant("x"), TVariant::FromInteger(4)},
       TVariant("x")},
      {"ixAB",
       {TVariant("b"), TVariant::FromInteger(0)},
       {TVariant("x"), TVariant::FromInteger(2)},
       TVariant("x")},
      {"ixAB",
       {TVariant("x"), TVariant::FromInteger(7)},
       {TVariant("y"), TVariant::FromInteger(9)},
       TVariant("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " from " + VarToStr(c.from[1]) + " to " + VarToStr(c.to[0]) + "," +
                 VarToStr(c.to[1]));
    t.SetIndexName(c.index);
    t.SetRange(c.from, c.to);
    std::optional<int> want;
    for (int id : Shown())
      if (RowOf(id).a == VarToStr(c.key)) {
        want = id;
        break;
      }
    t.Last();
    EXPECT_EQ(t.FindKey({c.key}), want.has_value());
    if (want) {
      EXPECT_EQ(Id(), *want);
    }
    t.Last();
    t.SetKey();
    t.FieldByName("A")->SetAsVariant(c.key);
    t.SetKeyFieldCount(1);
    EXPECT_EQ(t.GotoKey(), want.has_value());
    if (want) {
      EXPECT_EQ(Id(), *want);
    }
    t.CancelRange();
  }
}

// With a filter open, Locate and Lookup answer from the table as another
// connection left it, not from the filter's list made before its change.
TEST_F(LocateTest, FilteredLocateSeesAnotherConnectionsChange) {
  t.SetIndexName("ixID");
  t.SetFilter("B >= 4");
  t.SetFiltered(true);
  t.First();
  TQelDataBase other;
  other.SetDataBaseName(db.Db().GetDirectory() + db.Db().GetDataBaseName());
  other.Open();
  TQelTable o;
  o.SetDataBase(&other);
  o.SetTableName("T");
  o.Open();
  auto setB = [&](int id, int b) {
    ASSERT_TRUE(o.Locate("ID", TVariant::FromInteger(id), {}));
    o.Edit();
    o.FieldByName("B")->SetAsInteger(b);
    o.Post();
  };
  EXPECT_TRUE(t.Locate("A", TVariant("y"), {}));  // ID 11, B 4
  EXPECT_EQ(Id(), 11);
  setB(11, 1);  // leaves the filter
  EXPECT_FALSE(t.Locate("A", TVariant("y"), {}));
  EXPECT_TRUE(t.Lookup("A", TVariant("y"), "ID").IsNull());
  setB(2, 8);  // "y" again, now inside
  EXPECT_TRUE(t.Locate("A", TVariant("y"), {}));
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(t.Lookup("A", TVariant("b"), "ID").IsNull(), true);
  o.Close();
}

// A filter handler rejecting a candidate must not disturb the values being
// searched for: 'a ' (rejected) sorts before 'ab' and 'AB'.
TEST_F(LocateTest, AHandlerRejectingACandidateLeavesTheSearchedValues) {
  TQelTable h;
  h.SetDataBase(&db.Db());
  h.SetTableName("H");
  h.FieldDefs().Add("ID", ftInteger);
  h.FieldDefs().Add("A", ftString, 10);
  h.IndexDefs().Add("ixID", "ID", {ixUnique});
  h.IndexDefs().Add("ixA", "A", {});
  h.IndexDefs().Add("ixAci", "A", {ixCaseInsensitive});
  h.CreateTable();
  h.Open();
  const char* values[] = {"ab", "AB", "a "};
  for (int i = 0; i < 3; ++i) {
    h.Append();
    h.FieldByName("ID")->SetAsInteger(i + 1);
    h.FieldByName("A")->SetAsString(values[i]);
    h.Post();
  }
  h.SetIndexName("ixID");
  h.SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->GetAsInteger() != 3; });
  h.SetFiltered(true);
  struct Case {
    const char* value;
    bool partial, ci;
    int want;
  } cases[] = {{"a", true, true, 1},  {"A", true, true, 1},  {"a", true, false, 1},
               {"A", true, false, 2}, {"ab", true, true, 1}, {"ab", false, true, 1}};
  for (bool fromLast : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.value) + (c.partial ? " partial" : "") + (c.ci ? " ci" : "") +
                   (fromLast ? " from the last" : ""));
      if (fromLast)
        h.Last();
      else
        h.First();
      TLocateOptions o;
      if (c.partial) o.Include(loPartialKey);
      if (c.ci) o.Include(loCaseInsensitive);
      ASSERT_TRUE(h.Locate("A", TVariant(c.value), o));
      EXPECT_EQ(h.FieldByName("ID")->GetAsInteger(), c.want);
    }
  h.Close();
}

}  // namespace
}  // namespace qel::test
