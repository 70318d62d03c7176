// TDataSet: opening and closing, the ring of record buffers, navigation,
// bookmarks, data events. Editing is in dataset_edit.cpp, fields and
// searching in dataset_fields.cpp.
#include "platform/db/dataset.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "platform/db/blobfields.h"
#include "platform/db/datasource.h"
#include "platform/db/dbconsts.h"
#include "platform/db/fielddefs.h"

namespace qel {

// The constructor switches to `state` through SetTempState and keeps the previous state, which the
// destructor restores. Scopes therefore nest in the same way as the dataset's temp_modified_
// stack.
TDataSetTempState::TDataSetTempState(TDataSet* dataset, TDataSetState state)
    : dataset_(dataset), saved_(dataset->SetTempState(state)) {}

TDataSetTempState::~TDataSetTempState() {
  dataset_->RestoreState(saved_);
}

// The dataset's filter buffer is exchanged for `buffer` and the old one is kept. state_ then
// enters dsFilter, so field reads in this scope use `buffer`.
TDataSetFilterScope::TDataSetFilterScope(TDataSet* dataset, TRecordBuffer buffer)
    : dataset_(dataset),
      savedBuffer_(std::exchange(dataset->filter_buffer_, buffer)),
      state_(dataset, dsFilter) {}

// The destructor body runs before the member state_ is destroyed, so the filter buffer is put back
// first and the state is restored after it.
TDataSetFilterScope::~TDataSetFilterScope() {
  dataset_->filter_buffer_ = savedBuffer_;
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this) {}

// BeginDestroy makes Destroying() true for everything below, including RemoveDataSource, which
// then skips UpdateBufferCount.
TDataSet::~TDataSet() {
  BeginDestroy();
  // A descendant closes in its own destructor; if it did not, release what
  // the base can reach (buffers through the base allocator).
  for (TRecordBuffer& b : buffers_) TDataSet::FreeRecordBuffer(b);
  buffers_.clear();
  state_ = dsInactive;
  while (!data_sources_.empty()) data_sources_.back()->SetDataSet(nullptr);
  // The field list is copied and cleared before any deletion, so deleting a field never walks a
  // list that is changing. Only fields owned by this dataset are deleted; the others only lose
  // their dataset pointer.
  const std::vector<TField*> fields = fields_.list_;
  fields_.list_.clear();
  for (TField* f : fields) {
    f->dataset_ = nullptr;
    if (f->GetOwner() == this) delete f;
  }
}

// ---------------------------------------------------------------------------
// Opening and closing.

void TDataSet::SetActive(bool value) {
  // opening_ blocks re-entry from an event fired while the cursor opens, and it also makes a close
  // request during that time do nothing.
  if (value == GetActive() || opening_) return;
  if (value) {
    DoBeforeOpen();
    opening_ = true;
    try {
      // When the open fails, CloseCursor releases whatever part was opened, and the original
      // exception is rethrown with opening_ cleared.
      OpenCursor();
    } catch (...) {
      try {
        CloseCursor();
      } catch (...) {
        // The open's own error is the one to report.
      }
      opening_ = false;
      throw;
    }
    opening_ = false;
    SetState(dsBrowse);
    DoAfterOpen();
    // AfterScroll is sent only when the first window holds a record.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // A dataset closed by its destructor sends no close events: their
    // handlers may belong to objects already gone.
    const bool events = !Destroying();
    if (events) DoBeforeClose();
    SetState(dsInactive);
    CloseCursor();
    if (events) DoAfterClose();
  }
}

// default_fields_ is true when no fields existed before the open, so CloseCursor later destroys
// only the fields created during InternalOpen. After InternalOpen the buffers are sized to the
// links and the first window is filled from the start.
void TDataSet::OpenCursor() {
  default_fields_ = fields_.Count() == 0;
  InternalOpen();
  ClearBuffers();
  UpdateBufferCount();
  GetNextRecords();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  // The IsCursorOpen check lets this also clean up after an InternalOpen that failed partway.
  if (IsCursorOpen()) InternalClose();
  FreeAllBuffers();
  if (default_fields_) DestroyFields();
  default_fields_ = false;
  calc_buffer_ = nullptr;
  filter_buffer_ = nullptr;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(SDataSetOpen, this);
}

// ---------------------------------------------------------------------------
// States.

void TDataSet::SetState(TDataSetState value) {
  // Setting the same state again does nothing and sends no event. Any real change clears the
  // dataset's Modified flag and every blob field's Modified flag before deUpdateState is sent.
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  // A close while controls are disabled may be followed by an open with other
  // fields: the links must rebuild their layout when controls come back.
  if (value == dsInactive && ControlsDisabled()) enable_event_ = deLayoutChange;
  for (TField* field : fields_.list_)
    if (field->IsBlob()) static_cast<TBlobField*>(field)->SetModified(false);
  DataEvent(deUpdateState, 0);
}

// Unlike SetState, this sends no event and does not clear Modified. It saves Modified on a stack
// so the matching RestoreState can bring it back.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = state_;
  temp_modified_.push_back(modified_);
  ++temp_depth_;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  // A restore with no matching SetTempState sets only the state and leaves Modified alone.
  if (temp_depth_ > 0) {
    --temp_depth_;
    modified_ = temp_modified_.back();
    temp_modified_.pop_back();
  }
}

