// The table component: create from definitions (with every definition
// check), editing, keys, ranges, bookmarks, blobs, empty, import.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/blobfields.h"
#include "platform/db/fielddefs.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage/qeldisk_map.h"
#include "support/temp_dir.h"
#include "table_fixture.h"
#include "tables/qeltablemgrunit_tabledef.h"

namespace qel::test {
namespace {

// People: ID integer (primary), Name string(20) (ixName), Grp integer and
// Name (ixGrpName), Notes memo.
void DefinePeople(TQelTable& t, bool indexes = true) {
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("Name", ftString, 20);
  t.FieldDefs().Add("Grp", ftInteger);
  t.FieldDefs().Add("Notes", ftMemo);
  if (!indexes) return;
  t.IndexDefs().Add("ixID", "ID", {ixPrimary, ixUnique});
  t.IndexDefs().Add("ixName", "Name", {});
  t.IndexDefs().Add("ixGrpName", "Grp;Name", {});
}

void AddPerson(TQelTable& t, int id, const std::string& name, int grp) {
  t.Append();
  t.FieldByName("ID")->SetAsInteger(id);
  t.FieldByName("Name")->SetAsString(name);
  t.FieldByName("Grp")->SetAsInteger(grp);
  t.Post();
}

std::vector<int> Ids(TQelTable& t, bool backwards = false) {
  std::vector<int> out;
  if (!backwards) {
    for (t.First(); !t.GetEOF(); t.Next()) out.push_back(t.FieldByName("ID")->GetAsInteger());
  } else {
    for (t.Last(); !t.GetBOF(); t.Prior()) out.insert(out.begin(), t.FieldByName("ID")->GetAsInteger());
  }
  return out;
}

// A database component destroyed before its tables closes them and is
// forgotten by them: nothing reaches it afterwards, not even their
// destructors (run the debug preset to see a use after free).
TEST(TableLifetime, DatabaseDestroyedBeforeItsTables) {
  qel::testing::TempDir dir;
  auto db = std::make_unique<TQelDataBase>();
  db->SetDataBaseName(dir.File("t.qel"));
  db->CreateDatabase();
  db->Open();
  auto open = std::make_unique<TQelTable>();
  open->SetDataBase(db.get());
  open->SetTableName("people");
  DefinePeople(*open);
  open->CreateTable();
  open->Open();
  AddPerson(*open, 1, "Smith", 0);
  auto closed = std::make_unique<TQelTable>();
  closed->SetDataBase(db.get());
  closed->SetTableName("people");
  db.reset();
  EXPECT_FALSE(open->GetActive());
  EXPECT_EQ(open->GetDataBase(), nullptr);
  EXPECT_EQ(closed->GetDataBase(), nullptr);
  open.reset();
  closed.reset();
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.SetDataBase(&db.Db());
    t.SetTableName("people");
    DefinePeople(t);
    t.CreateTable();
    t.Open();
    const char* names[] = {"Smith", "Jones", "Brown", "Adams", "Smythe", "Baker"};
    for (int i = 0; i < 6; ++i) AddPerson(t, (i + 1) * 10, names[i], i % 2);
  }
  void TearDown() override {
    t.Close();
    EXPECT_EQ(db.Check(), "");
  }
  TableDb db;
  TQelTable t;
};

TEST_F(TableTest, AppendEditDeleteAndReadBackAfterReopen) {
  EXPECT_EQ(t.GetRecordCount(), 6);
  EXPECT_EQ(Ids(t), (std::vector<int>{10, 20, 30, 40, 50, 60}));
  ASSERT_TRUE(t.Locate("Name", TVariant("Brown"), {}));
  t.Edit();
  t.FieldByName("Name")->SetAsString("Black");
  t.Post();
  ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(40), {}));
  t.Delete();
  t.Close();
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{10, 20, 30, 50, 60}));
  EXPECT_EQ(Ids(t, true), (std::vector<int>{10, 20, 30, 50, 60}));
  t.SetIndexName("ixName");
  std::vector<std::string> names;
  for (t.First(); !t.GetEOF(); t.Next()) names.push_back(t.FieldByName("Name")->GetAsString());
  EXPECT_EQ(names, (std::vector<std::string>{"Baker", "Black", "Jones", "Smith", "Smythe"}));
}

