// TSecurityManager: logon, groups, users and privileges kept in the four
// security tables of a secured database.
#include "security/qelsecurity_internal.h"

#include <algorithm>
#include <cstring>

#include "database/qeldatabase.h"
#include "database/qeldatabase_scopes.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/utf8.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "storage/qelcrypt.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel {

namespace {

// Logon raises this one code for an unknown user, a wrong password and an expired password.
constexpr int kErrBadLogon = 10036;
constexpr int kErrCannotChangeAdmins = 10123;
constexpr int kErrCannotDelete = 10124;
// Byte limit that NameFits checks, and the width of every name field in the groups and users
// tables.
constexpr int kMaxNameLength = 30;
// A field-id list shorter than this many bytes goes into FieldsShort; a longer one goes into the
// FieldsLong memo (see SetPrivileges).
constexpr int kShortFieldsLength = 100;
// Names are stored in string fields of kMaxNameLength bytes (object names:
// table names, kMaxObjectNameLength bytes); a name of non-ASCII characters
// reaches the limit with fewer characters.
constexpr size_t kMaxObjectNameLength = 40;
// Counts bytes, not characters, so it matches the stored field width.
bool NameFits(const std::string& name) {
  return name.size() <= static_cast<size_t>(kMaxNameLength);
}
const char* const kNoPrivilegeText = "You do not have the privilege/s required to perform this function";
const char* const kBadLogonText = "Bad user name or password";

// Field indexes.
constexpr int kGrpId = 0, kGrpName = 1;
// Positions in the users layout built by SecurityTableDefs: UserID, UserName, Pwd0 to Pwd4 (2 to
// 6), GroupID, then the three dates. kUsrPwd0 + i relies on the five password words being
// adjacent.
constexpr int kUsrId = 0, kUsrName = 1, kUsrPwd0 = 2, kUsrGroup = 7, kUsrCreated = 8, kUsrModified = 9,
              kUsrPwdChanged = 10;
// Positions in the object-privileges layout, in the order SecurityTableDefs adds those fields.
constexpr int kOpGroup = 0, kOpType = 1, kOpObject = 2, kOpPriv = 3, kOpAll = 4, kOpShort = 5, kOpLong = 6,
              kOpGrant = 7;
constexpr int kSpGroup = 0, kSpPriv = 1, kSpGrant = 2;
constexpr int kObjId = 0, kObjName = 1;

// Each row ties a privilege enumerator to the bit stored in the privilege tables and to its
// display text. All the Map and Text functions below scan these tables linearly.
struct PrivRow {
  TObjectPrivilegeType type;
  int32_t value;
  const char* text;
};
// The value 0 row is skipped wherever privileges are listed or written, and unknown bits map back
// to it.
const PrivRow kObjectRows[] = {{opNone, 0, "None"},
                               {opCreateObj, 2, "Create Object"},
                               {opDeleteObj, 4, "Delete Object"},
                               {opExecuteObj, 8, "Open object"},
                               {opAlterObj, 16, "Alter Object"},
                               {opInsertData, 256, "Insert data"},
                               {opDeleteData, 1024, "Delete data"},
                               {opReadData, 2048, "Read data"},
                               {opUpdateData, 4096, "Update data"}};
struct SysRow {
  TSystemPrivilegeType type;
  int32_t value;
  const char* text;
};
// The bits that RequireSystem is given below are these values: 1 View users, 2 Edit users, 8 View
// groups, 16 Edit groups.
const SysRow kSystemRows[] = {{spNone, 0, "None"},
                              {spViewUsers, 1, "View users"},
                              {spEditUsers, 2, "Edit users"},
                              {spViewGroups, 8, "View groups"},
                              {spEditGroups, 16, "Edit groups"}};

// Field i of the table's stored layout, where i is one of the field indexes above.
const TInternalFieldItem& F(TCatalogTable& t, int i) {
  return *t.Store().Fields().GetField(i);
}

// Address of the row whose key in index `indexNo` is built from `rec`; 0 when none.
// Every live row in the order of index `indexNo`.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> AllRows(TCatalogTable& t, int indexNo = 0) {
  // Each entry pairs a row address with a copy of its record, so callers can delete or update rows
  // by address after the index walk has finished.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  TTableStore& s = t.Store();
  TIndexItem* idx = s.Indexes().GetItems(indexNo);
  // SetRecordNo(1) puts the index on its first key. An empty index, or a failed positioning, gives
  // no rows.
  if (idx->GetRecordCount(true) == 0 || idx->SetRecordNo(1) == 0) return out;
  do {
    std::vector<uint8_t> rec = s.NewRecord();
    const uint32_t a = idx->GetRecordAddress();
    // Rows that fail to read are left out without an error.
    if (s.ReadRecord(a, rec.data())) out.emplace_back(a, std::move(rec));
  } while (idx->NextKey());
  return out;
}

// The number of rows of the users table `users` in group `groupId`.
// REQUIRES: a lock on `users`.
int CountMembers(TCatalogTable& users, int groupField, int32_t groupId) {
  int n = 0;
  // Walks every row and filters in code; the caller's lock keeps the count from changing
  // meanwhile.
  for (auto& [a, rec] : AllRows(users)) {
    (void)a;
    if (RecordGetInt32(rec.data(), *users.Store().Fields().GetField(groupField)) == groupId) ++n;
  }
  return n;
}

// Deletes the rows of `t` whose field `groupField` is `groupId`; whether there
// were any. REQUIRES: a write lock on `t`.
bool DeleteGroupRows(TCatalogTable& t, int groupField, int32_t groupId) {
  bool any = false;
  // Rows are deleted only after AllRows has collected every address, so removing rows does not
  // disturb the index walk.
  for (auto& [a, rec] : AllRows(t))
    if (RecordGetInt32(rec.data(), *t.Store().Fields().GetField(groupField)) == groupId) {
      t.Store().DeleteRecord(a);
      any = true;
    }
  return any;
}

void SetBool(uint8_t* rec, const TInternalFieldItem& f, bool v) {
  const uint8_t b = v ? 1 : 0;
  // Boolean fields hold one byte: 1 for true, 0 for false.
  RecordSetFieldData(rec, f, &b, 1);
}

bool GetBool(const uint8_t* rec, const TInternalFieldItem& f) {
  // A null Boolean reads as false, so a row whose ALL or GrantOption field was never set counts as
  // not granted.
  if (RecordFieldIsNull(rec, f)) return false;
  uint8_t b[8] = {};
  RecordGetFieldData(rec, f, b);
  return b[0] != 0;
}

// Writes the header a row change marked, so that other connections see it.
void Changed(TCatalogTable& t) {
  t.Store().FlushHeader();
}

// Splits on commas, trims each piece and drops empty ones: " a, ,b " gives {"a", "b"}.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',') {
      if (!Trim(cur).empty()) out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!Trim(cur).empty()) out.push_back(Trim(cur));
  return out;
}

bool IsAllText(const std::string& s) {
  // "ALL" in any case, with or without blanks around it, and "*" both mean every field.
  return SameText(Trim(s), "ALL") || Trim(s) == "*";
}

}  // namespace

// ---------------------------------------------------------------------------
// Vocabulary

int32_t MapObjectPrivTypeToConst(TObjectPrivilegeType t) {
  // An unknown type gives 0, the same as opNone; callers skip 0.
  for (const PrivRow& r : kObjectRows)
    if (r.type == t) return r.value;
  return 0;
}

// A value that is not in the table, such as a combination of bits, gives opNone.
TObjectPrivilegeType MapObjectPrivConstToType(int32_t c) {
  for (const PrivRow& r : kObjectRows)
    if (r.value == c) return r.type;
  return opNone;
}

int32_t MapSystemPrivTypeToConst(TSystemPrivilegeType t) {
  for (const SysRow& r : kSystemRows)
    if (r.type == t) return r.value;
  return 0;
}

