// TDiskMgr: the one object through which a database connection reaches its
// file. It opens and creates the file, keeps the global header under the
// header lock, allocates and frees pages through the map, forwards reads and
// writes to TQelFile, runs the file-level transaction and owns the
// multi-user machinery (user monitor and the table, record and transaction
// lock managers).
//
// States:
//   closed --Open--> open --DiskStartTransaction--> in transaction
//   in transaction --DiskCommit / DiskRollback--> open --Close--> closed
//   (CreateNewFile works on a closed manager and leaves it closed.)
//
// Invariants:
//   (1) the global header and the map pages change only under the header
//       write lock (table lock 0); whenever a header lock is newly taken the
//       header is re-read (through the block cache in a transaction, so the
//       transaction's own changes are seen) and, in a transaction, the
//       logical end of file becomes at least the real file size, so that an
//       append never lands on pages another connection appended meanwhile;
//       the same holds for every table and record lock taken in a
//       transaction, and the end is brought up to date before anything read
//       is validated against it;
//   (2) every allocation and release takes the header write lock for the
//       operation when the caller does not hold it, and writes the header
//       back before releasing it;
//   (3) commit upgrades the held table read locks to write locks only when
//       the transaction changed something, writes and flushes the file, and
//       only then releases the locks; when a commit write fails the caches
//       are dropped and the header is re-read before the error goes on;
//   (4) without MultiUser (a file marked read-only) there is no lock file and
//       every lock request succeeds at once;
//   (5) a hot rollback journal (qeldisk_journal.h) is rolled back before
//       anything is read: at Open, and whenever SetTableLock newly takes a
//       table's lock (the header lock included);
//   (6) outside a transaction, with the journal on and the file writable, a
//       write unit (TQelFile::BeginWriteUnit) opens when a table write lock
//       (the header lock included) is taken while none is open. While it is
//       open the release of a write-held lock is put off; the unit ends when
//       every write lock the connection holds waits for its release: the
//       unit's changes are written through the journal like a commit, then
//       those locks are released. So every change made under write locks
//       outside a transaction reaches the file all or nothing, and no other
//       connection takes a lock on what the unit changed before it is in the
//       file. Read locks are released at once. Taking a lock whose release is
//       put off hands it back to the caller as held. A unit that cannot be
//       written leaves the file as before it; the locks are released, the
//       header is re-read, GetRollbackCount moves and the error goes on.
//       DiskStartTransaction, ReleaseAllLocks and Close end an open unit
//       first. With the journal off changes are written as they are made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "storage/qelcrypt.h"
#include "storage/qeldisk_file.h"
#include "storage/qeldisk_header.h"
#include "storage/qeldisk_map.h"
#include "storage/qellockmgrunit.h"
#include "storage/qellockmgrunit_monitor.h"

namespace qel {

// Open flags.
inline constexpr std::uint32_t kOpenWriteMask = 0x03;
inline constexpr std::uint32_t kOpenExclusive = 0x10;
inline constexpr std::uint32_t kOpenShared = 0x40;

// The lock file of a database: the name with its extension replaced by
// ".lck"; a name (the last path component) without ".qel" first has its
// first point replaced by an underscore and its extension appended, so
// "/data/orders.dat" gives "/data/orders_dat.lck" and "/data/sales.qel"
// "/data/sales.lck". Folders are never changed.
std::string QelLockFileNameFor(const std::string& databasePath);

class TDiskMgr : public TObject, private TMapPageIO {
 public:
  TDiskMgr();
  ~TDiskMgr() override;

  // Configuration (while closed).
  void SetFileName(std::string name) { file_name_ = std::move(name); }
  const std::string& GetFileName() const { return file_name_; }
  void SetPageSize(std::uint32_t size) { page_size_ = size; }
  std::uint32_t GetPageSize() const { return page_size_; }
  void SetOpenFlags(std::uint32_t flags) { open_flags_ = flags; }
  std::uint32_t GetOpenFlags() const { return open_flags_; }
  void SetReadOnly(bool readOnly);
  bool GetReadOnly() const { return read_only_; }
  bool GetExclusive() const { return exclusive_; }
  void SetLockRetryCount(int n);
  void SetLockRetryInterval(int ms);
  // Page cache capacity in pages for the next Open (0: sized from the file,
  // a quarter of its pages within 50..1000). See TQelFile::SetCacheSize.
  void SetCacheSize(std::uint32_t pages) { file_.SetCacheSize(pages); }
  std::uint32_t GetCacheSize() const { return file_.GetCacheSize(); }
  int GetLockRetryCount() const { return lock_retry_count_; }
  int GetLockRetryInterval() const { return lock_retry_interval_; }
  // The database password; the strong cipher's key is derived from it
  // (DeriveBlowfishKey), the default strong key standing in for an empty one.
  // Applied at once when the file is open.
  void SetCryptKey(std::string key);
  // The built-in keys as settings (qelcrypt.h); set before opening.
  void SetLightCipherKey(std::string key) { light_key_ = std::move(key); }
  void SetDefaultCryptKey(std::string key) { default_crypt_key_ = std::move(key); }
  void SetDebugStrings(std::vector<std::string>* strings) { debug_strings_ = strings; }
  // The rollback journal of commits, default on; may change at any time
  // outside a commit.
  void SetJournalActive(bool on) { file_.SetJournalActive(on); }
  bool GetJournalActive() const { return file_.GetJournalActive(); }