// An index named while the table is closed is the one the next open selects.
TEST_F(TableTest, IndexNameSetWhileClosedSelectsTheIndexAtOpen) {
  t.Close();
  t.SetIndexName("ixName");
  EXPECT_EQ(t.GetIndexName(), "ixName");
  t.Open();
  EXPECT_EQ(t.GetIndexName(), "ixName");
  std::vector<std::string> names;
  for (t.First(); !t.GetEOF(); t.Next()) names.push_back(t.FieldByName("Name")->GetAsString());
  EXPECT_EQ(names, (std::vector<std::string>{"Adams", "Baker", "Brown", "Jones", "Smith", "Smythe"}));
}

TEST_F(TableTest, DuplicateKeyOnPostKeepsInsertState) {
  t.Append();
  t.FieldByName("ID")->SetAsInteger(10);
  EXPECT_EQ(CodeOf([&] { t.Post(); }), 9729);
  EXPECT_EQ(t.GetState(), dsInsert);
  t.Cancel();
  EXPECT_EQ(t.GetRecordCount(), 6);
}

TEST_F(TableTest, FindKeyFindNearestAndGotoKey) {
  EXPECT_TRUE(t.FindKey({TVariant::FromInteger(30)}));
  EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "Brown");
  EXPECT_FALSE(t.FindKey({TVariant::FromInteger(35)}));
  // Between two keys: the next greater; beyond the last: the last record.
  t.FindNearest({TVariant::FromInteger(35)});
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 40);
  t.FindNearest({TVariant::FromInteger(1000)});
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 60);
  // Fewer values than index fields: the leading fields only.
  t.SetIndexName("ixGrpName");
  EXPECT_TRUE(t.FindKey({TVariant::FromInteger(1)}));
  EXPECT_EQ(t.FieldByName("Grp")->GetAsInteger(), 1);
  EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "Adams");
  t.SetKey();
  t.FieldByName("Grp")->SetAsInteger(0);
  t.FieldByName("Name")->SetAsString("Smythe");
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 50);
  EXPECT_EQ(t.GetState(), dsBrowse);
  // A key value that does not convert to the field's type is refused with
  // its code; the cursor stays.
  t.SetIndexName("ixID");
  ASSERT_TRUE(t.FindKey({TVariant::FromInteger(40)}));
  EXPECT_EQ(CodeOf([&] { t.FindKey({TVariant(std::string("abc"))}); }), kErrInvalidFieldType);
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 40);
  EXPECT_EQ(t.GetState(), dsBrowse);
}

TEST_F(TableTest, RangesOnLeadingFieldAndCancel) {
  t.SetIndexName("ixGrpName");
  t.SetRange({TVariant::FromInteger(1)}, {TVariant::FromInteger(1)});
  EXPECT_EQ(t.GetRecordCount(), 3);
  std::vector<std::string> names;
  for (t.First(); !t.GetEOF(); t.Next()) names.push_back(t.FieldByName("Name")->GetAsString());
  EXPECT_EQ(names, (std::vector<std::string>{"Adams", "Baker", "Jones"}));
  t.SetRangeStart();
  t.FieldByName("Grp")->SetAsInteger(0);
  t.SetRangeEnd();
  t.FieldByName("Grp")->SetAsInteger(0);
  t.FieldByName("Name")->SetAsString("Smith");
  t.ApplyRange();
  EXPECT_EQ(t.GetRecordCount(), 2);  // Brown, Smith
  t.CancelRange();
  EXPECT_EQ(t.GetRecordCount(), 6);
}

TEST_F(TableTest, BookmarksAndRecNo) {
  ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(30), {}));
  const TBookmark b = t.GetBookmark();
  EXPECT_EQ(t.GetRecNo(), 3);
  t.First();
  t.GotoBookmark(b);
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 30);
  EXPECT_EQ(t.CompareBookmarks(b, {}), 1);
  EXPECT_EQ(t.CompareBookmarks({}, b), 1);
  EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(t.CompareBookmarks(b, b), 0);
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(b));
  EXPECT_EQ(CodeOf([&] { t.GotoBookmark(b); }), kErrBookmarkNotFound);
  t.SetRecNo(2);
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 20);
}