TSystemPrivilegeType MapSystemPrivConstToType(int32_t c) {
  for (const SysRow& r : kSystemRows)
    if (r.value == c) return r.type;
  return spNone;
}

std::string ObjectPrivilegeText(TObjectPrivilegeType t) {
  for (const PrivRow& r : kObjectRows)
    if (r.type == t) return r.text;
  return "None";
}

std::string SystemPrivilegeText(TSystemPrivilegeType t) {
  for (const SysRow& r : kSystemRows)
    if (r.type == t) return r.text;
  return "None";
}

void SecurityTableDefs(std::vector<std::unique_ptr<TTableDef>>& defs) {
  // defs is cleared, then filled with four definitions in a fixed order: groups, users, object
  // privileges, system privileges.
  defs.clear();
  auto groups = std::make_unique<TTableDef>();
  groups->SetTableName(kSecGroupsTable);
  // AutoInc: callers write it as null, and AddRecord fills it in (AddGroup reads it back).
  AddSystemField(*groups, "GroupID", ftAutoInc);
  AddSystemField(*groups, "GroupName", ftString, kMaxNameLength);
  groups->GetInternalFields().SetDefaultOffsets();
  // Index order matters: FindByKey(0, ...) elsewhere searches ixGroupName, and FindByKey(1, ...)
  // searches ixGroupID.
  AddSystemIndex(*groups, "ixGroupName", {"GroupName"}, true, true);
  AddSystemIndex(*groups, "ixGroupID", {"GroupID"}, false, true);
  defs.push_back(std::move(groups));

  auto users = std::make_unique<TTableDef>();
  users->SetTableName(kSecUsersTable);
  AddSystemField(*users, "UserID", ftAutoInc);
  AddSystemField(*users, "UserName", ftString, kMaxNameLength);
  // Pwd0 to Pwd4 hold the five 32-bit words of the password's SHA-1 digest written by
  // PasswordWords; GroupID follows them.
  for (const char* n : {"Pwd0", "Pwd1", "Pwd2", "Pwd3", "Pwd4", "GroupID"})
    AddSystemField(*users, n, ftInteger);
  for (const char* n : {"DateCreated", "DateLastModified", "DateLastPWordChange"})
    AddSystemField(*users, n, ftDateTime);
  users->GetInternalFields().SetDefaultOffsets();
  // Index 0, ixUserName, serves the name lookups. Index 1, ixGroupUsers, gives ListUserNames its
  // order by group and then name.
  AddSystemIndex(*users, "ixUserName", {"UserName"}, true, true);
  AddSystemIndex(*users, "ixGroupUsers", {"GroupID", "UserName"}, false, false);
  AddSystemIndex(*users, "ixPasswordAge", {"DateLastPWordChange"}, false, false);
  defs.push_back(std::move(users));

  auto objPrivs = std::make_unique<TTableDef>();
  objPrivs->SetTableName(kSecObjPrivTable);
  for (const char* n : {"GroupID", "ObjectType", "ObjectID", "PrivilegeID"})
    AddSystemField(*objPrivs, n, ftInteger);
  AddSystemField(*objPrivs, "ALL", ftBoolean);
  AddSystemField(*objPrivs, "FieldsShort", ftString, kShortFieldsLength);
  AddSystemField(*objPrivs, "FieldsLong", ftMemo);
  AddSystemField(*objPrivs, "GrantOption", ftBoolean);
  objPrivs->GetInternalFields().SetDefaultOffsets();
  // The only index covers group, object type, object and privilege, so FindByKey(0) in
  // SetPrivileges finds an earlier row for the same grant and updates it instead of adding
  // another.
  AddSystemIndex(*objPrivs, "ixGroupPriv", {"GroupID", "ObjectType", "ObjectID", "PrivilegeID"}, true, true);
  defs.push_back(std::move(objPrivs));

  auto sysPrivs = std::make_unique<TTableDef>();
  sysPrivs->SetTableName(kSecSysPrivTable);
  AddSystemField(*sysPrivs, "GroupID", ftInteger);
  AddSystemField(*sysPrivs, "PrivilegeID", ftInteger);
  AddSystemField(*sysPrivs, "GrantOption", ftBoolean);
  sysPrivs->GetInternalFields().SetDefaultOffsets();
  // Keyed on group and privilege; SetSystemPrivilegesHeld adds a row only when this key is not
  // found.
  AddSystemIndex(*sysPrivs, "ixGroupPriv", {"GroupID", "PrivilegeID"}, true, true);
  defs.push_back(std::move(sysPrivs));
}

bool IsSecurityTableName(const std::string& name) {
  // Compared case-insensitively with each of the four table names.
  for (const char* n : {kSecGroupsTable, kSecUsersTable, kSecObjPrivTable, kSecSysPrivTable})
    if (SameText(name, n)) return true;
  return false;
}

void PasswordWords(TSha1Stream& sha, const std::string& password, int32_t words[5]) {
  // Initialize resets the shared stream, so each call hashes only this password. An empty password
  // is hashed as zero bytes.
  sha.Initialize();
  if (!password.empty()) sha.Write(password.data(), static_cast<int64_t>(password.size()));
  TSha1Digest d;
  sha.GetDigest(d);
  for (int i = 0; i < 5; ++i) {
    uint32_t w = 0;
    // Each word takes digest bytes 4i to 4i+3 with byte 4i lowest: bytes 01 02 03 04 give the word
    // 0x04030201.
    for (int b = 3; b >= 0; --b) w = (w << 8) | d[static_cast<size_t>(i * 4 + b)];
    words[i] = static_cast<int32_t>(w);
  }
}

// ---------------------------------------------------------------------------
// Privilege collections

TObjectPrivilege* TObjectPrivileges::FindPrivilege(TDatabaseObjectType objectType, const std::string& name,
                                                   TObjectPrivilegeType type) {
  // Returns the first item matching object type, exact (case-sensitive) name and privilege type,
  // or nullptr.
  for (TObjectPrivilege& p : Items)
    if (p.ObjectType == objectType && p.ObjectName == name && p.PrivilegeType == type) return &p;
  return nullptr;
}

bool TObjectPrivileges::CheckForNamedObjectPrivileges(TDatabaseObjectType objectType,
                                                      const std::string& name) const {
  // Matches any privilege type granted on the named object.
  for (const TObjectPrivilege& p : Items)
    if (p.ObjectType == objectType && p.ObjectName == name) return true;
  return false;
}

TSystemPrivilege* TSystemPrivileges::FindPrivilege(TSystemPrivilegeType type) {
  for (TSystemPrivilege& p : Items)
    if (p.PrivilegeType == type) return &p;
  return nullptr;
}

// Resets both masks as well as the lists, so a logoff leaves no privilege bits behind.
void TInternalPrivileges::Clear() {
  ObjPrivs.clear();
  SysPrivs.clear();
  TablePrivilegeMask = 0;
  PrivilegeMask = 0;
}

// ---------------------------------------------------------------------------
// TSecurityManager

TSecurityManager::TSecurityManager()
    : privileges_(std::make_unique<TInternalPrivileges>()), sha_(std::make_unique<TSha1Stream>()) {}

TSecurityManager::~TSecurityManager() = default;

const TInternalPrivileges& TSecurityManager::Loaded() const {
  return *privileges_;
}

