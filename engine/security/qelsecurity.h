// Users, groups and privileges of a secured database (security level 2).
//
// Four system tables hold them:
//   "$SYSTBL_SECGROUPS"  GroupID autoinc, GroupName string 30
//                        ixGroupName (unique, case-insensitive), ixGroupID (unique)
//   "$SYSTBL_SECUSERS"   UserID autoinc, UserName string 30, Pwd0..Pwd4 integers,
//                        GroupID integer, DateCreated, DateLastModified,
//                        DateLastPWordChange date-times
//                        ixUserName (unique, case-insensitive),
//                        ixGroupUsers (GroupID;UserName), ixPasswordAge
//   "$SYSTBL_SECOBJPRIV" GroupID, ObjectType, ObjectID, PrivilegeID integers,
//                        ALL boolean, FieldsShort string 100, FieldsLong memo,
//                        GrantOption boolean
//                        ixGroupPriv (GroupID;ObjectType;ObjectID;PrivilegeID, unique)
//   "$SYSTBL_SECSYSPRIV" GroupID, PrivilegeID integers, GrantOption boolean
//                        ixGroupPriv (GroupID;PrivilegeID, unique)
//
// An object-privilege row grants one privilege to one group on one table
// (ObjectID = the table's object identifier, 0 = every table). ALL true means
// every field; otherwise the granted fields are a comma-separated list of
// their FieldGeneratorIDs, in FieldsShort when shorter than 100 characters,
// else in FieldsLong.
//
// Password form: the SHA-1 digest of the password's bytes, unsalted, as the
// five chaining words H0..H4 in Pwd0..Pwd4 (see qelcrypt.h for the word
// order). The digests are only as secret as the file is.
//
// The group "administrators" holds every privilege and is never checked; it
// and its first member "administrator" are created at the first logon of
// "administrator", whose password must then equal the database component's
// AdministratorPassword setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "qelapi.h"

namespace qel {

class TQelDataBase;
// Engine types the manager refers to only by pointer or reference; their
// definitions are internal (security/qelsecurity_internal.h and the table
// layer).
class TCatalogTable;
class TSha1Stream;
struct TInternalObjPriv;
struct TInternalPrivileges;

enum TObjectPrivilegeType {
  opNone,
  opCreateObj,
  opDeleteObj,
  opExecuteObj,
  opAlterObj,
  opInsertData,
  opDeleteData,
  opReadData,
  opUpdateData
};
enum TSystemPrivilegeType { spNone, spViewUsers, spEditUsers, spViewGroups, spEditGroups };
enum TDatabaseObjectType { doNone, doTable };

inline constexpr int32_t kObjPrivCreateObj = 2;
inline constexpr int32_t kObjPrivDeleteObj = 4;
inline constexpr int32_t kObjPrivExecuteObj = 8;
inline constexpr int32_t kObjPrivAlterObj = 16;
inline constexpr int32_t kObjPrivInsertData = 256;
inline constexpr int32_t kObjPrivDeleteData = 1024;
inline constexpr int32_t kObjPrivReadData = 2048;
inline constexpr int32_t kObjPrivUpdateData = 4096;
// Every object-privilege bit.
inline constexpr int32_t kAllObjectPrivileges = 2 | 4 | 8 | 16 | 256 | 1024 | 2048 | 4096;
inline constexpr int32_t kAllSystemPrivileges = 1 | 2 | 8 | 16;

inline constexpr const char* kSecGroupsTable = "$SYSTBL_SECGROUPS";
inline constexpr const char* kSecUsersTable = "$SYSTBL_SECUSERS";
inline constexpr const char* kSecObjPrivTable = "$SYSTBL_SECOBJPRIV";
inline constexpr const char* kSecSysPrivTable = "$SYSTBL_SECSYSPRIV";
inline constexpr const char* kAdministratorsGroup = "administrators";
inline constexpr const char* kAdministratorUser = "administrator";
// The default of TQelDataBase::AdministratorPassword: the password the user
// "administrator" receives at the first logon.
inline constexpr const char* kDefaultAdministratorPassword = "qeladm";

QEL_API int32_t MapObjectPrivTypeToConst(TObjectPrivilegeType t);
QEL_API TObjectPrivilegeType MapObjectPrivConstToType(int32_t c);
QEL_API int32_t MapSystemPrivTypeToConst(TSystemPrivilegeType t);
QEL_API TSystemPrivilegeType MapSystemPrivConstToType(int32_t c);
QEL_API std::string ObjectPrivilegeText(TObjectPrivilegeType t);
QEL_API std::string SystemPrivilegeText(TSystemPrivilegeType t);

// ---- Privileges for applications.
struct TObjectPrivilege {
  TDatabaseObjectType ObjectType = doTable;
  std::string ObjectName;  // "ALL" for every table
  TObjectPrivilegeType PrivilegeType = opNone;
  std::string Fields = "ALL";  // "ALL" or comma-separated field names
  bool GrantOption = false;
};

class QEL_API TObjectPrivileges {
 public:
  std::vector<TObjectPrivilege> Items;
  TObjectPrivilege& Add() { return Items.emplace_back(); }
  int Count() const { return static_cast<int>(Items.size()); }
  // Exact name match; null when none.
  TObjectPrivilege* FindPrivilege(TDatabaseObjectType objectType, const std::string& name,
                                  TObjectPrivilegeType type);
  bool CheckForNamedObjectPrivileges(TDatabaseObjectType objectType, const std::string& name) const;
};

struct TSystemPrivilege {
  TSystemPrivilegeType PrivilegeType = spNone;
  bool GrantOption = false;
};

class QEL_API TSystemPrivileges {
 public:
  std::vector<TSystemPrivilege> Items;
  TSystemPrivilege& Add() { return Items.emplace_back(); }
  int Count() const { return static_cast<int>(Items.size()); }
  TSystemPrivilege* FindPrivilege(TSystemPrivilegeType type);
};

struct TPrivileges {
  std::string GroupName;
  TSystemPrivileges SystemPrivileges;
  TObjectPrivileges ObjectPrivileges;
};

// ---- The security manager of a connected secured database
// (TQelDataBase::GetSecurityManager). Every change runs in a transaction of
// its own, or in the caller's. Viewing and editing users and groups needs the
// matching system privilege and changing "administrators" an administrator
// logon (10624 otherwise); every error is an EQelDatabaseError.
class QEL_API TSecurityManager : public TObject {
 public:
  TSecurityManager();
  ~TSecurityManager() override;