// RecNo is the current record's position in the current index after every
// kind of move, on a unique, a non-unique (duplicate names) and a two-field
// index, also after stepping away and back; inside a range it counts from the
// range's start.
TEST_F(TableTest, RecNoIsThePositionInTheIndexAfterEveryKindOfMove) {
  AddPerson(t, 70, "Smith", 1);  // a duplicate name
  // Per index: a key present (ID 40, "Adams", Grp 1) and one between keys.
  std::map<std::string, std::vector<TVariant>> present, between;
  present["ixID"] = {TVariant::FromInteger(40)};
  between["ixID"] = {TVariant::FromInteger(45)};
  present["ixName"] = {TVariant(std::string("Adams"))};
  between["ixName"] = {TVariant(std::string("C"))};
  present["ixGrpName"] = {TVariant::FromInteger(1), TVariant(std::string("Adams"))};
  between["ixGrpName"] = {TVariant::FromInteger(0), TVariant(std::string("C"))};
  // The moves that change the table act on other records in each run: the
  // run over ixName deletes the record the run over ixID renumbered, and so on.
  std::string index;
  int run = 0;
  struct Move {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Move> moves = {
      {"FindKey", [&] { ASSERT_TRUE(t.FindKey(present[index])); }},
      {"FindNearest", [&] { t.FindNearest(between[index]); }},
      {"Locate", [&] { ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(70), {})); }},
      {"Last", [&] { t.Last(); }},
      {"Next",
       [&] {
         ASSERT_TRUE(t.FindKey(present[index]));
         t.Next();
       }},
      {"Append",
       [&] {
         AddPerson(t, 21 + run, "Carter", run % 2);
         t.Next();
         t.Prior();
       }},
      {"Edit key",
       [&] {
         ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(std::vector<int>{30, 20, 60}[run]), {}));
         t.Edit();
         t.FieldByName("ID")->SetAsInteger(61 + run);
         t.FieldByName("Name")->SetAsString("Zed");
         t.Post();
       }},
      {"Delete",
       [&] {
         ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(std::vector<int>{10, 61, 62}[run]), {}));
         t.Delete();
       }},
      {"Edit, key changed, not posted",
       [&] {
         ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(50), {}));
         t.Edit();
         t.FieldByName("ID")->SetAsInteger(5);
         t.FieldByName("Name")->SetAsString("Aaron");
         t.FieldByName("Grp")->SetAsInteger(0);
       }},
      {"Bookmark",
       [&] {
         ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(50), {}));
         const TBookmark b = t.GetBookmark();
         t.First();
         t.GotoBookmark(b);
       }},
  };
  for (const char* name : {"ixID", "ixName", "ixGrpName"}) {
    index = name;
    for (const Move& m : moves) {
      SCOPED_TRACE(index + " " + m.name);
      t.SetIndexName(index);
      m.run();
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_FALSE(t.GetEOF() && t.GetBOF());
      const int recNo = t.GetRecNo();
      if (t.GetState() == dsEdit) t.Cancel();
      const int id = t.FieldByName("ID")->GetAsInteger();
      const std::vector<int> order = Ids(t);
      const auto at = std::find(order.begin(), order.end(), id);
      ASSERT_NE(at, order.end());
      EXPECT_EQ(recNo, static_cast<int>(at - order.begin()) + 1);
      // The same in a range that leaves out the first record of the index.
      // (On the last record the Next fails and the Prior then goes on to the
      // record before it.)
      t.First();
      const int first = t.FieldByName("ID")->GetAsInteger();
      if (id == first || id == order.back()) continue;
      ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(id), {}));
      t.Next();
      t.Prior();
      EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), id);
      EXPECT_EQ(t.GetRecNo(), recNo);
    }
    ++run;
  }
  t.SetIndexName("ixGrpName");
  t.SetRange({TVariant::FromInteger(1)}, {TVariant::FromInteger(1)});
  std::vector<int> inRange;
  for (t.First(); !t.GetEOF(); t.Next()) inRange.push_back(t.FieldByName("ID")->GetAsInteger());
  ASSERT_GE(inRange.size(), 2u);
  for (size_t i = 0; i < inRange.size(); ++i) {
    ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(inRange[i]), {}));
    EXPECT_EQ(t.GetRecNo(), static_cast<int>(i) + 1) << inRange[i];
  }
  t.CancelRange();
}