void TSecurityManager::Open(TQelDataBase* database, TCatalogTable* users, TCatalogTable* groups,
                            TCatalogTable* objectPrivileges, TCatalogTable* systemPrivileges,
                            TCatalogTable* objectTable) {
  // A manager serves one connection: once opened, it is never pointed at
  // other tables (whose rows could name anyone an administrator).
  if (bound_) QelDatabaseError(kErrNoPrivilege, "TSecurityManager.Open", kNoPrivilegeText);
  // bound_ is set even when a table pointer is null, and Close never resets it, so the manager
  // cannot be opened again.
  bound_ = true;
  db_ = database;
  users_ = users;
  groups_ = groups;
  obj_privs_ = objectPrivileges;
  sys_privs_ = systemPrivileges;
  objects_ = objectTable;
  // The manager is open only when all six pointers are non-null; otherwise every method that calls
  // CheckOpen raises.
  open_ = db_ && users_ && groups_ && obj_privs_ && sys_privs_ && objects_;
}

void TSecurityManager::Close() {
  // Logs off first, so the logon state and privileges are cleared before the table pointers go.
  Logoff();
  open_ = false;
  db_ = nullptr;
  users_ = groups_ = obj_privs_ = sys_privs_ = objects_ = nullptr;
}

void TSecurityManager::CheckOpen(const char* place) const {
  if (!open_) QelDatabaseError(kErrInternal, place, "The security manager is not active");
}

bool TSecurityManager::IsAdministrator() const {
  // Administrator status comes only from the group name, compared case-insensitively with
  // kAdministratorsGroup; no privilege rows are involved.
  return logged_on_ && SameText(group_name_, kAdministratorsGroup);
}

void TSecurityManager::RequireSystem(int32_t bit, const char* place) const {
  // Administrators pass every system check. Others need the bit in PrivilegeMask, which
  // LoadPrivileges builds at logon; when no one is logged on, the check raises.
  if (IsAdministrator()) return;
  if (logged_on_ && (privileges_->PrivilegeMask & bit) != 0) return;
  QelDatabaseError(kErrNoPrivilege, place, kNoPrivilegeText);
}

void TSecurityManager::RequireAdministrator(const char* place) const {
  if (!IsAdministrator()) QelDatabaseError(kErrNoPrivilege, place, kNoPrivilegeText);
}

template <class F>
void TSecurityManager::InTransaction(F&& body) {
  // The disk manager's own transaction: usable while the database is still
  // connecting (the first logon).
  TDiskMgr& disk = *db_->GetDiskMgr();
  // Inside a disk transaction that is already open, the body joins it, and a failure is left to
  // that transaction's owner to roll back.
  if (disk.IsTransactionActive()) {
    body();
    return;
  }
  disk.DiskStartTransaction();
  try {
    body();
  } catch (...) {
    try {
      disk.DiskRollback();
    } catch (...) {
    }
    throw;
  }
  // Commits only when the body returns normally.
  disk.DiskCommit();
}

void TSecurityManager::ValidateUserName(const std::string& name) const {
  // The minimum counts UTF-8 characters, but the maximum counts bytes through NameFits: a name of
  // 20 two-byte characters is 40 bytes and fails the 30-byte limit.
  if (static_cast<int>(Utf8CharCount(name)) < MinimumUserNameLength || !NameFits(name))
    QelDatabaseErrorFmt(kErrNameLength, "TSecurityManager.ValidateUserName", SqelStringInvalidFmt, nullptr,
                        {name, MinimumUserNameLength, kMaxNameLength});
}

void TSecurityManager::ValidateGroupName(const std::string& name) const {
  if (static_cast<int>(Utf8CharCount(name)) < MinimumGroupNameLength || !NameFits(name))
    QelDatabaseErrorFmt(kErrNameLength, "TSecurityManager.ValidateGroupName", SqelStringInvalidFmt, nullptr,
                        {name, MinimumGroupNameLength, kMaxNameLength});
}

int32_t TSecurityManager::GetGroupIDFromName(const std::string& name) {
  CheckOpen("TSecurityManager.GetGroupIDFromName");
  // A name that is empty or too long cannot be stored, so -1 comes back without reading the table.
  if (name.empty() || !NameFits(name)) return -1;
  TableLockScope l(*db_->GetDiskMgr(), *groups_, kLockRead);
  return GroupIdHeld(name);
}

// The caller must already hold a lock on the groups table; GetGroupIDFromName is the locking
// wrapper. Returns -1 when the group is not found.
int32_t TSecurityManager::GroupIdHeld(const std::string& name) {
  if (name.empty() || !NameFits(name)) return -1;
  std::vector<uint8_t> rec = groups_->Store().NewRecord();
  RecordSetString(rec.data(), F(*groups_, kGrpName), name);
  // Index 0 (ixGroupName): the key record holds only the name.
  const uint32_t a = groups_->Store().FindByKey(0, rec.data());
  if (a == 0 || !groups_->Store().ReadRecord(a, rec.data())) return -1;
  return RecordGetInt32(rec.data(), F(*groups_, kGrpId));
}

std::string TSecurityManager::GetGroupNameFromID(int32_t id) {
  CheckOpen("TSecurityManager.GetGroupNameFromID");
  TableLockScope l(*db_->GetDiskMgr(), *groups_, kLockRead);
  std::vector<uint8_t> rec = groups_->Store().NewRecord();
  RecordSetInt32(rec.data(), F(*groups_, kGrpId), id);
  // Index 1 (ixGroupID); an unknown id gives an empty name.
  const uint32_t a = groups_->Store().FindByKey(1, rec.data());
  if (a == 0 || !groups_->Store().ReadRecord(a, rec.data())) return {};
  return RecordGetString(rec.data(), F(*groups_, kGrpName));
}

int32_t TSecurityManager::GetObjectIDFromName(const std::string& name) {
  CheckOpen("TSecurityManager.GetObjectIDFromName");
  // 0 when the name is empty, longer than kMaxObjectNameLength bytes, or not found.
  if (name.empty() || name.size() > kMaxObjectNameLength) return 0;
  TableLockScope l(*db_->GetDiskMgr(), *objects_, kLockRead);
  std::vector<uint8_t> rec = objects_->Store().NewRecord();
  RecordSetString(rec.data(), F(*objects_, kObjName), name);
  // The objects table is searched by name on index 1 and by id on index 0 (see
  // GetObjectNameFromID).
  const uint32_t a = objects_->Store().FindByKey(1, rec.data());
  if (a == 0 || !objects_->Store().ReadRecord(a, rec.data())) return 0;
  return RecordGetInt32(rec.data(), F(*objects_, kObjId));
}

std::string TSecurityManager::GetObjectNameFromID(int32_t id) {
  CheckOpen("TSecurityManager.GetObjectNameFromID");
  TableLockScope l(*db_->GetDiskMgr(), *objects_, kLockRead);
  std::vector<uint8_t> rec = objects_->Store().NewRecord();
  RecordSetInt32(rec.data(), F(*objects_, kObjId), id);
  const uint32_t a = objects_->Store().FindByKey(0, rec.data());
  if (a == 0 || !objects_->Store().ReadRecord(a, rec.data())) return {};
  return RecordGetString(rec.data(), F(*objects_, kObjName));
}

// ---- Logon

void TSecurityManager::Logoff() {
  // group_id_ -1 is the same value the group lookups return for "no group".
  logged_on_ = false;
  user_name_.clear();
  group_id_ = -1;
  group_name_.clear();
  database_name_.clear();
  privileges_->Clear();
}

