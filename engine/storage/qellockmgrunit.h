// Lock managers: the bookkeeping and retry rules of the byte-range locks that
// connections take on the lock file.
//
// Lock address plan (lock file unless marked; shared by every program that
// opens a database, so it must never change):
//
//   range                                 taken by             meaning
//   byte 0                                TDBUserMonitor       lock-file lock (slots being read/rewritten)
//   0x100000 + 1024*t ... +1023           TableLockMgr         waiting for table t: one random byte
//                                                              per waiting connection (rule 5)
//   0x400000 + 4096*k ... +4095           one byte/connection  connection bytes of user slot k
//   0x800000 + 8192*t ... +8191           TableLockMgr         table t (t = 0: global header, system
//                                                              tables): read = one random byte, write = all
//   0x1FFD000                             TQelJournal          journal lock: held by a committing writer
//                                                              and by whoever rolls a hot journal back
//   0x1FFE000 + t                         TransactionLockMgr   transaction lock of table t (write only)
//   0x2000000 + a                         RecordLockMgr        record at database address a (64-bit sum)
//   database file, byte 8192              TDBUserMonitor       parent lock (lock file created/deleted)
//   database file, 0x0FF10000 ... +999    TDiskMgr             taken at open, released at close
//
// Rules:
//   (1) readers of a table each hold a different random byte of its region;
//       a writer holds all of it, so it excludes readers and other writers;
//   (2) every attempt is retried: try, then wait LockRetryInterval and try
//       again, LockRetryCount attempts in all; then 10249 with the manager's
//       read or write message. A wait counts one pause (and beeps when asked
//       to); during it the system manager tries again every millisecond or so,
//       so a lock is taken soon after it is freed, not at the end of the wait;
//   (3) an upgrade keeps the read byte and locks the parts of the region
//       before and after it (recorded as write locks); if the second part
//       cannot be had the first is unlocked again;
//   (4) a read request on an id for which only a write lock is held cannot
//       succeed (every byte lies in the connection's own region): callers ask
//       for a read lock only when they hold no lock on the id;
//   (5) waiting is fair (table locks): a connection that has to wait holds
//       one byte of the table's waiting range while it does; a connection
//       asking afresh for a table lock (holding none on it) while another
//       one waits does not take it at once but waits in turn. So a program
//       that takes and frees a lock in a loop cannot keep others out until
//       they time out. Upgrades never yield; they announce their wait.
//       Programs that do not know the waiting range only lose this fairness.
// Byte-range locks are per handle: a range is refused when any byte is held
// through any handle, the same handle included, and they vanish when the
// handle is closed or the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/object.h"

namespace qel {

inline constexpr int kLockRead = 1;
inline constexpr int kLockWrite = 4;

inline constexpr std::uint64_t kLockFileLockAddr = 0;
inline constexpr std::uint64_t kTableWaitBase = 0x100000;
inline constexpr std::uint64_t kTableWaitRegion = 1024;
inline constexpr std::uint64_t kConnectionLockBase = 0x400000;
inline constexpr std::uint64_t kTableLockBase = 0x800000;
inline constexpr std::uint64_t kTableLockRegion = 8192;
inline constexpr std::uint64_t kTransactionLockBase = 0x1FFE000;
inline constexpr std::uint64_t kRecordLockBase = 0x2000000;
inline constexpr std::uint64_t kParentLockAddr = 8192;
inline constexpr std::uint64_t kOpenMarkerLockAddr = 0x0FF10000;
inline constexpr std::uint64_t kOpenMarkerLockSize = 1000;

// A random value in 0..n-1 (0 when n <= 1) from one process-wide generator,
// seeded once; safe from any thread.
std::uint64_t QelRandom(std::uint64_t n);

// Pauses between two lock attempts taken by this process so far (every lock
// manager, every connection); for stress programs and diagnostics.
std::uint64_t QelLockRetryPauses();

struct TLockItem {
  std::uint64_t LckSize = 0;
  int LckType = 0;  // kLockRead or kLockWrite
  std::uint64_t LckAddr = 0;
  std::uint32_t RqID = 0;  // table id or record address
};

class TLockCollection {
 public:
  void AddLock(std::uint32_t rqId, std::uint64_t lckAddr, std::uint64_t lckSize, int lckType);
  // Index of the first item with that id and type, or -1.
  int FindLockInRegion(std::uint32_t rqId, std::uint64_t regionSize, int lckType) const;
  // 4 when a write item of the id is recorded, else 1 when a read item is, else 0.
  int FindLockType(std::uint32_t rqId) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TLockItem& Item(int i) const { return items_[i]; }
  void Delete(int i) { items_.erase(items_.begin() + i); }
  void Clear() { items_.clear(); }
  const std::vector<TLockItem>& Items() const { return items_; }

 private:
  std::vector<TLockItem> items_;
};

class TBaseLockMgr : public TObject {
 public:
  TBaseLockMgr(std::uint64_t baseAddr, std::uint64_t regionSize);

  // Returns 1. Fails with 10249 (read message) after the retries.
  int SetReadLock(std::uint32_t rqId, std::uint64_t size = 0);
  // Returns 4; a held read lock is upgraded. Size 0 means the whole region.
  int SetWriteLock(std::uint32_t rqId, std::uint64_t size = 0);
  void UpgradeReadLockToWriteLock(std::uint32_t rqId, std::uint64_t size);
  // Every recorded read lock becomes a write lock.
  void UpgradeReadLocks();
  // Unlocks and forgets every recorded lock of the id (all parts).
  void ReleaseLock(std::uint32_t rqId);
  void ReleaseAllLocks();
  // The ids held, each with the strongest kind held on it.
  std::vector<std::pair<std::uint32_t, int>> HeldKinds() const;
  // Releases every lock except those of the ids in `keep`; of an id kept
  // with kLockRead only the parts an upgrade added go (its read byte stays).
  void ReleaseAllLocksExcept(const std::vector<std::pair<std::uint32_t, int>>& keep);
  int QueryLockType(std::uint32_t rqId) const { return locks_.FindLockType(rqId); }
  bool LockExists(std::uint32_t rqId, int kind) const;
  int GetLockCount() const { return locks_.Count(); }
  const TLockCollection& GetLocks() const { return locks_; }

