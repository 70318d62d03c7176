// TQelBaseTable: record buffers, bookmarks, field data, editing, locate and
// the dataset side of filters.
#include "table/qelbasetable.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "dataset/qeldataset_database.h"
#include "dataset/qeldataset_objects.h"
#include "platform/db/blobfields.h"
#include "platform/db/datasource.h"
#include "platform/db/dbconsts.h"
#include "platform/db/fielddefs.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "table/qelblobstream.h"
#include "table/qelfiltermgr.h"
#include "tables/qeldataunit_record.h"

namespace qel {

namespace {

// The info block at the end of each record buffer keeps the record status at byte 4 and the
// bookmark flag at byte 5. It reserves 16 bytes in all, which rec_buf_size_ includes (see
// InternalOpen).
constexpr int kInfoStatus = 4;
constexpr int kInfoBookmarkFlag = 5;
constexpr int kInfoSize = 16;

}  // namespace

// The index definitions and the filter manager are made with the table, get it as their owner, and
// live as long as it does.
TQelBaseTable::TQelBaseTable(TComponent* owner)
    : TQelDataSet(owner),
      index_defs_(std::make_unique<TIndexDefs>(this)),
      filter_mgr_(std::make_unique<TFilterMgr>(this)) {}

// The filter counts as active only while the manager's filter is open. GetFiltered() alone does
// not switch navigation to filter moves: InternalSetFilter opens the filter, and
// InternalClearFilter or InternalClose close it.
bool TQelBaseTable::FilterActive() const {
  return filter_mgr_ && filter_mgr_->IsOpen();
}

// Close errors are swallowed because a destructor must not throw. FreeOwnBuffers nulls its
// pointers, so calling it after InternalClose already did is harmless.
TQelBaseTable::~TQelBaseTable() {
  try {
    Close();
  } catch (...) {
  }
  FreeOwnBuffers();
  // The host dies with this object: the cursor must not reach it afterwards.
  if (database_) database_->UnRegisterClient(this);
  SetHost(nullptr);
}

// Setting the same database does nothing, and any real change needs an inactive dataset. The old
// database is unregistered and both free notifications are removed before the new host is made, so
// the table follows one database at a time.
void TQelBaseTable::SetDataBase(TQelDataBase* db) {
  if (db == database_) return;
  CheckInactive();
  if (database_) {
    database_->UnRegisterClient(this);
    database_->RemoveFreeNotification(this);
    RemoveFreeNotification(database_);
  }
  database_ = db;
  // Each database gets a host of its own, owned by host_. A null database leaves the table without
  // a host.
  host_ = db ? std::make_unique<TQelDataBaseHost>(db) : nullptr;
  SetHost(host_.get());
  if (database_) {
    database_->RegisterClient(this);
    database_->FreeNotification(this);
  }
}

// Only the removal of this table's own database matters here. Dropping the host and the pointer
// keeps later calls from reaching the freed database; other components are left to the base class.
void TQelBaseTable::Notification(TComponent* component, TOperation operation) {
  TQelDataSet::Notification(component, operation);
  if (operation != TOperation::opRemove || !database_ || component != database_) return;
  ForgetHost();
  host_.reset();
  database_ = nullptr;
}

// The logon counts only while the database still holds one whose generation matches the one saved
// in InternalOpen. After a new logon every privilege check fails until the table is reopened.
bool TQelBaseTable::LogonCurrent() const {
  return database_->LogonHeld() && database_->LogonGeneration() == logon_generation_;
}

void TQelBaseTable::CheckTablePrivilege(int32_t privilege, const char* place) {
  // Creating and deleting tables are checked by the database itself.
  if (privilege == kPrivCreateObj || privilege == kPrivDeleteObj) return;
  if (!database_ || !database_->SecurityActive()) return;
  // Privileges are bit flags. While inserting, an update check becomes an insert check, so a new
  // record needs the insert right rather than the update right.
  if (privilege == kPrivUpdateData && GetState() == dsInsert) privilege = kPrivInsertData;
  if ((TableDef().GetPrivilegeFlags() & privilege) == 0 || !LogonCurrent())
    QelDatabaseError(kErrNoPrivilege, place,
                     "You do not have the privilege/s required to perform this function", this);
}

void TQelBaseTable::CheckWritePrivilege(const TInternalFieldItem* field, int32_t privilege,
                                        const char* place) {
  if (!database_ || !database_->SecurityActive()) return;
  if (privilege == kPrivUpdateData && GetState() == dsInsert) privilege = kPrivInsertData;
  // A field's own privilege flags are checked when a field is given; otherwise the table's flags
  // are checked. Either way a missing bit or a stale logon raises kErrNoPrivilege.
  const int32_t flags = field ? field->GetPrivilegeFlags() : TableDef().GetPrivilegeFlags();
  if ((flags & privilege) == 0 || !LogonCurrent())
    QelDatabaseError(kErrNoPrivilege, place,
                     "You do not have the privilege/s required to perform this function", this);
}

void TQelBaseTable::CheckFieldRead(int field, const char* place) {
  if (!database_ || !database_->SecurityActive()) return;
  // Only the read bit of the engine field at that index is tested, and the error carries the field
  // name as its text.
  if ((FieldAt(field).GetPrivilegeFlags() & kPrivReadData) == 0 || !LogonCurrent())
    QelDatabaseError(kErrNoPrivilege, place, FieldAt(field).GetFieldName(), this);
}

void TQelBaseTable::CheckFieldWrite(int field, const char* place) {
  CheckWritePrivilege(&FieldAt(field), kPrivUpdateData, place);
}

// ---- open / close ----

void TQelBaseTable::InternalOpen() {
  // A table without a database fails at once. A disconnected database is opened on demand and
  // stays open.
  if (!database_) QelDatabaseError(kErrDataSetNotConnected, "TQelBaseTable.InternalOpen", {}, this);
  if (!database_->GetConnected()) database_->Open();
  can_modify_ = true;
  DataSetOpen();
  cursor_open_ = true;
  // Saved here so that LogonCurrent can tell whether the logon this table opened under is still
  // the current one.
  logon_generation_ = database_->LogonGeneration();
  try {
    marker_ = tpAtFirst;
    InitFieldDefs();
    if (Fields().Count() == 0) CreateFields();
    BindFields(true);
    // engine_field_by_no_ maps each FieldNo to its engine field index, with -1 filling the gaps.
    // Fields with FieldNo 1 and 3 give a vector of size 4: [-1, e1, -1, e3]. Calculated fields
    // (FieldNo < 1) get no entry.
    engine_field_by_no_.clear();
    for (int i = 0; i < Fields().Count(); ++i) {
      const TField* f = Fields()[i];
      const int no = f->GetFieldNo();
      if (no < 1) continue;
      if (static_cast<size_t>(no) >= engine_field_by_no_.size()) engine_field_by_no_.resize(no + 1, -1);
      engine_field_by_no_[static_cast<size_t>(no)] = FieldIndexOf(f->GetFieldName());
    }
    // Fields the user may not read are hidden; reading or changing a field
    // without the right is refused by the field checks (10624).
    for (int i = 0; i < Fields().Count(); ++i) {
      TField* f = Fields()[i];
      const int e = EngineField(f);
      if (e < 0) continue;
      const int32_t p = FieldAt(e).GetPrivilegeFlags();
      if ((p & kPrivReadData) == 0) f->SetVisible(false);
    }
    // A record buffer holds the working record (w bytes), one byte, the calculated fields, then
    // the 16-byte info block. With w = 100 and 20 bytes of calc fields: calc_offset_ = 101,
    // info_offset_ = 121, rec_buf_size_ = 137.
    SetBookmarkSize(kDataSetBookmarkSize);
    const int32_t w = GetWorkingBufferSize();
    calc_offset_ = w + 1;
    info_offset_ = w + 1 + GetCalcFieldsSize();
    rec_buf_size_ = w + GetCalcFieldsSize() + 1 + kInfoSize;
    AllocateOwnBuffers();
    // The filter and the master range are not set up here but on the first GetRecord.
    first_fetch_pending_ = true;
    index_defs_->SetUpdated(false);
    UpdateIndexDefs();
  } catch (...) {
    // A failure undoes the open flags and closes the engine dataset before rethrowing, so the
    // table is left closed rather than half open.
    cursor_open_ = false;
    can_modify_ = false;
    DataSetClose();
    throw;
  }
}

void TQelBaseTable::InternalClose() {
  engine_field_by_no_.clear();
  filter_mgr_->CloseFilter();
  BindFields(false);
  if (GetDefaultFields()) DestroyFields();
  // Record locks are given back before DataSetClose, while the active buffer still holds the
  // record address.
  TRecordBuffer active = ActiveBuffer();
  if (active && GetInternalActive()) {
    // The record address is a little-endian 32-bit value stored right after the record (offset
    // GetRecordSize_()); zero means the buffer holds no stored record.
    const uint32_t addr = GetLE32(active + GetRecordSize_());
    // Only an edit holds a record lock (taken in InternalEdit). Errors are swallowed so that the
    // close always goes on.
    if (addr != 0 && (GetState() == dsEdit)) {
      try {
        InternalReleaseRecordLock(addr);
      } catch (...) {
      }
    }
    // A cancel whose Resync did not run.
    if (const uint32_t cancelled = std::exchange(cancelled_record_lock_, 0)) {
      try {
        InternalReleaseRecordLock(cancelled);
      } catch (...) {
      }
    }
  }
  // Cleared again because the exchange above runs only when an active buffer exists.
  cancelled_record_lock_ = 0;
  DataSetClose();
  cursor_open_ = false;
  can_modify_ = false;
  key_mode_ = kmNone;
  FreeOwnBuffers();
}

void TQelBaseTable::InternalInitFieldDefs() {
  if (!database_) QelDatabaseError(kErrDataSetNotConnected, "TQelBaseTable.InternalInitFieldDefs", {}, this);
  // The dataset is opened read-only for the duration when it is not active. The flags remember
  // what was opened here, so only that is closed again and the read-only setting is restored.
  bool openedHere = false, connectedHere = false;
  const bool savedReadOnly = GetReadOnly();
  if (!GetInternalActive()) {
    if (!database_->GetConnected()) {
      database_->Open();
      connectedHere = true;
    }
    SetReadOnly(true);
    DataSetOpen();
    openedHere = true;
  }
  try {
    TFieldDefs& defs = FieldDefs();
    defs.Clear();
    for (int i = 0; i < GetInternalFieldCount(); ++i) {
      const TInternalFieldItem& f = FieldAt(i);
      // Hidden engine fields get no field def. A string def is one byte shorter than the engine
      // size, matching GetFieldData, which copies at most DataSize - 1 characters.
      if (f.GetHidden()) continue;
      int size = 0;
      if (f.GetDataType() == ftString) size = f.GetFieldSize() - 1;
      defs.Add(f.GetFieldName(), f.GetDataType(), size, f.GetRequired());
    }
  } catch (...) {
    // The error path undoes the same steps as the normal path, then rethrows.
    if (openedHere) {
      DataSetClose();
      SetReadOnly(savedReadOnly);
      if (connectedHere) database_->Close();
    }
    throw;
  }
  if (openedHere) {
    DataSetClose();
    SetReadOnly(savedReadOnly);
    if (connectedHere) database_->Close();
  }
}

// Builds the visible index defs from the engine's indexes, skipping hidden indexes and hidden key
// fields. Names are joined with ';'. Keys Name (case-insensitive string) and Age (integer,
// ascending) give fields "Name;Age" with ixCaseInsensitive, because non-string keys do not clear
// allCi, and no ixDescending.
void TQelBaseTable::UpdateIndexDefs() {
  TIndexDefs& defs = *index_defs_;
  if (!GetInternalActive()) return;
  defs.Clear();
  for (int i = 0; i < Store().Indexes().Count(); ++i) {
    TIndexItem* item = Store().Indexes().GetItems(i);
    if (item->GetHidden()) continue;
    std::string fields;
    std::string ci, desc;
    bool allCi = true, allDesc = true;
    int n = 0;
    for (int k = 0; k < item->KeyFields().Count(); ++k) {
      const TKeyFieldItem* kf = item->KeyFields().GetItems(k);
      if (kf->GetHidden()) continue;
      const std::string& name = kf->GetFieldName();
      fields += (n ? ";" : "") + name;
      ++n;
      if (kf->GetCaseInsensitive())
        ci += (ci.empty() ? "" : ";") + name;
      else if (kf->GetDataType() == ftString)
        allCi = false;
      if (kf->GetDescending())
        desc += (desc.empty() ? "" : ";") + name;
      else
        allDesc = false;
    }
    TIndexOptions o;
    if (item->GetPrimary()) o.Include(ixPrimary);
    if (item->GetUnique()) o.Include(ixUnique);
    // Descending applies to the whole index only when every visible key is descending.
    // Case-insensitive applies when no string key is case-sensitive and at least one key is
    // case-insensitive.
    if (n > 0 && allDesc && !desc.empty()) o.Include(ixDescending);
    if (allCi && !ci.empty()) o.Include(ixCaseInsensitive);
    TIndexDef* d = defs.Add(item->GetIndexName(), fields, o);
    // The per-field lists are kept only when the index-wide option does not already cover them.
    if (!o.Contains(ixCaseInsensitive)) d->SetCaseInsFields(ci);
    if (!o.Contains(ixDescending)) d->SetDescFields(desc);
  }
  defs.SetUpdated(true);
}

// Three private buffers of full record size, all zeroed: the key buffer for finds in SetKey state
// and the filter buffer for filtering and locating, plus a spare. The old ones are freed first, so
// a reopen does not leak them.
void TQelBaseTable::AllocateOwnBuffers() {
  FreeOwnBuffers();
  key_buffer_ = new uint8_t[rec_buf_size_]();
  filter_buffer_ = new uint8_t[rec_buf_size_]();
  spare_buffer_ = new uint8_t[rec_buf_size_]();
}

void TQelBaseTable::FreeOwnBuffers() {
  delete[] key_buffer_;
  delete[] filter_buffer_;
  delete[] spare_buffer_;
  key_buffer_ = filter_buffer_ = spare_buffer_ = nullptr;
}

// Every record buffer is zeroed and rec_buf_size_ long, so InternalOpen must have set the size
// before the dataset allocates buffers.
TRecordBuffer TQelBaseTable::AllocRecordBuffer() {
  return new uint8_t[rec_buf_size_]();
}

void TQelBaseTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// ---- buffers ----

TRecordBuffer TQelBaseTable::GetActiveRecBuf(TDataSetState state) {
  // Picks the buffer that field access uses in each state. In browse state an empty table gives
  // null, so GetFieldData returns false. SetKey state without a key mode is an internal error.
  // Filter state prefers the buffer the filter scope installed.
  switch (state) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsSetKey:
      if (key_mode_ == kmFind) return key_buffer_;
      if (key_mode_ == kmRange) return GetRangeRecBuf(range_mode_);
      QelDatabaseError(kErrInternal, "TQelBaseTable.GetActiveRecBuf",
                       "State error - no KeyMode set for SetKey state", this);
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      return FilterBuffer() ? FilterBuffer() : filter_buffer_;
    default:
      return nullptr;
  }
}

