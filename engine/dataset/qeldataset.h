// TQelDataSet: the engine cursor over one table. It walks one index of the
// table (the current index; "_LogicalRecNo" for a table created without
// indexes), reads records into its working buffer, searches keys, keeps
// ranges, a read-ahead buffer and a blob cache, and adds, updates and deletes
// records through the table store (qelindexunit_tablestore.h), which keeps
// the indexes in step. The record-buffer protocol of TDataSet is left to the
// descendant table component.
//
// Working buffer (RecordSize + 12 bytes): the record image (layout:
// qeldataunit_fields.h) followed by the cursor trailer:
//   RecordSize + 0   4  record address (0 = not yet written)
//   RecordSize + 4   4  record number: 1-based position in the current index (0 = unknown)
//   RecordSize + 8   4  key-position flag: 0 key from the field values, 2 before all keys,
//                       4 after all keys
// Bookmark (8 bytes): record address, logical record number.
//
// Lock discipline (every public operation):
//   (1) a reading operation takes the table read lock when the cursor holds
//       no table lock and releases it at its end only if it took it;
//   (2) AddRecord, UpdateRecord and DeleteRecord take the table write lock
//       when the cursor holds none, mark the header dirty at their end (also
//       when they fail) and release only what they took;
//   (3) every newly taken lock re-reads the table header; when its change
//       counter moved since the previous lock, the read-ahead buffer, the
//       blob cache and the cached range ends are dropped and the index trees
//       forget their cached pages. This is how other users' changes are seen.
//   (4) inside a transaction the connection holds a table lock it took until
//       the transaction ends (commit, rollback, ForceToDisk), and that lock
//       excludes every other writer of the table. While the lock taken in
//       this transaction is still held (the disk manager's lock epoch is
//       unchanged), the header the process shares is clean and its change
//       counter is the one this cursor last saw, nothing changed the table:
//       taking the lock again and re-reading the header are skipped.
//
// Current-record state: 0 none (after DeleteRecord with nothing left, or
// open), 1 read from disk (every positioning, AddRecord, UpdateRecord),
// 2 changed locally (SetRecordBuffer, ClearRecord, field setters).
// UpdateRecord refuses state 0 with 8710.
//
// Read-ahead mode: inactive --SetReadAheadMode--> uninitialized (nesting
// count) --first successful next/prior--> active --move to an end-->
// uninitialized --ReleaseReadAheadMode to 0 / ClearReadAheadMode--> inactive.
// The buffer's entries live 10000 ms and at most until the next change seen.
//
// Range: off --SetRangeOn(true)--> on (valid when start key <= end key)
// --SetRangeOn(false) / DataSetClearRange--> off.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/qeldatabase.h"
#include "platform/db/dataset.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"
#include "qelapi.h"

namespace qel {

// The table layer is only declared here (this header is public; the table
// layer is not). Include "tables/qelindexunit_tablestore.h",
// "tables/qeltablemgrunit_tabledef.h" and "tables/qelindexunit_keys.h" to use
// the cursor's table-level operations.
class TTableDef;
class TTableStore;
class TReadAheadBuffer;
class TIndexItem;
class TInternalFieldItem;
struct TSearchModifier;
struct TBlobValue;
enum TIndexSearchType : int;
enum TReadAheadDirection : int;
enum TBlobState : int;
enum TFieldComparisonValue : uint8_t;
using TFieldComparisonFlags = std::vector<TFieldComparisonValue>;
using TBlobValues = std::vector<TBlobValue>;

// Codes raised here that the storage and table layers do not raise.
inline constexpr int kErrDataSetTableOpen = 10031;     // the cursor is already open
inline constexpr int kErrDataSetNotConnected = 10112;  // no database connection
inline constexpr int kErrDataSetNoBlobEntry = 10753;   // stream set on a field without a blob entry
inline constexpr int kErrDataSetTableNameKey = 8961;   // wrong table-name key

inline constexpr int kDataSetTrailerSize = 12;
inline constexpr int kDataSetBookmarkSize = 8;
inline constexpr uint32_t kReadAheadLifetimeMs = 10000;

// Object privileges checked by the cursor (the table's and fields' PrivilegeFlags bits).
inline constexpr int32_t kPrivInsertData = 256;
inline constexpr int32_t kPrivDeleteData = 1024;
inline constexpr int32_t kPrivReadData = 2048;
inline constexpr int32_t kPrivUpdateData = 4096;

enum TReadAheadMode { raReadAheadInactive, raReadAheadUninitialized, raReadAheadActive };
enum TRangeMode { rmRangeStart, rmRangeEnd };

// What the cursor needs from the connection that owns the table: opening
// the table's definition (with its header and storage interfaces filled in)
// and the table and record locks. A lock that cannot be had raises the lock
// code (10249) after the connection's configured retries.
class QEL_API TQelDataSetHost {
 public:
  virtual ~TQelDataSetHost() = default;
  virtual void HostOpenTable(const std::string& name, TTableDef& def) = 0;
  virtual void HostCloseTable(TTableDef& def) = 0;
  // lockType: 1 read, 4 write.
  virtual void HostLockTable(TTableDef& def, int lockType) = 0;
  virtual void HostUnLockTable(TTableDef& def) = 0;
  virtual void HostLockRecord(TTableDef& def, uint32_t address) = 0;
  virtual void HostUnLockRecord(TTableDef& def, uint32_t address) = 0;
  virtual bool HostReadOnly() const = 0;
  // A cursor given this host (SetHost) is registered with it, so that a
  // rollback of the host's transaction reaches the cursor's caches.
  virtual void HostRegister(class TQelDataSet* dataSet) { (void)dataSet; }
  virtual void HostUnregister(class TQelDataSet* dataSet) { (void)dataSet; }
};

class QEL_API TQelDataSet : public TDataSet, public TQelDataSetCaches {
 public:
  explicit TQelDataSet(TComponent* owner = nullptr);
  ~TQelDataSet() override;