  // BaseAddr + id * RegionSize (RegionSize >= 2), else BaseAddr + id; 64-bit.
  std::uint64_t GetCalculatedLockAddr(std::uint32_t rqId) const;

  std::uint64_t GetBaseAddr() const { return base_addr_; }
  std::uint64_t GetRegionSize() const { return region_size_; }
  int GetLockRetryCount() const { return lock_retry_count_; }
  void SetLockRetryCount(int n) { lock_retry_count_ = n; }
  int GetLockRetryInterval() const { return lock_retry_interval_; }
  void SetLockRetryInterval(int ms) { lock_retry_interval_ = ms; }
  bool GetBeepOnLockRetry() const { return beep_on_lock_retry_; }
  void SetBeepOnLockRetry(bool on) { beep_on_lock_retry_ = on; }
  const std::string& GetReadLockErrMsg() const { return read_lock_err_msg_; }
  void SetReadLockErrMsg(std::string msg) { read_lock_err_msg_ = std::move(msg); }
  const std::string& GetWriteLockErrMsg() const { return write_lock_err_msg_; }
  void SetWriteLockErrMsg(std::string msg) { write_lock_err_msg_ = std::move(msg); }

  // One line per recorded lock.
  void DebugDumpStatus(std::vector<std::string>& lines) const;

 protected:
  // One attempt at an exclusive lock of `size` bytes at `offset`.
  virtual bool InternalLockFile(std::uint64_t offset, std::uint64_t size, int kind);
  virtual void InternalReleaseFileLock(std::uint64_t offset, std::uint64_t size);
  // Rule (3); records the parts taken. False when the upgrade failed.
  virtual bool InternalUpgradeReadLock(std::uint32_t rqId, std::uint64_t size);
  // The lock handle is open.
  virtual bool HandleValid() const { return false; }
  // Pause between two attempts (sleep, with the beep when asked for).
  virtual void RetryPause();
  // Counts a pause (QelLockRetryPauses) and beeps when asked for.
  void NotePause();
  // One wait of rule (2). The base pauses and returns false; a manager that
  // can try during the wait returns true as soon as `attempt` succeeded.
  virtual bool PauseTrying(const std::function<bool()>& attempt);
  // Rule (5). Another connection waits for a lock on the id.
  virtual bool OthersWaiting(std::uint32_t) { return false; }
  // Marks this connection as waiting for the id (false when it could not);
  // WithdrawWaiting takes the mark away again.
  virtual bool AnnounceWaiting(std::uint32_t) { return false; }
  virtual void WithdrawWaiting(std::uint32_t) {}
  // A random value in 0..n-1 from the engine's generator.
  virtual std::uint64_t RandomOffset(std::uint64_t n);

  // Rules (2) and (5): `attempt` tried up to LockRetryCount times, with the
  // waits between. `fresh`: no lock on the id is held, so the request yields
  // to connections already waiting.
  bool Retry(std::uint32_t rqId, bool fresh, const std::function<bool()>& attempt);

  TLockCollection locks_;

 private:
  std::uint64_t region_size_;
  int lock_retry_interval_ = 200;
  int lock_retry_count_ = 10;
  bool beep_on_lock_retry_ = false;
  std::uint64_t base_addr_;
  std::string write_lock_err_msg_;
  std::string read_lock_err_msg_;
};

}  // namespace qel

namespace qel {

namespace os {
class File;
}

// The lock manager over the system's byte-range locks of one handle (the
// lock file's). Each attempt is one non-waiting lock call.
class TSystemLockMgr : public TBaseLockMgr {
 public:
  // `lockFile` is not owned and must outlive the manager.
  // `waitBase` 0: no waiting range (rule 5 off); else ids 0..kMaxWaitId have
  // kTableWaitRegion bytes each from there.
  TSystemLockMgr(os::File* lockFile, std::uint64_t baseAddr, std::uint64_t regionSize,
                 std::uint64_t waitBase = 0);

  static constexpr std::uint32_t kMaxWaitId = 2047;

 protected:
  bool InternalLockFile(std::uint64_t offset, std::uint64_t size, int kind) override;
  void InternalReleaseFileLock(std::uint64_t offset, std::uint64_t size) override;
  bool HandleValid() const override;
  bool PauseTrying(const std::function<bool()>& attempt) override;
  bool OthersWaiting(std::uint32_t rqId) override;
  bool AnnounceWaiting(std::uint32_t rqId) override;
  void WithdrawWaiting(std::uint32_t rqId) override;

 private:
  bool HasWaitRange(std::uint32_t rqId) const { return wait_base_ != 0 && rqId <= kMaxWaitId; }

  os::File* lock_file_;
  std::uint64_t wait_base_;
  std::uint64_t announced_at_ = 0;  // the waiting byte held, 0 when none
};

// A lock manager on `lockFile` (not owned); `waitBase` as for TSystemLockMgr. A missing handle or a region
// size of 0 is a consistency stop ("File handle is not set", "Lock region
// size is 0").
std::unique_ptr<TBaseLockMgr> GetLockManager(os::File* lockFile, std::uint64_t baseAddr,
                                             std::uint64_t regionSize, std::uint64_t waitBase = 0);

}  // namespace qel