  // Called by the database component on a secured connect: none of the
  // arguments is owned; the tables stay open while this is open. A manager is
  // opened once: a second Open (also after Close) is 10624.
  void Open(TQelDataBase* database, TCatalogTable* users, TCatalogTable* groups,
            TCatalogTable* objectPrivileges, TCatalogTable* systemPrivileges, TCatalogTable* objectTable);
  void Close();
  bool IsOpen() const { return open_; }

  // 10036 for a wrong name or password and an expired password. The first
  // logon of "administrator" compares `password` with `administratorPassword`.
  void Logon(const std::string& userName, const std::string& password, const std::string& databaseName,
             const std::string& administratorPassword);
  void Logoff();
  bool LoggedOn() const { return logged_on_; }
  // Moves at every successful logon: what was marked with the privileges of
  // an earlier logon is out of date.
  std::uint64_t LogonCount() const { return logon_count_; }
  bool IsAdministrator() const;
  const std::string& UserName() const { return user_name_; }
  const std::string& GroupName() const { return group_name_; }
  // The logged-on group's privileges as loaded (database component).
  const TInternalPrivileges& Loaded() const;

  int32_t AddGroup(const std::string& name);
  void RenameGroup(const std::string& oldName, const std::string& newName);
  void DeleteGroup(const std::string& name);
  void AddUser(const std::string& userName, const std::string& password, const std::string& groupName);
  // Deleting or moving out the last member of "administrators" is 10124.
  void DeleteUser(const std::string& name);
  void ChangeGroup(const std::string& userName, const std::string& groupName);
  void ChangePassword(const std::string& userName, const std::string& password);
  void ListGroupNames(std::vector<std::string>& list);
  void ListUserNames(const std::string& groupName, std::vector<std::string>& list);
  bool GetUserGroupName(const std::string& userName, std::string& groupName);
  void GetPrivileges(TDatabaseObjectType objectType, const std::string& objectName, TPrivileges& privileges);
  void SetPrivileges(const TPrivileges& privileges, bool replace);
  void RevokePrivileges(const std::string& groupName);
  bool CheckIfLogonHasObjectPrivilege(TDatabaseObjectType objectType, const std::string& objectName,
                                      TObjectPrivilegeType type);
  bool CheckIfLogonHasSystemPrivilege(TSystemPrivilegeType type) const;

  // 0 when unknown.
  int32_t GetObjectIDFromName(const std::string& name);
  std::string GetObjectNameFromID(int32_t id);
  // -1 when unknown.
  int32_t GetGroupIDFromName(const std::string& name);
  std::string GetGroupNameFromID(int32_t id);
  // 9605 when the length is out of range.
  void ValidateUserName(const std::string& name) const;
  void ValidateGroupName(const std::string& name) const;

  // The object-privilege bits of the logged-on group on the table with
  // object identifier `objectId` (its own rows, or the "ALL" rows when none
  // names it), and the rows that apply (database component).
  int32_t TablePrivileges(int32_t objectId, std::vector<const TInternalObjPriv*>* rows = nullptr) const;

  int MinimumUserNameLength = 2;
  int MinimumGroupNameLength = 2;
  int MinimumPasswordLength = 2;
  int PasswordExpiryPeriod = 0;  // days; 0: passwords do not expire

 private:
  void CheckOpen(const char* place) const;
  void RequireSystem(int32_t bit, const char* place) const;
  void RequireAdministrator(const char* place) const;
  void LoadPrivileges();
  // 10124 when `userName` (a member of "administrators") is its only member:
  // deleting or moving out that user would leave no one able to administer
  // the database. REQUIRES: the users table write lock.
  void RefuseLastAdministrator(const char* place, const std::string& userName, int32_t adminId);
  // The identifier of group `name` (-1 when unknown). REQUIRES: a groups
  // table lock held by the caller.
  int32_t GroupIdHeld(const std::string& name);
  // SetPrivileges' system rows. REQUIRES: the groups table lock, in a transaction.
  void SetSystemPrivilegesHeld(const TPrivileges& privileges, bool replace, int32_t gid);
  bool GetUserGroupNameUnchecked(const std::string& userName, std::string& groupName);
  // Runs `body` inside a transaction of its own (or the caller's).
  template <class F>
  void InTransaction(F&& body);

  TQelDataBase* db_ = nullptr;
  TCatalogTable* users_ = nullptr;
  TCatalogTable* groups_ = nullptr;
  TCatalogTable* obj_privs_ = nullptr;
  TCatalogTable* sys_privs_ = nullptr;
  TCatalogTable* objects_ = nullptr;
  bool open_ = false;
  bool bound_ = false;  // Open was called once
  bool logged_on_ = false;
  std::uint64_t logon_count_ = 0;
  std::string user_name_;
  int32_t group_id_ = -1;
  std::string group_name_;
  std::string database_name_;
  std::unique_ptr<TInternalPrivileges> privileges_;
  std::unique_ptr<TSha1Stream> sha_;
};

}  // namespace qel
