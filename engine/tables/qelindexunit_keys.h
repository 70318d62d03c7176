// Index keys: key fields, the key image and the key comparison.
//
// Key image (little-endian):
//   offset  size  content
//   0       2     key length L
//   2       4     internal nodes: records below the child; leaves and search keys: 0
//   6       4     leaves: record address; internal nodes: child node address
//   10      D     null bits, one per key field in key order, MSB first (field 0 is
//                 0x80 of byte 10); set = the field has a value
//   10+D    ...   data of every key field with a value, in key order, no gaps:
//                 fixed types their FieldSize bytes, strings a 2-byte length + bytes
// D = (number of key fields, hidden field included) / 8 + 1.
// ikFixed keys all take MaximumKeySize bytes (tail zero); ikMinStringLen keys
// take L = 10 + D + data bytes.
//
// MaximumKeySize = 10 + D + sum of core sizes (strings 2 + FieldSize, smallint
// and word 2, integer and autoinc 4, boolean 1, float types 8); at most 500.
//
// Comparison (CompareKeys): per key field up to the field count: comparison
// flags first (fcForceBOF 0 / fcDefault 1 / fcForceEOF 2, difference of the two
// sides decides at once), then null bits (null first), then the values by type;
// a descending field reverses its own result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/collection.h"
#include "platform/rtl/object.h"
#include "platform/rtl/variant.h"
#include "tables/qeltables_common.h"

namespace qel {

inline constexpr int kKeyHeaderSize = 10;
inline constexpr int kKeyLenOffset = 0;
inline constexpr int kKeyCountOffset = 2;
inline constexpr int kKeyAddrOffset = 6;
inline constexpr int kMaxKeySizeLimit = 500;
inline constexpr int kMaxKeyFields = 32;

enum TFieldComparisonValue : uint8_t { fcForceBOF = 0, fcDefault = 1, fcForceEOF = 2 };
using TFieldComparisonFlags = std::vector<TFieldComparisonValue>;

enum TIndexKeyType { ikFixed, ikMinStringLen };
enum TIndexSearchType : int { stLT, stLE, stEQ, stGE, stGT, stLEG };
enum TReadAheadDirection : int { rdNone, rdBackwards, rdForwards, rdCenter };

struct TSearchModifier {
  bool LimitedSearch = false;
  int32_t IncludedKeyFieldCount = 0;
};

class TKeyFieldItem : public TCollectionItem {
 public:
  const std::string& GetFieldName() const { return field_name_; }
  void SetFieldName(const std::string& v) { field_name_ = v; }
  TFieldType GetDataType() const { return data_type_; }
  void SetDataType(TFieldType v) { data_type_ = v; }
  int32_t GetFieldSize() const { return field_size_; }
  void SetFieldSize(int32_t v) { field_size_ = v; }
  bool GetCaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool v) { case_insensitive_ = v; }
  bool GetDescending() const { return descending_; }
  void SetDescending(bool v) { descending_ = v; }
  bool GetIsVariable() const { return is_variable_; }
  void SetIsVariable(bool v) { is_variable_ = v; }
  int32_t GetRecBufOffset() const { return rec_buf_offset_; }
  void SetRecBufOffset(int32_t v) { rec_buf_offset_ = v; }
  int32_t GetNullFlagOffset() const { return null_flag_offset_; }
  void SetNullFlagOffset(int32_t v) { null_flag_offset_ = v; }
  int32_t GetSizeMarkerOffset() const { return size_marker_offset_; }
  void SetSizeMarkerOffset(int32_t v) { size_marker_offset_ = v; }
  int32_t GetPhysicalFieldNo() const { return physical_field_no_; }
  void SetPhysicalFieldNo(int32_t v) { physical_field_no_ = v; }
  const std::string& GetIndexName() const { return index_name_; }
  void SetIndexName(const std::string& v) { index_name_ = v; }
  bool GetHidden() const { return hidden_; }
  void SetHidden(bool v) { hidden_ = v; }
  int32_t GetKeyIndex() const { return key_index_; }
  void SetKeyIndex(int32_t v) { key_index_ = v; }

  // Consistency stop "Internal status error in assign KeyField" for a string
  // key field without a length marker.
  void Assign(const TCollectionItem& src) override;

