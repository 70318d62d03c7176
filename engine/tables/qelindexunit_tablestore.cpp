// One open table: records and indexes changed together, all or nothing, with the
// record image checked before any write.
#include "tables/qelindexunit_tablestore.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "tables/qeldataunit_record.h"

namespace qel {

TTableStore::TTableStore() = default;
TTableStore::~TTableStore() = default;

// Order matters here. Field offsets are laid out and bounds-checked before the record size is
// taken. The indexes get the header, I/O interface and string compare before Define and Open.
void TTableStore::Open(TTableHeader* header, TBaseIOInterface* records, TBaseIOInterface* indexes,
                       const TInternalFields& fields, const TInternalIndexDefs& indexDefs,
                       const TKeyFields& keyFields, TDBStringCompare cmp, TBaseIOInterface* blobs) {
  // Reopening first closes the earlier table, so the store never holds two sets of interfaces.
  Close();
  // The large-value interface may be null, but the header, records and indexes may not.
  if (!header || !records || !indexes) QelDatabaseError(kErrNotInitialized, "TTableStore.Open");
  header_ = header;
  rec_iface_ = records;
  records_.Fields().Assign(fields);
  records_.Fields().SetDefaultOffsets();
  records_.Fields().CheckLayoutBounds("TTableStore.Open");
  records_.SetRecordSize(records_.Fields().GetRecordSize());
  records_.Open(records);
  indexes_.SetTableHeader(header);
  indexes_.SetIOInterface(indexes);
  idx_iface_ = indexes;
  indexes_.SetDBStringCompareFunction(cmp);
  indexes_.Define(indexDefs, keyFields);
  indexes_.Open();
  // stored_ holds the record read back from disk in UpdateRecord and DeleteRecord, so it takes the
  // record's size.
  stored_.assign(RecordSize(), 0);
  int32_t maxKey = 0;
  for (int i = 0; i < indexes_.Count(); ++i)
    maxKey = std::max(maxKey, indexes_.GetItems(i)->GetMaximumKeySize());
  // Each key buffer has the largest index's maximum key size plus one byte, so UpdateRecord can
  // build any index's key into it.
  old_key_.assign(maxKey + 1, 0);
  new_key_.assign(maxKey + 1, 0);
  // The mark derived from the table ID is written into every added record. ReadRecord,
  // UpdateRecord and DeleteRecord treat a record without this mark as not belonging to this table.
  table_mark_ = TableMark(header->GetTableID());
  blob_iface_ = blobs;
  if (blobs) {
    blobs_.SetIOInterface(blobs);
    blobs_.SetBlobBlockSize(blobs->GetBlockSize());
    blobs_.Open();
  }
  open_ = true;
}

void TTableStore::Close() {
  // Close on a store that is not open does nothing.
  if (!open_) return;
  indexes_.Close();
  indexes_.SetTableHeader(nullptr);
  records_.Close();
  if (blob_iface_) blobs_.Close();
  blob_iface_ = nullptr;
  open_ = false;
}

std::vector<uint8_t> TTableStore::NewRecord() const {
  return std::vector<uint8_t>(records_.GetRecordSize(), 0);
}

// Each change starts here. The free-space heads are copied from the table header into the I/O
// interfaces, and the index headers are read again, so the change starts from the header's current
// state.
void TTableStore::BeginChange() {
  if (!open_) QelDatabaseError(kErrNotInitialized, "TTableStore.Change");
  rec_iface_->SetFirstEmpty(header_->GetRecordFirstEmpty());
  rec_iface_->SetFirstEmptyValid(true);
  if (blob_iface_) {
    blob_iface_->SetFirstEmpty(header_->GetBlobFirstEmpty());
    blob_iface_->SetFirstEmptyValid(true);
  }
  indexes_.ReadIndexHeaders(false);
}

// Pairs with BeginChange. It writes the free-space heads the interfaces moved back into the
// header, then writes the index headers.
void TTableStore::EndChange() {
  // Every record change moves the change counter at the next FlushHeader, so
  // that other connections drop the pages they cached of this table.
  header_->SetDirty(true);
  header_->SetRecordFirstEmpty(rec_iface_->GetFirstEmpty());
  if (blob_iface_) header_->SetBlobFirstEmpty(blob_iface_->GetFirstEmpty());
  indexes_.WriteIndexHeaders();
}

// Runs before any write, so a bad image raises before any record, key or large value changes.
void TTableStore::CheckImage(const uint8_t* rec, const TBlobValues* values, const char* place) {
  const TInternalFields& fields = records_.Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem& f = *fields.GetIndex(i);
    const uint8_t flag = rec[f.GetNullFlagOffset()];
    if (flag != kNullFlagNull && flag != kNullFlagValue)
      QelDatabaseError(kErrOutOfRange, place, Format("Null flag of field %s is invalid", {f.GetFieldName()}),
                       this);
    if (f.IsBlob()) {
      bool given = false;
      if (values)
        for (const TBlobValue& v : *values) given = given || v.FieldIndex == f.GetFieldIndex();
      const TBlobRef ref = RecordGetBlobRef(rec, f);
      // A large-value field marked as set must carry a nonzero address and length. The exception
      // is a field that values gives new data for, because WriteBlobs writes its reference later.
      if (!given && flag == kNullFlagValue && (ref.address == 0 || ref.length == 0))
        QelDatabaseError(kErrOutOfRange, place,
                         Format("Large-value reference of field %s is invalid", {f.GetFieldName()}), this);
      continue;
    }
    // The marker is bounded on every read, null or not.
    if (f.GetDataType() == ftString && GetLE16(rec + f.GetSizeMarkerOffset()) > f.GetFieldSize())
      QelDatabaseError(kErrFieldLength, place,
                       Format("Length of the value of field %s is out of range", {f.GetFieldName()}), this);
    if (flag != kNullFlagValue) continue;
    switch (f.GetDataType()) {
      case ftFloat:
      case ftCurrency:
      case ftDate:
      case ftTime:
      case ftDateTime: {
        double d;
        std::memcpy(&d, rec + f.GetDataOffset(), sizeof d);
        if (std::isnan(d)) {
          // Example: a NaN in a time field gives kErrInvalidTime. In a date or date-time field it
          // gives kErrInvalidDate, and in a float or currency field kErrOutOfRange.
          const int code = f.GetDataType() == ftTime                                    ? kErrInvalidTime
                           : f.GetDataType() == ftDate || f.GetDataType() == ftDateTime ? kErrInvalidDate
                                                                                        : kErrOutOfRange;
          QelDatabaseError(code, place, Format("Field %s: the value is not a number", {f.GetFieldName()}),
                           this);
        }
        break;
      }
      default:
        break;
    }
  }
}

