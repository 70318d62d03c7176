// Field types of the dataset framework.
//
// The ordinal of a TFieldType is stored on disk (one byte per field in table
// definitions and records): never renumber, never insert. The stored types are
// 1-7, 9-11 and 14-18; the others exist so that every ordinal has its name.
//
//   0 ftUnknown     8 ftBCD          16 ftMemo         24 ftWideString
//   1 ftString      9 ftDate         17 ftGraphic      25 ftLargeint
//   2 ftSmallint   10 ftTime         18 ftFmtMemo      26 ftADT
//   3 ftInteger    11 ftDateTime     19 ftParadoxOle   27 ftArray
//   4 ftWord       12 ftBytes        20 ftDBaseOle     28 ftReference
//   5 ftBoolean    13 ftVarBytes     21 ftTypedBinary  29 ftDataSet
//   6 ftFloat      14 ftAutoInc      22 ftCursor
//   7 ftCurrency   15 ftBlob         23 ftFixedChar
#pragma once

#include <cstdint>
#include <string>

#include "qelapi.h"

namespace qel {

enum TFieldType : std::uint8_t {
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
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
};

// The highest ordinal that has a name.
constexpr int kLastFieldType = ftDataSet;

// The type's name without the "ft" prefix ("String", "SmallInt", "AutoInc"...),
// as shown to users and used to read a type back from text. An ordinal without
// a name gives "Unknown".
QEL_API std::string FieldTypeName(int type);

// The type whose name equals `name` without regard to ASCII case; false when none.
QEL_API bool FieldTypeFromName(const std::string& name, TFieldType& type);

// True for the large-value types ftBlob, ftMemo, ftGraphic and ftFmtMemo.
QEL_API bool IsBlobFieldType(TFieldType type);

}  // namespace qel
