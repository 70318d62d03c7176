// TDataSet: the core of the dataset framework.
//
// A descendant implements a cursor over its records (the protected "cursor
// protocol" below); the framework keeps a window of record buffers over that
// cursor, the dataset's state, its fields, its events and its data sources.
// Field values are never kept anywhere but in record buffers: a field reads and
// writes through GetFieldData/SetFieldData, which the descendant serves from the
// buffer that belongs to the current state.
//
// States (TDataSetState) and the functions that change them:
//   1. dsInactive -> dsBrowse: Open/SetActive(true). BeforeOpen; OpenCursor
//      (InternalOpen, buffers allocated, the window filled from the first
//      record); AfterOpen. A failing open leaves the dataset inactive.
//   2. dsBrowse -> dsInactive (also from every other state): Close/SetActive(false).
//      BeforeClose; CloseCursor (InternalClose, buffers freed, default fields
//      destroyed); AfterClose. A pending edit is discarded, not posted. A
//      dataset closed by its destructor sends no BeforeClose/AfterClose.
//   3. dsBrowse -> dsEdit: Edit (on an empty dataset Edit inserts).
//   4. dsBrowse -> dsInsert: Insert (new record at the active position) or
//      Append (new record after the last one).
//   5. dsEdit/dsInsert -> dsBrowse: Post, Cancel, Delete (from dsEdit the edited
//      record is deleted; from dsInsert Delete cancels), CheckBrowseMode (posts
//      when Modified, else cancels).
//   6. dsBrowse <-> dsSetKey: a descendant's key search calls SetState;
//      CheckBrowseMode returns to dsBrowse.
//   7. dsCalcFields, dsFilter, dsNewValue, dsInternalCalc (and dsSetKey for a
//      one-shot key search) are temporary: SetTempState(s) returns the previous
//      state and RestoreState(previous) goes back. Temporary states nest, send
//      no deUpdateState, keep Modified unchanged and hold back data events.
//   Operations that need a state check it first: CheckActive (SDataSetClosed),
//   CheckInactive (SDataSetOpen), CheckCanModify (SDataSetReadOnly), Post and
//   UpdateRecord outside dsEdit/dsInsert/dsSetKey (SNotEditing), Delete on an
//   empty dataset (SDataSetEmpty).
//
// The ring of record buffers: buffers_ holds BufferCount + 1 buffers from
// AllocRecordBuffer while the dataset is open.
//   1. buffers_[0 .. record_count_-1] hold consecutive records in cursor order
//      (the "window"); buffers_[record_count_ .. BufferCount] are free. A fetch
//      goes into buffers_[record_count_], which is the last one (the scratch
//      slot, TempBuffer) when the window is full; the scratch slot is free
//      between framework calls.
//   2. 0 <= record_count_ <= BufferCount; BufferCount >= 1 is the largest
//      BufferCount of the links of all data sources (UpdateBufferCount).
//   3. active_record_ indexes the active record (ActiveBuffer) and lies in
//      [0, record_count_) when record_count_ > 0; it is 0 otherwise.
//   4. current_record_ is the buffer whose record the descendant's cursor is
//      on, or -1 when unknown (CursorPosChanged). UpdateCursorPos brings the
//      cursor to the active record (InternalSetToRecord, or InternalFirst /
//      InternalLast for a buffer flagged bfBOF / bfEOF).
//   5. Buffers are filled only by GetNextRecord (appends; when the window is
//      full the first buffer leaves it), GetPriorRecord (inserts in front; when
//      full the last buffer leaves it) and Resync (rebuilds the window around the
//      cursor's record); all three go through GetRecord.
//   6. BOF is true after First, after open and after a move that ran into the
//      start; EOF after Last and after a move that ran into the end. An empty
//      open dataset has both (record_count_ == 0).
//   7. A deDataSetScroll event carries the amount n by which the window index
//      of every record kept in the window went down during the move: n > 0
//      when records left at the front, n < 0 when records came in at the front.
//
// The cursor protocol: what the framework calls, in order.
//   Open:      InternalOpen (the descendant opens its cursor, calls
//              InitFieldDefs/CreateFields/BindFields as it needs), then
//              AllocRecordBuffer for every buffer, then GetNextRecords.
//   Close:     InternalClose (the window still holds its records, so the
//              descendant may look at ActiveBuffer), FreeRecordBuffer for every
//              buffer, default fields destroyed when InternalClose left them.
//   First:     InternalFirst, GetNextRecords.
//   Last:      InternalLast, GetPriorRecords.
//   MoveBy:    GetNextRecord / GetPriorRecord when leaving the window.
//   GetNextRecord: UpdateCursorPos onto the last buffer (SetCurrentRecord),
//              GetRecord(free slot, gmNext). GetPriorRecord mirrors it with
//              the first buffer and gmPrior.
//   Resync:    GetRecord(scratch, gmCurrent) where the cursor is now (then
//              gmNext, gmPrior unless rmExact), GetPriorRecord up to the wanted
//              position (rmCenter: the middle; else the active record's old
//              place), then GetNextRecords and GetPriorRecords to fill the
//              window. To re-read around the active record, UpdateCursorPos first.
//   Edit:      UpdateCursorPos, InternalEdit (retried per OnEditError), GetCalcFields.
//   Insert:    InitRecord (InternalInitRecord, ClearCalcFields, bfInserted) on a
//              buffer put in at the active position, SetBookmarkData with the
//              record it went in front of (bfBOF when there was none), InternalInsert.
//   Append:    the window is rebuilt as [.., last record, new record(bfEOF)]:
//              InitRecord, GetPriorRecords (which reaches InternalLast), InternalInsert.
//   Post:      UpdateRecord, BeforePost, required fields checked, UpdateCursorPos,
//              InternalPost (retried per OnPostError), Resync([]).
//   Cancel:    UpdateCursorPos, InternalCancel, Resync([]).
//   Delete:    UpdateCursorPos, InternalDelete (retried per OnDeleteError), Resync([]).
//   GotoBookmark: InternalGotoBookmark, Resync({rmExact, rmCenter}).
//   Refresh:   UpdateCursorPos, InternalRefresh, Resync([]).
//   Locate/Lookup (framework version): InternalFirst, GetRecord(scratch, gmNext)
//              in dsFilter until a match; Locate then Resync({rmExact, rmCenter}).
//   Field access: TField -> GetFieldData / SetFieldData (descendant), which
//              reads the buffer of the current state; SetFieldData ends with
//              DataEvent(deFieldChange, field).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/dbtypes.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"
#include "qelapi.h"