  // --- identity (settable only while closed) ---
  // `host` is not owned; it must outlive the open cursor.
  void SetHost(TQelDataSetHost* host);
  // The host is gone (its database component destroyed): forget it without
  // unregistering. REQUIRES: the cursor is closed.
  void ForgetHost() { host_ = nullptr; }
  TQelDataSetHost* GetHost() const { return host_; }
  const std::string& GetTableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  const std::string& GetIndexName() const { return index_name_; }

  // --- open / close ---
  void DataSetOpen();
  void DataSetClose();
  bool GetInternalActive() const { return internal_active_; }
  void CheckInternalActive() const;
  void CheckInternalInactive() const;

  // --- positioning: true when a record was reached (it is in the working buffer) ---
  bool DataSetFirst();
  bool DataSetLast();
  bool DataSetNext();
  bool DataSetPrior();
  bool Find(TIndexSearchType type, const std::string& indexName);
  bool Find(TIndexSearchType type, const std::string& indexName, const TSearchModifier& modifier);
  bool FindBuf(const uint8_t* image, TIndexSearchType type, const std::string& indexName,
               const TSearchModifier& modifier, bool refreshOnFailure);
  // Puts the cursor back on the record of `image` (a copy of the working
  // buffer taken before a search moved it), or where it would be now.
  void RestoreWorkingRecord(const uint8_t* image);
  bool InternalFind(TIndexSearchType type, const std::string& indexName);
  bool InternalFind(TIndexSearchType type, const std::string& indexName, const TSearchModifier& modifier);
  // Positions the index only; 0 when found, -1 otherwise.
  int InternalSearchOnly(const uint8_t* image, TIndexSearchType type, const std::string& indexName);
  int InternalSearchOnly(const uint8_t* image, TIndexSearchType type, const std::string& indexName,
                         const TSearchModifier& modifier);
  bool SetToRecord(uint32_t address, const uint8_t* expected, bool check, bool reposition);
  bool SetToRecordBuffer(const uint8_t* image, bool check, bool reposition);
  // Never raises: any failure gives false.
  bool DataSetSetToBookmark(const uint8_t* bookmark);
  bool CheckBookMarkValid(const uint8_t* bookmark);
  // Also remembers the image (the last kBookmarkImages bookmarks), so that a
  // bookmark whose record was deleted meanwhile can still be positioned on its
  // nearest neighbour: a deleted record's block is cleared in the file.
  void GetBookmark(const uint8_t* image, uint8_t* bookmark) const;
  static constexpr std::size_t kBookmarkImages = 64;
  void DataSetSetToFlags(uint32_t address, uint32_t modificationFlag);
  // -1 when n is outside the records (the cursor stays); else the address.
  int64_t DataSetSetRecordNo(int32_t n);
  int32_t DataSetGetRecordNo();
  int32_t DataSetGetRecordNoFromBuf(const uint8_t* image);
  int32_t GetCurrentRecordCount();
  int32_t GetTotalRecordCount();
  bool DataSetRefresh(uint8_t* image, bool exact);
  uint32_t RefreshDataSet(TIndexSearchType type, uint8_t* image);
  void RefreshDataSetIndex(uint32_t address);