void TTableStore::BeginIndexChanges() {
  // Each tree starts its own change, which CommitIndexChanges or RollbackIndexChanges must end.
  for (int i = 0; i < indexes_.Count(); ++i) indexes_.GetItems(i)->Tree().BeginChange();
}

// The interface is asked to hold block releases at most once per change, and only when some tree
// releases pages. holding_releases_ records its answer so that commit or rollback can end the
// hold.
void TTableStore::HoldIndexReleases() {
  if (holding_releases_ || !idx_iface_) return;
  for (int i = 0; i < indexes_.Count(); ++i) {
    if (!indexes_.GetItems(i)->Tree().ReleasesPages()) continue;
    holding_releases_ = idx_iface_->HoldBlockReleases();
    return;
  }
}

void TTableStore::CommitIndexChanges() {
  for (int i = 0; i < indexes_.Count(); ++i) indexes_.GetItems(i)->Tree().CommitChange();
  if (!holding_releases_) return;
  holding_releases_ = false;
  idx_iface_->EndBlockReleases();
}

// Called from catch blocks, so nothing here may raise. Each tree's rollback, the end of the hold
// and EndChange are therefore wrapped separately.
void TTableStore::RollbackIndexChanges() noexcept {
  for (int i = 0; i < indexes_.Count(); ++i) {
    try {
      indexes_.GetItems(i)->Tree().RollbackChange();
    } catch (...) {
      // The original failure is reported; a store that cannot be written
      // back fails the same way on the next change.
    }
  }
  if (holding_releases_) {
    holding_releases_ = false;
    try {
      idx_iface_->EndBlockReleases();
    } catch (...) {
    }
  }
  try {
    EndChange();
  } catch (...) {
  }
}

