// TQelDataSet: adding, updating and deleting records, field values in record
// images (raw bytes, variants, blob streams), the blob cache and locate.
#include <cstring>

#include "dataset/qeldataset.h"
#include "dataset/qeldataset_objects.h"
#include "platform/db/fieldtypes.h"
#include "platform/rtl/datetime.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "tables/qeldataunit_record.h"

namespace qel {

namespace {
// The same stored record in the same version: every update counts up the
// modification flag, so a record changed since it was read is told apart
// even at its old address and logical number.
bool SameStamps(const uint8_t* a, const uint8_t* b) {
  // Only the four stamps are compared, not the field data: two images with equal stamps but
  // different field values count as the same stored version.
  return a[kRecStatusOffset] == b[kRecStatusOffset] &&
         GetLE32(a + kRecTableMarkOffset) == GetLE32(b + kRecTableMarkOffset) &&
         GetLE32(a + kRecLogicalNoOffset) == GetLE32(b + kRecLogicalNoOffset) &&
         GetLE32(a + kRecModFlagOffset) == GetLE32(b + kRecModFlagOffset);
}
}  // namespace

void TQelDataSet::CheckWritePrivilege(const TInternalFieldItem*, int32_t, const char*) {}

// ---- blob entries ----

void TQelDataSet::ResetBlobEntries(TBlobState state) {
  // Drops every entry's pending bytes together with setting its state: called with bsValid after a
  // write stored the values, with bsInvalid after a delete.
  for (BlobEntry& e : blob_entries_) {
    e.state = state;
    e.data.clear();
  }
}

// Linear search by engine field index; nullptr for a field without an entry, which each caller
// turns into an error.
TQelDataSet::BlobEntry* TQelDataSet::FindBlobEntry(int field) {
  for (BlobEntry& e : blob_entries_)
    if (e.field == field) return &e;
  return nullptr;
}

// Copies only the entries marked bsModified, in entry order; an empty result makes AddRecord and
// UpdateRecord pass nullptr to the store instead of an empty list.
TBlobValues TQelDataSet::ModifiedBlobs() const {
  TBlobValues values;
  for (const BlobEntry& e : blob_entries_)
    if (e.state == bsModified) values.push_back(TBlobValue{e.field, e.data});
  return values;
}

// ---- editing ----

uint32_t TQelDataSet::AddRecord(bool assignAutoInc) {
  CheckInternalActive();
  // The privilege check runs before the write lock is taken, so a refusal leaves the table
  // unlocked and unchanged.
  CheckWritePrivilege(nullptr, kPrivInsertData, "TQelDataSet.AddRecord");
  return UnderWriteLock([&] {
    const int32_t autoField = store_.Fields().GetAutoIncFieldNo();
    // When the table has an auto-increment field (index >= 0) and assignAutoInc is set, that field
    // is nulled in the working buffer before the image goes to the store; otherwise the caller's
    // value is written as it stands.
    if (autoField >= 0 && assignAutoInc) RecordSetNull(work_.data(), *store_.Fields().GetField(autoField));
    const TBlobValues values = ModifiedBlobs();
    const uint32_t addr = store_.AddRecord(work_.data(), values.empty() ? nullptr : &values);
    // Address 0 means "not yet written" in the trailer, so it cannot be returned as the new
    // record's address and is raised as an internal error.
    if (addr == 0) QelDatabaseError(kErrInternal, "TQelDataSet.AddRecord", "Add record. RecAddr = 0", this);
    // The blob values just stored become the record's valid values; their pending bytes are
    // dropped.
    ResetBlobEntries(bsValid);
    cur_state_ = 1;
    // The cached range ends may be stale once a key has been added.
    range_start_known_ = range_end_known_ = false;
    // Resets the trailer's key-position flag to 0 (key from the field values), so a before-all or
    // after-all flag left in the buffer is not carried to the new record.
    PutLE32(work_.data() + rec_size_ + 8, 0);
    RefreshDataSetIndex(addr);
    ValidateRecBufPostDataChange();
    // Buffered read-ahead entries were read before the insert and could step over the new record.
    InvalidateReadAhead();
    return addr;
  });
}

void TQelDataSet::UpdateRecord() {
  CheckInternalActive();
  CheckWritePrivilege(nullptr, kPrivUpdateData, "TQelDataSet.UpdateRecord");
  if (cur_state_ == 0) QelDatabaseError(kErrRecordNotFound, "TQelDataSet.UpdateRecord", {}, this);
  // Read before the lock so that the record-lock release below uses this address even when the
  // change fails.
  const uint32_t addr = static_cast<uint32_t>(TrAddr(work_.data()));
  // Keeps the first failure so the record lock is released before it is rethrown.
  std::exception_ptr failure;
  try {
    UnderWriteLock([&] {
      // Address 0: the image was never written, so no stored record exists to update.
      if (addr == 0) QelDatabaseError(kErrRecordNotFound, "TQelDataSet.UpdateRecord", {}, this);
      // The stamps of the image as it was read: status, mark, logical number
      // and modification flag must still be the stored record's (else 8708).
      std::vector<uint8_t> expected(work_.begin(), work_.begin() + rec_size_);
      const TBlobValues values = ModifiedBlobs();
      store_.UpdateRecord(addr, expected.data(), work_.data(), values.empty() ? nullptr : &values);
      ResetBlobEntries(bsValid);
      cur_state_ = 1;
      range_start_known_ = range_end_known_ = false;
      PutLE32(work_.data() + rec_size_ + 8, 0);
      RefreshDataSetIndex(addr);
      ValidateRecBufPostDataChange();
      InvalidateReadAhead();
      // Unlike AddRecord, the blob cache is emptied: values cached under this record's address may
      // be outdated by the update.
      blob_cache_.clear();
      // The value only gives the lambda a return type for UnderWriteLock and is discarded.
      return 0;
    });
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // Runs whether or not the update succeeded; a failure of the release is reported only when the
    // update itself did not fail.
    InternalReleaseRecordLock(addr);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

int TQelDataSet::DeleteRecord(const uint8_t* expected) {
  CheckInternalActive();
  CheckWritePrivilege(nullptr, kPrivDeleteData, "TQelDataSet.DeleteRecord");
  return UnderWriteLock([&] {
    int result = 0;
    const uint32_t addr = static_cast<uint32_t>(TrAddr(work_.data()));
    // Refused both when no stored record stands behind the buffer (address 0) and when there is no
    // current record (state 0).
    if (addr == 0 || cur_state_ == 0)
      QelDatabaseError(kErrRecordNotFound, "TQelDataSet.DeleteRecord", {}, this);
    // The record shown is the one to delete: when the cursor had to move on
    // (the record was deleted meanwhile), nothing else is deleted instead.
    if (expected && static_cast<uint32_t>(TrAddr(expected)) != addr)
      QelDatabaseError(kErrRecordChanged, "TQelDataSet.DeleteRecord", {}, this);
    // A change seen when the lock was taken may have made the buffer stale: the stored record is
    // read again, and a record that can no longer be read raises 8708.
    if (HasTableHeaderChanged()) {
      // The 12-byte trailer is saved and put back, so the re-read keeps the cursor's address,
      // record number and key flag.
      std::vector<uint8_t> trailer(work_.begin() + rec_size_, work_.end());
      if (!store_.ReadRecord(addr, work_.data()))
        QelDatabaseError(kErrRecordChanged, "TQelDataSet.DeleteRecord", {}, this);
      std::memcpy(work_.data() + rec_size_, trailer.data(), trailer.size());
    }
    // The working buffer holds the record as last read from the file (the
    // positioning before a delete reads it again): the image shown must be
    // that version, else another connection changed it meanwhile (8708).
    if (expected && !SameStamps(expected, work_.data())) {
      // Nothing is deleted and the cursor stays where it is; -1 tells the caller the stored record
      // changed since it was read.
      result = -1;
    } else {
      // A nonzero result from the store means the record was not deleted as read; it is raised as
      // 8708.
      if (store_.DeleteRecord(addr, work_.data()) != 0)
        QelDatabaseError(kErrRecordChanged, "TQelDataSet.DeleteRecord", {}, this);
      // From here on the deleted record is gone: no current record, step direction reset,
      // read-ahead, blob cache and blob entries dropped, key flag 0 so the searches below use the
      // deleted record's field values.
      cur_state_ = 0;
      range_end_known_ = false;
      last_dir_ = rdNone;
      InvalidateReadAhead();
      blob_cache_.clear();
      ResetBlobEntries(bsInvalid);
      PutLE32(work_.data() + rec_size_ + 8, 0);
      // The working buffer still holds the deleted record's key: the next
      // record, else the prior one, becomes current.
      if (InternalFind(stGE, index_name_) || InternalFind(stLE, index_name_)) {
        ValidateRecBufPostDataChange();
      } else {
        // Nothing left: address and number are cleared, so a later UpdateRecord or DeleteRecord is
        // refused.
        cur_state_ = 0;
        SetTrailer(work_.data(), 0, 0);
      }
      // A neighbour outside the active range, or any neighbour while the range is invalid, does
      // not count as a current record.
      if (cur_state_ == 1 && range_active_ &&
          (!range_valid_ || !WorkingKeyInRange(rmRangeStart) || !WorkingKeyInRange(rmRangeEnd)))
        cur_state_ = 0;
    }
    return result;
  });
}

// ---- field access ----

int TQelDataSet::GetInternalFieldCount() const {
  // 0 while the table store is closed, so the count can be asked for before open.
  return store_.IsOpen() ? store_.Fields().Count() : 0;
}

const TInternalFieldItem& TQelDataSet::FieldAt(int field) const {
  TTableStore& s = store_;
  // An index outside 0..Count-1 raises kErrNoSuchField carrying the number.
  if (field < 0 || field >= s.Fields().Count())
    QelDatabaseError(kErrNoSuchField, "TQelDataSet.Field", std::to_string(field));
  return *s.Fields().GetField(field);
}

int TQelDataSet::FieldIndexOf(const std::string& name) const {
  const TInternalFieldItem* f = store_.Fields().FindField(name);
  // The stored index of the field found by name; -1 when no field has that name.
  return f ? f->GetFieldIndex() : -1;
}

bool TQelDataSet::IsFieldBlob(const TInternalFieldItem& f) {
  const TFieldType t = f.GetDataType();
  // These four types count as blobs and go through streams and blob entries only; the raw and
  // variant accessors refuse them.
  return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

bool TQelDataSet::IsFieldTextBlob(const TInternalFieldItem& f) {
  // The two text blob types; ftBlob and ftGraphic count as binary.
  return f.GetDataType() == ftMemo || f.GetDataType() == ftFmtMemo;
}

void TQelDataSet::RequireBlobField(const TInternalFieldItem& f, bool wantBlob, int field,
                                   const char* place) const {
  // Passes when the field's blob-ness matches wantBlob; the message tells which kind of field this
  // method cannot serve.
  if (IsFieldBlob(f) == wantBlob) return;
  QelDatabaseError(
      kErrInternal, place,
      wantBlob ? "Unable to use this method to access non-blob fields. Field : " + std::to_string(field)
               : "Unable to use this method to access blob fields. Field : " + std::to_string(field));
}

int32_t TQelDataSet::InternalGetFieldLength(int field, const uint8_t* image) const {
  const TInternalFieldItem& f = FieldAt(field);
  // Bounded: a length marker beyond the field is corruption (8451).
  return RecordGetFieldData(image, f, nullptr);
}

bool TQelDataSet::GetIsFieldNullFromRecBuf(const uint8_t* image, int field) const {
  return RecordFieldIsNull(image, FieldAt(field));
}

bool TQelDataSet::DataSetGetFieldDataFromRecBuf(int field, bool& isNull, const uint8_t* image,
                                                void* dest) const {
  const TInternalFieldItem& f = FieldAt(field);
  RequireBlobField(f, false, field, "TQelDataSet.DataSetGetFieldDataFromRecBuf");
  isNull = RecordFieldIsNull(image, f);
  // With dest null only the null state is reported and nothing is copied.
  if (dest && !isNull) {
    const int32_t len = RecordGetFieldData(image, f, nullptr);
    // A stored value shorter than the field, e.g. 3 bytes in a 10-byte string field, gets the rest
    // of dest zeroed first; dest must hold GetFieldSize bytes.
    if (len < f.GetFieldSize()) std::memset(dest, 0, f.GetFieldSize());
    RecordGetFieldData(image, f, dest);
  }
  // True exactly when the field has a value.
  return !isNull;
}

bool TQelDataSet::DataSetGetFieldData(int field, bool& isNull, void* dest) {
  CheckInternalActive();
  return DataSetGetFieldDataFromRecBuf(field, isNull, work_.data(), dest);
}

void TQelDataSet::DataSetSetFieldDataToRecBuf(int field, int32_t length, bool setNull, const void* source,
                                              uint8_t* image) const {
  const TInternalFieldItem& f = FieldAt(field);
  RequireBlobField(f, false, field, "TQelDataSet.DataSetSetFieldDataToRecBuf");
  // A null write ignores length and source.
  if (setNull) {
    RecordSetNull(image, f);
    return;
  }
  // Checked against the writeable size before any type handling; negative lengths pass here and
  // are dealt with below.
  if (length > f.GetWriteableFieldSize())
    QelDatabaseError(kErrInternal, "TQelDataSet.DataSetSetFieldDataToRecBuf",
                     "Field data length is out of range");
  // Variable-size fields and strings need an explicit length; other fixed fields take any negative
  // length as their full size, which the variant setter relies on by passing -1.
  if (f.GetIsVariable() || f.GetDataType() == ftString) {
    if (length < 0)
      QelDatabaseError(kErrInternal, "TQelDataSet.DataSetSetFieldDataToRecBuf",
                       "Invalid data length in set field");
  } else if (length < 0) {
    length = f.GetFieldSize();
  }
  // Example: a 2-byte value for an 8-byte fixed field is copied into an 8-byte zeroed buffer, so
  // bytes 2 to 7 of the field become zero.
  if (!f.GetIsVariable() && length < f.GetFieldSize()) {
    // A shorter fixed value: the rest of the field is zero, and the source is
    // never read past `length`.
    std::vector<uint8_t> padded(static_cast<size_t>(f.GetFieldSize()), 0);
    if (length > 0) std::memcpy(padded.data(), source, static_cast<size_t>(length));
    RecordSetFieldData(image, f, padded.data(), f.GetFieldSize());
    return;
  }
  // Zero-fills the whole data area first, never past the field's size.
  RecordSetFieldData(image, f, source, length);
}

void TQelDataSet::DataSetSetFieldData(int field, int32_t length, bool setNull, const void* source) {
  CheckInternalActive();
  const TInternalFieldItem& f = FieldAt(field);
  // Checked per field before the buffer changes; state 2 then marks the working record as changed
  // locally.
  CheckWritePrivilege(&f, kPrivUpdateData, "TQelDataSet.DataSetSetFieldData");
  DataSetSetFieldDataToRecBuf(field, length, setNull, source, work_.data());
  cur_state_ = 2;
}

TVariant TQelDataSet::DataSetGetFieldDataFromRecBufAsVariant(const uint8_t* image, int field) const {
  const TInternalFieldItem& f = FieldAt(field);
  if (IsFieldBlob(f))
    QelDatabaseError(kErrInternal, "TQelDataSet.DataSetGetFieldDataAsVariant",
                     "Unable to use this method to access blob fields. Field : " + std::to_string(field));
  // Null is tested before the type switch, so a null field of any supported type gives a null
  // variant.
  if (RecordFieldIsNull(image, f)) return TVariant::Null();
  const uint8_t* p = image + f.GetDataOffset();
  switch (f.GetDataType()) {
    case ftString:
      return TVariant(RecordGetString(image, f));
    case ftSmallint:
      // Smallint reads the 16 bits as signed, Word as unsigned: the same bytes 0xFFFF give -1 and
      // 65535.
      return TVariant::FromSmallint(static_cast<int16_t>(GetLE16(p)));
    case ftWord:
      return TVariant::FromWord(GetLE16(p));
    case ftInteger:
    // AutoInc shares the signed 32-bit integer encoding.
    case ftAutoInc:
      return TVariant::FromInteger(RecordGetInt32(image, f));
    case ftBoolean:
      return TVariant(p[0] != 0);
    case ftFloat:
    case ftCurrency:
      return TVariant(RecordGetDouble(image, f));
    // Date, time and datetime are stored as doubles like float and currency, but come back as date
    // variants.
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TVariant::FromDate(RecordGetDouble(image, f));
    // Any type outside this list raises kErrInvalidFieldType with the type's name.
    default:
      QelDatabaseError(kErrInvalidFieldType, "TQelDataSet.DataSetGetFieldDataAsVariant",
                       FieldTypeName(f.GetDataType()));
  }
}

TVariant TQelDataSet::DataSetGetFieldDataAsVariant(int field) {
  CheckInternalActive();
  return DataSetGetFieldDataFromRecBufAsVariant(work_.data(), field);
}

void TQelDataSet::DataSetSetFieldDataToRecBufAsVariant(uint8_t* image, int field,
                                                       const TVariant& value) const {
  const TInternalFieldItem& f = FieldAt(field);
  if (value.IsNull()) {
    DataSetSetFieldDataToRecBuf(field, 0, true, nullptr, image);
    return;
  }
  // Eight zeroed bytes hold the widest fixed value; narrower types leave the rest zero, and the
  // final call passes -1 so the field's full size is taken from buf.
  uint8_t buf[8] = {};
  switch (f.GetDataType()) {
    // Strings are written with their byte length, so the length checks of
    // DataSetSetFieldDataToRecBuf apply to them.
    case ftString: {
      const std::string s = value.AsString();
      DataSetSetFieldDataToRecBuf(field, static_cast<int32_t>(s.size()), false, s.data(), image);
      return;
    }
    case ftSmallint:
      PutLE16(buf, static_cast<uint16_t>(value.AsSmallint()));
      break;
    case ftWord:
      PutLE16(buf, value.AsWord());
      break;
    case ftInteger:
    case ftAutoInc:
      PutLE32(buf, static_cast<uint32_t>(value.AsInteger()));
      break;
    case ftBoolean:
      buf[0] = value.AsBoolean() ? 1 : 0;
      break;
    case ftFloat:
    case ftCurrency: {
      const double d = value.AsFloat();
      // The double's bytes are copied in host order, while the integer types above are written
      // little-endian.
      std::memcpy(buf, &d, 8);
      break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const double d = value.AsDateTime();
      std::memcpy(buf, &d, 8);
      break;
    }
    default:
      QelDatabaseError(kErrInvalidFieldType, "TQelDataSet.DataSetSetFieldDataAsVariant",
                       FieldTypeName(f.GetDataType()));
  }
  DataSetSetFieldDataToRecBuf(field, -1, false, buf, image);
}

void TQelDataSet::DataSetSetFieldDataAsVariant(int field, const TVariant& value) {
  CheckInternalActive();
  // Checked on the field before the variant is converted or the buffer touched.
  CheckWritePrivilege(&FieldAt(field), kPrivUpdateData, "TQelDataSet.DataSetSetFieldDataAsVariant");
  DataSetSetFieldDataToRecBufAsVariant(work_.data(), field, value);
  cur_state_ = 2;
}

// ---- blob streams ----

void TQelDataSet::CheckStoredBlobRef(const uint8_t* image, int field, const char* place) {
  const uint32_t addr = static_cast<uint32_t>(TrAddr(image));
  // An image never written has no stored record to compare with, so it passes.
  if (addr == 0) return;
  const TInternalFieldItem& f = FieldAt(field);
  std::vector<uint8_t> stored(static_cast<size_t>(rec_size_));
  // Three checks: the record can still be read, its logical number is unchanged, and the field's
  // kBlobRefSize reference bytes match byte for byte; any failure raises kErrRecordChanged.
  if (!store_.ReadRecord(addr, stored.data()) ||
      GetLE32(stored.data() + kRecLogicalNoOffset) != GetLE32(image + kRecLogicalNoOffset) ||
      std::memcmp(stored.data() + f.GetDataOffset(), image + f.GetDataOffset(), kBlobRefSize) != 0)
    QelDatabaseError(kErrRecordChanged, place, {}, this);
}

void TQelDataSet::DataSetGetFieldStream(int field, bool& isNull, TStream& stream) {
  CheckInternalActive();
  const TInternalFieldItem& f = FieldAt(field);
  RequireBlobField(f, true, field, "TQelDataSet.DataSetGetFieldStream");
  BlobEntry* e = FindBlobEntry(field);
  if (!e)
    QelDatabaseError(kErrInternal, "TQelDataSet.DataSetGetFieldStream",
                     "Blob field can not be found " + std::to_string(field));
  // Emptied first, so a null field leaves the stream empty.
  stream.SetSize(0);
  // bsValid: the value is the stored one, from the cache or the file; any other state returns the
  // entry's pending bytes.
  if (e->state == bsValid) {
    isNull = RecordFieldIsNull(work_.data(), f);
    if (isNull) return;
    const uint32_t addr = static_cast<uint32_t>(TrAddr(work_.data()));
    // Keyed by (record address, field), so a value cached for one record is never returned for
    // another.
    const auto key = std::make_pair(addr, static_cast<int32_t>(field));
    // With caching off the map is not consulted, though entries cached earlier stay in it.
    auto hit = blob_caching_ ? blob_cache_.find(key) : blob_cache_.end();
    if (hit != blob_cache_.end()) {
      stream.Write(hit->second.data(), static_cast<int64_t>(hit->second.size()));
    } else {
      const TBlobRef ref = RecordGetBlobRef(work_.data(), f);
      if (ref.address == 0)
        QelDatabaseError(kErrInternal, "TQelDataSet.DataSetGetFieldStream",
                         "GetFieldStream. Blob address = 0");
      std::vector<uint8_t> data;
      {
        // The reference check and the chain read run in one lock scope, which ends before the
        // length check below.
        ReadScope lock(this);
        CheckStoredBlobRef(work_.data(), field, "TQelDataSet.DataSetGetFieldStream");
        // The chain's length must equal the reference's (8451 otherwise).
        data = store_.ReadBlob(work_.data(), field);
      }
      // The bytes read must number exactly the length recorded in the reference.
      if (data.size() != ref.length)
        QelDatabaseError(kErrInternal, "TQelDataSet.DataSetGetFieldStream",
                         "Unexpected error in reading blob data");
      stream.Write(data.data(), static_cast<int64_t>(data.size()));
      // Only a read whose length checked out is cached.
      if (blob_caching_) blob_cache_[key] = std::move(data);
    }
  } else {
    stream.Write(e->data.data(), static_cast<int64_t>(e->data.size()));
    // For a pending value, empty data is reported as null.
    isNull = e->data.empty();
  }
  // Rewound so the caller reads from the start.
  stream.SetPosition(0);
}

void TQelDataSet::DataSetSetFieldStream(int field, bool clear, TStream& stream) {
  CheckInternalActive();
  const TInternalFieldItem& f = FieldAt(field);
  CheckWritePrivilege(&f, kPrivUpdateData, "TQelDataSet.DataSetSetFieldStream");
  // A non-blob field and a blob field without an entry both raise kErrDataSetNoBlobEntry.
  BlobEntry* e = IsFieldBlob(f) ? FindBlobEntry(field) : nullptr;
  if (!e) QelDatabaseError(kErrDataSetNoBlobEntry, "TQelDataSet.DataSetSetFieldStream", f.GetFieldName());
  const int64_t size = stream.GetSize();
  // A non-empty stream, unless clear is set, becomes the pending value; its size must fit 32 bits,
  // so a 5 GB stream is refused.
  if (!clear && size > 0) {
    if (size > static_cast<int64_t>(UINT32_MAX))
      QelDatabaseError(kErrInternal, "TQelDataSet.DataSetSetFieldStream",
                       "Field data length is out of range");
    e->data.resize(static_cast<size_t>(size));
    stream.SetPosition(0);
    // The whole stream is read from position 0; a short read raises.
    if (stream.Read(e->data.data(), size) != size)
      QelDatabaseError(kErrInternal, "TQelDataSet.DataSetSetFieldStream",
                       "Unexpected error in reading blob data");
    e->state = bsModified;
  } else {
    e->data.clear();
    // Only a stored value needs deleting; a null field stays as it is.
    if (!RecordFieldIsNull(work_.data(), f)) e->state = bsModified;
  }
  cur_state_ = 2;
}

// ---- locate ----

int TQelDataSet::CompareFieldValues(const TInternalFieldItem& f, const uint8_t* a, const uint8_t* b,
                                    TLocateFlags flags, bool) const {
  // Null flags first: value (1) < lowest (2) < null (0, counted as 3) < highest (4).
  auto rank = [](uint8_t v) { return v == kNullFlagNull ? 3 : v; };
  // Null flags decide first; e.g. a value (1) against a null (0, ranked 3) gives -1.
  const int ra = rank(a[f.GetNullFlagOffset()]), rb = rank(b[f.GetNullFlagOffset()]);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Equal flags other than "value" (both null, both lowest, both highest) compare equal without
  // looking at the data.
  if (ra != kNullFlagValue) return 0;
  const uint8_t* pa = a + f.GetDataOffset();
  const uint8_t* pb = b + f.GetDataOffset();
  auto sign = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  switch (f.GetDataType()) {
    case ftString: {
      const std::string sa = RecordGetString(a, f), sb = RecordGetString(b, f);
      int la = static_cast<int>(sa.size());
      const int lb = static_cast<int>(sb.size());
      // Partial: the record's value (a) matches when it begins with the search value (b).
      if (flags.PartialKey && la > lb) la = lb;
      return def_.StringCompare()(sa.data(), sb.data(), la, lb, flags.CaseInsensitive, false);
    }
    case ftSmallint:
      return sign(static_cast<int16_t>(GetLE16(pa)), static_cast<int16_t>(GetLE16(pb)));
    case ftWord:
      return sign(GetLE16(pa), GetLE16(pb));
    case ftInteger:
    case ftAutoInc:
      return sign(static_cast<int32_t>(GetLE32(pa)), static_cast<int32_t>(GetLE32(pb)));
    case ftBoolean:
      // False sorts before true.
      return sign(pa[0] != 0, pb[0] != 0);
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime: {
      double da, db;
      std::memcpy(&da, pa, 8);
      std::memcpy(&db, pb, 8);
      return sign(da, db);
    }
    default:
      QelDatabaseError(kErrInvalidFieldType, "TQelDataSet.InternalCompareRecords",
                       FieldTypeName(f.GetDataType()));
  }
}

bool TQelDataSet::DoLocate(const std::string& indexName, const uint8_t* search, uint8_t* result,
                           const std::vector<std::string>& fieldNames, TLocateFlags flags, bool useNamedIndex,
                           bool move, const std::function<bool(uint32_t)>& accept) {
  CheckInternalActive();
  // The named index is searched only with useNamedIndex; otherwise the search runs on the current
  // index.
  TIndexItem* idx = IndexByName(useNamedIndex ? indexName : index_name_, "TQelDataSet.DoLocate");
  struct SearchField {
    const TInternalFieldItem* f;
    bool inIndex;
    bool desc;
  };
  std::vector<const TInternalFieldItem*> named;
  // Every name must resolve, else kErrNoSuchField naming it.
  for (const std::string& n : fieldNames) {
    const TInternalFieldItem* f = store_.Fields().FindField(n);
    if (!f) QelDatabaseError(kErrNoSuchField, "TQelDataSet.DoLocate", n, this);
    named.push_back(f);
  }
  // The leading key fields that are searched become "in index" fields.
  std::vector<SearchField> fields;
  std::vector<bool> used(named.size(), false);
  const TKeyFields& kf = idx->KeyFields();
  // Matches key fields in order to searched fields by null-flag offset; stops at a hidden key, an
  // unmatched key, a string key whose case sensitivity differs from the flags, or after a partial
  // string. Example: index (Last, First, City) searched on First and Last makes both in-index;
  // searched on First and City, nothing is in-index.
  for (int k = 0; k < kf.Count(); ++k) {
    const TKeyFieldItem* key = kf.GetItems(k);
    if (key->GetHidden()) break;
    int hit = -1;
    for (size_t i = 0; i < named.size(); ++i)
      if (!used[i] && named[i]->GetNullFlagOffset() == key->GetNullFlagOffset()) hit = static_cast<int>(i);
    if (hit < 0) break;
    if (named[hit]->GetDataType() == ftString && flags.CaseInsensitive != key->GetCaseInsensitive()) break;
    if (named[hit]->GetDataType() == ftString && flags.PartialKey) {
      // A partial string can lead the search but ends the key prefix.
      used[hit] = true;
      fields.push_back({named[hit], false, key->GetDescending()});
      break;
    }
    used[hit] = true;
    fields.push_back({named[hit], true, key->GetDescending()});
  }
  const size_t inIndexCount = [&] {
    size_t n = 0;
    for (const SearchField& s : fields) n += s.inIndex ? 1 : 0;
    return n;
  }();
  // Searched fields outside the key prefix are appended and only compared record by record.
  for (size_t i = 0; i < named.size(); ++i)
    if (!used[i]) fields.push_back({named[i], false, false});

  // One read lock covers the whole index walk and every record read.
  ReadScope lock(this);
  // The search key: in-index fields from the values (a null value sorts as
  // the lowest), every other key component lowest.
  std::vector<uint8_t> copy(search, search + work_size_);
  // The first inIndexCount key components take their values from the copy, every later one is
  // forced lowest, so stGE lands on the first key that could match the prefix.
  TFieldComparisonFlags cmpFlags(kf.Count(), fcForceBOF);
  for (size_t k = 0; k < inIndexCount; ++k) cmpFlags[k] = fcDefault;
  idx->CreateKeyBuffer(copy.data(), &cmpFlags);
  int r = idx->FullIndexSearch(stGE);
  TIndexItem* cur = CurrentIndex();
  // Searching the current index, the first match accepted is the first in
  // its order; searching another one, every match is looked at and the one
  // first in the current order kept.
  const bool sameOrder = idx == cur;
  std::vector<uint8_t> rec(work_size_, 0);
  std::vector<uint8_t> best, bestKey, candKey;
  if (!sameOrder) {
    // Keys of the current index, one byte longer than its maximum key size, used to rank
    // candidates found on another index.
    bestKey.assign(static_cast<size_t>(cur->GetMaximumKeySize()) + 1, 0);
    candKey.assign(bestKey.size(), 0);
  }
  bool found = false;
  while (r == 0) {
    const uint32_t addr = idx->GetRecordAddress();
    // In the current order the range is checked on the index key itself: a key past the end stops
    // the walk, one before the start is skipped.
    if (range_active_ && sameOrder) {
      std::memcpy(key_.data(), idx->GetCurrentKeyBuf(), idx->GetMaximumKeySize());
      if (!range_valid_ || !CheckKeyBufInRange(key_.data(), rmRangeEnd)) break;
      if (!CheckKeyBufInRange(key_.data(), rmRangeStart)) {
        if (!idx->NextKey()) break;
        continue;
      }
    }
    if (!store_.ReadRecord(addr, rec.data()))
      QelDatabaseError(kErrInternal, "TQelDataSet.DoLocate", "Index item not found", this);
    bool equal = true;
    bool passed = false;
    // Fields are compared in order and the first difference decides; a difference on an in-index
    // field with the record beyond the search value (sign flipped for descending keys) means every
    // match has been passed. Example: searching Last = "Brown" ascending, reaching "Clark" ends
    // the walk.
    for (const SearchField& s : fields) {
      int c = CompareFieldValues(*s.f, rec.data(), search, flags, false);
      if (c == 0) continue;
      equal = false;
      if (s.inIndex) {
        if (s.desc) c = -c;
        passed = c > 0;
      }
      break;
    }
    if (equal) {
      // Address set, record number unknown (0).
      SetTrailer(rec.data(), addr, 0);
      bool take = true;
      // On another index the range is checked by building the current index's key from the record.
      if (range_active_ && !sameOrder) {
        cur->CreateTempKeyBuffer(key_.data(), rec.data());
        take = range_valid_ && CheckKeyBufInRange(key_.data(), rmRangeStart) &&
               CheckKeyBufInRange(key_.data(), rmRangeEnd);
      }
      bool walkEnded = false;
      if (take && accept) {
        // `accept` may run the application's filter handler, which may move
        // this index: the walk goes on from the same key afterwards.
        std::vector<uint8_t> at(idx->GetCurrentKeyBuf(), idx->GetCurrentKeyBuf() + idx->GetMaximumKeySize());
        take = accept(addr);
        // The saved key is restored and searched with stGE, so the walk resumes at this key or the
        // next one if it is gone; finding none ends the walk after this record.
        idx->CopyKeyBuffer(at.data());
        walkEnded = idx->FullIndexSearch(stGE) != 0;
      }
      if (take && sameOrder) {
        found = true;
        break;
      }
      if (take) {
        cur->CreateTempKeyBuffer(candKey.data(), rec.data());
        // Keeps the candidate whose current-index key sorts lowest; on equal keys the earlier one
        // stays.
        if (!found || cur->CompareKeyBuffers(candKey.data(), bestKey.data()) < 0) {
          best = rec;
          bestKey.swap(candKey);
          found = true;
        }
      }
      if (walkEnded) break;
    } else if (passed) {
      break;
    }
    if (!idx->NextKey()) break;
  }
  // Either way rec now holds the chosen record.
  if (found && !sameOrder) rec.swap(best);
  if (!found) return false;
  if (result) std::memcpy(result, rec.data(), work_size_);
  if (move) {
    // The found image becomes the working buffer with key flag 0 and is positioned by an exact
    // search on the current index, whose outcome is returned.
    std::memcpy(work_.data(), rec.data(), work_size_);
    PutLE32(work_.data() + rec_size_ + 8, 0);
    return Find(stEQ, index_name_);
  }
  return true;
}

}  // namespace qel
