// Lock managers: the byte-range locks of a connection on the lock file, with
// their retry rules.
#include "storage/qellockmgrunit.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

#include "platform/os/ossystem.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

// ---------------------------------------------------------------------------
// TLockCollection

void TLockCollection::AddLock(std::uint32_t rqId, std::uint64_t lckAddr, std::uint64_t lckSize, int lckType) {
  // Appends without looking for an equal item, so one id can have several items (its read byte and
  // the parts an upgrade adds); lookups find them in insertion order.
  items_.push_back(TLockItem{lckSize, lckType, lckAddr, rqId});
}

// The region size is not used: an item matches on id and type alone, and the earliest one wins, so
// after an upgrade the read item is still the one found.
int TLockCollection::FindLockInRegion(std::uint32_t rqId, std::uint64_t, int lckType) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].RqID == rqId && items_[i].LckType == lckType) return static_cast<int>(i);
  }
  return -1;
}

int TLockCollection::FindLockType(std::uint32_t rqId) const {
  int type = 0;
  for (const auto& item : items_) {
    if (item.RqID != rqId) continue;
    // A write item decides at once, wherever it lies: items (7, read) then (7, write) give 4; an
    // id with no items gives 0.
    if (item.LckType == kLockWrite) return kLockWrite;
    if (item.LckType == kLockRead) type = kLockRead;
  }
  return type;
}

// ---------------------------------------------------------------------------
// TBaseLockMgr

TBaseLockMgr::TBaseLockMgr(std::uint64_t baseAddr, std::uint64_t regionSize)
    : region_size_(regionSize), base_addr_(baseAddr) {}

std::uint64_t TBaseLockMgr::GetCalculatedLockAddr(std::uint32_t rqId) const {
  // The id is widened before multiplying so it cannot wrap in 32 bits; e.g. base 0x800000, region
  // 8192, id 3 gives 0x806000. With region 0 or 1 each id gets the single byte base + id.
  if (region_size_ >= 2) return base_addr_ + std::uint64_t(rqId) * region_size_;
  return base_addr_ + rqId;
}

bool TBaseLockMgr::LockExists(std::uint32_t rqId, int kind) const {
  return locks_.FindLockInRegion(rqId, region_size_, kind) >= 0;
}

bool TBaseLockMgr::InternalLockFile(std::uint64_t, std::uint64_t, int) {
  return false;
}

void TBaseLockMgr::InternalReleaseFileLock(std::uint64_t, std::uint64_t) {}

namespace {
std::atomic<std::uint64_t> g_retry_pauses{0};
}  // namespace

std::uint64_t QelLockRetryPauses() {
  return g_retry_pauses.load(std::memory_order_relaxed);
}

void TBaseLockMgr::NotePause() {
  g_retry_pauses.fetch_add(1, std::memory_order_relaxed);
  if (beep_on_lock_retry_) os::Beep();
}

void TBaseLockMgr::RetryPause() {
  NotePause();
  // A negative interval sleeps 0 ms instead of being cast to a huge unsigned wait.
  os::SleepMs(lock_retry_interval_ < 0 ? 0 : static_cast<std::uint32_t>(lock_retry_interval_));
}

// The attempt is ignored; returning false tells Retry to make the next attempt itself.
bool TBaseLockMgr::PauseTrying(const std::function<bool()>&) {
  RetryPause();
  return false;
}

// With LockRetryCount 10 a request that does not yield tries once, then up to nine times pauses
// and tries again; a count below 1 still means one attempt.
bool TBaseLockMgr::Retry(std::uint32_t rqId, bool fresh, const std::function<bool()>& attempt) {
  const int attempts = lock_retry_count_ < 1 ? 1 : lock_retry_count_;
  if (attempts == 1) return attempt();  // no waiting asked for: nothing to yield to
  // A fresh request that finds others waiting skips its first attempt and goes straight into the
  // wait, behind them.
  if (!(fresh && OthersWaiting(rqId)) && attempt()) return true;
  // Waiting from here on: hold the mark for the whole wait, drop it on every way out.
  struct Mark {
    TBaseLockMgr* mgr;
    std::uint32_t id;
    bool held;
    ~Mark() {
      if (held) mgr->WithdrawWaiting(id);
    }
  } mark{this, rqId, AnnounceWaiting(rqId)};
  for (int i = 1; i < attempts; ++i) {
    if (PauseTrying(attempt)) return true;
    // An announce that failed is tried again after each pause, so the connection counts as waiting
    // as soon as it can.
    if (!mark.held) mark.held = AnnounceWaiting(rqId);
    if (attempt()) return true;
  }
  return false;
}