  // Life cycle.
  void Open();
  void Close();
  bool IsOpen() const { return file_.CheckOpen(); }
  void CreateNewFile(bool overwrite);
  bool GetMultiUser() const { return multi_user_; }

  // Page and byte transfer.
  void ReadPages(std::uint32_t address, std::uint32_t count, std::uint32_t tableId, std::uint32_t accessFlags,
                 void* buffer);
  void WritePages(std::uint32_t address, std::uint32_t count, std::uint32_t tableId,
                  std::uint32_t accessFlags, const void* buffer);
  void ReadCustomSize(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                      std::uint32_t accessFlags, void* buffer);
  void WriteCustomSize(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                       std::uint32_t accessFlags, const void* buffer);
  std::uint8_t* ReadCustomSizeByRef(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                                    std::uint32_t accessFlags);
  void WriteCustomSizeByRef(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                            std::uint32_t accessFlags, const void* buffer);
  // See TQelFile::PrefetchCached.
  void PrefetchCached(std::uint32_t address) const {
    if (file_.CheckOpen()) file_.PrefetchCached(address);
  }
  // See TQelFile::ByRefGeneration; nullptr on a closed file.
  const std::uint64_t* ByRefGeneration(std::uint32_t address, std::uint32_t size,
                                       std::uint32_t accessFlags) const {
    return file_.CheckOpen() ? file_.ByRefGeneration(address, accessFlags, size) : nullptr;
  }
  // Allocates `count` adjacent pages (reusing free ones, else appending),
  // writes `buffer` there and marks them (tableId, usage). Returns the address.
  std::uint32_t WriteNewPages(std::uint32_t tableId, std::uint32_t accessFlags, std::uint16_t usage,
                              std::uint32_t count, const void* buffer);
  // Writes at the end of the file under the header write lock; the map is
  // left to the caller.
  std::uint32_t AppendNewPages(const void* buffer, std::uint32_t count, std::uint32_t tableId,
                               std::uint32_t accessFlags);
  // Returns the pages to the map and zeroes them.
  void ReleasePages(std::uint32_t address, std::uint32_t count);
  // Frees every page of the owner (of `usage` when matchUsage) and zeroes them.
  void DeleteOwnedPages(std::uint32_t tableId, std::uint16_t usage, bool matchUsage);
  // Addresses of every fixed-size block in the owner's pages of `usage`, ascending.
  void ListAllocatedFixedBlocks(std::uint32_t blockSize, std::uint32_t tableId, std::uint16_t usage,
                                std::vector<std::uint32_t>& list);
  // The owner's pages (of `usage` when matchUsage), ascending.
  std::vector<std::uint32_t> ListPagesUsedByOwner(std::uint32_t tableId, std::uint16_t usage,
                                                  bool matchUsage);
  // Drops the table's clean pages from the page cache (dirty ones stay).
  void NotifyPageChange(std::uint32_t tableId);

  std::uint64_t GetFileSize();
  std::uint64_t DiskCacheSize() const { return file_.GetPageCache().TotalCacheSize(); }
  void CopyCurrentFile(const std::string& fileName);
  void ForceToDisk();

  // Header.
  void ReadHeader();
  void WriteHeader();
  void SetHeaderReadLock();
  void SetHeaderWriteLock();
  void ReleaseHeaderLock();
  bool GetHeaderLocked() const { return header_locked_; }
  bool GetHeaderWriteLocked() const { return header_write_locked_; }
  TGlobalHdr& GetGlobalHdr();
  // Offset-based header items of the storage interfaces (1..124).
  std::uint32_t GlobalInterfaceGetHdrItem(std::uint32_t offset);
  void GlobalInterfaceSetHdrItem(std::uint32_t offset, std::uint32_t value);
  void ReadSecurityHeader(TSecurityHeader& header);
  void WriteSecurityHeader(TSecurityHeader& header);

  // Transactions.
  void DiskStartTransaction();
  void DiskCommit();
  void DiskRollback();
  bool IsTransactionActive() const { return file_.GetTransactionActive(); }
  // Write units (invariant 6).
  bool IsWriteUnitActive() const { return file_.GetWriteUnitActive(); }
  // Writes the open write unit now, as at its end, and releases the locks
  // waiting for it; the write locks still held open the next unit. For a
  // change made under a lock the caller keeps (LockTable). No-op without a unit.
  void FlushWriteUnit();
  // Counts the transactions ended without their changes reaching the file
  // (DiskRollback, a failed DiskCommit). Whoever remembers state read from
  // the file in a transaction (a table header's change counter) compares it
  // with this to learn that the state may be one the file never held.
  std::uint64_t GetRollbackCount() const { return rollback_count_; }
  // Moves at the start of every transaction and whenever the held locks are
  // given up together (commit, rollback, ForceToDisk, close). Inside a
  // transaction a table lock is held until one of those: a lock taken in the
  // current transaction at epoch E is still held while the epoch is E.
  std::uint64_t GetLockEpoch() const { return lock_epoch_; }