TRecordBufferStatus TQelBaseTable::GetRecordStatus(TRecordBuffer buffer) const {
  // The status is the info byte at offset 4, written by SetRecordStatus.
  return static_cast<TRecordBufferStatus>(buffer[info_offset_ + kInfoStatus]);
}

void TQelBaseTable::SetRecordStatus(TRecordBuffer buffer, TRecordBufferStatus status) {
  buffer[info_offset_ + kInfoStatus] = status;
}

void TQelBaseTable::CopyWorkingTo(TRecordBuffer buffer) {
  // Only the working part is copied; the calc fields and the info block of the target stay as they
  // were.
  std::memcpy(buffer, WorkingBuffer(), static_cast<size_t>(GetWorkingBufferSize()));
}

void TQelBaseTable::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + calc_offset_, 0, static_cast<size_t>(GetCalcFieldsSize()));
}

bool TQelBaseTable::GetCurrentRecord(TRecordBuffer buffer) {
  // The whole buffer is copied, calc fields and info block included; an empty table or no active
  // buffer gives false.
  if (IsEmpty() || !ActiveBuffer()) return false;
  std::memcpy(buffer, ActiveBuffer(), static_cast<size_t>(rec_buf_size_));
  return true;
}

// ---- fetching ----

bool TQelBaseTable::NavFirst() {
  // With a filter open the filter manager moves the cursor (from 1 = first, 2 = last, 0 = the
  // current record plus offset); otherwise the engine cursor moves itself.
  return FilterActive() ? InternalMoveToFilterRecord(1, 0) : DataSetFirst();
}
bool TQelBaseTable::NavLast() {
  return FilterActive() ? InternalMoveToFilterRecord(2, 0) : DataSetLast();
}
bool TQelBaseTable::NavNext() {
  return FilterActive() ? InternalMoveToFilterRecord(0, 1) : DataSetNext();
}
bool TQelBaseTable::NavPrior() {
  return FilterActive() ? InternalMoveToFilterRecord(0, -1) : DataSetPrior();
}

