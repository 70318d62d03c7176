// Transactions of the database component and its registered datasets:
// Rollback restores every table changed in the transaction and then runs its
// three passes (drop caches, cancel edits, refresh) over the datasets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memdataset.h"
#include "db_fixture.h"
#include "platform/db/fields.h"
#include "storage/qelcommon_errorcodes.h"

namespace qel::test {
namespace {

// Two columns (ID, then NAME); NAME is the second field, at position 1, as read back through
// GetText further down.
std::vector<MemField> Fields() {
  return {{"ID", ftInteger, 0, false}, {"NAME", ftString, 20, false}};
}

// Implements TQelDataSetCaches so the database's cache pass can reach it. Each call appends
// "<name>.dump" to a shared trace, making the order of the rollback passes visible.
class CachedDataSet : public MemDataSet, public TQelDataSetCaches {
 public:
  CachedDataSet(MemTable* table, std::vector<std::string>* trace) : MemDataSet(table), trace_(trace) {}
  void DumpInternalCaches() override { trace_->push_back(GetName() + ".dump"); }

 private:
  // Not owned: the trace vector must outlive the dataset.
  std::vector<std::string>* trace_;
};

class Transactions : public ::testing::Test {
 protected:
  TempDir dir;
  TQelDataBase db;
  void SetUp() override {
    db.SetDataBaseName(dir.File("tx.qel"));
    db.CreateDatabase();
    db.Open();
    CreateItemsTable(db, "a");
    CreateItemsTable(db, "b");
    AddItem(db, "a", 1, "a1");
    AddItem(db, "b", 1, "b1", "kept");
  }
};

TEST_F(Transactions, RollbackRestoresBothTablesAndRunsTheThreePassesInOrder) {
  std::vector<std::string> trace;
  MemTable rows(Fields());
  rows.AddRow(1, "x");
  rows.AddRow(2, "y");
  // Both datasets share one MemTable, so a cancelled edit can be checked directly in `rows`.
  CachedDataSet editing(&rows, &trace), browsing(&rows, &trace);
  editing.SetName("editing");
  browsing.SetName("browsing");
  // Registered but never opened. The passes must leave it inactive.
  MemDataSet closed(&rows);
  for (CachedDataSet* ds : {&editing, &browsing}) {
    ds->BeforeCancel = [&trace](TDataSet* d) { trace.push_back(d->GetName() + ".cancel"); };
    ds->AfterRefresh = [&trace](TDataSet* d) { trace.push_back(d->GetName() + ".refresh"); };
    ds->Open();
    db.RegisterClient(ds);
  }
  db.RegisterClient(&closed);
  // GetDataSetCount then reports 3, because the database registered as a client is not counted as
  // a dataset.
  db.RegisterClient(&db);  // not a dataset: only a client
  EXPECT_EQ(db.GetDataSetCount(), 3);
  // The edit is left unposted before the transaction starts, so the cancel pass has something to
  // cancel. Only `editing` is in edit state.
  editing.Edit();
  editing.FieldByName("NAME")->SetAsString("changed");

  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(CodeOf([&] { db.StartTransaction(); }), kErrTransactionActive);
  // A 9000-character note makes the rollback undo a large value too.
  AddItem(db, "a", 2, "a2", std::string(9000, 'n'));
  AddItem(db, "b", 2, "b2");
  // A table and a generator created inside the transaction must also vanish, as the table names
  // and QueryGenerator show below.
  CreateItemsTable(db, "c");
  db.CreateGenerator("g", 10, 1);
  EXPECT_EQ(Items(db, "a").size(), 2u);
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());

