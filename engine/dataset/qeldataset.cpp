// TQelDataSet: opening and closing, locks and the table header, key search,
// moving, record numbers, bookmarks, ranges and the read-ahead buffer.
#include "dataset/qeldataset.h"
#include "dataset/qeldataset_objects.h"

#include <cstring>

#include "platform/db/dbconsts.h"
#include "platform/os/ossystem.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage/qelinterfaceunit.h"
#include "tables/qeldataunit_record.h"
#include "tables/qeldataunit_tableheader.h"

namespace qel {

namespace {
// InternalOpenDataSet picks this index when it is the table's only one; any other hidden index is
// skipped when choosing the current index.
constexpr const char* kHiddenIndexName = "_LogicalRecNo";
// Every key buffer (the search key, both range keys, the read-ahead keys) has this size: the
// largest key allowed plus 16 bytes.
constexpr int kRangeKeySize = kMaxKeySizeLimit + 16;

// The read-ahead buffer's age, asked at every move: the coarse clock is enough.
uint32_t NowMs() {
  return static_cast<uint32_t>(os::CoarseMonotonicMs());
}
}  // namespace

// Only the outermost scope of an operation takes the lock: when Find takes one and then calls
// InternalFind, the inner scope sees read_locked_ set, leaves took_ false and releases nothing.
TQelDataSet::ReadScope::ReadScope(TQelDataSet* ds) : ds_(ds) {
  if (!ds_->read_locked_ && !ds_->write_locked_) {
    ds_->InternalSetReadLock();
    took_ = true;
  }
}

TQelDataSet::ReadScope::~ReadScope() {
  if (!took_) return;
  try {
    ds_->InternalReleaseLock();
  } catch (...) {
    // A read lock writes nothing back; its release cannot lose data.
  }
}

// def_, store_ and ra_ are references into *objects_, so objects_ must be built before them for
// the bindings to be valid.
TQelDataSet::TQelDataSet(TComponent* owner)
    : TDataSet(owner),
      objects_(std::make_unique<TableObjects>()),
      def_(objects_->def),
      store_(objects_->store),
      ra_(objects_->ra),
      last_dir_(rdCenter) {}

// A destructor may not throw, so close and unregister failures are dropped here; DataSetClose
// would rethrow a lock-release failure.
TQelDataSet::~TQelDataSet() {
  try {
    DataSetClose();
  } catch (...) {
  }
  if (host_) {
    try {
      host_->HostUnregister(this);
    } catch (...) {
    }
  }
}

// Only while closed. The old host is told first, so a dataset is registered with at most one host;
// setting the same host again does nothing.
void TQelDataSet::SetHost(TQelDataSetHost* host) {
  CheckInternalInactive();
  if (host_ == host) return;
  if (host_) host_->HostUnregister(this);
  host_ = host;
  if (host_) host_->HostRegister(this);
}

void TQelDataSet::SetTableName(const std::string& name) {
  CheckInternalInactive();
  table_name_ = name;
}

void TQelDataSet::SetReadOnly(bool v) {
  CheckInternalInactive();
  read_only_ = v;
}

void TQelDataSet::CheckInternalActive() const {
  if (!internal_active_) throw EDatabaseError(SDataSetClosed);
}

void TQelDataSet::CheckInternalInactive() const {
  if (internal_active_) throw EDatabaseError(SDataSetOpen);
}

// Each record image is rec_size_ record bytes followed by a trailer of 32-bit little-endian words:
// address at +0, record number at +4, key flag at +8. With rec_size_ 100 the address sits in bytes
// 100..103 and the key flag in 108..111.
int32_t TQelDataSet::TrAddr(const uint8_t* b) const {
  return static_cast<int32_t>(GetLE32(b + rec_size_));
}
int32_t TQelDataSet::TrRecNo(const uint8_t* b) const {
  return static_cast<int32_t>(GetLE32(b + rec_size_ + 4));
}
int32_t TQelDataSet::TrKeyFlag(const uint8_t* b) const {
  return static_cast<int32_t>(GetLE32(b + rec_size_ + 8));
}
// The key flag word is left as it is; callers that need a plain record image clear it themselves.
void TQelDataSet::SetTrailer(uint8_t* b, uint32_t addr, int32_t recNo) const {
  PutLE32(b + rec_size_, addr);
  PutLE32(b + rec_size_ + 4, static_cast<uint32_t>(recNo));
}

// ---- open / close ----

void TQelDataSet::DataSetOpen() {
  // A missing host or an empty table name fails before anything is opened, so there is nothing to
  // undo.
  if (!host_) QelDatabaseError(kErrDataSetNotConnected, "TQelDataSet.DataSetOpen", {}, this);
  if (table_name_.empty()) QelDatabaseError(kErrNoSuchTable, "TQelDataSet.DataSetOpen", table_name_, this);
  CheckInternalInactive();
  def_.Clear();
  host_->HostOpenTable(table_name_, def_);
  // From here on a failure undoes in reverse order: internal state, then the host's table, then
  // rethrows.
  table_open_ = true;
  try {
    // The host's read-only state is added to the caller's; nothing but SetReadOnly while closed
    // clears it again.
    read_only_ = read_only_ || host_->HostReadOnly();
    InternalOpenDataSet();
  } catch (...) {
    CloseInternal();
    table_open_ = false;
    host_->HostCloseTable(def_);
    throw;
  }
  // Opened only after InternalOpenDataSet succeeded, since the buffer's record size is work_size_,
  // known only then.
  ra_.Open(work_size_, kRangeKeySize, kReadAheadLifetimeMs);
  use_ra_ = true;
  last_dir_ = rdCenter;
}

void TQelDataSet::InternalOpenDataSet() {
  if (internal_active_) QelDatabaseError(kErrDataSetTableOpen, "TQelDataSet.InternalOpenDataSet", {}, this);
  TTableHeader* header = def_.GetTableHeader();
  if (!header || !def_.GetRecordInterface() || !def_.GetIndexInterface())
    QelDatabaseError(kErrNotInitialized, "TQelDataSet.InternalOpenDataSet", "Table is not open", this);
  // With prev_header_counter_ different from header_counter_, the first ReadTableHeader compares
  // the file's modified flag with 0, so unless the file holds 0 the first lock counts as a change
  // and reads the index headers fully.
  header_counter_ = 0;
  prev_header_counter_ = 1;
  store_.Open(header, def_.GetRecordInterface(), def_.GetIndexInterface(), def_.GetInternalFields(),
              def_.GetInternalIndexDefs(), def_.GetKeyFields(), def_.StringCompare(),
              def_.GetBlobInterface());
  rec_size_ = store_.RecordSize();
  if (rec_size_ <= 0)
    QelDatabaseError(kErrInternal, "TQelDataSet.InternalOpenDataSet",
                     "RecordSize has not been set or is out of range", this);
  // Record-buffer sizes are 32-bit: a record is at most kMaxRecordSize bytes.
  work_size_ = rec_size_ + kDataSetTrailerSize;
  work_.assign(work_size_, 0);
  scratch_.assign(work_size_, 0);
  key_.assign(kRangeKeySize, 0);
  range_start_.assign(work_size_, 0);
  range_end_.assign(work_size_, 0);
  range_start_key_.assign(kRangeKeySize, 0);
  range_end_key_.assign(kRangeKeySize, 0);
  table_mark_ = TableMark(static_cast<uint32_t>(def_.GetTableID()));
  // Start bound filled as BOF and end bound as EOF: a range switched on with nothing set covers
  // the whole index.
  InitializeRangeBuffers(rmRangeStart);
  InitializeRangeBuffers(rmRangeEnd);
  range_active_ = range_valid_ = range_start_known_ = range_end_known_ = false;
  TIndexManager& im = store_.Indexes();
  if (im.Count() == 0)
    QelDatabaseError(kErrInternal, "TQelDataSet.InternalOpenDataSet", "No indexes exist", this);
  // Choice of index: the hidden _LogicalRecNo when it is the only index; else the stored name if
  // it exists and is not hidden; else the first index that is not hidden; else the first index of
  // all. For indexes [_LogicalRecNo(hidden), ByName] with index_name_ "Missing", ByName is chosen.
  std::string chosen;
  if (im.Count() == 1 && im.GetItems(0)->GetIndexName() == kHiddenIndexName) {
    chosen = kHiddenIndexName;
  } else if (!index_name_.empty() && im.FindIndex(index_name_) && !im.FindIndex(index_name_)->GetHidden()) {
    chosen = im.FindIndex(index_name_)->GetIndexName();
  } else {
    for (int i = 0; i < im.Count(); ++i)
      if (!im.GetItems(i)->GetHidden()) {
        chosen = im.GetItems(i)->GetIndexName();
        break;
      }
    if (chosen.empty()) chosen = im.GetItems(0)->GetIndexName();
  }
  index_name_ = chosen;
  im.SetCurrentIndexName(chosen);
  // One entry per blob field, in field order, each starting as bsInvalid until a record is read.
  blob_entries_.clear();
  for (int i = 0; i < store_.Fields().Count(); ++i) {
    const TInternalFieldItem* f = store_.Fields().GetIndex(i);
    if (f->IsBlob()) blob_entries_.push_back(BlobEntry{f->GetFieldIndex(), bsInvalid, {}});
  }
  // cur_state_ is 1 once a search or move has put a stored record into work_, and 2 when the
  // caller has set the buffer (SetRecordBuffer, ClearRecord); 0 means neither.
  cur_state_ = 0;
  internal_active_ = true;
}

// Releases no lock and does not tell the host; DataSetClose and the open failure path do that
// around this call.
void TQelDataSet::CloseInternal() {
  store_.Close();
  work_.clear();
  scratch_.clear();
  range_start_.clear();
  range_end_.clear();
  blob_entries_.clear();
  blob_cache_.clear();
  range_active_ = range_valid_ = false;
  internal_active_ = false;
}

// A release failure is kept and rethrown only after everything is closed, so the dataset ends
// closed in either case.
void TQelDataSet::DataSetClose() {
  if (!internal_active_) return;
  std::exception_ptr failure;
  try {
    if (read_locked_ || write_locked_) InternalReleaseLock();
  } catch (...) {
    failure = std::current_exception();
  }
  CloseInternal();
  ra_.Close();
  ra_mode_ = raReadAheadInactive;
  ra_nesting_ = 0;
  use_ra_ = false;
  if (table_open_) {
    table_open_ = false;
    host_->HostCloseTable(def_);
  }
  cur_state_ = 0;
  if (failure) std::rethrow_exception(failure);
}

// ---- locks and the table header ----

TDiskMgr* TQelDataSet::FileDisk() const {
  // Memory tables and tables without a record interface have no disk manager: the lock helpers
  // then see no transaction and no lock the connection holds.
  if (def_.GetMemory() || !def_.GetRecordInterface()) return nullptr;
  return def_.GetRecordInterface()->GetDiskMgr();
}

// A lock taken earlier in this transaction is reused without re-reading the header only if the
// epoch noted then still matches, the transaction is active, and the header is clean with the
// modified flag last seen.
bool TQelDataSet::TransactionLockCovers() const {
  if (held_lock_epoch_ == 0) return false;
  const TDiskMgr* disk = FileDisk();
  if (!disk || !disk->IsTransactionActive() || disk->GetLockEpoch() != held_lock_epoch_) return false;
  const TTableHeader* h = def_.GetTableHeader();
  return h && !h->GetDirty() && h->GetModifiedFlag() == header_counter_;
}

// Outside a transaction the epoch stays 0, so every later lock is taken and the header read anew.
void TQelDataSet::NoteTransactionLock() {
  held_lock_epoch_ = 0;
  const TDiskMgr* disk = FileDisk();
  if (disk && disk->IsTransactionActive()) held_lock_epoch_ = disk->GetLockEpoch();
}

// The lock kind the connection holds on this table, 0 when none or for a memory table.
int TQelDataSet::ConnectionTableLock() const {
  const TDiskMgr* disk = FileDisk();
  return disk ? disk->HeldTableLock(static_cast<std::uint32_t>(def_.GetTableID())) : 0;
}

bool TQelDataSet::InTransaction() const {
  const TDiskMgr* disk = FileDisk();
  return disk && disk->IsTransactionActive();
}

// Either reuses the transaction's lock (TransactionLockCovers), or takes one, reads the header and
// notes the epoch. lock_preheld_ records whether the release must leave the lock to its holder.
void TQelDataSet::InternalSetReadLock() {
  CheckInternalActive();
  if (TransactionLockCovers()) {
    prev_header_counter_ = header_counter_;
    read_locked_ = true;
    return;
  }
  held_lock_epoch_ = 0;
  // A lock the connection holds already (the application's LockTable, or
  // another dataset's) is used, and left to its holder.
  lock_preheld_ = ConnectionTableLock() != 0;
  // In a transaction the lock is asked for all the same: it takes the
  // transaction's own lock on the table.
  if (!lock_preheld_ || InTransaction()) host_->HostLockTable(def_, 1);
  // The flag is set before the header read so that on failure the undo below knows a lock was
  // asked for; only a lock this call took is given back.
  read_locked_ = true;
  try {
    ReadTableHeader();
  } catch (...) {
    read_locked_ = false;
    if (!lock_preheld_) host_->HostUnLockTable(def_);
    lock_preheld_ = false;
    throw;
  }
  NoteTransactionLock();
}

// Same order as InternalSetReadLock; a write lock always sets read_locked_ too, so ReadScope sees
// it and takes nothing more.
void TQelDataSet::InternalSetWriteLock() {
  CheckInternalActive();
  if (TransactionLockCovers()) {
    prev_header_counter_ = header_counter_;
    write_locked_ = read_locked_ = true;
    return;
  }
  held_lock_epoch_ = 0;
  // A read lock the connection holds is raised to a write lock, which then
  // stays with the holder too (a lock cannot be lowered again).
  const int held = ConnectionTableLock();
  // A read lock this cursor holds already was judged when it was taken (its
  // own ReadLockTable is its own, to be given up by its release).
  if (!read_locked_) lock_preheld_ = held != 0;
  // Asked of the host unless the connection already holds the write lock outside a transaction; a
  // read lock held by the connection is raised here.
  if (held != kLockWrite || InTransaction()) host_->HostLockTable(def_, 4);
  write_locked_ = read_locked_ = true;
  try {
    ReadTableHeader();
  } catch (...) {
    write_locked_ = read_locked_ = false;
    if (!lock_preheld_) host_->HostUnLockTable(def_);
    lock_preheld_ = false;
    throw;
  }
  NoteTransactionLock();
}

// The header goes out first while the lock still stands; the first failure of header write, unlock
// or flush is rethrown only after the flags are cleared, so the cursor never believes it still
// holds the lock.
void TQelDataSet::InternalReleaseLock() {
  std::exception_ptr failure;
  if (write_locked_) {
    try {
      WriteTableHeader();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The release writes the changes made under a write lock outside a
  // transaction (TDiskMgr invariant 6) and may fail; the lock is gone either way.
  if ((read_locked_ || write_locked_) && !lock_preheld_) {
    try {
      host_->HostUnLockTable(def_);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // A write unit still open after the release is held by another lock of
    // the connection (one the application keeps on another table): the
    // change made under this lock is complete and goes to the file now, as
    // it would without that lock.
    if (write_locked_ && !failure) {
      TDiskMgr* disk = FileDisk();
      try {
        if (disk && disk->IsWriteUnitActive() && !disk->IsTransactionActive()) disk->FlushWriteUnit();
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  read_locked_ = write_locked_ = lock_preheld_ = false;
  // The first-empty caches of both interfaces are marked invalid at every release, so the next
  // lock finds them afresh.
  if (def_.GetRecordInterface()) def_.GetRecordInterface()->SetFirstEmptyValid(false);
  if (def_.GetBlobInterface()) def_.GetBlobInterface()->SetFirstEmptyValid(false);
  if (failure) std::rethrow_exception(failure);
}

// For a change made under a lock this cursor does not release itself: outside a transaction and
// with no write unit open there is nothing to write; with one open, header then flush.
void TQelDataSet::WriteUnderHeldLock() {
  TDiskMgr* disk = FileDisk();
  if (!disk) return;
  // In a transaction the header goes with the change into the transaction's
  // pages: its commit must not find the records without the header that
  // describes them.
  if (disk->IsTransactionActive()) {
    WriteTableHeader();
    return;
  }
  if (!disk->IsWriteUnitActive()) return;
  WriteTableHeader();
  disk->FlushWriteUnit();
}

// The header's modified flag is compared with the last seen one. If the counter was 7 and the file
// now holds 8, the range ends become unknown, the index headers are read fully, and the read-ahead
// buffer and blob cache are dropped; header_counter_ becomes 8 and prev_header_counter_ 7.
void TQelDataSet::ReadTableHeader() {
  TTableHeader* h = def_.GetTableHeader();
  h->ReadHeader();
  const bool unchanged = h->GetModifiedFlag() == header_counter_;
  range_start_known_ = range_start_known_ && unchanged;
  range_end_known_ = range_end_known_ && unchanged;
  prev_header_counter_ = header_counter_;
  header_counter_ = h->GetModifiedFlag();
  store_.Indexes().ReadIndexHeaders(!unchanged);
  if (!unchanged) {
    InvalidateReadAhead();
    blob_cache_.clear();
  }
}

// Writes only a dirty header; a read-only or closed dataset writes nothing.
void TQelDataSet::WriteTableHeader() {
  if (!internal_active_ || read_only_) return;
  TTableHeader* h = def_.GetTableHeader();
  if (h->GetDirty()) {
    store_.FlushHeader();
    // Our own write is no change to be noticed at the next lock.
    header_counter_ = h->GetModifiedFlag();
    InvalidateReadAhead();
    blob_cache_.clear();
  }
}

void TQelDataSet::InternalSetRecordLock(uint32_t address) {
  CheckInternalActive();
  host_->HostLockRecord(def_, address);
}

// Address 0 means no record was locked and is ignored, as is any call after close.
void TQelDataSet::InternalReleaseRecordLock(uint32_t address) {
  if (internal_active_ && address != 0) host_->HostUnLockRecord(def_, address);
}

// Called when the connection's transaction ends. The epoch is dropped so no later lock is taken as
// covered by the finished transaction, and the cursor's lock flags are matched against what the
// connection still holds.
void TQelDataSet::TransactionEnded() {
  held_lock_epoch_ = 0;
  if (!internal_active_ || (!read_locked_ && !write_locked_)) return;
  const int held = ConnectionTableLock();
  if (held == 0) {
    // Taken inside the transaction, the lock ended with it.
    read_locked_ = write_locked_ = lock_preheld_ = false;
    return;
  }
  // A read lock held from before and raised in the transaction is a read
  // lock again: the next change raises it anew (with its write unit).
  if (held != kLockWrite) write_locked_ = false;
  // Held from before: the header as the file has it now (a rollback
  // discarded what the transaction changed in it).
  ReadTableHeader();
}

// Everything cached from the file is dropped: index buffers, read-ahead, record count, blob cache
// and range ends; the epoch too, so the next lock re-reads the header.
void TQelDataSet::DumpInternalCaches() {
  held_lock_epoch_ = 0;
  if (!internal_active_) return;
  store_.Indexes().InvalidateInternalBuffers();
  InvalidateReadAhead();
  blob_cache_.clear();
  range_start_known_ = range_end_known_ = false;
  // A cursor used without the dataset framework's buffers is not refreshed by
  // the database after a rollback: its working record is re-read here (the
  // nearest one when the rollback removed it).
  if (!GetActive() && cur_state_ == 1) {
    try {
      if (!DataSetRefresh(nullptr, false)) cur_state_ = 0;
    } catch (const std::exception&) {
      cur_state_ = 0;
    }
  }
}

// ---- indexes ----

TIndexItem* TQelDataSet::IndexByName(const std::string& name, const char* place) const {
  // An empty name means the current index; the error reports the name as given, which may be
  // empty.
  TIndexItem* idx = store_.Indexes().FindIndex(name.empty() ? index_name_ : name);
  if (!idx) QelDatabaseErrorFmt(kErrNoSuchIndex, place, SqelIndexFmt, nullptr, {name});
  return idx;
}

TIndexItem* TQelDataSet::CurrentIndex() const {
  return IndexByName(index_name_, "TQelDataSet.CurrentIndex");
}

// The record number and range ends are per index, so both are made unknown; reopening the
// read-ahead buffer empties it of the old index's order.
void TQelDataSet::InternalSetIndexName(const std::string& name) {
  CheckInternalActive();
  TIndexItem* idx = IndexByName(name, "TQelDataSet.InternalSetIndexName");
  index_name_ = idx->GetIndexName();
  store_.Indexes().SetCurrentIndexName(index_name_);
  ra_.Open(work_size_, kRangeKeySize, kReadAheadLifetimeMs);
  range_start_known_ = range_end_known_ = false;
  SetTrailer(work_.data(), TrAddr(work_.data()), 0);
}

// Hidden indexes are left out here and in GetIndexNames, so the two agree.
int TQelDataSet::InternalGetIndexCount() const {
  int n = 0;
  for (int i = 0; i < store_.Indexes().Count(); ++i)
    if (!store_.Indexes().GetItems(i)->GetHidden()) ++n;
  return n;
}

std::vector<std::string> TQelDataSet::GetIndexNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < store_.Indexes().Count(); ++i)
    if (!store_.Indexes().GetItems(i)->GetHidden())
      names.push_back(store_.Indexes().GetItems(i)->GetIndexName());
  return names;
}

// ---- record buffers ----

void TQelDataSet::GetRecordBuffer(uint8_t* dest) const {
  // Copies the trailer too: dest must hold work_size_ bytes.
  std::memcpy(dest, work_.data(), work_size_);
}

// Marks the buffer as caller-set (state 2); a self-copy is skipped since memcpy may not overlap.
void TQelDataSet::SetRecordBuffer(const uint8_t* source) {
  CheckInternalActive();
  if (source != work_.data()) std::memcpy(work_.data(), source, work_size_);
  cur_state_ = 2;
}

// Reads by address alone, without the index: the record number is left unknown (0), the key flag
// and cur_state_ are not touched.
void TQelDataSet::ReadRecordBuffer(uint32_t address, uint8_t* dest) {
  CheckInternalActive();
  ReadScope lock(this);
  uint8_t* d = dest ? dest : work_.data();
  store_.Records().ReadRecord(address, d, false);
  SetTrailer(d, address, 0);
}

// Blob entries and the state belong to the working buffer, so they are reset only when it is the
// one cleared.
void TQelDataSet::ClearRecord(uint8_t* image) {
  CheckInternalActive();
  uint8_t* d = image ? image : work_.data();
  std::memset(d, 0, work_size_);
  if (!image || image == work_.data()) {
    ResetBlobEntries(bsInvalid);
    cur_state_ = 2;
  }
}

// With keyFieldsToLowest, each visible key field's null flag and the trailer's key flag (which
// stands for hidden key fields) are set to lowest, which BuildComparisonList turns into
// fcForceBOF.
void TQelDataSet::InitializeNewRecord(uint8_t* image, bool keyFieldsToLowest) {
  CheckInternalActive();
  uint8_t* d = image ? image : work_.data();
  std::memset(d, 0, work_size_);
  if (keyFieldsToLowest) {
    const TKeyFields& kf = CurrentIndex()->KeyFields();
    for (int i = 0; i < kf.Count(); ++i)
      if (!kf.GetItems(i)->GetHidden()) d[kf.GetItems(i)->GetNullFlagOffset()] = kNullFlagLowest;
    PutLE32(d + rec_size_ + 8, kNullFlagLowest);
  }
}

// One null-flag byte per field follows the record header: with 5 fields, bytes kRecordHeaderSize
// to kRecordHeaderSize+4 become lowest, so a key built from this image through any index compares
// before every stored entry. SetKeyFlagsToEOF is the same with highest.
void TQelDataSet::SetKeyFlagsToBOF(uint8_t* image) {
  std::memset(image, 0, work_size_);
  const int n = store_.Fields().Count();
  std::memset(image + kRecordHeaderSize, kNullFlagLowest, n);
  PutLE32(image + rec_size_ + 8, kNullFlagLowest);
}

void TQelDataSet::SetKeyFlagsToEOF(uint8_t* image) {
  std::memset(image, 0, work_size_);
  const int n = store_.Fields().Count();
  std::memset(image + kRecordHeaderSize, kNullFlagHighest, n);
  PutLE32(image + rec_size_ + 8, kNullFlagHighest);
}

// Address 0 after a successful search means the index is inconsistent, hence an internal error; an
// address the store cannot read means the record went away.
void TQelDataSet::ReadIntoWorking(uint32_t address, const char* place) {
  if (address == 0) QelDatabaseError(kErrInternal, place, "Address of 0 return from successful search", this);
  if (!store_.ReadRecord(address, work_.data()))
    QelDatabaseError(kErrRecordChanged, place, "The record cannot be found - the address is invalid", this);
  SetTrailer(work_.data(), address, 0);
  // Key flag 0 marks the image as a stored record, which the read-ahead and the fast step path
  // require.
  PutLE32(work_.data() + rec_size_ + 8, 0);
  ResetBlobEntries(bsValid);
}

// ---- key search ----

void TQelDataSet::BuildComparisonList(TIndexItem* idx, const uint8_t* image,
                                      TFieldComparisonFlags& flags) const {
  const TKeyFields& kf = idx->KeyFields();
  flags.assign(kf.Count(), fcDefault);
  const int32_t keyFlag = TrKeyFlag(image);
  for (int i = 0; i < kf.Count(); ++i) {
    const TKeyFieldItem* k = kf.GetItems(i);
    const int32_t v = k->GetHidden() ? keyFlag : image[k->GetNullFlagOffset()];
    flags[i] = v == kNullFlagLowest ? fcForceBOF : v == kNullFlagHighest ? fcForceEOF : fcDefault;
  }
}

void TQelDataSet::BuildSearchKey(TIndexItem* idx, const uint8_t* image) {
  // A key flag of 0 or less means a plain record image, keyed by its values; above 0 the image
  // carries bounds and needs the comparison flags.
  if (TrKeyFlag(image) <= 0) {
    idx->CreateKeyBuffer(image);
    return;
  }
  TFieldComparisonFlags flags;
  BuildComparisonList(idx, image, flags);
  idx->CreateKeyBuffer(image, &flags);
}

// A search through another index leaves the current index's cursor elsewhere: it is put on the
// same record by an exact search of the working key, which must succeed since the record is
// stored.
void TQelDataSet::SetCurrentRecNoFromIndex(TIndexItem* searched) {
  TIndexItem* cur = CurrentIndex();
  if (searched != cur) {
    cur->CreateKeyBuffer(work_.data());
    if (cur->FullIndexSearch(stEQ) != 0)
      QelDatabaseError(kErrInternal, "TQelDataSet.InternalFind", "Key found but not in current index", this);
  }
  // The record number is left unknown (0) until asked for: see
  // DataSetGetRecordNoFromBuf.
  SetTrailer(work_.data(), cur->GetRecordAddress(), 0);
}

// Searches through the named index (empty for current) and reads the record found into work_,
// which is left as it was when nothing is found.
bool TQelDataSet::InternalFind(TIndexSearchType type, const std::string& indexName,
                               const TSearchModifier& modifier) {
  CheckInternalActive();
  ReadScope lock(this);
  TIndexItem* idx = IndexByName(indexName, "TQelDataSet.InternalFind");
  const uint32_t here = static_cast<uint32_t>(TrAddr(work_.data()));
  bool found = false;
  // The fast path needs the current index, a stored record in work_ (address set, key flag 0) and
  // the index cursor still on that record, which a lock that found a change would have
  // invalidated.
  if (ra_mode_ == raReadAheadActive && idx == CurrentIndex() && here != 0 && idx->Tree().IsCursorValid() &&
      idx->GetRecordAddress() == here && TrKeyFlag(work_.data()) == 0) {
    // The index cursor still stands on the working buffer's record: step it.
    switch (type) {
      case stLT:
        found = idx->PriorKey();
        break;
      case stGT:
        found = idx->NextKey();
        break;
      case stEQ:
        found = true;
        break;
      default:
        QelDatabaseError(kErrInternal, "TQelDataSet.InternalFind", "Unexpected seek type in Internal Find",
                         this);
    }
  } else {
    BuildSearchKey(idx, work_.data());
    found = (type == stLEG ? idx->FullIndexSearch(stLEG) : idx->PartialIndexSearch(type, modifier)) == 0;
  }
  if (!found) return false;
  const uint32_t addr = idx->GetRecordAddress();
  ReadIntoWorking(addr, "TQelDataSet.InternalFind");
  SetCurrentRecNoFromIndex(idx);
  cur_state_ = 1;
  // The count is asked once while the cache is invalid; a failure only leaves it invalid, the find
  // still succeeds.
  if (!ra_.GetRecordCountValid()) {
    try {
      ra_.SetLastRecordCount(CurrentIndex()->GetRecordCount(false));
      ra_.SetRecordCountValid(true);
    } catch (const EQelDatabaseError&) {
      ra_.SetRecordCountValid(false);
    }
  }
  // Only a step fills the read-ahead buffer: a key search is as often a
  // single look-up, and the first step after it fills the buffer then.
  if (use_ra_ && (last_dir_ == rdForwards || last_dir_ == rdBackwards) && !ra_.GetBufferItem(addr))
    FillReadAheadBuffer(ra_size_, last_dir_);
  // Back to rdCenter: InternalStep sets last_dir_ before calling here, so only its searches fill
  // the read-ahead buffer.
  last_dir_ = rdCenter;
  return true;
}

// Positions the index cursor only: work_ and the read-ahead state are untouched; returns the
// search's code, 0 when found.
int TQelDataSet::InternalSearchOnly(const uint8_t* image, TIndexSearchType type, const std::string& indexName,
                                    const TSearchModifier& modifier) {
  CheckInternalActive();
  ReadScope lock(this);
  TIndexItem* idx = IndexByName(indexName, "TQelDataSet.InternalSearchOnly");
  BuildSearchKey(idx, image);
  return type == stLEG ? idx->FullIndexSearch(stLEG) : idx->PartialIndexSearch(type, modifier);
}

bool TQelDataSet::Find(TIndexSearchType type, const std::string& indexName) {
  return Find(type, indexName, TSearchModifier{});
}

bool TQelDataSet::InternalFind(TIndexSearchType type, const std::string& indexName) {
  return InternalFind(type, indexName, TSearchModifier{});
}

int TQelDataSet::InternalSearchOnly(const uint8_t* image, TIndexSearchType type,
                                    const std::string& indexName) {
  return InternalSearchOnly(image, type, indexName, TSearchModifier{});
}

void TQelDataSet::SetWorkingRecNo(int32_t n) {
  PutLE32(work_.data() + rec_size_ + 4, static_cast<uint32_t>(n));
}

int TQelDataSet::ReadAheadCount() const {
  return ra_.Count();
}

bool TQelDataSet::Find(TIndexSearchType type, const std::string& indexName, const TSearchModifier& modifier) {
  CheckInternalActive();
  ReadScope lock(this);
  if (!InternalFind(type, indexName, modifier)) return false;
  // Under a range a record past an end is moved back into it when the search may land there. With
  // range 10..20, stLE for 25 finds 25, which is past the end, so the cursor moves to the last key
  // up to 20; stEQ for 25 fails instead.
  if (range_active_) {
    if (!range_valid_) return false;
    if (!WorkingKeyInRange(rmRangeEnd)) {
      if (type != stLT && type != stLE && type != stLEG) return false;
      if (!MoveToRangeEnd(rmRangeEnd)) return false;
    }
    if (!WorkingKeyInRange(rmRangeStart)) {
      if (type != stGE && type != stGT && type != stLEG) return false;
      if (!MoveToRangeEnd(rmRangeStart)) return false;
      // After moving to the start bound the record may still lie past the end bound, which means
      // the range is empty.
      if (!WorkingKeyInRange(rmRangeEnd)) return false;
    }
  }
  return true;
}

// The image becomes the working buffer; on failure with refreshOnFailure, the earlier record is
// read again from the file by its key.
bool TQelDataSet::FindBuf(const uint8_t* image, TIndexSearchType type, const std::string& indexName,
                          const TSearchModifier& modifier, bool refreshOnFailure) {
  // The working buffer before the search, for a failed one (a search uses no
  // scratch image).
  std::memcpy(scratch_.data(), work_.data(), work_size_);
  SetRecordBuffer(image);
  if (Find(type, indexName, modifier)) return true;
  if (refreshOnFailure) RestoreWorkingRecord(scratch_.data());
  return false;
}

void TQelDataSet::RestoreWorkingRecord(const uint8_t* image) {
  if (image != work_.data()) std::memcpy(work_.data(), image, work_size_);
  // An image with no address was never a stored record and is not looked up.
  if (TrAddr(work_.data()) != 0) RefreshDataSet(stLEG, work_.data());
}

// ---- moving ----

bool TQelDataSet::DataSetMoveToEnd(bool first) {
  // A move to an end breaks the sequence of steps: the read-ahead mode goes back to uninitialized,
  // and InternalStep makes it active at the next successful step.
  if (ra_mode_ == raReadAheadActive) ra_mode_ = raReadAheadUninitialized;
  // A BOF image with stGE gives the first key of the index, an EOF image with stLE the last.
  if (first) {
    SetKeyFlagsToBOF(work_.data());
    return Find(stGE, index_name_);
  }
  SetKeyFlagsToEOF(work_.data());
  return Find(stLE, index_name_);
}

bool TQelDataSet::DataSetInternalFirst() {
  CheckInternalActive();
  if (!range_active_) return DataSetMoveToEnd(true);
  ReadScope lock(this);
  if (ra_mode_ == raReadAheadActive) ra_mode_ = raReadAheadUninitialized;
  SetKeyFlagsToBOF(work_.data());
  // The start bound found must also lie within the end bound: otherwise the range is empty and
  // there is no first record.
  if (!range_valid_) return false;
  return MoveToRangeEnd(rmRangeStart) && WorkingKeyInRange(rmRangeEnd);
}

bool TQelDataSet::DataSetInternalLast() {
  CheckInternalActive();
  if (!range_active_) return DataSetMoveToEnd(false);
  ReadScope lock(this);
  if (ra_mode_ == raReadAheadActive) ra_mode_ = raReadAheadUninitialized;
  SetKeyFlagsToEOF(work_.data());
  if (!range_valid_) return false;
  return MoveToRangeEnd(rmRangeEnd) && WorkingKeyInRange(rmRangeStart);
}

bool TQelDataSet::DataSetInternalNext() {
  return InternalStep(rdForwards, stGT);
}

bool TQelDataSet::DataSetInternalPrior() {
  return InternalStep(rdBackwards, stLT);
}

// A step first tries the read-ahead buffer; failing that it searches the key after (stGT) or
// before (stLT) the working record. On failure, a step past a range end included, work_ is put
// back as it was.
bool TQelDataSet::InternalStep(TReadAheadDirection dir, TIndexSearchType type) {
  CheckInternalActive();
  // The lock re-reads the table header: a change by anyone since the buffer
  // was filled drops it, so that no step shows a record as it was before.
  ReadScope lock(this);
  bool ok = GetFromReadAheadBuffer(dir);
  if (!ok) {
    if (range_active_ && !range_valid_) return false;
    last_dir_ = dir;
    step_saved_.assign(work_.begin(), work_.end());
    ok = InternalFind(type, index_name_);
    if (ok && range_active_) {
      ok = range_valid_ && WorkingKeyInRange(rmRangeStart) && WorkingKeyInRange(rmRangeEnd);
    }
    if (!ok) {
      std::memcpy(work_.data(), step_saved_.data(), work_size_);
      return false;
    }
  }
  // The first successful step after a move to an end makes the read-ahead mode active, which
  // allows InternalFind's fast path.
  if (ra_mode_ == raReadAheadUninitialized) ra_mode_ = raReadAheadActive;
  return true;
}

bool TQelDataSet::DataSetFirst() {
  return DataSetInternalFirst();
}
bool TQelDataSet::DataSetLast() {
  return DataSetInternalLast();
}
bool TQelDataSet::DataSetNext() {
  return DataSetInternalNext();
}
bool TQelDataSet::DataSetPrior() {
  return DataSetInternalPrior();
}

// ---- positioning on a known record ----

bool TQelDataSet::SetToRecord(uint32_t address, const uint8_t* expected, bool check, bool reposition) {
  CheckInternalActive();
  if (address == 0)
    QelDatabaseError(kErrInternal, "TQelDataSet.SetToRecord", "Invalid address of 0 for SetToRecord", this);
  ReadScope lock(this);
  std::vector<uint8_t> before(work_);
  TIndexSearchType type = stEQ;
  std::memset(scratch_.data(), 0, work_size_);
  const bool valid = store_.ReadRecord(address, scratch_.data());
  if (valid) {
    std::memcpy(work_.data(), scratch_.data(), rec_size_);
    SetTrailer(work_.data(), address, 0);
    PutLE32(work_.data() + rec_size_ + 8, 0);
    ResetBlobEntries(bsValid);
    if (check && expected &&
        (expected[kRecStatusOffset] != work_[kRecStatusOffset] ||
         GetLE32(expected + kRecTableMarkOffset) != GetLE32(work_.data() + kRecTableMarkOffset) ||
         GetLE32(expected + kRecLogicalNoOffset) != GetLE32(work_.data() + kRecLogicalNoOffset)))
      QelDatabaseError(kErrRecordChanged, "TQelDataSet.SetToRecord", {}, this);
  } else {
    // Deleted or reused: the nearest record of the current index to the
    // image we had (the caller's, else the working buffer before the call).
    std::memcpy(work_.data(), expected ? expected : before.data(), work_size_);
    PutLE32(work_.data() + rec_size_ + 8, 0);
    type = stLEG;
  }
  if (reposition) {
    TIndexItem* idx = CurrentIndex();
    idx->CreateKeyBuffer(work_.data());
    // A failed search with records in the index means the record changed; an empty index just
    // gives false with work_ as before.
    if (idx->FullIndexSearch(type) != 0) {
      if (idx->GetRecordCount(false) > 0)
        QelDatabaseError(kErrRecordChanged, "TQelDataSet.SetToRecord", {}, this);
      std::memcpy(work_.data(), before.data(), work_size_);
      return false;
    }
    // The nearest entry found for stLEG is another record than the image: it is read in.
    if (type == stLEG) ReadIntoWorking(idx->GetRecordAddress(), "TQelDataSet.SetToRecord");
    SetTrailer(work_.data(), idx->GetRecordAddress(), 0);
  } else if (!valid) {
    return false;
  }
  cur_state_ = 1;
  return true;
}

// Puts the cursor on the record nearest to image's key (stLEG); work_ is left as before when the
// index has none.
bool TQelDataSet::RepositionNearest(const uint8_t* image) {
  ReadScope lock(this);
  std::vector<uint8_t> before(work_);
  std::memcpy(work_.data(), image, work_size_);
  PutLE32(work_.data() + rec_size_ + 8, 0);
  TIndexItem* idx = CurrentIndex();
  idx->CreateKeyBuffer(work_.data());
  if (idx->FullIndexSearch(stLEG) != 0) {
    std::memcpy(work_.data(), before.data(), work_size_);
    return false;
  }
  ReadIntoWorking(idx->GetRecordAddress(), "TQelDataSet.RepositionNearest");
  SetTrailer(work_.data(), idx->GetRecordAddress(), 0);
  cur_state_ = 1;
  return true;
}

bool TQelDataSet::SetToRecordBuffer(const uint8_t* image, bool check, bool reposition) {
  // A trailer address of 0 without reposition is no stored record: the cursor goes to the first
  // record instead.
  if (reposition || GetLE32(image + rec_size_) != 0)
    return SetToRecord(GetLE32(image + rec_size_), image, check, reposition);
  return DataSetInternalFirst();
}

namespace {
// Address in the high 32 bits, logical number in the low: address 16 with logical number 3 gives
// 0x0000001000000003.
uint64_t BookmarkId(const uint8_t* bookmark) {
  return uint64_t{GetLE32(bookmark)} << 32 | GetLE32(bookmark + 4);
}
}  // namespace

// A bookmark is 8 bytes, address then logical number. Up to kBookmarkImages images are kept for
// DataSetSetToBookmark; a known id is updated in place, otherwise the oldest entry goes.
void TQelDataSet::GetBookmark(const uint8_t* image, uint8_t* bookmark) const {
  PutLE32(bookmark, GetLE32(image + rec_size_));
  PutLE32(bookmark + 4, GetLE32(image + kRecLogicalNoOffset));
  const uint64_t id = BookmarkId(bookmark);
  // Address 0 is no stored record: the bookmark is written but no image is kept.
  if (GetLE32(bookmark) == 0) return;
  for (auto& entry : bookmark_images_) {
    if (entry.first == id) {
      entry.second.assign(image, image + work_size_);
      return;
    }
  }
  if (bookmark_images_.size() >= kBookmarkImages) bookmark_images_.pop_front();
  bookmark_images_.emplace_back(id, std::vector<uint8_t>(image, image + work_size_));
}

// Any failure gives false: a bookmark that cannot be reached is not an error to the caller.
bool TQelDataSet::DataSetSetToBookmark(const uint8_t* bookmark) {
  try {
    const uint32_t addr = GetLE32(bookmark);
    if (addr == 0) return false;
    const std::vector<uint8_t>* image = nullptr;
    for (const auto& entry : bookmark_images_)
      if (entry.first == BookmarkId(bookmark)) image = &entry.second;
    if (CheckBookMarkValid(bookmark)) return SetToRecord(addr, image ? image->data() : nullptr, false, true);
    // Deleted, or its block now holds another record: the nearest record to
    // the key it had. Without its image the key is unknown, and landing on an
    // unrelated record would be worse than failing.
    if (!image) return false;
    return RepositionNearest(image->data());
  } catch (const std::exception&) {
    return false;
  }
}

// The record must be readable at the address and still carry the logical number saved, so a block
// reused by another record does not count.
bool TQelDataSet::CheckBookMarkValid(const uint8_t* bookmark) {
  if (!internal_active_) return false;
  try {
    ReadScope lock(this);
    const uint32_t addr = GetLE32(bookmark);
    if (addr == 0) return false;
    if (!store_.ReadRecord(addr, scratch_.data())) return false;
    return GetLE32(scratch_.data() + kRecLogicalNoOffset) == GetLE32(bookmark + 4);
  } catch (const std::exception&) {
    return false;
  }
}

// The record must exist, carry the same modification flag, and repositioning must land on the same
// address; otherwise it was changed by someone.
void TQelDataSet::DataSetSetToFlags(uint32_t address, uint32_t modificationFlag) {
  if (!SetToRecord(address, nullptr, false, true) ||
      GetLE32(work_.data() + kRecModFlagOffset) != modificationFlag ||
      static_cast<uint32_t>(TrAddr(work_.data())) != address)
    QelDatabaseError(kErrRecordChanged, "TQelDataSet.DataSetSetToFlags", {}, this);
}

// ---- record numbers and counts ----

// A record image's trailer holds its record number in the current index,
// or 0 while unknown: a key search or repositioning leaves it unknown, since
// counting the entries before the index cursor costs as much as the search.
// Asked for, it is found by searching the image's key (the image of a stored
// record, so its full key, hidden fields included, names exactly one entry;
// an image being edited by the stored record's key) and kept in the image;
// the index cursor is put back on the working buffer's record when the image
// is another buffer. A record no longer in the index has number 0.
int32_t TQelDataSet::DataSetGetRecordNoFromBuf(const uint8_t* image) {
  int32_t n = TrRecNo(image);
  const uint32_t addr = static_cast<uint32_t>(TrAddr(image));
  if (n == 0 && addr != 0 && TrKeyFlag(image) == 0 && internal_active_) {
    ReadScope lock(this);
    TIndexItem* idx = CurrentIndex();
    idx->CreateKeyBuffer(image);
    bool found = idx->FullIndexSearch(stEQ) == 0 && idx->GetRecordAddress() == addr;
    if (!found && store_.ReadRecord(addr, scratch_.data())) {
      // An image being edited may hold a changed key: the stored record's.
      idx->CreateKeyBuffer(scratch_.data());
      found = idx->FullIndexSearch(stEQ) == 0 && idx->GetRecordAddress() == addr;
    }
    if (found) {
      n = idx->GetRecordNo();
      // The images handed here are the cursor's own buffers.
      PutLE32(const_cast<uint8_t*>(image) + rec_size_ + 4, static_cast<uint32_t>(n));
    }
    // Searching another image moved the index cursor, which InternalFind's fast path and stepping
    // expect on the working record.
    if (image != work_.data() && TrAddr(work_.data()) != 0 && TrKeyFlag(work_.data()) == 0) {
      idx->CreateKeyBuffer(work_.data());
      idx->FullIndexSearch(stEQ);
    }
  }
  // Under a range the number counts from the range start: index number 12 with the start at 10
  // gives 3.
  if (n > 0 && range_active_) {
    const int32_t base = GetRangeEndRecNo(rmRangeStart);
    if (base > 0) n = n - base + 1;
  }
  return n;
}

int32_t TQelDataSet::DataSetGetRecordNo() {
  CheckInternalActive();
  return DataSetGetRecordNoFromBuf(work_.data());
}

// Returns the record's address, or -1 when n is not a record of the index or range. Under a range
// n is counted from its start: n 3 with the start at 10 gives index number 12, which must not pass
// the end's number.
int64_t TQelDataSet::DataSetSetRecordNo(int32_t n) {
  CheckInternalActive();
  if (n <= 0) return -1;
  ReadScope lock(this);
  int64_t target = n;
  int64_t limit;
  if (range_active_) {
    if (!range_valid_) return -1;
    const int32_t base = GetRangeEndRecNo(rmRangeStart);
    if (base <= 0) return -1;
    target = static_cast<int64_t>(n) + base - 1;
    limit = GetRangeEndRecNo(rmRangeEnd);
  } else {
    limit = CurrentIndex()->GetRecordCount(false);
  }
  if (target < 1 || target > limit) return -1;
  const uint32_t addr = CurrentIndex()->SetRecordNo(static_cast<int32_t>(target));
  if (addr == 0) return -1;
  if (!SetToRecord(addr, nullptr, false, true)) return -1;
  return addr;
}

// Cached in the read-ahead buffer until InvalidateReadAhead, which every header change and range
// change call.
int32_t TQelDataSet::GetTotalRecordCount() {
  if (!internal_active_) return 0;
  if (ra_.GetRecordCountValid()) return ra_.GetLastRecordCount();
  ReadScope lock(this);
  const int32_t n = CurrentIndex()->GetRecordCount(false);
  ra_.SetLastRecordCount(n);
  ra_.SetRecordCountValid(true);
  return n;
}

// A valid range with its start at number 10 and end at 15 holds 15 - 10 + 1 = 6 records; ends not
// found give 0.
int32_t TQelDataSet::GetCurrentRecordCount() {
  if (!internal_active_) return 0;
  if (!range_active_) return GetTotalRecordCount();
  if (!range_valid_) return 0;
  ReadScope lock(this);
  const int32_t s = GetRangeEndRecNo(rmRangeStart);
  const int32_t e = GetRangeEndRecNo(rmRangeEnd);
  if (s <= 0 || e <= 0 || e < s) return 0;
  return e - s + 1;
}

// ---- refresh ----

uint32_t TQelDataSet::RefreshDataSet(TIndexSearchType type, uint8_t* image) {
  TIndexItem* idx = CurrentIndex();
  idx->CreateKeyBuffer(image);
  int r = idx->FullIndexSearch(type == stLEG ? stGE : type);
  if (r != 0 && type == stLEG) r = idx->FullIndexSearch(stLE);
  if (r != 0) return 0;
  const uint32_t addr = idx->GetRecordAddress();
  if (image == work_.data()) {
    ReadIntoWorking(addr, "TQelDataSet.RefreshDataSet");
  } else if (!store_.ReadRecord(addr, image)) {
    QelDatabaseError(kErrRecordChanged, "TQelDataSet.RefreshDataSet", {}, this);
  }
  SetTrailer(image, addr, 0);
  PutLE32(image + rec_size_ + 8, 0);
  // The record may have moved out of the range or between its ends: the ends are looked up again
  // and the working record is moved back into the range when needed.
  if (type == stLEG) {
    range_start_known_ = range_end_known_ = false;
    ValidateRecBufPostDataChange();
  }
  return addr;
}

// exact asks for the same key (stEQ); otherwise the nearest record is taken.
bool TQelDataSet::DataSetRefresh(uint8_t* image, bool exact) {
  CheckInternalActive();
  ReadScope lock(this);
  InvalidateReadAhead();
  uint8_t* d = image ? image : work_.data();
  const bool found = RefreshDataSet(exact ? stEQ : stLEG, d) != 0;
  if (found && d == work_.data()) cur_state_ = 1;
  return found;
}

// After a record is stored, puts the current index's cursor and the trailer address on it; a
// search that fails means the record is not in the index.
void TQelDataSet::RefreshDataSetIndex(uint32_t address) {
  TIndexItem* idx = CurrentIndex();
  // Storing the record may have left the index cursor on its key already.
  if (idx->Tree().IsCursorValid() && idx->GetRecordAddress() == address) {
    SetTrailer(work_.data(), address, 0);
    return;
  }
  idx->CreateKeyBuffer(work_.data());
  if (idx->FullIndexSearch(stEQ) != 0)
    QelDatabaseError(kErrRecordChanged, "TQelDataSet.RefreshDataSetIndex", {}, this);
  SetTrailer(work_.data(), address, 0);
}

// ---- ranges ----

void TQelDataSet::InitializeRangeBuffers(TRangeMode mode) {
  uint8_t* b = GetRangeRecBuf(mode);
  if (mode == rmRangeStart)
    SetKeyFlagsToBOF(b);
  else
    SetKeyFlagsToEOF(b);
  // The key flag stays 0: BuildRangeKey sets the bounds of hidden key fields from the mode, not
  // from this word.
  PutLE32(b + rec_size_ + 8, 0);
}

// Hidden key fields are forced to BOF for the start and EOF for the end, so a bound covers every
// duplicate of the visible key: a range of A..A takes in all records keyed A.
void TQelDataSet::BuildRangeKey(TRangeMode mode) {
  TIndexItem* idx = CurrentIndex();
  uint8_t* rec = GetRangeRecBuf(mode);
  TFieldComparisonFlags& flags = mode == rmRangeStart ? range_start_flags_ : range_end_flags_;
  const TKeyFields& kf = idx->KeyFields();
  flags.assign(kf.Count(), fcDefault);
  for (int i = 0; i < kf.Count(); ++i) {
    const TKeyFieldItem* k = kf.GetItems(i);
    if (k->GetHidden()) {
      flags[i] = mode == rmRangeStart ? fcForceBOF : fcForceEOF;
      continue;
    }
    const uint8_t v = rec[k->GetNullFlagOffset()];
    flags[i] = v == kNullFlagLowest ? fcForceBOF : v == kNullFlagHighest ? fcForceEOF : fcDefault;
  }
  idx->CreateTempKeyBuffer(mode == rmRangeStart ? range_start_key_.data() : range_end_key_.data(), rec,
                           &flags);
}

// A range is valid only when its start key sorts at or before its end key; switching it off resets
// both bounds to the whole index.
void TQelDataSet::SetRangeOn(bool on) {
  CheckInternalActive();
  if (on) {
    BuildRangeKey(rmRangeStart);
    BuildRangeKey(rmRangeEnd);
    TIndexItem* idx = CurrentIndex();
    range_valid_ = idx->CompareKeyBuffers(range_start_key_.data(), range_end_key_.data(), &range_start_flags_,
                                          &range_end_flags_) <= 0;
  } else {
    range_valid_ = false;
    InitializeRangeBuffers(rmRangeStart);
    InitializeRangeBuffers(rmRangeEnd);
  }
  range_active_ = on;
  range_start_known_ = range_end_known_ = false;
  InvalidateReadAhead();
}

// A key is inside the start bound when at or after it, inside the end bound when at or before it,
// compared under each bound's flags.
bool TQelDataSet::CheckKeyBufInRange(const uint8_t* key, TRangeMode mode) const {
  TIndexItem* idx = CurrentIndex();
  if (mode == rmRangeStart)
    return idx->CompareKeyBuffers(key, range_start_key_.data(), nullptr, &range_start_flags_) >= 0;
  return idx->CompareKeyBuffers(key, range_end_key_.data(), nullptr, &range_end_flags_) <= 0;
}

bool TQelDataSet::WorkingKeyInRange(TRangeMode mode) {
  CurrentIndex()->CreateTempKeyBuffer(key_.data(), work_.data());
  return CheckKeyBufInRange(key_.data(), mode);
}

// Records the end found in both the working buffer and the range buffer, with its record number,
// so GetRangeEndRecNo need not search again. It does not check the other bound.
bool TQelDataSet::MoveToRangeEnd(TRangeMode mode) {
  ReadScope lock(this);
  TIndexItem* idx = CurrentIndex();
  const bool start = mode == rmRangeStart;
  idx->CopyKeyBuffer(start ? range_start_key_.data() : range_end_key_.data(),
                     start ? &range_start_flags_ : &range_end_flags_);
  if (idx->FullIndexSearch(start ? stGE : stLE) != 0) return false;
  const uint32_t addr = idx->GetRecordAddress();
  const int32_t recNo = idx->GetRecordNo();
  ReadIntoWorking(addr, "TQelDataSet.MoveToRangeEnd");
  SetTrailer(work_.data(), addr, recNo);
  SetTrailer(GetRangeRecBuf(mode), addr, recNo);
  (start ? range_start_known_ : range_end_known_) = true;
  cur_state_ = 1;
  return true;
}

// Returns the index record number of the first (start) or last (end) record of the range, or 0
// when none. The value is kept until a header change or range change makes it unknown.
int32_t TQelDataSet::GetRangeEndRecNo(TRangeMode mode) {
  if (!range_active_ || !range_valid_) return 0;
  const bool start = mode == rmRangeStart;
  if (start ? range_start_known_ : range_end_known_) return TrRecNo(GetRangeRecBuf(mode));
  ReadScope lock(this);
  // The lock may have found a change and dropped the known flags: look again.
  TIndexItem* idx = CurrentIndex();
  idx->CopyKeyBuffer(start ? range_start_key_.data() : range_end_key_.data(),
                     start ? &range_start_flags_ : &range_end_flags_);
  if (idx->FullIndexSearch(start ? stGE : stLE) != 0) {
    SetTrailer(GetRangeRecBuf(mode), 0, 0);
    return 0;
  }
  // The end found must lie inside the range (an empty range has no ends).
  std::memcpy(key_.data(), idx->GetCurrentKeyBuf(), idx->GetMaximumKeySize());
  // With range B..C and index keys A and D only, the start search finds D, which lies past the end
  // bound: the range is empty and both ends give 0.
  if (!CheckKeyBufInRange(key_.data(), start ? rmRangeEnd : rmRangeStart)) {
    SetTrailer(GetRangeRecBuf(mode), 0, 0);
    return 0;
  }
  SetTrailer(GetRangeRecBuf(mode), idx->GetRecordAddress(), idx->GetRecordNo());
  (start ? range_start_known_ : range_end_known_) = true;
  // The index cursor goes back to the working buffer's record.
  if (TrAddr(work_.data()) != 0 && TrKeyFlag(work_.data()) == 0) {
    idx->CreateKeyBuffer(work_.data());
    idx->FullIndexSearch(stEQ);
  }
  return TrRecNo(GetRangeRecBuf(mode));
}

// Returns true when the working record lies within the range; otherwise moves it to the nearer
// bound it broke and returns false.
bool TQelDataSet::ValidateRecBufPostDataChange() {
  if (!range_active_ || !range_valid_) return true;
  if (!WorkingKeyInRange(rmRangeStart)) {
    MoveToRangeEnd(rmRangeStart);
    return false;
  }
  if (!WorkingKeyInRange(rmRangeEnd)) {
    MoveToRangeEnd(rmRangeEnd);
    return false;
  }
  return true;
}

// ---- read-ahead ----

void TQelDataSet::SetReadAheadMode(TReadAheadMode mode) {
  // Only the outermost call sets the mode: Set, Set, Release leaves it set, and the second Release
  // makes it inactive.
  if (ra_nesting_ == 0) ra_mode_ = mode;
  ++ra_nesting_;
}

void TQelDataSet::ReleaseReadAheadMode() {
  if (ra_nesting_ > 0 && --ra_nesting_ == 0) ra_mode_ = raReadAheadInactive;
}

void TQelDataSet::ClearReadAheadMode() {
  // Drops all nesting at once, unlike ReleaseReadAheadMode.
  ra_nesting_ = 0;
  ra_mode_ = raReadAheadInactive;
}

void TQelDataSet::InvalidateReadAhead() {
  // The cached record count goes with the buffer, since both describe the file as it was.
  ra_.Invalidate();
  ra_.SetRecordCountValid(false);
}

void TQelDataSet::FillReadAheadBuffer(int32_t count, TReadAheadDirection direction) {
  // With ra_size_ of 1 or less, or no direction, no buffer is filled and every step searches the
  // index.
  if (!use_ra_ || direction == rdNone || ra_size_ <= 1) return;
  ReadScope lock(this);
  ra_.Invalidate();
  TIndexItem* idx = CurrentIndex();
  idx->ListReadAheadRecords(direction, count, ra_);
  ra_.SetValidTimeStamp(NowMs());
  if (ra_.Count() == 0) return;
  if (range_active_) {
    auto inRange = [&](TReadAheadBufferItem* it) {
      return range_valid_ && CheckKeyBufInRange(it->GetKeyBuf(), rmRangeStart) &&
             CheckKeyBufInRange(it->GetKeyBuf(), rmRangeEnd);
    };
    // The entries are consecutive in key order, so those inside the range form one run; checking
    // both ends shows when none fall outside.
    if (!(inRange(ra_.GetItem(0)) && inRange(ra_.Last()))) {
      // Keep the entries inside the range (they are consecutive in key order).
      std::vector<std::pair<uint32_t, int32_t>> keep;
      for (int i = 0; i < ra_.Count(); ++i)
        if (inRange(ra_.GetItem(i)))
          keep.emplace_back(ra_.GetItem(i)->GetRecAddr(), ra_.GetItem(i)->GetRecNo());
      ra_.Invalidate();
      for (const auto& [addr, no] : keep) {
        TReadAheadBufferItem* it = ra_.Add();
        it->SetRecAddr(addr);
        it->SetRecNo(no);
      }
      ra_.SetValidTimeStamp(NowMs());
    }
  }
  // Entries must have consecutive record numbers; a gap means the index listing and the numbering
  // disagree.
  for (int i = 1; i < ra_.Count(); ++i)
    if (ra_.GetItem(i)->GetRecNo() != ra_.GetItem(i - 1)->GetRecNo() + 1)
      QelDatabaseError(kErrInternal, "TQelDataSet.FillReadAheadBuffer",
                       "Read ahead buffer recno's are out of sync", this);
  // The records of consecutive keys lie anywhere: ask for all of them before
  // waiting for the first.
  for (int i = 0; i < ra_.Count(); ++i) store_.PrefetchRecord(ra_.GetItem(i)->GetRecAddr());
  for (int i = 0; i < ra_.Count(); ++i) {
    TReadAheadBufferItem* it = ra_.GetItem(i);
    uint8_t* b = it->GetRecBuf();
    // A record that cannot be read empties the whole buffer rather than leaving a gap in the
    // sequence.
    if (!store_.ReadRecord(it->GetRecAddr(), b)) {
      ra_.Invalidate();
      return;
    }
    SetTrailer(b, it->GetRecAddr(), it->GetRecNo());
    PutLE32(b + rec_size_ + 8, 0);
  }
}

// Serves a step from the buffer only while it is not too old and work_ is a stored record (address
// set, key flag 0); the item next to its address in the given direction is copied into work_.
bool TQelDataSet::GetFromReadAheadBuffer(TReadAheadDirection direction) {
  if (!use_ra_ || !ra_.IsValid(NowMs())) return false;
  const uint32_t here = static_cast<uint32_t>(TrAddr(work_.data()));
  if (here == 0 || TrKeyFlag(work_.data()) != 0) return false;
  TReadAheadBufferItem* it = direction == rdForwards    ? ra_.GetNextBufferItem(here)
                             : direction == rdBackwards ? ra_.GetPriorBufferItem(here)
                                                        : ra_.GetBufferItem(here);
  if (!it) return false;
  std::memcpy(work_.data(), it->GetRecBuf(), work_size_);
  ResetBlobEntries(bsValid);
  cur_state_ = 1;
  return true;
}

}  // namespace qel