TGetResult TQelBaseTable::GetRecord(TRecordBuffer buffer, TGetMode mode) {
  // The first fetch after open applies Filtered and the master range at the last moment, so that
  // property changes made between open and the first fetch still take effect.
  if (first_fetch_pending_) {
    if (GetFiltered()) InternalSetFilter();
    InternalCheckMasterRange();
    first_fetch_pending_ = false;
  }
  bool ok = false;
  TGetResult failure = grError;
  try {
    // marker_ holds the position. tpAtFirst and tpAtLast are the cracks before the first and after
    // the last record, tpInTableValid means the working record is current, and anything else means
    // the record is found again by index key or by filter. For example, Next at tpAtLast returns
    // grEOF without moving.
    switch (mode) {
      case gmCurrent:
        failure = grError;
        if (marker_ == tpInTableValid)
          ok = GetCurrentRecordState() != 0;
        else if (marker_ == tpAtFirst)
          ok = NavFirst();
        else if (marker_ == tpAtLast)
          ok = NavLast();
        else if (FilterActive())
          ok = InternalMoveToFilterRecord(0, 0);
        else
          ok = Find(stEQ, GetIndexName());
        break;
      case gmNext:
        failure = grEOF;
        ok = marker_ == tpAtFirst ? NavFirst() : (marker_ == tpAtLast ? false : NavNext());
        break;
      case gmPrior:
        failure = grBOF;
        ok = marker_ == tpAtLast ? NavLast() : (marker_ == tpAtFirst ? false : NavPrior());
        break;
    }
  } catch (...) {
    marker_ = tpInTableUnknown;
    throw;
  }
  // The working buffer is copied even on failure. The marker is left unknown, so the next fetch
  // looks the record up again.
  marker_ = tpInTableUnknown;
  CopyWorkingTo(buffer);
  if (!ok) {
    // The cursor stays on the crack at that end.
    if (failure == grEOF) marker_ = tpAtLast;
    if (failure == grBOF) marker_ = tpAtFirst;
    return failure;
  }
  // Calc fields are cleared before they are computed, so values from the record a reused buffer
  // held before do not survive.
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
  SetRecordStatus(buffer, rbBrowse);
  buffer[info_offset_ + kInfoBookmarkFlag] = bfCurrent;
  return grOK;
}

void TQelBaseTable::InternalSetToRecord(TRecordBuffer buffer) {
  // A new record has no place yet, and an edited one is already current:
  // re-reading would drop the blob values written meanwhile.
  const uint32_t addr = GetLE32(buffer + GetRecordSize_());
  if (addr == 0 || GetState() == dsEdit || GetState() == dsInsert) return;
  // The third argument of SetToRecordBuffer is true only in inactive or browse state.
  const bool reposition = GetState() == dsInactive || GetState() == dsBrowse;
  SetToRecordBuffer(buffer, false, reposition);
  // On that record now, not on the crack a failed move left at an end: the
  // next step goes on from it (it went back to the end record).
  if (marker_ == tpAtFirst || marker_ == tpAtLast) marker_ = tpInTableUnknown;
}

void TQelBaseTable::InternalGotoBookmark(const std::uint8_t* bookmark) {
  // A bookmark whose record is gone is an error, not the nearest record; so
  // is one whose record an open filter no longer shows.
  if (!CheckBookMarkValid(bookmark) || !BookmarkInFilter(bookmark) || !DataSetSetToBookmark(bookmark))
    QelDatabaseError(kErrBookmarkNotFound, "TQelBaseTable.InternalGotoBookmark", {}, this);
  // The bookmarked record is now the working record, so gmCurrent reads it without searching.
  marker_ = tpInTableValid;
}

bool TQelBaseTable::BookmarkInFilter(const std::uint8_t* bookmark) {
  if (!FilterActive()) return true;
  TFilterMgr& m = *filter_mgr_;
  ReadScope lock(this);
  // When the table header's modified flag differs from the mark the filter was evaluated at, the
  // filter list is worked out again under the read lock. Only then is the record address (the
  // first four bookmark bytes) tested.
  if (TableDef().GetTableHeader()->GetModifiedFlag() != m.GetEvaluatedMark()) m.ResetFilter();
  return m.CheckRecordInFilter(GetLE32(bookmark));
}