namespace qel {

class TDataSource;
class TDataLink;
class TFieldDefs;

// Puts a dataset into a temporary state for the guard's lifetime.
class QEL_API TDataSetTempState {
 public:
  TDataSetTempState(TDataSet* dataset, TDataSetState state);
  ~TDataSetTempState();
  TDataSetTempState(const TDataSetTempState&) = delete;
  TDataSetTempState& operator=(const TDataSetTempState&) = delete;

 private:
  TDataSet* dataset_;
  TDataSetState saved_;
};

// Puts a dataset into dsFilter with FilterBuffer() pointing at `buffer` for the
// guard's lifetime; the previous filter buffer and state come back on every path.
class QEL_API TDataSetFilterScope {
 public:
  TDataSetFilterScope(TDataSet* dataset, TRecordBuffer buffer);
  ~TDataSetFilterScope();
  TDataSetFilterScope(const TDataSetFilterScope&) = delete;
  TDataSetFilterScope& operator=(const TDataSetFilterScope&) = delete;

 private:
  TDataSet* dataset_;
  TRecordBuffer savedBuffer_;
  TDataSetTempState state_;
};

class QEL_API TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  // REQUIRES: a descendant that overrides the cursor protocol calls Close() in
  // its own destructor: the base destructor can no longer reach the overrides.
  ~TDataSet() override;

  // --- opening and state ---
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool GetActive() const { return state_ != dsInactive; }
  void SetActive(bool value);
  TDataSetState GetState() const { return state_; }
  bool GetModified() const { return modified_; }
  void CheckActive() const;
  void CheckInactive() const;

