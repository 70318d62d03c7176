// TQelTable: table name, indexes, keys, ranges, master-detail, create,
// empty, delete and import.
#include "table/qeltable.h"

#include <cstring>

#include "platform/db/dbconsts.h"
#include "platform/db/fielddefs.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "table/qelfiltermgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel {

namespace {

// Limits checked by SetTableDef: names of 1 to 40 characters, 1 to 255 fields, and at most 32
// indexes per table.
constexpr int kMaxNameLength = 40;
constexpr int kMaxFields = 255;
constexpr int kMaxIndexes = 32;
constexpr const char* kMasterDetailError = "Master-detail error";

// Splits a list on ';', trims spaces only, and drops empty parts. For example, "A; B ;;C" gives A,
// B and C; the appended ';' makes sure the last part is also flushed.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : list + ";") {
    if (c == ';') {
      const size_t b = cur.find_first_not_of(' '), e = cur.find_last_not_of(' ');
      if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// The empty name and "ALL" are reserved (10041 with kind + ": " + name).
void ValidateObjectName(const std::string& name, const char* kind, const char* place) {
  // The comparison is case-insensitive, so "all" and "All" are rejected as well.
  if (name.empty() || UpperCase(name) == "ALL")
    QelDatabaseError(kErrReservedName, place, std::string(kind) + ": " + name);
}

// Byte fields and the TFieldType ranges ftBlob through ftCursor and ftADT through ftDataSet cannot
// be index key fields.
bool IsKeyableType(TFieldType t) {
  return !(t == ftBytes || t == ftVarBytes || (t >= ftBlob && t <= ftCursor) ||
           (t >= ftADT && t <= ftDataSet));
}

}  // namespace

// The master link's events are routed to MasterChanged and MasterDisabled, which keep the detail
// range in step with the master.
TQelTable::TQelTable(TComponent* owner)
    : TQelBaseTable(owner), master_link_(std::make_unique<TMasterDataLink>(this)) {
  master_link_->OnMasterChange = [this](TObject*) { MasterChanged(); };
  master_link_->OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

TQelTable::~TQelTable() {
  // An error while closing is swallowed so the destructor never throws.
  try {
    Close();
  } catch (...) {
  }
  master_link_.reset();
}

// Only allowed while inactive; field and index definitions belong to the old table, so both are
// cleared.
void TQelTable::SetTableName(const std::string& name) {
  CheckInactive();
  TQelDataSet::SetTableName(name);
  FieldDefs().Clear();
  IndexDefs().Clear();
}

void TQelTable::SetMemory(bool v) {
  CheckInactive();
  memory_ = v;
}

void TQelTable::DefChanged(TObject* sender) {
  TQelBaseTable::DefChanged(sender);
  store_defs_ = true;
}

// ---- indexes ----

std::string TQelTable::GetIndexName() const {
  // The hidden logical record number index is reported as an empty name, the same as having no
  // index set.
  const std::string& n = TQelDataSet::GetIndexName();
  return SameText(n, kLogicalRecNoIndexName) ? std::string() : n;
}

// Definitions are refreshed before counting; a table with none raises kErrIndexNotFound.
void TQelTable::CheckIndexesPresent() {
  IndexDefs().Update();
  if (IndexDefs().Count() == 0)
    QelDatabaseError(kErrIndexNotFound, "TQelTable.CheckIndexesPresent", {}, this);
}

// Clears pending field names first so a later open does not override this choice. Setting the same
// name on an open table is a no-op, and on a closed table the name is only stored for the open. An
// unknown name raises an error, and the definition's own spelling is used.
void TQelTable::SetIndexName(const std::string& name) {
  pending_index_field_names_.clear();
  if (SameText(name, GetIndexName()) && GetActive()) return;
  if (!GetActive()) {
    SetIndexNameBeforeOpen(name);
    return;
  }
  CheckBrowseMode();
  std::string target = name;
  if (!name.empty()) {
    CheckIndexesPresent();
    TIndexDef* d = FindIndexDefByName(name);
    if (!d) QelDatabaseErrorFmt(kErrIndexNotFound, "TQelTable.SetIndexName", "Index %s", this, {name});
    target = d->GetName();
  }
  InternalSetIndexName(target);
  DataSetClearRange();
  // The filter's lists follow the current index's order and positions, so changing the index
  // requires re-evaluation.
  if (FilterActive()) FilterMgr().ResetFilter();
  First();
  // The master-detail range is built from the new index's fields, so it is applied again after the
  // switch.
  CheckMasterRange();
}

// While closed this returns the pending names, which InternalOpen turns into an index.
std::string TQelTable::GetIndexFieldNames() {
  if (!GetActive()) return pending_index_field_names_;
  TIndexDef* d = FindIndexDefByName(GetIndexName());
  return d ? d->GetFields() : std::string();
}

// With an open table, non-empty names pick the index covering those fields and empty names select
// the default index. The pending value is assigned after SetIndexName, which clears it, so the
// names survive the call.
void TQelTable::SetIndexFieldNames(const std::string& names) {
  if (GetActive() && !names.empty()) {
    TIndexDef* d = IndexDefs().GetIndexForFields(names, false);
    if (!d) QelDatabaseErrorFmt(kErrIndexNotFound, "TQelTable.SetIndexFieldNames", "Index %s", this, {names});
    SetIndexName(d->GetName());
  } else if (GetActive()) {
    SetIndexName("");
  }
  pending_index_field_names_ = names;
}

// Returns the current index's visible key fields in key order; hidden components such as the
// logical record number are left out.
std::vector<std::string> TQelTable::CurrentIndexFields() {
  std::vector<std::string> out;
  TIndexItem* idx = CurrentIndex();
  if (!idx) return out;
  for (int k = 0; k < idx->KeyFields().Count(); ++k)
    if (!idx->KeyFields().GetItems(k)->GetHidden())
      out.push_back(idx->KeyFields().GetItems(k)->GetFieldName());
  return out;
}

std::string TQelTable::GetIndexField(int i) {
  CheckIndexesPresent();
  const std::vector<std::string> f = CurrentIndexFields();
  if (i < 0 || i >= static_cast<int>(f.size()))
    QelDatabaseErrorFmt(kErrIndexNotFound, "TQelTable.GetIndexField", "Index %s", this, {GetIndexName()});
  return f[static_cast<size_t>(i)];
}

int TQelTable::GetIndexCount() {
  CheckActive();
  IndexDefs().Update();
  return IndexDefs().Count();
}

// Counts visible key fields only; it is 0 on a closed table or without a current index.
int TQelTable::IndexFieldCount() {
  if (!GetActive()) return 0;
  const TIndexItem* idx = CurrentIndex();
  if (!idx) return 0;
  int n = 0;
  for (int k = 0; k < idx->KeyFields().Count(); ++k)
    if (!idx->KeyFields().GetItems(k)->GetHidden()) ++n;
  return n;
}

// Pending index field names are applied only after the base open has loaded the index definitions.
void TQelTable::InternalOpen() {
  TQelBaseTable::InternalOpen();
  if (!pending_index_field_names_.empty()) {
    TIndexDef* d = IndexDefs().GetIndexForFields(pending_index_field_names_, false);
    // The table is closed again before the error, so a missing index never leaves it open on an
    // index it was not asked for.
    if (!d) {
      InternalClose();
      QelDatabaseErrorFmt(kErrIndexNotFound, "TQelTable.InternalOpen", "Index %s", this,
                          {pending_index_field_names_});
    }
    InternalSetIndexName(d->GetName());
    pending_index_field_names_.clear();
  }
}

// ---- keys ----

void TQelTable::SetKey() {
  CheckBrowseMode();
  SetState(dsSetKey);
  // A key field count of 0 means every visible key field is used by ApplyKey.
  key_field_count_ = 0;
  InitializeNewRecord(KeyBuffer(), false);
  SetKeyMode(kmFind);
}

// Unlike SetKey, the key buffer keeps its previous contents, so an earlier key can be adjusted.
void TQelTable::EditKey() {
  CheckBrowseMode();
  SetState(dsSetKey);
  SetKeyMode(kmFind);
}

void TQelTable::CancelKey() {
  if (GetState() == dsSetKey) SetState(dsBrowse);
  SetKeyMode(kmNone);
}

void TQelTable::SetKeyFieldCount(int n) {
  if (GetState() != dsSetKey) DatabaseError(SNotEditing, this);
  // The count must be between 0 and the number of visible key fields.
  if (n < 0 || n > IndexFieldCount())
    QelDatabaseError(kErrOutOfRange, "TQelTable.SetKeyFieldCount",
                     "The specified index field count is out of range", this);
  key_field_count_ = n;
}

// Whatever happens, including an exception, the table returns from dsSetKey to browse and the key
// mode is cleared. The record is shown only when found.
bool TQelTable::ApplyKey(bool exact) {
  CheckActive();
  const int n = key_field_count_ > 0 ? key_field_count_ : IndexFieldCount();
  bool found = false;
  try {
    found = exact ? SearchEqualKey(n) : SearchNearestKey(n);
  } catch (...) {
    if (GetState() == dsSetKey) SetState(dsBrowse);
    SetKeyMode(kmNone);
    throw;
  }
  if (GetState() == dsSetKey) SetState(dsBrowse);
  SetKeyMode(kmNone);
  if (found) ShowFoundRecord();
  return found;
}

// Copies the key buffer and marks every visible key field from the n-th onward (counting from 0)
// with the lowest null flag. For example, with key fields A and B and n = 1, B is set below every
// value, so a search lands on the first record whose A is at or after the key.
std::vector<uint8_t> TQelTable::KeyImageLowestAfter(int n) {
  std::vector<uint8_t> image(KeyBuffer(), KeyBuffer() + GetWorkingBufferSize());
  TIndexItem* idx = CurrentIndex();
  if (!idx) return image;
  const TKeyFields& kf = idx->KeyFields();
  for (int i = 0, visible = 0; i < kf.Count(); ++i) {
    if (kf.GetItems(i)->GetHidden()) continue;
    if (visible++ >= n) image[static_cast<size_t>(kf.GetItems(i)->GetNullFlagOffset())] = kNullFlagLowest;
  }
  PutLE32(image.data() + GetRecordSize_() + 8, kNullFlagLowest);
  return image;
}

// The read lock is taken only when the table holds none, and is released on both paths. stLEG goes
// to the first record at or after the key, or else the last one before it.
bool TQelTable::SearchNearestKey(int n) {
  const std::vector<uint8_t> image = KeyImageLowestAfter(n);
  const bool took = !GetReadLocked() && !GetWriteLocked();
  if (took) InternalSetReadLock();
  bool found = false;
  try {
    found = FindBuf(image.data(), stLEG, TQelDataSet::GetIndexName(), {}, true);
    // With a filter open, the nearest record that passes it: at or after the
    // key, otherwise the last one before.
    if (found && FilterActive()) found = InternalMoveToFilterRecord(0, 0);
  } catch (...) {
    if (took) InternalReleaseLock();
    throw;
  }
  if (took) InternalReleaseLock();
  return found;
}

// An exact search stops at whichever of several equal keys it meets first:
// where several records can share the first `n` key fields (an index that
// allows duplicates, or fewer fields than the index has) the cursor moves on
// to the first of them, found by the same search with the other key fields
// below every value. With a filter open it is the first of them that passes
// the filter. When none is found the cursor stays where it was.
bool TQelTable::SearchEqualKey(int n) {
  TIndexItem* idx = CurrentIndex();
  // The working record is saved before searching so a failed search can put the cursor back.
  std::vector<uint8_t>& before = search_before_;
  before.assign(WorkingBuffer(), WorkingBuffer() + GetWorkingBufferSize());
  const bool took = !GetReadLocked() && !GetWriteLocked();
  if (took) InternalSetReadLock();
  bool found = false;
  try {
    // A full key of a unique index names one record: an exact search finds
    // it. Otherwise the search goes to the first record at or after the key
    // with the other key fields below every value (within a range, at its
    // start at the earliest), and the key fields are compared there.
    const bool single = !idx || n <= 0 || (idx->GetUnique() && n >= IndexFieldCount());
    // For example, with a unique index on two fields, n = 2 names one record and is searched
    // directly, while n = 1 may match several records and takes the lowest-key path.
    if (single) {
      TSearchModifier m;
      // A limited search compares only the first n key fields.
      m.LimitedSearch = n > 0;
      m.IncludedKeyFieldCount = n;
      found = FindBuf(KeyBuffer(), stEQ, TQelDataSet::GetIndexName(), m, true);
    } else {
      const std::vector<uint8_t> lowest = KeyImageLowestAfter(n);
      found = FindBuf(lowest.data(), stLEG, TQelDataSet::GetIndexName(), {}, true);
    }
    const bool moved = found;
    // With a filter open, the first record at or after it that passes.
    if (found && idx && FilterActive()) found = InternalMoveToFilterRecord(0, 0);
    // The landed record's first n key fields must be compared whenever the search could land past
    // the key: on the lowest-key path, or when the filter moved the cursor on. For example,
    // searching for 5 on a table with no key 5 lands on 6, the comparison fails, and the cursor is
    // restored.
    if (found && idx && n > 0 && (!single || FilterActive())) {
      // Both temporary keys are built from whole record images into buffers one byte larger than
      // the index's largest key.
      std::vector<uint8_t> want(static_cast<size_t>(idx->GetMaximumKeySize()) + 1), have(want.size());
      idx->CreateTempKeyBuffer(want.data(), KeyBuffer());
      idx->CreateTempKeyBuffer(have.data(), WorkingBuffer());
      found = idx->CompareKeyBuffers(have.data(), want.data(), nullptr, nullptr, n) == 0;
    }
    // A failed first search puts the cursor back itself.
    if (!found && moved) RestoreWorkingRecord(before.data());
  } catch (...) {
    if (took) InternalReleaseLock();
    throw;
  }
  if (took) InternalReleaseLock();
  return found;
}

// Gives the supplied values to the visible key fields in order and returns how many were used. For
// example, three values on an index with two visible fields return 2; fields beyond the values
// keep their current contents. Null or empty values clear the field.
int TQelBaseTable::SetIndexFields(const std::vector<TVariant>& values, const std::string& indexName) {
  IndexDefs().Update();
  TIndexItem* idx = Store().Indexes().FindIndex(indexName);
  if (!idx)
    QelDatabaseErrorFmt(kErrIndexNotFound, "TQelBaseTable.SetIndexFields", "Index %s", this, {indexName});
  // The visible key fields in key order take the values in turn.
  int n = 0;
  const TKeyFields& keys = idx->KeyFields();
  for (int k = 0; k < keys.Count() && n < static_cast<int>(values.size()); ++k) {
    if (keys.GetItems(k)->GetHidden()) continue;
    TField* f = FieldByName(keys.GetItems(k)->GetFieldName());
    const TVariant& v = values[static_cast<size_t>(n)];
    if (v.IsNull() || v.IsEmpty()) {
      f->Clear();
    } else {
      try {
        f->SetAsVariant(v);
      } catch (const EDatabaseError&) {
        throw;
      } catch (const std::exception&) {
        // A value of another type that does not convert (text for a number):
        // the error names the field, never the value.
        QelDatabaseError(kErrInvalidFieldType, "TQelBaseTable.SetIndexFields",
                         "The key value for field " + f->GetFieldName() + " has the wrong type", this);
      }
    }
    ++n;
  }
  return n;
}

// In dsSetKey field writes go to the key buffer. The earlier state and key mode are restored on
// both the normal and the exception path. FindNearest passes lowest as true and FindKey passes
// false.
int TQelTable::FillKeyBuffer(const std::vector<TVariant>& values, bool lowest) {
  const TDataSetState saved = SetTempState(dsSetKey);
  SetKeyMode(kmFind);
  int n = 0;
  try {
    InitializeNewRecord(KeyBuffer(), lowest);
    n = SetIndexFields(values, TQelDataSet::GetIndexName());
  } catch (...) {
    RestoreState(saved);
    SetKeyMode(kmNone);
    throw;
  }
  RestoreState(saved);
  SetKeyMode(kmNone);
  return n;
}

// Fires the scroll events around a centered resync on the found record.
void TQelTable::ShowFoundRecord() {
  CursorPosChanged();
  DoBeforeScroll();
  SetPositionMarker(tpInTableValid);
  Resync({rmCenter});
  DoAfterScroll();
}

bool TQelTable::FindKey(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  // Only as many key fields as values supplied are compared. For example, FindKey with one value
  // on a two-field index finds the first record whose first field matches.
  const int n = FillKeyBuffer(values, false);
  const bool found = SearchEqualKey(n);
  if (found) ShowFoundRecord();
  return found;
}

void TQelTable::FindNearest(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  if (SearchNearestKey(FillKeyBuffer(values, true))) ShowFoundRecord();
}

// ---- ranges ----

void TQelTable::SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues) {
  // Both range buffers are reset and filled under a temporary dsSetKey: start values are written
  // in start mode and end values in end mode. A failure restores the state and key mode. The
  // filter is re-evaluated afterwards because the visible positions have changed.
  CheckBrowseMode();
  CheckIndexesPresent();
  const TDataSetState saved = SetTempState(dsSetKey);
  SetKeyMode(kmRange);
  try {
    DataSetClearRange();
    InitializeRangeBuffers(rmRangeStart);
    InitializeRangeBuffers(rmRangeEnd);
    SetRangeMode(rmRangeStart);
    SetIndexFields(startValues, TQelDataSet::GetIndexName());
    SetRangeMode(rmRangeEnd);
    SetIndexFields(endValues, TQelDataSet::GetIndexName());
    SetRangeOn(true);
  } catch (...) {
    RestoreState(saved);
    SetKeyMode(kmNone);
    throw;
  }
  RestoreState(saved);
  SetKeyMode(kmNone);
  if (FilterActive()) FilterMgr().ResetFilter();
  First();
}

// Resets the start buffer and leaves the table in dsSetKey until ApplyRange; EditRangeStart does
// the same without resetting.
void TQelTable::SetRangeStart() {
  CheckBrowseMode();
  SetState(dsSetKey);
  InitializeRangeBuffers(rmRangeStart);
  SetKeyMode(kmRange);
  SetRangeMode(rmRangeStart);
}

void TQelTable::SetRangeEnd() {
  CheckBrowseMode();
  SetState(dsSetKey);
  InitializeRangeBuffers(rmRangeEnd);
  SetKeyMode(kmRange);
  SetRangeMode(rmRangeEnd);
}

void TQelTable::EditRangeStart() {
  CheckBrowseMode();
  SetState(dsSetKey);
  SetKeyMode(kmRange);
  SetRangeMode(rmRangeStart);
}

void TQelTable::EditRangeEnd() {
  CheckBrowseMode();
  SetState(dsSetKey);
  SetKeyMode(kmRange);
  SetRangeMode(rmRangeEnd);
}

// Turns on whatever the range buffers hold, re-evaluates an open filter against the new visible
// span, and moves to the first record.
void TQelTable::ApplyRange() {
  CheckIndexesPresent();
  SetRangeOn(true);
  if (GetState() == dsSetKey) SetState(dsBrowse);
  SetKeyMode(kmNone);
  if (FilterActive()) FilterMgr().ResetFilter();
  First();
}

void TQelTable::CancelRange() {
  SetRangeOn(false);
  if (GetState() == dsSetKey) SetState(dsBrowse);
  SetKeyMode(kmNone);
  if (FilterActive()) FilterMgr().ResetFilter();
  // Can run while the table is closed, since MasterDisabled only calls it on an open table, so
  // First is guarded.
  if (GetActive()) First();
}

// ---- master-detail ----

TDataSource* TQelTable::GetMasterSource() const {
  return master_link_->GetDataSource();
}

void TQelTable::SetMasterSource(TDataSource* source) {
  // A source that is already linked to this table would make a loop, so it is refused.
  if (source && IsLinkedTo(source)) DatabaseError(SCircularDataLink, this);
  master_link_->SetDataSource(source);
}

const std::string& TQelTable::GetMasterFields() const {
  return master_link_->GetFieldNames();
}

void TQelTable::SetMasterFields(const std::string& names) {
  master_link_->SetFieldNames(names);
}

// Each master move re-ranges the detail on the link's master fields; it must be in browse mode.
void TQelTable::MasterChanged() {
  if (!GetActive()) return;
  CheckBrowseMode();
  SetDetailLinkRange(master_link_->Fields());
}

void TQelTable::MasterDisabled() {
  if (GetActive()) CancelRange();
}

// Pairs master fields with the current index's visible key fields by position, ignoring any
// extras. Start and end get the same values, so the range holds exactly the records equal on those
// fields. For example, one master field against index fields A and B ranges on A only.
void TQelTable::SetDetailLinkRange(const std::vector<TField*>& masterFields) {
  // While the first fetch is still pending, the browse check and the final First are skipped.
  const bool pending = FirstFetchPending();
  if (!pending) CheckBrowseMode();
  const std::vector<std::string> idx = CurrentIndexFields();
  const TDataSetState saved = SetTempState(dsSetKey);
  SetKeyMode(kmRange);
  try {
    DataSetClearRange();
    for (TRangeMode mode : {rmRangeStart, rmRangeEnd}) {
      InitializeRangeBuffers(mode);
      SetRangeMode(mode);
      for (size_t i = 0; i < masterFields.size() && i < idx.size(); ++i) {
        TField* f = FieldByName(idx[i]);
        if (masterFields[i]->GetIsNull())
          f->Clear();
        else
          f->SetAsVariant(masterFields[i]->GetAsVariant());
      }
    }
    SetRangeOn(true);
  } catch (...) {
    RestoreState(saved);
    SetKeyMode(kmNone);
    throw;
  }
  RestoreState(saved);
  SetKeyMode(kmNone);
  if (FilterActive()) FilterMgr().ResetFilter();
  if (!pending) First();
}

// Applies the detail range only when the link is active and names at least one master field.
void TQelTable::InternalCheckMasterRange() {
  if (master_link_->GetActive() && !master_link_->Fields().empty())
    SetDetailLinkRange(master_link_->Fields());
}

void TQelTable::CheckMasterRange() {
  if (GetActive()) InternalCheckMasterRange();
}

// Returns both lists empty when there is no source or source dataset. The detail list holds every
// visible index field, however many master fields there are.
void TQelTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* src = GetMasterSource();
  if (!src || !src->GetDataSet()) return;
  src->GetDataSet()->GetFieldList(masterFields, GetMasterFields());
  for (const std::string& n : CurrentIndexFields()) detailFields.push_back(FieldByName(n));
}

