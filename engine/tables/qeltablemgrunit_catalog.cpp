// The catalog: creating, finding, renaming, opening and dropping tables through
// the master tables.
#include "tables/qeltablemgrunit_catalog.h"

#include <algorithm>

#include "platform/os/ossystem.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"

namespace qel {

namespace {
// Each master row holds a table's name, which is the key of index 0 that FindRow searches. As the
// large value of field kRowTableDef it holds the definition text that GetTableDef parses.
constexpr int kRowName = 1;      // FieldIndex of Name in a master table
constexpr int kRowTableDef = 2;  // FieldIndex of TableDef

// This text is stored in every new definition by CreateTable. It is the system, release and
// machine joined by spaces, or "Linux" when the version cannot be read.
std::string OSText() {
  os::OsVersion v;
  if (!os::GetOsVersion(v)) return "Linux";
  return v.system + " " + v.release + " " + v.machine;
}
}  // namespace

// Holds the header write lock (the system-change lock) unless the caller does.
class TTableCatalog::SystemChangeLock {
 public:
  // The lock is taken only when there is a disk manager and the header is not already locked.
  // took_ then makes the destructor release only a lock this object took, so nested changes
  // (RenameTable's UpdateTableDef, DropTable's GetTableDef) share the outer one.
  explicit SystemChangeLock(TDiskMgr* mgr) : mgr_(mgr) {
    if (mgr_ && !mgr_->GetHeaderLocked()) {
      mgr_->SetHeaderWriteLock();
      took_ = true;
    }
  }
  // A release failure is swallowed because this runs while an exception from the guarded change
  // may already be unwinding.
  ~SystemChangeLock() {
    if (!took_) return;
    try {
      mgr_->ReleaseHeaderLock();
    } catch (...) {
    }
  }