void TSecurityManager::Logon(const std::string& userName, const std::string& password,
                             const std::string& databaseName, const std::string& administratorPassword) {
  const char* place = "TSecurityManager.Logon";
  CheckOpen(place);
  // Logs off first, so a failed logon leaves the manager logged off rather than logged on as the
  // previous user.
  Logoff();
  int32_t groupId = -1;
  double pwdChanged = 0;
  bool found = false;
  // Starts as the typed name and takes the stored spelling when the row is found, so user_name_
  // follows the row's case.
  std::string storedName = userName;
  // Finds the user and compares the password: 10036 when it differs.
  const auto findUser = [&] {
    // An empty or over-long name leaves found false, and the first-logon path below then accepts
    // only the administrator name.
    if (userName.empty() || !NameFits(userName)) return;
    TableLockScope l(*db_->GetDiskMgr(), *users_, kLockRead);
    std::vector<uint8_t> rec = users_->Store().NewRecord();
    RecordSetString(rec.data(), F(*users_, kUsrName), userName);
    const uint32_t a = users_->Store().FindByKey(0, rec.data());
    if (a == 0 || !users_->Store().ReadRecord(a, rec.data())) return;
    found = true;
    int32_t want[5];
    PasswordWords(*sha_, password, want);
    // All five words must match. The first difference raises the same code and text as an unknown
    // user.
    for (int i = 0; i < 5; ++i)
      if (RecordGetInt32(rec.data(), F(*users_, kUsrPwd0 + i)) != want[i])
        QelDatabaseError(kErrBadLogon, place, kBadLogonText);
    groupId = RecordGetInt32(rec.data(), F(*users_, kUsrGroup));
    pwdChanged = RecordGetDouble(rec.data(), F(*users_, kUsrPwdChanged));
    storedName = RecordGetString(rec.data(), F(*users_, kUsrName));
  };
  findUser();
  bool created = false;
  // For an unknown user, only the administrator name with administratorPassword may go on, and
  // only to create the administrators group or find its user. GetGroupIDFromName holds only a read
  // lock, so the lambda checks for the group again under the write locks.
  if (!found) {
    if (!SameText(userName, kAdministratorUser) || password != administratorPassword)
      QelDatabaseError(kErrBadLogon, place, kBadLogonText);
    // First logon: the group and its first member, created together under
    // write locks so that a second connection logging on at the same time
    // sees either none or both. A connection that finds the group created
    // meanwhile logs on as the user the other one created.
    if (GetGroupIDFromName(kAdministratorsGroup) < 0)
      InTransaction([&] {
        TableLockScope lg(*db_->GetDiskMgr(), *groups_, kLockWrite);
        TableLockScope lu(*db_->GetDiskMgr(), *users_, kLockWrite);
        std::vector<uint8_t> g = groups_->Store().NewRecord();
        RecordSetString(g.data(), F(*groups_, kGrpName), kAdministratorsGroup);
        // Another connection created the group in between: nothing is written, created stays
        // false, and the user is looked up again below.
        if (groups_->Store().FindByKey(0, g.data()) != 0) return;
        created = true;
        // A null AutoInc, so AddRecord assigns the id that is read back into groupId.
        RecordSetNull(g.data(), F(*groups_, kGrpId));
        groups_->Store().AddRecord(g.data());
        Changed(*groups_);
        groupId = RecordGetInt32(g.data(), F(*groups_, kGrpId));
        std::vector<uint8_t> u = users_->Store().NewRecord();
        RecordSetNull(u.data(), F(*users_, kUsrId));
        RecordSetString(u.data(), F(*users_, kUsrName), kAdministratorUser);
        int32_t words[5];
        PasswordWords(*sha_, administratorPassword, words);
        // The stored words come from administratorPassword, which the check above has made equal
        // to password.
        for (int i = 0; i < 5; ++i) RecordSetInt32(u.data(), F(*users_, kUsrPwd0 + i), words[i]);
        RecordSetInt32(u.data(), F(*users_, kUsrGroup), groupId);
        const double now = Now();
        for (int i : {kUsrCreated, kUsrModified, kUsrPwdChanged})
          RecordSetDouble(u.data(), F(*users_, i), now);
        users_->Store().AddRecord(u.data());
        Changed(*users_);
      });
    // The group already existed, so the administrator row must exist now and its password must
    // match; if not, the logon is refused.
    if (!created) {
      findUser();
      if (!found) QelDatabaseError(kErrBadLogon, place, kBadLogonText);
    }
  }
  // The password age is not checked for the user just created or for the administrator name.
  // Otherwise a change at 100.0 with a PasswordExpiryPeriod of 30 expires once Now() passes 130.0,
  // and a period of 0 or less never expires.
  if (created) {
    storedName = kAdministratorUser;
  } else if (!SameText(storedName, kAdministratorUser) && PasswordExpiryPeriod > 0 &&
             Now() > pwdChanged + PasswordExpiryPeriod) {
    QelDatabaseError(kErrBadLogon, place, "The password has expired");
  }
  user_name_ = storedName;
  group_id_ = groupId;
  // The group name is read from the group row, so its case is the stored one; IsAdministrator
  // compares case-insensitively.
  group_name_ = GetGroupNameFromID(groupId);
  database_name_ = databaseName;
  logged_on_ = true;
  // Counts successful logons over the manager's life; Logoff does not reset it.
  ++logon_count_;
  // Administrators load no privilege rows, since IsAdministrator short-circuits every check.
  if (!IsAdministrator()) LoadPrivileges();
}

void TSecurityManager::LoadPrivileges() {
  // Cleared first, so reloading never adds to rows from an earlier load.
  privileges_->Clear();
  {
    TableLockScope l(*db_->GetDiskMgr(), *obj_privs_, kLockRead);
    for (auto& [a, rec] : AllRows(*obj_privs_)) {
      (void)a;
      // Walks every row of the table and keeps only those of the logged-on group.
      if (RecordGetInt32(rec.data(), F(*obj_privs_, kOpGroup)) != group_id_) continue;
      TInternalObjPriv p;
      p.ObjectType = RecordGetInt32(rec.data(), F(*obj_privs_, kOpType));
      p.ObjectID = RecordGetInt32(rec.data(), F(*obj_privs_, kOpObject));
      p.PrivilegeID = RecordGetInt32(rec.data(), F(*obj_privs_, kOpPriv));
      p.GrantOption = GetBool(rec.data(), F(*obj_privs_, kOpGrant));
      p.AllFields = GetBool(rec.data(), F(*obj_privs_, kOpAll));
      // The field list comes from FieldsShort when it is not null, and from the FieldsLong memo
      // otherwise. Its items are field generator ids as text, as SetPrivileges writes them.
      if (!p.AllFields) {
        std::string text;
        if (!RecordFieldIsNull(rec.data(), F(*obj_privs_, kOpShort))) {
          text = RecordGetString(rec.data(), F(*obj_privs_, kOpShort));
        } else {
          const std::vector<uint8_t> b = obj_privs_->Store().ReadBlob(rec.data(), kOpLong);
          text.assign(b.begin(), b.end());
        }
        p.FieldIDs = SplitList(text);
      }
      // ORs the bits of every table row, including the all-objects rows (object id 0).
      if (p.ObjectType == doTable) privileges_->TablePrivilegeMask |= p.PrivilegeID;
      privileges_->ObjPrivs.push_back(std::move(p));
    }
  }
  // The object-privileges lock was released when its block closed, so at most one of the two locks
  // is held at a time.
  TableLockScope l(*db_->GetDiskMgr(), *sys_privs_, kLockRead);
  for (auto& [a, rec] : AllRows(*sys_privs_)) {
    (void)a;
    if (RecordGetInt32(rec.data(), F(*sys_privs_, kSpGroup)) != group_id_) continue;
    TInternalSysPriv p;
    p.PrivilegeID = RecordGetInt32(rec.data(), F(*sys_privs_, kSpPriv));
    p.GrantOption = GetBool(rec.data(), F(*sys_privs_, kSpGrant));
    // PrivilegeMask is the value RequireSystem tests.
    privileges_->PrivilegeMask |= p.PrivilegeID;
    privileges_->SysPrivs.push_back(p);
  }
}

