// TCustomConnection and TQelDataBase: the component through which an
// application opens one database file (or the file-less "MEMORY" database),
// creates a new one and manages it as a whole: tables, generators,
// transactions, the system-change lock, copies and rebuilds.
//
// States (TQelDataBase):
//   1. disconnected --SetConnected(true)/Open: BeforeConnect, DoConnect,
//      every client's connect routine with true, AfterConnect--> connected.
//   2. connected --SetConnected(false)/Close: BeforeDisconnect, every
//      client's routine with false, DoDisconnect, AfterDisconnect-->
//      disconnected. The destructor disconnects.
//   A failure inside DoConnect leaves the database disconnected with nothing
//   open (no disk manager, no lock file slot, no catalog).
//
// Invariants while connected:
//   (1) the disk manager (owned), the catalog (owned, with the definition
//       managers and master tables) and the system tables stay open; a
//       "MEMORY" database has no disk manager and only memory tables;
//   (2) the system-change lock (the header write lock) is held only inside a
//       catalog change or while the application set Locked;
//   (3) the master key and the user password are never written to an error
//       message or to the log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/qeldatabase_defblock.h"
#include "database/qellogin.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/component.h"
#include "platform/rtl/events.h"
#include "qelapi.h"
#include "storage/qelcommon_types.h"

namespace qel {

// The table layer is only declared here. Include
// "tables/qeltablemgrunit_catalog.h" to use the tables this component hands out.
class TDataSet;
class TDiskMgr;
class TTableDef;
class TTableCatalog;
class TCatalogTable;
class TSecurityManager;

// The name of the user this process runs as (the effective user's entry in
// the system's user database): the owner a new database component starts
// with. Empty when the user has no entry or the lookup fails.
QEL_API std::string OSUserName();

// Implemented by the engine's datasets: Rollback's first pass calls it on
// every registered dataset that has it, to drop the cached index pages and
// record state that may describe changes the rollback discarded.
class QEL_API TQelDataSetCaches {
 public:
  virtual ~TQelDataSetCaches() = default;
  virtual void DumpInternalCaches() = 0;
  // Called on every registered dataset that has it when a transaction of
  // the connection ended (committed or rolled back): table locks taken in it
  // ended with it, and those held from before describe the file as it is now.
  virtual void TransactionEnded() {}
};

// A client's routine, called with true after the connection was made and
// with false before it is broken.
using TConnectChangeEvent = std::function<void(TObject* sender, bool connecting)>;

// Credentials asked for at connect; the handler fills what the database
// needs (the master key of an encrypted database; user name and password of
// a secured one).
using TBeforeLoginEvent = std::function<void(TObject* sender, std::string& userName, std::string& password,
                                             std::string& masterKey)>;
using TUpdateProgressProc = std::function<void(int& percentDone, bool& cancel)>;
// One salvaged record block: `recBuf` holds `size` bytes; `bufNo` counts from
// 0 in list order, `bufCount` is the number of blocks; clearing `cont` stops
// the walk.
using TRecordTransferProc =
    std::function<void(const std::uint8_t* recBuf, std::uint32_t size, int bufNo, int bufCount, bool& cont)>;

class QEL_API TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* owner = nullptr);
  // REQUIRES: a descendant disconnects in its own destructor (the base
  // destructor can no longer reach DoDisconnect).
  ~TCustomConnection() override;

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  virtual bool GetConnected() const = 0;
  void SetConnected(bool value);

  // While loading, SetConnected only remembers the value; Loaded() applies it.
  void BeginLoading() { loading_ = true; }
  virtual void Loaded();
  bool IsLoading() const { return loading_; }

  // Adds `client` (a TDataSet also to the dataset list); `routine` may be
  // empty. Registering a client twice keeps one entry.
  void RegisterClient(TObject* client, TConnectChangeEvent routine = {});
  void UnRegisterClient(TObject* client);
  int GetClientCount() const { return static_cast<int>(clients_.size()); }
  int GetDataSetCount() const { return static_cast<int>(datasets_.size()); }
  TDataSet* GetDataSet(int index) const;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() = 0;
  virtual void DoDisconnect() = 0;
  void SendConnectEvent(bool connecting);

 private:
  struct Client {
    TObject* object;
    TConnectChangeEvent routine;
  };
  std::vector<Client> clients_;
  std::vector<TDataSet*> datasets_;  // not owned
  bool loading_ = false;
  bool streamed_connected_ = false;
};

