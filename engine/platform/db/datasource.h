// TDataSource and TDataLink: how data-aware objects follow a dataset.
//
// A dataset sends its data events (TDataEvent) to every TDataSource whose
// DataSet it is; a data source passes them on to its TDataLinks, which turn
// them into the virtual calls below. A master-detail relation is a
// TMasterDataLink owned by the detail dataset, attached to the master's data
// source: it calls OnMasterChange whenever the master's record (or one of the
// named master fields) changes, and OnMasterDisable when the master closes.
//
// A link sees a window of BufferCount records (a grid's rows) inside the
// dataset's buffer window: its rows are the dataset buffers FirstRecord ..
// FirstRecord + RecordCount - 1, and the link keeps the dataset's active
// record among them. The dataset's BufferCount is the largest BufferCount of
// all links of all its data sources.
//
// Links chain: a dataset may follow a data source (GetDataSource) whose dataset
// follows another. SetDataSet refuses a dataset that would close a circle
// (SCircularDataLink).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/dbtypes.h"
#include "platform/rtl/component.h"
#include "platform/rtl/events.h"
#include "qelapi.h"

namespace qel {

class TDataLink;

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

class QEL_API TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* GetDataSet() const { return dataset_; }
  // Raises SCircularDataLink when `dataset` follows this source, directly or
  // through the chain of its master sources.
  void SetDataSet(TDataSet* dataset);
  // A disabled source reports dsInactive and passes no event on.
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool GetAutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool value) { auto_edit_ = value; }
  // The dataset's state as this source reports it (dsInactive when disabled
  // or without dataset).
  TDataSetState GetState() const { return state_; }
  // Puts the dataset into dsEdit when AutoEdit is set and it is browsing.
  void Edit();
  // True when following `dataset`'s chain of master sources reaches this source.
  bool IsLinkedTo(TDataSet* dataset) const;
  int LinkCount() const { return static_cast<int>(links_.size()); }

  TNotifyEvent OnStateChange;
  // Field is the changed field for deFieldChange, nullptr for whole-record changes.
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link, bool quiet);
  void NotifyLinks(TDataEvent event, std::intptr_t info);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

class QEL_API TDataLink : public TObject {
 public:
  TDataLink() = default;
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* GetDataSource() const { return data_source_; }
  // Raises SDataSourceFixed when the link's source is fixed.
  void SetDataSource(TDataSource* source);
  bool GetDataSourceFixed() const { return data_source_fixed_; }
  void SetDataSourceFixed(bool value) { data_source_fixed_ = value; }
  TDataSet* GetDataSet() const;
  // Active while the source reports a state other than dsInactive.
  bool GetActive() const { return active_; }
  // Editing while the source is in dsEdit, dsInsert or dsSetKey and the link is not read-only.
  bool GetEditing() const { return editing_; }
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);

  // The active record as a row of this link (0 .. RecordCount-1).
  int GetActiveRecord() const;
  // Makes row `value` the dataset's active record (for reading the row's
  // fields); REQUIRES 0 <= value < RecordCount.
  void SetActiveRecord(int value);
  int GetBufferCount() const { return buffer_count_; }
  // Asks the dataset for at least `value` buffers (value >= 1).
  void SetBufferCount(int value);
  // Rows this link can show now: min(BufferCount, records in the window from FirstRecord).
  int GetRecordCount() const;
  int GetFirstRecord() const { return first_record_; }

  // Puts the dataset into edit state through the source (AutoEdit); returns Editing.
  bool Edit();
  // Calls UpdateData; change events caused meanwhile do not come back as RecordChanged.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  // Default: RecordChanged(nullptr).
  virtual void DataSetChanged();
  // `distance`: rows by which the link's window moved forward (negative:
  // backward). Default: DataSetChanged.
  virtual void DataSetScrolled(int distance);
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field);
  // Default: DataSetChanged.
  virtual void LayoutChanged();
  virtual void RecordChanged(TField* field);
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void UpdateRange();

  TDataSource* data_source_ = nullptr;
  bool data_source_fixed_ = false;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};

// A link through which a dataset depends on another (GetDetailDataSet).
class QEL_API TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

// The link of a detail dataset to its master's data source.
class QEL_API TMasterDataLink : public TDetailDataLink {
 public:
  // `detail` is the dataset that owns the link (not owned by it).
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  TDataSet* GetDetailDataSet() override { return detail_; }
  // The master fields, separated by ";".
  const std::string& GetFieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& names);
  // The master fields named by FieldNames while the link is active.
  const std::vector<TField*>& Fields() const { return fields_; }

  // Called (Sender = this link) when the master moves to another record, when
  // a named master field changes, and when the link becomes active with fields.
  TNotifyEvent OnMasterChange;
  // Called when the link becomes inactive (or has no fields) while the detail is open.
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

}  // namespace qel
