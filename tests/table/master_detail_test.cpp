// Master-detail: scrolling the master shows exactly the detail rows of each
// master key; a detail index shorter than MasterFields raises on append.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/db/datasource.h"
#include "platform/db/fielddefs.h"
#include "table_fixture.h"

namespace qel::test {
namespace {

TEST(MasterDetail, ScrollingTheMasterShowsItsDetailRows) {
  // Full size (1,000 masters, 20,000 details) with QEL_TABLE_FULL=1.
  const bool full = std::getenv("QEL_TABLE_FULL") != nullptr;
  // The default run has 100 masters with 20 details each, 2,000 detail rows; QEL_TABLE_FULL raises
  // it to 1,000 masters and 20,000 details.
  const int masters = full ? 1000 : 100, perMaster = 20;
  TableDb db;
  TQelTable m, d;
  m.SetDataBase(&db.Db());
  m.SetTableName("m");
  m.FieldDefs().Add("MID", ftInteger, 0, true);
  m.IndexDefs().Add("ixMID", "MID", {ixPrimary, ixUnique});
  m.CreateTable();
  d.SetDataBase(&db.Db());
  d.SetTableName("d");
  d.FieldDefs().Add("MID", ftInteger);
  d.FieldDefs().Add("Seq", ftInteger);
  d.IndexDefs().Add("ixMS", "MID;Seq", {ixUnique});
  d.CreateTable();
  m.Open();
  d.Open();
  db.Db().StartTransaction();
  for (int i = 1; i <= masters; ++i) {
    m.Append();
    m.FieldByName("MID")->SetAsInteger(i);
    m.Post();
  }
  // Details in an order unrelated to their masters.
  for (int s = 0; s < perMaster; ++s)
    for (int i = masters; i >= 1; --i) {
      // Details go in Seq-major order with MID counting down, so insertion order never matches
      // ixMS and any correct order must come from the index.
      d.Append();
      d.FieldByName("MID")->SetAsInteger(i);
      d.FieldByName("Seq")->SetAsInteger(s);
      d.Post();
    }
  db.Db().Commit();
  TDataSource src;
  src.SetDataSet(&m);
  // ixMS leads with MID, so linking MasterFields "MID" to it limits the detail to the current
  // master's key, ordered by Seq.
  d.SetIndexName("ixMS");
  d.SetMasterSource(&src);
  d.SetMasterFields("MID");
  int checked = 0;
  for (m.First(); !m.GetEOF(); m.Next()) {
    const int mid = m.FieldByName("MID")->GetAsInteger();
    int seq = 0;
    for (d.First(); !d.GetEOF(); d.Next()) {
      ASSERT_EQ(d.FieldByName("MID")->GetAsInteger(), mid);
      // Seq must run 0, 1, 2… without gaps, so a missing, extra or out-of-order detail row fails
      // here.
      ASSERT_EQ(d.FieldByName("Seq")->GetAsInteger(), seq++);
    }
    ASSERT_EQ(seq, perMaster) << mid;
    // The record count must cover only the linked master's rows, 20, not the whole detail table.
    ASSERT_EQ(d.GetRecordCount(), perMaster);
    ++checked;
  }
  EXPECT_EQ(checked, masters);
  // A new detail record takes its master's key.
  m.First();
  // The master stands on MID 1; the new detail sets only Seq, so it shows up in this master's
  // count, 21, only if it took MID 1 from the master.
  d.Append();
  d.FieldByName("Seq")->SetAsInteger(99);
  d.Post();
  EXPECT_EQ(d.GetRecordCount(), perMaster + 1);
  d.Close();
  m.Close();
  EXPECT_EQ(db.Check(), "");
}

TEST(MasterDetail, DetailIndexShorterThanMasterFieldsRaisesOnAppend) {
  TableDb db;
  TQelTable m, d;
  m.SetDataBase(&db.Db());
  m.SetTableName("m");
  m.FieldDefs().Add("A", ftInteger);
  m.FieldDefs().Add("B", ftInteger);
  m.IndexDefs().Add("ixAB", "A;B", {ixUnique});
  m.CreateTable();
  d.SetDataBase(&db.Db());
  d.SetTableName("d");
  d.FieldDefs().Add("A", ftInteger);
  d.FieldDefs().Add("B", ftInteger);
  d.IndexDefs().Add("ixA", "A", {});
  d.CreateTable();
  m.Open();
  m.Append();
  m.FieldByName("A")->SetAsInteger(1);
  m.FieldByName("B")->SetAsInteger(2);
  m.Post();
  d.Open();
  d.SetIndexName("ixA");
  TDataSource src;
  src.SetDataSet(&m);
  d.SetMasterSource(&src);
  // Two master fields but ixA has one field, so B has no index field to map onto.
  d.SetMasterFields("A;B");
  try {
    d.Append();
    // Reached only if Append did not raise.
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Master-detail error B is not a valid index field"),
              std::string::npos)
        << e.what();
  }
  d.Close();
  m.Close();
}

}  // namespace
}  // namespace qel::test
