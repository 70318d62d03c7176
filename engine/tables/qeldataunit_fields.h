// Field descriptions and the record layout of a table.
//
// Record image of a table with n fields (RecordSize bytes, little-endian):
//   offset    size  content
//   0         1     status: 1 = live record
//   1         1     reserved, 0
//   2         4     table mark: TableID * 16 + 9
//   6         4     logical record number (from the table header, never reused)
//   10        4     modification flag: 0 when added, +1 on every update
//   14        n     null flags, one byte per field in physical order:
//                   0 null, 1 value (2 before / 4 after every value: key buffers only)
//   14 + n    ...   field data in physical order, no padding; a string is
//                   preceded by its 2-byte length marker
//
// Field data by type (width in bytes):
//   ftString 1           FieldSize = declared length + 1 (2..256), marker holds the length
//   ftSmallint 2, ftWord 4: 2 (signed / unsigned)   ftInteger 3, ftAutoInc 14: 4 (signed)
//   ftBoolean 5: 1       ftFloat 6, ftCurrency 7, ftDate 9, ftTime 10, ftDateTime 11: 8 (IEEE double)
//   ftBlob 15, ftMemo 16, ftGraphic 17, ftFmtMemo 18: 8 = first block address (4) + length (4)
//
// Layout (SetDefaultOffsets): o = 14 + n; per field i in order: a string gets
// its marker at o (o += 2); DataOffset = o, NullFlagOffset = 14 + i, o += width.
// RecordSize = final o.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/collection.h"
#include "platform/rtl/object.h"
#include "tables/qeltables_common.h"

namespace qel {

inline constexpr int kRecordHeaderSize = 14;
inline constexpr int kRecStatusOffset = 0;
inline constexpr int kRecTableMarkOffset = 2;
inline constexpr int kRecLogicalNoOffset = 6;
inline constexpr int kRecModFlagOffset = 10;
inline constexpr uint8_t kRecStatusLive = 1;
inline constexpr int kMaxFieldCount = 255;
inline constexpr int kBlobRefSize = 8;

// Null flag values in record and key buffers.
inline constexpr uint8_t kNullFlagNull = 0;
inline constexpr uint8_t kNullFlagValue = 1;
inline constexpr uint8_t kNullFlagLowest = 2;
inline constexpr uint8_t kNullFlagHighest = 4;

// Default width of a type in a record (type taken modulo 128); 0 for strings
// and types that are not stored.
int GetDefaultInternalFieldSize(int dataType);
// A type a field may have (the stored types of the layout table).
bool IsStoredFieldType(int dataType);

class TInternalFieldItem : public TCollectionItem {
 public:
  TInternalFieldItem() = default;
  ~TInternalFieldItem() override = default;

  const std::string& GetFieldName() const { return field_name_; }
  void SetFieldName(const std::string& v) { field_name_ = v; }
  int32_t GetFieldNo() const { return field_no_; }
  void SetFieldNo(int32_t v) { field_no_ = v; }
  int32_t GetFieldIndex() const { return field_index_; }
  void SetFieldIndex(int32_t v) { field_index_ = v; }
  TFieldType GetDataType() const { return data_type_; }
  // Raises 10000 (the type's name) for a type that cannot be stored; sets
  // FieldSize to the type's default width.
  void SetDataType(int v);
  int32_t GetFieldSize() const { return field_size_; }
  void SetFieldSize(int32_t v) { field_size_ = v; }
  int32_t GetNumDecimalPlaces() const { return num_decimal_places_; }
  void SetNumDecimalPlaces(int32_t v) { num_decimal_places_ = v; }
  bool GetRequired() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  int32_t GetSizeMarkerOffset() const { return size_marker_offset_; }
  void SetSizeMarkerOffset(int32_t v) { size_marker_offset_ = v; }
  int32_t GetDataOffset() const { return data_offset_; }
  void SetDataOffset(int32_t v) { data_offset_ = v; }
  int32_t GetNullFlagOffset() const { return null_flag_offset_; }
  void SetNullFlagOffset(int32_t v) { null_flag_offset_ = v; }
  bool GetIsVariable() const { return is_variable_; }
  void SetIsVariable(bool v) { is_variable_ = v; }
  int32_t GetFieldGeneratorID() const { return field_generator_id_; }
  void SetFieldGeneratorID(int32_t v) { field_generator_id_ = v; }
  bool GetHidden() const { return hidden_; }
  void SetHidden(bool v) { hidden_ = v; }
  const std::string& GetSourceField() const { return source_field_; }
  void SetSourceField(const std::string& v) { source_field_ = v; }
  int32_t GetPrivilegeFlags() const { return privilege_flags_; }
  void SetPrivilegeFlags(int32_t v) { privilege_flags_ = v; }

