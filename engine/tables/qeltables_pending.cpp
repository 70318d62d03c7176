/*
 * Gives the table layer a field-type name lookup and byte-wise string comparisons. The ANSI
 * variant caps each length at 255 before comparing, and the ASCII variant compares the full
 * lengths. Both fold only the ASCII letters a–z when asked to ignore case.
 */
#include "tables/qeltables_pending.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/sysutils.h"

namespace qel {

// Looks the name up by its position in kNames, so any number outside the table, negative ones
// included, gives "Unknown".
std::string PendingFieldTypeName(int type) {
  static const char* const kNames[] = {"Unknown",    "String",   "SmallInt",    "Integer",  "Word",
                                       "Boolean",    "Float",    "Currency",    "BCD",      "Date",
                                       "Time",       "DateTime", "Bytes",       "VarBytes", "AutoInc",
                                       "Blob",       "Memo",     "Graphic",     "FmtMemo",  "ParadoxOle",
                                       "DBaseOle",   "TypedBinary", "Cursor",   "FixedChar", "WideString",
                                       "Largeint"};
  if (type >= 0 && type < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[type];
  return "Unknown";
}

namespace {
// Upper-cases only the ASCII letters a–z; bytes above 127 are left as they are.
inline unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Returns -1, 0 or 1. With prefix set, a match over the shorter length counts as equal, so "AB"
// against "ABC" gives 0; without it the shorter string sorts first and gives -1.
int CompareBytes(const char* s1, const char* s2, int len1, int len2, bool ci, bool prefix) {
  int n = std::min(len1, len2);
  for (int i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(s1[i]);
    unsigned char b = static_cast<unsigned char>(s2[i]);
    if (ci) {
      a = Fold(a);
      b = Fold(b);
    }
    if (a != b) return a < b ? -1 : 1;
  }
  if (prefix) return 0;
  return len1 == len2 ? 0 : (len1 < len2 ? -1 : 1);
}
}  // namespace

// Lengths above 255 are cut, so two strings that differ only after byte 255 compare equal.
int PendingANSICompareStrings(const char* s1, const char* s2, int len1, int len2, bool ci, bool prefix) {
  return CompareBytes(s1, s2, std::min(len1, 255), std::min(len2, 255), ci, prefix);
}

int PendingASCIICompareStrings(const char* s1, const char* s2, int len1, int len2, bool ci, bool prefix) {
  return CompareBytes(s1, s2, len1, len2, ci, prefix);
}

bool PendingAnsiSameText(std::string_view a, std::string_view b) { return SameText(a, b); }

}  // namespace qel
