// Building an index description from index options: the definition, its key
// fields (with the hidden record-number field of a non-unique index) and its
// key sizes. Used by the table-defining code and by tests.
#pragma once

#include <string>
#include <vector>

#include "tables/qeldataunit_fields.h"
#include "tables/qelindexunit_indexmgr.h"

namespace qel {

struct TIndexBuildOptions {
  bool Primary = false;
  bool Unique = false;
  bool Descending = false;       // every field, unless DescFields names some
  bool CaseInsensitive = false;  // every string field, unless CaseInsFields names some
  bool Hidden = false;
  TIndexKeyType KeyType = ikFixed;
  std::vector<std::string> DescFields;
  std::vector<std::string> CaseInsFields;
};

// Appends index `name` on `fieldNames` (in key order) to `indexDefs` and its key
// fields to `keyFields`; IndexSequence = its position. The fields must be laid
// out. Errors: 10116 "No such field" (name), 10117 "Field type cannot be
// indexed" (type name), 9602 key size above 500 or more than 32 key fields.
TInternalIndexDef* AddIndexDefinition(const TInternalFields& fields, TInternalIndexDefs& indexDefs,
                                      TKeyFields& keyFields, const std::string& name,
                                      const std::vector<std::string>& fieldNames,
                                      const TIndexBuildOptions& options);

// The hidden index "_LogicalRecNo" a table without indexes gets.
inline constexpr const char* kLogicalRecNoIndexName = "_LogicalRecNo";

}  // namespace qel