std::uint64_t QelRandom(std::uint64_t n) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> guard(mutex);
  return n <= 1 ? 0 : generator() % n;
}

std::uint64_t TBaseLockMgr::RandomOffset(std::uint64_t n) {
  return QelRandom(n);
}

int TBaseLockMgr::SetReadLock(std::uint32_t rqId, std::uint64_t size) {
  if (LockExists(rqId, kLockRead)) return kLockRead;
  if (!HandleValid()) QelDatabaseError(kErrCannotOpenFile, "TQelFile.ReadLockQelFile");
  if (size == 0) size = 1;
  QEL_ASSERT(size <= region_size_ || region_size_ < 2, "Lock Request size is out of range");
  const std::uint64_t base = GetCalculatedLockAddr(rqId);
  std::uint64_t address = base;
  const bool ok = Retry(rqId, true, [&] {
    // Each attempt draws a new offset in 0..region-size, so a clash with another reader's byte is
    // not repeated; address is captured by reference and after success holds the byte actually
    // locked.
    address = region_size_ > 1 ? base + RandomOffset(region_size_ - size + 1) : base;
    return InternalLockFile(address, size, kLockRead);
  });
  // QelDatabaseError does not return here, so the item below is recorded only after a successful
  // attempt.
  if (!ok) QelDatabaseError(kErrLockTimeout, "TBaseLockMgr.SetReadLock", read_lock_err_msg_);
  locks_.AddLock(rqId, address, size, kLockRead);
  return kLockRead;
}

int TBaseLockMgr::SetWriteLock(std::uint32_t rqId, std::uint64_t size) {
  if (!HandleValid()) QelDatabaseError(kErrSystemFileIO, "TQelFile.SetWriteLock", "File handle is invalid");
  QEL_ASSERT(size <= region_size_ || region_size_ < 2, "Lock size is greater than lock region");
  if (LockExists(rqId, kLockWrite)) return kLockWrite;
  // A whole-region lock would be refused by the connection's own read byte, as range locks clash
  // even on the same handle, so the read byte is kept and the rest is locked around it.
  if (LockExists(rqId, kLockRead)) {
    UpgradeReadLockToWriteLock(rqId, size);
    return kLockWrite;
  }
  // Size 0 means the whole region, at least one byte; from the region start it covers every
  // reader's byte.
  if (size == 0) size = region_size_ < 1 ? 1 : region_size_;
  const std::uint64_t address = GetCalculatedLockAddr(rqId);
  if (!Retry(rqId, true, [&] { return InternalLockFile(address, size, kLockWrite); })) {
    QelDatabaseError(kErrLockTimeout, "TBaseLockMgr.SetWriteLock", write_lock_err_msg_);
  }
  locks_.AddLock(rqId, address, size, kLockWrite);
  return kLockWrite;
}