class QEL_API TQelDataBase : public TCustomConnection {
 public:
  static constexpr const char* kMemoryDatabaseName = "MEMORY";

  explicit TQelDataBase(TComponent* owner = nullptr);
  ~TQelDataBase() override;

  // --- Published properties (settable only while disconnected: 10120).
  bool GetExclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  // Always empty or ending in "/".
  const std::string& GetDirectory() const { return directory_; }
  void SetDirectory(const std::string& value);
  const std::string& GetDataBaseName() const { return database_name_; }
  // A value with a folder part is split into Directory and file name.
  void SetDataBaseName(const std::string& value);
  TSortOrder GetDefaultSortOrder() const { return default_sort_order_; }
  void SetDefaultSortOrder(TSortOrder value);
  std::string GetVersion() const;
  int GetLockRetryMaximum() const { return lock_retry_maximum_; }
  void SetLockRetryMaximum(int value);
  int GetLockRetryInterval() const { return lock_retry_interval_; }
  void SetLockRetryInterval(int value);
  bool GetConnected() const override;

  TBeforeLoginEvent BeforeLogin;
  TUpdateProgressProc OnUpdateProgress;

  // --- Public properties.
  bool GetEnforceSecurity() const { return enforce_security_; }
  // true also sets UseEncryption.
  void SetEnforceSecurity(bool value);
  bool GetUseEncryption() const { return use_encryption_; }
  // false while EnforceSecurity is set: 10766.
  void SetUseEncryption(bool value);
  // 4 to 100 characters (9602), or empty. Never logged.
  void SetMasterKey(const std::string& value);
  bool HasMasterKey() const { return !master_key_.empty(); }
  const std::string& GetDBOwner() const { return definition_.Owner; }
  void SetDBOwner(const std::string& value);
  double GetDateCreated() const { return definition_.Created; }
  // The stored version while connected, else empty.
  std::string GetDataFileVersion() const;
  // The definition block as read (connected) or as it will be written.
  const TQelDBDefinition& GetDefinition() const { return definition_; }
  bool InTransaction() const;
  bool GetLocked() const;
  // Takes (true) or releases (false) the system-change lock.
  void SetLocked(bool value);
  bool GetSaveTableDefinitions() const { return save_table_definitions_; }
  void SetSaveTableDefinitions(bool value) { save_table_definitions_ = value; }
  // 0, or the engine's own override while one of its rebuilds runs. An
  // application cannot set it: a connection is unsecured only when its file
  // is.
  std::uint32_t GetTempPrivilegeStatus() const { return temp_privilege_status_; }
  // The password the user "administrator" receives at the first logon to a
  // secured database, and that this first logon must give. Settable only
  // while disconnected (10120); never logged.
  const std::string& GetAdministratorPassword() const { return administrator_password_; }
  void SetAdministratorPassword(const std::string& value);
  // Days after its last change that a password stops admitting its user
  // (10036, "The password has expired"); 0: passwords do not expire. The
  // user "administrator" is exempt. Settable only while disconnected (10120).
  int GetPasswordExpiryPeriod() const { return password_expiry_period_; }
  void SetPasswordExpiryPeriod(int days);
  // The security manager of a connected secured database (null otherwise or
  // inside the engine's own rebuild).
  TSecurityManager* GetSecurityManager() const;
  // True while privileges are checked: a secured database connected
  // without the engine's rebuild override, unless its logged-on user is in
  // the group "administrators". Logging off, a failed re-logon or closing the
  // security manager keep it true and leave no privileges: every table
  // access is then refused (10624) until a logon succeeds.
  bool SecurityActive() const;
  // False while SecurityActive() and no user is logged on: the datasets
  // then refuse every read and change (10624).
  // Moves at every logon on this connection; a dataset whose privileges were
  // marked under another logon refuses every access (10624) until reopened.
  std::uint64_t LogonGeneration() const;
  bool LogonHeld() const;
  // The logged-on user's name (empty when none).
  std::string GetLogonUserName() const;
  // The OR of the logged-on group's system privileges (every bit when
  // security is off or the group is "administrators").
  std::int32_t GetSystemPrivilegeMask() const;
  bool GetQueryActive() const { return query_active_; }
  void SetQueryActive(bool value) { query_active_ = value; }
  // The rollback journal of commits (on by default).
  bool GetJournalActive() const { return journal_active_; }
  void SetJournalActive(bool value);
  // The page cache of the connection, in pages of the file (4 KiB): 0 (the
  // default) sizes it from the file, a quarter of its pages within 50..1000.
  // Set on an open connection it applies at once, unless changes are held
  // (a transaction, or a table write lock): then from the next connect.
  // Changes held are kept in addition to it until they are written.
  // At most kMaxCachePages (the pages of a 4 GiB file), else 9985 and the
  // size stays as it was.
  static constexpr std::uint32_t kMaxCachePages = 1u << 20;
  std::uint32_t GetCacheSize() const { return cache_size_; }
  void SetCacheSize(std::uint32_t pages);
  // The engine log's lines.
  std::vector<std::string> GetLog() const;
  void ClearLog();