void TQelBaseTable::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
  CheckActive();
  GetBookmark(buffer, data);
}

void TQelBaseTable::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  // A bookmark is two little-endian 32-bit values: the record address in bytes 0 to 3, stored
  // after the record, and the logical record number in bytes 4 to 7.
  PutLE32(buffer + GetRecordSize_(), GetLE32(data));
  PutLE32(buffer + kRecLogicalNoOffset, GetLE32(data + 4));
}

TBookmarkFlag TQelBaseTable::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[info_offset_ + kInfoBookmarkFlag]);
}

void TQelBaseTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[info_offset_ + kInfoBookmarkFlag] = static_cast<uint8_t>(flag);
}

bool TQelBaseTable::BookmarkValid(const TBookmark& bookmark) {
  CheckActive();
  // A bookmark of the wrong size is invalid without asking the engine.
  if (bookmark.size() != kDataSetBookmarkSize) return false;
  return CheckBookMarkValid(bookmark.data());
}

int TQelBaseTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Two empty bookmarks are equal, and exactly one empty gives 1 in either order. Otherwise the
  // first differing byte decides: [1,5] against [1,3] gives 2. A bookmark that is a prefix of the
  // other counts as equal.
  if (a.empty() && b.empty()) return 0;
  if (a.empty() || b.empty()) return 1;
  for (size_t i = 0; i < kDataSetBookmarkSize && i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  return 0;
}

void TQelBaseTable::Resync(TResyncModes mode) {
  // The record lock of a cancelled edit is held while the window is read
  // again: until then no other connection can delete the record, so after
  // Cancel the cursor shows the record that was edited, never its neighbour
  // (a Delete that follows must not delete a record the caller did not show).
  const uint32_t cancelled = std::exchange(cancelled_record_lock_, 0);
  try {
    TDataSet::Resync(mode);
  } catch (...) {
    if (cancelled != 0) {
      try {
        InternalReleaseRecordLock(cancelled);
      } catch (...) {
      }
    }
    throw;
  }
  // The cancelled lock is given back only after a successful Resync. When Resync throws, the catch
  // gives it back with errors swallowed, so the original error propagates.
  if (cancelled != 0) InternalReleaseRecordLock(cancelled);
  // A write lock taken by InternalPost/InternalDelete ends here; one the
  // application took stays.
  if (post_lock_) {
    post_lock_ = false;
    if (GetWriteLocked()) ReleaseHeldTableLock();
  }
}

void TQelBaseTable::ReleaseHeldTableLock() {
  // Releases whichever table lock is held; with none held it does nothing.
  if (GetReadLocked() || GetWriteLocked()) InternalReleaseLock();
}

// ---- record numbers ----

int TQelBaseTable::GetRecNo() {
  CheckActive();
  TRecordBuffer b = GetActiveRecBuf(GetState());
  if (IsEmpty() || !b) return 0;
  if (FilterActive()) {
    // The filter manager ranks the record by address. With a range active the base is subtracted:
    // base 41 and rank 45 give record number 5. A rank of zero or less is returned as it is.
    int32_t n = filter_mgr_->GetRecNo(GetLE32(b + GetRecordSize_()));
    if (n > 0 && GetRangeActive()) n -= filter_mgr_->GetBaseRecNo() - 1;
    return n;
  }
  return DataSetGetRecordNoFromBuf(b);
}

void TQelBaseTable::SetRecNo(int value) {
  CheckBrowseMode();
  // The window is read again only when the engine reports a positive result, meaning it moved to
  // that record.
  if (DataSetSetRecordNo(value) > 0) {
    marker_ = tpInTableValid;
    Resync({rmExact, rmCenter});
  }
}

int TQelBaseTable::GetRecordCount() {
  CheckActive();
  if (FilterActive()) return filter_mgr_->GetFilterRecordCount();
  return GetCurrentRecordCount();
}

bool TQelBaseTable::GetCanModify() {
  // Without security, flags of 0 mean no restriction; otherwise any of the insert, delete or
  // update bits allows changes.
  if (!can_modify_ || GetReadOnly()) return false;
  // Under security each change is refused by its own check (10624).
  if (database_ && database_->SecurityActive()) return true;
  const int32_t p = TableDef().GetPrivilegeFlags();
  return p == 0 || (p & (kPrivInsertData | kPrivDeleteData | kPrivUpdateData)) != 0;
}

// ---- field data ----

int TQelBaseTable::EngineField(const TField* field) const {
  const int no = field->GetFieldNo();
  if (no < 1) return -1;
  // The map made at open holds the engine field of each FieldNo; its name is
  // compared again, so a field renamed or bound since open is looked up.
  if (static_cast<size_t>(no) < engine_field_by_no_.size()) {
    const int e = engine_field_by_no_[static_cast<size_t>(no)];
    if (e >= 0 && FieldAt(e).GetFieldName() == field->GetFieldName()) return e;
  }
  return FieldIndexOf(field->GetFieldName());
}

bool TQelBaseTable::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer rb = GetActiveRecBuf(GetState());
  if (!rb) return false;
  if (field->GetFieldNo() < 1) {
    // A calculated field is stored in the calc area as a not-null flag byte followed by its value.
    // A field at offset 10 has its flag at calc_offset_ + 10 and its data from + 11.
    const uint8_t* p = rb + calc_offset_ + field->GetOffset();
    if (p[0] && buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(field->GetDataSize()));
    return p[0] != 0;
  }
  const int e = EngineField(field);
  if (e < 0) return false;
  // A value needs the read right; the null test alone (no buffer) does not,
  // so that posting can check required fields.
  if (buffer) CheckFieldRead(e, "TQelBaseTable.GetFieldData");
  const TInternalFieldItem& f = FieldAt(e);
  // For blobs only the null test is answered here; the content is read through the blob stream.
  if (IsFieldBlob(f)) return !GetIsFieldNullFromRecBuf(rb, e);
  // The buffer is zeroed before the null test, so a null value leaves zeros behind.
  if (buffer) std::memset(buffer, 0, static_cast<size_t>(field->GetDataSize()));
  if (GetIsFieldNullFromRecBuf(rb, e)) return false;
  if (!buffer) return true;
  switch (f.GetDataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
      // Dates and times are stored as a datetime double. A date returns the timestamp's Date part,
      // a time its Time part (4 bytes each), and a datetime its milliseconds as a double (8
      // bytes).
      const double dt = RecordGetDouble(rb, f);
      const TTimeStamp ts = DateTimeToTimeStamp(dt);
      if (f.GetDataType() == ftDate) {
        const int32_t d = ts.Date;
        std::memcpy(buffer, &d, 4);
      } else if (f.GetDataType() == ftTime) {
        const int32_t t = ts.Time;
        std::memcpy(buffer, &t, 4);
      } else {
        const double ms = static_cast<double>(TimeStampToMSecs(ts));
        std::memcpy(buffer, &ms, 8);
      }
      return true;
    }
    case ftString: {
      const std::string s = RecordGetString(rb, f);
      // Strings are cut to DataSize - 1 bytes, and the zeroed buffer supplies the terminator. With
      // DataSize 11 and a 15-character value, 10 bytes are copied and byte 10 stays zero.
      const size_t n = std::min(s.size(), static_cast<size_t>(field->GetDataSize() - 1));
      std::memcpy(buffer, s.data(), n);
      return true;
    }
    default: {
      // The copy length is the smaller of the TField's data size and the engine field's size.
      const size_t n = static_cast<size_t>(std::min(field->GetDataSize(), f.GetFieldSize()));
      if (!f.GetIsVariable()) {
        // A fixed-size value lies at its data offset, all of its size.
        std::memcpy(buffer, rb + f.GetDataOffset(), n);
        return true;
      }
      bool isNull = false;
      // Variable-size values are decoded by the engine into a zeroed temporary of at least 8
      // bytes. Only the copy length is passed on.
      std::vector<uint8_t> tmp(static_cast<size_t>(std::max(f.GetFieldSize(), 8)), 0);
      DataSetGetFieldDataFromRecBuf(e, isNull, rb, tmp.data());
      std::memcpy(buffer, tmp.data(), n);
      return true;
    }
  }
}