 private:
  TDiskMgr* mgr_;
  bool took_ = false;
};

// ---- TCatalogTable ----

TCatalogTable::~TCatalogTable() {
  try {
    Close();
  } catch (...) {
  }
}

// catalog_ and mgr_ are cleared first, so a second Close returns at once. The table leaves the
// catalog's open list before anything can throw, so the catalog's closing loops always make
// progress.
void TCatalogTable::Close() {
  if (!catalog_) return;
  TTableCatalog* catalog = catalog_;
  TBaseTableDefMgr* mgr = mgr_;
  catalog_ = nullptr;
  mgr_ = nullptr;
  auto& list = catalog->open_tables_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // When flushing the header fails, the store and the definition connection are still closed
  // before the error is rethrown.
  try {
    if (store_.IsOpen()) store_.FlushHeader();
  } catch (...) {
    store_.Close();
    mgr->CloseTableDefConnection(static_cast<uint32_t>(def_->GetTableID()));
    throw;
  }
  store_.Close();
  mgr->CloseTableDefConnection(static_cast<uint32_t>(def_->GetTableID()));
}

// ---- TTableCatalog ----

TTableCatalog::TTableCatalog(TDiskMgr* diskMgr) : disk_mgr_(diskMgr) {
  // Both header interfaces are set up alike and differ only in their global first empty offset (32
  // for the system set, 28 for the user set).
  for (auto [io, offset] : {std::pair{&system_headers_, 32u}, std::pair{&user_headers_, 28u}}) {
    io->SetDiskMgr(diskMgr);
    io->SetBlockSize(kTableHeaderSize);
    io->SetTableID(0);
    io->SetUsage(1);
    io->SetAccessFlags(0);
    io->SetGlobalFirstEmptyOffset(offset);
  }
  // Only the system manager is marked as the system table manager. Each manager gets its own
  // header map address and header interface.
  system_mgr_.SetSystemTableMgr(true);
  system_mgr_.SetBaseDefMgrAddress(kSystemHeaderMapAddress);
  system_mgr_.SetHdrDiskInterface(&system_headers_);
  system_mgr_.SetDiskMgr(diskMgr);
  user_mgr_.SetBaseDefMgrAddress(kUserHeaderMapAddress);
  user_mgr_.SetHdrDiskInterface(&user_headers_);
  user_mgr_.SetDiskMgr(diskMgr);
}

TTableCatalog::~TTableCatalog() {
  try {
    Close();
  } catch (...) {
  }
}

void TTableCatalog::CheckOpen(const char* place) const {
  if (!open_) QelDatabaseError(kErrNotInitialized, place, {}, const_cast<TTableCatalog*>(this));
}

// The user master is created first, then the system master. AddTable must hand out the very ID the
// built definition carries; any other ID means tables already exist, and creation stops.
void TTableCatalog::CreateMasterTables(bool encrypted, TSortOrder sortOrder) {
  SystemChangeLock lock(disk_mgr_);
  system_headers_.Open();
  system_mgr_.Open();
  for (bool user : {true, false}) {
    TTableDef def;
    BuildMasterTableDef(def, user, encrypted, sortOrder);
    const uint32_t id = system_mgr_.GetHeaderMgr()->AddTable(def.GetInternalIndexDefs().Count());
    if (id != static_cast<uint32_t>(def.GetTableID()))
      QelDatabaseError(kErrInternal, "TTableCatalog.CreateMasterTables", "The system table set is not empty",
                       this);
    system_mgr_.InitializeIndexInterface(def);
  }
  system_mgr_.Close();
  system_headers_.Close();
}

// Master definitions are never read from disk. They are rebuilt from the encryption and sort
// order, and both masters connect through system_mgr_.
void TTableCatalog::OpenMaster(Master& m, bool user) {
  m.def = std::make_unique<TTableDef>();
  BuildMasterTableDef(*m.def, user, encrypted_, sort_order_);
  system_mgr_.OpenTableDefConnection(m.def->GetTableName(), *m.def);
  m.store = std::make_unique<TTableStore>();
  m.store->Open(m.def->GetTableHeader(), m.def->GetRecordInterface(), m.def->GetIndexInterface(),
                m.def->GetInternalFields(), m.def->GetInternalIndexDefs(), m.def->GetKeyFields(),
                m.def->StringCompare(), m.def->GetBlobInterface());
}

// Open starts from a closed catalog. The encryption and sort order are kept because OpenMaster
// rebuilds the master definitions from them.
void TTableCatalog::Open(bool encrypted, TSortOrder sortOrder) {
  Close();
  encrypted_ = encrypted;
  sort_order_ = sortOrder;
  system_headers_.Open();
  user_headers_.Open();
  system_mgr_.Open();
  user_mgr_.Open();
  memory_mgr_.Open();
  try {
    OpenMaster(user_master_, true);
    OpenMaster(system_master_, false);
  } catch (...) {
    // Close returns at once unless open_ is set, so it is set here to let Close tear down whatever
    // part of a master was opened before the failure.
    open_ = true;
    Close();
    throw;
  }
  open_ = true;
}

// Only the memory manager is opened. memory_only_ makes every disk lookup report no table.
void TTableCatalog::OpenMemoryOnly() {
  Close();
  memory_mgr_.Open();
  memory_only_ = true;
  open_ = true;
}

void TTableCatalog::Close() {
  if (!open_) return;
  if (memory_only_) {
    // Each TCatalogTable::Close removes itself from open_tables_ before it can throw, so this loop
    // ends even when closes fail.
    while (!open_tables_.empty()) {
      try {
        open_tables_.back()->Close();
      } catch (...) {
      }
    }
    open_ = false;
    memory_only_ = false;
    memory_mgr_.Close();
    return;
  }
  while (!open_tables_.empty()) {
    try {
      open_tables_.back()->Close();
    } catch (...) {
    }
  }
  open_ = false;
  // Master headers are flushed before the stores close. Definition connections are closed only
  // where the definition became active, and the managers and header interfaces then close in the
  // reverse of Open's order.
  for (Master* m : {&user_master_, &system_master_}) {
    if (m->store) {
      if (m->store->IsOpen()) m->store->FlushHeader();
      m->store->Close();
      m->store.reset();
    }
    if (m->def) {
      if (m->def->GetActive())
        system_mgr_.CloseTableDefConnection(static_cast<uint32_t>(m->def->GetTableID()));
      m->def.reset();
    }
  }
  memory_mgr_.Close();
  user_mgr_.Close();
  system_mgr_.Close();
  user_headers_.Close();
  system_headers_.Close();
}

// Valid names have 1 to kMaxTableNameLength characters.
void TTableCatalog::CheckName(const std::string& name, const char* place) const {
  if (name.empty() || name.size() > kMaxTableNameLength)
    QelDatabaseErrorFmt(kErrInvalidTableName, place, SqelStringInvalidFmt, const_cast<TTableCatalog*>(this),
                        {name, 1, kMaxTableNameLength});
}

// The image is zeroed except for the name and a live status, which is enough to build the index 0
// key. Names longer than kMaxTableNameLength are cut to that length.
std::vector<uint8_t> TTableCatalog::RowImage(Master& m, const std::string& name) {
  std::vector<uint8_t> rec = m.store->NewRecord();
  const TInternalFieldItem& f = *m.store->Fields().GetField(kRowName);
  std::string key = name.substr(0, std::min<size_t>(name.size(), kMaxTableNameLength));
  RecordSetString(rec.data(), f, key);
  rec[kRecStatusOffset] = kRecStatusLive;
  return rec;
}

// Index headers are reread before the search so the lookup sees the stored trees. The result is 0
// when no row has that name.
uint32_t TTableCatalog::FindRow(Master& m, const std::string& name) {
  std::vector<uint8_t> rec = RowImage(m, name);
  m.store->Indexes().ReadIndexHeaders(false);
  return m.store->FindByKey(0, rec.data());
}

// `name` is the name the row should end with. A name that differs from def's current name,
// ignoring case, makes this a rename; when `creating` is set, a new row is added instead.
void TTableCatalog::UpdateTableDef(const std::string& name, TTableDef& def, bool creating) {
  const char* place = "TTableCatalog.UpdateTableDef";
  CheckOpen(place);
  CheckName(def.GetTableName(), place);
  CheckName(name, place);
  def.CheckDefinition(place);
  if (def.GetMemory() || memory_only_) QelDatabaseError(kErrWrongTableType, place, def.GetTableName(), this);
  SystemChangeLock lock(disk_mgr_);
  Master& m = MasterFor(def.GetInternalTable());
  TDiskTableDefMgr& mgr = MgrFor(def.GetInternalTable());
  // The master's header is reread under the system-change lock, before any lookup or change.
  m.def->GetTableHeader()->ReadHeader();
  // A change in case alone is not a rename, so the stored name keeps its old case.
  const bool rename = !creating && !AnsiSameText(name, def.GetTableName());
  if (rename) {
    if (FindRow(m, name) != 0) QelDatabaseError(kErrTableExists, place, name, this);
    // A rename keeps a table in its set: the first character of a name
    // chooses the master table every later lookup searches.
    const bool toSystemSet = name[0] == '$';
    // A rename cannot move a table between sets. The error is kErrTableExists when the other set
    // already has the name, otherwise kErrReservedName.
    if (toSystemSet != def.GetInternalTable()) {
      if (FindRow(MasterFor(toSystemSet), name) != 0) QelDatabaseError(kErrTableExists, place, name, this);
      QelDatabaseError(kErrReservedName, place, "Table: " + name, this);
    }
    if (mgr.CheckTableUserCount(def.GetTableName()) > 0)
      QelDatabaseError(kErrObjectInUse, place, def.GetTableName(), this);
  }
  // The row is looked up by the definition's current name, before any rename is applied.
  const uint32_t addr = FindRow(m, def.GetTableName());
  if (creating && addr != 0) QelDatabaseError(kErrTableExists, place, def.GetTableName(), this);
  if (!creating && addr == 0) QelDatabaseError(kErrNoSuchTable, place, def.GetTableName(), this);
  bool created = false;
  try {
    if (creating) {
      mgr.CreateTableDef(def.GetTableName(), def);
      created = true;
    } else {
      // The new name and modification date are set only after every check has passed.
      if (rename) def.SetTableName(name);
      def.SetLastModDate(Now());
    }
    const std::string text = def.WriteDefinitionText();
    // The row image carries the possibly new name as its key and the definition text as its large
    // value. With no expected image, UpdateRecord does not compare the stored record.
    TBlobValues values{{kRowTableDef, std::vector<uint8_t>(text.begin(), text.end())}};
    std::vector<uint8_t> row = RowImage(m, def.GetTableName());
    if (creating) {
      m.store->AddRecord(row.data(), &values);
    } else {
      m.store->UpdateRecord(addr, nullptr, row.data(), &values);
    }
    m.store->FlushHeader();
  } catch (...) {
    // Only a definition this call created is undone: it is deleted with every page owned by its
    // ID. Cleanup errors are swallowed so the original error is the one rethrown.
    if (created) {
      try {
        const uint32_t id = static_cast<uint32_t>(def.GetTableID());
        mgr.DeleteTableDef(def.GetTableName(), def);
        disk_mgr_->DeleteOwnedPages(id, 0, false);
      } catch (...) {
      }
    }
    throw;
  }
}

void TTableCatalog::CreateTable(TTableDef& def) {
  const char* place = "TTableCatalog.CreateTable";
  CheckOpen(place);
  CheckName(def.GetTableName(), place);
  def.CheckDefinition(place);
  // A leading '$' puts the table in the system set, matching the lookups that choose a master by
  // that character.
  if (def.GetTableName()[0] == '$') def.SetInternalTable(true);
  TInternalFields& f = def.GetInternalFields();
  // The offsets must be laid out before the record size and the large-value flag can be read from
  // the fields.
  f.SetDefaultOffsets();
  f.Open();
  def.SetRecordSize(f.GetRecordSize());
  def.SetUsesBlobs(f.GetUsesBlobs());
  // A table defined with no index gets a hidden index with no fields, so it always has an index 0.
  if (def.GetInternalIndexDefs().Count() == 0) {
    TIndexBuildOptions o;
    o.Hidden = true;
    AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), kLogicalRecNoIndexName, {}, o);
  }
  if (def.GetAltName().empty()) def.SetAltName(def.GetTableName());
  def.SetVersion(kEngineVersionText);
  def.SetOS(OSText());
  def.SetCreationDate(Now());
  def.SetLastModDate(def.GetCreationDate());
  if (def.GetCreatedBy().empty()) def.SetCreatedBy(os::UserName());
  def.CheckStoredLayout(place);
  // Memory tables are registered only with the memory manager and never get a master row.
  if (def.GetMemory()) {
    memory_mgr_.CreateTableDef(def.GetTableName(), def);
    return;
  }
  // The same name is passed twice, so UpdateTableDef sees no rename.
  UpdateTableDef(def.GetTableName(), def, true);
}