int32_t TSecurityManager::TablePrivileges(int32_t objectId,
                                          std::vector<const TInternalObjPriv*>* rows) const {
  if (IsAdministrator()) return kAllObjectPrivileges;
  // Rows that name this object replace the all-objects rows (id 0) entirely. If object 5 has Read
  // and id 0 has Read and Update, object 5 gets only Read. An objectId of 0 uses the id-0 rows.
  bool named = false;
  for (const TInternalObjPriv& p : privileges_->ObjPrivs)
    if (p.ObjectType == doTable && p.ObjectID == objectId && objectId != 0) named = true;
  const int32_t want = named ? objectId : 0;
  int32_t mask = 0;
  for (const TInternalObjPriv& p : privileges_->ObjPrivs) {
    if (p.ObjectType != doTable || p.ObjectID != want) continue;
    mask |= p.PrivilegeID;
    // rows is appended to, not cleared, with pointers to the matching entries of ObjPrivs.
    if (rows) rows->push_back(&p);
  }
  return mask;
}

bool TSecurityManager::CheckIfLogonHasObjectPrivilege(TDatabaseObjectType objectType,
                                                      const std::string& objectName,
                                                      TObjectPrivilegeType type) {
  CheckOpen("TSecurityManager.CheckIfLogonHasObjectPrivilege");
  if (IsAdministrator()) return true;
  if (!logged_on_) return false;
  // "", "*" and "ALL" in any case select the all-objects rows (id 0); any other name is looked up
  // in the objects table.
  const int32_t id = objectName.empty() || objectName == "*" || SameText(objectName, "ALL")
                         ? 0
                         : GetObjectIDFromName(objectName);
  const int32_t c = MapObjectPrivTypeToConst(type);
  // Only the exact object id counts here: unlike TablePrivileges, rows for id 0 do not answer a
  // check on a named object.
  for (const TInternalObjPriv& p : privileges_->ObjPrivs)
    if (p.ObjectType == objectType && p.ObjectID == id && p.PrivilegeID == c) return true;
  return false;
}

bool TSecurityManager::CheckIfLogonHasSystemPrivilege(TSystemPrivilegeType type) const {
  CheckOpen("TSecurityManager.CheckIfLogonHasSystemPrivilege");
  // When no one is logged on, SysPrivs is empty after Logoff, so the loop finds nothing.
  if (IsAdministrator()) return true;
  const int32_t c = MapSystemPrivTypeToConst(type);
  // c != 0 keeps spNone from matching any row.
  for (const TInternalSysPriv& p : privileges_->SysPrivs)
    if (p.PrivilegeID == c && c != 0) return true;
  return false;
}

// ---- Groups

int32_t TSecurityManager::AddGroup(const std::string& name) {
  const char* place = "TSecurityManager.AddGroup";
  CheckOpen(place);
  // Only the 16 bit (Edit groups) of kAllSystemPrivileges is asked for.
  RequireSystem(kAllSystemPrivileges & 16, place);
  ValidateGroupName(name);
  TableLockScope l(*db_->GetDiskMgr(), *groups_, kLockWrite);
  std::vector<uint8_t> g = groups_->Store().NewRecord();
  RecordSetString(g.data(), F(*groups_, kGrpName), name);
  // A name that already exists in ixGroupName raises kErrObjectExists before anything is written.
  if (groups_->Store().FindByKey(0, g.data()) != 0) QelDatabaseError(kErrObjectExists, place, name);
  RecordSetNull(g.data(), F(*groups_, kGrpId));
  groups_->Store().AddRecord(g.data());
  Changed(*groups_);
  // The id that AddRecord assigned to the null AutoInc field.
  return RecordGetInt32(g.data(), F(*groups_, kGrpId));
}

void TSecurityManager::RenameGroup(const std::string& oldName, const std::string& newName) {
  const char* place = "TSecurityManager.RenameGroup";
  CheckOpen(place);
  RequireSystem(16, place);
  ValidateGroupName(newName);
  // The administrators group cannot be renamed; only the old name is compared with it.
  if (SameText(oldName, kAdministratorsGroup)) QelDatabaseError(kErrCannotChangeAdmins, place, oldName);
  TableLockScope l(*db_->GetDiskMgr(), *groups_, kLockWrite);
  TTableStore& s = groups_->Store();
  std::vector<uint8_t> key = s.NewRecord();
  RecordSetString(key.data(), F(*groups_, kGrpName), newName);
  // existing is looked up first; the same key buffer is then refilled with oldName for the second
  // lookup.
  const uint32_t existing = groups_->Store().FindByKey(0, key.data());
  RecordSetString(key.data(), F(*groups_, kGrpName), oldName);
  const uint32_t a = oldName.empty() || !NameFits(oldName) ? 0 : groups_->Store().FindByKey(0, key.data());
  // existing == a means the new name finds the group itself, for example renaming a group to its
  // own name; this is allowed.
  if (existing != 0 && existing != a) QelDatabaseError(kErrObjectExists, place, newName);
  if (a == 0) QelDatabaseError(kErrObjectNotFound, place, oldName);
  std::vector<uint8_t> old = s.NewRecord();
  if (!s.ReadRecord(a, old.data())) QelDatabaseError(kErrObjectNotFound, place, oldName);
  // UpdateRecord gets both the old and the new image of the row.
  std::vector<uint8_t> rec = old;
  RecordSetString(rec.data(), F(*groups_, kGrpName), newName);
  s.UpdateRecord(a, old.data(), rec.data());
  Changed(*groups_);
}

void TSecurityManager::DeleteGroup(const std::string& name) {
  const char* place = "TSecurityManager.DeleteGroup";
  CheckOpen(place);
  RequireSystem(16, place);
  // Refused before any lock is taken.
  if (SameText(name, kAdministratorsGroup)) QelDatabaseError(kErrCannotDelete, place, name);
  // Refused while db_ reports an open transaction.
  if (db_->InTransaction()) QelDatabaseError(kErrTransactionOpen, place, name);
  // The group, its members and its privileges go together. The groups table
  // stays locked to the end, so that no connection can add a member or a
  // privilege of the group meanwhile (lock order: groups, users, privileges).
  InTransaction([&] {
    TableLockScope lg(*db_->GetDiskMgr(), *groups_, kLockWrite);
    std::vector<uint8_t> key = groups_->Store().NewRecord();
    RecordSetString(key.data(), F(*groups_, kGrpName), name);
    const uint32_t ga = name.empty() || !NameFits(name) ? 0 : groups_->Store().FindByKey(0, key.data());
    if (ga == 0 || !groups_->Store().ReadRecord(ga, key.data()))
      QelDatabaseError(kErrObjectNotFound, place, name);
    // The id is read before the row is deleted; it selects the member and privilege rows deleted
    // below.
    const int32_t id = RecordGetInt32(key.data(), F(*groups_, kGrpId));
    groups_->Store().DeleteRecord(ga);
    Changed(*groups_);
    auto deleteWhere = [&](TCatalogTable& t, int groupField) {
      TableLockScope l(*db_->GetDiskMgr(), t, kLockWrite);
      // Each table's lock lasts only for its own deletions; the table is marked changed only when
      // rows went.
      if (DeleteGroupRows(t, groupField, id)) Changed(t);
    };
    // The group's members are deleted with it, not moved to another group.
    deleteWhere(*users_, kUsrGroup);
    deleteWhere(*obj_privs_, kOpGroup);
    deleteWhere(*sys_privs_, kSpGroup);
  });
}

// ---- Users