  // The full path, Directory + DataBaseName.
  std::string FullPath() const { return directory_ + database_name_; }
  bool IsMemoryDatabase() const;

  // --- Connection checks.
  // 10113 when not connected; 10880 on a "MEMORY" database unless allowed.
  void CheckConnected(bool memoryAllowed) const;
  // 10120 when connected.
  void CheckNotConnected() const;
  // 10121 unless connected exclusively (a "MEMORY" database counts as
  // exclusive).
  void CheckExclusive() const;
  void QueryOpenStatus(bool mustBeConnected, bool mustBeExclusive) const;
  // 12041 when the database's minor version is below `minor`.
  void CheckMinorVersion(int minor) const;

  // --- Whole database.
  void CreateDatabase();
  // Copies the database file to `destFile` (9344 onto itself, 9988 missing
  // source, 1 existing destination without `overwrite`).
  void CopyDatabase(const std::string& destFile, bool overwrite);
  // Rebuilds the file from a ".qrb" backup copy; leaves "dblog.txt" in
  // Directory. Disconnected only (10120).
  void RebuildDatabase();
  // Returns the number of records that could not be copied.
  int RebuildTable(const std::string& tableName, const std::string& sourceFile, TDataSet* dataset = nullptr);
  // Disconnected only (10120).
  void TransferRecordBuffers(std::uint32_t tableId, std::uint32_t recordSize,
                             const TRecordTransferProc& transferProc);
  // Writes every user table's definition into Directory + name + ".qsc".
  void DumpTableDefinitions();
  void ResetDBHeader();
  void FlushBuffers();
  void GetCurrentUsers(std::vector<std::string>& list);
  // Connections of this process to the table.
  int GetLocalConnectedUserCount(const std::string& tableName);
  // The integrity check of the file: one finding per fault, none when sound.
  TCheckFindings CheckDatabase();

  // --- Tables.
  void CreateTable(TTableDef& def, bool dumpDefinitions = false);
  void DeleteTable(const std::string& name, bool memory = false);
  void RenameTable(const std::string& oldName, const std::string& newName);
  // Stores `def` (exclusive access).
  void UpdateTableDef(TTableDef& def);
  // Opens the table (file or memory); the result is the caller's own
  // definition copy and record store. Close it with CloseTable or by
  // destroying it; disconnecting closes it too.
  std::unique_ptr<TCatalogTable> OpenTable(const std::string& name);
  void CloseTable(std::unique_ptr<TCatalogTable>& table);
  void QueryTableDef(const std::string& name, bool memory, TTableDef& def);
  bool TableExists(const std::string& name);
  void GetTableNames(std::vector<std::string>& list, bool memory = false);
  void GetSystemTableNames(std::vector<std::string>& list);
  // Table and record locks of the table's identifier (lockType: kLockRead,
  // kLockWrite); false for memory tables.
  bool LockTable(const TTableDef& def, int lockType);
  void UnLockTable(const TTableDef& def);
  bool TableLockExists(const TTableDef& def, int lockType);
  bool LockRecord(const TTableDef& def, std::uint32_t recAddr);
  void UnLockRecord(const TTableDef& def, std::uint32_t recAddr);
  bool RecordLockExists(const TTableDef& def, std::uint32_t recAddr);

