// Index keys: building the key image from a record and comparing two keys in
// the index's order (a total order, NaN included).
#include "tables/qelindexunit_keys.h"

#include <cmath>
#include <cstring>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "tables/qeldataunit_fields.h"
#include "tables/qeldataunit_record.h"

namespace qel {

// Copies every key-field setting from another TKeyFieldItem. Any other item type goes to the base
// class Assign, and assigning an item to itself returns at once.
void TKeyFieldItem::Assign(const TCollectionItem& source) {
  const auto* s = dynamic_cast<const TKeyFieldItem*>(&source);
  if (!s) {
    TCollectionItem::Assign(source);
    return;
  }
  if (s == this) return;
  const TKeyFieldItem& src = *s;
  // A string key field needs a size marker offset above 0, because BuildFromRecord reads the
  // string's length from that offset in the record image.
  QEL_ASSERT(src.data_type_ != ftString || src.size_marker_offset_ > 0,
             "Internal status error in assign KeyField");
  field_name_ = src.field_name_;
  data_type_ = src.data_type_;
  field_size_ = src.field_size_;
  case_insensitive_ = src.case_insensitive_;
  descending_ = src.descending_;
  is_variable_ = src.is_variable_;
  rec_buf_offset_ = src.rec_buf_offset_;
  null_flag_offset_ = src.null_flag_offset_;
  size_marker_offset_ = src.size_marker_offset_;
  physical_field_no_ = src.physical_field_no_;
  index_name_ = src.index_name_;
  hidden_ = src.hidden_;
  key_index_ = src.key_index_;
}

// The collection is bound to TKeyFieldItem so that Add and GetItems can cast its items to that
// type.
TKeyFields::TKeyFields() : TCollection(CollectionItemClass<TKeyFieldItem>()) {}

// Returns the first key field whose name matches case-insensitively, or nullptr when none matches.
// When names are duplicated, the later fields are never found.
TKeyFieldItem* TKeyFields::FindField(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(GetItems(i)->GetFieldName(), name)) return GetItems(i);
  return nullptr;
}

// Counts the key fields whose index name matches case-insensitively, giving 0 when no field
// belongs to that index.
int TKeyFields::FindFieldCountForIndex(const std::string& indexName) const {
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(GetItems(i)->GetIndexName(), indexName)) ++n;
  return n;
}

// The base class copies the items. The data offset is copied only when the source is also a
// TKeyFields; otherwise it keeps its current value.
void TKeyFields::Assign(const TCollection& source) {
  if (&source == this) return;
  TCollection::Assign(source);
  if (const auto* src = dynamic_cast<const TKeyFields*>(&source)) data_offset_ = src->data_offset_;
}

namespace {
// Bytes a key field takes in a key image: a string's length word and text, the
// stored size of any other indexable type, 0 for a type that cannot be indexed.
int32_t CoreSize(TFieldType t, int32_t fieldSize) {
  // Example: a string of FieldSize 20 takes 22 bytes, a 2-byte length word plus the text. An
  // integer takes its stored size, and a blob takes 0.
  if (t == ftString) return 2 + fieldSize;
  return IsIndexableFieldType(t) ? GetDefaultInternalFieldSize(t) : 0;
}
}  // namespace

// A key holds the value's bytes inline, so a key field must be stored in the record image and must
// not be a blob.
bool IsIndexableFieldType(int t) {
  return IsStoredFieldType(t) && !IsBlobFieldType(static_cast<TFieldType>(t));
}

// Example: a string of size 20 and an integer give 22 + 4 = 26. Build adds the 10-byte head and
// the null bytes to this sum when it checks the tree's maximum key size.
int32_t CalculateMaximumKeySize(const TKeyFields& keyFields) {
  int32_t sum = 0;
  for (int i = 0; i < keyFields.Count(); ++i) {
    const TKeyFieldItem* k = keyFields.GetItems(i);
    sum += CoreSize(k->GetDataType(), k->GetFieldSize());
  }
  return sum;
}

// Adds 16 to size, takes the whole multiples of 2048, adds one more block and applies a floor of
// 4096. Example: 500 gives (516/2048 + 1) * 2048 = 2048, which is raised to 4096. 4080 gives
// (4096/2048 + 1) * 2048 = 6144.
uint32_t CalculateIndexPageSize(uint32_t size) {
  uint32_t s = ((size + 16) / 2048 + 1) * 2048;
  return s < 4096 ? 4096 : s;
}

