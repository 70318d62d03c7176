// TDataSet: editing (Edit, Insert, Append, Post, Cancel, Delete) with the
// error handlers' retry loop. The order of the descendant calls is listed in
// dataset.h.
#include <algorithm>

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"

namespace qel {

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
}

// Each pass calls UpdateCursorPos again, so a retried operation starts with the cursor back on the
// active record; only EDatabaseError reaches the handler, and any other exception propagates at
// once.
void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler) {
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (handler) handler(this, e, action);
      // daFail rethrows the original error and daAbort replaces it with EAbort; any other action,
      // such as daRetry, loops and runs the operation again.
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::UpdateRecord() {
  // dsSetKey is accepted so that key values typed into controls are written before a key search.
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField* field = fields_[i];
    // Only writable data fields are checked, so calculated and lookup fields never fail here. The
    // first null one gets focus and raises, so later fields go unchecked.
    if (field->GetRequired() && !field->GetReadOnly() && field->GetFieldKind() == fkData &&
        field->GetIsNull()) {
      field->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {field->GetDisplayName()}, this);
    }
  }
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::Edit() {
  // Already editing: no events and no second InternalEdit.
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  // An empty dataset has no record to edit, so Insert runs its own browse-mode and read-only
  // checks and events.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  // Calculated fields are refreshed while the state is still dsBrowse, so deRecordChange carries
  // current values.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing OnNewRecord drops the new record: back to dsBrowse, then Resync re-reads the
    // window from the cursor's record.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Cleared after OnNewRecord, so default values assigned there do not count as user changes.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  const bool wasEmpty = record_count_ == 0;
  // The bookmark of the record at the active position is taken before the rotate, so the new
  // buffer can be marked as standing in front of it.
  TBookmark before(static_cast<size_t>(std::max(0, bookmark_size_)));
  if (!wasEmpty && bookmark_size_ > 0) GetBookmarkData(ActiveBuffer(), before.data());
  // The free slot buffers_[record_count_] moves in at the active position;
  // when the window was full its last record drops into the scratch slot.
  const int pos = active_record_;
  std::rotate(buffers_.begin() + pos, buffers_.begin() + record_count_, buffers_.begin() + record_count_ + 1);
  if (record_count_ < buffer_count_) ++record_count_;
  // Example: pos 2 and a full window of 5 with current_record_ 4 gives 5, which is past the window
  // because that record dropped into the scratch slot, so the position becomes unknown.
  if (current_record_ >= pos) {
    ++current_record_;
    if (current_record_ >= record_count_) current_record_ = -1;
  }
  TRecordBuffer buffer = buffers_[static_cast<size_t>(pos)];
  InitRecord(buffer);
  if (wasEmpty) {
    SetBookmarkFlag(buffer, bfBOF);
    active_record_ = 0;
    bof_ = false;
    eof_ = false;
  } else if (bookmark_size_ > 0) {
    SetBookmarkData(buffer, before.data());
  }
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  active_record_ = 0;
  bof_ = false;
  // The new record stands after the last one: fill the window in front of it.
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Post() {
  CheckActive();
  UpdateRecord();
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Lets controls finish their input before BeforePost and the required-field check.
      DataEvent(deCheckBrowseMode, 0);
      DoBeforePost();
      CheckRequiredFields();
      CheckOperation(&TDataSet::InternalPost, OnPostError);
      SetState(dsBrowse);
      Resync({});
      DoAfterPost();
      break;
    case dsSetKey:
      SetState(dsBrowse);
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Only cancelling an insert removes a record from the window, so only then are scroll events
  // sent.
  const bool scroll = state_ == dsInsert;
  if (scroll) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
  if (scroll) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A pending insert has no stored record, so Delete just cancels it.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(SDataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

}  // namespace qel