void TTableStore::FlushHeader() {
  // Writes the header only while the store is open and the header is dirty. EndChange marks it
  // dirty after each change.
  if (open_ && header_->GetDirty()) header_->WriteHeader();
}

// Searches index indexNo for the key built from rec. Returns 0 when no equal key is found;
// otherwise returns the record address of the entry found.
uint32_t TTableStore::FindByKey(int indexNo, const uint8_t* rec) {
  TIndexItem* idx = indexes_.GetItems(indexNo);
  idx->CreateKeyBuffer(rec);
  if (idx->FullIndexSearch(stEQ) != 0) return 0;
  return idx->GetRecordAddress();
}

bool TTableStore::ReadRecord(uint32_t address, uint8_t* rec) {
  if (!open_) QelDatabaseError(kErrNotInitialized, "TTableStore.ReadRecord", {}, this);
  records_.ReadRecord(address, rec, false);
  // The image is read into rec in every case, but the result is true only for a live record
  // carrying this table's mark.
  return rec[kRecStatusOffset] == kRecStatusLive && GetLE32(rec + kRecTableMarkOffset) == table_mark_;
}

// Status, mark, logical number and modification counter together act as a version. UpdateRecord
// raises the counter, so a record changed since b was read no longer matches.
bool TTableStore::SameStoredRecord(const uint8_t* a, const uint8_t* b) const {
  return a[kRecStatusOffset] == b[kRecStatusOffset] &&
         GetLE32(a + kRecTableMarkOffset) == GetLE32(b + kRecTableMarkOffset) &&
         GetLE32(a + kRecLogicalNoOffset) == GetLE32(b + kRecLogicalNoOffset) &&
         GetLE32(a + kRecModFlagOffset) == GetLE32(b + kRecModFlagOffset);
}

// Raises unless the store is open, the field holds large values and a large-value interface
// exists.
const TInternalFieldItem& TTableStore::BlobField(int32_t fieldIndex) {
  if (!open_) QelDatabaseError(kErrNotInitialized, "TTableStore.Blob", {}, this);
  const TInternalFieldItem* f = records_.Fields().GetField(fieldIndex);
  if (!f->IsBlob()) QelDatabaseError(kErrInternal, "TTableStore.Blob", "Field is not a large value", this);
  if (!blob_iface_) QelDatabaseError(kErrNotInitialized, "TTableStore.Blob", {}, this);
  return *f;
}

void TTableStore::WriteBlobs(uint8_t* rec, const TBlobValues* values, const uint8_t* old,
                             std::vector<int32_t>* inserted) {
  // Fields without an entry in values keep the reference they already have in rec.
  if (!values) return;
  for (const TBlobValue& v : *values) {
    const TInternalFieldItem& f = BlobField(v.FieldIndex);
    const TBlobRef before = old ? RecordGetBlobRef(old, f) : TBlobRef{};
    if (v.Data.size() > UINT32_MAX - 8)
      QelDatabaseError(kErrFileSizeLimit, "TTableStore.WriteBlobs", "Large value too long", this);
    const uint32_t size = static_cast<uint32_t>(v.Data.size());
    TBlobRef after;
    // Empty data releases any existing value and leaves an empty reference. Existing data is
    // edited. New data is inserted, and its field index is noted in inserted so that AddRecord can
    // release it on failure.
    if (size == 0) {
      if (before.length != 0) blobs_.DeleteBlob(before.address);
    } else if (before.length != 0) {
      after = {blobs_.EditBlob(before.address, before.length, v.Data.data(), size), size};
    } else {
      after = {blobs_.InsertBlob(v.Data.data(), size), size};
      if (inserted) inserted->push_back(v.FieldIndex);
    }
    RecordSetBlobRef(rec, f, after);
  }
}