// Copies each master field's value, or null, into the matching index field of the new record
// before the base handler runs. More master fields than index fields raises a master-detail error.
void TQelTable::DoOnNewRecord() {
  if (master_link_->GetActive() && !master_link_->Fields().empty()) {
    const std::vector<std::string> idx = CurrentIndexFields();
    const std::vector<TField*>& mf = master_link_->Fields();
    for (size_t i = 0; i < mf.size(); ++i) {
      if (i >= idx.size())
        DatabaseError(std::string(kMasterDetailError) + " " + mf[i]->GetFieldName() +
                          " is not a valid index field for this index",
                      this);
      TField* f = FieldByName(idx[i]);
      if (mf[i]->GetIsNull())
        f->Clear();
      else
        f->SetAsVariant(mf[i]->GetAsVariant());
    }
  }
  TQelBaseTable::DoOnNewRecord();
}

// ---- create / empty / delete ----

void TQelTable::InternalPrepareTableDef(TTableDef& def) {
  const char* place = "TQelTable.CreateTable";
  TQelDataBase* db = GetDataBase();
  if (!db) QelDatabaseError(kErrDataSetNotConnected, place, {}, this);
  // The database is opened if needed. A disk table cannot be created inside a transaction,
  // encryption cannot be used with a memory table, and encryption requires a database that
  // supports it.
  if (!db->GetConnected()) db->Open();
  if (!memory_ && db->InTransaction()) QelDatabaseError(kErrTransactionOpen, place, {}, this);
  if (encryption_level_ != encNone && memory_) QelDatabaseError(kErrMemoryDatabase, place, {}, this);
  if (encryption_level_ != encNone && !db->GetUseEncryption())
    QelDatabaseError(kErrWrongTableType, place, "This database does not use/support encryption", this);
  SetTableDef(def);
}

