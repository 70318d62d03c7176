// TQelBaseTable: the engine cursor (TQelDataSet) bound to the dataset
// framework's record-buffer protocol. The base of the table component.
//
// Record buffer (RecordBufferSize bytes, zero-filled when allocated):
//   0 .. W-1          the cursor's working-buffer image (record + 12-byte trailer)
//   W                 spare byte
//   W+1 .. W+C        calculated-field area (C = CalcFieldsSize): at each
//                     calculated field's Offset one has-value byte, then the value
//   W+1+C .. W+C+16   information block: +4 buffer status (TRecordBufferStatus),
//                     +5 bookmark flag (TBookmarkFlag)
// Bookmark (8 bytes): record address, logical record number.
//
// Position marker: tpAtFirst after open and InternalFirst, tpAtLast after
// InternalLast, tpInTableValid after a successful locate, key search or
// FindRecord; every GetRecord returns it to tpInTableUnknown.
//
// Locks: a record lock from InternalEdit until the post, cancel or close
// that ends the edit; a table write lock from InternalPost/InternalDelete
// until the Resync the framework runs next (Resync releases it).
//
// While a filter is open (Filtered with a Filter text or an OnFilterRecord
// handler), navigation goes through the filter manager's result list
// (qelfiltermgr.h) instead of the index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/qeldatabase.h"
#include "dataset/qeldataset.h"
#include "platform/db/indexdefs.h"
#include "qelapi.h"

namespace qel {

// Internal: include "dataset/qeldataset_database.h" and "table/qelfiltermgr.h"
// to use them.
class TQelDataBaseHost;
class TFilterMgr;

inline constexpr int kErrBookmarkNotFound = 10021;
inline constexpr int kErrIndexNotFound = 9997;
inline constexpr int kErrFieldNotData = 10000;
inline constexpr int32_t kPrivCreateObj = 2;
inline constexpr int32_t kPrivDeleteObj = 4;

enum TPositionMarker { tpInTableUnknown, tpInTableValid, tpAtFirst, tpAtLast };
enum TRecordBufferStatus : uint8_t { rbBrowse, rbEdit, rbInsert, rbInvalid };
enum TKeyMode { kmNone, kmFind, kmRange };

class QEL_API TQelBaseTable : public TQelDataSet {
 public:
  explicit TQelBaseTable(TComponent* owner = nullptr);
  ~TQelBaseTable() override;

  // --- connection ---
  TQelDataBase* GetDataBase() const { return database_; }
  // Settable only while inactive; `db` is not owned and must outlive the
  // table's use of it.
  void SetDataBase(TQelDataBase* db);

  TIndexDefs& IndexDefs() { return *index_defs_; }
  using TDataSet::GetBookmark;
  using TQelDataSet::GetBookmark;

  // --- framework overrides (public part) ---
  int GetRecNo() override;
  void SetRecNo(int value) override;
  int GetRecordCount() override;
  bool IsSequenced() override { return !GetFiltered(); }
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool GetCanModify() override;
  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  void Resync(TResyncModes mode) override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetOnFilterRecord(const TFilterRecordEvent& handler) override;

  // --- further operations ---
  // The buffer field access uses in `state` (nullptr when none).
  TRecordBuffer GetActiveRecBuf(TDataSetState state);
  TRecordBufferStatus GetRecordStatus(TRecordBuffer buffer) const;
  void SetRecordStatus(TRecordBuffer buffer, TRecordBufferStatus status);
  // Posts a pending edit, then writes the database's buffers.
  void Flush();
  bool GetLocked();
  void SetLocked(bool on);
  int GetInternalBufferCount() { return GetActive() ? GetBufferCount() : 0; }
  TKeyMode GetKeyMode() const { return key_mode_; }
  void SetKeyMode(TKeyMode m) { key_mode_ = m; }
  void SetRangeMode(TRangeMode m) { range_mode_ = m; }
  TFilterMgr& FilterMgr() { return *filter_mgr_; }
  // Assigns values[0 .. count) to the leading fields of index `indexName`
  // (surplus values ignored) in the buffer of the current state; returns the
  // number assigned.
  int SetIndexFields(const std::vector<TVariant>& values, const std::string& indexName);
  // The index definition named `name` (case-insensitive); nullptr when none.
  TIndexDef* FindIndexDefByName(const std::string& name);
  // The index a search on `fields` is best served by; false when none matches.
  bool MapFieldsToIndex(const std::vector<TField*>& fields, TLocateOptions options, std::string& indexName);
  // The filter's handler for one record image: true when it passes OnFilterRecord.
  bool RecordProcFilter(const uint8_t* image);
  // Reads a blob field of a record image (not the working buffer) into `stream`.
  void ReadBlobFromImage(int field, const uint8_t* image, bool& isNull, TStream& stream);

