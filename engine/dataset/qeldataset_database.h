// The cursor's connection to a TQelDataBase: opens tables through the
// database's OpenTable, takes table and record locks through its
// LockTable/LockRecord, and registers the cursor with the database so that
// a rollback reaches DumpInternalCaches.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "database/qeldatabase.h"
#include "dataset/qeldataset.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel {

class TQelDataBaseHost : public TQelDataSetHost {
 public:
  // `db` is not owned and must outlive every cursor using this host.
  explicit TQelDataBaseHost(TQelDataBase* db) : db_(db) {}
  void HostOpenTable(const std::string& name, TTableDef& def) override;
  void HostCloseTable(TTableDef& def) override;
  void HostLockTable(TTableDef& def, int lockType) override { db_->LockTable(def, lockType); }
  void HostUnLockTable(TTableDef& def) override { db_->UnLockTable(def); }
  void HostLockRecord(TTableDef& def, uint32_t address) override { db_->LockRecord(def, address); }
  void HostUnLockRecord(TTableDef& def, uint32_t address) override { db_->UnLockRecord(def, address); }
  bool HostReadOnly() const override { return db_->GetReadOnly(); }
  void HostRegister(TQelDataSet* dataSet) override { db_->RegisterClient(dataSet); }
  void HostUnregister(TQelDataSet* dataSet) override { db_->UnRegisterClient(dataSet); }
  TQelDataBase* DataBase() const { return db_; }

 private:
  TQelDataBase* db_;
  std::map<TTableDef*, std::unique_ptr<TCatalogTable>> tables_;
};

}  // namespace qel
