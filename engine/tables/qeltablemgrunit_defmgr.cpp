// Definition managers: the open master copies of one set of tables and that
// set's table header manager.
#include "tables/qeltablemgrunit_defmgr.h"

#include "platform/rtl/collation.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"

namespace qel {

// ---- TBaseTableDefMgr ----

TBaseTableDefMgr::TBaseTableDefMgr() = default;
TBaseTableDefMgr::~TBaseTableDefMgr() = default;

// Walks the open master copies in list order and compares names with AnsiSameText, so case is
// ignored; it returns the first match's position, or -1 when no master of that name is open.
int TBaseTableDefMgr::IndexOfTableName(const std::string& name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (AnsiSameText(defs_[i]->GetTableName(), name)) return static_cast<int>(i);
  return -1;
}

// Finds a master by TableID. The stored signed ID is cast to uint32_t before comparing; -1 means
// no open master has that ID.
int TBaseTableDefMgr::IndexOfTableDef(uint32_t tableID) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (static_cast<uint32_t>(defs_[i]->GetTableID()) == tableID) return static_cast<int>(i);
  return -1;
}

// Returns 0 both when no master of that name is open and when an open master has no users, so
// callers cannot tell these two cases apart.
int TBaseTableDefMgr::CheckTableUserCount(const std::string& name) const {
  const int i = IndexOfTableName(name);
  return i < 0 ? 0 : defs_[i]->GetUserCount();
}

// Appends to `list` without clearing it first, so names from several managers can be gathered into
// one list.
void TBaseTableDefMgr::GetCurrentTableNames(std::vector<std::string>& list) const {
  for (const auto& d : defs_) list.push_back(d->GetTableName());
}

// Takes ownership out of the slot before erasing it, so the master stays alive while its
// interfaces and header are closed. The order is: close the interfaces, hand the header back to
// the header manager, then clear the pointer. The master is destroyed when `master` leaves scope.
// `index` is not range-checked.
void TBaseTableDefMgr::FreeMaster(int index) {
  std::unique_ptr<TTableDef> master = std::move(defs_[index]);
  defs_.erase(defs_.begin() + index);
  master->InternalClose();
  if (master->GetTableHeader() && header_mgr_) header_mgr_->CloseTable(master->GetTableHeader());
  master->SetTableHeader(nullptr);
}

// Frees masters from the back, so each erase removes the last element and nothing is shifted. The
// header manager is closed only after every table header has been handed back to it.
void TBaseTableDefMgr::Close() {
  while (!defs_.empty()) FreeMaster(static_cast<int>(defs_.size()) - 1);
  if (header_mgr_) header_mgr_->Close();
  header_mgr_.reset();
}

// `def` gets the master's interface and header pointers, not copies of them. The master keeps
// ownership, so these pointers are valid only while the master lives, which is why each connection
// adds one to UserCount.
void TBaseTableDefMgr::ShareMaster(TTableDef& master, TTableDef& def) {
  def.SetRecordInterface(master.GetRecordInterface());
  def.SetBlobInterface(master.GetBlobInterface());
  def.SetIndexInterface(master.GetIndexInterface());
  def.SetTableHeader(master.GetTableHeader());
  def.SetTableID(master.GetTableID());
  def.SetActive(true);
  master.SetUserCount(master.GetUserCount() + 1);
}

// An unknown ID raises kErrObjectNotFound. The count goes down by one, and at zero or below the
// master and its header are released.
void TBaseTableDefMgr::CloseTableDefConnection(uint32_t tableID) {
  const int i = IndexOfTableDef(tableID);
  if (i < 0)
    QelDatabaseError(kErrObjectNotFound, "TBaseTableDefMgr.CloseTableDefConnection", IntToStr(tableID), this);
  TTableDef& master = *defs_[i];
  master.SetUserCount(master.GetUserCount() - 1);
  if (master.GetUserCount() <= 0) FreeMaster(i);
}