void TQelBaseTable::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState s = GetState();
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter &&
      s != dsNewValue && s != dsInternalCalc)
    DatabaseError(SNotEditing, this);
  TRecordBuffer rb = GetActiveRecBuf(s);
  if (!rb) DatabaseError(SNotEditing, this);
  // Calculated fields take their flag byte and value in any state allowed above. No change event
  // fires in dsCalcFields, so computing calc fields does not start further change handling.
  if (field->GetFieldNo() < 1) {
    uint8_t* p = rb + calc_offset_ + field->GetOffset();
    p[0] = buffer != nullptr;
    if (buffer)
      std::memcpy(p + 1, buffer, static_cast<size_t>(field->GetDataSize()));
    else
      std::memset(p + 1, 0, static_cast<size_t>(field->GetDataSize()));
    if (s != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
    return;
  }
  // Data fields cannot be written while calc fields are computed.
  if (s == dsCalcFields) DatabaseError(SNotEditing, this);
  const int e = EngineField(field);
  if (e < 0) DatabaseError(SNotEditing, this);
  // The write right is checked only in edit and insert states. Filter, new-value and internal-calc
  // writes are not checked.
  if (s == dsEdit || s == dsInsert) CheckFieldWrite(e, "TQelBaseTable.SetFieldData");
  // A key or range value searches the field's stored values: it needs the
  // read right on the field.
  if (s == dsSetKey) CheckFieldRead(e, "TQelBaseTable.SetFieldData");
  // The value is validated before anything is stored, so a rejected value leaves the record buffer
  // unchanged.
  field->Validate(buffer);
  const TInternalFieldItem& f = FieldAt(e);
  if (!buffer) {
    // A null is stored as length 0 with the null flag set.
    DataSetSetFieldDataToRecBuf(e, 0, true, nullptr, rb);
  } else {
    switch (f.GetDataType()) {
      case ftString: {
        const char* c = static_cast<const char*>(buffer);
        // The length is bounded by DataSize, so an unterminated buffer is not read past its size.
        const size_t n = strnlen(c, static_cast<size_t>(field->GetDataSize()));
        DataSetSetFieldDataToRecBuf(e, static_cast<int32_t>(n), false, c, rb);
        break;
      }
      case ftDate:
      case ftTime:
      case ftDateTime: {
        TTimeStamp ts{0, 0};
        if (f.GetDataType() == ftDate) {
          std::memcpy(&ts.Date, buffer, 4);
        } else if (f.GetDataType() == ftTime) {
          // A time alone is paired with DateDelta as its date before it is converted to a
          // datetime.
          ts.Date = DateDelta;
          std::memcpy(&ts.Time, buffer, 4);
        } else {
          double ms = 0;
          std::memcpy(&ms, buffer, 8);
          try {
            // A millisecond value that cannot be converted falls back to a fixed timestamp, and a
            // timestamp that cannot be converted is stored as the datetime 0.
            ts = MSecsToTimeStamp(static_cast<int64_t>(ms));
          } catch (const std::exception&) {
            ts = TTimeStamp{0, DateDelta};
          }
        }
        double dt = 0;
        try {
          dt = TimeStampToDateTime(ts);
        } catch (const std::exception&) {
          dt = 0;
        }
        DataSetSetFieldDataToRecBuf(e, 8, false, &dt, rb);
        break;
      }
      default: {
        // The value zero-padded to the engine field's size (small values on
        // the stack).
        const size_t size = static_cast<size_t>(std::max(f.GetFieldSize(), 8));
        // With an engine field size of 4 the padded size is 8 and the stack array is used; a size
        // of 40 takes a vector. The bytes past the copied length stay zero.
        uint8_t small[16] = {};
        std::vector<uint8_t> large;
        uint8_t* tmp = small;
        if (size > sizeof small) {
          large.assign(size, 0);
          tmp = large.data();
        }
        std::memcpy(tmp, buffer, static_cast<size_t>(std::min(field->GetDataSize(), f.GetFieldSize())));
        DataSetSetFieldDataToRecBuf(e, -1, false, tmp, rb);
        break;
      }
    }
  }
  // The change event fires after the value is stored, so handlers read the new value.
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

std::unique_ptr<TStream> TQelBaseTable::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  return std::make_unique<TBlobStream>(field, mode);
}

void TQelBaseTable::ReadBlobFromImage(int field, const uint8_t* image, bool& isNull, TStream& stream) {
  // The stream is emptied first, so a null blob leaves it empty.
  stream.SetSize(0);
  isNull = GetIsFieldNullFromRecBuf(image, field);
  if (isNull) return;
  // A read lock is taken only when no table lock is held, and it is given back on both the error
  // path and the normal path.
  const bool took = !GetReadLocked() && !GetWriteLocked();
  if (took) InternalSetReadLock();
  std::vector<uint8_t> data;
  try {
    CheckStoredBlobRef(image, field, "TQelBaseTable.ReadBlobFromImage");
    data = Store().ReadBlob(image, field);
  } catch (...) {
    if (took) InternalReleaseLock();
    throw;
  }
  if (took) InternalReleaseLock();
  if (!data.empty()) stream.Write(data.data(), static_cast<int64_t>(data.size()));
  // The stream is rewound so its reader starts at the first byte.
  stream.SetPosition(0);
}

// ---- editing ----

void TQelBaseTable::InternalInitRecord(TRecordBuffer buffer) {
  {
    // The new record is built in the filter buffer under a filter scope, so field setters write
    // there. The area past the working record (calc fields and info) is zeroed. Default
    // expressions apply only to data fields that are not read-only and have one, and not when the
    // caller's buffer is the filter buffer itself.
    TDataSetFilterScope scope(this, filter_buffer_);
    InitializeNewRecord(filter_buffer_, false);
    std::memset(filter_buffer_ + GetWorkingBufferSize(), 0,
                static_cast<size_t>(rec_buf_size_ - GetWorkingBufferSize()));
    if (buffer != filter_buffer_) {
      for (int i = 0; i < Fields().Count(); ++i) {
        TField* f = Fields()[i];
        if (f->GetFieldNo() < 1 || f->GetReadOnly() || f->GetDefaultExpression().empty()) continue;
        f->SetAsString(f->GetDefaultExpression());
      }
    }
  }
  if (buffer != filter_buffer_) std::memcpy(buffer, filter_buffer_, static_cast<size_t>(rec_buf_size_));
}