std::vector<uint8_t> TTableStore::ReadBlob(const uint8_t* rec, int32_t fieldIndex) {
  const TInternalFieldItem& f = BlobField(fieldIndex);
  const TBlobRef ref = RecordGetBlobRef(rec, f);
  std::vector<uint8_t> out;
  if (ref.length == 0) return out;
  out.reserve(ref.length);
  const uint32_t got = blobs_.ReadBlob(ref.address, out);
  // Both the count the chain returns and the number of bytes read must equal the stored length;
  // any difference is reported as corruption.
  if (got != ref.length || out.size() != ref.length)
    QelDatabaseError(kErrCorruption, "TTableStore.ReadBlob",
                     Format("Large value of field %s: stored length %u, chain holds %u",
                            {f.GetFieldName(), ref.length, got}),
                     this);
  return out;
}

namespace {
// A lock that another connection holds (a page a key change needs) reaches
// the caller as it is: the change was undone and can be tried again.
void PassLockTimeout(const EQelDatabaseError& e) {
  // The bare throw rethrows the exception being handled, so this function may only be called
  // inside a catch block. Any other error code returns to the caller, which then raises its own
  // error.
  if (e.GetErrorCode() == kErrLockTimeout) throw;
}
}  // namespace

uint32_t TTableStore::AddRecord(uint8_t* rec, const TBlobValues* values) {
  // The steps run in order. The image is checked, then the auto-increment and header fields are
  // filled, then every index is checked for a duplicate. After that, the large values, the record
  // and the keys are written inside one index change.
  BeginChange();
  CheckImage(rec, values, "TTableStore.AddRecord");
  TInternalFields& fields = records_.Fields();
  uint32_t autoInc = header_->GetRecordAutoIncVal();
  const int32_t autoField = fields.GetAutoIncFieldNo();
  if (autoField >= 0) {
    const TInternalFieldItem* f = fields.GetField(autoField);
    // Example: a header value of 41 and a null field give 42. A given value of 100 raises the
    // saved value to 100, while a given 5 leaves it at 41.
    if (RecordFieldIsNull(rec, *f)) {
      // The value is a signed 32-bit field: it never wraps to a negative one.
      if (autoInc >= static_cast<uint32_t>(INT32_MAX))
        QelDatabaseError(kErrInternal, "TTableStore.AddRecord",
                         "The auto-increment values of the table are exhausted", this);
      RecordSetInt32(rec, *f, static_cast<int32_t>(autoInc + 1));
    }
    const int32_t v = RecordGetInt32(rec, *f);
    if (v > 0 && static_cast<uint32_t>(v) > autoInc) autoInc = static_cast<uint32_t>(v);
  }
  // Logical record numbers are never reused and order the hidden key field
  // as signed 32-bit values: they stop short of wrapping.
  if (header_->GetLogicalRecordNo() >= static_cast<uint32_t>(INT32_MAX))
    QelDatabaseError(kErrInternal, "TTableStore.AddRecord",
                     "The logical record numbers of the table are exhausted", this);
  const uint32_t logicalNo = header_->GetLogicalRecordNo() + 1;
  // The record header is filled here and overwrites whatever the caller put there.
  rec[kRecStatusOffset] = kRecStatusLive;
  rec[1] = 0;
  PutLE32(rec + kRecTableMarkOffset, table_mark_);
  PutLE32(rec + kRecLogicalNoOffset, logicalNo);
  PutLE32(rec + kRecModFlagOffset, 0);
  for (int i = 0; i < indexes_.Count(); ++i) {
    TIndexItem* idx = indexes_.GetItems(i);
    idx->CreateKeyBuffer(rec);
    // An equal key in any index refuses the record before anything is written.
    if (idx->FullIndexSearch(stEQ) == 0)
      QelDatabaseErrorFmt(kErrKeyViolation, "TTableStore.AddRecord", SqelIndexFmt, this,
                          {idx->GetIndexName()});
  }
  std::vector<int32_t> written;  // fields given new large values, released again on failure
  uint32_t addr = 0;
  BeginIndexChanges();
  try {
    WriteBlobs(rec, values, nullptr, &written);
    addr = records_.AddRecord(rec);
    // Each tree's cursor is still where the key check above left it.
    for (int i = 0; i < indexes_.Count(); ++i) {
      TIndexItem* idx = indexes_.GetItems(i);
      try {
        idx->InsertKey(addr);
      } catch (const EQelDatabaseError& e) {
        PassLockTimeout(e);
        QelDatabaseError(kErrInternal, "TTableStore.AddRecord",
                         "Failed to add key to " + Format(SqelIndexFmt, {idx->GetIndexName()}), this);
      }
    }
  } catch (...) {
    // The trees are rolled back, then the record and any newly inserted large values are released.
    // Errors during this cleanup are swallowed so that the original exception is the one rethrown.
    RollbackIndexChanges();
    try {
      if (addr != 0) records_.DeleteRecord(addr);
      for (int32_t fieldIndex : written) {
        const TBlobRef ref = RecordGetBlobRef(rec, *records_.Fields().GetField(fieldIndex));
        if (ref.length != 0) blobs_.DeleteBlob(ref.address);
        RecordSetBlobRef(rec, *records_.Fields().GetField(fieldIndex), {});
      }
      EndChange();
    } catch (...) {
    }
    throw;
  }
  CommitIndexChanges();
  // The header counters advance only after the keys are committed, so a failed add consumes no
  // auto-increment value or logical number.
  if (autoField >= 0) header_->SetRecordAutoIncVal(autoInc);
  header_->SetLogicalRecordNo(logicalNo);
  EndChange();
  return addr;
}

