// Reading and writing values in a record image (layout: qeldataunit_fields.h).
// Every reader is bounded: a length marker larger than the field's FieldSize
// is corruption (8451), never an over-read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "storage/qeldisk_header.h"  // GetLE16/GetLE32/PutLE16/PutLE32
#include "tables/qeldataunit_fields.h"

namespace qel {

// The table mark of Part "record image": TableID * 16 + 9.
inline uint32_t TableMark(uint32_t tableID) {
  return tableID * 16 + 9;
}

inline bool RecordFieldIsNull(const uint8_t* rec, const TInternalFieldItem& f) {
  return rec[f.GetNullFlagOffset()] == kNullFlagNull;
}
// Null flag 0 and the data bytes zeroed.
void RecordSetNull(uint8_t* rec, const TInternalFieldItem& f);
// Writes `len` bytes as the field's value. Refused with 8581 when len is above
// FieldSize or the field is a large value.
void RecordSetFieldData(uint8_t* rec, const TInternalFieldItem& f, const void* data, int32_t len);
// The value's length (0 for null; marker for strings; FieldSize otherwise) and,
// when `out` is given, its bytes. A marker above FieldSize raises 8451.
int32_t RecordGetFieldData(const uint8_t* rec, const TInternalFieldItem& f, void* out);

void RecordSetInt32(uint8_t* rec, const TInternalFieldItem& f, int32_t v);
void RecordSetDouble(uint8_t* rec, const TInternalFieldItem& f, double v);
void RecordSetString(uint8_t* rec, const TInternalFieldItem& f, const std::string& v);
int32_t RecordGetInt32(const uint8_t* rec, const TInternalFieldItem& f);
double RecordGetDouble(const uint8_t* rec, const TInternalFieldItem& f);
std::string RecordGetString(const uint8_t* rec, const TInternalFieldItem& f);

// Large-value reference: first block address and length.
struct TBlobRef {
  uint32_t address = 0;
  uint32_t length = 0;
};
TBlobRef RecordGetBlobRef(const uint8_t* rec, const TInternalFieldItem& f);
// A length of 0 stores the null reference (address 0, flag 0).
void RecordSetBlobRef(uint8_t* rec, const TInternalFieldItem& f, TBlobRef ref);

}  // namespace qel