  // FieldSize - 1 for strings, FieldSize otherwise.
  int32_t GetWriteableFieldSize() const;
  bool IsBlob() const { return IsBlobFieldType(data_type_); }

  // Copies every property (from anything else: the collection item's rule).
  void Assign(const TCollectionItem& src) override;

 private:
  std::string field_name_;
  int32_t field_no_ = 0;
  int32_t field_index_ = 0;
  TFieldType data_type_ = ftUnknown;
  int32_t field_size_ = 0;
  int32_t num_decimal_places_ = 0;
  bool required_ = false;
  int32_t size_marker_offset_ = 0;
  int32_t data_offset_ = 0;
  int32_t null_flag_offset_ = 0;
  bool is_variable_ = false;
  int32_t field_generator_id_ = 0;
  bool hidden_ = false;
  std::string source_field_;
  int32_t privilege_flags_ = 0;
};

// A random field identity in 0..2147483646.
int32_t NewFieldGeneratorID();

// The fields of one table in physical order.
class TInternalFields : public TCollection {
 public:
  TInternalFields();
  ~TInternalFields() override = default;

  // Appends a new item (every item added gets a fresh random FieldGeneratorID).
  TInternalFieldItem* Add() { return static_cast<TInternalFieldItem*>(TCollection::Add()); }
  // By collection position; raises EListError when out of range.
  TInternalFieldItem* GetIndex(int i) const { return static_cast<TInternalFieldItem*>(GetItems(i)); }
  void SetIndex(int i, const TInternalFieldItem& item) { SetItems(i, item); }
  // By logical FieldIndex through the field map (consistency stop when out of range).
  TInternalFieldItem* GetField(int fieldIndex) const;
  int GetFieldIndexValue(int position) const;
  // First field named `name` (case-insensitive), or nullptr.
  TInternalFieldItem* FindField(const std::string& name) const;

  // Lays the record out (see the top of this file). Raises 10000 (place
  // "TInternalFieldItem.SetDefaultOffsets") for a type that cannot be stored.
  void SetDefaultOffsets();
  int32_t GetRecordSize() const { return record_size_; }
  void SetRecordSize(int32_t v) { record_size_ = v; }
  bool GetUsesBlobs() const { return uses_blobs_; }
  void SetUsesBlobs(bool v) { uses_blobs_ = v; }
  int32_t GetAutoIncFieldNo() const { return auto_inc_field_no_; }
  void SetAutoIncFieldNo(int32_t v) { auto_inc_field_no_ = v; }

  // Rebuilds UsesBlobs, AutoIncFieldNo and the field map. Consistency stops:
  // "Field indexes degenerate", "Invalid field index".
  void Open();
  void Close();
  // Copies the items (and, from TInternalFields, the field map); RecordSize 0,
  // UsesBlobs false, AutoIncFieldNo -1 afterwards.
  void Assign(const TCollection& src) override;

  // Checks that the offsets of every field lie inside RecordSize (a layout
  // read from a stored definition is outside input). Raises 8451.
  void CheckLayoutBounds(const char* place) const;

 protected:
  explicit TInternalFields(TCollectionItemClass itemClass);
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  int32_t record_size_ = 0;
  bool uses_blobs_ = false;
  int32_t auto_inc_field_no_ = -1;
  std::vector<int32_t> field_map_;
};

class TSearchFieldItem : public TInternalFieldItem {
 public:
  bool GetInIndex() const { return in_index_; }
  void SetInIndex(bool v) { in_index_ = v; }
  bool GetDescending() const { return descending_; }
  void SetDescending(bool v) { descending_ = v; }
  void Assign(const TCollectionItem& src) override;

 private:
  bool in_index_ = false;
  bool descending_ = false;
};

class TSearchFields : public TInternalFields {
 public:
  TSearchFields();
  TSearchFieldItem* Add() { return static_cast<TSearchFieldItem*>(TInternalFields::Add()); }
  TSearchFieldItem* GetItems(int i) const { return static_cast<TSearchFieldItem*>(GetIndex(i)); }
  void SetItems(int i, const TSearchFieldItem& item) { SetIndex(i, item); }
  TSearchFieldItem* FindField(const std::string& name) const {
    return static_cast<TSearchFieldItem*>(TInternalFields::FindField(name));
  }
};

}  // namespace qel