// The size is not used: the upgrade covers the region apart from the read byte. E.g. region start
// B, size 8192, read byte at B+100: before part B..B+99 (100 bytes), after part from B+101 with
// 8091 bytes; 100 + 1 + 8091 = 8192. fresh is false, so it never yields but still announces its
// wait.
bool TBaseLockMgr::InternalUpgradeReadLock(std::uint32_t rqId, std::uint64_t) {
  const int index = locks_.FindLockInRegion(rqId, region_size_, kLockRead);
  QEL_ASSERT(index >= 0, "No existing read lock can not be found");
  const TLockItem read = locks_.Item(index);
  const std::uint64_t base = GetCalculatedLockAddr(rqId);
  const std::uint64_t region = region_size_ < 1 ? 1 : region_size_;
  const std::uint64_t beforeSize = read.LckAddr - base;
  const std::uint64_t afterAddr = read.LckAddr + read.LckSize;
  const std::uint64_t afterSize = base + region - afterAddr;
  if (beforeSize > 0) {
    if (!Retry(rqId, false, [&] { return InternalLockFile(base, beforeSize, kLockWrite); })) return false;
  }
  if (afterSize > 0) {
    if (!Retry(rqId, false, [&] { return InternalLockFile(afterAddr, afterSize, kLockWrite); })) {
      // The before part is unlocked again, so a failed upgrade leaves only the read byte held.
      if (beforeSize > 0) InternalReleaseFileLock(base, beforeSize);
      return false;
    }
  }
  if (beforeSize > 0) locks_.AddLock(rqId, base, beforeSize, kLockWrite);
  if (afterSize > 0) locks_.AddLock(rqId, afterAddr, afterSize, kLockWrite);
  // With no parts (a one-byte region) a write item equal to the read item is recorded, so
  // QueryLockType reports 4.
  if (beforeSize == 0 && afterSize == 0) locks_.AddLock(rqId, read.LckAddr, read.LckSize, kLockWrite);
  return true;
}

void TBaseLockMgr::UpgradeReadLockToWriteLock(std::uint32_t rqId, std::uint64_t size) {
  if (!InternalUpgradeReadLock(rqId, size)) {
    QelDatabaseError(kErrLockTimeout, "TBaseLockMgr.UpgradeReadLockToWriteLock", write_lock_err_msg_);
  }
}

void TBaseLockMgr::UpgradeReadLocks() {
  // A copy, since SetWriteLock appends to locks_; write items and ids already upgraded return
  // early there.
  const std::vector<TLockItem> copy = locks_.Items();
  for (const auto& item : copy) SetWriteLock(item.RqID, item.LckSize);
}

void TBaseLockMgr::ReleaseLock(std::uint32_t rqId) {
  for (int i = locks_.Count() - 1; i >= 0; --i) {
    const TLockItem& item = locks_.Item(i);
    if (item.RqID != rqId) continue;
    if (HandleValid()) InternalReleaseFileLock(item.LckAddr, item.LckSize);
    locks_.Delete(i);
  }
}

void TBaseLockMgr::ReleaseAllLocks() {
  if (HandleValid()) {
    for (const auto& item : locks_.Items()) InternalReleaseFileLock(item.LckAddr, item.LckSize);
  }
  locks_.Clear();
}

std::vector<std::pair<std::uint32_t, int>> TBaseLockMgr::HeldKinds() const {
  std::vector<std::pair<std::uint32_t, int>> held;
  for (const auto& item : locks_.Items()) {
    // Kinds merge with max, which works because kLockWrite 4 is above kLockRead 1: (7, read), (7,
    // write) give (7, 4). Ids appear in the order of their first item.
    auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == item.RqID; });
    if (it == held.end())
      held.emplace_back(item.RqID, item.LckType);
    else
      it->second = std::max(it->second, item.LckType);
  }
  return held;
}

void TBaseLockMgr::ReleaseAllLocksExcept(const std::vector<std::pair<std::uint32_t, int>>& keep) {
  for (int i = locks_.Count() - 1; i >= 0; --i) {
    const TLockItem item = locks_.Item(i);
    const auto k =
        std::find_if(keep.begin(), keep.end(), [&](const auto& h) { return h.first == item.RqID; });
    // An id kept with write keeps every item; kept with read, its read items stay and its write
    // parts go; ids not in keep lose everything.
    if (k != keep.end() && !(k->second == kLockRead && item.LckType == kLockWrite)) continue;
    // An upgrade part recorded over the kept read byte itself is only forgotten.
    bool overRead = false;
    // A write item with exactly a read item's range is the one-byte-region upgrade; unlocking it
    // would free the kept read byte too, as both are the same range.
    if (k != keep.end())
      for (const auto& other : locks_.Items())
        overRead = overRead || (other.RqID == item.RqID && other.LckType == kLockRead &&
                                other.LckAddr == item.LckAddr && other.LckSize == item.LckSize);
    if (HandleValid() && !overRead) InternalReleaseFileLock(item.LckAddr, item.LckSize);
    locks_.Delete(i);
  }
}

