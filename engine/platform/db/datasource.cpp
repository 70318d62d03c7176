// TDataSource and TDataLink: data-aware objects following a dataset's events
// and its window of record buffers.
#include "platform/db/datasource.h"

#include <algorithm>
#include <unordered_set>

#include "platform/db/dataset.h"
#include "platform/db/dbconsts.h"

namespace qel {

// ---------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // BeginDestroy comes first, so RemoveDataLink skips UpdateBufferCount. Links are removed from a
  // copy, and not quietly, so each one turns inactive and gets ActiveChanged.
  BeginDestroy();
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) RemoveDataLink(link, false);
  if (dataset_) dataset_->RemoveDataSource(this);
  dataset_ = nullptr;
}

bool TDataSource::IsLinkedTo(TDataSet* dataset) const {
  // The walk goes from a dataset to its data source and then to that source's dataset. If A
  // follows S, S's dataset is B, and B follows this source, the result is true. The seen set ends
  // a loop that does not pass through this source.
  std::unordered_set<TDataSet*> seen;
  while (dataset && seen.insert(dataset).second) {
    TDataSource* source = dataset->GetDataSource();
    if (!source) return false;
    if (source == this) return true;
    dataset = source->GetDataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // The check comes before detaching, so a refused dataset leaves the old link in place.
  if (dataset && IsLinkedTo(dataset)) DatabaseError(SCircularDataLink, this);
  if (dataset_) dataset_->RemoveDataSource(this);
  dataset_ = dataset;
  if (dataset_) dataset_->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::UpdateState() {
  const TDataSetState state = (enabled_ && dataset_) ? dataset_->GetState() : dsInactive;
  // Links and OnStateChange hear only real changes of the reported state.
  if (state == state_) return;
  state_ = state;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::Edit() {
  if (auto_edit_ && state_ == dsBrowse && dataset_) dataset_->Edit();
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  // State updates pass even while inactive, because they are how the source becomes active again.
  // All other events are dropped while the reported state is dsInactive.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, std::intptr_t info) {
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    // A link may leave while an earlier one handles the event.
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  link->data_source_ = this;
  // The dataset recomputes its buffer count so it can grow to this link's BufferCount before the
  // link activates.
  if (dataset_) dataset_->UpdateBufferCount();
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link, bool quiet) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  link->data_source_ = nullptr;
  // The link's destructor uses quiet removal, because UpdateState would make virtual calls on a
  // link already being destroyed.
  if (!quiet) link->UpdateState();
  if (dataset_ && !Destroying()) dataset_->UpdateBufferCount();
}

// ---------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
  if (data_source_) data_source_->RemoveDataLink(this, true);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  // The fixed flag is checked only when the source really changes.
  if (data_source_fixed_) DatabaseError(SDataSourceFixed);
  if (data_source_) data_source_->RemoveDataLink(this, false);
  if (source) source->AddDataLink(this);
}

TDataSet* TDataLink::GetDataSet() const {
  return data_source_ ? data_source_->GetDataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  UpdateState();
}

void TDataLink::UpdateState() {
  // A link becomes inactive first_record_ goes back to 0; when it becomes active its window is
  // placed around the active record before ActiveChanged runs. Editing is tracked on its own, and
  // a read-only link is never editing.
  const bool active = data_source_ && data_source_->GetState() != dsInactive;
  if (active != active_) {
    active_ = active;
    if (active_)
      UpdateRange();
    else
      first_record_ = 0;
    ActiveChanged();
  }
  const TDataSetState state = data_source_ ? data_source_->GetState() : dsInactive;
  const bool editing = !read_only_ && (state == dsEdit || state == dsInsert || state == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::UpdateRange() {
  TDataSet* dataset = GetDataSet();
  if (!dataset) {
    first_record_ = 0;
    return;
  }
  const int active = dataset->active_record_;
  // The window must contain the active record and, where it can, end at the last record. With
  // buffer 5, active 7 and 10 records, lo is 3 and hi is 5, so a first record of 0 becomes 3 and 6
  // becomes 5.
  const int lo = std::max(0, active - buffer_count_ + 1);
  const int hi = std::max(lo, std::min(active, dataset->record_count_ - buffer_count_));
  first_record_ = std::clamp(first_record_, lo, hi);
}

int TDataLink::GetActiveRecord() const {
  TDataSet* dataset = GetDataSet();
  if (!active_ || !dataset) return 0;
  return dataset->active_record_ - first_record_;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* dataset = GetDataSet();
  if (!active_ || !dataset) return;
  // Row 0 is accepted even when RecordCount is 0.
  QEL_ASSERT(value >= 0 && value < std::max(1, GetRecordCount()), "Data link row out of range");
  dataset->SetActiveRecord(value + first_record_);
}

int TDataLink::GetRecordCount() const {
  TDataSet* dataset = GetDataSet();
  if (!active_ || !dataset) return 0;
  // With 10 records, first record 8 and buffer 5, the link shows 2 rows.
  return std::clamp(dataset->record_count_ - first_record_, 0, buffer_count_);
}

void TDataLink::SetBufferCount(int value) {
  // The dataset is told first so it can provide the buffers, and the window is then refitted to
  // its new size.
  value = std::max(1, value);
  if (value == buffer_count_) return;
  buffer_count_ = value;
  TDataSet* dataset = GetDataSet();
  if (dataset) dataset->UpdateBufferCount();
  if (active_) UpdateRange();
}

bool TDataLink::Edit() {
  if (data_source_ && !read_only_) data_source_->Edit();
  // The result is editing_ as it stands once the source's Edit has returned.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // updating_ keeps the change events raised by UpdateData from coming back as RecordChanged; it
  // is cleared on both paths.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataSetChanged() {
  // The defaults chain scroll and layout to DataSetChanged and then to RecordChanged(nullptr), so
  // a subclass that overrides only RecordChanged hears every change.
  RecordChanged(nullptr);
}
void TDataLink::DataSetScrolled(int) {
  DataSetChanged();
}
void TDataLink::FocusControl(TField*) {}
void TDataLink::LayoutChanged() {
  DataSetChanged();
}
void TDataLink::RecordChanged(TField*) {}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // Apart from deUpdateState, an inactive link ignores every event.
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // After a scroll the link's rows first follow their records, then the
      // window is moved just enough to show the active record again.
      if (event == deDataSetScroll) first_record_ -= static_cast<int>(info);
      const int kept = first_record_;
      // If first_record_ is 3 and info is 1, it becomes 2. If UpdateRange then moves it back to 3,
      // DataSetScrolled gets 1.
      UpdateRange();
      if (event == deDataSetScroll)
        DataSetScrolled(first_record_ - kept);
      else if (event == deLayoutChange)
        LayoutChanged();
      else
        DataSetChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& names) {
  // Changing the names resolves the fields again and notifies the detail.
  if (names == field_names_) return;
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Fields are resolved only while active. A failure clears the list, so no partial list stays,
  // and the exception propagates.
  fields_.clear();
  if (GetActive()) {
    try {
      GetDataSet()->GetFieldList(fields_, field_names_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  // The detail hears nothing when it is closed or being destroyed.
  if (!detail_->GetActive() || detail_->Destroying()) return;
  if (GetActive() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // The master's browse-mode check is passed on to an open detail.
  if (detail_->GetActive()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() {
  // A layout change resolves the master fields again, as activation does.
  ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* field) {
  // Changes are ignored while the master is in dsSetKey, the detail is closed, or no fields are
  // named. A whole-record change (nullptr) always notifies; a single field notifies only when it
  // is a named field.
  if (GetDataSource()->GetState() == dsSetKey || !detail_->GetActive() || fields_.empty()) return;
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(this);
}

}  // namespace qel
