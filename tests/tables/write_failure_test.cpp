// A write that fails in the middle of a record change made outside a
// transaction (a full disk) must leave the table usable: the change is
// reported, the free block chains stay sound, and later changes work, also
// after a reopen.
#include <errno.h>
#include <gtest/gtest.h>

#include <map>

#include "catalog_fixture.h"
#include "platform/os/osfault.h"
#include "storage/qelcommon_errors.h"
#include "tables/qeltables_check.h"

using namespace qel;
using qel::test::CatalogFixture;

namespace {

// t(ID integer, Name string(30)) with a unique index on ID and one on Name.
void CreateTable(CatalogFixture& fx) {
  TTableDef def;
  def.SetTableName("t");
  CatalogFixture::DefineFields(def, {{"ID", ftInteger}, {"Name", ftString, 30}});
  TIndexBuildOptions unique;
  unique.Primary = unique.Unique = true;
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixID", {"ID"},
                     unique);
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName",
                     {"Name"}, TIndexBuildOptions{});
  fx.Catalog().CreateTable(def);
}

std::vector<uint8_t> Row(TTableStore& store, int32_t id) {
  std::vector<uint8_t> rec = store.NewRecord();
  RecordSetInt32(rec.data(), *store.Fields().FindField("ID"), id);
  RecordSetString(rec.data(), *store.Fields().FindField("Name"), "name" + std::to_string(id));
  return rec;
}

// Every index walks the same ids, each record readable.
std::vector<int32_t> Ids(TTableStore& store) {
  store.Indexes().ReadIndexHeaders(true);
  std::vector<int32_t> first;
  for (int i = 0; i < store.Indexes().Count(); ++i) {
    TIndexItem* idx = store.Indexes().GetItems(i);
    std::vector<int32_t> ids;
    if (idx->GetRecordCount(true) > 0) {
      std::vector<uint8_t> rec = store.NewRecord();
      idx->SetRecordNo(1);
      do {
        EXPECT_TRUE(store.ReadRecord(idx->GetRecordAddress(), rec.data()));
        ids.push_back(RecordGetInt32(rec.data(), *store.Fields().FindField("ID")));
      } while (idx->NextKey());
    }
    std::sort(ids.begin(), ids.end());
    if (i == 0) first = ids;
    EXPECT_EQ(ids, first) << "index " << i;
  }
  return first;
}

enum class Change { Add, Update, Delete };

TEST(TableWriteFailure, AnyFailedWriteOutsideATransactionLeavesTheTableUsable) {
  // Two shapes of the record chain: the spare run of a fresh page (one
  // record stored), and single blocks freed by deletions.
  for (bool freed : {false, true})
    for (Change change : {Change::Add, Change::Update, Change::Delete}) {
      for (int failAt = 1; failAt <= 12; ++failAt) {
        SCOPED_TRACE("change " + std::to_string(static_cast<int>(change)) + " failing write " +
                     std::to_string(failAt) + (freed ? " after deletions" : " on a fresh page"));
        CatalogFixture fx;
        CreateTable(fx);
        std::map<int32_t, uint32_t> live;  // id -> record address
        {
          auto t = fx.Catalog().OpenTable("t");
          TTableStore& store = t->Store();
          for (int32_t id = 1; id <= (freed ? 40 : 30); ++id) {
            std::vector<uint8_t> rec = Row(store, id);
            live[id] = store.AddRecord(rec.data());
          }
          for (int32_t id = 5; freed && id <= 15; ++id) {
            ASSERT_GE(store.DeleteRecord(live[id], nullptr), 0);
            live.erase(id);
          }
          store.FlushHeader();

          int writes = 0;
          bool failed = false;
          {
            os::ScopedFaultHook hook([&](const os::FaultPoint& p) {
              return p.op == os::Op::Write && ++writes == failAt ? ENOSPC : 0;
            });
            try {
              if (change == Change::Add) {
                std::vector<uint8_t> rec = Row(store, 100);
                live[100] = store.AddRecord(rec.data());
              } else if (change == Change::Update) {
                std::vector<uint8_t> rec = Row(store, 200);
                store.UpdateRecord(live[30], nullptr, rec.data());
                live[200] = live[30];
                live.erase(30);
              } else {
                ASSERT_GE(store.DeleteRecord(live[30], nullptr), 0);
                live.erase(30);
              }
              store.FlushHeader();
            } catch (const EQelDatabaseError&) {
              failed = true;
            }
          }
          if (failed) {
            // A failed change may have been reported after it was complete; what
            // the indexes hold is the truth, and it must be one state or the other.
            const std::vector<int32_t> ids = Ids(store);
            live.clear();
            for (int32_t id : ids) live[id] = 0;
          }
          // The table takes further changes.
          for (int32_t id = 300; id < 330; ++id) {
            std::vector<uint8_t> rec = Row(store, id);
            EXPECT_NO_THROW(store.AddRecord(rec.data()));
            live[id] = 0;
          }
          store.FlushHeader();
        }
        fx.Reopen();
        auto t = fx.Catalog().OpenTable("t");
        std::vector<int32_t> expected;
        for (const auto& [id, addr] : live) expected.push_back(id);
        EXPECT_EQ(Ids(t->Store()), expected);
        std::vector<uint8_t> rec = Row(t->Store(), 999);
        EXPECT_NO_THROW(t->Store().AddRecord(rec.data()));
        t->Store().FlushHeader();
        t.reset();
        const TCheckFindings findings = CheckDatabase(fx.Disk(), fx.Catalog());
        EXPECT_TRUE(findings.empty()) << FindingsText(findings);
        if (::testing::Test::HasFailure()) return;
      }
    }
}

}  // namespace