// ---- TKeyLayout ----

void TKeyLayout::Build(const TKeyFields& kf, int32_t maxKeySize, TIndexKeyType keyType,
                       TDBStringCompare cmp) {
  // The layout is rebuilt from scratch, so calling Build again replaces the earlier one.
  fields_.clear();
  for (int i = 0; i < kf.Count(); ++i) {
    const TKeyFieldItem* k = kf.GetItems(i);
    // QelDatabaseError raises, so a non-indexable type stops the build before the field is added.
    if (!IsIndexableFieldType(k->GetDataType()))
      QelDatabaseError(kErrInternal, "TBTree.Open",
                       "Field type not found: " + FieldTypeName(k->GetDataType()));
    Field f;
    f.type = k->GetDataType();
    f.size = k->GetFieldSize();
    f.ci = k->GetCaseInsensitive();
    f.desc = k->GetDescending();
    f.variable = f.type == ftString;
    f.recOffset = k->GetRecBufOffset();
    f.nullOffset = k->GetNullFlagOffset();
    f.markerOffset = k->GetSizeMarkerOffset();
    // For fixed types the width comes from the type's internal size, not from the declared
    // FieldSize. For strings, size stays the declared maximum text length.
    if (f.type != ftString) f.size = GetDefaultInternalFieldSize(f.type);
    fields_.push_back(f);
  }
  // Example: 7 key fields need 1 null byte and 8 fields need 2, from count / 8 + 1.
  data_offset_ = KeyDataOffsetFor(kf.Count());
  max_key_size_ = maxKeySize;
  key_type_ = keyType;
  cmp_ = cmp;
  // Example: two fields, a string of 20 and an integer, need 10 + 1 + 26 = 37, so any maximum key
  // size from 37 to 500 is accepted.
  const int32_t needed = kKeyHeaderSize + data_offset_ + CalculateMaximumKeySize(kf);
  if (max_key_size_ < needed || max_key_size_ > kMaxKeySizeLimit)
    QelDatabaseError(kErrInternal, "TBTree.Open", Format("Invalid key size: %d", {max_key_size_}));
}

void TKeyLayout::BuildFromRecord(const uint8_t* rec, uint8_t* key) const {
  // Zeroing the whole buffer clears the null bits and leaves the unused tail of a fixed key at
  // zero, so that equal fixed keys are equal byte for byte.
  std::memset(key, 0, max_key_size_);
  uint8_t* p = key + kKeyHeaderSize + data_offset_;
  const int n = FieldCount();
  for (int i = 0; i < n; ++i) {
    const Field& f = fields_[i];
    // A field whose record null flag is anything but kNullFlagValue counts as null. It keeps its
    // bit clear and takes no data bytes.
    if (rec[f.nullOffset] != kNullFlagValue) continue;
    // Field i sets bit 0x80 >> (i mod 8) in null byte i/8. For example, field 9 sets 0x40 in the
    // second null byte, at key offset 11.
    key[kKeyHeaderSize + (i >> 3)] |= static_cast<uint8_t>(0x80 >> (i & 7));
    if (f.variable) {
      const uint16_t len = GetLE16(rec + f.markerOffset);
      // The length is bounded by FieldSize, the space CalculateMaximumKeySize reserved for this
      // field.
      if (len > f.size)
        QelDatabaseError(kErrCorruption, "TBTree.ConstructKeyBufFromRecBuf",
                         "String length marker out of range");
      PutLE16(p, len);
      std::memcpy(p + 2, rec + f.recOffset, len);
      p += 2 + len;
    } else {
      std::memcpy(p, rec + f.recOffset, f.size);
      p += f.size;
    }
  }
  // Fixed keys always record the full MaxKeySize. Minimal-length keys record the bytes actually
  // used, with the head and null bytes included.
  const int32_t len = key_type_ == ikFixed ? max_key_size_ : static_cast<int32_t>(p - key);
  PutLE16(key, static_cast<uint16_t>(len));
}