void TTableCatalog::GetTableDef(const std::string& name, TTableDef& def) {
  const char* place = "TTableCatalog.GetTableDef";
  CheckOpen(place);
  // Memory tables are searched first, so they shadow a disk table of the same name. The definition
  // is copied by opening a connection and closing it again at once.
  if (memory_mgr_.IndexOfTableName(name) >= 0) {
    memory_mgr_.OpenTableDefConnection(name, def);
    memory_mgr_.CloseTableDefConnection(static_cast<uint32_t>(def.GetTableID()));
    return;
  }
  const bool internal = !name.empty() && name[0] == '$';
  if (memory_only_ || name.empty() || name.size() > kMaxTableNameLength)
    QelDatabaseError(kErrNoSuchTable, place, name, this);
  Master& m = MasterFor(internal);
  const uint32_t addr = FindRow(m, name);
  if (addr == 0) QelDatabaseError(kErrNoSuchTable, place, name, this);
  std::vector<uint8_t> row = m.store->NewRecord();
  // The index found a row that ReadRecord rejects, so the master table is treated as damaged.
  if (!m.store->ReadRecord(addr, row.data()))
    QelDatabaseError(kErrCorruption, place, "Master table row is damaged", this);
  const std::vector<uint8_t> text = m.store->ReadBlob(row.data(), kRowTableDef);
  if (text.empty())
    QelDatabaseError(kErrInternal, place, "Internal error - the table definition could not be read", this);
  def.ReadDefinitionText(std::string(text.begin(), text.end()));
  // The parsed name must match the row's key, ignoring case.
  if (!AnsiSameText(def.GetTableName(), RecordGetString(row.data(), *m.store->Fields().GetField(kRowName))))
    QelDatabaseError(kErrCorruption, place, "Stored table definition is damaged: table name", this);
  // The set is taken from the name's first character, not from the stored text.
  def.SetInternalTable(internal);
}