// ---- TDiskTableDefMgr ----

TDiskTableDefMgr::~TDiskTableDefMgr() {
  // Close can throw, and a destructor must not let an exception escape, so any error is swallowed
  // here.
  try {
    Close();
  } catch (...) {
  }
}

// Starts with Close, so reopening throws away every master from before. The header interface and a
// nonzero base address must be set before this call. The identifier base depends only on the
// system-set flag.
void TDiskTableDefMgr::Open() {
  Close();
  if (!hdr_iface_) QelDatabaseError(kErrObjectNotFound, "TDiskTableDefMgr.InternalInitHeaderMgr", {}, this);
  if (base_address_ == 0)
    QelDatabaseError(kErrNotInitialized, "TDiskTableDefMgr.InternalInitHeaderMgr", {}, this);
  header_mgr_ = std::make_unique<TTableHeaderMgr>();
  header_mgr_->SetBaseAddress(base_address_);
  header_mgr_->SetBaseTableID(system_table_mgr_ ? kSystemTableIDBase : kUserTableIDBase);
  header_mgr_->Open(hdr_iface_);
}

// Only names of masters that are open right now are checked for duplicates. The ID comes from
// AddTable, which is given the number of indexes. Master and `def` get the same ID and an owner
// flag of ID × 16; for example, ID 3 gives 48. The new master has no table header and is not
// active until its first connection.
void TDiskTableDefMgr::CreateTableDef(const std::string& name, TTableDef& def) {
  if (def.GetMemory()) QelDatabaseError(kErrInvalidOperation, "TDiskTableDefMgr.CreateTableDef", {}, this);
  if (!header_mgr_) QelDatabaseError(kErrNotInitialized, "TDiskTableDefMgr.CreateTableDef", {}, this);
  if (IndexOfTableName(name) >= 0)
    QelDatabaseError(kErrObjectExists, "TDiskTableDefMgr.CreateTableDef", {}, this);
  auto master = std::make_unique<TTableDef>();
  master->Assign(def);
  master->SetMasterDef(true);
  const uint32_t id = header_mgr_->AddTable(def.GetInternalIndexDefs().Count());
  master->SetTableID(static_cast<int32_t>(id));
  master->SetOwnerFlag(id * 16);
  def.SetTableID(static_cast<int32_t>(id));
  def.SetOwnerFlag(id * 16);
  defs_.push_back(std::move(master));
  // If building the index roots fails, the master is popped so no half-made entry stays in the
  // list.
  try {
    InitializeIndexInterface(*defs_.back());
  } catch (...) {
    defs_.pop_back();
    throw;
  }
}

// Opens the table header only for this work and hands it back on both the success path and the
// error path. The block size is the first index's page size; for example, 8192 gives 8192, and a
// table with no indexes gets 4096. Each index gets a zeroed page of its own size with 1 written as
// a little-endian 32-bit value at the start. That page becomes the index's root with depth 1. The
// header is written once, after all roots are set.
void TDiskTableDefMgr::InitializeIndexInterface(TTableDef& def) {
  TTableHeader* header = header_mgr_->OpenTable(static_cast<uint32_t>(def.GetTableID()));
  try {
    TDiskIOInterface io;
    io.SetDiskMgr(disk_mgr_);
    io.SetTableID(static_cast<uint16_t>(def.GetTableID()));
    io.SetUsage(8);
    io.SetAccessFlags(AccessFlagsFor(def.GetEncryptionLevel()));
    io.SetGlobalFirstEmptyOffset(36);
    const TInternalIndexDefs& defs = def.GetInternalIndexDefs();
    const uint32_t block = defs.Count() > 0 ? defs.GetItems(0)->GetIndexPageSize() : 4096u;
    io.SetBlockSize(block);
    io.Open();
    std::vector<uint8_t> leaf(block, 0);
    PutLE32(leaf.data(), 1);
    for (int i = 0; i < defs.Count(); ++i) {
      const TInternalIndexDef* d = defs.GetItems(i);
      std::vector<uint8_t> page(d->GetIndexPageSize(), 0);
      PutLE32(page.data(), 1);
      const uint32_t root = io.AllocateNewAddress(static_cast<uint32_t>(page.size()), page.data());
      header->SetIndexRoot(d->GetIndexSequence(), root);
      header->SetIndexDepth(d->GetIndexSequence(), 1);
    }
    io.Close();
    header->WriteHeader();
  } catch (...) {
    header_mgr_->CloseTable(header);
    throw;
  }
  header_mgr_->CloseTable(header);
}