  // --- record buffers ---
  int32_t GetWorkingBufferSize() const { return work_size_; }
  int32_t GetRecordSize_() const { return rec_size_; }
  const uint8_t* WorkingBuffer() const { return work_.data(); }
  void GetRecordBuffer(uint8_t* dest) const;
  void SetRecordBuffer(const uint8_t* source);
  void ReadRecordBuffer(uint32_t address, uint8_t* dest);
  void ClearRecord(uint8_t* image = nullptr);
  void InitializeNewRecord(uint8_t* image, bool keyFieldsToLowest);
  void SetKeyFlagsToBOF(uint8_t* image);
  void SetKeyFlagsToEOF(uint8_t* image);
  int GetCurrentRecordState() const { return cur_state_; }
  // Sets the trailer's record number of the working buffer (a position the
  // caller knows, such as a filtered dataset's).
  void SetWorkingRecNo(int32_t n);

  // --- editing ---
  // The working buffer holds the new image. Returns the record's address.
  uint32_t AddRecord(bool assignAutoInc);
  void UpdateRecord();
  // 0 when deleted, -1 when `expected` no longer matches the working buffer.
  int DeleteRecord(const uint8_t* expected);

  // --- field access (field index 0-based in the engine's field list) ---
  int GetInternalFieldCount() const;
  const TInternalFieldItem& FieldAt(int field) const;
  int FieldIndexOf(const std::string& name) const;  // -1 when none
  static bool IsFieldBlob(const TInternalFieldItem& f);
  static bool IsFieldTextBlob(const TInternalFieldItem& f);
  bool DataSetGetFieldData(int field, bool& isNull, void* dest);
  bool DataSetGetFieldDataFromRecBuf(int field, bool& isNull, const uint8_t* image, void* dest) const;
  int32_t InternalGetFieldLength(int field, const uint8_t* image) const;
  bool GetIsFieldNullFromRecBuf(const uint8_t* image, int field) const;
  // length < 0: the field's full size (fixed fields only).
  void DataSetSetFieldData(int field, int32_t length, bool setNull, const void* source);
  void DataSetSetFieldDataToRecBuf(int field, int32_t length, bool setNull, const void* source,
                                   uint8_t* image) const;
  TVariant DataSetGetFieldDataAsVariant(int field);
  TVariant DataSetGetFieldDataFromRecBufAsVariant(const uint8_t* image, int field) const;
  void DataSetSetFieldDataAsVariant(int field, const TVariant& value);
  void DataSetSetFieldDataToRecBufAsVariant(uint8_t* image, int field, const TVariant& value) const;
  // Blob streams of the working buffer's record.
  void DataSetGetFieldStream(int field, bool& isNull, TStream& stream);
  // Under a lock, before the large value of `field` of a record image read
  // earlier is read: the stored record (at the image's address; none for an
  // image without one) must still be that record with that reference, else
  // 8708 (another connection deleted the record or changed the value, and the
  // chain may hold other data now).
  void CheckStoredBlobRef(const uint8_t* image, int field, const char* place);
  void DataSetSetFieldStream(int field, bool clear, TStream& stream);

  // --- blob cache ---
  bool GetBlobCaching() const { return blob_caching_; }
  void SetBlobCaching(bool v) { blob_caching_ = v; }
  void ClearBlobCache() { blob_cache_.clear(); }
  int BlobCacheCount() const { return static_cast<int>(blob_cache_.size()); }

  // --- locate ---
  struct TLocateFlags {
    bool CaseInsensitive = false;
    bool PartialKey = false;
  };
  // `search` holds the values of `fieldNames`; the found record goes into
  // `result` (working-buffer size) and, with `move`, becomes current. The
  // record found is the first in the current index order that matches, lies
  // in the range (when one is set) and that `accept` (when given) takes by
  // its address, whichever index the search runs on.
  bool DoLocate(const std::string& indexName, const uint8_t* search, uint8_t* result,
                const std::vector<std::string>& fieldNames, TLocateFlags flags, bool useNamedIndex, bool move,
                const std::function<bool(uint32_t)>& accept = {});

