// Table definitions: their textual form, the master copy, the definition checks
// made before anything is written, and the storage interfaces a table opens with.
#include "tables/qeltablemgrunit_tabledef.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/component_text.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_btree.h"
#include "tables/qelindexunit_indexdefs.h"

namespace qel {

// Maps an encryption level to the access flags given to disk interfaces. Any level other than
// strong or weak, encNone included, gives 1.
uint32_t AccessFlagsFor(TEncryptionLevel level) {
  switch (level) {
    case encStrong:
      return 5;
    case encWeak:
      return 3;
    default:
      return 1;
  }
}

namespace {

// Builds one identifier per field type, "ft" plus the type's name, from 0 to kLastFieldType. A
// type's ordinal is therefore its position in this list.
std::vector<std::string> FieldTypeIdentifiers() {
  std::vector<std::string> ids;
  for (int i = 0; i <= kLastFieldType; ++i) ids.push_back("ft" + FieldTypeName(i));
  return ids;
}

// Property table that ReadComponentText and WriteComponentText use for each stored field. As a
// function-local static it is built once, on the first call.
const TPropTable& FieldItemTable() {
  using T = TInternalFieldItem;
  static const TPropTable table(
      "TInternalFieldItem",
      {
          StringProp<T>("FieldName", &T::GetFieldName, &T::SetFieldName, std::string()),
          IntegerProp<T>("FieldNo", &T::GetFieldNo, &T::SetFieldNo, 0),
          IntegerProp<T>("FieldIndex", &T::GetFieldIndex, &T::SetFieldIndex, std::nullopt),
          EnumProp<T>(
              "DataType", &T::GetDataType, [](T& t, TFieldType v) { t.SetDataType(v); },
              FieldTypeIdentifiers(), std::nullopt),
          IntegerProp<T>("FieldSize", &T::GetFieldSize, &T::SetFieldSize, std::nullopt),
          IntegerProp<T>("NumDecimalPlaces", &T::GetNumDecimalPlaces, &T::SetNumDecimalPlaces, 0),
          BooleanProp<T>("Required", &T::GetRequired, &T::SetRequired, false),
          IntegerProp<T>("SizeMarkerOffset", &T::GetSizeMarkerOffset, &T::SetSizeMarkerOffset, 0),
          IntegerProp<T>("DataOffset", &T::GetDataOffset, &T::SetDataOffset, std::nullopt),
          IntegerProp<T>("NullFlagOffset", &T::GetNullFlagOffset, &T::SetNullFlagOffset, std::nullopt),
          BooleanProp<T>("IsVariable", &T::GetIsVariable, &T::SetIsVariable, false),
          IntegerProp<T>("FieldGeneratorID", &T::GetFieldGeneratorID, &T::SetFieldGeneratorID, std::nullopt),
          BooleanProp<T>("Hidden", &T::GetHidden, &T::SetHidden, false),
      });
  return table;
}

// Property table for key fields. IndexName links each key field to its index, and
// CheckStoredLayout later groups key fields by this name.
const TPropTable& KeyFieldItemTable() {
  using T = TKeyFieldItem;
  static const TPropTable table(
      "TKeyFieldItem",
      {
          StringProp<T>("FieldName", &T::GetFieldName, &T::SetFieldName, std::string()),
          EnumProp<T>("DataType", &T::GetDataType, &T::SetDataType, FieldTypeIdentifiers(), std::nullopt),
          IntegerProp<T>("FieldSize", &T::GetFieldSize, &T::SetFieldSize, std::nullopt),
          BooleanProp<T>("CaseInsensitive", &T::GetCaseInsensitive, &T::SetCaseInsensitive, false),
          BooleanProp<T>("Descending", &T::GetDescending, &T::SetDescending, false),
          BooleanProp<T>("IsVariable", &T::GetIsVariable, &T::SetIsVariable, false),
          IntegerProp<T>("RecBufOffset", &T::GetRecBufOffset, &T::SetRecBufOffset, std::nullopt),
          IntegerProp<T>("NullFlagOffset", &T::GetNullFlagOffset, &T::SetNullFlagOffset, std::nullopt),
          IntegerProp<T>("SizeMarkerOffset", &T::GetSizeMarkerOffset, &T::SetSizeMarkerOffset, 0),
          IntegerProp<T>("PhysicalFieldNo", &T::GetPhysicalFieldNo, &T::SetPhysicalFieldNo, 0),
          StringProp<T>("IndexName", &T::GetIndexName, &T::SetIndexName, std::string()),
          BooleanProp<T>("Hidden", &T::GetHidden, &T::SetHidden, false),
          IntegerProp<T>("KeyIndex", &T::GetKeyIndex, &T::SetKeyIndex, 0),
      });
  return table;
}

// Property table for index definitions. Maintained is given true and IndexPageSize 4096 in this
// table.
const TPropTable& IndexDefTable() {
  using T = TInternalIndexDef;
  static const TPropTable table(
      "TInternalIndexDef",
      {
          IntegerProp<T>("IndexSequence", &T::GetIndexSequence, &T::SetIndexSequence, std::nullopt),
          StringProp<T>("IndexName", &T::GetIndexName, &T::SetIndexName, std::string()),
          BooleanProp<T>("Unique", &T::GetUnique, &T::SetUnique, false),
          BooleanProp<T>("Primary", &T::GetPrimary, &T::SetPrimary, false),
          BooleanProp<T>("Hidden", &T::GetHidden, &T::SetHidden, false),
          BooleanProp<T>("Maintained", &T::GetMaintained, &T::SetMaintained, true),
          BooleanProp<T>("Memory", &T::GetMemory, &T::SetMemory, false),
          IntegerProp<T>("MaximumKeySize", &T::GetMaximumKeySize, &T::SetMaximumKeySize, std::nullopt),
          IntegerProp<T>("KeyDataOffset", &T::GetKeyDataOffset, &T::SetKeyDataOffset, std::nullopt),
          IntegerProp<T>("IndexPageSize", &T::GetIndexPageSize, &T::SetIndexPageSize, 4096u),
          EnumProp<T>("IndexKeyType", &T::GetIndexKeyType, &T::SetIndexKeyType, {"ikFixed", "ikMinStringLen"},
                      ikFixed),
      });
  return table;
}

// The three collection properties nest the other tables, so one text holds the whole definition.
// The password is not among these properties, so it never appears in the text.
const TPropTable& TableDefTable() {
  using T = TTableDef;
  static const TPropTable table(
      "TTableDef",
      {
          IntegerProp<T>("TableID", &T::GetTableID, &T::SetTableID, 0),
          IntegerProp<T>("OwnerFlag", &T::GetOwnerFlag, &T::SetOwnerFlag, 0u),
          StringProp<T>("TableName", &T::GetTableName, &T::SetTableName, std::string()),
          StringProp<T>("AltName", &T::GetAltName, &T::SetAltName, std::string()),
          StringProp<T>("Version", &T::GetVersion, &T::SetVersion, std::string()),
          FloatProp<T>("CreationDate", &T::GetCreationDate, &T::SetCreationDate, 0.0),
          FloatProp<T>("LastModDate", &T::GetLastModDate, &T::SetLastModDate, 0.0),
          StringProp<T>("CreatedBy", &T::GetCreatedBy, &T::SetCreatedBy, std::string()),
          BooleanProp<T>("Encrypted", &T::GetEncrypted, &T::SetEncrypted, false),
          IntegerProp<T>("SecurityLevel", &T::GetSecurityLevel, &T::SetSecurityLevel, 0),
          BooleanProp<T>("Memory", &T::GetMemory, &T::SetMemory, false),
          IntegerProp<T>("RecordSize", &T::GetRecordSize, &T::SetRecordSize, 0),
          IntegerProp<T>("DefaultBlobSize", &T::GetDefaultBlobSize, &T::SetDefaultBlobSize, 512),
          BooleanProp<T>("UsesBlobs", &T::GetUsesBlobs, &T::SetUsesBlobs, false),
          EnumProp<T>("SortOrder", &T::GetSortOrder, &T::SetSortOrder, {"soANSI", "soASCII"}, soANSI),
          BooleanProp<T>("InternalTable", &T::GetInternalTable, &T::SetInternalTable, false),
          EnumProp<T>("EncryptionLevel", &T::GetEncryptionLevel, &T::SetEncryptionLevel,
                      {"encNone", "encWeak", "encStrong"}, encNone),
          CollectionProp<T>(
              "KeyFields", [](T& t) -> TCollection& { return t.GetKeyFields(); }, KeyFieldItemTable()),
          CollectionProp<T>(
              "InternalFields", [](T& t) -> TCollection& { return t.GetInternalFields(); }, FieldItemTable()),
          CollectionProp<T>(
              "InternalIndexDefs", [](T& t) -> TCollection& { return t.GetInternalIndexDefs(); },
              IndexDefTable()),
      });
  return table;
}

// Never returns. Every damage report becomes kErrCorruption with a common prefix in front of what
// failed.
[[noreturn]] void Damaged(const char* place, const std::string& what) {
  QelDatabaseError(kErrCorruption, place, "Stored table definition is damaged: " + what);
}

}  // namespace

TTableDef::TTableDef(TComponent* owner) : TComponent(owner) {}

// InternalClose may throw, and the destructor swallows the error so that destruction finishes.
TTableDef::~TTableDef() {
  try {
    InternalClose();
  } catch (...) {
  }
}

// Copies the definition itself, password included. Interface pointers, the table header, the
// active state, the master flag and the owned interfaces are not copied. The fields' record size
// is set on its own after the field collection is copied.
void TTableDef::Assign(const TTableDef& s) {
  if (&s == this) return;
  table_id_ = s.table_id_;
  owner_flag_ = s.owner_flag_;
  table_name_ = s.table_name_;
  alt_name_ = s.alt_name_;
  version_ = s.version_;
  os_ = s.os_;
  creation_date_ = s.creation_date_;
  last_mod_date_ = s.last_mod_date_;
  created_by_ = s.created_by_;
  password_ = s.password_;
  encrypted_ = s.encrypted_;
  encryption_level_ = s.encryption_level_;
  security_level_ = s.security_level_;
  memory_ = s.memory_;
  record_size_ = s.record_size_;
  default_blob_size_ = s.default_blob_size_;
  uses_blobs_ = s.uses_blobs_;
  sort_order_ = s.sort_order_;
  internal_table_ = s.internal_table_;
  key_fields_.Assign(s.key_fields_);
  internal_fields_.Assign(s.internal_fields_);
  internal_fields_.SetRecordSize(s.internal_fields_.GetRecordSize());
  internal_index_defs_.Assign(s.internal_index_defs_);
}

// Resets every scalar from a default-built definition, then empties the three collections; the
// fields are closed rather than cleared.
void TTableDef::Clear() {
  TTableDef fresh;
  Assign(fresh);
  key_fields_.Clear();
  internal_fields_.Close();
  internal_index_defs_.Clear();
}

// Finds the first index that has no key fields and gives it every key field whose index name
// matches no index. For example, with index A having two keys and index B none, a key field naming
// "X" becomes B's. When every index has key fields, nothing changes.
void TTableDef::Validate() {
  int firstEmpty = -1;
  for (int i = 0; i < internal_index_defs_.Count() && firstEmpty < 0; ++i)
    if (key_fields_.FindFieldCountForIndex(internal_index_defs_.GetItems(i)->GetIndexName()) == 0)
      firstEmpty = i;
  if (firstEmpty < 0) return;
  const std::string target = internal_index_defs_.GetItems(firstEmpty)->GetIndexName();
  for (int i = 0; i < key_fields_.Count(); ++i) {
    TKeyFieldItem* k = key_fields_.GetItems(i);
    if (!internal_index_defs_.FindIndexDef(k->GetIndexName())) k->SetIndexName(target);
  }
}

std::string TTableDef::WriteDefinitionText() const {
  return WriteComponentText(*this, TableDefTable());
}

// Parses into a fresh definition, so any failure leaves this object unchanged. Parser, database
// and conversion errors all become kErrCorruption. The record size is set on the fields before
// CheckStoredLayout compares offsets. The password is saved and restored because Assign would
// overwrite it with the fresh definition's value.
void TTableDef::ReadDefinitionText(const std::string& text) {
  const char* place = "TTableDef.ReadDefinitionText";
  TTableDef fresh;
  try {
    ReadComponentText(text, fresh, TableDefTable());
  } catch (const EParserError& e) {
    Damaged(place, e.Message());
  } catch (const EQelDatabaseError& e) {
    Damaged(place, e.GetCustomMsg());
  } catch (const EConvertError& e) {
    Damaged(place, e.Message());
  }
  fresh.internal_fields_.SetRecordSize(fresh.record_size_);
  fresh.CheckStoredLayout(place);
  const std::string password = password_;
  Assign(fresh);
  password_ = password;
}

// Checks a new definition before anything is written. There must be 1 to kMaxFieldCount fields,
// with names of 1 to kMaxFieldNameLength characters that are unique ignoring case. The record size
// starts at the header plus one byte per field. Strings add 2 plus their size; for example, a size
// of 41 adds 43. The total is kept as int64_t so a sum cannot overflow.
void TTableDef::CheckDefinition(const char* place) const {
  const int n = internal_fields_.Count();
  if (n < 1 || n > kMaxFieldCount)
    QelDatabaseErrorFmt(kErrFieldCount, place, SqelValueOutOfRangeFmt, nullptr, {n, 1, kMaxFieldCount});
  int64_t recordSize = kRecordHeaderSize + n;
  for (int i = 0; i < n; ++i) {
    const TInternalFieldItem* f = internal_fields_.GetIndex(i);
    const std::string& name = f->GetFieldName();
    if (name.empty() || name.size() > kMaxFieldNameLength)
      QelDatabaseErrorFmt(kErrInvalidFieldName, place, SqelStringInvalidFmt, nullptr,
                          {name.substr(0, 2 * kMaxFieldNameLength), 1, kMaxFieldNameLength});
    for (int j = 0; j < i; ++j)
      if (AnsiSameText(internal_fields_.GetIndex(j)->GetFieldName(), name))
        QelDatabaseError(kErrObjectExists, place, std::string(SqelDuplicateField) + " : " + name);
    // A string's stored size counts one byte more than its length. For that reason, size 2 to 256
    // is reported to the user as length 1 to 255.
    if (f->GetDataType() == ftString) {
      const int32_t size = f->GetFieldSize();
      if (size < 2 || size > 256)
        QelDatabaseError(kErrFieldLength, place,
                         name + ": " + Format(SqelValueOutOfRangeFmt, {static_cast<int>(size) - 1, 1, 255}));
      recordSize += 2 + size;
    } else if (IsStoredFieldType(f->GetDataType())) {
      recordSize += GetDefaultInternalFieldSize(f->GetDataType());
    }
  }
  if (recordSize > kMaxRecordSize)
    QelDatabaseError(kErrFieldLength, place,
                     Format("Record size %d is out of range (max. %d)",
                            {static_cast<int>(std::min<int64_t>(recordSize, INT32_MAX)), kMaxRecordSize}));
  // There may be at most kMaxIndexSlots indexes, and their names must be unique ignoring case.
  const int ni = internal_index_defs_.Count();
  if (ni > kMaxIndexSlots)
    QelDatabaseError(kErrTooManyIndexes, place, Format("Maximum allowed is %d", {kMaxIndexSlots}));
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < i; ++j)
      if (AnsiSameText(internal_index_defs_.GetItems(j)->GetIndexName(),
                       internal_index_defs_.GetItems(i)->GetIndexName()))
        QelDatabaseError(kErrIndexExists, place, internal_index_defs_.GetItems(i)->GetIndexName());
}