// The lookup order is the same as GetTableDef, but a missing table gives false instead of an
// error.
bool TTableCatalog::TableExists(const std::string& name) {
  CheckOpen("TTableCatalog.TableExists");
  if (memory_mgr_.IndexOfTableName(name) >= 0) return true;
  if (memory_only_ || name.empty() || name.size() > kMaxTableNameLength) return false;
  return FindRow(MasterFor(name[0] == '$'), name) != 0;
}

// After a rollback, the cached table and index headers of both masters and of every open disk
// table are reloaded from disk. Memory tables are skipped.
void TTableCatalog::AfterRollback() {
  if (memory_only_) return;
  const auto reload = [](TTableDef& def, TTableStore& store) {
    def.GetTableHeader()->ReadHeader();
    store.Indexes().ReadIndexHeaders(true);
  };
  for (Master* m : {&user_master_, &system_master_})
    if (m->def && m->store) reload(*m->def, *m->store);
  for (TCatalogTable* t : open_tables_)
    if (t->def_ && !t->def_->GetMemory()) reload(*t->def_, t->store_);
}

// The new name differs from the stored one, so UpdateTableDef treats this as a rename.
void TTableCatalog::RenameTable(const std::string& oldName, const std::string& newName) {
  TTableDef def;
  GetTableDef(oldName, def);
  UpdateTableDef(newName, def, false);
}