void TQelBaseTable::InternalInsert() {
  // The cursor's pending blob values belong to the new record from here on.
  TRecordBuffer b = ActiveBuffer();
  // The working record is copied before ClearRecord and put back afterwards; the status then marks
  // the buffer as an insert.
  std::vector<uint8_t> keep(WorkingBuffer(), WorkingBuffer() + GetWorkingBufferSize());
  ClearRecord();
  SetRecordBuffer(keep.data());
  if (b) SetRecordStatus(b, rbInsert);
  CursorPosChanged();
}

void TQelBaseTable::InternalEdit() {
  TRecordBuffer b = ActiveBuffer();
  // Only a buffer in browse status can be edited.
  if (GetRecordStatus(b) != rbBrowse)
    QelDatabaseError(kErrInternal, "TQelBaseTable.InternalEdit",
                     "Internal State error - RecBuf not available for editing", this);
  // The record lock first, then the record as it is now: a change another
  // connection posted before the lock was had is the one edited, not lost
  // or refused at Post.
  const uint32_t addr = GetLE32(b + GetRecordSize_());
  InternalSetRecordLock(addr);
  try {
    // The record itself: when another connection deleted it, the search
    // lands on a neighbour, or its block holds a new record (another logical
    // record number); neither is the record to edit.
    const uint32_t logicalNo = GetLE32(b + kRecLogicalNoOffset);
    // The record must be found again, at the same address and with the same logical number as the
    // buffer showed; otherwise kErrRecordChanged is raised.
    if (!SetToRecordBuffer(b, false, true) || GetLE32(WorkingBuffer() + GetRecordSize_()) != addr ||
        GetLE32(WorkingBuffer() + kRecLogicalNoOffset) != logicalNo)
      QelDatabaseError(kErrRecordChanged, "TQelBaseTable.InternalEdit", {}, this);
    CopyWorkingTo(b);
  } catch (...) {
    // The record lock is given back on failure, so a refused edit holds nothing.
    InternalReleaseRecordLock(addr);
    throw;
  }
  SetRecordStatus(b, rbEdit);
}

void TQelBaseTable::InternalPost() {
  TRecordBuffer b = ActiveBuffer();
  const bool took = !GetWriteLocked();
  // A read lock the application keeps (ReadLockTable) is raised for the post
  // and stays, raised, until it is given up.
  const bool keptRead = took && GetReadLocked();
  // The write lock is taken only when the table does not already hold one; took records that, so
  // only this lock is released on error.
  if (took) InternalSetWriteLock();
  try {
    SetRecordBuffer(b);
    if (GetState() == dsEdit) {
      CheckTablePrivilege(kPrivUpdateData, "TQelBaseTable.InternalPost");
      UpdateRecord();
    } else {
      CheckTablePrivilege(kPrivInsertData, "TQelBaseTable.InternalPost");
      AddRecord(true);
    }
  } catch (...) {
    if (took) {
      try {
        InternalReleaseLock();
      } catch (...) {
      }
    }
    throw;
  }
  SetRecordStatus(b, rbBrowse);
  // The posted record becomes the working record, so the next fetch reads it directly.
  marker_ = tpInTableValid;
  // Only a write lock taken here, without a read lock kept by the application, is left for Resync
  // to release.
  post_lock_ = post_lock_ || (took && !keptRead);
  if (keptRead) WriteUnderHeldLock();
  // With a filter open the filter list is reset, since the posted record may now pass it or fail
  // it.
  InternalCheckFilterStatus();
}

void TQelBaseTable::InternalAddRecord(TRecordBuffer buffer, bool) {
  // Adds the record from the given buffer after the insert check; it becomes the current record.
  SetRecordBuffer(buffer);
  CheckTablePrivilege(kPrivInsertData, "TQelBaseTable.InternalAddRecord");
  AddRecord(true);
  marker_ = tpInTableValid;
  InternalCheckFilterStatus();
}

void TQelBaseTable::InternalDelete() {
  TRecordBuffer b = ActiveBuffer();
  // A record another connection is editing is not deleted under it: its
  // record lock is waited for first (then the delete finds the record as
  // that edit left it, or gone: 8708).
  const uint32_t recAddr = GetLE32(b + GetRecordSize_());
  if (recAddr != 0) InternalSetRecordLock(recAddr);
  const bool took = !GetWriteLocked();
  const bool keptRead = took && GetReadLocked();  // see InternalPost
  try {
    // If the write lock cannot be had, the record lock taken above is given back before the error
    // leaves.
    if (took) InternalSetWriteLock();
  } catch (...) {
    if (recAddr != 0) InternalReleaseRecordLock(recAddr);
    throw;
  }
  try {
    CheckTablePrivilege(kPrivDeleteData, "TQelBaseTable.InternalDelete");
    const int result = DeleteRecord(b);
    if (recAddr != 0) InternalReleaseRecordLock(recAddr);
    // A non-zero result from DeleteRecord raises kErrRecordChanged.
    if (result != 0) QelDatabaseError(kErrRecordChanged, "TQelBaseTable.InternalDelete", {}, this);
  } catch (...) {
    if (recAddr != 0) {
      try {
        InternalReleaseRecordLock(recAddr);
      } catch (...) {
      }
    }
    if (took) {
      try {
        InternalReleaseLock();
      } catch (...) {
      }
    }
    throw;
  }
  SetRecordStatus(b, rbInvalid);
  post_lock_ = post_lock_ || (took && !keptRead);
  if (keptRead) WriteUnderHeldLock();
  // The marker is valid when the engine still stands on a record and the first crack otherwise.
  // With a filter open the marker becomes unknown, so the next fetch finds its place through the
  // filter.
  marker_ = GetCurrentRecordState() != 0 ? tpInTableValid : tpAtFirst;
  if (FilterActive()) {
    InternalCheckFilterStatus();
    marker_ = tpInTableUnknown;
  }
}

void TQelBaseTable::InternalCancel() {
  TRecordBuffer b = ActiveBuffer();
  // Only an edit holds a record lock; cancelling an insert holds none to give back.
  if (!IsEmpty() && b && GetState() == dsEdit) {
    // Given back by the Resync that follows (see there).
    const uint32_t addr = GetLE32(b + GetRecordSize_());
    if (addr) cancelled_record_lock_ = addr;
  }
  if (b) SetRecordStatus(b, rbBrowse);
}

void TQelBaseTable::InternalRefresh() {
  TRecordBuffer b = ActiveBuffer();
  // The filter list is reset first. Only a buffer with a stored record address is refreshed, so a
  // new record that was never posted is left alone.
  if (FilterActive()) filter_mgr_->ResetFilter();
  if (b && GetLE32(b + GetRecordSize_()) != 0) {
    // The working record is refreshed, since the buffers are filled from it
    // next (a copy refreshed on its own left them showing the old values).
    SetRecordBuffer(b);
    if (DataSetRefresh(nullptr, false)) marker_ = tpInTableValid;
  }
}