void TBaseLockMgr::DebugDumpStatus(std::vector<std::string>& lines) const {
  for (const auto& item : locks_.Items()) {
    lines.push_back(Format("Lock Id %u  Type %d  Addr %u  Size %u",
                           {item.RqID, item.LckType, static_cast<unsigned long long>(item.LckAddr),
                            static_cast<unsigned long long>(item.LckSize)}));
  }
}

}  // namespace qel

#include "platform/os/osfile.h"

namespace qel {

TSystemLockMgr::TSystemLockMgr(os::File* lockFile, std::uint64_t baseAddr, std::uint64_t regionSize,
                               std::uint64_t waitBase)
    : TBaseLockMgr(baseAddr, regionSize), lock_file_(lockFile), wait_base_(waitBase) {}

namespace {
// Steps of a wait: short enough that a freed lock is taken within about a
// millisecond, long enough that waiting costs next to nothing.
constexpr std::uint32_t kPollStepMs = 1;
static_assert(kTableWaitBase + (TSystemLockMgr::kMaxWaitId + 1) * kTableWaitRegion <= kConnectionLockBase,
              "the waiting ranges overlap the connection bytes");
}  // namespace

// The whole wait counts as one pause although the lock is tried about once a millisecond in it;
// e.g. interval 200 gives about 200 attempts before Retry tries again itself.
bool TSystemLockMgr::PauseTrying(const std::function<bool()>& attempt) {
  NotePause();
  const int interval = GetLockRetryInterval();
  if (interval <= 0) return false;
  const std::uint64_t end = os::MonotonicMs() + static_cast<std::uint64_t>(interval);
  for (;;) {
    const std::uint64_t now = os::MonotonicMs();
    if (now >= end) return false;
    os::SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(kPollStepMs, end - now)));
    if (attempt()) return true;
  }
}

bool TSystemLockMgr::OthersWaiting(std::uint32_t rqId) {
  if (!HasWaitRange(rqId)) return false;
  return lock_file_->LockedElsewhere(wait_base_ + std::uint64_t(rqId) * kTableWaitRegion, kTableWaitRegion);
}

bool TSystemLockMgr::AnnounceWaiting(std::uint32_t rqId) {
  // One waiting byte per manager: a second announce fails, so its Mark will not withdraw the first
  // one's byte. wait_base_ is nonzero here, so a held byte is never at 0, which lets 0 mean none.
  if (!HasWaitRange(rqId) || announced_at_ != 0) return false;
  const std::uint64_t base = wait_base_ + std::uint64_t(rqId) * kTableWaitRegion;
  // Two waiters may draw the same byte; after three draws this gives up and Retry tries again
  // after the next pause.
  for (int i = 0; i < 3; ++i) {  // another waiter on the same byte: try another one
    const std::uint64_t at = base + RandomOffset(kTableWaitRegion);
    if (lock_file_->Lock(at, 1)) {
      announced_at_ = at;
      return true;
    }
  }
  return false;
}

void TSystemLockMgr::WithdrawWaiting(std::uint32_t) {
  if (announced_at_ == 0) return;
  lock_file_->Unlock(announced_at_, 1);
  announced_at_ = 0;
}

// The kind is not passed on: every system lock is exclusive, and readers share a table only by
// holding different bytes.
bool TSystemLockMgr::InternalLockFile(std::uint64_t offset, std::uint64_t size, int) {
  return lock_file_->Lock(offset, size);
}

void TSystemLockMgr::InternalReleaseFileLock(std::uint64_t offset, std::uint64_t size) {
  lock_file_->Unlock(offset, size);
}

bool TSystemLockMgr::HandleValid() const {
  return lock_file_ != nullptr && lock_file_->IsOpen();
}

std::unique_ptr<TBaseLockMgr> GetLockManager(os::File* lockFile, std::uint64_t baseAddr,
                                             std::uint64_t regionSize, std::uint64_t waitBase) {
  QEL_ASSERT(lockFile != nullptr && lockFile->IsOpen(), "File handle is not set");
  QEL_ASSERT(regionSize != 0, "Lock region size is 0");
  return std::make_unique<TSystemLockMgr>(lockFile, baseAddr, regionSize, waitBase);
}

}  // namespace qel