void TTableCatalog::DropTable(const std::string& name) {
  const char* place = "TTableCatalog.DropTable";
  CheckOpen(place);
  // The lock is held before the definition is read, so the checks and the deletion see one state.
  SystemChangeLock lock(disk_mgr_);
  TTableDef def;
  GetTableDef(name, def);
  if (def.GetMemory()) {
    memory_mgr_.DeleteTableDef(name, def);
    return;
  }
  TDiskTableDefMgr& mgr = MgrFor(def.GetInternalTable());
  if (mgr.CheckTableUserCount(def.GetTableName()) > 0)
    QelDatabaseError(kErrObjectInUse, place, def.GetTableName(), this);
  Master& m = MasterFor(def.GetInternalTable());
  m.def->GetTableHeader()->ReadHeader();
  const uint32_t addr = FindRow(m, def.GetTableName());
  if (addr == 0) QelDatabaseError(kErrNoSuchTable, place, name, this);
  const uint32_t id = static_cast<uint32_t>(def.GetTableID());
  // The row goes first and the master header is stored. Only then are the definition and the
  // table's owned pages deleted.
  m.store->DeleteRecord(addr);
  m.store->FlushHeader();
  mgr.DeleteTableDef(def.GetTableName(), def);
  disk_mgr_->DeleteOwnedPages(id, 0, false);
}

std::unique_ptr<TCatalogTable> TTableCatalog::OpenTable(const std::string& name) {
  const char* place = "TTableCatalog.OpenTable";
  CheckOpen(place);
  // The table is put in open_tables_ before the header read and the store open. If either throws,
  // the unique_ptr's destructor closes the table, which removes it from the list and closes its
  // definition connection.
  std::unique_ptr<TCatalogTable> t(new TCatalogTable());
  t->def_ = std::make_unique<TTableDef>();
  TTableDef& def = *t->def_;
  TBaseTableDefMgr* mgr;
  if (memory_mgr_.IndexOfTableName(name) >= 0) {
    mgr = &memory_mgr_;
    memory_mgr_.OpenTableDefConnection(name, def);
  } else {
    GetTableDef(name, def);
    mgr = &MgrFor(def.GetInternalTable());
    mgr->OpenTableDefConnection(def.GetTableName(), def);
  }
  t->mgr_ = mgr;
  t->catalog_ = this;
  open_tables_.push_back(t.get());
  def.GetTableHeader()->ReadHeader();
  t->store_.Open(def.GetTableHeader(), def.GetRecordInterface(), def.GetIndexInterface(),
                 def.GetInternalFields(), def.GetInternalIndexDefs(), def.GetKeyFields(), def.StringCompare(),
                 def.GetBlobInterface());
  return t;
}

// `systemTables` chooses the master table. Names come in index 0 order, from record number 1 on,
// and rows that ReadRecord rejects are skipped.
std::vector<std::string> TTableCatalog::TableNames(bool systemTables) {
  CheckOpen("TTableCatalog.TableNames");
  std::vector<std::string> names;
  if (memory_only_) return names;
  Master& m = MasterFor(systemTables);
  TIndexItem* idx = m.store->Indexes().GetItems(0);
  m.store->Indexes().ReadIndexHeaders(false);
  if (idx->GetRecordCount(true) == 0) return names;
  std::vector<uint8_t> row = m.store->NewRecord();
  idx->SetRecordNo(1);
  do {
    if (m.store->ReadRecord(idx->GetRecordAddress(), row.data()))
      names.push_back(RecordGetString(row.data(), *m.store->Fields().GetField(kRowName)));
  } while (idx->NextKey());
  return names;
}

}  // namespace qel
