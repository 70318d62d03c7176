// Scopes shared by the files of TQelDataBase (not part of the public API).
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "database/qeldatabase.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel {

// A field of one of the engine's own tables (a string of `length` characters).
inline void AddSystemField(TTableDef& def, const char* name, TFieldType type, int length = 0) {
  TInternalFields& f = def.GetInternalFields();
  TInternalFieldItem* item = f.Add();
  item->SetFieldName(name);
  item->SetFieldNo(f.Count());
  item->SetFieldIndex(f.Count() - 1);
  item->SetDataType(type);
  if (type == ftString) item->SetFieldSize(length + 1);
}

// A case-insensitive index of one of the engine's own tables.
inline void AddSystemIndex(TTableDef& def, const char* name, const std::vector<std::string>& fields,
                           bool primary, bool unique) {
  TIndexBuildOptions o;
  o.Primary = primary;
  o.Unique = unique;
  o.CaseInsensitive = true;
  AddIndexDefinition(def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), name, fields,
                     o);
}

// Holds a table lock for one operation and brings the table's header and
// index headers up to date (released at once outside a transaction; in a
// transaction the disk manager keeps it to the end).
class TableLockScope {
 public:
  TableLockScope(TDiskMgr& disk, TCatalogTable& table, int kind)
      : disk_(disk), id_(static_cast<std::uint32_t>(table.Def().GetTableID())) {
    disk_.SetTableLock(id_, kind);
    try {
      table.Def().GetTableHeader()->ReadHeader();
      table.Store().Indexes().ReadIndexHeaders(true);
    } catch (...) {
      Release();
      throw;
    }
  }
  // The release writes the scope's changes outside a transaction (TDiskMgr
  // invariant 6): its failure goes on unless another one already does.
  ~TableLockScope() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
      Release();
    } else {
      disk_.ReleaseTableLock(id_);
    }
  }
  TableLockScope(const TableLockScope&) = delete;
  TableLockScope& operator=(const TableLockScope&) = delete;

 private:
  void Release() noexcept {
    try {
      disk_.ReleaseTableLock(id_);
    } catch (...) {
    }
  }
  TDiskMgr& disk_;
  std::uint32_t id_;
  int exceptions_ = std::uncaught_exceptions();
};

// Holds the system-change lock for one catalog change when the caller does
// not hold it already.
class TQelDataBase::SystemChangeScope {
 public:
  explicit SystemChangeScope(TDiskMgr* disk) : disk_(disk) {
    if (disk_ && !disk_->GetHeaderWriteLocked()) {
      disk_->SetHeaderWriteLock();
      took_ = true;
    }
  }
  ~SystemChangeScope() noexcept(false) {
    if (!took_) return;
    if (std::uncaught_exceptions() == exceptions_) {
      disk_->ReleaseHeaderLock();
      return;
    }
    try {
      disk_->ReleaseHeaderLock();
    } catch (...) {
    }
  }
  SystemChangeScope(const SystemChangeScope&) = delete;
  SystemChangeScope& operator=(const SystemChangeScope&) = delete;

 private:
  TDiskMgr* disk_;
  bool took_ = false;
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace qel