TEST_F(TableTest, LocateCaseInsensitiveAndPartial) {
  EXPECT_FALSE(t.Locate("Name", TVariant("smith"), {}));
  EXPECT_TRUE(t.Locate("Name", TVariant("smith"), {loCaseInsensitive}));
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 10);
  EXPECT_TRUE(t.Locate("Name", TVariant("Smy"), {loPartialKey}));
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 50);
  EXPECT_TRUE(t.Locate("Grp;Name", TVariant::FromArray({TVariant::FromInteger(1), TVariant("Jones")}), {}));
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 20);
  EXPECT_EQ(t.Lookup("ID", TVariant::FromInteger(60), "Name").AsString(), "Baker");
  EXPECT_TRUE(t.Lookup("ID", TVariant::FromInteger(61), "Name").IsNull());
}

TEST_F(TableTest, BlobStreamWriteReadAndClear) {
  ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(20), {}));
  t.Edit();
  t.FieldByName("Notes")->SetAsString(std::string(5000, 'x') + "end");
  t.Post();
  ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(30), {}));
  EXPECT_TRUE(t.FieldByName("Notes")->GetIsNull());
  ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(20), {}));
  EXPECT_EQ(t.FieldByName("Notes")->GetAsString(), std::string(5000, 'x') + "end");
  // Writing outside edit mode is refused.
  EXPECT_THROW(t.CreateBlobStream(t.FieldByName("Notes"), bmWrite), EDatabaseError);
  t.Append();
  t.FieldByName("ID")->SetAsInteger(70);
  t.FieldByName("Notes")->SetAsString("new note");
  t.Post();
  ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(70), {}));
  EXPECT_EQ(t.FieldByName("Notes")->GetAsString(), "new note");
  t.Edit();
  t.FieldByName("Notes")->Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName("Notes")->GetIsNull());
}

TEST_F(TableTest, EmptyTableRestartsRecordNumbersAndFreesPages) {
  ASSERT_TRUE(t.Locate("ID", TVariant::FromInteger(20), {}));
  t.Edit();
  t.FieldByName("Notes")->SetAsString(std::string(20000, 'n'));
  t.Post();
  t.EmptyTable();
  EXPECT_EQ(t.GetRecordCount(), 0);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(db.Check(), "");
  AddPerson(t, 1, "New", 0);
  t.First();
  const TBookmark b = t.GetBookmark();
  EXPECT_EQ(GetLE32(b.data() + 4), 1u);  // logical record numbers start again
}

// EmptyTable gives the table's space back to the file: none of its record or
// large-value pages stay allocated, its index nodes are released, so a second
// table filled with the same rows barely grows the file; the emptied table
// works as new afterwards.
TEST(TableEmptyTest, EmptyTableGivesItsPagesBackToTheFile) {
  TableDb db;
  auto fill = [&](TQelTable& t, const std::string& name) {
    t.SetDataBase(&db.Db());
    t.SetTableName(name);
    DefinePeople(t);
    t.CreateTable();
    t.Open();
    db.Db().StartTransaction();
    for (int i = 0; i < 800; ++i) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(i);
      t.FieldByName("Name")->SetAsString("name" + std::to_string(i * 7 % 800));
      t.FieldByName("Grp")->SetAsInteger(i % 13);
      t.FieldByName("Notes")->SetAsString(std::string(1500, static_cast<char>('a' + i % 26)));
      t.Post();
    }
    db.Db().Commit();
  };
  TQelTable a;
  fill(a, "a");
  TDiskMgr* disk = db.Db().GetDiskMgr();
  const uint32_t id = static_cast<uint32_t>(a.TableDef().GetTableID());
  ASSERT_FALSE(disk->ListPagesUsedByOwner(id, kUsageRecords, true).empty());
  ASSERT_FALSE(disk->ListPagesUsedByOwner(id, kUsageBlob, true).empty());
  const uint64_t full = disk->GetFileSize();

  a.EmptyTable();
  EXPECT_EQ(a.GetRecordCount(), 0);
  EXPECT_TRUE(disk->ListPagesUsedByOwner(id, kUsageRecords, true).empty());
  EXPECT_TRUE(disk->ListPagesUsedByOwner(id, kUsageBlob, true).empty());
  EXPECT_EQ(db.Check(), "");

  TQelTable b;
  fill(b, "b");
  EXPECT_LE(disk->GetFileSize(), full + 16 * uint64_t{disk->GetPageSize()});
  EXPECT_EQ(b.GetRecordCount(), 800);

  for (int i = 0; i < 3; ++i) AddPerson(a, 100 - i, "again" + std::to_string(i), 1);
  EXPECT_EQ(Ids(a), (std::vector<int>{98, 99, 100}));
  a.SetIndexName("ixName");
  EXPECT_TRUE(a.FindKey({TVariant("again1")}));
  EXPECT_EQ(a.FieldByName("ID")->GetAsInteger(), 99);
  a.Close();
  b.Close();
  EXPECT_EQ(db.Check(), "");
}