// The first connection makes the master from the caller's `def` and opens its header by that def's
// ID. Later connections reuse the master that already exists.
void TDiskTableDefMgr::OpenTableDefConnection(const std::string& name, TTableDef& def) {
  if (!header_mgr_) QelDatabaseError(kErrNotInitialized, "TDiskTableDefMgr.OpenTableDefConnection", {}, this);
  int i = IndexOfTableName(name);
  if (i < 0) {
    auto master = std::make_unique<TTableDef>();
    master->Assign(def);
    master->SetMasterDef(true);
    master->SetTableHeader(header_mgr_->OpenTable(static_cast<uint32_t>(def.GetTableID())));
    defs_.push_back(std::move(master));
    i = static_cast<int>(defs_.size()) - 1;
  }
  TTableDef& master = *defs_[i];
  // A master left by CreateTableDef has no header and is inactive, so it is opened here. If
  // opening fails, the master is freed only when nobody else uses it.
  if (!master.GetActive()) {
    try {
      if (!master.GetTableHeader())
        master.SetTableHeader(header_mgr_->OpenTable(static_cast<uint32_t>(master.GetTableID())));
      master.InternalOpen(disk_mgr_);
    } catch (...) {
      if (master.GetUserCount() <= 0) FreeMaster(i);
      throw;
    }
  }
  ShareMaster(master, def);
}

// This caller's own use is counted off first, so a count of 1 reaches 0 and the master is freed,
// while a higher count raises kErrObjectInUse. When no master is open, only the header entry is
// deleted, using the ID held in `def`.
void TDiskTableDefMgr::DeleteTableDef(const std::string& name, TTableDef& def) {
  if (!header_mgr_) QelDatabaseError(kErrNotInitialized, "TDiskTableDefMgr.DeleteTableDef", {}, this);
  const int i = IndexOfTableName(name);
  if (i >= 0) {
    TTableDef& master = *defs_[i];
    master.SetUserCount(master.GetUserCount() - 1);
    if (master.GetUserCount() > 0)
      QelDatabaseError(kErrObjectInUse, "TDiskTableDefMgr.DeleteTableDef", {}, this);
    FreeMaster(i);
  }
  header_mgr_->DeleteTable(static_cast<uint32_t>(def.GetTableID()));
  def.SetTableID(0);
  def.SetTableHeader(nullptr);
  def.SetActive(false);
}

// ---- TMemoryTableDefMgr ----

TMemoryTableDefMgr::~TMemoryTableDefMgr() {
  try {
    Close();
  } catch (...) {
  }
}

// The header map lives in this manager's own memory interface: a block of zeros whose address
// becomes the header manager's base. Because of this, Close must free the headers before it frees
// `memory_`.
void TMemoryTableDefMgr::Open() {
  Close();
  memory_ = std::make_unique<TMemoryIOInterface>();
  memory_->SetBlockSize(4096);
  std::vector<uint8_t> zeros(kHeaderMapSize, 0);
  const uint32_t map = memory_->AllocateNewAddress(kHeaderMapSize, zeros.data());
  header_mgr_ = std::make_unique<TTableHeaderMgr>();
  header_mgr_->SetBaseAddress(map);
  header_mgr_->SetBaseTableID(system_table_mgr_ ? kSystemTableIDBase : kUserTableIDBase);
  header_mgr_->Open(memory_.get());
}