  // --- navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves the active record by `distance` records (forward when positive) and
  // returns the number of records actually moved.
  int MoveBy(int distance);
  bool GetBOF() const { return bof_; }
  bool GetEOF() const { return eof_; }
  bool IsEmpty() const { return record_count_ == 0; }
  // Posts or cancels a pending edit (posts when Modified) and leaves a key state.
  void CheckBrowseMode();
  // Re-reads the window around the cursor's record (see the protocol above).
  virtual void Resync(TResyncModes mode);
  void Refresh();
  // Positions the cursor on the active record when it is elsewhere.
  void UpdateCursorPos();
  // Forgets where the cursor is; the next UpdateCursorPos repositions it.
  void CursorPosChanged() { current_record_ = -1; }

  // --- record numbers (-1 / no-op when the descendant has none) ---
  virtual int GetRecNo();
  virtual void SetRecNo(int value);
  virtual int GetRecordCount();
  // True when record numbers and counts are exact and cheap.
  virtual bool IsSequenced();

  // --- bookmarks ---
  // The active record's bookmark; empty when the dataset is empty or has none.
  TBookmark GetBookmark();
  // REQUIRES: an active dataset; raises the descendant's error for a bookmark
  // whose record is gone.
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // <0, 0, >0 like memcmp; an empty bookmark compares as described by the override.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int GetBookmarkSize() const { return bookmark_size_; }

  // --- editing ---
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Asks the data-aware controls to write their pending values (deUpdateRecord).
  // REQUIRES: dsEdit, dsInsert or dsSetKey (SNotEditing otherwise).
  void UpdateRecord();
  // False for a read-only dataset; Edit, Insert and Delete raise SDataSetReadOnly then.
  virtual bool GetCanModify();

  // --- values of several fields ---
  // One name: the field's Value; several (";"-separated): an array of Values.
  TVariant GetFieldValues(const std::string& names);
  // One name: assigns `value`; several: the elements of the array `value` in order.
  void SetFieldValues(const std::string& names, const TVariant& value);