void TQelTable::SetTableDef(TTableDef& def) {
  const char* place = "TQelTable.CreateTable";
  const std::string& name = GetTableName();
  // The definition is cleared and rebuilt entirely from this component's properties, fields and
  // indexes.
  def.Clear();
  def.SetMemory(memory_);
  def.SetTableName(name);
  def.SetAltName(name);
  def.SetSortOrder(GetDataBase()->GetDefaultSortOrder());
  def.SetDefaultBlobSize(blob_block_size_);
  def.SetEncryptionLevel(encryption_level_);
  def.SetEncrypted(encryption_level_ != encNone);
  // Table names must be 1 to 40 characters and must not be a reserved name.
  if (name.empty() || static_cast<int>(name.size()) > kMaxNameLength)
    QelDatabaseErrorFmt(kErrInvalidTableName, place,
                        "%s is not a valid value (min. length %d, max. length %d)", this,
                        {name, 1, kMaxNameLength});
  ValidateObjectName(name, "Table", place);
  TFieldDefs& fd = FieldDefs();
  if (fd.Count() < 1 || fd.Count() > kMaxFields)
    QelDatabaseErrorFmt(kErrFieldCount, place, "%d is not a valid value (min. %d, max. %d)", this,
                        {fd.Count(), 1, kMaxFields});
  TInternalFields& fields = def.GetInternalFields();
  for (int i = 0; i < fd.Count(); ++i) {
    const TFieldDef* d = fd.GetItem(i);
    const std::string& fn = d->GetName();
    ValidateObjectName(fn, "Field", place);
    if (static_cast<int>(fn.size()) > kMaxNameLength)
      QelDatabaseErrorFmt(kErrInvalidFieldName, place,
                          "%s is not a valid value (min. length %d, max. length %d)", this,
                          {fn, 1, kMaxNameLength});
    TInternalFieldItem* f = fields.Add();
    f->SetFieldName(fn);
    f->SetDataType(d->GetDataType());
    f->SetFieldNo(i + 1);
    f->SetFieldIndex(i);
    f->SetRequired(d->GetRequired());
    // A string field stores one byte more than declared, so a declared size of 1 to 255 becomes 2
    // to 256 stored bytes; for example, 20 is stored as 21.
    if (d->GetDataType() == ftString) {
      const int stored = d->GetSize() + 1;
      if (stored < 2 || stored > 256)
        QelDatabaseErrorFmt(kErrFieldLength, place, "%s is not a valid value (min. %d, max. %d)", this,
                            {fn, 1, 255});
      f->SetFieldSize(stored);
      f->SetIsVariable(true);
    }
  }
  fields.SetDefaultOffsets();
  int32_t recordSize = 0;
  bool blobs = false;
  for (int i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem* f = fields.GetIndex(i);
    // For example, a variable string at offset 0 stored as 21 bytes reaches 22. This running
    // maximum only serves the zero check below; the definition takes its size from the field list.
    recordSize = std::max(recordSize, f->GetDataOffset() + f->GetFieldSize() + (f->GetIsVariable() ? 1 : 0));
    blobs = blobs || TQelDataSet::IsFieldBlob(*f);
  }
  if (recordSize == 0) QelDatabaseError(kErrInternal, place, "Record size = 0", this);
  def.SetRecordSize(fields.GetRecordSize());
  def.SetUsesBlobs(blobs);
  TIndexDefs& id = IndexDefs();
  if (id.Count() > kMaxIndexes)
    QelDatabaseErrorFmt(kErrTooManyIndexes, place, "Maximum allowed is %d", this, {kMaxIndexes});
  for (int i = 0; i < id.Count(); ++i) {
    const TIndexDef* d = id.GetItem(i);
    TIndexBuildOptions o;
    o.Primary = d->GetOptions().Contains(ixPrimary);
    // A primary index is always unique.
    o.Unique = d->GetOptions().Contains(ixUnique) || o.Primary;
    o.Descending = d->GetOptions().Contains(ixDescending);
    o.CaseInsensitive = d->GetOptions().Contains(ixCaseInsensitive);
    o.CaseInsFields = SplitNames(d->GetCaseInsFields());
    o.DescFields = SplitNames(d->GetDescFields());
    const std::vector<std::string> names = SplitNames(d->GetFields());
    // Every named field must exist and have a keyable type; otherwise the error names the field,
    // or the type name for an unkeyable type.
    for (const std::string& n : names) {
      const TInternalFieldItem* f = fields.FindField(n);
      if (!f) QelDatabaseError(kErrNoSuchField, place, n, this);
      if (!IsKeyableType(f->GetDataType()))
        QelDatabaseError(kErrFieldNotIndexable, place, FieldTypeName(f->GetDataType()), this);
    }
    try {
      AddIndexDefinition(fields, def.GetInternalIndexDefs(), def.GetKeyFields(), d->GetName(), names, o);
    } catch (const EQelDatabaseError& e) {
      // A key-too-large error is raised again naming the index; other errors propagate unchanged.
      if (e.GetErrorCode() == kErrKeyTooLarge)
        QelDatabaseErrorFmt(kErrKeyTooLarge, place, "%s has not been set or is out of range", this,
                            {d->GetName()});
      throw;
    }
  }
  // A table without indexes gets a hidden, non-unique index on the logical record number, so there
  // is always a current index; GetIndexName reports its name as empty.
  if (id.Count() == 0) {
    TIndexBuildOptions o;
    o.Hidden = true;  // not unique: its one key component is the logical record number
    AddIndexDefinition(fields, def.GetInternalIndexDefs(), def.GetKeyFields(), kLogicalRecNoIndexName, {}, o);
  }
}

