// The catalog of a database file: the definitions of its tables, stored as
// rows of the two master tables ("$MSTRTBLUSER" for user tables,
// "$MSTRTBLSYSTEM" for the other system tables), with the three definition
// managers that share open tables among cursors.
//
// Master table row: AutoID (autoinc), Name (string 40, unique case-insensitive
// primary index), TableDef (large value: the definition's text form).
//
// Name rules: 1 to 40 characters (10039, checked before anything is written);
// compared case-insensitively everywhere; a name beginning with "$" belongs to
// the system set. Creating or renaming to a name in use (in either set) is
// 13060; a rename that would move a table into the other set is 10041.
//
// Every change runs under the database's system-change lock (the header write
// lock), taken here when the caller does not hold it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "storage/qelinterfaceunit.h"
#include "tables/qelindexunit_tablestore.h"
#include "tables/qeltablemgrunit_defmgr.h"
#include "tables/qeltablemgrunit_tabledef.h"

namespace qel {

class TDiskMgr;
class TTableCatalog;

// One open table: a connection to its master copy and a table store on it.
// Closing (or destroying) releases the connection. Closing the catalog closes
// every table still open; such a table then refuses to be used (8576).
class TCatalogTable : public TObject {
 public:
  ~TCatalogTable() override;
  TTableDef& Def() { return *def_; }
  TTableStore& Store() { return store_; }
  bool IsOpen() const { return catalog_ != nullptr; }
  void Close();

 private:
  friend class TTableCatalog;
  TCatalogTable() = default;
  std::unique_ptr<TTableDef> def_;
  TTableStore store_;
  TBaseTableDefMgr* mgr_ = nullptr;
  TTableCatalog* catalog_ = nullptr;
};

class TTableCatalog : public TObject {
 public:
  // `diskMgr` (not owned) must be open while the catalog is open.
  explicit TTableCatalog(TDiskMgr* diskMgr);
  ~TTableCatalog() override;

  // On a new database: adds the two master tables to the system set.
  void CreateMasterTables(bool encrypted, TSortOrder sortOrder);
  void Open(bool encrypted, TSortOrder sortOrder);
  // A catalog of memory tables only (the "MEMORY" database): the disk
  // manager may be null; file tables are never found (10024) and the master
  // tables are absent.
  void OpenMemoryOnly();
  bool IsMemoryOnly() const { return memory_only_; }
  void Close();

  // Fills in version, dates and creator, then stores the definition (memory
  // tables go to the memory manager). The fields are laid out, and a table
  // without indexes gets the hidden "_LogicalRecNo" index.
  void CreateTable(TTableDef& def);
  // Stores `def` under `name` (creating, renaming when `name` differs from
  // def.TableName, or updating).
  void UpdateTableDef(const std::string& name, TTableDef& def, bool creating);
  // 10024 when there is no such table.
  void GetTableDef(const std::string& name, TTableDef& def);
  bool TableExists(const std::string& name);
  // After a rollback: the master tables and every table open through
  // OpenTable read their headers again and forget their cached index pages,
  // so that a table dropped, created or renamed in the rolled-back
  // transaction is seen as the file has it.
  void AfterRollback();
  void RenameTable(const std::string& oldName, const std::string& newName);
  // 8578 while the table is open; 10024 when there is no such table.
  void DropTable(const std::string& name);
  std::unique_ptr<TCatalogTable> OpenTable(const std::string& name);
  // Names stored in one master table, in index order.
  std::vector<std::string> TableNames(bool systemTables);

  // The open master table of a set (for the integrity check); REQUIRES: open.
  TTableDef& MasterDef(bool systemSet) { return *MasterFor(systemSet).def; }
  TTableStore& MasterStore(bool systemSet) { return *MasterFor(systemSet).store; }
  bool IsOpen() const { return open_; }

  TDiskTableDefMgr& SystemMgr() { return system_mgr_; }
  TDiskTableDefMgr& UserMgr() { return user_mgr_; }
  TMemoryTableDefMgr& MemoryMgr() { return memory_mgr_; }

 private:
  friend class TCatalogTable;
  struct Master {
    std::unique_ptr<TTableDef> def;
    std::unique_ptr<TTableStore> store;
  };
  class SystemChangeLock;
  Master& MasterFor(bool internalTable) { return internalTable ? system_master_ : user_master_; }
  TDiskTableDefMgr& MgrFor(bool internalTable) { return internalTable ? system_mgr_ : user_mgr_; }
  void OpenMaster(Master& m, bool user);
  // Record address of the row named `name`, 0 when none.
  uint32_t FindRow(Master& m, const std::string& name);
  std::vector<uint8_t> RowImage(Master& m, const std::string& name);
  void CheckName(const std::string& name, const char* place) const;
  void CheckOpen(const char* place) const;

  TDiskMgr* disk_mgr_;
  TDiskIOInterface system_headers_, user_headers_;
  TDiskTableDefMgr system_mgr_, user_mgr_;
  TMemoryTableDefMgr memory_mgr_;
  Master user_master_, system_master_;
  std::vector<TCatalogTable*> open_tables_;  // not owned
  bool encrypted_ = false;
  TSortOrder sort_order_ = soANSI;
  bool open_ = false;
  bool memory_only_ = false;
};

}  // namespace qel