  // --- searching ---
  // Makes the first record whose `keyFields` equal `keyValues` (one value,
  // or an array for several fields) the active record; false (and no move)
  // when there is none. loCaseInsensitive compares strings without case,
  // loPartialKey lets a string value match the start of the field's text. A
  // Null value matches a null field only. The framework's version scans the
  // records in cursor order; a descendant with indexes overrides it.
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  // The values of `resultFields` (calculated fields computed) of the first
  // record whose `keyFields` equal `keyValues`, without moving the active
  // record; Null when there is none. A pending edit or insert is posted first
  // (through CheckBrowseMode), as for Locate.
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields);
  // The descendant's FindRecord; the framework tracks Found.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool GetFound() const { return found_; }

  // --- data-aware controls ---
  // Nestable; while disabled no data event reaches the data sources. The last
  // EnableControls sends deUpdateState when the state changed meanwhile and a
  // deDataSetChange (or the strongest event held back) when the dataset is open.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }
  int GetBufferCount() const { return buffer_count_; }

  // --- fields ---
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  // Raises SFieldNotFound when absent.
  TField* FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  // The fields named in `names` (separated by ";"), in that order.
  void GetFieldList(std::vector<TField*>& list, const std::string& names) const;
  void GetFieldNames(std::vector<std::string>& names) const;
  // The column definitions of the source. FieldDefs().Update() fills them
  // when they are not up to date.
  TFieldDefs& FieldDefs();
  // Fills FieldDefs from the source (InternalInitFieldDefs); changes made
  // this way are not reported through DefChanged.
  void InitFieldDefs();
  bool GetDefaultFields() const { return default_fields_; }
  int GetCalcFieldsSize() const { return calc_fields_size_; }
  bool GetAutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool value) { auto_calc_fields_ = value; }

  // --- filtering (the descendant applies it; the framework keeps the settings) ---
  bool GetFiltered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  const std::string& GetFilter() const { return filter_text_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  virtual void SetFilterText(const std::string& text);
  TFilterOptions GetFilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& GetOnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& handler);

  // --- links ---
  // The data source this dataset follows as a detail (master source); none here.
  virtual TDataSource* GetDataSource();
  // True when following `source`'s chain of master sources reaches this dataset.
  bool IsLinkedTo(TDataSource* source);
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  // Sends `event` to the data sources (held back while controls are disabled or
  // a temporary state is set); deFieldChange also marks the record modified,
  // calls the field's OnChange and recalculates calculated fields.
  virtual void DataEvent(TDataEvent event, std::intptr_t info);

  // --- field data (served by the descendant from the buffer of the current state) ---
  // Copies the field's value in its native format into `buffer` (when given)
  // and returns false when the value is null.
  virtual bool GetFieldData(TField* field, void* buffer);
  // Writes the field's value (native format; nullptr = null).
  virtual void SetFieldData(TField* field, const void* buffer);
  // A stream over a blob field's value, owned by the caller; nullptr here.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Copies the active record into `buffer`; false when the descendant cannot.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  // Called with the error of a failing InternalPost / InternalEdit /
  // InternalDelete; Action starts as daFail (raise it), daAbort raises EAbort,
  // daRetry runs the operation again.
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // Called on a component after it has been set up from its stored form.
  virtual void Loaded() {}

 protected:
  // ===== cursor protocol: implemented by a descendant =====
  virtual bool IsCursorOpen() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Fills FieldDefs from the descendant's source.
  virtual void InternalInitFieldDefs() = 0;
  // Size of the part of a record buffer the descendant defines.
  virtual int GetRecordSize() = 0;
  // Allocates a zero-filled record buffer (GetRecordSize() bytes here).
  virtual TRecordBuffer AllocRecordBuffer();
  // Frees a buffer from AllocRecordBuffer and sets `buffer` to nullptr.
  virtual void FreeRecordBuffer(TRecordBuffer& buffer);
  // Fetches the record under the cursor (gmCurrent), after it (gmNext) or
  // before it (gmPrior) into `buffer` and leaves the cursor on it. On grBOF /
  // grEOF the cursor is on the crack before the first / after the last record.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode) = 0;
  // Put the cursor on the crack before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Put the cursor on the record held in `buffer`.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  // Put the cursor on the record of a bookmark (BookmarkSize bytes); raises
  // when there is none.
  virtual void InternalGotoBookmark(const std::uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Makes `buffer` an empty new record.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Stores the active buffer (dsEdit: the edited record, dsInsert: a new
  // record) and leaves the cursor on the stored record.
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  // Deletes the active record; the cursor goes to the next record (or the prior one).
  virtual void InternalDelete() = 0;
  // Adds the record held in `buffer` directly (no edit state).
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  // Re-reads the source (the window is re-read by the Resync that follows).
  virtual void InternalRefresh() {}
  // Called from inside a catch block for an exception that must not propagate.
  virtual void InternalHandleException() {}
  // Zero-fills the calculated-field area of `buffer`.
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual bool FindRecord(bool restart, bool goForward);

  // ===== hooks of the framework that descendants may extend =====
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void OpenCursor();
  virtual void CloseCursor();
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { Fire(AfterRefresh); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  // Called when FieldDefs (or a descendant's IndexDefs) were changed from
  // outside; `sender` is the changed TFieldDefs / TIndexDefs.
  virtual void DefChanged(TObject* sender);
  // Rebuilds a descendant's index definitions; nothing here. Reached through
  // TIndexDefs::Update, so that rebuilding is not reported as a change.
  virtual void UpdateIndexDefs() {}

  // ===== services for descendants =====
  void SetState(TDataSetState value);
  // Enters a temporary state; returns the state to give to RestoreState.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void CheckCanModify();
  void SetBookmarkSize(int size) { bookmark_size_ = size; }
  void SetFound(bool value) { found_ = value; }
  void SetModified(bool value) { modified_ = value; }

  TRecordBuffer ActiveBuffer() const { return record_count_ > 0 ? buffers_[active_record_] : nullptr; }
  int ActiveRecord() const { return active_record_; }
  int CurrentRecord() const { return current_record_; }
  // Number of records in the window (not the dataset's record count).
  int BufferedRecordCount() const { return record_count_; }
  TRecordBuffer Buffers(int index) const;
  // The buffer whose calculated fields are being computed (dsCalcFields).
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  // The scratch slot: free between framework calls (see the ring invariants).
  TRecordBuffer TempBuffer() const { return buffers_.empty() ? nullptr : buffers_.back(); }
  // The record under test in dsFilter (set by FilterRecord and the framework's locate).
  TRecordBuffer FilterBuffer() const { return filter_buffer_; }
  // The buffer field access uses in the current state, for descendants without
  // buffers of their own: the active buffer in dsBrowse (none when empty),
  // dsEdit, dsInsert and dsNewValue; CalcBuffer in dsCalcFields and
  // dsInternalCalc; FilterBuffer in dsFilter; none otherwise.
  TRecordBuffer GetStateRecordBuffer() const;

  // Definitions and fields.
  // Creates one field per field definition, owned by this dataset.
  void CreateFields();
  // Binding: data fields take their FieldNo from FieldDefs (SFieldNotFound
  // when missing, SFieldTypeMismatch when the types differ); calculated and
  // lookup fields get their Offset in the calculated area; a lookup field
  // without LookupDataSet, KeyFields, LookupKeyFields or LookupResultField
  // raises SLookupInfoError. Unbinding clears FieldNo.
  void BindFields(bool binding);
  void DestroyFields();
  // Computes the calculated and lookup fields of `buffer` in dsCalcFields.
  void GetCalcFields(TRecordBuffer buffer);
  // REQUIRES: state dsCalcFields. CalcBuffer := buffer, its calculated area
  // cleared, lookup fields looked up (in their LookupDataSet, when it is
  // open and no key is null), OnCalcFields called.
  void CalculateFields(TRecordBuffer buffer);
  // The framework's search behind Locate and Lookup: from the first record,
  // each record is fetched into TempBuffer in dsFilter state and compared.
  // True when found; the cursor is then on the record (TempBuffer holds it).
  // REQUIRES: an active dataset; raises SFieldValueCount when the number of
  // values differs from the number of fields.
  bool LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  // Runs OnFilterRecord on `buffer` in a temporary dsFilter state; true when
  // there is no handler or it accepts. Exceptions of the handler propagate.
  bool FilterRecord(TRecordBuffer buffer);
  void SetBufferCount(int value);
  void UpdateBufferCount();
  // Sets the active record's window position (used by data links).
  void SetActiveRecord(int index);

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TDataSetTempState;
  friend class TDataSetFilterScope;
  friend class TFieldDefs;
  friend class TIndexDefs;

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(this);
  }
  void ClearBuffers();
  void ActivateBuffers();
  void SetCurrentRecord(int index);
  void FreeAllBuffers();
  void CheckRequiredFields();
  void CalculateLookupFields();
  void BeginInsertAppend();
  void EndInsertAppend();
  // Runs `operation` after UpdateCursorPos, retried as `handler` decides.
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void NotifySources(TDataEvent event, std::intptr_t info);

  TDataSetState state_ = dsInactive;
  bool opening_ = false;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool default_fields_ = false;
  bool auto_calc_fields_ = true;
  bool filtered_ = false;
  std::string filter_text_;
  TFilterOptions filter_options_;
  TFilterRecordEvent on_filter_record_;

  std::vector<TRecordBuffer> buffers_;  // BufferCount + 1 while open
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  TRecordBuffer calc_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  int bookmark_size_ = 0;
  int calc_fields_size_ = 0;

  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  TDataEvent enable_event_ = deDataSetChange;
  int temp_depth_ = 0;
  std::vector<bool> temp_modified_;

  TFields fields_;
  std::unique_ptr<TFieldDefs> field_defs_;
  std::vector<TDataSource*> data_sources_;
};

}  // namespace qel