bool TQelTable::CreateTable() {
  CheckInactive();
  TTableDef def;
  InternalPrepareTableDef(def);
  // Every definition check runs before the privilege check and before anything is created.
  // Failures raise errors, so the call only returns true.
  CheckTablePrivilege(kPrivCreateObj, "TQelTable.CreateTable");
  GetDataBase()->CreateTable(def);
  return true;
}

void TQelTable::EmptyTable() {
  CheckActive();
  CheckBrowseMode();
  // The security hook: emptying needs the delete right and a writable dataset.
  CheckTablePrivilege(kPrivDeleteData, "TQelTable.EmptyTable");
  // Emptying needs the delete privilege and a modifiable dataset, and a disk table cannot be
  // emptied during a transaction.
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
  if (!memory_ && GetDataBase()->InTransaction())
    QelDatabaseError(kErrTransactionOpen, "TQelTable.EmptyTable", {}, this);
  // A read lock the application keeps is raised and stays (see InternalPost).
  const bool took = !GetWriteLocked() && !GetReadLocked();
  // A held read lock is raised to a write lock, and is handed back through WriteUnderHeldLock
  // instead of being released.
  if (!GetWriteLocked()) InternalSetWriteLock();
  try {
    // The table gives its space back, not only its records: every record and
    // large-value page of the table returns to the file (their chains start
    // empty), and every index tree releases all its nodes to the file's node
    // chain and starts again from one empty root. Logical record numbers
    // start again at 1.
    TTableDef& def = TableDef();
    TTableStore& store = Store();
    TTableHeader* h = def.GetTableHeader();
    // The index headers are read first so each index is emptied from its current state.
    store.Indexes().ReadIndexHeaders(true);
    def.GetRecordInterface()->Empty(true);
    h->SetRecordFirstEmpty(0);
    if (TBaseIOInterface* blobs = def.GetBlobInterface()) {
      blobs->Empty(true);
      h->SetBlobFirstEmpty(0);
    }
    for (int i = 0; i < store.Indexes().Count(); ++i)
      store.Indexes().EmptyIndex(store.Indexes().GetItems(i)->GetIndexName());
    // Resetting the counter to 0 makes the next logical record number 1.
    h->SetLogicalRecordNo(0);
    h->SetDirty(true);
    store.FlushHeader();
  } catch (...) {
    if (took) InternalReleaseLock();
    throw;
  }
  if (took)
    InternalReleaseLock();
  else
    WriteUnderHeldLock();
  // The current record buffer is cleared because it may hold a record that no longer exists.
  ClearRecord();
  // The filter's lists hold addresses of removed records, so the filter is closed and set up
  // again.
  if (GetFiltered()) {
    FilterMgr().CloseFilter();
    InternalSetFilter();
  }
  First();
}