// Selects the buffer that field reads use in each state; states not listed have no buffer.
TRecordBuffer TDataSet::GetStateRecordBuffer() const {
  switch (state_) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return calc_buffer_;
    case dsFilter:
      return filter_buffer_;
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The ring of buffers.

TRecordBuffer TDataSet::AllocRecordBuffer() {
  // At least one byte is allocated even for a zero record size, and the trailing () zero-fills the
  // buffer.
  const int size = std::max(1, GetRecordSize());
  return new std::uint8_t[static_cast<size_t>(size)]();
}

void TDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

TRecordBuffer TDataSet::Buffers(int index) const {
  QEL_ASSERT(index >= 0 && index < static_cast<int>(buffers_.size()), "Record buffer index out of range");
  return buffers_[static_cast<size_t>(index)];
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::FreeAllBuffers() {
  for (TRecordBuffer& b : buffers_) FreeRecordBuffer(b);
  buffers_.clear();
  buffer_count_ = 0;
  ClearBuffers();
}

void TDataSet::SetActiveRecord(int index) {
  // Index 0 is accepted even when the window is empty.
  QEL_ASSERT(index >= 0 && index < std::max(1, record_count_), "Active record out of the buffer window");
  active_record_ = index;
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // The window is as large as the largest buffer count of any link, with a minimum of 1.
  int wanted = 1;
  for (TDataSource* source : data_sources_)
    for (TDataLink* link : source->links_) wanted = std::max(wanted, link->GetBufferCount());
  SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int value) {
  QEL_ASSERT(value >= 1, "Buffer count below 1");
  if (value == buffer_count_ && !buffers_.empty()) return;
  // Example of shrinking: 5 records, active 4, new size 2. Then drop = 4 - 2 + 1 = 3, the first
  // three records rotate to the back, record_count_ becomes 2, active_record_ becomes 1, and each
  // link's first_record_ moves back by 3.
  if (record_count_ > value) {
    // Keep the active record inside the smaller window: drop from the front
    // as far as needed, then from the back.
    const int drop = std::max(0, active_record_ - value + 1);
    if (drop > 0) {
      std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + record_count_);
      record_count_ -= drop;
      active_record_ -= drop;
      current_record_ = current_record_ >= drop ? current_record_ - drop : -1;
      for (TDataSource* source : data_sources_)
        for (TDataLink* link : source->links_) link->first_record_ -= drop;
    }
    record_count_ = std::min(record_count_, value);
    if (current_record_ >= record_count_) current_record_ = -1;
  }
  // The window holds `value` records plus one scratch slot, where the next fetch lands.
  const size_t slots = static_cast<size_t>(value) + 1;
  while (buffers_.size() > slots) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
  while (buffers_.size() < slots) buffers_.push_back(AllocRecordBuffer());
  buffer_count_ = value;
  // In browse state the resized window is refilled around the records it already holds.
  if (state_ == dsBrowse && record_count_ > 0) {
    GetNextRecords();
    GetPriorRecords();
  }
  if (GetActive()) DataEvent(deDataSetChange, 0);
}

// The underlying cursor is moved to match the buffer's bookmark flag; when the index is already
// current, nothing is repositioned.
void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  // The cursor is first placed on the last buffered record so that gmNext fetches the record after
  // it.
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  // buffers_[record_count_] is free (the scratch slot when the window is full).
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], gmNext) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    // Full: the first record leaves, the fetched one becomes the last.
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
    if (active_record_ > 0) --active_record_;
  }
  current_record_ = record_count_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  // The cursor is placed on the first buffered record so gmPrior fetches the one before it.
  if (record_count_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], gmPrior) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    // The fetched buffer moves to the front; when the window was full its old
    // last record now sits in the scratch slot, out of the window.
    std::rotate(buffers_.begin(), buffers_.begin() + record_count_, buffers_.begin() + record_count_ + 1);
    if (record_count_ < buffer_count_) {
      ++record_count_;
      ++active_record_;
    } else if (active_record_ < record_count_ - 1) {
      ++active_record_;
    }
  }
  current_record_ = 0;
  return true;
}