TEST_F(TableTest, IndexNameOfTableWithoutIndexesIsEmpty) {
  TQelTable plain;
  plain.SetDataBase(&db.Db());
  plain.SetTableName("plain");
  DefinePeople(plain, false);
  plain.CreateTable();
  plain.Open();
  EXPECT_EQ(plain.GetIndexName(), "");
  AddPerson(plain, 2, "b", 0);
  AddPerson(plain, 1, "a", 0);
  EXPECT_EQ(Ids(plain), (std::vector<int>{2, 1}));
  plain.Close();
}

TEST_F(TableTest, ImportDataFromAnotherTableOfFewRecords) {
  TQelTable copy;
  copy.SetDataBase(&db.Db());
  copy.SetTableName("copy");
  DefinePeople(copy);
  copy.CreateTable();
  copy.Open();
  std::vector<int> progress;
  copy.OnUpdateProgress = [&](int& pct, bool&) { progress.push_back(pct); };
  t.First();
  EXPECT_EQ(copy.ImportData(&t), 0);
  EXPECT_EQ(Ids(copy), Ids(t));
  EXPECT_EQ(progress.size(), 6u);  // fewer than 20 records: every record reports
  copy.Close();
}

TEST(TableDefinitionChecks, EveryRuleHasItsCode) {
  struct Case {
    const char* what;
    std::function<void(TQelTable&)> define;
    int code;
  };
  const std::vector<Case> cases = {
      {"33 indexes",
       [](TQelTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         for (int i = 0; i < 33; ++i) t.IndexDefs().Add("ix" + std::to_string(i), "A", {});
       },
       9604},
      {"string size 0", [](TQelTable& t) { t.FieldDefs().Add("S", ftString, 0); }, 9606},
      {"string size 256", [](TQelTable& t) { t.FieldDefs().Add("S", ftString, 256); }, 9606},
      {"field name of 41", [](TQelTable& t) { t.FieldDefs().Add(std::string(41, 'f'), ftInteger); }, 10038},
      {"field named ALL", [](TQelTable& t) { t.FieldDefs().Add("all", ftInteger); }, 10041},
      {"no fields", [](TQelTable&) {}, 9492},
      {"unknown key field",
       [](TQelTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         t.IndexDefs().Add("ix", "B", {});
       },
       10116},
      {"memo key field",
       [](TQelTable& t) {
         t.FieldDefs().Add("M", ftMemo);
         t.IndexDefs().Add("ix", "M", {});
       },
       10117},
      {"key too large",
       [](TQelTable& t) {
         t.FieldDefs().Add("A", ftString, 255);
         t.FieldDefs().Add("B", ftString, 255);
         t.IndexDefs().Add("ix", "A;B", {});
       },
       9602},
  };
  TableDb db;
  for (const Case& c : cases) {
    TQelTable t;
    t.SetDataBase(&db.Db());
    t.SetTableName("t");
    c.define(t);
    EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), c.code) << c.what;
    EXPECT_FALSE(db.Db().TableExists("t")) << c.what;
  }
  for (const auto& [name, code] :
       std::vector<std::pair<std::string, int>>{{"ALL", 10041}, {std::string(41, 't'), 10039}, {"", 10039}}) {
    TQelTable t;
    t.SetDataBase(&db.Db());
    t.SetTableName(name);
    t.FieldDefs().Add("A", ftInteger);
    EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), code) << name;
  }
  TQelTable ok;
  ok.SetDataBase(&db.Db());
  ok.SetTableName(std::string(40, 't'));
  ok.FieldDefs().Add("S", ftString, 255);
  ok.FieldDefs().Add(std::string(40, 'f'), ftString, 1);
  EXPECT_EQ(CodeOf([&] { ok.CreateTable(); }), 0);
  db.Db().StartTransaction();
  TQelTable inTx;
  inTx.SetDataBase(&db.Db());
  inTx.SetTableName("tx");
  inTx.FieldDefs().Add("A", ftInteger);
  EXPECT_EQ(CodeOf([&] { inTx.CreateTable(); }), 10122);
  db.Db().Rollback();
  EXPECT_EQ(db.Check(), "");
}

