// The engine's side of the security manager: the definitions of the four
// security tables, the stored password words, and the privileges of the
// logged-on group as the database component checks them. Not installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "security/qelsecurity.h"

namespace qel {

class TTableDef;

// The definitions of the four security tables, in the order of qelsecurity.h.
void SecurityTableDefs(std::vector<std::unique_ptr<TTableDef>>& defs);
bool IsSecurityTableName(const std::string& name);

// The stored password words of `password`.
void PasswordWords(TSha1Stream& sha, const std::string& password, int32_t words[5]);

// ---- The logged-on group's privileges as loaded.
struct TInternalObjPriv {
  int32_t ObjectType = 0;
  int32_t ObjectID = 0;
  int32_t PrivilegeID = 0;
  bool GrantOption = false;
  bool AllFields = false;
  std::vector<std::string> FieldIDs;
};

struct TInternalSysPriv {
  int32_t PrivilegeID = 0;
  bool GrantOption = false;
};

struct TInternalPrivileges {
  std::vector<TInternalObjPriv> ObjPrivs;
  int32_t TablePrivilegeMask = 0;
  std::vector<TInternalSysPriv> SysPrivs;
  int32_t PrivilegeMask = 0;
  void Clear();
};

}  // namespace qel