void TKeyLayout::BuildFromVariants(const TVariant& values, uint8_t* key) const {
  std::memset(key, 0, max_key_size_);
  uint8_t* p = key + kKeyHeaderSize + data_offset_;
  const int n = FieldCount();
  // A non-array value fills only field 0. With an array, the fields past its last element stay
  // null, which gives a key for a search on a leading part of the key.
  const bool isArray = VarIsArray(values);
  for (int i = 0; i < n; ++i) {
    const TVariant* v = nullptr;
    if (isArray) {
      if (i < values.ArrayCount()) v = &values.ArrayItem(i);
    } else if (i == 0) {
      v = &values;
    }
    if (!v || VarIsEmptyOrNull(*v)) continue;
    const Field& f = fields_[i];
    switch (f.type) {
      case ftString: {
        std::string text = v->AsString();
        // The cut counts bytes, which keeps the copy within the FieldSize bytes reserved for the
        // field.
        if (text.size() > static_cast<size_t>(f.size)) text.resize(f.size);
        PutLE16(p, static_cast<uint16_t>(text.size()));
        std::memcpy(p + 2, text.data(), text.size());
        p += 2 + text.size();
        break;
      }
      case ftSmallint: {
        const int16_t x = v->AsSmallint();
        std::memcpy(p, &x, 2);
        p += 2;
        break;
      }
      case ftWord: {
        const uint16_t x = v->AsWord();
        std::memcpy(p, &x, 2);
        p += 2;
        break;
      }
      case ftInteger:
      case ftAutoInc: {
        const int32_t x = v->AsInteger();
        std::memcpy(p, &x, 4);
        p += 4;
        break;
      }
      case ftBoolean:
        *p++ = v->AsBoolean() ? 1 : 0;
        break;
      case ftFloat:
      case ftCurrency: {
        // Float and currency values are both stored as an 8-byte double.
        const double x = v->AsFloat();
        std::memcpy(p, &x, 8);
        p += 8;
        break;
      }
      case ftDate:
      case ftTime:
      case ftDateTime: {
        const double x = v->AsDateTime();
        std::memcpy(p, &x, 8);
        p += 8;
        break;
      }
      default:
        QelDatabaseError(kErrInvalidFieldType, "TBTree.ConstructKeyBufFromVariants", FieldTypeName(f.type));
    }
    // The bit is set only after the value's bytes are written, so a conversion that raises leaves
    // no bit set without data behind it.
    key[kKeyHeaderSize + (i >> 3)] |= static_cast<uint8_t>(0x80 >> (i & 7));
  }
  const int32_t len = key_type_ == ikFixed ? max_key_size_ : static_cast<int32_t>(p - key);
  PutLE16(key, static_cast<uint16_t>(len));
}

// Walks the data of each non-null field to find where the key content ends. The result includes
// the head and null bytes: one integer field gives 10 + 1 + 4 = 15.
int32_t TKeyLayout::KeyContentLength(const uint8_t* key) const {
  int32_t pos = kKeyHeaderSize + data_offset_;
  const int n = FieldCount();
  for (int i = 0; i < n; ++i) {
    if (!(key[kKeyHeaderSize + (i >> 3)] & (0x80 >> (i & 7)))) continue;
    const Field& f = fields_[i];
    if (f.variable) {
      // The length word and the text are each bounded by MaxKeySize before use, so a damaged key
      // raises instead of being read past its end.
      if (pos + 2 > max_key_size_) QelDatabaseError(kErrInternal, "TBTree.KeyLength", "KeySize out of range");
      const uint16_t len = GetLE16(key + pos);
      if (len > f.size) QelDatabaseError(kErrInternal, "TBTree.KeyLength", "KeySize out of range");
      pos += 2 + len;
    } else {
      pos += f.size;
    }
    if (pos > max_key_size_) QelDatabaseError(kErrInternal, "TBTree.KeyLength", "KeySize out of range");
  }
  return pos;
}