void TSecurityManager::AddUser(const std::string& userName, const std::string& password,
                               const std::string& groupName) {
  const char* place = "TSecurityManager.AddUser";
  CheckOpen(place);
  RequireSystem(2, place);
  ValidateUserName(userName);
  // Adding to Administrators needs an administrator, on top of Edit users.
  if (SameText(groupName, kAdministratorsGroup)) RequireAdministrator(place);
  // The group is looked up and the user written under one groups lock: a
  // group deleted meanwhile cannot leave a user behind.
  InTransaction([&] {
    // Locks are taken groups first, then users, the same order as the first logon and DeleteGroup.
    TableLockScope lg(*db_->GetDiskMgr(), *groups_, kLockWrite);
    TableLockScope l(*db_->GetDiskMgr(), *users_, kLockWrite);
    TTableStore& s = users_->Store();
    std::vector<uint8_t> u = s.NewRecord();
    RecordSetString(u.data(), F(*users_, kUsrName), userName);
    // The user name is checked before the group, so a duplicate user raises kErrObjectExists even
    // when the group is missing.
    if (users_->Store().FindByKey(0, u.data()) != 0) QelDatabaseError(kErrObjectExists, place, userName);
    const int32_t gid = GroupIdHeld(groupName);
    if (gid < 0) QelDatabaseError(kErrObjectNotFound, place, groupName);
    RecordSetNull(u.data(), F(*users_, kUsrId));
    int32_t words[5];
    PasswordWords(*sha_, password, words);
    for (int i = 0; i < 5; ++i) RecordSetInt32(u.data(), F(*users_, kUsrPwd0 + i), words[i]);
    RecordSetInt32(u.data(), F(*users_, kUsrGroup), gid);
    const double now = Now();
    // All three dates get the same time, so a new user's password age starts now.
    for (int i : {kUsrCreated, kUsrModified, kUsrPwdChanged}) RecordSetDouble(u.data(), F(*users_, i), now);
    s.AddRecord(u.data());
    Changed(*users_);
  });
}

void TSecurityManager::DeleteUser(const std::string& name) {
  const char* place = "TSecurityManager.DeleteUser";
  CheckOpen(place);
  RequireSystem(2, place);
  // Returns without an error for names that cannot be stored, and below for names that are not
  // found.
  if (name.empty() || !NameFits(name)) return;
  std::string group;
  // GetUserGroupName also needs View groups (8) unless the user being deleted is the logged-on
  // one. Deleting a member of Administrators needs an administrator.
  if (GetUserGroupName(name, group) && SameText(group, kAdministratorsGroup)) RequireAdministrator(place);
  // Looked up before the users lock is taken. -1 when there is no administrators group, which
  // turns the last-member check off.
  const int32_t adminId = GetGroupIDFromName(kAdministratorsGroup);
  TableLockScope l(*db_->GetDiskMgr(), *users_, kLockWrite);
  std::vector<uint8_t> u = users_->Store().NewRecord();
  RecordSetString(u.data(), F(*users_, kUsrName), name);
  const uint32_t a = users_->Store().FindByKey(0, u.data());
  if (a == 0) return;
  // Only members of Administrators go through the last-member check.
  if (users_->Store().ReadRecord(a, u.data()) && RecordGetInt32(u.data(), F(*users_, kUsrGroup)) == adminId)
    RefuseLastAdministrator(place, name, adminId);
  users_->Store().DeleteRecord(a);
  Changed(*users_);
}

void TSecurityManager::RefuseLastAdministrator(const char* place, const std::string& userName,
                                               int32_t adminId) {
  // The count includes the user being removed, so more than 1 means another member stays. The
  // caller holds the users lock.
  if (adminId < 0 || CountMembers(*users_, kUsrGroup, adminId) > 1) return;
  QelDatabaseError(
      kErrCannotDelete, place,
      userName + " is the last member of " + kAdministratorsGroup + "; add another administrator first");
}

void TSecurityManager::ChangeGroup(const std::string& userName, const std::string& groupName) {
  const char* place = "TSecurityManager.ChangeGroup";
  CheckOpen(place);
  // Moving a user needs Edit groups (16), not Edit users.
  RequireSystem(16, place);
  if (SameText(groupName, kAdministratorsGroup)) RequireAdministrator(place);
  // The group is looked up and the user moved under one groups lock (see
  // AddUser); the user's current group is read under the same locks.
  InTransaction([&] {
    TableLockScope lg(*db_->GetDiskMgr(), *groups_, kLockWrite);
    const int32_t gid = GroupIdHeld(groupName);
    if (gid < 0) QelDatabaseError(kErrObjectNotFound, place, groupName);
    // Read under the same groups lock as gid.
    const int32_t adminId = GroupIdHeld(kAdministratorsGroup);
    TableLockScope l(*db_->GetDiskMgr(), *users_, kLockWrite);
    TTableStore& s = users_->Store();
    std::vector<uint8_t> old = s.NewRecord();
    RecordSetString(old.data(), F(*users_, kUsrName), userName);
    const uint32_t a = userName.empty() || !NameFits(userName) ? 0 : users_->Store().FindByKey(0, old.data());
    if (a == 0 || !s.ReadRecord(a, old.data())) QelDatabaseError(kErrObjectNotFound, place, userName);
    const int32_t current = RecordGetInt32(old.data(), F(*users_, kUsrGroup));
    // Moving into or out of Administrators needs an administrator, whatever spelling of the group
    // name was passed.
    if (gid == adminId || current == adminId) RequireAdministrator(place);
    // Moving out of Administrators is refused when the user is the group's only member.
    if (current == adminId && gid != adminId) RefuseLastAdministrator(place, userName, adminId);
    std::vector<uint8_t> rec = old;
    RecordSetInt32(rec.data(), F(*users_, kUsrGroup), gid);
    // Only DateLastModified changes; the password date stays as it was.
    RecordSetDouble(rec.data(), F(*users_, kUsrModified), Now());
    s.UpdateRecord(a, old.data(), rec.data());
    Changed(*users_);
  });
}

void TSecurityManager::ChangePassword(const std::string& userName, const std::string& password) {
  const char* place = "TSecurityManager.ChangePassword";
  CheckOpen(place);
  // Changing one's own password (name matched case-insensitively) needs no privilege; another
  // user's needs Edit users (2).
  const bool own = logged_on_ && SameText(userName, user_name_);
  if (!own) RequireSystem(2, place);
  std::string group;
  // The unchecked lookup skips View groups, so changing one's own password needs no privilege at
  // all.
  const bool exists = GetUserGroupNameUnchecked(userName, group);
  if (!exists) QelDatabaseError(kErrObjectNotFound, place, userName);
  // Only administrators may change another administrator's password.
  if (!own && SameText(group, kAdministratorsGroup)) RequireAdministrator(place);
  // The row is found again under the write lock; a user deleted since the group check raises
  // kErrObjectNotFound.
  TableLockScope l(*db_->GetDiskMgr(), *users_, kLockWrite);
  TTableStore& s = users_->Store();
  std::vector<uint8_t> old = s.NewRecord();
  RecordSetString(old.data(), F(*users_, kUsrName), userName);
  const uint32_t a = users_->Store().FindByKey(0, old.data());
  if (a == 0 || !s.ReadRecord(a, old.data())) QelDatabaseError(kErrObjectNotFound, place, userName);
  std::vector<uint8_t> rec = old;
  int32_t words[5];
  PasswordWords(*sha_, password, words);
  for (int i = 0; i < 5; ++i) RecordSetInt32(rec.data(), F(*users_, kUsrPwd0 + i), words[i]);
  const double now = Now();
  RecordSetDouble(rec.data(), F(*users_, kUsrModified), now);
  // Both dates are reset, so the expiry period starts again from now.
  RecordSetDouble(rec.data(), F(*users_, kUsrPwdChanged), now);
  s.UpdateRecord(a, old.data(), rec.data());
  Changed(*users_);
}

// ---- Listing

void TSecurityManager::ListGroupNames(std::vector<std::string>& list) {
  const char* place = "TSecurityManager.ListGroupNames";
  CheckOpen(place);
  // Needs View groups (8); index 0 (ixGroupName) gives the names in index order.
  RequireSystem(8, place);
  list.clear();
  TableLockScope l(*db_->GetDiskMgr(), *groups_, kLockRead);
  for (auto& [a, rec] : AllRows(*groups_, 0)) {
    (void)a;
    list.push_back(RecordGetString(rec.data(), F(*groups_, kGrpName)));
  }
}

