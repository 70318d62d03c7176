// TCustomConnection and TQelDataBase: properties, connecting and
// disconnecting, creating a database, table operations, locks,
// transactions, generators and the registered datasets.
#include "database/qeldatabase.h"
#include "database/qeldatabase_scopes.h"

#include <algorithm>
#include <utility>

#include "platform/os/osfileops.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/utf8.h"
#include "security/qelsecurity_internal.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "storage/qelconsts.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel {

// ---------------------------------------------------------------------------
// TQelDataBase: scopes

namespace {

// Names of the engine's object and generator tables, which IsEngineTableName refuses to
// applications.
const char* const kObjectTableName = "$SYSTBL_OBJECTIDREF";
const char* const kGeneratorTableName = "$SYSTBL_INTGENERATOR";

// The tables the engine itself keeps in a file: never created, renamed or
// renamed onto by an application.
bool IsEngineTableName(const std::string& name) {
  // Compared with SameText against the two master tables and these two system tables, and through
  // IsSecurityTableName against the security tables.
  for (const char* n : {kUserMasterTableName, kSystemMasterTableName, kObjectTableName, kGeneratorTableName})
    if (SameText(name, n)) return true;
  return IsSecurityTableName(name);
}

// 13060 when the engine table `name` exists in the file, else 10041.
[[noreturn]] void RefuseEngineTableName(TTableCatalog& catalog, const std::string& name, const char* place,
                                        TObject* sender) {
  // The master tables are always present in a file, so only other names are looked up in the
  // catalog. Both calls raise, the first when the name exists, which is why the function never
  // returns.
  bool exists = SameText(name, kUserMasterTableName) || SameText(name, kSystemMasterTableName);
  if (!exists) exists = catalog.TableExists(name);
  if (exists) QelDatabaseError(kErrTableExists, place, name, sender);
  QelDatabaseError(kErrReservedName, place, "Table: " + name, sender);
}
// Engine generator that numbers the object table's rows. Its leading '$' is what CreateGenerator
// refuses to applications.
const char* const kObjectIdGenerator = "$INTGEN_OBJID";
constexpr int kMaxGeneratorNameLength = 20;
// Master key limits are counted in characters (Utf8CharCount), unlike the generator name limit,
// which is counted in bytes.
constexpr int kMinMasterKeyLength = 4;
constexpr int kMaxMasterKeyLength = 100;
const char* const SqelNoPrivilege = "You do not have the privilege/s required to perform this function";

// Field indexes of the generator and object tables.
constexpr int kGenName = 0, kGenValue = 1, kGenStep = 2, kGenReset = 3;

// The name field holds kMaxGeneratorNameLength bytes of UTF-8: a name of
// non-ASCII characters reaches the limit with fewer characters.
bool GeneratorNameFits(const std::string& name) {
  // 20 ASCII letters are 20 bytes and fit. 7 characters of three UTF-8 bytes each are 21 bytes and
  // do not.
  return name.size() <= static_cast<std::size_t>(kMaxGeneratorNameLength);
}
constexpr int kObjId = 0, kObjName = 1;

std::string OSDescription() {
  os::OsVersion v;
  // When the version cannot be read, the fixed text 'Linux' is stored in the definition.
  if (!os::GetOsVersion(v)) return "Linux";
  return v.system + " " + v.release;
}

// Offsets are set after the last field and before the index. The generator functions look rows up
// by name with key 0.
void GeneratorTableDef(TTableDef& def) {
  def.SetTableName(kGeneratorTableName);
  AddSystemField(def, "GeneratorName", ftString, kMaxGeneratorNameLength);
  AddSystemField(def, "GeneratorValue", ftInteger);
  AddSystemField(def, "GeneratorStep", ftInteger);
  AddSystemField(def, "GeneratorResetValue", ftInteger);
  def.GetInternalFields().SetDefaultOffsets();
  AddSystemIndex(def, "ixGenName", {"GeneratorName"}, true, true);
}

// The object-row updates in DeleteTable and RenameTable search by name with key 1.
void ObjectTableDef(TTableDef& def) {
  def.SetTableName(kObjectTableName);
  AddSystemField(def, "ObjectID", ftInteger);
  AddSystemField(def, "ObjectName", ftString, 40);
  def.GetInternalFields().SetDefaultOffsets();
  AddSystemIndex(def, "ixObjectID", {"ObjectID"}, true, true);
  AddSystemIndex(def, "ixObjectName", {"ObjectName"}, false, true);
}

// Holds the header read lock (outside a catalog change) and brings a master
// table's header and index headers up to date, so that a list reflects what
// other connections committed.
class MasterReadScope {
 public:
  // The read lock is taken only when no header lock is held yet, for example under a
  // SystemChangeScope or an application lock. took_ makes sure only a lock taken here is released.
  // A constructor that throws runs no destructor, hence the explicit Release before rethrowing.
  MasterReadScope(TDiskMgr& disk, TTableCatalog& catalog, bool systemSet) : disk_(disk) {
    if (!disk_.GetHeaderLocked()) {
      disk_.SetHeaderReadLock();
      took_ = true;
    }
    try {
      catalog.MasterDef(systemSet).GetTableHeader()->ReadHeader();
      catalog.MasterStore(systemSet).Indexes().ReadIndexHeaders(true);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~MasterReadScope() { Release(); }
  MasterReadScope(const MasterReadScope&) = delete;
  MasterReadScope& operator=(const MasterReadScope&) = delete;

 private:
  // Runs from the destructor, so errors from releasing are swallowed.
  void Release() noexcept {
    if (!took_) return;
    took_ = false;
    try {
      disk_.ReleaseHeaderLock();
    } catch (...) {
    }
  }
  TDiskMgr& disk_;
  bool took_ = false;
};

}  // namespace

std::string OSUserName() {
  return os::UserName();
}

// ---------------------------------------------------------------------------
// TQelDataBase: properties

TQelDataBase::TQelDataBase(TComponent* owner)
    : TCustomConnection(owner), administrator_password_(kDefaultAdministratorPassword) {
  // A new object starts with the OS user as owner; SetDBOwner can change it before the database is
  // created.
  definition_.Owner = os::UserName();
}

void TQelDataBase::SetAdministratorPassword(const std::string& value) {
  CheckNotConnected();
  administrator_password_ = value;
}

void TQelDataBase::SetPasswordExpiryPeriod(int days) {
  CheckNotConnected();
  // Negative periods become 0, so -5 stores 0.
  password_expiry_period_ = days < 0 ? 0 : days;
}

TSecurityManager* TQelDataBase::GetSecurityManager() const {
  // Non-null only while connected and while the manager is open.
  return connected_ && security_ && security_->IsOpen() ? security_.get() : nullptr;
}

bool TQelDataBase::SecurityActive() const {
  // security_ exists from the secured connect to the disconnect (never under
  // the engine's own rebuild override). Nothing the manager is told (Logoff,
  // a failed Logon, Close) turns the checks off: without a logged-on user
  // the loaded privileges are empty and every access is refused.
  return security_ != nullptr && !security_->IsAdministrator();
}

std::uint64_t TQelDataBase::LogonGeneration() const {
  return security_ ? security_->LogonCount() : 0;
}

bool TQelDataBase::LogonHeld() const {
  // True when no checks are active; otherwise the manager must be open with a user logged on.
  return !SecurityActive() || (security_->IsOpen() && security_->LoggedOn());
}

std::string TQelDataBase::GetLogonUserName() const {
  const TSecurityManager* m = GetSecurityManager();
  return m && m->LoggedOn() ? m->UserName() : std::string();
}

std::int32_t TQelDataBase::GetSystemPrivilegeMask() const {
  if (!SecurityActive()) return kAllSystemPrivileges;
  // Without checks every system privilege is granted. With checks but no logged-on user, none is.
  return security_->LoggedOn() ? security_->Loaded().PrivilegeMask : 0;
}

// Close may throw. DoDisconnect then releases what it can, and its own errors are dropped, so the
// destructor never throws.
TQelDataBase::~TQelDataBase() {
  try {
    Close();
  } catch (...) {
    try {
      DoDisconnect();
    } catch (...) {
    }
  }
}

void TQelDataBase::CheckNotConnected() const {
  if (connected_)
    QelDatabaseError(kErrConnected, "TQelDataBase.CheckNotConnected",
                     "Cannot perform this operation on a connected database",
                     const_cast<TQelDataBase*>(this));
}

void TQelDataBase::SetExclusive(bool value) {
  CheckNotConnected();
  exclusive_ = value;
}

void TQelDataBase::SetReadOnly(bool value) {
  CheckNotConnected();
  read_only_ = value;
}

void TQelDataBase::SetDirectory(const std::string& value) {
  CheckNotConnected();
  directory_ = value;
  // '/data' becomes '/data/'. An empty directory stays empty, and an existing trailing slash is
  // not doubled.
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

void TQelDataBase::SetDataBaseName(const std::string& value) {
  CheckNotConnected();
  // Splits at the last '/': '/data/sales.qel' gives directory '/data/' and name 'sales.qel'. A
  // name without '/' leaves the directory as it was.
  const std::size_t slash = value.rfind('/');
  if (slash == std::string::npos) {
    database_name_ = value;
  } else {
    directory_ = value.substr(0, slash + 1);
    database_name_ = value.substr(slash + 1);
  }
}

void TQelDataBase::SetDefaultSortOrder(TSortOrder value) {
  CheckNotConnected();
  default_sort_order_ = value;
}

// Stored for the next open (OpenDiskMgr) and applied at once when a disk manager exists. Unlike
// the other setters, this one has no connected check.
void TQelDataBase::SetLockRetryMaximum(int value) {
  lock_retry_maximum_ = value;
  if (disk_) disk_->SetLockRetryCount(value);
}

void TQelDataBase::SetLockRetryInterval(int value) {
  lock_retry_interval_ = value;
  if (disk_) disk_->SetLockRetryInterval(value);
}

bool TQelDataBase::GetConnected() const {
  return connected_;
}

std::string TQelDataBase::GetVersion() const {
  return kEngineVersionText;
}

void TQelDataBase::SetEnforceSecurity(bool value) {
  CheckNotConnected();
  enforce_security_ = value;
  // Turning security on also turns encryption on; turning it off leaves encryption as it was.
  if (value) use_encryption_ = true;
}

void TQelDataBase::SetUseEncryption(bool value) {
  CheckNotConnected();
  // Encryption cannot be switched off while security is on, so callers clear security first.
  if (!value && enforce_security_)
    QelDatabaseError(kErrWrongTableType, "TQelDataBase.SetUseEncryption", SqelDBOperationCannotBePerformed,
                     this);
  use_encryption_ = value;
}

void TQelDataBase::SetMasterKey(const std::string& value) {
  CheckNotConnected();
  const int n = static_cast<int>(Utf8CharCount(value));
  // An empty key is allowed; any other key needs 4 to 100 characters, so 'abc' raises and 'abcd'
  // is kept.
  if (!value.empty() && (n < kMinMasterKeyLength || n > kMaxMasterKeyLength))
    QelDatabaseErrorFmt(kErrKeyTooLarge, "TQelDataBase.SetMasterKey", SqelStringInvalidFmt, this,
                        {std::string("MasterKey"), kMinMasterKeyLength, kMaxMasterKeyLength});
  master_key_ = value;
}

void TQelDataBase::SetDBOwner(const std::string& value) {
  CheckNotConnected();
  definition_.Owner = value;
}

std::string TQelDataBase::GetDataFileVersion() const {
  // Empty when not connected and for an in-memory database.
  return connected_ && !memory_ ? definition_.Version : std::string();
}

bool TQelDataBase::InTransaction() const {
  return disk_ && disk_->IsOpen() && disk_->IsTransactionActive();
}

bool TQelDataBase::GetLocked() const {
  return disk_ && disk_->IsOpen() && disk_->GetHeaderWriteLocked();
}

// Not allowed on an in-memory database. Locking takes the header write lock only when it is not
// held yet; unlocking releases whichever header lock is held. Both paths record whether the
// application asked for the lock.
void TQelDataBase::SetLocked(bool value) {
  CheckConnected(false);
  if (value) {
    if (!disk_->GetHeaderWriteLocked()) disk_->SetHeaderWriteLock();
    locked_by_application_ = true;
  } else {
    locked_by_application_ = false;
    if (disk_->GetHeaderLocked()) disk_->ReleaseHeaderLock();
  }
}

void TQelDataBase::SetJournalActive(bool value) {
  journal_active_ = value;
  if (disk_) disk_->SetJournalActive(value);
}

void TQelDataBase::SetCacheSize(std::uint32_t pages) {
  // A file holds at most 4 GiB: more pages than that can never be used.
  if (pages > kMaxCachePages)
    QelDatabaseError(kErrOutOfRange, "TQelDataBase.SetCacheSize",
                     Format("The cache size is out of range (at most %u pages)", {kMaxCachePages}));
  cache_size_ = pages;
  if (disk_) disk_->SetCacheSize(pages);
}

std::vector<std::string> TQelDataBase::GetLog() const {
  return GDBLogger().LogLines();
}

void TQelDataBase::ClearLog() {
  GDBLogger().ClearLines();
}

bool TQelDataBase::IsMemoryDatabase() const {
  // An in-memory database is chosen by its name alone, compared with AnsiSameText.
  return AnsiSameText(database_name_, kMemoryDatabaseName);
}

// ---------------------------------------------------------------------------
// Checks

void TQelDataBase::CheckConnected(bool memoryAllowed) const {
  // The const_cast only supplies the error's sender.
  auto* self = const_cast<TQelDataBase*>(this);
  if (!connected_)
    QelDatabaseError(kErrNotConnected, "TQelDataBase.CheckConnected",
                     "Cannot perform this operation on an unconnected database", self);
  if (memory_ && !memoryAllowed)
    QelDatabaseError(kErrMemoryDatabase, "TQelDataBase.CheckConnected",
                     "The requested operation cannot be performed on an in-memory database", self);
}

void TQelDataBase::CheckExclusive() const {
  CheckConnected(true);
  // An in-memory database counts as exclusive; a file database must have been opened exclusive.
  if (!memory_ && !disk_->GetExclusive())
    QelDatabaseError(kErrNotExclusive, "TQelDataBase.CheckExclusive", {}, const_cast<TQelDataBase*>(this));
}

void TQelDataBase::QueryOpenStatus(bool mustBeConnected, bool mustBeExclusive) const {
  if (mustBeConnected) CheckConnected(true);
  if (mustBeExclusive) CheckExclusive();
}

void TQelDataBase::CheckMinorVersion(int minor) const {
  // The required minor version is appended to the message text.
  if (definition_.MinorVersion() < minor)
    QelDatabaseError(kErrHigherVersion, "TQelDataBase.CheckMinorVersion",
                     std::string(SqelFileVersionDoesNotSupportOperation) + IntToStr(minor),
                     const_cast<TQelDataBase*>(this));
}

// ---------------------------------------------------------------------------
// Connecting

void TQelDataBase::OpenDiskMgr(TDiskMgr& disk, const std::string& path, bool readOnly, bool exclusive) const {
  disk.SetFileName(path);
  disk.SetPageSize(kDefaultPageSize);
  // The write mask is added unless read only, and exactly one of the exclusive and shared flags is
  // set. The page size is always the default one.
  disk.SetOpenFlags((readOnly ? 0u : kOpenWriteMask) | (exclusive ? kOpenExclusive : kOpenShared));
  disk.SetLockRetryCount(lock_retry_maximum_);
  disk.SetLockRetryInterval(lock_retry_interval_);
  disk.SetJournalActive(journal_active_);
  disk.SetCacheSize(cache_size_);
  disk.Open();
}

// A second connect is a no-op. Any failure below runs DoDisconnect before rethrowing, so a failed
// connect leaves nothing half open.
void TQelDataBase::DoConnect() {
  if (connected_) return;
  if (database_name_.empty())
    QelDatabaseError(kErrInvalidDatabaseName, "TQelDataBase.DoConnect", FullPath(), this);
  try {
    if (IsMemoryDatabase()) {
      ConnectMemory();
    } else {
      ConnectFile();
    }
  } catch (...) {
    DoDisconnect();
    throw;
  }
}

void TQelDataBase::ConnectMemory() {
  // A memory catalog has no disk manager, and the definition is rebuilt from scratch with the OS
  // user as owner.
  catalog_ = std::make_unique<TTableCatalog>(nullptr);
  catalog_->OpenMemoryOnly();
  definition_ = TQelDBDefinition();
  definition_.Owner = os::UserName();
  definition_.Name = kMemoryDatabaseName;
  definition_.Version = kEngineVersionText;
  memory_ = true;
  connected_ = true;
}

void TQelDataBase::ReadDefinition() {
  std::uint8_t block[kDBDefinitionSize];
  // The definition block at the start of the file must decode and must pass the disk-format,
  // minor-version and security-level checks before it replaces definition_. A failed check leaves
  // definition_ unchanged.
  disk_->ReadCustomSize(0, kDBDefinitionSize, 0, 0, block);
  TQelDBDefinition read;
  if (!read.Decode(block)) QelDatabaseError(kErrCorruptHeader, "TQelTable.DoConnect", {}, this);
  const int format = read.DiskFormat();
  if (format < 0 || format > kMaxDiskFormat || read.MinorVersion() < 0)
    QelDatabaseErrorFmt(kErrHigherVersion, "TQelDataBase.DoConnect", SqelDBFileVersionFmt, this,
                        {read.Version});
  if (read.SecurityLevel < slNone || read.SecurityLevel > slSecured)
    QelDatabaseError(kErrCorruptHeader, "TQelTable.DoConnect", "Unknown security level", this);
  definition_ = read;
}

void TQelDataBase::WriteDefinition() {
  std::uint8_t block[kDBDefinitionSize];
  definition_.Encode(block);
  disk_->WriteCustomSize(0, kDBDefinitionSize, 0, 0, block);
}

// Starts from the stored key. A BeforeLogin handler replaces the dialog and may set user, password
// and key, while a cancelled dialog raises. The key is checked and kept only when the mode asks
// for a master key.
void TQelDataBase::Login(int mode, std::string& userName, std::string& password) {
  std::string key = master_key_;
  if (BeforeLogin) {
    BeforeLogin(this, userName, password, key);
  } else if (!ShowQelLoginDialog(FullPath(), mode, key, userName, password)) {
    QelDatabaseError(kErrInvalidLogin, "TQelDataBase.DoConnect", "Login cancelled", this);
  }
  if (mode != kLoginUser) {
    const int n = static_cast<int>(Utf8CharCount(key));
    if (n < kMinMasterKeyLength || n > kMaxMasterKeyLength)
      QelDatabaseErrorFmt(kErrInvalidLogin, "TQelDataBase.DoConnect", SqelStringInvalidFmt, this,
                          {std::string("MasterKey"), kMinMasterKeyLength, kMaxMasterKeyLength});
    master_key_ = key;
  }
}

void TQelDataBase::ConnectFile() {
  const std::string path = FullPath();
  if (!os::FileExists(path)) QelDatabaseError(kErrFileNotFound, "TQelDataBase.DoConnect", path, this);
  disk_ = std::make_unique<TDiskMgr>();
  OpenDiskMgr(*disk_, path, read_only_, exclusive_);
  ReadDefinition();
  // A nonzero temp_privilege_status_ skips the user logon.
  const bool securityNeeded = definition_.SecurityLevel == slSecured && temp_privilege_status_ == 0;
  int mode = 0;
  if (securityNeeded) {
    // Secured without a stored key asks for key and user; secured with a key asks for the user
    // only. Encrypted without a key asks for the key only; otherwise nothing is asked.
    mode = master_key_.empty() ? (kLoginMasterKey | kLoginUser) : kLoginUser;
  } else if (definition_.SecurityLevel >= slEncrypted && master_key_.empty()) {
    mode = kLoginMasterKey;
  }
  std::string userName = user_name_, password;
  if (mode != 0) Login(mode, userName, password);
  if (definition_.SecurityLevel >= slEncrypted) {
    disk_->SetCryptKey(master_key_);
    // If the security header cannot be read with this key, the key is cleared, so the next connect
    // asks for a master key again.
    try {
      TSecurityHeader header;
      disk_->ReadSecurityHeader(header);
    } catch (...) {
      master_key_.clear();
      throw;
    }
  }
  catalog_ = std::make_unique<TTableCatalog>(disk_.get());
  // The catalog opens only after the key is set, with encryption following the file's security
  // level.
  catalog_->Open(definition_.SecurityLevel >= slEncrypted, definition_.SortOrder);
  OpenSystemTables(securityNeeded);
  // The password is cleared after logon, while the user name is kept as the default for the next
  // connect.
  if (securityNeeded) LogonUser(userName, password);
  password.clear();
  user_name_ = userName;
  connected_ = true;
}

// Each failed Logon clears the password. With BeforeLogin the error goes to the caller; otherwise
// the dialog asks again, and cancelling raises.
void TQelDataBase::LogonUser(std::string& userName, std::string& password) {
  for (;;) {
    try {
      security_->Logon(userName, password, database_name_, administrator_password_);
      return;
    } catch (const EQelDatabaseError&) {
      // With BeforeLogin the failure is the caller's; otherwise the person
      // is asked again until a logon succeeds or the request is cancelled.
      password.clear();
      if (BeforeLogin) throw;
    }
    std::string key = master_key_;
    if (!ShowQelLoginDialog(FullPath(), kLoginUser, key, userName, password))
      QelDatabaseError(kErrInvalidLogin, "TQelDataBase.DoConnect", "Login cancelled", this);
  }
}

void TQelDataBase::OpenSystemTables(bool security) {
  // Files of minor version 1 or less have no system tables, and generator calls then fail
  // CheckMinorVersion(2).
  if (definition_.MinorVersion() <= 1) return;
  object_table_ = catalog_->OpenTable(kObjectTableName);
  generator_table_ = catalog_->OpenTable(kGeneratorTableName);
  if (!security) return;
  const char* names[4] = {kSecGroupsTable, kSecUsersTable, kSecObjPrivTable, kSecSysPrivTable};
  // security_tables_ holds groups, users, object privileges and system privileges in that order;
  // Open takes users before groups.
  for (int i = 0; i < 4; ++i) security_tables_[i] = catalog_->OpenTable(names[i]);
  security_ = std::make_unique<TSecurityManager>();
  security_->Open(this, security_tables_[1].get(), security_tables_[0].get(), security_tables_[2].get(),
                  security_tables_[3].get(), object_table_.get());
  security_->PasswordExpiryPeriod = password_expiry_period_;
}

void TQelDataBase::CloseSystemTables() {
  if (security_) security_->Close();
  security_.reset();
  // Tables are closed in the reverse of their opening order. Close errors are ignored, so every
  // pointer is still reset.
  for (std::unique_ptr<TCatalogTable>* t : {&security_tables_[3], &security_tables_[2], &security_tables_[1],
                                            &security_tables_[0], &generator_table_, &object_table_}) {
    try {
      if (*t) (*t)->Close();
    } catch (...) {
    }
    t->reset();
  }
}

// Releases any header lock, then closes the datasets, the system tables and the catalog. It then
// rolls back an open transaction and closes the disk. Every step swallows its errors so the later
// steps still run.
void TQelDataBase::DoDisconnect() {
  if (disk_ && disk_->IsOpen() && disk_->GetHeaderLocked()) {
    try {
      disk_->ReleaseHeaderLock();
    } catch (...) {
    }
  }
  locked_by_application_ = false;
  CloseDataSets();
  CloseSystemTables();
  if (catalog_) {
    try {
      catalog_->Close();
    } catch (...) {
    }
    catalog_.reset();
  }
  if (disk_) {
    try {
      // Nothing of an open transaction reaches the file.
      if (disk_->IsOpen() && disk_->IsTransactionActive()) disk_->DiskRollback();
    } catch (...) {
    }
    try {
      disk_->Close();
    } catch (...) {
    }
    disk_.reset();
  }
  temp_privilege_status_ = 0;
  master_key_.clear();
  password_.clear();
  const std::string owner = definition_.Owner;
  definition_ = TQelDBDefinition();
  // The owner goes back to the OS user after a real connection or when none was set. An owner set
  // by SetDBOwner before a failed connect survives it.
  definition_.Owner = connected_ || owner.empty() ? os::UserName() : owner;
  connected_ = false;
  memory_ = false;
}

// ---------------------------------------------------------------------------
// Creating a database

void TQelDataBase::CreateSystemTables() {
  // The object and generator tables are always made; the security tables only for a secured
  // database.
  TTableDef objects;
  ObjectTableDef(objects);
  catalog_->CreateTable(objects);
  TTableDef generators;
  GeneratorTableDef(generators);
  catalog_->CreateTable(generators);
  if (definition_.SecurityLevel != slSecured) return;
  std::vector<std::unique_ptr<TTableDef>> defs;
  SecurityTableDefs(defs);
  for (std::unique_ptr<TTableDef>& d : defs) catalog_->CreateTable(*d);
}

void TQelDataBase::CreateDatabase() {
  const char* place = "TQelTable.CreateDatabase";
  // Only the lower key limit is checked here; SetMasterKey has already enforced the upper one.
  CheckNotConnected();
  if (database_name_.empty()) QelDatabaseError(kErrInvalidDatabaseName, place, FullPath(), this);
  if (IsMemoryDatabase())
    QelDatabaseError(kErrMemoryDatabase, place,
                     "The requested operation cannot be performed on an in-memory database", this);
  if (use_encryption_ && static_cast<int>(Utf8CharCount(master_key_)) < kMinMasterKeyLength)
    QelDatabaseErrorFmt(kErrInvalidLogin, place, SqelStringInvalidFmt, this,
                        {std::string("MasterKey"), kMinMasterKeyLength, kMaxMasterKeyLength});
  const std::string path = FullPath();
  const std::string key = master_key_;
  const bool encrypted = use_encryption_;
  try {
    {
      // A temporary manager creates the empty file and closes it at the end of the block. The file
      // is then reopened writable, with the connection's exclusive setting.
      TDiskMgr fresh;
      fresh.SetFileName(path);
      fresh.SetPageSize(kDefaultPageSize);
      fresh.CreateNewFile(true);
    }
    disk_ = std::make_unique<TDiskMgr>();
    OpenDiskMgr(*disk_, path, false, exclusive_);
    disk_->SetCryptKey(key);
    // Held until the end of the try block, around all definition, header and catalog writes below.
    SystemChangeScope lock(disk_.get());
    definition_.Format = kDBDefinitionFormat;
    definition_.Name = database_name_;
    definition_.OS = OSDescription();
    definition_.Created = Now();
    if (definition_.Owner.empty()) definition_.Owner = os::UserName();
    definition_.SortOrder = default_sort_order_;
    definition_.Version = kEngineVersionText;
    // Security wins over encryption: secured, else encrypted, else none.
    definition_.SecurityLevel = enforce_security_ ? slSecured : encrypted ? slEncrypted : slNone;
    WriteDefinition();
    if (encrypted) {
      TSecurityHeader header;
      disk_->WriteSecurityHeader(header);
    }
    catalog_ = std::make_unique<TTableCatalog>(disk_.get());
    catalog_->CreateMasterTables(encrypted, default_sort_order_);
    catalog_->Open(encrypted, default_sort_order_);
    CreateSystemTables();
  } catch (...) {
    // On failure the half-made file is deleted. Owner and key survive the disconnect, so a retry
    // uses them.
    const std::string owner = definition_.Owner;
    DoDisconnect();
    definition_.Owner = owner;
    master_key_ = key;
    os::DeleteFile(path);
    throw;
  }
  // Success also ends disconnected with owner and key kept, so a following Open does not ask for
  // the master key.
  const std::string owner = definition_.Owner;
  DoDisconnect();
  definition_.Owner = owner;
  master_key_ = key;
}

// ---------------------------------------------------------------------------
// Tables

void TQelDataBase::CreateTable(TTableDef& def, bool dumpDefinitions) {
  const char* place = "TQelDataBase.CreateTable";
  CheckConnected(true);
  // On an in-memory database every new table is a memory table.
  if (memory_) def.SetMemory(true);
  // The engine's rebuild re-creates its own tables under its override.
  if (!def.GetMemory() && temp_privilege_status_ == 0 && IsEngineTableName(def.GetTableName()))
    RefuseEngineTableName(*catalog_, def.GetTableName(), place, this);
  // Memory tables need no privilege and get no object row.
  if (!def.GetMemory()) CheckGlobalPrivilege(kObjPrivCreateObj, place);
  if (def.GetMemory()) {
    catalog_->CreateTable(def);
    return;
  }
  {
    SystemChangeScope lock(disk_.get());
    catalog_->CreateTable(def);
    if (object_table_ && !def.GetInternalTable()) {
      try {
        // The new table gets the next object id and a row in the object table. If that fails, the
        // table is dropped again so that catalog and object table match, and the error goes on.
        const std::int32_t id = NextEngineGeneratorValue(kObjectIdGenerator);
        TableLockScope tl(*disk_, *object_table_, kLockWrite);
        TTableStore& store = object_table_->Store();
        std::vector<std::uint8_t> rec = store.NewRecord();
        RecordSetInt32(rec.data(), *store.Fields().GetField(kObjId), id);
        RecordSetString(rec.data(), *store.Fields().GetField(kObjName), def.GetTableName());
        store.AddRecord(rec.data());
        store.FlushHeader();
      } catch (...) {
        try {
          catalog_->DropTable(def.GetTableName());
        } catch (...) {
        }
        throw;
      }
    }
  }
  (void)place;
  // Definitions are dumped only when the caller asks and the option is on.
  if (dumpDefinitions && save_table_definitions_) DumpTableDefinitions();
}

void TQelDataBase::DeleteTable(const std::string& name, bool memory) {
  const char* place = "TQelDataBase.DeleteTable";
  CheckConnected(true);
  // A name found in the memory manager is handled as a memory table even without the flag.
  if (memory || memory_ || catalog_->MemoryMgr().IndexOfTableName(name) >= 0) {
    if (catalog_->MemoryMgr().IndexOfTableName(name) < 0)
      QelDatabaseError(kErrNoSuchTable, place, name, this);
    if (catalog_->MemoryMgr().CheckTableUserCount(name) > 0)
      QelDatabaseErrorFmt(kErrTableDeleteInUse, place, SqelTableInUseFmt, this, {name});
    catalog_->DropTable(name);
    return;
  }
  // A disk table can only be deleted on an exclusive connection, with the delete right, and while
  // no one uses it.
  CheckExclusive();
  CheckObjectPrivilege(name, kObjPrivDeleteObj, place);
  TTableDef def;
  catalog_->GetTableDef(name, def);
  TDiskTableDefMgr& mgr = def.GetInternalTable() ? catalog_->SystemMgr() : catalog_->UserMgr();
  if (mgr.CheckTableUserCount(def.GetTableName()) > 0)
    QelDatabaseErrorFmt(kErrTableDeleteInUse, place, SqelTableInUseFmt, this, {def.GetTableName()});
  SystemChangeScope lock(disk_.get());
  catalog_->DropTable(def.GetTableName());
  if (object_table_ && !def.GetInternalTable()) {
    TableLockScope tl(*disk_, *object_table_, kLockWrite);
    TTableStore& store = object_table_->Store();
    std::vector<std::uint8_t> rec = store.NewRecord();
    RecordSetString(rec.data(), *store.Fields().GetField(kObjName), def.GetTableName());
    // Key 1 searches by name; a missing object row is not an error.
    const std::uint32_t addr = store.FindByKey(1, rec.data());
    if (addr != 0) {
      store.DeleteRecord(addr);
      store.FlushHeader();
    }
  }
}

void TQelDataBase::RenameTable(const std::string& oldName, const std::string& newName) {
  const char* place = "TQelDataBase.RenameTable";
  CheckConnected(true);
  // Memory tables and in-memory databases cannot rename tables.
  if (memory_ || catalog_->MemoryMgr().IndexOfTableName(oldName) >= 0)
    QelDatabaseError(kErrWrongTableType, place, SqelDBOperationCannotBePerformed, this);
  CheckExclusive();
  if (IsEngineTableName(oldName)) QelDatabaseError(kErrReservedName, place, "Table: " + oldName, this);
  if (IsEngineTableName(newName)) RefuseEngineTableName(*catalog_, newName, place, this);
  CheckObjectPrivilege(oldName, kObjPrivAlterObj, place);
  TTableDef def;
  catalog_->GetTableDef(oldName, def);
  TDiskTableDefMgr& mgr = def.GetInternalTable() ? catalog_->SystemMgr() : catalog_->UserMgr();
  if (mgr.CheckTableUserCount(def.GetTableName()) > 0)
    QelDatabaseErrorFmt(kErrTableRenameInUse, place, SqelTableInUseFmt, this, {def.GetTableName()});
  SystemChangeScope lock(disk_.get());
  // UpdateTableDef under the new name performs the rename. The object row then keeps its id and
  // only its name changes.
  catalog_->UpdateTableDef(newName, def, false);
  if (object_table_ && !def.GetInternalTable()) {
    TableLockScope tl(*disk_, *object_table_, kLockWrite);
    TTableStore& store = object_table_->Store();
    std::vector<std::uint8_t> rec = store.NewRecord();
    RecordSetString(rec.data(), *store.Fields().GetField(kObjName), oldName);
    const std::uint32_t addr = store.FindByKey(1, rec.data());
    if (addr != 0) {
      std::vector<std::uint8_t> old = store.NewRecord();
      store.ReadRecord(addr, old.data());
      std::vector<std::uint8_t> changed = old;
      RecordSetString(changed.data(), *store.Fields().GetField(kObjName), newName);
      store.UpdateRecord(addr, old.data(), changed.data());
      store.FlushHeader();
    }
  }
}

void TQelDataBase::UpdateTableDef(TTableDef& def) {
  CheckExclusive();
  if (def.GetMemory())
    QelDatabaseError(kErrWrongTableType, "TQelDataBase.UpdateTableDef", SqelDBOperationCannotBePerformed,
                     this);
  SystemChangeScope lock(disk_.get());
  catalog_->UpdateTableDef(def.GetTableName(), def, false);
}

void TQelDataBase::CheckGlobalPrivilege(std::int32_t bit, const char* place) {
  // Object id 0 carries the rights that apply to every object.
  if (SecurityActive() &&
      (!security_->IsOpen() || !security_->LoggedOn() || (security_->TablePrivileges(0) & bit) == 0))
    QelDatabaseError(kErrNoPrivilege, place, SqelNoPrivilege, this);
}

void TQelDataBase::CheckObjectPrivilege(const std::string& name, std::int32_t bit, const char* place) {
  if (!SecurityActive()) return;
  // A secured connection whose logon was dropped reaches no table at all.
  if (!security_->IsOpen() || !security_->LoggedOn())
    QelDatabaseError(kErrNoPrivilege, place, SqelNoPrivilege, this);
  // Names beginning with '$' are refused to every non-administrator. Memory tables pass without an
  // object id; any other table must have an object id or raise not-found.
  const bool system = !name.empty() && name[0] == '$';
  if (system) {
    // The security and master tables belong to the engine and to
    // administrators.
    QelDatabaseError(kErrNoPrivilege, place, SqelNoPrivilege, this);
  }
  if (catalog_->MemoryMgr().IndexOfTableName(name) >= 0) return;
  const std::int32_t id = security_->GetObjectIDFromName(name);
  if (id == 0) QelDatabaseError(kErrObjectNotFound, place, name, this);
  if ((security_->TablePrivileges(id) & bit) == 0)
    QelDatabaseError(kErrNoPrivilege, place, SqelNoPrivilege, this);
}

void TQelDataBase::MarkPrivileges(TCatalogTable& table) {
  TTableDef& def = table.Def();
  TInternalFields& fields = def.GetInternalFields();
  // With no checks, and for memory and internal tables, the table and all its fields get every
  // right.
  if (!SecurityActive() || def.GetMemory() || def.GetInternalTable()) {
    def.SetPrivilegeFlags(kAllObjectPrivileges);
    for (int i = 0; i < fields.Count(); ++i) fields.GetIndex(i)->SetPrivilegeFlags(kAllObjectPrivileges);
    return;
  }
  std::vector<const TInternalObjPriv*> rows;
  def.SetPrivilegeFlags(
      security_->TablePrivileges(security_->GetObjectIDFromName(def.GetTableName()), &rows));
  // A field's rights are the OR of the rows that cover all fields or list its generator id as a
  // decimal string. Rows with PrivilegeID 1 (all fields) and 4 (listing '7') give field 7 the
  // flags 5 and every other field 1.
  for (int i = 0; i < fields.Count(); ++i) {
    TInternalFieldItem* f = fields.GetIndex(i);
    const std::string id = IntToStr(f->GetFieldGeneratorID());
    std::int32_t flags = 0;
    for (const TInternalObjPriv* p : rows)
      if (p->AllFields || std::find(p->FieldIDs.begin(), p->FieldIDs.end(), id) != p->FieldIDs.end())
        flags |= p->PrivilegeID;
    f->SetPrivilegeFlags(flags);
  }
}

std::unique_ptr<TCatalogTable> TQelDataBase::OpenTable(const std::string& name) {
  CheckConnected(true);
  // Opening a table needs the execute right, and the table is returned with its privilege flags
  // marked.
  CheckObjectPrivilege(name, kObjPrivExecuteObj, "TQelDataBase.OpenTable");
  std::unique_ptr<TCatalogTable> table = catalog_->OpenTable(name);
  MarkPrivileges(*table);
  return table;
}

void TQelDataBase::CloseTable(std::unique_ptr<TCatalogTable>& table) {
  if (!table) return;
  table->Close();
  table.reset();
}

void TQelDataBase::QueryTableDef(const std::string& name, bool memory, TTableDef& def) {
  CheckConnected(true);
  if (memory && catalog_->MemoryMgr().IndexOfTableName(name) < 0)
    QelDatabaseError(kErrNoSuchTable, "TQelDataBase.QueryTableDef", name, this);
  catalog_->GetTableDef(name, def);
}

bool TQelDataBase::TableExists(const std::string& name) {
  CheckConnected(true);
  return catalog_->TableExists(name);
}

void TQelDataBase::GetTableNames(std::vector<std::string>& list, bool memory) {
  CheckConnected(true);
  list.clear();
  // With memory set, only memory tables are listed; a disk list on an in-memory database is empty.
  // MasterReadScope rereads the master headers, so tables committed by other connections appear.
  if (memory) {
    catalog_->MemoryMgr().GetCurrentTableNames(list);
    return;
  }
  if (memory_) return;
  MasterReadScope read(*disk_, *catalog_, false);
  list = catalog_->TableNames(false);
}

void TQelDataBase::GetSystemTableNames(std::vector<std::string>& list) {
  CheckConnected(true);
  list.clear();
  // In-memory databases and files of minor version 1 or less have no system tables to list.
  if (memory_ || definition_.MinorVersion() <= 1) return;
  MasterReadScope read(*disk_, *catalog_, true);
  list = catalog_->TableNames(true);
}

bool TQelDataBase::LockTable(const TTableDef& def, int lockType) {
  CheckConnected(true);
  // Memory tables and in-memory databases have no disk locks, so the lock calls return false or do
  // nothing.
  if (memory_ || def.GetMemory()) return false;
  return disk_->SetTableLock(static_cast<std::uint32_t>(def.GetTableID()), lockType) != 0;
}

void TQelDataBase::UnLockTable(const TTableDef& def) {
  CheckConnected(true);
  if (memory_ || def.GetMemory()) return;
  disk_->ReleaseTableLock(static_cast<std::uint32_t>(def.GetTableID()));
}

bool TQelDataBase::TableLockExists(const TTableDef& def, int lockType) {
  CheckConnected(true);
  if (memory_ || def.GetMemory()) return false;
  const int held = disk_->QueryTableLockStatus(static_cast<std::uint32_t>(def.GetTableID()));
  // Lock types are compared as levels: a held lock at or above the requested type counts, and 0
  // means none is held.
  return held != 0 && held >= lockType;
}

bool TQelDataBase::LockRecord(const TTableDef& def, std::uint32_t recAddr) {
  CheckConnected(true);
  if (memory_ || def.GetMemory()) return false;
  return disk_->SetRecordLock(recAddr, static_cast<std::uint32_t>(def.GetTableID())) != 0;
}

void TQelDataBase::UnLockRecord(const TTableDef& def, std::uint32_t recAddr) {
  CheckConnected(true);
  if (memory_ || def.GetMemory()) return;
  disk_->ReleaseRecordLock(recAddr);
}

bool TQelDataBase::RecordLockExists(const TTableDef& def, std::uint32_t recAddr) {
  CheckConnected(true);
  if (memory_ || def.GetMemory()) return false;
  return disk_->QueryRecordLockStatus(recAddr) != 0;
}

// ---------------------------------------------------------------------------
// Transactions

void TQelDataBase::StartTransaction() {
  // Transactions need a file database.
  CheckConnected(false);
  disk_->DiskStartTransaction();
}

void TQelDataBase::EndTransaction(bool commit) {
  // Ending a transaction also clears the application-lock flag.
  locked_by_application_ = false;
  // The datasets learn that the transaction ended, also when ending it failed.
  try {
    if (commit)
      disk_->DiskCommit();
    else
      disk_->DiskRollback();
  } catch (...) {
    EndTransactionOfDataSets();
    throw;
  }
  EndTransactionOfDataSets();
}

void TQelDataBase::Commit() {
  // Commit does nothing without an open disk, whereas Rollback still rolls back the datasets.
  if (!disk_ || !disk_->IsOpen()) return;
  EndTransaction(true);
}

void TQelDataBase::Rollback() {
  if (disk_ && disk_->IsOpen()) EndTransaction(false);
  RollbackDataSets();
  // Tables dropped, created or renamed in the transaction: the catalog's own
  // tables read the rolled-back file again.
  if (catalog_ && disk_ && disk_->IsOpen()) catalog_->AfterRollback();
}

// ---------------------------------------------------------------------------
// Generators

TCatalogTable& TQelDataBase::GeneratorTable(const char* place) {
  // Generators need a connected file database of minor version 2 or more whose generator table was
  // opened.
  CheckConnected(false);
  CheckMinorVersion(2);
  if (!generator_table_) QelDatabaseError(kErrNotInitialized, place, kGeneratorTableName, this);
  return *generator_table_;
}

namespace {

// A record with only the name set serves as the lookup key and as the base of a new row.
std::vector<std::uint8_t> GeneratorKey(TTableStore& store, const std::string& name) {
  std::vector<std::uint8_t> rec = store.NewRecord();
  RecordSetString(rec.data(), *store.Fields().GetField(kGenName), name);
  return rec;
}

}  // namespace

void TQelDataBase::CreateGenerator(const std::string& name, std::int32_t startValue, std::int32_t step) {
  const char* place = "TQelDataBase.CreateGenerator";
  TCatalogTable& table = GeneratorTable(place);
  // Generators are objects of the database like tables: creating one needs
  // the create right on every object, deleting one the delete right.
  CheckGlobalPrivilege(kObjPrivCreateObj, place);
  if (!GeneratorNameFits(name))
    QelDatabaseErrorFmt(kErrNameLength, place, SqelStringInvalidFmt, this,
                        {name, 1, kMaxGeneratorNameLength});
  // A leading '$' marks engine generator names, which applications may not create.
  if (name.empty() || name[0] == '$')
    QelDatabaseErrorFmt(kErrInvalidGeneratorName, place, SqelGeneratorNameFmt, this, {name});
  TableLockScope tl(*disk_, table, kLockWrite);
  TTableStore& store = table.Store();
  std::vector<std::uint8_t> rec = GeneratorKey(store, name);
  // A duplicate name raises. A new row's reset value starts equal to its start value.
  if (store.FindByKey(0, rec.data()) != 0) QelDatabaseError(kErrObjectExists, place, name, this);
  RecordSetInt32(rec.data(), *store.Fields().GetField(kGenValue), startValue);
  RecordSetInt32(rec.data(), *store.Fields().GetField(kGenStep), step);
  RecordSetInt32(rec.data(), *store.Fields().GetField(kGenReset), startValue);
  store.AddRecord(rec.data());
  store.FlushHeader();
}

void TQelDataBase::DeleteGenerator(const std::string& name) {
  TCatalogTable& table = GeneratorTable("TQelDataBase.DeleteGenerator");
  CheckGlobalPrivilege(kObjPrivDeleteObj, "TQelDataBase.DeleteGenerator");
  // A name that is empty, too long or not found is ignored.
  if (name.empty() || !GeneratorNameFits(name)) return;
  TableLockScope tl(*disk_, table, kLockWrite);
  TTableStore& store = table.Store();
  const std::uint32_t addr = store.FindByKey(0, GeneratorKey(store, name).data());
  if (addr == 0) return;
  store.DeleteRecord(addr);
  store.FlushHeader();
}

std::int32_t TQelDataBase::GetGeneratorValue(const std::string& name, bool peekOnly) {
  const char* place = "TQelDataBase.GetGeneratorValue";
  TCatalogTable& table = GeneratorTable(place);
  if (name.empty() || !GeneratorNameFits(name)) QelDatabaseError(kErrObjectNotFound, place, name, this);
  // Peeking takes a read lock and leaves the row unchanged. Otherwise the value is returned and
  // replaced by value plus step: value 10 with step 5 returns 10 and stores 15.
  TableLockScope tl(*disk_, table, peekOnly ? kLockRead : kLockWrite);
  TTableStore& store = table.Store();
  const std::uint32_t addr = store.FindByKey(0, GeneratorKey(store, name).data());
  if (addr == 0) QelDatabaseError(kErrObjectNotFound, place, name, this);
  std::vector<std::uint8_t> old = store.NewRecord();
  if (!store.ReadRecord(addr, old.data()))
    QelDatabaseError(kErrCorruption, place, "Generator row is damaged", this);
  const std::int32_t value = RecordGetInt32(old.data(), *store.Fields().GetField(kGenValue));
  if (!peekOnly) {
    const std::int32_t step = RecordGetInt32(old.data(), *store.Fields().GetField(kGenStep));
    // A generator that wrapped would issue its values again.
    std::int32_t following = 0;
    // Value 2147483640 with step 10 would pass INT32_MAX, so the call raises and the row stays
    // unchanged.
    if (__builtin_add_overflow(value, step, &following))
      QelDatabaseError(kErrOutOfRange, place,
                       Format("Generator %s has reached the limit of a 32-bit integer", {name}), this);
    std::vector<std::uint8_t> next = old;
    RecordSetInt32(next.data(), *store.Fields().GetField(kGenValue), following);
    store.UpdateRecord(addr, old.data(), next.data());
    store.FlushHeader();
  }
  return value;
}

// Engine generators are made on first use, without CreateGenerator's name and privilege checks.
// The first call stores 2 and returns 1, and later calls go through GetGeneratorValue, giving 1,
// 2, 3 and so on. The inner block releases its lock before GetGeneratorValue takes its own.
std::int32_t TQelDataBase::NextEngineGeneratorValue(const std::string& name) {
  TCatalogTable& table = GeneratorTable("TQelDataBase.GetGeneratorValue");
  {
    TableLockScope tl(*disk_, table, kLockWrite);
    TTableStore& store = table.Store();
    std::vector<std::uint8_t> rec = GeneratorKey(store, name);
    if (store.FindByKey(0, rec.data()) == 0) {
      RecordSetInt32(rec.data(), *store.Fields().GetField(kGenValue), 2);
      RecordSetInt32(rec.data(), *store.Fields().GetField(kGenStep), 1);
      RecordSetInt32(rec.data(), *store.Fields().GetField(kGenReset), 1);
      store.AddRecord(rec.data());
      store.FlushHeader();
      return 1;
    }
  }
  return GetGeneratorValue(name, false);
}

bool TQelDataBase::QueryGenerator(const std::string& name, std::int32_t& value, std::int32_t& step) {
  TCatalogTable& table = GeneratorTable("TQelDataBase.QueryGenerator");
  // Returns false instead of raising for a bad name or a missing or unreadable row.
  if (name.empty() || !GeneratorNameFits(name)) return false;
  TableLockScope tl(*disk_, table, kLockRead);
  TTableStore& store = table.Store();
  const std::uint32_t addr = store.FindByKey(0, GeneratorKey(store, name).data());
  if (addr == 0) return false;
  std::vector<std::uint8_t> rec = store.NewRecord();
  if (!store.ReadRecord(addr, rec.data())) return false;
  value = RecordGetInt32(rec.data(), *store.Fields().GetField(kGenValue));
  step = RecordGetInt32(rec.data(), *store.Fields().GetField(kGenStep));
  return true;
}

void TQelDataBase::GetGeneratorNames(std::vector<std::string>& list) {
  TCatalogTable& table = GeneratorTable("TQelDataBase.GetGeneratorNames");
  list.clear();
  TableLockScope tl(*disk_, table, kLockRead);
  TTableStore& store = table.Store();
  // Walks key 0 from its first record, so names come out in index order and '$' names are left
  // out. An unreadable row is skipped, since continue in a do-while still reaches NextKey.
  TIndexItem* idx = store.Indexes().GetItems(0);
  if (idx->GetRecordCount(true) == 0) return;
  std::vector<std::uint8_t> rec = store.NewRecord();
  idx->SetRecordNo(1);
  do {
    if (!store.ReadRecord(idx->GetRecordAddress(), rec.data())) continue;
    std::string name = RecordGetString(rec.data(), *store.Fields().GetField(kGenName));
    if (!name.empty() && name[0] != '$') list.push_back(std::move(name));
  } while (idx->NextKey());
}

}  // namespace qel