void TQelBaseTable::Flush() {
  CheckActive();
  // A pending edit or insert is posted first, so the flushed buffers include it.
  if (GetState() == dsEdit || GetState() == dsInsert) Post();
  database_->FlushBuffers();
}

bool TQelBaseTable::GetLocked() {
  return GetReadLocked() || GetWriteLocked();
}

void TQelBaseTable::SetLocked(bool on) {
  CheckActive();
  // locked_by_user_ tells a lock set through this property from write locks taken by post or
  // delete. Setting the same value again returns early, and a read lock is given up before
  // LockTable.
  if (on == (GetWriteLocked() && locked_by_user_)) return;
  if (on) {
    if (GetReadLocked()) UnlockTable();
    LockTable();
    locked_by_user_ = true;
  } else {
    locked_by_user_ = false;
    UnlockTable();
  }
}

// ---- locate ----

TIndexDef* TQelBaseTable::FindIndexDefByName(const std::string& name) {
  index_defs_->Update();
  return index_defs_->FindIndexDef(name);
}

bool TQelBaseTable::MapFieldsToIndex(const std::vector<TField*>& fields, TLocateOptions options,
                                     std::string& indexName) {
  // Finds the index whose leading key fields match the located fields in order, by name and
  // case-insensitively. For a case-insensitive locate, each string field must also be
  // case-insensitive in that index.
  index_defs_->Update();
  int best = 0;
  indexName = GetIndexName();
  for (int i = 0; i < index_defs_->Count(); ++i) {
    TIndexDef* d = index_defs_->GetItem(i);
    std::vector<std::string> names;
    {
      std::string cur;
      // Fields are split at ';' and empty pieces are dropped.
      for (char c : d->GetFields() + ";") {
        if (c == ';') {
          if (!cur.empty()) names.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
    }
    // Tests, case-insensitively, whether n is one of the ';'-separated names in list.
    auto named = [](const std::string& list, const std::string& n) {
      std::string cur;
      for (char c : list + ";") {
        if (c == ';') {
          if (SameText(cur, n)) return true;
          cur.clear();
        } else {
          cur += c;
        }
      }
      return false;
    };
    int count = 0;
    for (size_t k = 0; k < fields.size() && k < names.size(); ++k) {
      if (!SameText(fields[k]->GetFieldName(), names[k])) break;
      if (options.Contains(loCaseInsensitive) && fields[k]->GetDataType() == ftString) {
        // An empty per-field list means the index-wide option decides.
        const bool ci = d->GetCaseInsFields().empty() ? d->GetOptions().Contains(ixCaseInsensitive)
                                                      : named(d->GetCaseInsFields(), names[k]);
        if (!ci) break;
      }
      ++count;
    }
    const bool exact =
        count > 0 && static_cast<size_t>(count) == fields.size() && names.size() == fields.size();
    // The longest matching prefix wins, and an exact match (same field count) replaces an equal
    // count. Locating on Name,City prefers index "Name;City" (2, exact) to "Name" (1). When no
    // index matches even the first field the result is false and indexName stays the current
    // index.
    if (count > best || (exact && count >= best)) {
      best = count;
      indexName = d->GetName();
    }
  }
  return best > 0;
}

bool TQelBaseTable::LocateRecord(const std::string& keyFields, const TVariant& keyValues,
                                 TLocateOptions options, bool move) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  // The read right is needed on every located data field before any value is placed.
  for (TField* f : fields)
    if (EngineField(f) >= 0) CheckFieldRead(EngineField(f), "TQelBaseTable.LocateRecord");
  std::vector<std::string> names;
  {
    TDataSetFilterScope scope(this, filter_buffer_);
    InitializeNewRecord(filter_buffer_, false);
    // Key values are set through the fields into the filter buffer. One field takes keyValues as
    // it is; several take the array items in order. A null or empty value clears the field, and a
    // calculated field is refused.
    for (size_t i = 0; i < fields.size(); ++i) {
      TField* f = fields[i];
      if (f->GetFieldNo() < 1)
        QelDatabaseError(kErrFieldNotData, "TQelBaseTable.LocateRecord", f->GetFieldName(), this);
      const TVariant v = fields.size() == 1 ? keyValues : keyValues.ArrayItem(static_cast<int>(i));
      if (v.IsNull() || v.IsEmpty())
        f->Clear();
      else
        f->SetAsVariant(v);
      names.push_back(f->GetFieldName());
    }
  }
  std::string indexName;
  bool useNamed = MapFieldsToIndex(fields, options, indexName);
  // When no index matches and no index defs exist at all, the current index is used by name
  // anyway.
  if (!useNamed && index_defs_->Count() == 0) {
    indexName = GetIndexName();
    useNamed = true;
  }
  TLocateFlags flags;
  flags.CaseInsensitive = options.Contains(loCaseInsensitive);
  flags.PartialKey = options.Contains(loPartialKey);
  std::vector<uint8_t> result(static_cast<size_t>(GetWorkingBufferSize()));
  // The searched values in a buffer of their own: a filter handler run on a
  // candidate uses the filter buffer.
  const std::vector<uint8_t> search(filter_buffer_, filter_buffer_ + GetWorkingBufferSize());
  // One read lock over the whole search, so that the table header, and the
  // filter's list worked out from it, are the current ones.
  const bool took = !GetReadLocked() && !GetWriteLocked();
  if (took) InternalSetReadLock();
  bool found = false;
  try {
    // With a filter open only a record that passes it counts (its handler
    // included).
    std::function<bool(uint32_t)> accept;
    if (FilterActive()) {
      if (TableDef().GetTableHeader()->GetModifiedFlag() != filter_mgr_->GetEvaluatedMark())
        filter_mgr_->ResetFilter();
      accept = [this](uint32_t a) { return filter_mgr_->CheckRecordInFilter(a); };
    }
    // Without a filter, DoLocate itself moves the cursor when asked. With one, the found record is
    // then set by the address stored after the record in the result.
    found = DoLocate(indexName, search.data(), result.data(), names, flags, useNamed, move && !FilterActive(),
                     accept);
    if (found && move && FilterActive())
      SetToRecord(GetLE32(result.data() + GetRecordSize_()), nullptr, false, true);
  } catch (...) {
    if (took) InternalReleaseLock();
    throw;
  }
  if (took) InternalReleaseLock();
  // The found record is kept in the filter buffer, where Lookup reads the result fields.
  if (found) std::memcpy(filter_buffer_, result.data(), result.size());
  return found;
}

bool TQelBaseTable::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  // Before-scroll runs on every call; Resync and after-scroll only when a record was found.
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    marker_ = tpInTableValid;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

TVariant TQelBaseTable::Lookup(const std::string& keyFields, const TVariant& keyValues,
                               const std::string& resultFields) {
  // Lookup does not move the cursor and returns Null when nothing is found. Calc fields are
  // computed into the filter buffer under dsCalcFields, so GetFieldValues reads the found record.
  if (!LocateRecord(keyFields, keyValues, {}, false)) return TVariant::Null();
  TDataSetTempState st(this, dsCalcFields);
  CalculateFields(filter_buffer_);
  return GetFieldValues(resultFields);
}

bool TQelBaseTable::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  // When Filtered is false, the filter is opened just for this search and closed again on every
  // path. Each step then honours the filter text and handler; with neither, InternalSetFilter
  // opens nothing and the plain moves apply.
  const bool switched = !GetFiltered();
  bool found = false;
  if (switched) InternalSetFilter();
  try {
    if (restart)
      found = goForward ? NavFirst() : NavLast();
    else
      found = goForward ? NavNext() : NavPrior();
  } catch (...) {
    if (switched) InternalClearFilter();
    throw;
  }
  if (switched) InternalClearFilter();
  SetFound(found);
  if (found) {
    marker_ = tpInTableValid;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

// ---- filter properties ----

void TQelBaseTable::SetFiltered(bool value) {
  // While inactive only the property is stored. While active, a failure to open the filter turns
  // the property back off before rethrowing, and the cursor goes to the first record afterwards.
  if (!GetActive()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != GetFiltered()) {
    if (value) {
      TDataSet::SetFiltered(true);
      try {
        InternalSetFilter();
      } catch (...) {
        TDataSet::SetFiltered(false);
        throw;
      }
    } else {
      InternalClearFilter();
      TDataSet::SetFiltered(false);
    }
  } else if (!value) {
    InternalClearFilter();
  }
  First();
}

void TQelBaseTable::SetFilterOptions(TFilterOptions options) {
  if (GetActive() && GetFiltered()) {
    CheckBrowseMode();
    // The filter is reopened only when active, filtered and the options really changed; the
    // different options make InternalSetFilter close the old filter first.
    if (options == GetFilterOptions()) return;
    TDataSet::SetFilterOptions(options);
    InternalSetFilter();
    First();
    return;
  }
  TDataSet::SetFilterOptions(options);
}

void TQelBaseTable::SetFilterText(const std::string& text) {
  if (GetActive() && GetFiltered()) {
    CheckBrowseMode();
    if (text == GetFilter()) return;
    const std::string old = GetFilter();
    TDataSet::SetFilterText(text);
    // On failure the previous text is restored and the filter is opened with it. If that reopen
    // fails too, its error leaves instead of the first one.
    try {
      InternalSetFilter();
    } catch (...) {
      TDataSet::SetFilterText(old);
      InternalSetFilter();
      throw;
    }
    First();
    return;
  }
  TDataSet::SetFilterText(text);
}

void TQelBaseTable::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  if (GetActive()) {
    CheckBrowseMode();
    TDataSet::SetOnFilterRecord(handler);
    // A new handler changes which records pass, so an active filter is built again and the cursor
    // goes to the first record.
    if (GetFiltered()) {
      InternalSetFilter();
      First();
    }
    return;
  }
  TDataSet::SetOnFilterRecord(handler);
}

bool TQelBaseTable::RecordProcFilter(const uint8_t* image) {
  // Without a handler every record passes. The candidate is copied into a zeroed filter buffer
  // (calc fields and info stay zero), and the scope makes the handler's field reads come from it.
  if (!GetOnFilterRecord()) return true;
  bool accept = true;
  std::memset(filter_buffer_, 0, static_cast<size_t>(rec_buf_size_));
  std::memcpy(filter_buffer_, image, static_cast<size_t>(GetWorkingBufferSize()));
  TDataSetFilterScope scope(this, filter_buffer_);
  try {
    GetOnFilterRecord()(this, accept);
  } catch (const std::exception& e) {
    // The handler's error is shown, never propagated; Accept as it stood counts.
    GDBLogger().LogItem("TQelBaseTable.RecordProcFilter", e.what());
  }
  return accept;
}

void TQelBaseTable::InternalSetFilter() {
  TFilterMgr& m = *filter_mgr_;
  const bool hasHandler = static_cast<bool>(GetOnFilterRecord());
  // The open filter is closed when its text or options differ from the properties, or when there
  // is nothing to filter. With nothing to filter it stays closed.
  if (m.IsOpen() && (m.GetFilterText() != GetFilter() || !(m.GetFilterOptions() == GetFilterOptions()) ||
                     (GetFilter().empty() && !hasHandler)))
    m.CloseFilter();
  if (GetFilter().empty() && !hasHandler) return;
  // An open filter with the same text and options is only reset (evaluated again), not rebuilt.
  // Opening a new one fails with kErrInvalidFilter and the manager's error text.
  if (m.IsOpen()) {
    m.ResetFilter();
    return;
  }
  m.SetFilterText(GetFilter());
  m.SetFilterOptions(GetFilterOptions());
  if (!m.OpenFilter())
    QelDatabaseError(kErrInvalidFilter, "TQelBaseTable.InternalSetFilter", m.GetErrorText(), this);
}

void TQelBaseTable::InternalClearFilter() {
  filter_mgr_->CloseFilter();
}

void TQelBaseTable::InternalCheckFilterStatus() {
  if (!FilterActive()) return;
  // The working record is copied before the reset and put back afterwards, so the reset cannot
  // change which record is current.
  std::vector<uint8_t> keep(WorkingBuffer(), WorkingBuffer() + GetWorkingBufferSize());
  filter_mgr_->ResetFilter();
  SetRecordBuffer(keep.data());
}

bool TQelBaseTable::InternalMoveToFilterRecord(int from, int offset) {
  TFilterMgr& m = *filter_mgr_;
  // A read lock is held across the move, unless the table already holds a lock, so that the header
  // and the filter list checked against it are current.
  const bool took = !GetReadLocked() && !GetWriteLocked();
  if (took) InternalSetReadLock();
  bool ok = false;
  try {
    if (TableDef().GetTableHeader()->GetModifiedFlag() != m.GetEvaluatedMark()) m.ResetFilter();
    uint32_t addr = 0;
    if (from == 0) {
      const uint32_t cur = GetLE32(WorkingBuffer() + GetRecordSize_());
      // When the current record passes the filter, offset 0 keeps it and any other offset moves
      // through the list. When it is in the master set but fails the filter, the nearest record in
      // the move's direction is taken, and offset 0 uses stLEG. Otherwise the move goes to an end:
      // Next and a current fetch go to the first record, Prior to the last.
      if (cur != 0 && m.CheckRecordInFilter(cur)) {
        addr = offset == 0 ? cur : m.MoveBy(cur, offset);
      } else if (cur != 0 && m.InMaster(cur)) {
        addr = m.InternalFindNearestRecAddr(cur, offset < 0 ? stLT : (offset > 0 ? stGT : stLEG));
      } else {
        addr = m.MoveToEnd(offset >= 0);
      }
    } else {
      addr = m.MoveToEnd(from == 1);
    }
    // Address 0 means no record there, so the move fails. On success the working record number is
    // the record's rank in the filter.
    if (addr != 0) {
      ok = SetToRecord(addr, nullptr, false, false);
      if (ok) {
        SetWorkingRecNo(m.GetRecNo(addr));
      }
    }
  } catch (...) {
    if (took) InternalReleaseLock();
    throw;
  }
  if (took) InternalReleaseLock();
  return ok;
}

}  // namespace qel
