// Whole-database maintenance of TQelDataBase: copying, rebuilding a database
// or one table, salvaging record blocks, dumping the table definitions,
// rewriting the definition block, flushing, users and the integrity check.
//
// Rebuilding a database (RebuildDatabase), with name N.qel in folder D:
//   1. the file is copied to D/N.qrb.new and connected to (exclusive, no
//      logon: only the master key of an encrypted file is asked for); only a
//      file that connects replaces the backup D/N.qrb, so a retried rebuild
//      never overwrites the only good backup with a damaged file;
//   2. a new empty database with the same encryption, security level, owner
//      and sort order is created as D/N.qrn; every table definition of the
//      backup (user tables, then system tables the new file lacks) is created
//      there, the records are copied table by table (large values included),
//      and the user generators are copied with their values and steps;
//   3. only when every table was copied does D/N.qrn replace D/N.qel; when
//      any table failed the original file stays as it was, the partial
//      result stays as D/N.qrn, and the error names the tables.
//   Every step is logged under the database name and the log is saved to
//   D/dblog.txt; no master key or password is ever logged.
#include <algorithm>
#include <exception>
#include <utility>

#include "database/qeldatabase.h"
#include "database/qeldatabase_scopes.h"
#include "platform/os/oserror.h"
#include "platform/os/osfileops.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "storage/qelconsts.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

namespace qel {

// While alive, the connection behaves as unsecured (no logon, every
// privilege). Only the engine's own rebuild creates one.
class TQelDataBase::PrivilegeOverride {
 public:
  static constexpr std::uint32_t kValue = 0x0957A1E0u;
  explicit PrivilegeOverride(TQelDataBase& db) : db_(db) { db_.temp_privilege_status_ = kValue; }
  ~PrivilegeOverride() { db_.temp_privilege_status_ = 0; }
  PrivilegeOverride(const PrivilegeOverride&) = delete;
  PrivilegeOverride& operator=(const PrivilegeOverride&) = delete;
  // Sets the override again (a disconnect clears it).
  void Renew() { db_.temp_privilege_status_ = kValue; }