  // --- indexes ---
  void InternalSetIndexName(const std::string& name);
  // While closed: the index the next open selects (when it names a visible index).
  void SetIndexNameBeforeOpen(const std::string& name) { index_name_ = name; }
  int InternalGetIndexCount() const;
  std::vector<std::string> GetIndexNames() const;
  TIndexItem* CurrentIndex() const;

  // --- ranges ---
  uint8_t* GetRangeRecBuf(TRangeMode mode) {
    return mode == rmRangeStart ? range_start_.data() : range_end_.data();
  }
  void InitializeRangeBuffers(TRangeMode mode);
  void SetRangeOn(bool on);
  void DataSetClearRange() { SetRangeOn(false); }
  bool GetRangeActive() const { return range_active_; }
  bool GetRangeValid() const { return range_valid_; }
  bool CheckKeyBufInRange(const uint8_t* key, TRangeMode mode) const;
  bool MoveToRangeEnd(TRangeMode mode);
  int32_t GetRangeEndRecNo(TRangeMode mode);
  bool ValidateRecBufPostDataChange();

  // --- read-ahead ---
  void SetReadAheadMode(TReadAheadMode mode);
  void ReleaseReadAheadMode();
  void ClearReadAheadMode();
  TReadAheadMode GetReadAheadMode() const { return ra_mode_; }
  void SetUseReadAheadBuffer(bool v) { use_ra_ = v; }
  bool GetUseReadAheadBuffer() const { return use_ra_; }
  void SetReadAheadBufferSize(int32_t n) { ra_size_ = n; }
  int32_t GetReadAheadBufferSize() const { return ra_size_; }
  void FillReadAheadBuffer(int32_t count, TReadAheadDirection direction);
  bool GetFromReadAheadBuffer(TReadAheadDirection direction);
  int ReadAheadCount() const;

  // --- locks ---
  void InternalSetReadLock();
  void InternalSetWriteLock();
  void InternalReleaseLock();
  // The connection's own lock on the table outside a transaction (kLockRead,
  // kLockWrite, 0 when none).
  int ConnectionTableLock() const;
  bool InTransaction() const;
  // The disk manager of the table's file (none for a memory table).
  TDiskMgr* FileDisk() const;
  void InternalSetRecordLock(uint32_t address);
  void InternalReleaseRecordLock(uint32_t address);
  void LockTable() { InternalSetWriteLock(); }
  void ReadLockTable() { InternalSetReadLock(); }
  void UnlockTable() { InternalReleaseLock(); }
  bool GetReadLocked() const { return read_locked_; }
  bool GetWriteLocked() const { return write_locked_; }
  bool HasTableHeaderChanged() const { return header_counter_ != prev_header_counter_; }

  // Forgets every cached index page (after a rollback of the connection).
  void DumpInternalCaches() override;
  void TransactionEnded() override;

  TTableDef& TableDef() { return def_; }
  TTableStore& Store() { return store_; }

 protected:
  // After a change under a write lock the cursor keeps (LockTable): the table
  // header and the change go to the file now (TDiskMgr::FlushWriteUnit), or
  // in a transaction the header joins the transaction's pages.
  void WriteUnderHeldLock();
  // The one place where writes are checked against the logged-on user's
  // privileges: `field` is the field written (nullptr for the whole record),
  // `privilege` one of kPrivInsertData, kPrivUpdateData, kPrivDeleteData.
  // Raise 10624 to refuse. Called before anything changes by AddRecord,
  // UpdateRecord, DeleteRecord, DataSetSetFieldData and DataSetSetFieldStream.
  // The default lets every write through (no security manager yet).
  virtual void CheckWritePrivilege(const TInternalFieldItem* field, int32_t privilege, const char* place);

  int32_t TrAddr(const uint8_t* b) const;
  int32_t TrRecNo(const uint8_t* b) const;
  int32_t TrKeyFlag(const uint8_t* b) const;
  void SetTrailer(uint8_t* b, uint32_t addr, int32_t recNo) const;

 protected:
  // Takes the table read lock for its lifetime when the cursor holds no
  // table lock (lock discipline (1)).
  class ReadScope {
   public:
    explicit ReadScope(TQelDataSet* ds);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    TQelDataSet* ds_;
    bool took_ = false;
  };

 private:
  struct BlobEntry;
  // The table-layer objects the cursor owns, kept out of this header;
  // def_, store_ and ra_ refer into it for the cursor's whole life.
  struct TableObjects;

