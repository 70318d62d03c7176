// Field types: their names both ways and which of them are blob types.
#include "platform/db/fieldtypes.h"

#include "platform/rtl/sysutils.h"

namespace qel {

namespace {
// Indexed by ordinal; keep in step with TFieldType.
const char* const kFieldTypeNames[kLastFieldType + 1] = {
    "Unknown",    "String",   "SmallInt", "Integer",    "Word",      "Boolean",     "Float",   "Currency",
    "BCD",        "Date",     "Time",     "DateTime",   "Bytes",     "VarBytes",    "AutoInc", "Blob",
    "Memo",       "Graphic",  "FmtMemo",  "ParadoxOle", "DBaseOle",  "TypedBinary", "Cursor",  "FixedChar",
    "WideString", "Largeint", "ADT",      "Array",      "Reference", "DataSet"};
}  // namespace

std::string FieldTypeName(int type) {
  if (type < 0 || type > kLastFieldType) return kFieldTypeNames[ftUnknown];
  return kFieldTypeNames[type];
}

bool FieldTypeFromName(const std::string& name, TFieldType& type) {
  for (int i = 0; i <= kLastFieldType; ++i) {
    if (SameText(name, kFieldTypeNames[i])) {
      type = static_cast<TFieldType>(i);
      return true;
    }
  }
  return false;
}

bool IsBlobFieldType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
}

}  // namespace qel