void TSecurityManager::ListUserNames(const std::string& groupName, std::vector<std::string>& list) {
  const char* place = "TSecurityManager.ListUserNames";
  CheckOpen(place);
  // Needs View users (1).
  RequireSystem(1, place);
  list.clear();
  int32_t gid = -1;
  if (!groupName.empty()) {
    // An unknown group gives an empty list, not an error; an empty groupName lists every user.
    gid = GetGroupIDFromName(groupName);
    if (gid < 0) return;
  }
  TableLockScope l(*db_->GetDiskMgr(), *users_, kLockRead);
  // Index 1 (ixGroupUsers) orders the names by group id and then by name.
  for (auto& [a, rec] : AllRows(*users_, 1)) {
    (void)a;
    if (gid >= 0 && RecordGetInt32(rec.data(), F(*users_, kUsrGroup)) != gid) continue;
    list.push_back(RecordGetString(rec.data(), F(*users_, kUsrName)));
  }
}

// Makes no privilege check; callers make it. The users lock ends before GetGroupNameFromID takes
// the groups lock. A group id with no group row gives an empty name but still returns true.
bool TSecurityManager::GetUserGroupNameUnchecked(const std::string& userName, std::string& groupName) {
  groupName.clear();
  if (userName.empty() || !NameFits(userName)) return false;
  int32_t gid = -1;
  {
    TableLockScope l(*db_->GetDiskMgr(), *users_, kLockRead);
    std::vector<uint8_t> u = users_->Store().NewRecord();
    RecordSetString(u.data(), F(*users_, kUsrName), userName);
    const uint32_t a = users_->Store().FindByKey(0, u.data());
    if (a == 0 || !users_->Store().ReadRecord(a, u.data())) return false;
    gid = RecordGetInt32(u.data(), F(*users_, kUsrGroup));
  }
  groupName = GetGroupNameFromID(gid);
  return true;
}

bool TSecurityManager::GetUserGroupName(const std::string& userName, std::string& groupName) {
  const char* place = "TSecurityManager.GetUserGroupName";
  CheckOpen(place);
  // Reading one's own group needs no privilege; any other user's needs View groups (8).
  if (!(logged_on_ && SameText(userName, user_name_))) RequireSystem(8, place);
  return GetUserGroupNameUnchecked(userName, groupName);
}

// ---- Privileges

void TSecurityManager::GetPrivileges(TDatabaseObjectType objectType, const std::string& objectName,
                                     TPrivileges& privileges) {
  const char* place = "TSecurityManager.GetPrivileges";
  CheckOpen(place);
  // Reading another group's privileges needs View groups (8); one's own group (matched
  // case-insensitively) does not.
  if (!SameText(privileges.GroupName, group_name_)) RequireSystem(8, place);
  privileges.ObjectPrivileges.Items.clear();
  privileges.SystemPrivileges.Items.clear();
  // "" and "*" list rows for every object. Any other name, "ALL" included, goes through
  // GetObjectIDFromName, and a name it does not find gives 0, which selects only the all-objects
  // rows.
  const bool every = objectName.empty() || objectName == "*";
  // Administrators get a list built from the tables rather than read from storage: every non-zero
  // privilege on the given object with Fields "ALL", and every non-zero system privilege.
  if (SameText(privileges.GroupName, kAdministratorsGroup)) {
    for (const PrivRow& r : kObjectRows) {
      if (r.value == 0) continue;
      TObjectPrivilege& p = privileges.ObjectPrivileges.Add();
      p.ObjectType = objectType;
      p.ObjectName = every ? "ALL" : objectName;
      p.PrivilegeType = r.type;
      p.Fields = "ALL";
    }
    for (const SysRow& r : kSystemRows)
      if (r.value != 0) privileges.SystemPrivileges.Add().PrivilegeType = r.type;
    return;
  }
  const int32_t gid = GetGroupIDFromName(privileges.GroupName);
  if (gid < 0) QelDatabaseError(kErrObjectNotFound, place, privileges.GroupName);
  // -1 means no filter on the object id.
  const int32_t wantId = every ? -1 : GetObjectIDFromName(objectName);
  std::vector<std::vector<uint8_t>> rows;
  // longTexts[i] is the stored field list of rows[i], or "" when the row covers all fields.
  std::vector<std::string> longTexts;
  {
    TableLockScope l(*db_->GetDiskMgr(), *obj_privs_, kLockRead);
    for (auto& [a, rec] : AllRows(*obj_privs_)) {
      (void)a;
      if (RecordGetInt32(rec.data(), F(*obj_privs_, kOpGroup)) != gid) continue;
      if (wantId >= 0 && RecordGetInt32(rec.data(), F(*obj_privs_, kOpObject)) != wantId) continue;
      std::string text;
      if (!GetBool(rec.data(), F(*obj_privs_, kOpAll))) {
        if (!RecordFieldIsNull(rec.data(), F(*obj_privs_, kOpShort))) {
          text = RecordGetString(rec.data(), F(*obj_privs_, kOpShort));
        } else {
          const std::vector<uint8_t> b = obj_privs_->Store().ReadBlob(rec.data(), kOpLong);
          text.assign(b.begin(), b.end());
        }
      }
      longTexts.push_back(text);
      rows.push_back(std::move(rec));
    }
  }
  // Names and table definitions are looked up only after the object-privileges lock is released,
  // so that lock is not held while GetObjectNameFromID locks the objects table.
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint8_t* rec = rows[i].data();
    TObjectPrivilege& p = privileges.ObjectPrivileges.Add();
    p.ObjectType = static_cast<TDatabaseObjectType>(RecordGetInt32(rec, F(*obj_privs_, kOpType)));
    const int32_t oid = RecordGetInt32(rec, F(*obj_privs_, kOpObject));
    // Object id 0 is shown as "ALL".
    p.ObjectName = oid == 0 ? "ALL" : GetObjectNameFromID(oid);
    p.PrivilegeType = MapObjectPrivConstToType(RecordGetInt32(rec, F(*obj_privs_, kOpPriv)));
    p.GrantOption = GetBool(rec, F(*obj_privs_, kOpGrant));
    if (GetBool(rec, F(*obj_privs_, kOpAll))) {
      p.Fields = "ALL";
      continue;
    }
    p.Fields.clear();
    TTableDef def;
    bool haveDef = false;
    // A table definition that cannot be read (EQelDatabaseError) leaves Fields empty instead of
    // failing the whole listing.
    try {
      db_->QueryTableDef(p.ObjectName, false, def);
      haveDef = true;
    } catch (const EQelDatabaseError&) {
    }
    if (!haveDef) continue;
    // Each stored id is matched against the generator ids of the table's current fields; ids of
    // fields no longer in the table drop out. Names come out in the order of the stored ids.
    for (const std::string& fid : SplitList(longTexts[i])) {
      const TInternalFields& fs = def.GetInternalFields();
      for (int k = 0; k < fs.Count(); ++k) {
        const TInternalFieldItem* f = fs.GetIndex(k);
        if (IntToStr(f->GetFieldGeneratorID()) != fid) continue;
        if (!p.Fields.empty()) p.Fields += ",";
        p.Fields += f->GetFieldName();
      }
    }
  }
  TableLockScope l(*db_->GetDiskMgr(), *sys_privs_, kLockRead);
  for (auto& [a, rec] : AllRows(*sys_privs_)) {
    (void)a;
    if (RecordGetInt32(rec.data(), F(*sys_privs_, kSpGroup)) != gid) continue;
    TSystemPrivilege& p = privileges.SystemPrivileges.Add();
    p.PrivilegeType = MapSystemPrivConstToType(RecordGetInt32(rec.data(), F(*sys_privs_, kSpPriv)));
    p.GrantOption = GetBool(rec.data(), F(*sys_privs_, kSpGrant));
  }
}