// Checks that the stored layout matches exactly what its fields imply. Along with name, block and
// record bounds, field indexes and index sequences must each form a permutation of 0 to count-1.
// The checks work on a copy, so SetDefaultOffsets never changes this definition's own offsets.
void TTableDef::CheckStoredLayout(const char* place) const {
  if (table_name_.empty() || table_name_.size() > kMaxTableNameLength) Damaged(place, "table name");
  if (default_blob_size_ <= 8 || default_blob_size_ > (1 << 20)) Damaged(place, "large-value block size");
  const int n = internal_fields_.Count();
  if (n < 1 || n > kMaxFieldCount) Damaged(place, "field count");
  if (record_size_ < kRecordHeaderSize + n || record_size_ > 65536) Damaged(place, "record size");
  {
    TInternalFields copy;
    copy.Assign(internal_fields_);
    copy.SetRecordSize(record_size_);
    try {
      copy.CheckLayoutBounds(place);
    } catch (const EQelDatabaseError& e) {
      Damaged(place, e.GetCustomMsg());
    }
    std::vector<bool> seen(n, false);
    for (int i = 0; i < n; ++i) {
      const int fi = copy.GetIndex(i)->GetFieldIndex();
      if (fi < 0 || fi >= n || seen[fi]) Damaged(place, "field indexes");
      seen[fi] = true;
    }
    // The stored layout must be the one the fields imply.
    try {
      copy.SetDefaultOffsets();
    } catch (const EQelDatabaseError& e) {
      Damaged(place, e.GetCustomMsg());
    }
    if (copy.GetRecordSize() != record_size_) Damaged(place, "record size");
    for (int i = 0; i < n; ++i) {
      const TInternalFieldItem* a = internal_fields_.GetIndex(i);
      const TInternalFieldItem* b = copy.GetIndex(i);
      if (a->GetDataOffset() != b->GetDataOffset() || a->GetSizeMarkerOffset() != b->GetSizeMarkerOffset() ||
          a->GetNullFlagOffset() != b->GetNullFlagOffset() || a->GetFieldSize() != b->GetFieldSize())
        Damaged(place, "field layout");
    }
  }
  const int ni = internal_index_defs_.Count();
  if (ni > kMaxIndexSlots) Damaged(place, "index count");
  std::vector<bool> slot(ni, false);
  for (int i = 0; i < ni; ++i) {
    const TInternalIndexDef* d = internal_index_defs_.GetItems(i);
    const int seq = d->GetIndexSequence();
    if (seq < 0 || seq >= ni || slot[seq]) Damaged(place, "index sequence");
    slot[seq] = true;
    const uint32_t ps = d->GetIndexPageSize();
    // An index page must be from 4096 to 65536 bytes and a multiple of 2048: 6144 passes, 5000
    // fails.
    if (ps < 4096 || ps > 65536 || ps % 2048 != 0) Damaged(place, "index page size");
    // Gathers this index's key fields by name, ignoring case. A string key must have a positive
    // size-marker offset.
    TKeyFields mine;
    for (int k = 0; k < key_fields_.Count(); ++k)
      if (AnsiSameText(key_fields_.GetItems(k)->GetIndexName(), d->GetIndexName())) {
        TKeyFieldItem* item = mine.Add();
        const TKeyFieldItem* src = key_fields_.GetItems(k);
        if (src->GetDataType() == ftString && src->GetSizeMarkerOffset() <= 0)
          Damaged(place, "key field marker");
        item->Assign(*src);
      }
    if (mine.Count() < 1 || mine.Count() > kMaxKeyFields + 1) Damaged(place, "key field count");
    const int32_t dOff = KeyDataOffsetFor(mine.Count());
    if (d->GetKeyDataOffset() != dOff) Damaged(place, "key data offset");
    for (int k = 0; k < mine.Count(); ++k) {
      const TKeyFieldItem* kf = mine.GetItems(k);
      const TFieldType t = kf->GetDataType();
      const int32_t size = kf->GetFieldSize();
      // A hidden key field must be an integer at kRecLogicalNoOffset with null flag 0. A visible
      // key field must match the field of the same name in type, size and every offset.
      if (kf->GetHidden()) {
        if (t != ftInteger || kf->GetRecBufOffset() != kRecLogicalNoOffset || kf->GetNullFlagOffset() != 0)
          Damaged(place, "hidden key field");
      } else {
        const TInternalFieldItem* f = internal_fields_.FindField(kf->GetFieldName());
        if (!f || f->GetDataType() != t || f->GetFieldSize() != size ||
            f->GetDataOffset() != kf->GetRecBufOffset() ||
            f->GetNullFlagOffset() != kf->GetNullFlagOffset() ||
            f->GetSizeMarkerOffset() != kf->GetSizeMarkerOffset())
          Damaged(place, "key field does not match its field");
      }
      // Size and bounds: a string key has a size from 2 to 256, and other types have their default
      // size. The data must end within the record, the null flag must lie before header plus field
      // count, and a string's two-byte marker must lie after that point and within the record.
      bool ok = IsIndexableFieldType(t) && size > 0 && size <= 256;
      ok = ok && (t == ftString ? size >= 2 : size == GetDefaultInternalFieldSize(t));
      ok = ok && kf->GetRecBufOffset() >= kRecLogicalNoOffset &&
           static_cast<int64_t>(kf->GetRecBufOffset()) + size <= record_size_;
      ok = ok && kf->GetNullFlagOffset() >= 0 && kf->GetNullFlagOffset() < kRecordHeaderSize + n;
      if (t == ftString)
        ok = ok && kf->GetSizeMarkerOffset() >= kRecordHeaderSize + n &&
             static_cast<int64_t>(kf->GetSizeMarkerOffset()) + 2 <= record_size_;
      if (!ok) Damaged(place, "key field layout");
    }
    // The stored maximum key size must equal the key header plus the key data offset plus the
    // computed key size, and must also stay within kMaxKeySizeLimit.
    if (d->GetMaximumKeySize() != kKeyHeaderSize + dOff + CalculateMaximumKeySize(mine) ||
        d->GetMaximumKeySize() > kMaxKeySizeLimit)
      Damaged(place, "maximum key size");
  }
  // Every key field must name an index that exists; otherwise the definition is reported as
  // damaged.
  for (int k = 0; k < key_fields_.Count(); ++k)
    if (!internal_index_defs_.FindIndexDef(key_fields_.GetItems(k)->GetIndexName()))
      Damaged(place, "key field index");
}

