// Field descriptions and the record layout: offsets, sizes and null flags.
#include "tables/qeldataunit_fields.h"

#include <mutex>
#include <random>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

// Looks up the type modulo 128, so a type and that type plus 128 give the same width. Returns the
// fixed byte width of the type, or 0 for any type without one (ftString among them).
int GetDefaultInternalFieldSize(int dataType) {
  switch (dataType % 128) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
    case ftAutoInc:
      return 4;
    case ftBoolean:
      return 1;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftLargeint:
      return 8;
    default:
      return 0;
  }
}

// These are the only types a record layout accepts. SetDataType, SetDefaultOffsets and
// CheckLayoutBounds each raise kErrInvalidFieldType or kErrCorruption on any other type.
bool IsStoredFieldType(int t) {
  switch (t) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return true;
    default:
      return false;
  }
}

// The static generator is shared by every caller, and the mutex serialises its use. Ids are drawn
// from 0..2147483646 and nothing checks them for uniqueness.
int32_t NewFieldGeneratorID() {
  static std::mutex lock;
  static std::mt19937 rng(std::random_device{}());
  std::lock_guard<std::mutex> g(lock);
  return std::uniform_int_distribution<int32_t>(0, 2147483646)(rng);
}

// ---- TInternalFieldItem ----

void TInternalFieldItem::SetDataType(int v) {
  if (!IsStoredFieldType(v))
    QelDatabaseError(kErrInvalidFieldType, "TInternalFieldItem.SetDataType", FieldTypeName(v), this);
  data_type_ = static_cast<TFieldType>(v);
  // Changing the type resets the size to that type's default. A field switched to ftString
  // therefore has size 0 until its size is set afterwards.
  field_size_ = GetDefaultInternalFieldSize(v);
}

int32_t TInternalFieldItem::GetWriteableFieldSize() const {
  // A string field's last byte is not counted as writable. For example, a field_size_ of 21 gives
  // 20.
  return data_type_ == ftString ? field_size_ - 1 : field_size_;
}

// Copies the layout offsets and the generator id as well, so the copy describes the same slot in
// the record. A source that is not a TInternalFieldItem goes to the base Assign, and assigning to
// itself does nothing.
void TInternalFieldItem::Assign(const TCollectionItem& source) {
  const auto* s = dynamic_cast<const TInternalFieldItem*>(&source);
  if (!s) {
    TCollectionItem::Assign(source);
    return;
  }
  if (s == this) return;
  const TInternalFieldItem& src = *s;
  field_name_ = src.field_name_;
  field_no_ = src.field_no_;
  field_index_ = src.field_index_;
  data_type_ = src.data_type_;
  field_size_ = src.field_size_;
  num_decimal_places_ = src.num_decimal_places_;
  required_ = src.required_;
  size_marker_offset_ = src.size_marker_offset_;
  data_offset_ = src.data_offset_;
  null_flag_offset_ = src.null_flag_offset_;
  is_variable_ = src.is_variable_;
  field_generator_id_ = src.field_generator_id_;
  hidden_ = src.hidden_;
  source_field_ = src.source_field_;
  privilege_flags_ = src.privilege_flags_;
}

// ---- TSearchFieldItem ----

void TSearchFieldItem::Assign(const TCollectionItem& src) {
  TInternalFieldItem::Assign(src);
  // The search-only flags are copied only when the source is a TSearchFieldItem too; otherwise
  // in_index_ and descending_ keep their own values.
  if (auto* s = dynamic_cast<const TSearchFieldItem*>(&src)) {
    in_index_ = s->in_index_;
    descending_ = s->descending_;
  }
}

TSearchFields::TSearchFields() : TInternalFields(CollectionItemClass<TSearchFieldItem>()) {}

// ---- TInternalFields ----

TInternalFields::TInternalFields() : TCollection(CollectionItemClass<TInternalFieldItem>()) {}
TInternalFields::TInternalFields(TCollectionItemClass itemClass) : TCollection(std::move(itemClass)) {}

void TInternalFields::Notify(TCollectionItem* item, TCollectionNotification action) {
  TCollection::Notify(item, action);
  // Every newly added field gets a fresh random generator id. An Assign made afterwards overwrites
  // it with the source's id.
  if (action == TCollectionNotification::cnAdded)
    if (auto* f = dynamic_cast<TInternalFieldItem*>(item)) f->SetFieldGeneratorID(NewFieldGeneratorID());
}

TInternalFieldItem* TInternalFields::GetField(int fieldIndex) const {
  QEL_ASSERT(fieldIndex >= 0 && fieldIndex < Count() && fieldIndex < static_cast<int>(field_map_.size()),
             "Invalid field index in GetField");
  // field_map_ turns a logical field index into a collection position. It is filled only by Open
  // (or copied by Assign), so it must be built before this is called.
  int pos = field_map_[fieldIndex];
  QEL_ASSERT(pos >= 0 && pos < Count(), "Invalid field index in GetField");
  return GetIndex(pos);
}