// A field's data position depends on every earlier non-null field, so each call walks from field
// 0.
bool TKeyLayout::FieldValue(const uint8_t* key, int field, const uint8_t*& data, int32_t& len) const {
  if (field < 0 || field >= FieldCount())
    QelDatabaseError(kErrInternal, "TBTree.DecodeKeyBuf", "Field not found");
  int32_t pos = kKeyHeaderSize + data_offset_;
  for (int i = 0; i <= field; ++i) {
    const bool has = (key[kKeyHeaderSize + (i >> 3)] & (0x80 >> (i & 7))) != 0;
    const Field& f = fields_[i];
    // For a fixed field the length is its stored width. For a string, the length is the stored
    // length word, and skip steps over that word.
    int32_t l = f.size;
    int32_t skip = 0;
    if (has && f.variable) {
      if (pos + 2 > max_key_size_)
        QelDatabaseError(kErrInternal, "TBTree.DecodeKeyBuf", "KeySize out of range");
      l = GetLE16(key + pos);
      skip = 2;
      if (l > f.size) QelDatabaseError(kErrInternal, "TBTree.DecodeKeyBuf", "KeySize out of range");
    }
    if (has && pos + skip + l > max_key_size_)
      QelDatabaseError(kErrInternal, "TBTree.DecodeKeyBuf", "KeySize out of range");
    if (i == field) {
      // For a null field the method returns false and leaves data and len unchanged.
      if (!has) return false;
      data = key + pos + skip;
      len = l;
      return true;
    }
    if (has) pos += skip + l;
  }
  return false;
}

// Null fields give empty strings, so a null value and an empty string look the same in the result.
std::vector<std::string> TKeyLayout::DecodeAsStrings(const uint8_t* key) const {
  std::vector<std::string> out;
  for (int i = 0; i < FieldCount(); ++i) {
    const uint8_t* d = nullptr;
    int32_t len = 0;
    if (!FieldValue(key, i, d, len)) {
      out.emplace_back();
      continue;
    }
    switch (fields_[i].type) {
      case ftString:
        out.emplace_back(reinterpret_cast<const char*>(d), len);
        break;
      case ftSmallint: {
        int16_t v;
        std::memcpy(&v, d, 2);
        out.push_back(IntToStr(v));
        break;
      }
      case ftWord: {
        uint16_t v;
        std::memcpy(&v, d, 2);
        out.push_back(IntToStr(v));
        break;
      }
      case ftInteger:
      case ftAutoInc: {
        int32_t v;
        std::memcpy(&v, d, 4);
        out.push_back(IntToStr(v));
        break;
      }
      case ftBoolean:
        out.emplace_back(*d ? "True" : "False");
        break;
      // Every remaining indexable type is read as an 8-byte double: float, currency, and the date
      // and time types.
      default: {
        double v;
        std::memcpy(&v, d, 8);
        out.push_back(FloatToStr(v));
        break;
      }
    }
  }
  return out;
}

void TKeyLayout::DecodeIntoRecord(const uint8_t* key, uint8_t* rec) const {
  for (int i = 0; i < FieldCount(); ++i) {
    const Field& f = fields_[i];
    // A field at the record's logical-number offset with null offset 0 has no null flag of its
    // own. Only its 4 bytes are copied, and nothing is written when the key holds it as null.
    if (f.recOffset == kRecLogicalNoOffset && f.nullOffset == 0) {
      const uint8_t* d = nullptr;
      int32_t len = 0;
      if (FieldValue(key, i, d, len)) std::memcpy(rec + f.recOffset, d, 4);
      continue;
    }
    const uint8_t* d = nullptr;
    int32_t len = 0;
    // The field is cleared first, so a string shorter than FieldSize leaves zeros after it rather
    // than the record's earlier bytes.
    std::memset(rec + f.recOffset, 0, f.size);
    if (f.variable) PutLE16(rec + f.markerOffset, 0);
    if (!FieldValue(key, i, d, len)) {
      rec[f.nullOffset] = kNullFlagNull;
      continue;
    }
    rec[f.nullOffset] = kNullFlagValue;
    if (f.variable) PutLE16(rec + f.markerOffset, static_cast<uint16_t>(len));
    std::memcpy(rec + f.recOffset, d, len);
  }
}

namespace {
// Gives -1, 0 or 1 from two comparisons instead of a subtraction, which could overflow.
template <typename T>
inline int Cmp3(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  return (x > y) - (x < y);
}

// Total order of stored doubles: NaN (refused on write, but possible in an
// older file) after every number and equal to itself; -0.0 equals 0.0.
inline int CmpDouble(const uint8_t* a, const uint8_t* b) {
  double x, y;
  std::memcpy(&x, a, sizeof(double));
  std::memcpy(&y, b, sizeof(double));
  const bool nx = std::isnan(x), ny = std::isnan(y);
  // Example: NaN against 1.0 gives 1 - 0 = 1, so NaN sorts after. NaN against NaN gives 0.
  if (nx || ny) return static_cast<int>(nx) - static_cast<int>(ny);
  return (x > y) - (x < y);
}
}  // namespace