// Needs a table header, and closes any interfaces it already holds first. Offsets are computed
// only when the record size is still 0. A memory table gets a new empty root for each index on
// every open, so its data lives only as long as its interfaces. A disk table takes its record and
// blob first-empty values from the header. Its blob interface is opened, and exposed, only when
// the fields use blobs.
void TTableDef::InternalOpen(TDiskMgr* diskMgr) {
  if (!table_header_) QelDatabaseError(kErrNotInitialized, table_name_ + "TableDef.InternalOpen", {}, this);
  InternalClose();
  if (internal_fields_.GetRecordSize() == 0) internal_fields_.SetDefaultOffsets();
  record_size_ = internal_fields_.GetRecordSize();
  internal_fields_.Open();
  uses_blobs_ = internal_fields_.GetUsesBlobs();
  const uint32_t idxBlock =
      internal_index_defs_.Count() > 0 ? internal_index_defs_.GetItems(0)->GetIndexPageSize() : 4096u;
  if (memory_) {
    auto idx = std::make_unique<TMemoryIOInterface>();
    auto blob = std::make_unique<TMemoryIOInterface>();
    auto rec = std::make_unique<TMemoryIOInterface>();
    idx->SetBlockSize(idxBlock);
    blob->SetBlockSize(static_cast<uint32_t>(default_blob_size_));
    rec->SetBlockSize(static_cast<uint32_t>(record_size_));
    for (TBaseIOInterface* io :
         {static_cast<TBaseIOInterface*>(idx.get()), static_cast<TBaseIOInterface*>(blob.get()),
          static_cast<TBaseIOInterface*>(rec.get())})
      io->SetTableID(static_cast<uint16_t>(table_id_));
    std::vector<uint8_t> leaf(idxBlock, 0);
    PutLE32(leaf.data(), 1);
    for (int i = 0; i < internal_index_defs_.Count(); ++i) {
      const int seq = internal_index_defs_.GetItems(i)->GetIndexSequence();
      table_header_->SetIndexRoot(seq, idx->AllocateNewAddress(idxBlock, leaf.data()));
      table_header_->SetIndexDepth(seq, 1);
    }
    table_header_->WriteHeader();
    owned_index_ = std::move(idx);
    owned_blob_ = std::move(blob);
    owned_record_ = std::move(rec);
  } else {
    if (!diskMgr) QelDatabaseError(kErrNotInitialized, table_name_ + "TableDef.InternalOpen", {}, this);
    const uint32_t flags = AccessFlagsFor(encryption_level_);
    auto make = [&](uint32_t block, uint16_t usage) {
      auto io = std::make_unique<TDiskIOInterface>();
      io->SetDiskMgr(diskMgr);
      io->SetBlockSize(block);
      io->SetTableID(static_cast<uint16_t>(table_id_));
      io->SetUsage(usage);
      io->SetAccessFlags(flags);
      return io;
    };
    owned_index_ = make(idxBlock, 8);
    owned_index_->SetGlobalFirstEmptyOffset(36);
    owned_blob_ = make(static_cast<uint32_t>(default_blob_size_), 10);
    owned_blob_->SetFirstEmpty(table_header_->GetBlobFirstEmpty());
    owned_record_ = make(static_cast<uint32_t>(record_size_), 9);
    owned_record_->SetFirstEmpty(table_header_->GetRecordFirstEmpty());
    owned_index_->Open();
    owned_record_->Open();
    if (uses_blobs_) owned_blob_->Open();
  }
  index_interface_ = owned_index_.get();
  record_interface_ = owned_record_.get();
  blob_interface_ = uses_blobs_ ? owned_blob_.get() : nullptr;
  active_ = true;
}