 private:
  TQelDataBase& db_;
};

namespace {

std::string Stem(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// Reads every record of `src` in the order of its first index and hands it
// (with its large values) to `sink`. REQUIRES: a read lock on the source
// table's connection for the duration.
template <typename Sink>
void ForEachRecord(TTableStore& src, Sink&& sink) {
  TIndexItem* idx = src.Indexes().GetItems(0);
  src.Indexes().ReadIndexHeaders(true);
  if (idx->GetRecordCount(true) == 0) return;
  std::vector<std::uint8_t> rec = src.NewRecord();
  idx->SetRecordNo(1);
  do {
    if (!src.ReadRecord(idx->GetRecordAddress(), rec.data()))
      QelDatabaseError(kErrCorruption, "TQelDataBase.CopyRecords", "An index entry names no live record");
    TBlobValues values;
    std::vector<std::uint8_t> out = rec;
    const TInternalFields& fields = src.Fields();
    for (int i = 0; i < fields.Count(); ++i) {
      const TInternalFieldItem& f = *fields.GetField(i);
      if (!f.IsBlob()) continue;
      if (!RecordFieldIsNull(rec.data(), f))
        values.push_back({f.GetFieldIndex(), src.ReadBlob(rec.data(), i)});
      RecordSetBlobRef(out.data(), f, TBlobRef{});
    }
    sink(out, values);
  } while (idx->NextKey());
}

// Deletes every record of the table. REQUIRES: the table's write lock.
void EmptyTable(TTableStore& store) {
  TIndexItem* idx = store.Indexes().GetItems(0);
  store.Indexes().ReadIndexHeaders(true);
  while (idx->GetRecordCount(true) > 0) {
    idx->SetRecordNo(1);
    store.DeleteRecord(idx->GetRecordAddress());
  }
  store.FlushHeader();
}

class TableLock {
 public:
  TableLock(TDiskMgr* disk, TCatalogTable& table, int kind)
      : disk_(disk), id_(static_cast<std::uint32_t>(table.Def().GetTableID())) {
    if (!disk_ || table.Def().GetMemory()) {
      disk_ = nullptr;
      return;
    }
    disk_->SetTableLock(id_, kind);
    table.Def().GetTableHeader()->ReadHeader();
  }
  // The release writes the changes made under the lock (TDiskMgr invariant
  // 6): its failure goes on unless another one already does.
  ~TableLock() noexcept(false) {
    if (!disk_) return;
    if (std::uncaught_exceptions() == exceptions_) {
      disk_->ReleaseTableLock(id_);
      return;
    }
    try {
      disk_->ReleaseTableLock(id_);
    } catch (...) {
    }
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  TDiskMgr* disk_;
  std::uint32_t id_;
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace

// ---------------------------------------------------------------------------
// Copying

void TQelDataBase::CopyDatabase(const std::string& destFile, bool overwrite) {
  const char* place = "TQelDataBase.CopyDatabase";
  const std::string source = FullPath();
  if (IsMemoryDatabase())
    QelDatabaseError(kErrMemoryDatabase, place,
                     "The requested operation cannot be performed on an in-memory database", this);
  // The same file under any spelling (a link, "./", a second name) is refused.
  if (destFile == source || (os::FileExists(destFile) && os::SameFile(destFile, source)))
    QelDatabaseError(kErrFileCopy, place, "File copy failed " + source, this);
  if (!os::FileExists(source)) QelDatabaseError(kErrFileNotFound, place, source, this);
  if (os::FileExists(destFile) && !overwrite) QelDatabaseError(kErrFileExists, place, destFile, this);
  if (connected_ && disk_ && disk_->GetExclusive()) {
    disk_->CopyCurrentFile(destFile);
  } else if (!os::CopyFile(source, destFile, overwrite)) {
    QelDatabaseError(kErrFileCopy, place, source + "." + os::SysErrorMessage(os::LastError()), this);
  }
  if (!os::FileExists(destFile)) QelDatabaseError(kErrFileCopy, place, source, this);
}

// ---------------------------------------------------------------------------
// Rebuilding

void TQelDataBase::CopyTableRecords(TQelDataBase& source, const std::string& name,
                                    std::vector<std::string>& failures) {
  std::unique_ptr<TCatalogTable> dst, src;
  try {
    dst = OpenTable(name);
    GDBLogger().LogItem(database_name_, "Copying data from source table " + name);
    src = source.OpenTable(name);
  } catch (const Exception& e) {
    GDBLogger().LogItem(database_name_, "Now closing tables causing exception of " + std::string(e.what()));
    throw;
  }
  try {
    StartTransaction();
    {
      TableLock wl(disk_.get(), *dst, kLockWrite);
      TableLock rl(source.disk_.get(), *src, kLockRead);
      EmptyTable(dst->Store());
      ForEachRecord(src->Store(), [&](std::vector<std::uint8_t>& rec, const TBlobValues& values) {
        dst->Store().AddRecord(rec.data(), values.empty() ? nullptr : &values);
      });
      dst->Store().FlushHeader();
    }
    Commit();
  } catch (const Exception& e) {
    try {
      if (InTransaction()) Rollback();
    } catch (...) {
    }
    GDBLogger().LogItem(database_name_, "Exception while copying data from source table " + name);
    GDBLogger().LogItem(database_name_, "Exception was " + std::string(e.what()));
    src->Close();
    GDBLogger().LogItem(database_name_, "Attempting to empty this table");
    try {
      TableLock wl(disk_.get(), *dst, kLockWrite);
      EmptyTable(dst->Store());
    } catch (const Exception& again) {
      GDBLogger().LogItem(database_name_,
                          "Exception attempting to empty this table " + std::string(again.what()));
    }
    failures.push_back(name);
  }
  CloseTable(src);
  CloseTable(dst);
}

void TQelDataBase::CopyGenerators(TQelDataBase& source) {
  std::vector<std::string> names;
  source.GetGeneratorNames(names);
  for (const std::string& name : names) {
    std::int32_t value = 0, step = 0;
    if (!source.QueryGenerator(name, value, step)) continue;
    CreateGenerator(name, value, step);
  }
}

void TQelDataBase::RebuildDatabase() {
  CheckNotConnected();
  if (directory_.empty()) return;
  TDBLogger& log = GDBLogger();
  const std::string name = database_name_;
  const std::string original = FullPath();
  const std::string backup = directory_ + Stem(name) + ".qrb";
  const std::string backupNew = backup + ".new";
  const std::string rebuilt = directory_ + Stem(name) + ".qrn";
  log.LogItem(name, "Rebuild database start");
  const int logLimit = log.GetMaxLogItemCount();
  const bool wasExclusive = exclusive_;
  const std::string givenKey = master_key_;
  auto finish = [&]() {
    exclusive_ = wasExclusive;
    temp_privilege_status_ = 0;
    log.LogItem(name, "Rebuild database complete");
    log.SaveLogToFile(directory_ + "dblog.txt");
    log.SetMaxLogItemCount(logLimit);
  };
  std::vector<std::string> failures;
  try {
    CopyDatabase(backupNew, true);
    log.SetMaxLogItemCount(0);
    exclusive_ = true;
    TQelDBDefinition oldDefinition;
    std::string key;
    try {
      PrivilegeOverride override(*this);
      Open();
      key = master_key_;
      oldDefinition = definition_;
      Close();
    } catch (...) {
      if (connected_) DoDisconnect();
      // Keep an existing backup; a first backup is kept even of a file that
      // would not open, beside the untouched original.
      if (os::FileExists(backup)) {
        os::DeleteFile(backupNew);
      } else {
        os::RenameFile(backupNew, backup);
      }
      throw;
    }
    if (!os::ReplaceFile(backupNew, backup))
      QelDatabaseError(kErrFileCopy, "TQelDataBase.RebuildDatabase", "File copy failed " + backup, this);
    log.LogItem(name, "Backup database created -" + backup);

    TQelDataBase target;
    target.SetDirectory(directory_);
    target.SetDataBaseName(Stem(name) + ".qrn");
    target.SetDefaultSortOrder(oldDefinition.SortOrder);
    target.SetDBOwner(oldDefinition.Owner);
    target.SetLockRetryMaximum(lock_retry_maximum_);
    target.SetLockRetryInterval(lock_retry_interval_);
    target.SetExclusive(true);
    target.SetJournalActive(false);
    target.SetEnforceSecurity(oldDefinition.SecurityLevel == slSecured);
    target.SetUseEncryption(oldDefinition.SecurityLevel >= slEncrypted);
    if (!key.empty()) target.SetMasterKey(key);
    target.database_name_ = Stem(name) + ".qrn";
    target.CreateDatabase();
    {
      PrivilegeOverride targetOverride(target);
      if (!key.empty()) target.SetMasterKey(key);
      target.Open();
    }
    // The stored name is the database's own, not the work file's.
    {
      SystemChangeScope lock(target.disk_.get());
      target.definition_.Name = name;
      target.WriteDefinition();
    }

    TQelDataBase source;
    source.SetDirectory(directory_);
    source.SetDataBaseName(Stem(name) + ".qrb");
    source.SetExclusive(true);
    source.SetReadOnly(true);
    source.SetLockRetryMaximum(lock_retry_maximum_);
    source.SetLockRetryInterval(lock_retry_interval_);
    source.BeforeLogin = BeforeLogin;
    if (!key.empty()) source.SetMasterKey(key);
    log.LogItem(name, "Opening Source database");
    try {
      PrivilegeOverride sourceOverride(source);
      source.Open();
    } catch (...) {
      if (!source.GetConnected()) log.LogItem(name, "Could not open source database");
      throw;
    }

    std::vector<std::string> targetSystem, sourceUser, sourceSystem;
    target.GetSystemTableNames(targetSystem);
    source.GetTableNames(sourceUser, false);
    source.GetSystemTableNames(sourceSystem);
    std::vector<std::string> tables = sourceUser;
    for (const std::string& s : sourceSystem) {
      const bool present = std::any_of(targetSystem.begin(), targetSystem.end(),
                                       [&](const std::string& t) { return AnsiSameText(s, t); });
      if (!present) tables.push_back(s);
    }
    log.LogItem(name, "Creating tables...");
    std::vector<std::string> toCopy;
    for (const std::string& t : tables) {
      TTableDef def;
      source.QueryTableDef(t, false, def);
      def.Validate();
      if (def.GetMemory()) continue;
      log.LogItem(name, "Creating table " + t);
      target.CreateTable(def, false);
      toCopy.push_back(t);
    }
    target.database_name_ = name;  // log lines under the database's own name
    for (const std::string& t : toCopy) target.CopyTableRecords(source, t, failures);
    target.CopyGenerators(source);
    target.database_name_ = Stem(name) + ".qrn";
    source.Close();
    target.Close();
  } catch (...) {
    finish();
    throw;
  }
  if (!failures.empty()) {
    std::string list;
    for (const std::string& t : failures) list += (list.empty() ? "" : ", ") + t;
    finish();
    QelDatabaseError(kErrCorruption, "TQelDataBase.RebuildDatabase",
                     "The records of these tables could not be copied: " + list + ". The database " +
                         original + " is unchanged; the partial result is " + rebuilt,
                     this);
  }
  if (!os::ReplaceFile(rebuilt, original)) {
    finish();
    QelDatabaseError(kErrFileCopy, "TQelDataBase.RebuildDatabase", "File copy failed " + rebuilt, this);
  }
  os::FlushDirectory(directory_);
  finish();
}

int TQelDataBase::RebuildTable(const std::string& tableName, const std::string& sourceFile,
                               TDataSet* dataset) {
  const char* place = "TQelDataBase.RebuildTable";
  CheckExclusive();
  const int allowed = dataset ? 1 : 0;
  if (catalog_->UserMgr().CheckTableUserCount(tableName) > allowed ||
      catalog_->SystemMgr().CheckTableUserCount(tableName) > allowed)
    QelDatabaseErrorFmt(kErrTableOpen, place, SqelTableInUseFmt, this, {tableName});
  TQelDataBase source;
  source.SetDataBaseName(sourceFile);
  source.SetExclusive(true);
  source.SetReadOnly(true);
  source.BeforeLogin = BeforeLogin;
  if (!master_key_.empty()) source.SetMasterKey(master_key_);
  {
    PrivilegeOverride override(source);
    source.Open();
  }
  std::unique_ptr<TCatalogTable> src = source.OpenTable(tableName);
  std::unique_ptr<TCatalogTable> dst = OpenTable(tableName);
  int copied = 0, failed = 0;
  {
    TableLock wl(disk_.get(), *dst, kLockWrite);
    TableLock rl(source.disk_.get(), *src, kLockRead);
    if (!dataset) EmptyTable(dst->Store());
    ForEachRecord(src->Store(), [&](std::vector<std::uint8_t>& rec, const TBlobValues& values) {
      try {
        dst->Store().AddRecord(rec.data(), values.empty() ? nullptr : &values);
        ++copied;
      } catch (const EQelDatabaseError&) {
        ++failed;
      }
    });
    dst->Store().FlushHeader();
  }
  CloseTable(src);
  CloseTable(dst);
  source.Close();
  GDBLogger().LogItem(database_name_, Format("%d records copied into table %s", {copied, tableName}));
  return failed;
}

void TQelDataBase::TransferRecordBuffers(std::uint32_t tableId, std::uint32_t recordSize,
                                         const TRecordTransferProc& transferProc) {
  const char* place = "TQelDataBase.TransferRecordBuffers";
  CheckNotConnected();
  if (recordSize == 0 || recordSize > kDefaultPageSize)
    QelDatabaseErrorFmt(kErrOutOfRange, place, SqelValueOutOfRangeFmt, this,
                        {static_cast<int>(recordSize), 1, static_cast<int>(kDefaultPageSize)});
  const std::string path = FullPath();
  if (!os::FileExists(path)) QelDatabaseError(kErrFileNotFound, place, path, this);
  TDiskMgr disk;
  OpenDiskMgr(disk, path, true, true);
  disk.SetCryptKey(master_key_);
  disk.SetTableLock(0, kLockRead);
  try {
    std::vector<std::uint32_t> blocks;
    disk.ListAllocatedFixedBlocks(recordSize, tableId, 9, blocks);
    std::vector<std::uint8_t> buf(recordSize);
    bool cont = true;
    const int count = static_cast<int>(blocks.size());
    for (int i = 0; i < count && cont; ++i) {
      disk.ReadCustomSize(blocks[static_cast<size_t>(i)], recordSize, tableId, 1, buf.data());
      transferProc(buf.data(), recordSize, i, count, cont);
    }
  } catch (...) {
    try {
      disk.ReleaseTableLock(0);
    } catch (...) {
    }
    throw;
  }
  disk.ReleaseTableLock(0);
}

void TQelDataBase::DumpTableDefinitions() {
  CheckConnected(false);
  if (directory_.empty()) return;
  SystemChangeScope lock(disk_.get());
  TQelDataBase out;
  out.SetDirectory(directory_);
  out.SetDataBaseName(Stem(database_name_) + ".qsc");
  out.SetDefaultSortOrder(definition_.SortOrder);
  out.SetExclusive(true);
  out.CreateDatabase();
  out.Open();
  std::vector<std::string> names;
  GetTableNames(names, false);
  for (const std::string& t : names) {
    TTableDef def;
    QueryTableDef(t, false, def);
    out.CreateTable(def, false);
  }
  out.Close();
}

void TQelDataBase::ResetDBHeader() {
  CheckConnected(false);
  CheckExclusive();
  SystemChangeScope lock(disk_.get());
  WriteDefinition();
}

void TQelDataBase::FlushBuffers() {
  CheckConnected(false);
  // Inside a transaction, what it did so far is committed and a new one goes
  // on (the datasets learn of both, as for Commit and StartTransaction).
  if (disk_->IsTransactionActive()) {
    Commit();
    StartTransaction();
  }
  disk_->ForceToDisk();
}

void TQelDataBase::GetCurrentUsers(std::vector<std::string>& list) {
  CheckConnected(true);
  if (memory_)
    QelDatabaseError(kErrReadOnly, "TQelDataBase.GetCurrentUsers",
                     "Connection details unavailable on memory only databases", this);
  list.clear();
  disk_->GetCurrentUsers(list);
}

int TQelDataBase::GetLocalConnectedUserCount(const std::string& tableName) {
  CheckConnected(true);
  return catalog_->UserMgr().CheckTableUserCount(tableName) +
         catalog_->SystemMgr().CheckTableUserCount(tableName) +
         catalog_->MemoryMgr().CheckTableUserCount(tableName);
}

TCheckFindings TQelDataBase::CheckDatabase() {
  CheckConnected(false);
  return qel::CheckDatabase(*disk_, *catalog_);
}

}  // namespace qel