int TKeyLayout::Compare(int fieldCount, const TFieldComparisonFlags* flags1,
                        const TFieldComparisonFlags* flags2, const uint8_t* k1, const uint8_t* k2) const {
  int n = FieldCount();
  // A fieldCount at or below 0, or one at least FieldCount, compares every field. Otherwise only
  // the leading fieldCount fields are compared.
  if (fieldCount > 0 && fieldCount < n) n = fieldCount;
  const uint8_t* p1 = k1 + kKeyHeaderSize + data_offset_;
  const uint8_t* p2 = k2 + kKeyHeaderSize + data_offset_;
  // A missing flags vector means no flags. A field past the end of a vector counts as fcDefault.
  const size_t f1n = flags1 ? flags1->size() : 0;
  const size_t f2n = flags2 ? flags2->size() : 0;
  if (n == 1 && f1n == 0 && f2n == 0 && (fields_[0].type == ftInteger || fields_[0].type == ftAutoInc)) {
    // One integer field and no flags: the usual search of a unique integer
    // key, the same order as the loop below.
    const int h1 = (k1[kKeyHeaderSize] & 0x80) != 0;
    const int h2 = (k2[kKeyHeaderSize] & 0x80) != 0;
    // A null sorts before a value, and two nulls are equal.
    const int r = h1 != h2 ? h1 - h2 : h1 ? Cmp3<int32_t>(p1, p2) : 0;
    return fields_[0].desc ? -r : r;
  }
  for (int i = 0; i < n; ++i) {
    // Flags are consulted only while at least one side has one for this field. Example: fcForceEOF
    // against the default gives 2 - 1 = 1, so k1 sorts after whatever the values are. This flag
    // result is not reversed for a descending field.
    if (static_cast<size_t>(i) < f1n || static_cast<size_t>(i) < f2n) {
      int a = static_cast<size_t>(i) < f1n ? (*flags1)[i] : fcDefault;
      int b = static_cast<size_t>(i) < f2n ? (*flags2)[i] : fcDefault;
      if (a != b) return a - b;
    }
    const Field& f = fields_[i];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i & 7));
    const int h1 = (k1[kKeyHeaderSize + (i >> 3)] & mask) != 0;
    const int h2 = (k2[kKeyHeaderSize + (i >> 3)] & mask) != 0;
    int r;
    if (h1 != h2) {
      r = h1 - h2;
    } else if (!h1) {
      // Two nulls are equal and take no bytes, so both pointers stay where they are.
      continue;
    } else {
      switch (f.type) {
        case ftString: {
          const uint16_t l1 = GetLE16(p1), l2 = GetLE16(p2);
          if (l1 > f.size || l2 > f.size)
            QelDatabaseError(kErrInternal, "TBTree.CompareKeys", "KeySize out of range");
          // The field's case-insensitive setting is passed on, and the texts are compared with
          // their stored lengths rather than as terminated strings.
          r = cmp_(reinterpret_cast<const char*>(p1 + 2), reinterpret_cast<const char*>(p2 + 2), l1, l2, f.ci,
                   false);
          p1 += 2 + l1;
          p2 += 2 + l2;
          break;
        }
        case ftSmallint:
          r = Cmp3<int16_t>(p1, p2);
          p1 += 2;
          p2 += 2;
          break;
        case ftWord:
          r = Cmp3<uint16_t>(p1, p2);
          p1 += 2;
          p2 += 2;
          break;
        case ftInteger:
        case ftAutoInc:
          r = Cmp3<int32_t>(p1, p2);
          p1 += 4;
          p2 += 4;
          break;
        case ftBoolean:
          r = Cmp3<uint8_t>(p1, p2);
          p1 += 1;
          p2 += 1;
          break;
        case ftFloat:
        case ftCurrency:
        case ftDate:
        case ftTime:
        case ftDateTime:
          r = CmpDouble(p1, p2);
          p1 += 8;
          p2 += 8;
          break;
        default:
          QelDatabaseError(kErrInternal, "TBTree.CompareKeys",
                           "Field type not found: " + FieldTypeName(f.type));
      }
    }
    // Only a result from the null bits or the values is reversed for a descending field, so nulls
    // come last in a descending field.
    if (r != 0) return f.desc ? -r : r;
  }
  return 0;
}

}  // namespace qel
