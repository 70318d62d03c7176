// Cursors opened through the database component are registered with it, and a
// rollback reaches them: their caches are dropped and their current record
// shows the rolled-back state, also after the rollback removed it.
#include <gtest/gtest.h>

#include "database/qeldatabase.h"
#include "dataset/cursor_fixture.h"
#include "dataset/qeldataset_database.h"

namespace qel::test {
namespace {

class CursorRollback : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.SetDataBaseName(dir_.File("r.qel"));
    db_.CreateDatabase();
    db_.Open();
    TTableDef people;
    PeopleDef(people);
    db_.CreateTable(people);
  }
  void TearDown() override {
    EXPECT_EQ(FindingsText(db_.CheckDatabase()), "");
    db_.Close();
  }
  TempDir dir_;
  TQelDataBase db_;
};

TEST_F(CursorRollback, CursorIsRegisteredWhileItHasTheHost) {
  TQelDataBaseHost host(&db_);
  {
    TestCursor a(&host, "people");
    TestCursor b(&host, "people");
    EXPECT_EQ(db_.GetDataSetCount(), 2);
  }
  EXPECT_EQ(db_.GetDataSetCount(), 0);
}

TEST_F(CursorRollback, CurrentRecordShowsTheRolledBackState) {
  TQelDataBaseHost host(&db_);
  TestCursor c(&host, "people");
  c.InternalSetIndexName("ixName");
  for (const char* name : {"ann", "bob", "eve"}) {
    c.NewRecord();
    c.SetNull("ID");
    c.SetStr("Name", name);
    c.SetInt("Age", 30);
    c.AddRecord(true);
  }
  ASSERT_GT(c.DataSetSetRecordNo(2), 0);
  ASSERT_EQ(c.Str("Name"), "bob");

  // An update rolled back: the cursor reads the stored record again.
  db_.StartTransaction();
  c.SetInt("Age", 99);
  c.UpdateRecord();
  ASSERT_EQ(c.Int("Age"), 99);
  db_.Rollback();
  EXPECT_EQ(c.Str("Name"), "bob");
  EXPECT_EQ(c.Int("Age"), 30);
  c.SetInt("Age", 31);
  EXPECT_NO_THROW(c.UpdateRecord());  // not refused as a stale update

  // An insert rolled back: the cursor leaves the record that is gone, and a
  // walk with read-ahead shows only the committed records.
  db_.StartTransaction();
  c.NewRecord();
  c.SetNull("ID");
  c.SetStr("Name", "cat");
  c.SetInt("Age", 5);
  c.AddRecord(true);
  c.SetReadAheadMode(raReadAheadUninitialized);
  std::vector<std::string> inside;
  for (bool ok = c.DataSetFirst(); ok; ok = c.DataSetNext()) inside.push_back(c.Str("Name"));
  ASSERT_EQ(inside, (std::vector<std::string>{"ann", "bob", "cat", "eve"}));
  ASSERT_TRUE(c.DataSetFirst());
  ASSERT_TRUE(c.DataSetNext());
  ASSERT_TRUE(c.DataSetNext());
  ASSERT_EQ(c.Str("Name"), "cat");
  db_.Rollback();
  EXPECT_NE(c.Str("Name"), "cat");
  std::vector<std::string> after;
  for (bool ok = c.DataSetFirst(); ok; ok = c.DataSetNext()) after.push_back(c.Str("Name"));
  EXPECT_EQ(after, (std::vector<std::string>{"ann", "bob", "eve"}));
  c.ReleaseReadAheadMode();
}

}  // namespace
}  // namespace qel::test