// Inside a transaction a cursor keeps its table lock and skips re-reading the
// header while nothing changed: a second cursor's changes in the same
// transaction (splitting the index) and a rollback must still be seen.
TEST_F(TableTest, InsideATransactionCursorsSeeEachOthersChangesAndTheRollback) {
  TQelTable other;
  other.SetDataBase(&db.Db());
  other.SetTableName("people");
  other.SetIndexName("ixID");
  other.Open();
  t.SetIndexName("ixID");
  const std::vector<int> before = Ids(t);
  db.Db().StartTransaction();
  EXPECT_EQ(Ids(t), before);
  std::vector<int> want;
  for (int id = 1; id <= 9; ++id) {
    AddPerson(other, id, "n" + std::to_string(id), 0);
    want.push_back(id);
    t.First();
    EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 1) << id;
  }
  for (int id = 1000; id < 1600; ++id) {
    AddPerson(other, id, "m" + std::to_string(id), 1);
    if (id % 150 == 0) {
      t.First();
      EXPECT_EQ(t.GetRecordCount(), static_cast<int>(before.size()) + 9 + (id - 999));
    }
  }
  want.insert(want.end(), before.begin(), before.end());
  for (int id = 1000; id < 1600; ++id) want.push_back(id);
  EXPECT_EQ(Ids(t), want);
  EXPECT_EQ(Ids(t, true), want);
  std::vector<TVariant> key{TVariant::FromInteger(1234)};
  EXPECT_TRUE(t.FindKey(key));
  other.First();
  other.Delete();
  t.First();
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 2);
  db.Db().Rollback();
  EXPECT_EQ(Ids(t), before);
  EXPECT_EQ(t.GetRecordCount(), static_cast<int>(before.size()));
  other.Close();
}

// A walk whose read-ahead holds the records ahead of it sees what another
// connection, or another dataset of its own connection, changed there: the
// next step shows the new values and skips a deleted record; the large value
// of a record read before another connection changed or deleted it is
// refused with 8708 (it read the reused chain and reported damage).
// A step that fails at an end leaves the cursor on the end record: the next
// step the other way goes on from it (it showed the end record again). A
// bookmark of a record that an open filter no longer shows is refused.
// A connection holding a write lock on one table appends to another table
// whose first record another connection added meanwhile, on pages appended to
// the file after the lock was taken: the append works (it failed with a false
// 8451, its view of the file's end dating from the lock).
TEST(TableLocks, AnAppendUnderAnotherTablesWriteLockSeesPagesAppendedSince) {
  TableDb db;
  for (const char* name : {"K", "L"}) {
    TQelTable c;
    c.SetDataBase(&db.Db());
    c.SetTableName(name);
    c.FieldDefs().Add("ID", ftInteger);
    c.IndexDefs().Add("ixID", "ID", {ixUnique});
    c.CreateTable();
  }
  auto open = [](TQelTable& t, TQelDataBase& d, const char* name) {
    t.SetDataBase(&d);
    t.SetTableName(name);
    t.SetIndexName("ixID");
    t.Open();
  };
  auto append = [](TQelTable& t, int id) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.Post();
  };
  TQelTable k1, l1;
  open(k1, db.Db(), "K");
  open(l1, db.Db(), "L");
  l1.LockTable();
  {
    TQelDataBase second;
    second.SetDataBaseName(db.Path());
    second.Open();
    TQelTable k2;
    open(k2, second, "K");
    append(k2, 100);
  }
  EXPECT_EQ(CodeOf([&] { append(k1, 200); }), 0);
  EXPECT_EQ(CodeOf([&] { append(k1, 201); }), 0);
  l1.UnlockTable();
  k1.Refresh();
  std::vector<int> ids;
  for (k1.First(); !k1.GetEOF(); k1.Next()) ids.push_back(k1.FieldByName("ID")->GetAsInteger());
  EXPECT_EQ(ids, (std::vector<int>{100, 200, 201}));
  k1.Close();
  l1.Close();
  EXPECT_EQ(db.Check(), "");
}

