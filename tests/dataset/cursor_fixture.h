// A database file with a catalog, a host that opens tables and takes locks
// through them, and a concrete cursor for tests of TQelDataSet.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/qeldataset.h"
#include "storage/qeldisk_diskmgr.h"
#include "support/temp_dir.h"
#include "tables/qeldataunit_record.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

namespace qel::test {

// One connection: disk manager, catalog, and the host interface of the cursor.
class CatalogHost : public TQelDataSetHost {
 public:
  // Opens the disk manager in shared mode before the catalog, since the catalog keeps a pointer to
  // it. Lock waits are retries × interval, 25 ms by default.
  explicit CatalogHost(const std::string& path, int retries = 5, int intervalMs = 5) {
    disk_ = std::make_unique<TDiskMgr>();
    disk_->SetFileName(path);
    disk_->SetPageSize(4096);
    disk_->SetOpenFlags(kOpenWriteMask | kOpenShared);
    disk_->SetLockRetryCount(retries);
    disk_->SetLockRetryInterval(intervalMs);
    disk_->Open();
    catalog_ = std::make_unique<TTableCatalog>(disk_.get());
    catalog_->Open(false, soANSI);
  }
  // Releases the open tables before the catalog, and the catalog before the disk manager it points
  // to.
  ~CatalogHost() override {
    tables_.clear();
    catalog_.reset();
  }
  // Copies the stored definition into the cursor's def and shares its header and interfaces. The
  // TCatalogTable is kept, keyed by def's address, until HostCloseTable, so def must not move
  // while open.
  void HostOpenTable(const std::string& name, TTableDef& def) override {
    std::unique_ptr<TCatalogTable> t = catalog_->OpenTable(name);
    def.Assign(t->Def());
    def.SetTableHeader(t->Def().GetTableHeader());
    def.SetRecordInterface(t->Def().GetRecordInterface());
    def.SetIndexInterface(t->Def().GetIndexInterface());
    def.SetBlobInterface(t->Def().GetBlobInterface());
    tables_[&def] = std::move(t);
  }
  void HostCloseTable(TTableDef& def) override { tables_.erase(&def); }
  void HostLockTable(TTableDef& def, int lockType) override {
    // Table locks are keyed by table ID, so two hosts on one file contend for the same lock.
    disk_->SetTableLock(static_cast<uint32_t>(def.GetTableID()), lockType);
  }
  void HostUnLockTable(TTableDef& def) override {
    disk_->ReleaseTableLock(static_cast<uint32_t>(def.GetTableID()));
  }
  void HostLockRecord(TTableDef& def, uint32_t address) override {
    // A record lock is taken with its table ID but released by address alone.
    disk_->SetRecordLock(address, static_cast<uint32_t>(def.GetTableID()));
  }
  void HostUnLockRecord(TTableDef&, uint32_t address) override { disk_->ReleaseRecordLock(address); }
  bool HostReadOnly() const override { return false; }

  TDiskMgr& Disk() { return *disk_; }
  TTableCatalog& Catalog() { return *catalog_; }
  TCheckFindings Check() { return CheckDatabase(*disk_, *catalog_); }

 private:
  std::unique_ptr<TDiskMgr> disk_;
  std::unique_ptr<TTableCatalog> catalog_;
  std::map<TTableDef*, std::unique_ptr<TCatalogTable>> tables_;
};

// The record-buffer protocol is the table component's; the engine
// operations are all this cursor offers.
class TestCursor : public TQelDataSet {
 public:
  TestCursor(TQelDataSetHost* host, const std::string& table) {
    SetHost(host);
    SetTableName(table);
    DataSetOpen();
  }
  ~TestCursor() override { Close(); }

  int F(const std::string& name) const { return FieldIndexOf(name); }
  // A null field yields INT32_MIN (Int) or "<null>" (Str), so tests can tell null apart from 0 or
  // an empty string.
  int32_t Int(const std::string& name) {
    return GetIsFieldNullFromRecBuf(WorkingBuffer(), F(name))
               ? INT32_MIN
               : DataSetGetFieldDataAsVariant(F(name)).AsInteger();
  }
  std::string Str(const std::string& name) {
    return GetIsFieldNullFromRecBuf(WorkingBuffer(), F(name))
               ? "<null>"
               : DataSetGetFieldDataAsVariant(F(name)).AsString();
  }
  void SetInt(const std::string& name, int32_t v) {
    DataSetSetFieldDataAsVariant(F(name), TVariant::FromInteger(v));
  }
  void SetStr(const std::string& name, const std::string& v) {
    DataSetSetFieldDataAsVariant(F(name), TVariant(v));
  }
  void SetNull(const std::string& name) { DataSetSetFieldData(F(name), 0, true, nullptr); }
  // Reads the little-endian 32-bit value stored just past the record data in the working buffer.
  // TrailerRecNo reads the next four bytes as signed.
  uint32_t Address() const { return GetLE32(WorkingBuffer() + GetRecordSize_()); }
  int32_t TrailerRecNo() const {
    return static_cast<int32_t>(GetLE32(WorkingBuffer() + GetRecordSize_() + 4));
  }
  void NewRecord() { ClearRecord(); }
  // Copies kDataSetBookmarkSize bytes taken from the working buffer.
  std::vector<uint8_t> Bookmark() const {
    std::vector<uint8_t> b(kDataSetBookmarkSize);
    GetBookmark(WorkingBuffer(), b.data());
    return b;
  }

 protected:
  bool IsCursorOpen() override { return GetInternalActive(); }
  // The generic dataset hooks do nothing and GetRecord reports grError, so tests must drive the
  // engine operations directly.
  void InternalOpen() override {}
  void InternalClose() override {}
  void InternalInitFieldDefs() override {}
  // Reports the whole working buffer, trailer included, as the record size.
  int GetRecordSize() override { return GetWorkingBufferSize(); }
  TGetResult GetRecord(TRecordBuffer, TGetMode) override { return grError; }
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalSetToRecord(TRecordBuffer) override {}
  void InternalGotoBookmark(const std::uint8_t*) override {}
  void GetBookmarkData(TRecordBuffer, std::uint8_t*) override {}
  void SetBookmarkData(TRecordBuffer, const std::uint8_t*) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
};

using TempDir = ::qel::testing::TempDir;

// The first disk manager creates the file and is destroyed at the end of its block, before the
// second one opens it shared. Master tables are created before the catalog is opened, and only
// then the given tables.
inline void CreateDatabase(const std::string& path, const std::vector<TTableDef*>& defs) {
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
  for (TTableDef* d : defs) catalog.CreateTable(*d);
}

// The table definitions are built in cursor_defs.cpp.
// people(ID autoinc, Name string(20), Age integer, Note memo): primary ixID on
// ID, ixName on Name (not unique), ixAge on (Age descending, Name).
void PeopleDef(TTableDef& def);
// plain(A integer, B string(10)): no index (the hidden "_LogicalRecNo").
void PlainDef(TTableDef& def);

}  // namespace qel::test
