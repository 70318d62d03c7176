// Reading, writing and validating field values in a record image; every reader
// is bounded by the field's size.
#include "tables/qeldataunit_record.h"

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

// Clearing the data bytes as well as the flag makes a null field's image the same whatever it held
// before. A string's length marker is reset to 0 as well.
void RecordSetNull(uint8_t* rec, const TInternalFieldItem& f) {
  rec[f.GetNullFlagOffset()] = kNullFlagNull;
  std::memset(rec + f.GetDataOffset(), 0, f.GetFieldSize());
  if (f.GetIsVariable()) PutLE16(rec + f.GetSizeMarkerOffset(), 0);
}

void RecordSetFieldData(uint8_t* rec, const TInternalFieldItem& f, const void* data, int32_t len) {
  // A large-value field holds an 8-byte reference rather than its value, and goes through
  // RecordSetBlobRef instead.
  if (f.IsBlob())
    QelDatabaseError(kErrInternal, "RecordSetFieldData", "Unable to use this method to access blob fields");
  // The length is checked before any byte is written, so a refused call leaves the record
  // unchanged.
  if (len < 0 || len > f.GetFieldSize())
    QelDatabaseError(kErrInternal, "RecordSetFieldData", "Field data length is out of range");
  if (f.GetIsVariable()) {
    PutLE16(rec + f.GetSizeMarkerOffset(), static_cast<uint16_t>(len));
  } else {
    // A fixed-width type always copies FieldSize bytes, so `data` must supply that many, whatever
    // len says.
    len = f.GetFieldSize();
  }
  rec[f.GetNullFlagOffset()] = kNullFlagValue;
  // Zeroing the field first stops a shorter string from leaving the tail of an older value.
  // Writing "ab" over "abcd" leaves "ab" followed by zeros.
  if (len < f.GetFieldSize()) std::memset(rec + f.GetDataOffset(), 0, f.GetFieldSize());
  std::memcpy(rec + f.GetDataOffset(), data, len);
}

int32_t RecordGetFieldData(const uint8_t* rec, const TInternalFieldItem& f, void* out) {
  if (f.IsBlob())
    QelDatabaseError(
        kErrInternal, "RecordGetFieldData",
        Format("Unable to use this method to access blob fields. Field : %d", {f.GetFieldIndex()}));
  // A null field returns length 0 and leaves `out` untouched.
  if (rec[f.GetNullFlagOffset()] == kNullFlagNull) return 0;
  int32_t len = f.GetFieldSize();
  if (f.GetIsVariable()) {
    len = GetLE16(rec + f.GetSizeMarkerOffset());
    // The marker comes from the record image. Bounding it by FieldSize stops the copy from running
    // into the next field or past the record.
    if (len > f.GetFieldSize())
      QelDatabaseError(kErrCorruption, "RecordGetFieldData",
                       Format("Length marker of field %s is out of range", {f.GetFieldName()}));
  }
  if (out) std::memcpy(out, rec + f.GetDataOffset(), len);
  return len;
}

void RecordSetInt32(uint8_t* rec, const TInternalFieldItem& f, int32_t v) {
  RecordSetFieldData(rec, f, &v, 4);
}
void RecordSetDouble(uint8_t* rec, const TInternalFieldItem& f, double v) {
  RecordSetFieldData(rec, f, &v, 8);
}
void RecordSetString(uint8_t* rec, const TInternalFieldItem& f, const std::string& v) {
  RecordSetFieldData(rec, f, v.data(), static_cast<int32_t>(v.size()));
}

int32_t RecordGetInt32(const uint8_t* rec, const TInternalFieldItem& f) {
  int32_t v = 0;
  // The value is read only when the stored length is exactly 4, so a null field, or a field of
  // another width, gives 0.
  if (RecordGetFieldData(rec, f, nullptr) == 4) std::memcpy(&v, rec + f.GetDataOffset(), 4);
  return v;
}
double RecordGetDouble(const uint8_t* rec, const TInternalFieldItem& f) {
  double v = 0;
  if (RecordGetFieldData(rec, f, nullptr) == 8) std::memcpy(&v, rec + f.GetDataOffset(), 8);
  return v;
}
// A null string comes back empty because its length is 0.
std::string RecordGetString(const uint8_t* rec, const TInternalFieldItem& f) {
  int32_t len = RecordGetFieldData(rec, f, nullptr);
  return std::string(reinterpret_cast<const char*>(rec + f.GetDataOffset()), len);
}

TBlobRef RecordGetBlobRef(const uint8_t* rec, const TInternalFieldItem& f) {
  TBlobRef r;
  if (rec[f.GetNullFlagOffset()] == kNullFlagNull) return r;
  r.address = GetLE32(rec + f.GetDataOffset());
  r.length = GetLE32(rec + f.GetDataOffset() + 4);
  return r;
}

void RecordSetBlobRef(uint8_t* rec, const TInternalFieldItem& f, TBlobRef ref) {
  // A nonzero length keeps its address and sets flag 1. CheckRecordImage accepts exactly this
  // pairing.
  if (ref.length == 0) ref.address = 0;
  rec[f.GetNullFlagOffset()] = ref.length == 0 ? kNullFlagNull : kNullFlagValue;
  PutLE32(rec + f.GetDataOffset(), ref.address);
  PutLE32(rec + f.GetDataOffset() + 4, ref.length);
}

}  // namespace qel