  void InternalOpenDataSet();
  void CloseInternal();
  void ReadTableHeader();
  void WriteTableHeader();
  // Rule (4) of the lock discipline: true when the table lock taken earlier
  // in the current transaction is still held and the table is unchanged.
  bool TransactionLockCovers() const;
  // After a lock was taken and the header read: remembers the lock epoch
  // when the lock lasts until the transaction ends.
  void NoteTransactionLock();
  TIndexItem* IndexByName(const std::string& name, const char* place) const;
  void BuildSearchKey(TIndexItem* idx, const uint8_t* image);
  void BuildComparisonList(TIndexItem* idx, const uint8_t* image, TFieldComparisonFlags& flags) const;
  // Reads the live record at `address` into the working buffer (blob entries reset).
  void ReadIntoWorking(uint32_t address, const char* place);
  // Positions on the record of the current index nearest to `image`'s key
  // (stLEG); false, with the working buffer unchanged, when the index is empty.
  bool RepositionNearest(const uint8_t* image);
  // Next (rdForwards, stGT) or prior (rdBackwards, stLT): from the read-ahead
  // buffer, else by a search; the cursor stays where it was when there is none.
  bool InternalStep(TReadAheadDirection dir, TIndexSearchType type);
  // Runs a record change under the table's write lock, taken and released
  // here when the cursor does not already hold it (released on failure too).
  template <class Change>
  auto UnderWriteLock(Change&& change) -> decltype(change()) {
    const bool took = !write_locked_;
    if (took) InternalSetWriteLock();
    try {
      auto result = change();
      if (took) {
        InternalReleaseLock();
      } else {
        WriteUnderHeldLock();
      }
      return result;
    } catch (...) {
      if (took) {
        try {
          InternalReleaseLock();
        } catch (...) {
        }
      }
      throw;
    }
  }
  void SetCurrentRecNoFromIndex(TIndexItem* searched);
  bool DataSetMoveToEnd(bool first);
  bool DataSetInternalFirst();
  bool DataSetInternalLast();
  bool DataSetInternalNext();
  bool DataSetInternalPrior();
  void BuildRangeKey(TRangeMode mode);
  bool WorkingKeyInRange(TRangeMode mode);
  void InvalidateReadAhead();
  void ResetBlobEntries(TBlobState state);
  BlobEntry* FindBlobEntry(int field);
  TBlobValues ModifiedBlobs() const;
  void RequireBlobField(const TInternalFieldItem& f, bool wantBlob, int field, const char* place) const;
  int CompareFieldValues(const TInternalFieldItem& f, const uint8_t* a, const uint8_t* b, TLocateFlags flags,
                         bool searchOnly) const;

  std::unique_ptr<TableObjects> objects_;  // declared first: the references below point into it
  TQelDataSetHost* host_ = nullptr;
  std::string table_name_;
  std::string index_name_;
  bool read_only_ = false;
  bool internal_active_ = false;
  bool table_open_ = false;

  TTableDef& def_;
  TTableStore& store_;
  int32_t rec_size_ = 0;
  int32_t work_size_ = 0;
  std::vector<uint8_t> work_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> step_saved_;  // the working buffer before a step
  // (address << 32 | logical record number, working-buffer image), oldest first.
  mutable std::deque<std::pair<uint64_t, std::vector<uint8_t>>> bookmark_images_;
  std::vector<uint8_t> key_;
  uint32_t table_mark_ = 0;
  int cur_state_ = 0;

  bool read_locked_ = false;
  bool write_locked_ = false;
  // The table lock was held by the connection before this dataset asked for
  // it: the release leaves it (see ConnectionTableLock).
  bool lock_preheld_ = false;
  uint32_t header_counter_ = 0;
  uint32_t prev_header_counter_ = 1;
  uint64_t held_lock_epoch_ = 0;  // 0: no lock known to last until the transaction ends

  std::vector<uint8_t> range_start_, range_end_;
  std::vector<uint8_t> range_start_key_, range_end_key_;
  TFieldComparisonFlags range_start_flags_, range_end_flags_;
  bool range_active_ = false;
  bool range_valid_ = false;
  bool range_start_known_ = false;
  bool range_end_known_ = false;

  TReadAheadBuffer& ra_;
  TReadAheadMode ra_mode_ = raReadAheadInactive;
  int ra_nesting_ = 0;
  bool use_ra_ = false;
  int32_t ra_size_ = 10;
  TReadAheadDirection last_dir_;  // rdCenter until the first step

  std::vector<BlobEntry> blob_entries_;
  bool blob_caching_ = false;
  std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>> blob_cache_;
};

}  // namespace qel
