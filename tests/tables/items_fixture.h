// A database with the table "items" and a connection to it, for tests of
// several connections and of the integrity check.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"
#include "support/temp_dir.h"
#include "tables/catalog_fixture.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

namespace qel::test {

inline constexpr int kLockTimeout = 10249;

using ScratchDir = ::qel::testing::TempDir;

// items(Proc integer, Seq integer, Name string(20)): unique ixKey on
// (Proc, Seq), ixName on Name.
inline void ItemsDef(TTableDef& def) {
  def.SetTableName("items");
  CatalogFixture::DefineFields(def, {{"Proc", ftInteger}, {"Seq", ftInteger}, {"Name", ftString, 20}});
  TIndexBuildOptions unique;
  unique.Primary = unique.Unique = true;
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixKey",
                     {"Proc", "Seq"}, unique);
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), "ixName",
                     {"Name"}, TIndexBuildOptions{});
}

// One connection: its own disk manager, catalog and open table "items".
struct Connection {
  std::unique_ptr<TDiskMgr> disk;
  std::unique_ptr<TTableCatalog> catalog;
  std::unique_ptr<TCatalogTable> table;

  explicit Connection(const std::string& path, int retries = 5, int intervalMs = 5) {
    disk = std::make_unique<TDiskMgr>();
    disk->SetFileName(path);
    disk->SetPageSize(4096);
    disk->SetOpenFlags(kOpenWriteMask | kOpenShared);
    disk->SetLockRetryCount(retries);
    disk->SetLockRetryInterval(intervalMs);
    disk->Open();
    catalog = std::make_unique<TTableCatalog>(disk.get());
    catalog->Open(false, soANSI);
    table = catalog->OpenTable("items");
  }
  ~Connection() {
    table.reset();
    catalog.reset();
  }
  TTableStore& Store() { return table->Store(); }
  std::uint32_t TableID() { return static_cast<std::uint32_t>(table->Def().GetTableID()); }

  // Starts a transaction and takes the table's write lock, as a writer does;
  // the header is read again under the lock.
  void Begin() {
    disk->DiskStartTransaction();
    disk->SetTableLock(TableID(), kLockWrite);
    table->Def().GetTableHeader()->ReadHeader();
  }
  void Add(int proc, int seq) {
    std::vector<uint8_t> rec = Store().NewRecord();
    RecordSetInt32(rec.data(), *Store().Fields().FindField("Proc"), proc);
    RecordSetInt32(rec.data(), *Store().Fields().FindField("Seq"), seq);
    RecordSetString(rec.data(), *Store().Fields().FindField("Name"),
                    "n" + std::to_string((proc * 7919 + seq * 104729) % 1000));
    Store().AddRecord(rec.data());
    Store().FlushHeader();
  }
  // One insert in its own transaction; a lock time-out rolls back and tries
  // again. Returns the number of time-outs met.
  int InsertRetrying(int proc, int seq) {
    for (int timeouts = 0;; ++timeouts) {
      try {
        Begin();
        Add(proc, seq);
        disk->DiskCommit();
        return timeouts;
      } catch (const EQelDatabaseError& e) {
        if (e.GetErrorCode() != kLockTimeout) throw;
        try {
          // The file is rolled back first; re-reading the header after it
          // may meet a lock time-out of its own.
          if (disk->IsTransactionActive()) disk->DiskRollback();
        } catch (const EQelDatabaseError& again) {
          if (again.GetErrorCode() != kLockTimeout || disk->IsTransactionActive()) throw;
        }
      }
    }
  }
  // Every (Proc, Seq) through ixKey, in key order.
  std::vector<std::pair<int, int>> Keys() {
    std::vector<std::pair<int, int>> keys;
    disk->SetTableLock(TableID(), kLockRead);
    table->Def().GetTableHeader()->ReadHeader();
    TIndexItem* idx = Store().Indexes().GetItems(0);
    Store().Indexes().ReadIndexHeaders(true);
    if (idx->GetRecordCount(true) > 0) {
      std::vector<uint8_t> rec = Store().NewRecord();
      idx->SetRecordNo(1);
      do {
        if (!Store().ReadRecord(idx->GetRecordAddress(), rec.data())) keys.emplace_back(-1, -1);
        keys.emplace_back(RecordGetInt32(rec.data(), *Store().Fields().FindField("Proc")),
                          RecordGetInt32(rec.data(), *Store().Fields().FindField("Seq")));
      } while (idx->NextKey());
    }
    disk->ReleaseTableLock(TableID());
    return keys;
  }
  TCheckFindings Check() { return CheckDatabase(*disk, *catalog); }
};

inline void CreateItemsDatabase(const std::string& path) {
  {
    TDiskMgr disk;
    disk.SetFileName(path);
    disk.SetPageSize(4096);
    disk.CreateNewFile(true);
  }
  TDiskMgr disk;
  disk.SetFileName(path);
  disk.SetPageSize(4096);
  disk.SetOpenFlags(kOpenWriteMask | kOpenShared);
  disk.Open();
  TTableCatalog catalog(&disk);
  catalog.CreateMasterTables(false, soANSI);
  catalog.Open(false, soANSI);
  TTableDef def;
  ItemsDef(def);
  catalog.CreateTable(def);
}

}  // namespace qel::test