  EXPECT_EQ(Items(db, "a"), std::vector<std::string>{"1|a1|-"});
  EXPECT_EQ(Items(db, "b"), std::vector<std::string>{"1|b1|kept"});
  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  std::int32_t v = 0, s = 0;
  EXPECT_FALSE(db.QueryGenerator("g", v, s));
  // Dump runs for both cached datasets, cancel only for the one in edit state, and refresh for
  // both open ones. The closed dataset appears nowhere.
  EXPECT_EQ(trace, (std::vector<std::string>{"editing.dump", "browsing.dump", "editing.cancel",
                                             "editing.refresh", "browsing.refresh"}));
  EXPECT_EQ(editing.GetState(), dsBrowse);
  EXPECT_EQ(rows.GetText(rows.ImageAt(0), 1), "x");  // cancelled, not posted
  EXPECT_FALSE(closed.GetActive());
  EXPECT_EQ(CheckText(db), "");

  // Disconnecting closes every registered dataset.
  db.Close();
  EXPECT_FALSE(editing.GetActive());
  EXPECT_FALSE(browsing.GetActive());
  db.UnRegisterClient(&editing);
  db.UnRegisterClient(&browsing);
  db.UnRegisterClient(&closed);
  EXPECT_EQ(db.GetDataSetCount(), 0);
}

TEST_F(Transactions, CommitKeepsEveryChangeAndTheEventsRunAroundConnecting) {
  db.StartTransaction();
  AddItem(db, "a", 2, "a2");
  db.CreateGenerator("g", 10, 1);
  db.Commit();
  std::vector<std::string> trace;
  db.BeforeDisconnect = [&](TObject*) { trace.push_back("BeforeDisconnect"); };
  db.AfterDisconnect = [&](TObject*) { trace.push_back("AfterDisconnect"); };
  db.BeforeConnect = [&](TObject*) { trace.push_back("BeforeConnect"); };
  db.AfterConnect = [&](TObject*) { trace.push_back("AfterConnect"); };
  TComponent client;
  db.RegisterClient(&client,
                    [&](TObject*, bool connecting) { trace.push_back(connecting ? "client+" : "client-"); });
  db.Close();
  db.Open();
  EXPECT_EQ(trace, (std::vector<std::string>{"BeforeDisconnect", "client-", "AfterDisconnect",
                                             "BeforeConnect", "client+", "AfterConnect"}));
  db.UnRegisterClient(&client);
  EXPECT_EQ(Items(db, "a"), (std::vector<std::string>{"1|a1|-", "2|a2|-"}));
  // The first value drawn from a generator created with start 10 is 10, and it survives the commit
  // and reconnect.
  EXPECT_EQ(db.GetGeneratorValue("g"), 10);
  // A transaction left open at disconnect reaches nothing of the file.
  db.StartTransaction();
  // Row 3 is written inside a transaction that is never committed. After reconnecting, only the
  // two committed rows remain.
  AddItem(db, "a", 3, "a3");
  db.Close();
  db.Open();
  EXPECT_EQ(Items(db, "a").size(), 2u);
  EXPECT_EQ(CheckText(db), "");
  db.BeforeConnect = db.AfterConnect = db.BeforeDisconnect = db.AfterDisconnect =
      nullptr;  // `trace` ends here
}

// FlushBuffers inside a transaction commits what it did so far and goes on
// in a new transaction: a rollback after it undoes only the later changes.
TEST_F(Transactions, FlushBuffersInATransactionCommitsWhatWasDoneAndGoesOn) {
  db.StartTransaction();
  AddItem(db, "a", 2, "a2", std::string(9000, 'm'));
  // Commits row 2 and its large value while leaving a transaction open, so the Rollback below
  // removes only row 3.
  db.FlushBuffers();
  EXPECT_TRUE(db.InTransaction());
  AddItem(db, "a", 3, "a3");
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(Items(db, "a").size(), 2u);
  db.Close();
  db.Open();
  // Reopening shows that row 2 reached the file, not just the open connection.
  EXPECT_EQ(Items(db, "a").size(), 2u);
  EXPECT_EQ(CheckText(db), "");
}

}  // namespace
}  // namespace qel::test