 private:
  std::string field_name_;
  TFieldType data_type_ = ftUnknown;
  int32_t field_size_ = 0;
  bool case_insensitive_ = false;
  bool descending_ = false;
  bool is_variable_ = false;
  int32_t rec_buf_offset_ = 0;
  int32_t null_flag_offset_ = 0;
  int32_t size_marker_offset_ = 0;
  int32_t physical_field_no_ = 0;
  std::string index_name_;
  bool hidden_ = false;
  int32_t key_index_ = 0;
};

class TKeyFields : public TCollection {
 public:
  TKeyFields();

  TKeyFieldItem* Add() { return static_cast<TKeyFieldItem*>(TCollection::Add()); }
  TKeyFieldItem* GetItems(int i) const { return static_cast<TKeyFieldItem*>(TCollection::GetItems(i)); }
  TKeyFieldItem* FindField(const std::string& name) const;
  int FindFieldCountForIndex(const std::string& indexName) const;
  int32_t GetDataOffset() const { return data_offset_; }
  void SetDataOffset(int32_t v) { data_offset_ = v; }
  void Assign(const TCollection& src) override;

 private:
  int32_t data_offset_ = 0;
};

// Sum of the key fields' core sizes (without the 10-byte head and null bits).
int32_t CalculateMaximumKeySize(const TKeyFields& keyFields);
// ((size + 16) div 2048 + 1) * 2048, at least 4096.
uint32_t CalculateIndexPageSize(uint32_t size);
// (number of key fields) / 8 + 1.
inline int32_t KeyDataOffsetFor(int keyFieldCount) {
  return keyFieldCount / 8 + 1;
}
// Whether a field type can be a key field.
bool IsIndexableFieldType(int dataType);

// The compiled form of a tree's key fields, used to build and compare keys.
class TKeyLayout {
 public:
  struct Field {
    TFieldType type;
    int32_t size;  // FieldSize
    bool ci;
    bool desc;
    bool variable;
    int32_t recOffset, nullOffset, markerOffset;
  };
  void Build(const TKeyFields& keyFields, int32_t maxKeySize, TIndexKeyType keyType, TDBStringCompare cmp);
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int32_t DataOffset() const { return data_offset_; }
  int32_t MaxKeySize() const { return max_key_size_; }
  TIndexKeyType KeyType() const { return key_type_; }
  const Field& At(int i) const { return fields_[i]; }

  // Builds a key from a record image into `key` (MaxKeySize bytes). A string
  // whose length marker exceeds its field is corruption (8451).
  void BuildFromRecord(const uint8_t* rec, uint8_t* key) const;
  // Builds a search key from values: a variant array gives field i its element
  // i (null beyond the array), any other value goes to field 0 and the other
  // fields are null. Null and Empty set no null bit. A string longer than its
  // field is cut to FieldSize bytes. 10000 (the type's name) for a key field
  // type that cannot take a value; conversion errors pass through.
  void BuildFromVariants(const TVariant& values, uint8_t* key) const;
  // Three-way comparison of two keys on `fieldCount` fields (all when <= 0).
  // A stored string length beyond its field is 8581 "KeySize out of range".
  int Compare(int fieldCount, const TFieldComparisonFlags* flags1, const TFieldComparisonFlags* flags2,
              const uint8_t* k1, const uint8_t* k2) const;
  // Number of data bytes of the key (bounded by MaxKeySize, else 8581).
  int32_t KeyContentLength(const uint8_t* key) const;
  // The value of key field `field` inside `key`: false when null; `data` and
  // `len` give its bytes (a string without its length word). Bounded (8581).
  bool FieldValue(const uint8_t* key, int field, const uint8_t*& data, int32_t& len) const;
  // Each key field's value as text ("" for null), for display.
  std::vector<std::string> DecodeAsStrings(const uint8_t* key) const;
  // Writes the key's values into the record image at the key fields' offsets
  // (null flags 1 or 0; strings with their length markers).
  void DecodeIntoRecord(const uint8_t* key, uint8_t* rec) const;

 private:
  std::vector<Field> fields_;
  int32_t data_offset_ = 1;
  int32_t max_key_size_ = 0;
  TIndexKeyType key_type_ = ikFixed;
  TDBStringCompare cmp_ = nullptr;
};

}  // namespace qel
