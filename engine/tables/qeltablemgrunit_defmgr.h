// The definition managers of a database: each holds the open master copies of
// one set of tables and that set's table header manager.
//   manager   kind                 header map                         identifiers
//   system    TDiskTableDefMgr     4096, system header interface      1024..
//   user      TDiskTableDefMgr     12288, user header interface       1..
//   memory    TMemoryTableDefMgr   8192-byte block in its own memory  1.. (1024.. as system manager)
// A master copy lives from the first OpenTableDefConnection (or CreateTableDef)
// of its table to the matching last CloseTableDefConnection or a
// DeleteTableDef; every connection shares its storage interfaces and header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "storage/qelinterfaceunit.h"
#include "tables/qeldataunit_tableheader.h"
#include "tables/qeltablemgrunit_tabledef.h"

namespace qel {

class TDiskMgr;

class TBaseTableDefMgr : public TObject {
 public:
  TBaseTableDefMgr();
  ~TBaseTableDefMgr() override;

  // Closes, then creates the header manager of the set.
  virtual void Open() = 0;
  // Closes every master copy and its header, then the header manager.
  virtual void Close();
  // Issues the TableID (into `def` too) and prepares the table's storage.
  virtual void CreateTableDef(const std::string& name, TTableDef& def) = 0;
  // Drops this caller's use of the master copy (8578 while others still use
  // it), then the table's header; `def` loses its TableID and header.
  virtual void DeleteTableDef(const std::string& name, TTableDef& def) = 0;
  // `def` shares the master copy's interfaces and header; UserCount + 1.
  virtual void OpenTableDefConnection(const std::string& name, TTableDef& def) = 0;
  // UserCount - 1; at 0 the master copy is closed and freed. 8579 when not open.
  virtual void CloseTableDefConnection(uint32_t tableID);
  // An empty leaf root per index in the index store; depth 1; header written.
  virtual void InitializeIndexInterface(TTableDef& def) = 0;

  int IndexOfTableName(const std::string& name) const;
  int IndexOfTableDef(uint32_t tableID) const;
  // UserCount of the open master copy of that name, 0 when none is open.
  int CheckTableUserCount(const std::string& name) const;
  void GetCurrentTableNames(std::vector<std::string>& list) const;
  TTableHeaderMgr* GetHeaderMgr() const { return header_mgr_.get(); }
  void SetSystemTableMgr(bool v) { system_table_mgr_ = v; }
  bool GetSystemTableMgr() const { return system_table_mgr_; }
  void SetDiskMgr(TDiskMgr* mgr) { disk_mgr_ = mgr; }
  int MasterCount() const { return static_cast<int>(defs_.size()); }
  TTableDef* GetMaster(int i) const { return defs_.at(i).get(); }

 protected:
  void ShareMaster(TTableDef& master, TTableDef& def);
  void FreeMaster(int index);

  std::vector<std::unique_ptr<TTableDef>> defs_;
  std::unique_ptr<TTableHeaderMgr> header_mgr_;
  bool system_table_mgr_ = false;
  TDiskMgr* disk_mgr_ = nullptr;
};

class TDiskTableDefMgr : public TBaseTableDefMgr {
 public:
  ~TDiskTableDefMgr() override;
  void SetBaseDefMgrAddress(uint32_t address) { base_address_ = address; }
  // The header interface of the set (not owned).
  void SetHdrDiskInterface(TBaseIOInterface* iface) { hdr_iface_ = iface; }

  void Open() override;
  void CreateTableDef(const std::string& name, TTableDef& def) override;
  void DeleteTableDef(const std::string& name, TTableDef& def) override;
  void OpenTableDefConnection(const std::string& name, TTableDef& def) override;
  void InitializeIndexInterface(TTableDef& def) override;

 private:
  uint32_t base_address_ = 0;
  TBaseIOInterface* hdr_iface_ = nullptr;
};

// Memory tables: their master copies hold the data, so a master copy stays
// until DeleteTableDef or Close.
class TMemoryTableDefMgr : public TBaseTableDefMgr {
 public:
  ~TMemoryTableDefMgr() override;
  void Open() override;
  void Close() override;
  void CreateTableDef(const std::string& name, TTableDef& def) override;
  void DeleteTableDef(const std::string& name, TTableDef& def) override;
  void OpenTableDefConnection(const std::string& name, TTableDef& def) override;
  void CloseTableDefConnection(uint32_t tableID) override;
  void InitializeIndexInterface(TTableDef& def) override;

 private:
  std::unique_ptr<TMemoryIOInterface> memory_;
};

}  // namespace qel