  // Security hooks: the places where the logged-on user's rights are checked.
  // Both let everything through until a security manager is connected.
  // `privilege` is one of kPrivInsertData, kPrivUpdateData, kPrivDeleteData.
  virtual void CheckTablePrivilege(int32_t privilege, const char* place);
  // 10624 unless the logged-on user may read (write) engine field `field`;
  // a write in insert state needs the insert right, else the update right.
  void CheckFieldRead(int field, const char* place);
  void CheckFieldWrite(int field, const char* place);
  // The security hook of the cursor's record and field writes.
  void CheckWritePrivilege(const TInternalFieldItem* field, int32_t privilege, const char* place) override;

  // Record-buffer offsets (valid while open).
  int32_t RecordBufferSize() const { return rec_buf_size_; }
  int32_t InfoOffset() const { return info_offset_; }
  int32_t CalcFieldsOffset() const { return calc_offset_; }

 protected:
  // The database component going away forgets this table (closed by then):
  // nothing may reach it afterwards, not even this table's destructor.
  void Notification(TComponent* component, TOperation operation) override;
  // --- the framework's cursor protocol ---
  bool IsCursorOpen() override { return cursor_open_; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  int GetRecordSize() override { return GetWorkingBufferSize(); }
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode) override;
  void InternalFirst() override { marker_ = tpAtFirst; }
  void InternalLast() override { marker_ = tpAtLast; }
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const std::uint8_t* bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool goForward) override;
  void UpdateIndexDefs() override;

  // Applies the master range (TQelTable); nothing here.
  virtual void InternalCheckMasterRange() {}

  // --- filter (dataset side) ---
  void InternalSetFilter();
  void InternalClearFilter();
  // Re-evaluates an open filter after this dataset changed the table.
  void InternalCheckFilterStatus();
  // Positions on a filter record: `from` 0 current, 1 start, 2 end; `offset`
  // the number of passing records to move. True when a record was reached.
  bool InternalMoveToFilterRecord(int from, int offset);
  bool FilterActive() const;
  // Whether the record of a bookmark passes the open filter (true without
  // one), judged on the table as it is now.
  bool BookmarkInFilter(const std::uint8_t* bookmark);

  // Navigation honouring an open filter.
  bool NavFirst();
  bool NavLast();
  bool NavNext();
  bool NavPrior();

  bool LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options,
                    bool move);
  // The engine field index of a data field (-1 for calculated fields).
  int EngineField(const TField* field) const;
  bool FirstFetchPending() const { return first_fetch_pending_; }
  void SetPositionMarker(TPositionMarker m) { marker_ = m; }
  TRecordBuffer KeyBuffer() const { return key_buffer_; }
  TRecordBuffer FilterRecBuffer() const { return filter_buffer_; }
  void ReleaseHeldTableLock();
  TRangeMode CurrentRangeMode() const { return range_mode_; }

 private:
  // A user is logged on, and it is the logon this table was opened under.
  bool LogonCurrent() const;
  void CopyWorkingTo(TRecordBuffer buffer);
  void AllocateOwnBuffers();
  void FreeOwnBuffers();

  TQelDataBase* database_ = nullptr;
  std::uint64_t logon_generation_ = 0;  // the database's LogonGeneration at open
  std::unique_ptr<TQelDataBaseHost> host_;
  std::unique_ptr<TIndexDefs> index_defs_;
  std::unique_ptr<TFilterMgr> filter_mgr_;

  int32_t calc_offset_ = 0;
  int32_t rec_buf_size_ = 0;
  int32_t info_offset_ = 0;
  bool cursor_open_ = false;
  bool can_modify_ = false;
  bool first_fetch_pending_ = false;
  bool connected_here_ = false;
  TPositionMarker marker_ = tpInTableUnknown;
  TRecordBuffer key_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  TRecordBuffer spare_buffer_ = nullptr;
  TKeyMode key_mode_ = kmNone;
  TRangeMode range_mode_ = rmRangeStart;
  bool in_filter_handler_ = false;
  bool locked_by_user_ = false;
  // InternalPost or InternalDelete took the write lock; Resync gives it back.
  bool post_lock_ = false;
  // The record lock of an edit that InternalCancel ended (0: none); Resync
  // gives it back once the window has been read again.
  uint32_t cancelled_record_lock_ = 0;
  // Engine field index per TField::FieldNo (-1: none), filled at open.
  std::vector<int> engine_field_by_no_;
};

}  // namespace qel
