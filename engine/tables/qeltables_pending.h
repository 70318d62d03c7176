// Stand-ins for pieces of the platform that are still being built elsewhere
// (field type ordinals, the fixed collation, the storage interfaces). Each
// block names the header that will replace it; the table layer includes only
// this file for them, so that the switch is made in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/object.h"

namespace qel {

// ---- replaced by platform/db/fieldtypes.h -------------------------------
// The framework's field type ordinals; the stored ones are written to disk.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};
// The framework's name of a type ("String", "Integer", ...).
std::string PendingFieldTypeName(int type);

// ---- replaced by platform/rtl/collation.h ---------------------------------
// (string 1, string 2, length 1, length 2, case-insensitive, prefix-only)
using TDBStringCompare = int (*)(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                                 bool prefixOnly);
int PendingANSICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                              bool prefixOnly);
int PendingASCIICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                               bool prefixOnly);
// Locale-aware case-insensitive equality of names.
bool PendingAnsiSameText(std::string_view a, std::string_view b);

}  // namespace qel