  // --- Transactions.
  void StartTransaction();
  void Commit();
  void Rollback();

  // --- Generators.
  void CreateGenerator(const std::string& name, std::int32_t startValue, std::int32_t step);
  void DeleteGenerator(const std::string& name);
  std::int32_t GetGeneratorValue(const std::string& name, bool peekOnly = false);
  bool QueryGenerator(const std::string& name, std::int32_t& value, std::int32_t& step);
  void GetGeneratorNames(std::vector<std::string>& list);

  // --- Registered datasets.
  void CloseDataSets();
  void RefreshDataSets();
  void CancelDataSets();
  void RollbackDataSets();
  void EndTransactionOfDataSets();
  // Commits or rolls back the disk manager's transaction, then tells the datasets.
  void EndTransaction(bool commit);

  // --- For the engine's datasets and maintenance code. Null while
  // disconnected (the disk manager also on a "MEMORY" database).
  TDiskMgr* GetDiskMgr() const { return disk_.get(); }
  TTableCatalog* GetCatalog() const { return catalog_.get(); }

 protected:
  void DoConnect() override;
  void DoDisconnect() override;

 private:
  class SystemChangeScope;
  class PrivilegeOverride;
  void ConnectFile();
  void ConnectMemory();
  void Login(int mode, std::string& userName, std::string& password);
  void OpenSystemTables(bool security);
  void LogonUser(std::string& userName, std::string& password);
  // 8579 when `name` is not in the object table, 10624 without `bit`.
  void CheckObjectPrivilege(const std::string& name, std::int32_t bit, const char* place);
  // 10624 on a secured connection whose group lacks `bit` on every object ("ALL").
  void CheckGlobalPrivilege(std::int32_t bit, const char* place);
  void MarkPrivileges(TCatalogTable& table);
  void CloseSystemTables();
  void WriteDefinition();
  void ReadDefinition();
  void CreateSystemTables();
  void OpenDiskMgr(TDiskMgr& disk, const std::string& path, bool readOnly, bool exclusive) const;
  TCatalogTable& GeneratorTable(const char* place);
  std::int32_t NextEngineGeneratorValue(const std::string& name);
  void CopyTableRecords(TQelDataBase& source, const std::string& name, std::vector<std::string>& failures);
  void CopyGenerators(TQelDataBase& source);

  bool exclusive_ = false;
  bool read_only_ = false;
  std::string directory_;
  std::string database_name_;
  TSortOrder default_sort_order_ = soANSI;
  int lock_retry_maximum_ = 10;
  int lock_retry_interval_ = 200;
  bool enforce_security_ = false;
  bool use_encryption_ = false;
  std::string master_key_;
  std::string user_name_;
  std::string password_;
  bool save_table_definitions_ = false;
  std::uint32_t temp_privilege_status_ = 0;
  bool query_active_ = false;
  bool journal_active_ = true;
  std::uint32_t cache_size_ = 0;
  bool connected_ = false;
  bool memory_ = false;

  TQelDBDefinition definition_;
  std::unique_ptr<TDiskMgr> disk_;
  std::unique_ptr<TTableCatalog> catalog_;
  std::unique_ptr<TCatalogTable> object_table_;
  std::unique_ptr<TCatalogTable> generator_table_;
  bool locked_by_application_ = false;
  std::string administrator_password_;
  int password_expiry_period_ = 0;
  std::unique_ptr<TSecurityManager> security_;
  std::unique_ptr<TCatalogTable> security_tables_[4];
};

}  // namespace qel