TEST_F(TableTest, AStepBackAfterAFailedStepAndABookmarkOutsideTheFilter) {
  t.SetIndexName("ixID");
  t.First();
  t.Next();
  t.Prior();
  t.Prior();
  EXPECT_TRUE(t.GetBOF());
  t.Next();
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 20);
  t.Last();
  t.Next();
  EXPECT_TRUE(t.GetEOF());
  t.Prior();
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 50);
  ASSERT_TRUE(t.FindKey({TVariant::FromInteger(20)}));
  t.MoveBy(-3);
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 10);
  t.MoveBy(2);
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 30);

  t.SetFilterText("Grp = 1");
  t.SetFiltered(true);
  ASSERT_TRUE(t.FindKey({TVariant::FromInteger(40)}));
  const TBookmark inside = t.GetBookmark();
  ASSERT_TRUE(t.FindKey({TVariant::FromInteger(20)}));
  const TBookmark leaving = t.GetBookmark();
  TQelTable w;
  w.SetDataBase(&db.Db());
  w.SetTableName("people");
  w.SetIndexName("ixID");
  w.Open();
  ASSERT_TRUE(w.FindKey({TVariant::FromInteger(20)}));
  w.Edit();
  w.FieldByName("Grp")->SetAsInteger(0);
  w.Post();
  t.First();
  EXPECT_EQ(CodeOf([&] { t.GotoBookmark(leaving); }), kErrBookmarkNotFound);
  t.GotoBookmark(inside);
  EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 40);
  w.Close();
}

TEST_F(TableTest, AWalkSeesChangesMadeAheadOfItAndAStaleLargeValueIsRefused) {
  struct Case {
    const char* name;
    bool sameConnection;
  };
  for (const Case& c : {Case{"other connection", false}, Case{"same connection", true}}) {
    SCOPED_TRACE(c.name);
    TQelDataBase second;
    second.SetDataBaseName(db.Path());
    if (!c.sameConnection) second.Open();
    TQelTable w;
    w.SetDataBase(c.sameConnection ? &db.Db() : &second);
    w.SetTableName("people");
    w.SetIndexName("ixID");
    w.Open();
    t.SetIndexName("ixID");
    for (int id = 100; id < 110; ++id) AddPerson(w, id, "p" + std::to_string(id), 0);
    std::vector<TVariant> key{TVariant::FromInteger(101)};
    ASSERT_TRUE(t.FindKey(key));
    t.Next();  // 102, the read-ahead holding the records after it
    key[0] = TVariant::FromInteger(103);
    ASSERT_TRUE(w.FindKey(key));
    w.Edit();
    w.FieldByName("Name")->SetAsString("changed");
    w.Post();
    key[0] = TVariant::FromInteger(104);
    ASSERT_TRUE(w.FindKey(key));
    w.Delete();
    t.Next();
    EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 103);
    EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "changed");
    t.Next();
    EXPECT_EQ(t.FieldByName("ID")->GetAsInteger(), 105);
    // The current record's large value, changed and then deleted by the
    // other side, while a new record takes the freed chain.
    for (const bool deleteIt : {false, true}) {
      key[0] = TVariant::FromInteger(105);
      ASSERT_TRUE(w.FindKey(key));
      w.Edit();
      w.FieldByName("Notes")->SetAsString(std::string(50, 'o'));
      w.Post();
      t.Refresh();
      EXPECT_EQ(t.FieldByName("Notes")->GetAsString(), std::string(50, 'o'));
      if (deleteIt) {
        w.Delete();
      } else {
        w.Edit();
        w.FieldByName("Notes")->SetAsString(std::string(3000, 'n'));
        w.Post();
      }
      w.Append();
      w.FieldByName("ID")->SetAsInteger(deleteIt ? 200 : 201);
      w.FieldByName("Notes")->SetAsString(std::string(60, 'x'));
      w.Post();
      EXPECT_EQ(CodeOf([&] { (void)t.FieldByName("Notes")->GetAsString(); }), kErrRecordChanged) << deleteIt;
    }
    for (int id = 100; id < 110; ++id) {
      key[0] = TVariant::FromInteger(id);
      if (w.FindKey(key)) w.Delete();
    }
    for (const int id : {200, 201}) {
      key[0] = TVariant::FromInteger(id);
      if (w.FindKey(key)) w.Delete();
    }
    w.Close();
  }
}

}  // namespace
}  // namespace qel::test