void TTableStore::UpdateRecord(uint32_t address, const uint8_t* expected, uint8_t* rec,
                               const TBlobValues* values) {
  BeginChange();
  records_.ReadRecord(address, stored_.data(), false);
  // The stored record must be live and carry this table's mark. When expected is given, it must
  // also have the same version the caller read.
  if (stored_[kRecStatusOffset] != kRecStatusLive ||
      GetLE32(stored_.data() + kRecTableMarkOffset) != table_mark_ ||
      (expected && !SameStoredRecord(stored_.data(), expected)))
    QelDatabaseError(kErrRecordChanged, "TTableStore.UpdateRecord", {}, this);
  // The record header is taken from the stored record, so the caller cannot change the status,
  // mark, logical number or counter.
  std::memcpy(rec, stored_.data(), kRecordHeaderSize);
  for (int i = 0; i < records_.Fields().Count(); ++i) {
    const TInternalFieldItem* f = records_.Fields().GetIndex(i);
    if (!f->IsBlob()) continue;
    // The large-value flags and references also come from the stored record. They change only
    // through WriteBlobs below.
    rec[f->GetNullFlagOffset()] = stored_[f->GetNullFlagOffset()];
    std::memcpy(rec + f->GetDataOffset(), stored_.data() + f->GetDataOffset(), kBlobRefSize);
  }
  CheckImage(rec, values, "TTableStore.UpdateRecord");
  changed_.clear();
  for (int i = 0; i < indexes_.Count(); ++i) {
    TIndexItem* idx = indexes_.GetItems(i);
    idx->CreateKeyBuffer(rec);
    // An equal key that belongs to this same record is not a violation.
    if (idx->FullIndexSearch(stEQ) == 0 && idx->GetRecordAddress() != address)
      QelDatabaseErrorFmt(kErrKeyViolation, "TTableStore.UpdateRecord", SqelIndexFmt, this,
                          {idx->GetIndexName()});
    // The stored bytes, not the collation, decide: an entry equal under the
    // index's order but spelt differently is rewritten.
    idx->CreateTempKeyBuffer(old_key_.data(), stored_.data());
    idx->CreateTempKeyBuffer(new_key_.data(), rec);
    // Only the indexes listed in changed_ have their entries rewritten below.
    if (std::memcmp(old_key_.data(), new_key_.data(), idx->GetMaximumKeySize()) != 0) changed_.push_back(i);
  }
  // Raising the counter makes SameStoredRecord detect this change in copies read before it.
  PutLE32(rec + kRecModFlagOffset, GetLE32(stored_.data() + kRecModFlagOffset) + 1);
  BeginIndexChanges();
  try {
    for (size_t n = 0; n < changed_.size(); ++n) {
      TIndexItem* idx = indexes_.GetItems(changed_[n]);
      const std::string name = idx->GetIndexName();
      const int pos = static_cast<int>(n);
      // The old entry is found by the stored record's key and removed. The new key is checked to
      // be absent and then inserted. In the messages, pos is the place in changed_, not the index
      // number.
      idx->CreateKeyBuffer(stored_.data());
      if (idx->FullIndexSearch(stEQ) != 0)
        QelDatabaseError(kErrInternal, "TTableStore.UpdateRecord",
                         Format("Key not found in Index - %s. Index %d", {name, pos}), this);
      try {
        idx->DeleteKey();
      } catch (const EQelDatabaseError& e) {
        PassLockTimeout(e);
        QelDatabaseError(kErrInternal, "TTableStore.UpdateRecord",
                         Format("Failed to delete key from Index %s. Index %d", {name, pos}), this);
      }
      idx->CreateKeyBuffer(rec);
      if (idx->FullIndexSearch(stEQ) == 0)
        QelDatabaseError(kErrInternal, "TTableStore.UpdateRecord",
                         Format("Unexpected key violation on update- Index %s. Index %d", {name, pos}), this);
      try {
        idx->InsertKey(address);
      } catch (const EQelDatabaseError& e) {
        PassLockTimeout(e);
        QelDatabaseError(kErrInternal, "TTableStore.UpdateRecord",
                         Format("Failed to add key to index - Index %s. Index %d", {name, pos}), this);
      }
    }
    HoldIndexReleases();
    // Last, so that a failure above leaves record and large values untouched.
    // A value whose rewrite fails is left as it was, but one rewritten before
    // it in the same change stays rewritten while the record still refers to
    // its old length.
    WriteBlobs(rec, values, stored_.data());
    records_.UpdateRecord(address, rec);
  } catch (...) {
    RollbackIndexChanges();
    throw;
  }
  CommitIndexChanges();
  EndChange();
}