void TQelTable::DeleteTable() {
  CheckInactive();
  if (!GetDataBase()) QelDatabaseError(kErrDataSetNotConnected, "TQelTable.DeleteTable", {}, this);
  // The database is opened if needed, and the delete privilege is checked before anything is
  // removed.
  if (!GetDataBase()->GetConnected()) GetDataBase()->Open();
  CheckTablePrivilege(kPrivDeleteObj, "TQelTable.DeleteTable");
  GetDataBase()->DeleteTable(GetTableName(), memory_);
}

// Never opens the database; if there is no database or it is not connected, the answer is false.
bool TQelTable::Exists() {
  if (!GetDataBase() || !GetDataBase()->GetConnected()) return false;
  return GetDataBase()->TableExists(GetTableName());
}

int32_t TQelTable::NextAutoIncValue() {
  CheckActive();
  const bool took = !GetReadLocked() && !GetWriteLocked();
  if (took) InternalSetReadLock();
  const uint32_t v = TableDef().GetTableHeader()->GetRecordAutoIncVal();
  if (took) InternalReleaseLock();
  // Returns the header value plus one without storing it; for example, a header value of 41
  // reports 42.
  return static_cast<int32_t>(v + 1);
}

// ---- import ----

int TQelTable::ImportData(TDataSet* source, const std::vector<std::pair<std::string, std::string>>& mapping) {
  CheckActive();
  // The source must be in browse mode.
  if (!source || source->GetState() != dsBrowse)
    QelDatabaseError(kErrNotInitialized, "TQelTable.ImportData", "FRestructureFieldDefs", this);
  const std::string logName = GetTableName() + ".DataImport";
  TDBLogger& log = GDBLogger();
  log.LogItem(logName, "Matching fields");
  std::vector<std::pair<TField*, TField*>> pairs;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* dest = Fields()[i];
    std::string srcName = dest->GetFieldName();
    // A destination field takes the source field of the same name, unless a mapping for it
    // (case-insensitive) names another. The last matching mapping wins, and an empty source name
    // leaves the field without a source.
    for (const auto& m : mapping)
      if (SameText(m.first, dest->GetFieldName())) srcName = m.second;
    TField* src = srcName.empty() ? nullptr : source->FindField(srcName);
    if (src) {
      log.LogItem(logName, Format("Source field [%s] mapped to Field [%s]",
                                  {src->GetFieldName(), dest->GetFieldName()}));
      pairs.emplace_back(dest, src);
    } else {
      log.LogItem(logName, Format("No Source field set for Field [%s]", {dest->GetFieldName()}));
    }
  }
  const int total = source->GetRecordCount();
  // Never 0: a source of fewer than 20 records reports every record.
  const int step = std::max(1, total / 20);
  int errors = 0, inserted = 0, processed = 0;
  bool abort = false;
  source->First();
  // Each source record is appended as a new record. Auto-increment and read-only destinations are
  // skipped. A field that fails to convert counts one error, but the record is still posted. A
  // failed append or post counts one error and cancels the pending insert.
  while (!source->GetEOF() && !abort) {
    ++processed;
    try {
      Append();
      for (auto& [dest, src] : pairs) {
        if (dest->GetDataType() == ftAutoInc || dest->GetReadOnly()) continue;
        try {
          if (src->GetIsNull())
            dest->Clear();
          else
            dest->SetAsVariant(src->GetAsVariant());
        } catch (const std::exception& e) {
          // The value itself is never logged: it may be private.
          log.LogItem(
              logName,
              Format("   Record %d  Source field \"%-10s\" could not be converted to Destination field "
                     "\"%-10s\".   Error: %s",
                     {processed, src->GetFieldName(), dest->GetFieldName(), std::string(e.what())}));
          ++errors;
        }
      }
      Post();
      ++inserted;
    } catch (const std::exception& e) {
      log.LogItem(logName,
                  Format("Record %d could not be added. Error: %s", {processed, std::string(e.what())}));
      ++errors;
      if (GetState() == dsInsert || GetState() == dsEdit) Cancel();
    }
    source->Next();
    // For example, 1000 source records give a step of 50, so progress is reported every 50
    // records. A handler that sets abort stops the import after the current record.
    if (OnUpdateProgress && processed % step == 0) {
      // Integer percent of records processed; for example, 150 of 1000 gives 15. An empty source
      // reports 100.
      int pct = total > 0 ? processed * 100 / total : 100;
      OnUpdateProgress(pct, abort);
    }
    log.LogItem(logName, "Errors detected = " + std::to_string(errors));
    log.LogItem(logName, "Records inserted = " + std::to_string(inserted));
  }
  // Returns the number of errors: one per field conversion failure and one per record that could
  // not be added.
  return errors;
}

}  // namespace qel