// Closes and destroys the owned interfaces. Only a master clears its raw pointers; a connection's
// pointers refer to its master's interfaces and are left as they are.
void TTableDef::InternalClose() {
  if (owned_index_) owned_index_->Close();
  if (owned_record_) owned_record_->Close();
  if (owned_blob_) owned_blob_->Close();
  owned_index_.reset();
  owned_record_.reset();
  owned_blob_.reset();
  if (master_def_) {
    index_interface_ = record_interface_ = blob_interface_ = nullptr;
  }
  active_ = false;
}

// Builds the fixed definition of a master table: AutoID, Name and TableDef. A primary, unique,
// case-insensitive index over Name is added under an empty index name. Encryption gives encStrong.
void BuildMasterTableDef(TTableDef& def, bool userMaster, bool encrypted, TSortOrder sortOrder) {
  def.Clear();
  def.SetTableName(userMaster ? kUserMasterTableName : kSystemMasterTableName);
  def.SetAltName(def.GetTableName());
  def.SetTableID(static_cast<int32_t>(userMaster ? kUserMasterTableID : kSystemMasterTableID));
  def.SetOwnerFlag(0);
  def.SetVersion(kEngineVersionText);
  def.SetInternalTable(true);
  def.SetDefaultBlobSize(1024);
  def.SetSortOrder(sortOrder);
  def.SetEncrypted(encrypted);
  def.SetEncryptionLevel(encrypted ? encStrong : encNone);
  TInternalFields& f = def.GetInternalFields();
  auto add = [&](const char* name, TFieldType type, int size) {
    TInternalFieldItem* item = f.Add();
    item->SetFieldName(name);
    // FieldNo counts from 1 and FieldIndex from 0, because Count already includes the item just
    // added.
    item->SetFieldNo(f.Count());
    item->SetFieldIndex(f.Count() - 1);
    item->SetDataType(type);
    // Stores the length plus one, following the same size convention CheckDefinition uses.
    if (type == ftString) item->SetFieldSize(size + 1);
  };
  add("AutoID", ftAutoInc, 0);
  add("Name", ftString, kMaxTableNameLength);
  add("TableDef", ftBlob, 0);
  f.SetDefaultOffsets();
  f.Open();
  def.SetRecordSize(f.GetRecordSize());
  def.SetUsesBlobs(true);
  TIndexBuildOptions o;
  o.Primary = o.Unique = o.CaseInsensitive = true;
  AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "", {"Name"}, o);
}

}  // namespace qel