void TSecurityManager::SetPrivileges(const TPrivileges& privileges, bool replace) {
  const char* place = "TSecurityManager.SetPrivileges";
  CheckOpen(place);
  // Only administrators may set privileges, and every row is written with GrantOption false,
  // whatever the input holds.
  RequireAdministrator(place);
  if (SameText(privileges.GroupName, kAdministratorsGroup))
    QelDatabaseError(kErrCannotChangeAdmins, place, privileges.GroupName);
  if (GetGroupIDFromName(privileges.GroupName) < 0)
    QelDatabaseError(kErrObjectNotFound, place, privileges.GroupName);
  // Rows to write, worked out before anything changes.
  struct Row {
    int32_t objectId, priv;
    bool all;
    std::string text;
  };
  std::vector<Row> rows;
  for (const TObjectPrivilege& p : privileges.ObjectPrivileges.Items) {
    // Starts as all objects and all fields; privilege None (0) is skipped.
    Row r{0, MapObjectPrivTypeToConst(p.PrivilegeType), true, {}};
    if (r.priv == 0) continue;
    const bool allName = SameText(p.ObjectName, "ALL") || p.ObjectName == "*" || p.ObjectName.empty();
    // Create Object is always written with object id 0.
    if (!allName && p.PrivilegeType != opCreateObj) r.objectId = GetObjectIDFromName(p.ObjectName);
    // A field list is kept only for Read data and Update data on a named object; every other row
    // covers all fields.
    if (r.objectId != 0 && !IsAllText(p.Fields) &&
        (p.PrivilegeType == opReadData || p.PrivilegeType == opUpdateData)) {
      TTableDef def;
      // A failure to read the definition raises here, before anything is written.
      db_->QueryTableDef(p.ObjectName, false, def);
      const TInternalFields& fs = def.GetInternalFields();
      int matched = 0, userFields = 0;
      for (int k = 0; k < fs.Count(); ++k) {
        const TInternalFieldItem* f = fs.GetIndex(k);
        // userFields counts every field of the definition.
        ++userFields;
        for (const std::string& n : SplitList(p.Fields))
          if (SameText(n, f->GetFieldName())) {
            if (!r.text.empty()) r.text += ",";
            r.text += IntToStr(f->GetFieldGeneratorID());
            ++matched;
            break;
          }
      }
      // Naming every field is stored as ALL with no list: for fields A and B, Fields "a,b" gives
      // all = true. Names that match no field are dropped without an error.
      r.all = matched == userFields;
      if (r.all) r.text.clear();
    }
    rows.push_back(std::move(r));
  }
  // Both kinds of rows change together, under the groups lock (see AddUser):
  // a group deleted meanwhile cannot keep privileges.
  InTransaction([&] {
    // The groups lock lasts until the body ends, so the group cannot be deleted between this check
    // and the writes. The earlier GetGroupIDFromName only gave an early error.
    TableLockScope lg(*db_->GetDiskMgr(), *groups_, kLockWrite);
    const int32_t gid = GroupIdHeld(privileges.GroupName);
    if (gid < 0) QelDatabaseError(kErrObjectNotFound, place, privileges.GroupName);
    TableLockScope l(*db_->GetDiskMgr(), *obj_privs_, kLockWrite);
    TTableStore& s = obj_privs_->Store();
    // With replace, every object row of the group is deleted first. Without it, the new rows merge
    // with the old ones, and a row with the same key is updated.
    bool changed = replace && DeleteGroupRows(*obj_privs_, kOpGroup, gid);
    for (const Row& r : rows) {
      std::vector<uint8_t> rec = s.NewRecord();
      RecordSetInt32(rec.data(), F(*obj_privs_, kOpGroup), gid);
      // Every row is written as a table privilege, whatever ObjectType the input held.
      RecordSetInt32(rec.data(), F(*obj_privs_, kOpType), doTable);
      RecordSetInt32(rec.data(), F(*obj_privs_, kOpObject), r.objectId);
      RecordSetInt32(rec.data(), F(*obj_privs_, kOpPriv), r.priv);
      SetBool(rec.data(), F(*obj_privs_, kOpAll), r.all);
      SetBool(rec.data(), F(*obj_privs_, kOpGrant), false);
      // FieldsShort defaults to null, which LoadPrivileges and GetPrivileges read as "take the
      // list from FieldsLong".
      RecordSetNull(rec.data(), F(*obj_privs_, kOpShort));
      TBlobValues blobs{{kOpLong, {}}};
      if (!r.all) {
        // Under 100 bytes goes to FieldsShort, 100 or more to the memo. 30 three-digit ids with 29
        // commas make 119 bytes, so that list goes to the memo.
        if (r.text.size() < static_cast<size_t>(kShortFieldsLength))
          RecordSetString(rec.data(), F(*obj_privs_, kOpShort), r.text);
        else
          blobs[0].Data.assign(r.text.begin(), r.text.end());
      }
      // The key fields (group, type, object, privilege) are already set, so this finds an existing
      // row for the same grant.
      const uint32_t a = obj_privs_->Store().FindByKey(0, rec.data());
      if (a != 0) {
        std::vector<uint8_t> old = s.NewRecord();
        s.ReadRecord(a, old.data());
        // An update always passes the FieldsLong value, empty when the list is short or ALL; a new
        // row passes it only when it holds text.
        s.UpdateRecord(a, old.data(), rec.data(), &blobs);
      } else {
        if (blobs[0].Data.empty()) blobs.clear();
        s.AddRecord(rec.data(), &blobs);
      }
      changed = true;
    }
    if (changed) Changed(*obj_privs_);
    // System privileges are written in the same transaction, while the groups and
    // object-privileges locks are still held.
    SetSystemPrivilegesHeld(privileges, replace, gid);
  });
}

void TSecurityManager::SetSystemPrivilegesHeld(const TPrivileges& privileges, bool replace, int32_t gid) {
  // The caller holds the groups lock, and gid belongs to that group.
  TableLockScope l(*db_->GetDiskMgr(), *sys_privs_, kLockWrite);
  TTableStore& s = sys_privs_->Store();
  bool changed = replace && DeleteGroupRows(*sys_privs_, kSpGroup, gid);
  for (const TSystemPrivilege& p : privileges.SystemPrivileges.Items) {
    const int32_t c = MapSystemPrivTypeToConst(p.PrivilegeType);
    if (c == 0) continue;
    std::vector<uint8_t> rec = s.NewRecord();
    RecordSetInt32(rec.data(), F(*sys_privs_, kSpGroup), gid);
    RecordSetInt32(rec.data(), F(*sys_privs_, kSpPriv), c);
    SetBool(rec.data(), F(*sys_privs_, kSpGrant), false);
    // Rows already present are left as they are; without replace, system privileges are only ever
    // added.
    if (sys_privs_->Store().FindByKey(0, rec.data()) == 0) {
      s.AddRecord(rec.data());
      changed = true;
    }
  }
  if (changed) Changed(*sys_privs_);
}

void TSecurityManager::RevokePrivileges(const std::string& groupName) {
  const char* place = "TSecurityManager.RevokePrivileges";
  CheckOpen(place);
  RequireAdministrator(place);
  if (SameText(groupName, kAdministratorsGroup)) QelDatabaseError(kErrCannotChangeAdmins, place, groupName);
  // An empty set written with replace = true deletes every privilege row of the group;
  // SetPrivileges repeats the administrator and group checks.
  TPrivileges empty;
  empty.GroupName = groupName;
  SetPrivileges(empty, true);
}

}  // namespace qel