// The base Close hands headers back into `memory_`, so `memory_` is destroyed only after it.
void TMemoryTableDefMgr::Close() {
  TBaseTableDefMgr::Close();
  memory_.reset();
}

// Unlike the disk manager, the header is opened and InternalOpen(nullptr) is called right away, so
// the master holds the table's data from the moment it is created. If that open fails, the master
// is freed and its header ID is deleted again.
void TMemoryTableDefMgr::CreateTableDef(const std::string& name, TTableDef& def) {
  if (!header_mgr_) QelDatabaseError(kErrNotInitialized, "TMemoryTableDefMgr.CreateTableDef", {}, this);
  if (IndexOfTableName(name) >= 0)
    QelDatabaseError(kErrObjectExists, "TMemoryTableDefMgr.CreateTableDef", {}, this);
  auto master = std::make_unique<TTableDef>();
  master->Assign(def);
  master->SetMemory(true);
  master->SetMasterDef(true);
  const uint32_t id = header_mgr_->AddTable(def.GetInternalIndexDefs().Count());
  master->SetTableID(static_cast<int32_t>(id));
  master->SetOwnerFlag(id * 16);
  def.SetTableID(static_cast<int32_t>(id));
  def.SetOwnerFlag(id * 16);
  master->SetTableHeader(header_mgr_->OpenTable(id));
  defs_.push_back(std::move(master));
  try {
    defs_.back()->InternalOpen(nullptr);
  } catch (...) {
    FreeMaster(static_cast<int>(defs_.size()) - 1);
    header_mgr_->DeleteTable(id);
    throw;
  }
}

// Left empty because TTableDef::InternalOpen builds the memory index roots itself.
void TMemoryTableDefMgr::InitializeIndexInterface(TTableDef&) {}

// The table must already exist. `def` first takes the whole definition from the master, including
// the memory flag, and then shares its interfaces.
void TMemoryTableDefMgr::OpenTableDefConnection(const std::string& name, TTableDef& def) {
  const int i = IndexOfTableName(name);
  if (i < 0) QelDatabaseError(kErrObjectNotFound, "TMemoryTableDefMgr.OpenTableDefConnection", name, this);
  TTableDef& master = *defs_[i];
  def.Assign(master);
  ShareMaster(master, def);
}

// The count never goes below 0 and the master is never freed here, so the data stays until
// DeleteTableDef or Close.
void TMemoryTableDefMgr::CloseTableDefConnection(uint32_t tableID) {
  const int i = IndexOfTableDef(tableID);
  if (i < 0)
    QelDatabaseError(kErrObjectNotFound, "TMemoryTableDefMgr.CloseTableDefConnection", IntToStr(tableID),
                     this);
  TTableDef& master = *defs_[i];
  if (master.GetUserCount() > 0) master.SetUserCount(master.GetUserCount() - 1);
}

// The caller's use is not counted off first, so any user count above 0 raises kErrObjectInUse. The
// ID is read before FreeMaster, because FreeMaster destroys the master.
void TMemoryTableDefMgr::DeleteTableDef(const std::string& name, TTableDef& def) {
  const int i = IndexOfTableName(name);
  if (i < 0) QelDatabaseError(kErrObjectNotFound, "TMemoryTableDefMgr.DeleteTableDef", name, this);
  if (defs_[i]->GetUserCount() > 0)
    QelDatabaseError(kErrObjectInUse, "TMemoryTableDefMgr.DeleteTableDef", {}, this);
  const uint32_t id = static_cast<uint32_t>(defs_[i]->GetTableID());
  FreeMaster(i);
  header_mgr_->DeleteTable(id);
  def.SetTableID(0);
  def.SetTableHeader(nullptr);
  def.SetActive(false);
}

}  // namespace qel