// Fetches until the window is full or the cursor reports no more records; the result is the number
// fetched.
int TDataSet::GetNextRecords() {
  int fetched = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++fetched;
  return fetched;
}

int TDataSet::GetPriorRecords() {
  int fetched = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++fetched;
  return fetched;
}

// ---------------------------------------------------------------------------
// Navigation.

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // If fetching throws, deDataSetChange is still sent so links redraw the cleared window, and then
  // the error is rethrown.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Moves first inside the window and fetches only at its edges. shift counts how far the window
// slid: +1 for each forward fetch into a full window and -1 for each backward fetch. It is sent as
// the deDataSetScroll info. Example: window of 3 that is full with active 2, distance 2 gives two
// fetches and a shift of 2.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  int moved = 0;
  // Moving beyond an end that has already been reached does nothing but send AfterScroll.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int shift = 0;
    try {
      while (distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else {
          const bool full = record_count_ == buffer_count_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          if (full) ++shift;
          active_record_ = record_count_ - 1;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else {
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          --shift;
          active_record_ = 0;
        }
        ++distance;
        ++moved;
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    if (moved > 0) DataEvent(deDataSetScroll, shift);
  }
  DoAfterScroll();
  return moved;
}

// The scratch slot, the last buffer, receives the record. With rmExact the current record must
// exist; otherwise the current, next and prior records are tried in turn, and when none exists the
// window is emptied.
void TDataSet::Resync(TResyncModes mode) {
  if (buffers_.empty()) return;
  TRecordBuffer scratch = buffers_.back();
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(scratch, gmCurrent) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(scratch, gmCurrent) != grOK && GetRecord(scratch, gmNext) != grOK &&
             GetRecord(scratch, gmPrior) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // With rmCenter the active record aims for the middle: buffer_count_ 5 asks for 2 records before
  // it.
  int before = mode.Contains(rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  // The fetched record becomes the window's only record, then the window
  // grows around it.
  std::rotate(buffers_.begin(), buffers_.end() - 1, buffers_.end());
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  // The cursor is moved onto the active record before InternalRefresh. The window is rebuilt even
  // when the refresh throws.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync({});
    throw;
  }
  Resync({});
  DoAfterRefresh();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // deCheckBrowseMode lets the links write their pending edits first. An edit is then posted when
  // Modified is set and cancelled otherwise; dsSetKey always posts.
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Record numbers and bookmarks.

int TDataSet::GetRecNo() {
  return -1;
}
void TDataSet::SetRecNo(int) {}
int TDataSet::GetRecordCount() {
  return -1;
}
bool TDataSet::IsSequenced() {
  return true;
}
bool TDataSet::GetCanModify() {
  return true;
}
bool TDataSet::FindRecord(bool, bool) {
  return false;
}

TBookmark TDataSet::GetBookmark() {
  // The bookmark is empty when the dataset has no bookmark size, the window is empty, or the
  // active buffer is not a current record, for example an inserted one.
  if (bookmark_size_ <= 0 || record_count_ == 0) return {};
  TRecordBuffer buffer = ActiveBuffer();
  if (GetBookmarkFlag(buffer) != bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(bookmark_size_));
  GetBookmarkData(buffer, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // An empty bookmark is silently ignored, but one of the wrong size raises SBookmarkNotFound.
  if (static_cast<int>(bookmark.size()) != bookmark_size_) DatabaseError(SBookmarkNotFound, this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

// Two empty bookmarks are equal, and a single empty one gives 1 whichever side it is on. Otherwise
// the first differing byte decides: {1,5} against {1,3} gives 2. Failing that, the length
// difference decides.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty() || b.empty()) return 1;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// ---------------------------------------------------------------------------
// Defaults of the descendant's optional operations.

bool TDataSet::GetFieldData(TField*, void*) {
  return false;
}

// By default every field write is refused as read-only.
void TDataSet::SetFieldData(TField* field, const void*) {
  DatabaseErrorFmt(SFieldReadOnly, {field->GetDisplayName()}, this);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  return nullptr;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {
  DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::DefChanged(TObject*) {}

void TDataSet::SetFiltered(bool value) {
  filtered_ = value;
}
void TDataSet::SetFilterText(const std::string& text) {
  filter_text_ = text;
}
void TDataSet::SetFilterOptions(TFilterOptions options) {
  filter_options_ = options;
}
void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  on_filter_record_ = handler;
}

// ---------------------------------------------------------------------------
// Data sources and events.

TDataSource* TDataSet::GetDataSource() {
  return nullptr;
}

// Follows the chain of master data sources; `seen` stops the walk when the chain loops back.
bool TDataSet::IsLinkedTo(TDataSource* source) {
  std::unordered_set<TDataSource*> seen;
  while (source && seen.insert(source).second) {
    TDataSet* dataset = source->GetDataSet();
    if (!dataset) return false;
    if (dataset == this) return true;
    source = dataset->GetDataSource();
  }
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), source), data_sources_.end());
  if (!Destroying()) UpdateBufferCount();
}

void TDataSet::DisableControls() {
  // Only the outermost call records the state and resets the pending event, so nested calls can
  // still raise it to deLayoutChange.
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = deDataSetChange;
  }
  ++disable_count_;
}

// Surplus calls are ignored. The final call sends deUpdateState if the state changed while
// disabled, and then the remembered event, but only when the dataset was active both before and
// now.
void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  if (disable_state_ != state_) NotifySources(deUpdateState, 0);
  if (disable_state_ != dsInactive && state_ != dsInactive) NotifySources(enable_event_, 0);
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  switch (event) {
    case deFieldChange: {
      // For field changes, info carries the field pointer. Inside a temp state or dsSetKey,
      // Modified may still be set, but no calculated fields are computed and Change is not called.
      TField* field = reinterpret_cast<TField*>(info);
      if (!field) break;
      if (field->GetFieldKind() == fkData || field->GetFieldKind() == fkInternalCalc) modified_ = true;
      if (temp_depth_ == 0 && state_ != dsSetKey) {
        if (field->GetFieldKind() == fkData && auto_calc_fields_ && (state_ == dsEdit || state_ == dsInsert))
          GetCalcFields(ActiveBuffer());
        field->Change();
      }
      break;
    }
    case deLayoutChange:
      if (ControlsDisabled()) enable_event_ = deLayoutChange;
      break;
    default:
      break;
  }
  // Links hear nothing while controls are disabled or a temp state is active.
  if (ControlsDisabled() || temp_depth_ > 0) return;
  NotifySources(event, info);
}

void TDataSet::NotifySources(TDataEvent event, std::intptr_t info) {
  // Sources are copied first, so a handler that adds or removes a source does not disturb the
  // loop.
  const std::vector<TDataSource*> sources = data_sources_;
  for (TDataSource* source : sources) source->DataEvent(event, info);
}

}  // namespace qel