int TTableStore::DeleteRecord(uint32_t address, const uint8_t* expected) {
  BeginChange();
  records_.ReadRecord(address, stored_.data(), false);
  // A version mismatch returns -1 without raising. A record that is not live or not this table's
  // raises kErrRecordChanged.
  if (expected && !SameStoredRecord(stored_.data(), expected)) return -1;
  if (stored_[kRecStatusOffset] != kRecStatusLive ||
      GetLE32(stored_.data() + kRecTableMarkOffset) != table_mark_)
    QelDatabaseError(kErrRecordChanged, "TTableStore.DeleteRecord", {}, this);
  for (int i = 0; i < indexes_.Count(); ++i) {
    TIndexItem* idx = indexes_.GetItems(i);
    idx->CreateKeyBuffer(stored_.data());
    // Every index must hold the stored key. The search also leaves each tree's cursor on the entry
    // that DeleteKey removes below.
    if (idx->FullIndexSearch(stEQ) != 0)
      QelDatabaseErrorFmt(kErrRecordChanged, "TTableStore.DeleteRecord", SqelIndexFmt, this,
                          {idx->GetIndexName()});
  }
  // Keys first, the record last: a failure before the record is released
  // leaves everything as it was.
  BeginIndexChanges();
  try {
    for (int i = 0; i < indexes_.Count(); ++i) {
      TIndexItem* idx = indexes_.GetItems(i);
      try {
        idx->DeleteKey();
      } catch (const EQelDatabaseError& e) {
        PassLockTimeout(e);
        QelDatabaseError(kErrInternal, "TTableStore.DeleteRecord",
                         "Failed to delete key from " + Format(SqelIndexFmt, {idx->GetIndexName()}), this);
      }
    }
    HoldIndexReleases();
    records_.DeleteRecord(address);
  } catch (...) {
    RollbackIndexChanges();
    throw;
  }
  CommitIndexChanges();
  // The record is gone: a large value that cannot be released is only lost space.
  for (int i = 0; i < records_.Fields().Count(); ++i) {
    const TInternalFieldItem* f = records_.Fields().GetIndex(i);
    if (!f->IsBlob()) continue;
    const TBlobRef ref = RecordGetBlobRef(stored_.data(), *f);
    if (ref.length != 0 && blob_iface_) blobs_.DeleteBlob(ref.address);
  }
  EndChange();
  return 0;
}

}  // namespace qel