  // Locks and users.
  int SetTableLock(std::uint32_t tableId, int kind);
  void ReleaseTableLock(std::uint32_t tableId);
  int QueryTableLockStatus(std::uint32_t tableId) const;
  // The table lock the connection holds for itself, apart from a running
  // transaction: outside one the lock held (0 when none), inside one the lock
  // held since before it started.
  int HeldTableLock(std::uint32_t tableId) const;
  int SetRecordLock(std::uint32_t recordAddress, std::uint32_t tableId);
  void ReleaseRecordLock(std::uint32_t recordAddress);
  int QueryRecordLockStatus(std::uint32_t recordAddress) const;
  void ReleaseAllLocks();
  // The end of a transaction: every lock goes but the table locks held
  // before it started; under a kept write lock a write unit starts again.
  void EndTransactionLocks();
  void GetCurrentUsers(std::vector<std::string>& strings);
  TDBUserMonitor* GetUserMonitor() { return user_monitor_.get(); }
  TBaseLockMgr* GetTableLockMgr() { return table_lock_mgr_.get(); }
  TBaseLockMgr* GetRecordLockMgr() { return record_lock_mgr_.get(); }
  TBaseLockMgr* GetTransactionLockMgr() { return transaction_lock_mgr_.get(); }

  TQelFile& GetFile() { return file_; }
  TMapPageMgr& GetMapPageMgr();

  // The header's write lock for a stretch of work (one allocation or release,
  // or a change that will release pages): TakeHeaderWrite takes it unless it
  // is held and returns whether it did, setting `hadRead` when a read lock was
  // held before; GiveBackHeaderWrite then leaves the lock as it was found (a
  // read lock held before stays, with the header written).
  bool TakeHeaderWrite(bool& hadRead);
  void GiveBackHeaderWrite(bool hadRead);

  // Consistency check and dumps into the debug strings.
  bool DebugCheckStatus();
  void DebugDumpStatus();

 private:
  // Holds the header write lock for one allocation or release (invariant 2).
  class HeaderWriteScope {
   public:
    explicit HeaderWriteScope(TDiskMgr& mgr);
    ~HeaderWriteScope() noexcept(false);

   private:
    TDiskMgr& mgr_;
    bool took_ = false;
    bool had_read_ = false;
    int exceptions_ = 0;
  };

  void CheckOpen(const char* place) const;
  // Invariant 6.
  bool WriteUnitsAllowed() const;
  bool HoldsUnitOwnedWriteLock() const;
  void EndWriteUnit();
  // Bounds of what was read from the file: corruption (8451) when violated.
  void ValidateFileSize();
  void ValidateHeader();
  // Whether taking the header lock must read the header again (see
  // header_current_in_transaction_).
  bool HeaderNeedsReading() const;
  void ApplyCryptKey();
  std::uint16_t CheckedOwner(std::uint32_t tableId, const char* place) const;

  // TMapPageIO
  void ReadMapPage(std::uint32_t address, std::uint8_t* buffer) override;
  void WriteMapPage(std::uint32_t address, const std::uint8_t* buffer) override;
  std::uint32_t AppendMapPage(const std::uint8_t* buffer) override;
  std::uint64_t MapFileSize() override;

  TQelFile file_;
  std::uint32_t page_size_ = kDefaultPageSize;
  std::uint32_t open_flags_ = 0;
  std::string file_name_;
  std::unique_ptr<TGlobalHdr> global_hdr_;
  std::unique_ptr<TMapPageMgr> map_page_mgr_;
  std::vector<std::string>* debug_strings_ = nullptr;
  bool exclusive_ = false;
  bool read_only_ = true;
  bool header_locked_ = false;
  bool header_write_locked_ = false;
  // Inside a transaction, once the header was read under its lock: the
  // transaction keeps that lock to its end, so no other connection can change
  // the header meanwhile and the image stays what this connection last read
  // or wrote. Taking the header lock again then needs no new read.
  bool header_current_in_transaction_ = false;
  int lock_retry_interval_ = 200;
  int lock_retry_count_ = 10;
  bool multi_user_ = false;
  bool open_marker_locked_ = false;
  std::uint64_t rollback_count_ = 0;
  std::uint64_t lock_epoch_ = 1;
  // Table ids (0: the header) whose release waits for the end of the write unit.
  std::vector<std::uint32_t> unit_deferred_;
  // Table locks the connection held when its transaction started (taken by
  // the application): the end of the transaction leaves them held.
  std::vector<std::pair<std::uint32_t, int>> kept_table_locks_;
  std::unique_ptr<TDBUserMonitor> user_monitor_;
  std::unique_ptr<TBaseLockMgr> table_lock_mgr_;
  std::unique_ptr<TBaseLockMgr> record_lock_mgr_;
  std::unique_ptr<TBaseLockMgr> transaction_lock_mgr_;
  std::string crypt_key_;
  std::string light_key_;
  std::string default_crypt_key_;
};

}  // namespace qel