int TInternalFields::GetFieldIndexValue(int position) const {
  QEL_ASSERT(position >= 0 && position < static_cast<int>(field_map_.size()), "Invalid field index");
  return field_map_[position];
}

TInternalFieldItem* TInternalFields::FindField(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(GetIndex(i)->GetFieldName(), name)) return GetIndex(i);
  return nullptr;
}

void TInternalFields::SetDefaultOffsets() {
  const int n = Count();
  // The record holds the header, then one null-flag byte per field, then the data. Example: with
  // header size H, an ftString of size 10 gets its size marker at H+2 and data at H+4, and a
  // following ftInteger gets data at H+14, so record_size_ becomes H+18.
  int32_t o = kRecordHeaderSize + n;
  for (int i = 0; i < n; ++i) {
    TInternalFieldItem* f = GetIndex(i);
    if (!IsStoredFieldType(f->GetDataType()))
      QelDatabaseError(kErrInvalidFieldType, "TInternalFieldItem.SetDefaultOffsets",
                       FieldTypeName(f->GetDataType()), f);
    int32_t width;
    if (f->GetDataType() == ftString) {
      f->SetSizeMarkerOffset(o);
      // Only strings get the 2-byte size marker and keep their own size; every other type is
      // forced to its default width.
      f->SetIsVariable(true);
      o += 2;
      width = f->GetFieldSize();
    } else {
      width = GetDefaultInternalFieldSize(f->GetDataType());
      f->SetFieldSize(width);
      f->SetSizeMarkerOffset(0);
      f->SetIsVariable(false);
    }
    f->SetDataOffset(o);
    f->SetNullFlagOffset(kRecordHeaderSize + i);
    o += width;
  }
  record_size_ = o;
}

void TInternalFields::Open() {
  auto_inc_field_no_ = -1;
  uses_blobs_ = false;
  for (int i = 0; i < Count(); ++i) {
    const TInternalFieldItem* it = GetIndex(i);
    if (it->IsBlob()) uses_blobs_ = true;
    // With several ftAutoInc fields, the one last in position order wins.
    if (it->GetDataType() == ftAutoInc) auto_inc_field_no_ = it->GetFieldIndex();
  }
  const int n = Count();
  field_map_.assign(n, -1);
  for (int pos = 0; pos < n; ++pos) {
    int fi = GetIndex(pos)->GetFieldIndex();
    QEL_ASSERT(fi >= 0 && fi < n, "Invalid field index");
    // Each field index must lie in 0..n-1 and appear once, so the indexes form a permutation of
    // the positions.
    QEL_ASSERT(field_map_[fi] == -1, "Field indexes degenerate");
    field_map_[fi] = pos;
  }
}

void TInternalFields::Close() {
  Clear();
  field_map_.clear();
}

void TInternalFields::Assign(const TCollection& source) {
  if (&source == this) return;
  TCollection::Assign(source);
  const auto* src = dynamic_cast<const TInternalFields*>(&source);
  // Only the map comes from the source. The record size, blob flag and auto-inc number are reset,
  // so SetDefaultOffsets and Open must run again to fill them.
  field_map_ = src ? src->field_map_ : std::vector<int32_t>();
  record_size_ = 0;
  uses_blobs_ = false;
  auto_inc_field_no_ = -1;
}

void TInternalFields::CheckLayoutBounds(const char* place) const {
  const int n = Count();
  // Checks a loaded layout before it is used: 1..kMaxFieldCount fields, and each size in 1..256.
  if (n < 1 || n > kMaxFieldCount)
    QelDatabaseError(kErrCorruption, place, Format("Invalid field count %d", {n}));
  if (record_size_ < kRecordHeaderSize + n) QelDatabaseError(kErrCorruption, place, "Invalid record size");
  for (int i = 0; i < n; ++i) {
    const TInternalFieldItem& f = *GetIndex(i);
    const int32_t size = f.GetFieldSize();
    bool ok = IsStoredFieldType(f.GetDataType()) && size > 0 && size <= 256;
    ok = ok && f.GetNullFlagOffset() >= kRecordHeaderSize && f.GetNullFlagOffset() < kRecordHeaderSize + n;
    // The sum is widened to 64 bits so that a large offset plus a size cannot wrap around and pass
    // the record-size check.
    ok = ok && f.GetDataOffset() >= kRecordHeaderSize + n &&
         static_cast<int64_t>(f.GetDataOffset()) + size <= record_size_;
    // A string needs at least 2 bytes and a size marker inside the record. Any other type must
    // have exactly its default width.
    if (f.GetDataType() == ftString) {
      ok = ok && size >= 2 && f.GetSizeMarkerOffset() >= kRecordHeaderSize + n &&
           static_cast<int64_t>(f.GetSizeMarkerOffset()) + 2 <= record_size_;
    } else {
      ok = ok && size == GetDefaultInternalFieldSize(f.GetDataType());
    }
    if (!ok) QelDatabaseError(kErrCorruption, place, Format("Invalid layout of field %d", {i}));
  }
}

}  // namespace qel
