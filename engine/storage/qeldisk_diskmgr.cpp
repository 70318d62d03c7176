// TDiskMgr: opening and creating the file, the global header under its locks,
// transactions, and the table and record locks of a connection.
#include "storage/qeldisk_diskmgr.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/os/osfileops.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_env.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"

namespace qel {

namespace {

// File addresses are 32-bit, so every transfer's byte size is computed in 64 bits and compared
// with this limit. For example, 4096-byte pages times 1,048,577 pages is just over 2^32, so that
// request is refused.
constexpr std::uint64_t kAddressLimit = std::uint64_t(1) << 32;
// The transaction lock manager uses its own fixed retry count and interval, not the connection's
// settings. Open adds a random jitter from QelRandom(kTransactionLockJitterMs) to the interval, so
// connections that collide are less likely to retry in step.
constexpr int kTransactionLockRetries = 20;
constexpr int kTransactionLockIntervalMs = 80;
constexpr int kTransactionLockJitterMs = 40;

// Cuts the name at its last dot and appends `ext`: "a.b.qel" becomes "a.b.lck", and "noext"
// becomes "noext.lck". It searches the whole string for the dot, so callers pass a bare file name
// without a folder.
std::string ChangeExtension(const std::string& name, const std::string& ext) {
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

}  // namespace

// Builds the lock file path in the database's own folder. Only '/' separates the folder from the
// name.
std::string QelLockFileNameFor(const std::string& databasePath) {
  const std::size_t slash = databasePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : databasePath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? databasePath : databasePath.substr(slash + 1);
  // For a name without ".qel" (in any case), the first dot becomes '_' and the last extension is
  // appended again, so ChangeExtension replaces only that copy. For example, "data.db" becomes
  // "data_db.db" and then "data_db.lck", while "data.xyz" becomes "data_xyz.lck". Two such files
  // therefore never share a lock file, and "x.qel" gives "x.lck".
  if (LowerCase(name).find(".qel") == std::string::npos) {
    const std::size_t lastDot = name.rfind('.');
    const std::string ext = lastDot == std::string::npos ? std::string() : name.substr(lastDot);
    const std::size_t firstDot = name.find('.');
    if (firstDot != std::string::npos) name[firstDot] = '_';
    name += ext;
  }
  return folder + ChangeExtension(name, ".lck");
}

// ---------------------------------------------------------------------------
// HeaderWriteScope

TDiskMgr::HeaderWriteScope::HeaderWriteScope(TDiskMgr& mgr)
    : mgr_(mgr), exceptions_(std::uncaught_exceptions()) {
  // The constructor records the exception count so the destructor can tell whether it runs during
  // unwinding. took_ is false when a header write lock was already held; that nested scope then
  // releases nothing and leaves the lock to its outer holder.
  took_ = mgr_.TakeHeaderWrite(had_read_);
}

// Releasing can raise (the header is written). During unwinding the error is swallowed, because a
// second exception would terminate. Otherwise it propagates, which is why the destructor is
// noexcept(false).
TDiskMgr::HeaderWriteScope::~HeaderWriteScope() noexcept(false) {
  if (!took_) return;
  const bool unwinding = std::uncaught_exceptions() > exceptions_;
  try {
    mgr_.GiveBackHeaderWrite(had_read_);
  } catch (...) {
    if (!unwinding) throw;
  }
}

// hadRead must be read before SetHeaderWriteLock, because that call sets header_locked_. A false
// return means the caller must not give the lock back.
bool TDiskMgr::TakeHeaderWrite(bool& hadRead) {
  if (header_write_locked_) return false;
  hadRead = header_locked_;
  SetHeaderWriteLock();
  return true;
}

// When a read lock was held before the scope, the lock is kept and only a dirty header is written.
// Otherwise ReleaseHeaderLock writes a dirty header and drops the table 0 lock.
void TDiskMgr::GiveBackHeaderWrite(bool hadRead) {
  if (hadRead) {
    if (global_hdr_ && global_hdr_->GetDirty()) WriteHeader();
  } else {
    ReleaseHeaderLock();
  }
}

// ---------------------------------------------------------------------------
// TDiskMgr

TDiskMgr::TDiskMgr()
    : light_key_(kQelDefaultLightCipherKey), default_crypt_key_(kQelDefaultStrongCipherKey) {}

// Close can raise (rollback, lock release). A destructor must not raise, so every failure is
// dropped here.
TDiskMgr::~TDiskMgr() {
  try {
    Close();
  } catch (...) {
    // A destructor must not raise; the system releases what is left.
  }
}

// Only changes the write bits of open_flags_, which take effect at the next Open. Open recomputes
// read_only_ from the flags.
void TDiskMgr::SetReadOnly(bool readOnly) {
  read_only_ = readOnly;
  open_flags_ = readOnly ? (open_flags_ & ~kOpenWriteMask) : (open_flags_ | kOpenWriteMask);
}

// Propagates to the file and to any lock managers already built. The transaction lock manager
// keeps the fixed retry settings Open gave it.
void TDiskMgr::SetLockRetryCount(int n) {
  lock_retry_count_ = n;
  file_.SetLockRetryCount(n);
  if (table_lock_mgr_) table_lock_mgr_->SetLockRetryCount(n);
  if (record_lock_mgr_) record_lock_mgr_->SetLockRetryCount(n);
}

// Same propagation as the retry count; the transaction lock manager's interval is left as Open set
// it.
void TDiskMgr::SetLockRetryInterval(int ms) {
  lock_retry_interval_ = ms;
  file_.SetLockRetryInterval(ms);
  if (table_lock_mgr_) table_lock_mgr_->SetLockRetryInterval(ms);
  if (record_lock_mgr_) record_lock_mgr_->SetLockRetryInterval(ms);
}

// While the file is open the key is applied at once; otherwise Open applies it after opening the
// file.
void TDiskMgr::SetCryptKey(std::string key) {
  crypt_key_ = std::move(key);
  if (IsOpen()) ApplyCryptKey();
}

// An empty key falls back to the default key. If the derived key is empty, the cipher buffer is
// left unchanged.
void TDiskMgr::ApplyCryptKey() {
  const std::string key = DeriveBlowfishKey(crypt_key_.empty() ? default_crypt_key_ : crypt_key_);
  if (!key.empty()) file_.SetBlowKeyBuf(key.data(), static_cast<std::uint32_t>(key.size()));
}

// global_hdr_ and map_page_mgr_ exist only after Open has succeeded, so a half-opened or closed
// manager is reported as not open.
void TDiskMgr::CheckOpen(const char* place) const {
  if (!file_.CheckOpen() || !global_hdr_ || !map_page_mgr_) {
    QelDatabaseError(kErrNotInitialized, place, "The database file is not open");
  }
}

// Table ids up to kMaxTableId are accepted and narrowed to the 16-bit owner stored in a map entry;
// larger ids raise kErrInternal.
std::uint16_t TDiskMgr::CheckedOwner(std::uint32_t tableId, const char* place) const {
  if (tableId > kMaxTableId)
    QelDatabaseErrorFmt(kErrInternal, place, "Invalid table id %u", nullptr, {tableId});
  return static_cast<std::uint16_t>(tableId);
}

TGlobalHdr& TDiskMgr::GetGlobalHdr() {
  CheckOpen("TDiskMgr.GetGlobalHdr");
  return *global_hdr_;
}

TMapPageMgr& TDiskMgr::GetMapPageMgr() {
  CheckOpen("TDiskMgr.GetMapPageMgr");
  return *map_page_mgr_;
}

// Open calls Close first, so reopening starts from a clean state. It refuses a zero page size,
// which SetPageSize on the file would otherwise receive.
void TDiskMgr::Open() {
  Close();
  if (page_size_ == 0) QelDatabaseError(kErrInternal, "TDiskMgr.Open", "PageSize is 0");
  // Every case other than a regular file raises, so no case reaches the code below.
  switch (os::GetFileKind(file_name_)) {
    case os::FileKind::kRegular:
      break;
    case os::FileKind::kMissing:
      QelDatabaseError(kErrNoSuchFile, "TDiskMgr.Open", file_name_);
    case os::FileKind::kInaccessible:
      QelDatabaseError(kErrCannotOpenFile, "TDiskMgr.Open",
                       "Error type of: " + GetOSErrorMsg() + ": " + file_name_);
    case os::FileKind::kDirectory:
    case os::FileKind::kOther:
      QelDatabaseError(kErrCannotOpenFile, "TDiskMgr.Open",
                       "Error type of: not a regular file: " + file_name_);
  }
  // A file without the read-only mark is shared through a lock file (multi-user). A marked file
  // uses no locks at all.
  multi_user_ = !os::IsMarkedReadOnly(file_name_);
  // A file marked read-only is shared without locks, so it may only be read:
  // a writer (root ignores the mark) would change it under other readers.
  if (!multi_user_ && (open_flags_ & kOpenWriteMask) != 0) {
    QelDatabaseError(
        kErrCannotOpenFile, "TDiskMgr.Open",
        "Error type of: the file is marked read-only and cannot be opened for writing: " + file_name_);
  }
  file_.SetXORKeyBuf(light_key_.data(), static_cast<std::uint32_t>(light_key_.size()));
  // exclusive_ and read_only_ are derived from bit groups of open_flags_. This overrides any value
  // SetReadOnly stored earlier.
  exclusive_ = (open_flags_ & 0x70) == kOpenExclusive;
  read_only_ = (open_flags_ & 0x07) == 0;
  file_.SetPageSize(page_size_);
  file_.SetOpenRead(true);
  file_.SetOpenWrite((open_flags_ & kOpenWriteMask) != 0);
  file_.SetOpenReadExclusive(exclusive_);
  file_.SetOpenWriteExclusive(exclusive_);
  file_.SetLockRetryCount(lock_retry_count_);
  file_.SetLockRetryInterval(lock_retry_interval_);
  // A negative result means the OS open failed; the OS message is put into the error.
  if (file_.OpenQelFile(file_name_) < 0) {
    QelDatabaseError(kErrCannotOpenFile, "TDiskMgr.Open", "Error type of: " + GetOSErrorMsg());
  }
  // Everything after the file is open sits in this try block. Any failure closes the file, the
  // monitor and the managers before the exception goes on, so no half-open state remains.
  try {
    ApplyCryptKey();
    if (multi_user_) {
      // The user monitor opens the lock file. The table, record and transaction lock managers all
      // lock regions of that one file at different bases.
      user_monitor_ = std::make_unique<TDBUserMonitor>(&file_, QelLockFileNameFor(file_name_));
      user_monitor_->Open(GetCurrentUser(), GetCurrentComputer());
      os::File* lockFile = user_monitor_->GetLockFile();
      table_lock_mgr_ = GetLockManager(lockFile, kTableLockBase, kTableLockRegion, kTableWaitBase);
      table_lock_mgr_->SetReadLockErrMsg(std::string(SqelTableReadLockErr));
      table_lock_mgr_->SetWriteLockErrMsg(std::string(SqelTableWriteLockErr));
      record_lock_mgr_ = GetLockManager(lockFile, kRecordLockBase, 1);
      record_lock_mgr_->SetReadLockErrMsg(std::string(SqelRecordLockErr));
      record_lock_mgr_->SetWriteLockErrMsg(std::string(SqelRecordLockErr));
      for (TBaseLockMgr* m : {table_lock_mgr_.get(), record_lock_mgr_.get()}) {
        m->SetLockRetryCount(lock_retry_count_);
        m->SetLockRetryInterval(lock_retry_interval_);
        m->SetBeepOnLockRetry(file_.GetBeepOnLockRetry());
      }
      // Transactions take this lock on the table id (in SetTableLock and SetRecordLock) in
      // addition to the table or record lock.
      transaction_lock_mgr_ = GetLockManager(lockFile, kTransactionLockBase, 1);
      transaction_lock_mgr_->SetReadLockErrMsg(std::string(SqelTransactionLockErr));
      transaction_lock_mgr_->SetWriteLockErrMsg(std::string(SqelTransactionLockErr));
      transaction_lock_mgr_->SetLockRetryCount(kTransactionLockRetries);
      transaction_lock_mgr_->SetLockRetryInterval(kTransactionLockIntervalMs +
                                                  static_cast<int>(QelRandom(kTransactionLockJitterMs)));
      // The journal takes its own locks in the same lock file, with the connection's wait
      // settings.
      file_.GetJournal().SetLockFile(lockFile);
      file_.GetJournal().SetLockWait(lock_retry_count_, lock_retry_interval_);
    } else {
      // No lock file: nobody can be writing the file now.
      file_.RecoverHotJournal();
    }
    // The cache is switched on only after any hot journal has been recovered in single-user mode,
    // so it never holds pages from before recovery.
    file_.SetCacheActive(true);
    global_hdr_ = std::make_unique<TGlobalHdr>();
    global_hdr_->SetHdrSize(kGlobalHeaderSize);
    global_hdr_->SetBaseAddress(kGlobalHeaderAddress);
    global_hdr_->Initialize();
    // The map page manager reads and writes map pages through this object's TMapPageIO methods
    // (ReadMapPage, WriteMapPage, AppendMapPage, MapFileSize).
    map_page_mgr_ =
        std::make_unique<TMapPageMgr>(static_cast<TMapPageIO*>(this), global_hdr_.get(), page_size_);
    // No transaction is active yet, so the header is read and validated under the lock. A damaged
    // header makes Open fail and close.
    SetHeaderReadLock();
    ReleaseHeaderLock();
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
  // The open marker is locked only after a successful open, outside the try block. A failed lock
  // is only recorded as false, and Close unlocks the range only when this is true.
  open_marker_locked_ = file_.LockQelFileRange(kOpenMarkerLockAddr, kOpenMarkerLockSize);
}

// The order matters: roll back an open transaction first, then write a dirty header (never when
// read-only), then release the locks while the lock managers still exist, and only then tear down
// the managers and close the file. Each step checks what exists, so Close is harmless on a manager
// that never opened.
void TDiskMgr::Close() {
  if (open_marker_locked_ && file_.CheckOpen())
    file_.UnlockQelFileRange(kOpenMarkerLockAddr, kOpenMarkerLockSize);
  open_marker_locked_ = false;
  if (file_.CheckOpen()) {
    if (file_.GetTransactionActive()) file_.Rollback();
    if (global_hdr_ && global_hdr_->GetDirty() && !read_only_) {
      try {
        WriteHeader();
      } catch (...) {
      }
    }
    try {
      ReleaseAllLocks();
    } catch (...) {
      // The unit left the file as it was before it; the locks are gone.
    }
  }
  // Tables whose write locks a write unit was still holding are forgotten, since ReleaseAllLocks
  // has already ended the unit.
  unit_deferred_.clear();
  file_.GetJournal().Detach();
  table_lock_mgr_.reset();
  record_lock_mgr_.reset();
  transaction_lock_mgr_.reset();
  if (user_monitor_) {
    try {
      user_monitor_->Close();
    } catch (...) {
    }
    user_monitor_.reset();
  }
  file_.CloseQelFile();
  global_hdr_.reset();
  map_page_mgr_.reset();
  header_locked_ = false;
  header_write_locked_ = false;
}

// Writes a new file holding only the fixed pages and one map page, then closes it; the caller
// opens it afterwards. The page size must be a power of two of at least 128: 4096 passes, while
// 3000 fails because 3000 & 2999 is nonzero.
void TDiskMgr::CreateNewFile(bool overwrite) {
  Close();
  if (page_size_ < 128 || (page_size_ & (page_size_ - 1)) != 0) {
    QelDatabaseError(kErrInternal, "TDiskMgr.CreateNewFile", "Invalid database page size");
  }
  if (!overwrite && os::FileExists(file_name_))
    QelDatabaseError(kErrOSFileCreate, "TDiskMgr.CreateNewFile", file_name_);
  // A journal left beside a file being replaced belongs to the old content.
  os::DeleteFile(TQelJournal::PathFor(file_name_));
  // The file layer needs the page size before it creates the file.
  file_.SetPageSize(page_size_);
  if (file_.CreateQelFile(file_name_) < 0) {
    QelDatabaseError(kErrSystem, "TDiskMgr.CreateNewFile", file_name_ + ": " + GetOSErrorMsg());
  }
  try {
    // The image covers pages 0 through kFirstMapPageNumber, all zero except the global header and
    // the first map page, which goes in the last of those pages.
    std::vector<std::uint8_t> image(std::size_t(kFirstMapPageNumber + 1) * page_size_, 0);
    TGlobalHdr header;
    header.Initialize();
    // The header names the first map page as both the first map page and the first map page with
    // free entries; ValidateHeader later requires this exact first map page.
    header.SetFirstMapPage(kFirstMapPageNumber * page_size_);
    header.SetFirstMapPageEmpty(kFirstMapPageNumber * page_size_);
    header.SetMapPageCount(1);
    std::memcpy(image.data() + kGlobalHeaderAddress, header.GetBuffer(), kGlobalHeaderSize);
    // A manager with no IO object is used only to build the first map page's image in memory.
    TMapPageMgr map(nullptr, &header, page_size_);
    const std::vector<std::uint8_t> first = map.NewFileFirstMapPage();
    std::memcpy(image.data() + std::size_t(kFirstMapPageNumber) * page_size_, first.data(), page_size_);
    // The whole image is written through to the file in one call and then flushed.
    file_.WriteThroughQelFile(image.data(), 0, static_cast<std::uint32_t>(image.size()));
    file_.FlushBuffers();
  } catch (...) {
    // On failure the file is closed and the partly written file is left in place.
    file_.CloseQelFile();
    throw;
  }
  file_.CloseQelFile();
}

// ---------------------------------------------------------------------------
// Header

namespace {
// Each damage check raises kErrCorruption naming what is wrong. The function never returns.
[[noreturn]] void Damaged(const char* what) {
  QelDatabaseErrorFmt(kErrCorruption, "TDiskMgr.ReadHeader", "The database file is damaged: %s", nullptr,
                      {what});
}
}  // namespace

// Uses the physical size: it must cover the fixed pages and be a whole number of pages. With
// 4096-byte pages, 10000 bytes fails the second test.
void TDiskMgr::ValidateFileSize() {
  const std::int64_t physical = file_.PhysicalFileSize();
  if (physical < std::int64_t(kFirstMapPageNumber + 1) * page_size_)
    Damaged("it is shorter than its fixed pages");
  if (std::uint64_t(physical) % page_size_ != 0) Damaged("its size is not a whole number of pages");
}

// Checked against the logical end of file, which includes pages appended in this transaction. The
// map page count must lie between 1 and the page count. The free map page hint is either 0 (none)
// or a page-aligned address inside the file.
void TDiskMgr::ValidateHeader() {
  const std::uint64_t size = file_.SeekQelEof();
  const TGlobalHdr& h = *global_hdr_;
  if (h.GetFirstMapPage() != kFirstMapPageNumber * page_size_)
    Damaged("the global header names no map page 0");
  const std::uint64_t pages = size / page_size_;
  if (h.GetMapPageCount() == 0 || h.GetMapPageCount() > pages) Damaged("the map page count is out of range");
  const std::uint32_t hint = h.GetFirstMapPageEmpty();
  if (hint != 0 && (hint % page_size_ != 0 || hint >= size))
    Damaged("the first free map page is out of range");
}

// A header lock must already be held. The file is validated before the read, and the header after
// it.
void TDiskMgr::ReadHeader() {
  CheckOpen("TDiskMgr.ReadHeader");
  if (!header_locked_ && !header_write_locked_) QelDatabaseError(kErrNoLock, "TDiskMgr.ReadHeader");
  ValidateFileSize();
  // The header may name pages appended by connections that committed after
  // this transaction began: bring the logical end up to date first.
  file_.SyncTransactionFileSize();
  // Cleared before reading, so a read or validation that raises leaves the header marked as not
  // current and the next lock reads it again.
  header_current_in_transaction_ = false;
  file_.ReadThroughQelFile(global_hdr_->GetBuffer(), global_hdr_->GetBaseAddress(),
                           global_hdr_->GetHdrSize());
  global_hdr_->SetDirty(false);
  global_hdr_->SetHeaderValid(true);
  ValidateHeader();
  // Only inside a multi-user transaction is the image kept for later lock takes; the transaction's
  // view of the file is stable there.
  header_current_in_transaction_ = multi_user_ && table_lock_mgr_ && file_.GetTransactionActive();
}

// The header is re-read at each lock unless it was already read in the current transaction and is
// not dirty. Outside a transaction, other connections may have changed it since.
bool TDiskMgr::HeaderNeedsReading() const {
  return !header_current_in_transaction_ || !file_.GetTransactionActive() || global_hdr_->GetDirty();
}

// Takes the table 0 write lock only when none is held. took is true only when no read lock was
// held either, so the method releases only a lock it took itself.
void TDiskMgr::WriteHeader() {
  CheckOpen("TDiskMgr.WriteHeader");
  bool took = false;
  if (!header_write_locked_) {
    // Taken without re-reading: the image in memory is what is written.
    SetTableLock(0, kLockWrite);
    took = !header_locked_;
  }
  try {
    file_.WriteThroughQelFile(global_hdr_->GetBuffer(), global_hdr_->GetBaseAddress(),
                              global_hdr_->GetHdrSize());
  } catch (...) {
    // A failed write leaves the file's header unknown, so the next lock must re-read it.
    header_current_in_transaction_ = false;
    if (took) ReleaseTableLock(0);
    throw;
  }
  global_hdr_->SetDirty(false);
  if (took) ReleaseTableLock(0);
}

// The header is re-read only when no header lock was held before. An upgrade from a read lock
// keeps the image already read under it. If that read fails, both flags are cleared and the lock
// is given back before the error goes on.
void TDiskMgr::SetHeaderWriteLock() {
  CheckOpen("TDiskMgr.SetHeaderWriteLock");
  const bool wasLocked = header_locked_ || header_write_locked_;
  SetTableLock(0, kLockWrite);
  header_locked_ = true;
  header_write_locked_ = true;
  if (!wasLocked && HeaderNeedsReading()) {
    try {
      ReadHeader();
    } catch (...) {
      header_locked_ = header_write_locked_ = false;
      ReleaseTableLock(0);
      throw;
    }
  }
}

// Any held header lock, read or write, already covers reading, so the method returns without
// locking again.
void TDiskMgr::SetHeaderReadLock() {
  CheckOpen("TDiskMgr.SetHeaderReadLock");
  if (header_locked_ || header_write_locked_) return;  // a held lock already covers reading
  SetTableLock(0, kLockRead);
  header_locked_ = true;
  if (!HeaderNeedsReading()) return;
  try {
    ReadHeader();
  } catch (...) {
    header_locked_ = false;
    ReleaseTableLock(0);
    throw;
  }
}

// A dirty header is written before the lock goes. Even if that write raises, the flags are cleared
// and the table 0 lock is released before the error goes on.
void TDiskMgr::ReleaseHeaderLock() {
  if (!header_locked_ && !header_write_locked_) return;
  try {
    if (global_hdr_ && global_hdr_->GetDirty()) WriteHeader();
  } catch (...) {
    header_locked_ = header_write_locked_ = false;
    ReleaseTableLock(0);
    throw;
  }
  header_locked_ = header_write_locked_ = false;
  ReleaseTableLock(0);
}

// No header lock is taken here; the item comes from the image in memory.
std::uint32_t TDiskMgr::GlobalInterfaceGetHdrItem(std::uint32_t offset) {
  CheckOpen("TDiskMgr.GlobalInterfaceGetHdrItem");
  return global_hdr_->GlobalInterfaceGetHdrItem(offset);
}

void TDiskMgr::GlobalInterfaceSetHdrItem(std::uint32_t offset, std::uint32_t value) {
  CheckOpen("TDiskMgr.GlobalInterfaceSetHdrItem");
  global_hdr_->GlobalInterfaceSetHdrItem(offset, value);
}

// Fills the fixed fields, stores the SHA-1 of the current key (or of the default key when none is
// set), encodes the record and writes it straight to its fixed address.
void TDiskMgr::WriteSecurityHeader(TSecurityHeader& header) {
  CheckOpen("TDiskMgr.WriteSecurityHeader");
  header.RecSize = kSecurityHeaderSize;
  header.TimeWritten = QelNowAsDateTime();
  header.Word1 = 1;
  header.Word2 = 1;
  GetSHA1FromString(crypt_key_.empty() ? default_crypt_key_ : crypt_key_, header.Digest);
  std::uint8_t image[kSecurityHeaderSize];
  header.Encode(image);
  file_.WriteThroughQelFile(image, kSecurityHeaderAddress, kSecurityHeaderSize);
}

// A failed decode means the CRC does not match. A digest that differs from the current key's means
// the wrong key is in use; both raise kErrCorruption.
void TDiskMgr::ReadSecurityHeader(TSecurityHeader& header) {
  CheckOpen("TDiskMgr.ReadSecurityHeader");
  std::uint8_t image[kSecurityHeaderSize];
  file_.ReadThroughQelFile(image, kSecurityHeaderAddress, kSecurityHeaderSize);
  if (!header.Decode(image)) {
    QelDatabaseError(kErrCorruption, "TDiskMgr.ReadSecurityHeader", "The Security Header CRC is incorrect");
  }
  TSha1Digest expected;
  GetSHA1FromString(crypt_key_.empty() ? default_crypt_key_ : crypt_key_, expected);
  if (expected != header.Digest)
    QelDatabaseError(kErrCorruption, "TDiskMgr.ReadSecurityHeader", "The MasterKey is incorrect");
}

// ---------------------------------------------------------------------------
// Transfers and allocation

void TDiskMgr::ReadPages(std::uint32_t address, std::uint32_t count, std::uint32_t tableId,
                         std::uint32_t accessFlags, void* buffer) {
  // The size is computed in 64 bits so count times page size cannot wrap before it is checked.
  CheckOpen("TDiskMgr.ReadPages");
  const std::uint64_t size = std::uint64_t(count) * page_size_;
  if (size > kAddressLimit)
    QelDatabaseError(kErrSystemFileIO, "TDiskMgr.ReadPages", "Unable to seek for file read operation");
  file_.SeekAndReadQelFile(buffer, address, accessFlags, tableId, static_cast<std::uint32_t>(size));
}

void TDiskMgr::WritePages(std::uint32_t address, std::uint32_t count, std::uint32_t tableId,
                          std::uint32_t accessFlags, const void* buffer) {
  CheckOpen("TDiskMgr.WritePages");
  const std::uint64_t size = std::uint64_t(count) * page_size_;
  if (size > kAddressLimit)
    QelDatabaseError(kErrSystemFileIO, "TDiskMgr.WritePages", "Unable to seek for file write operation");
  file_.SeekAndWriteQelFile(buffer, address, accessFlags, tableId, static_cast<std::uint32_t>(size));
}

// The size is already 32-bit, so this transfer has no limit check of its own.
void TDiskMgr::ReadCustomSize(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                              std::uint32_t accessFlags, void* buffer) {
  CheckOpen("TDiskMgr.ReadCustomSize");
  file_.SeekAndReadQelFile(buffer, address, accessFlags, tableId, size);
}

void TDiskMgr::WriteCustomSize(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                               std::uint32_t accessFlags, const void* buffer) {
  CheckOpen("TDiskMgr.WriteCustomSize");
  file_.SeekAndWriteQelFile(buffer, address, accessFlags, tableId, size);
}

std::uint8_t* TDiskMgr::ReadCustomSizeByRef(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                                            std::uint32_t accessFlags) {
  CheckOpen("TDiskMgr.ReadCustomSizeByRef");
  return file_.SeekAndReadQelFileByRef(address, accessFlags, tableId, size);
}

void TDiskMgr::WriteCustomSizeByRef(std::uint32_t address, std::uint32_t size, std::uint32_t tableId,
                                    std::uint32_t accessFlags, const void* buffer) {
  CheckOpen("TDiskMgr.WriteCustomSizeByRef");
  file_.SeekAndWriteQelFileByRef(buffer, address, accessFlags, tableId, size);
}

// The header write scope holds the header lock, so the map pages and the header change together. A
// free run of `count` pages found by the map is overwritten; a result of 0 means no run was found,
// and the pages are appended instead. Either way the map entries are then set to this owner and
// usage.
std::uint32_t TDiskMgr::WriteNewPages(std::uint32_t tableId, std::uint32_t accessFlags, std::uint16_t usage,
                                      std::uint32_t count, const void* buffer) {
  CheckOpen("TDiskMgr.WriteNewPages");
  const std::uint16_t owner = CheckedOwner(tableId, "TDiskMgr.WriteNewPages");
  QEL_ASSERT(count > 0, "Page request of 0 pages");
  const std::uint64_t size = std::uint64_t(count) * page_size_;
  if (size >= kAddressLimit) QelDatabaseError(kErrFileSizeLimit, "TDiskMgr.WriteNewPages");
  HeaderWriteScope scope(*this);
  std::uint32_t address = map_page_mgr_->GetNextEmptyPageAddress(count);
  if (address != 0) {
    file_.SeekAndWriteQelFile(buffer, address, accessFlags, tableId, static_cast<std::uint32_t>(size));
  } else {
    address = file_.SeekAndAppendQelFile(buffer, static_cast<std::uint32_t>(size), accessFlags, tableId);
  }
  map_page_mgr_->AdjustMapPageFlags(MapEntryOf(owner, usage), address, count);
  return address;
}

// Appends the pages under the header write lock. No map entry is set here.
std::uint32_t TDiskMgr::AppendNewPages(const void* buffer, std::uint32_t count, std::uint32_t tableId,
                                       std::uint32_t accessFlags) {
  CheckOpen("TDiskMgr.AppendNewPages");
  const std::uint64_t size = std::uint64_t(count) * page_size_;
  if (size >= kAddressLimit) QelDatabaseError(kErrFileSizeLimit, "TDiskMgr.AppendNewPages");
  HeaderWriteScope scope(*this);
  return file_.SeekAndAppendQelFile(buffer, static_cast<std::uint32_t>(size), accessFlags, tableId);
}

// A count of 0 returns before any lock is taken. Otherwise the map entries are freed first, then
// each page is removed from the cache and zeroed through ReleasePage.
void TDiskMgr::ReleasePages(std::uint32_t address, std::uint32_t count) {
  CheckOpen("TDiskMgr.ReleasePages");
  if (count == 0) return;
  HeaderWriteScope scope(*this);
  map_page_mgr_->AdjustMapPageFlags(kMapEntryFree, address, count);
  const std::vector<std::uint8_t> zeros(page_size_, 0);
  for (std::uint32_t i = 0; i < count; ++i) file_.ReleasePage(address + i * page_size_, zeros.data());
}

// The map is changed and the header written before the pages are released, so a later failure in
// ReleasePage happens after the file already shows the pages as free.
void TDiskMgr::DeleteOwnedPages(std::uint32_t tableId, std::uint16_t usage, bool matchUsage) {
  CheckOpen("TDiskMgr.DeleteOwnedPages");
  const std::uint16_t owner = CheckedOwner(tableId, "TDiskMgr.DeleteOwnedPages");
  HeaderWriteScope scope(*this);
  const std::vector<std::uint32_t> freed = map_page_mgr_->FreeOwnedPages(owner, usage, matchUsage);
  if (global_hdr_->GetDirty()) WriteHeader();
  // Each freed page leaves the page cache (a dirty copy too) and is zeroed;
  // the owner's other pages stay cached.
  const std::vector<std::uint8_t> zeros(page_size_, 0);
  for (std::uint32_t address : freed) file_.ReleasePage(address, zeros.data());
}

// Takes a header read lock only when none is held, and releases it only in that case, on both the
// normal and the error path.
std::vector<std::uint32_t> TDiskMgr::ListPagesUsedByOwner(std::uint32_t tableId, std::uint16_t usage,
                                                          bool matchUsage) {
  CheckOpen("TDiskMgr.ListPagesUsedByOwner");
  const std::uint16_t owner = CheckedOwner(tableId, "TDiskMgr.ListPagesUsedByOwner");
  const bool had = header_locked_ || header_write_locked_;
  SetHeaderReadLock();
  std::vector<std::uint32_t> pages;
  try {
    pages = map_page_mgr_->ListPagesUsedByOwner(owner, usage, matchUsage);
  } catch (...) {
    if (!had) ReleaseHeaderLock();
    throw;
  }
  if (!had) ReleaseHeaderLock();
  return pages;
}

// The owner's pages must come in groups of `request` adjacent pages, which is enforced by
// assertion. Each group yields every whole block that fits in it. For example, with 4096-byte
// pages, request 1 and blockSize 1000, the blocks are start, +1000, +2000 and +3000; a block at
// +4000 would end past 4096.
void TDiskMgr::ListAllocatedFixedBlocks(std::uint32_t blockSize, std::uint32_t tableId, std::uint16_t usage,
                                        std::vector<std::uint32_t>& list) {
  QEL_ASSERT(blockSize != 0, "Invalid block size of 0 in ListAllocatedFixedBlocks");
  const std::uint32_t request = GetBestPageRequestSize(blockSize, page_size_) / page_size_;
  QEL_ASSERT(request >= 1, "Invalid request size returned from GetBestPageRequestSize");
  const std::vector<std::uint32_t> pages = ListPagesUsedByOwner(tableId, usage, true);
  const std::uint64_t groupSize = std::uint64_t(request) * page_size_;
  std::size_t i = 0;
  while (i < pages.size()) {
    const std::uint32_t start = pages[i];
    for (std::uint32_t k = 1; k < request; ++k) {
      QEL_ASSERT(i + k < pages.size() && pages[i + k] == start + k * page_size_,
                 "Invalid requestpage/pagelist sequence");
    }
    for (std::uint64_t off = 0; off + blockSize <= groupSize; off += blockSize) {
      list.push_back(static_cast<std::uint32_t>(start + off));
    }
    i += request;
  }
}

// Drops the owner's cached pages so they are read again; does nothing when the file is closed.
void TDiskMgr::NotifyPageChange(std::uint32_t tableId) {
  if (file_.CheckOpen()) file_.GetPageCache().ClearOwnedPages(static_cast<std::uint16_t>(tableId));
}

// Inside a transaction or write unit the logical end counts appended pages not yet committed;
// otherwise the physical size is used.
std::uint64_t TDiskMgr::GetFileSize() {
  if (!file_.CheckOpen()) QelDatabaseError(kErrInternal, "TDiskMgr.GetFileSize", "Unable to get file size");
  if (file_.GetTransactionActive() || file_.GetWriteUnitActive()) return file_.SeekQelEof();
  const std::int64_t size = file_.PhysicalFileSize();
  if (size < 0) QelDatabaseError(kErrInternal, "TDiskMgr.GetFileSize", "Unable to get file size");
  return std::uint64_t(size);
}

void TDiskMgr::CopyCurrentFile(const std::string& fileName) {
  CheckOpen("TDiskMgr.CopyCurrentFile");
  file_.CopyQelFile(fileName);
}

// Inside a transaction, the work is committed and a new transaction started, so the caller is
// still in one. Locks taken inside the old transaction are released by the commit.
void TDiskMgr::ForceToDisk() {
  CheckOpen("TDiskMgr.ForceToDisk");
  if (file_.GetTransactionActive()) {
    DiskCommit();
    DiskStartTransaction();
  }
  file_.FlushBuffers();
}

// ---------------------------------------------------------------------------
// TMapPageIO

void TDiskMgr::ReadMapPage(std::uint32_t address, std::uint8_t* buffer) {
  // Map pages bypass the cache and use no table id or access flags, so they are never enciphered
  // per table.
  file_.ReadThroughQelFile(buffer, address, page_size_);
}

void TDiskMgr::WriteMapPage(std::uint32_t address, const std::uint8_t* buffer) {
  file_.WriteThroughQelFile(buffer, address, page_size_);
}

// Returns the address where the map page was appended.
std::uint32_t TDiskMgr::AppendMapPage(const std::uint8_t* buffer) {
  return file_.SeekAndAppendQelFile(buffer, page_size_, 0, 0);
}

// The map manager judges page addresses against the logical end of file, not the physical one.
std::uint64_t TDiskMgr::MapFileSize() {
  return file_.SeekQelEof();
}

// ---------------------------------------------------------------------------
// Transactions

void TDiskMgr::DiskStartTransaction() {
  // Ends an open write unit first, so its changes are not part of the transaction. It remembers
  // the table locks held now so that commit or rollback keeps them. The header is marked stale so
  // the first lock taken in the transaction re-reads it.
  CheckOpen("TDiskMgr.DiskStartTransaction");
  ++lock_epoch_;
  // The changes made before are not part of the transaction.
  if (file_.GetWriteUnitActive()) EndWriteUnit();
  kept_table_locks_.clear();
  if (multi_user_ && table_lock_mgr_) kept_table_locks_ = table_lock_mgr_->HeldKinds();
  header_current_in_transaction_ = false;
  file_.StartTransaction();
}

// Raises kErrNoTransaction when no transaction is active.
void TDiskMgr::DiskCommit() {
  CheckOpen("TDiskMgr.DiskCommit");
  if (!file_.GetTransactionActive()) QelDatabaseError(kErrNoTransaction, "TDiskMgr.DiskCommit");
  // A read-only connection with pending writes is rolled back before the error is raised.
  if (read_only_ && file_.HasPendingWrites()) {
    // Nothing of the transaction may stay, in memory or in the file.
    DiskRollback();
    QelDatabaseError(kErrReadOnly, "TDiskMgr.DiskCommit",
                     "The database is open read-only: the transaction's changes were rolled back");
  }
  // A transaction that changed nothing (a SELECT) need not wait for readers.
  if (multi_user_ && table_lock_mgr_ && file_.HasPendingWrites()) table_lock_mgr_->UpgradeReadLocks();
  // Read locks taken in the transaction are upgraded to write locks only when there are writes to
  // commit.
  try {
    file_.Commit();
  } catch (...) {
    // The caches were dropped: take the header as the file now has it.
    ++rollback_count_;
    header_locked_ = header_write_locked_ = false;
    // After a failed commit the locks are ended and the header is re-read as best it can be, then
    // the commit's error is rethrown.
    EndTransactionLocks();
    try {
      SetHeaderReadLock();
      ReleaseHeaderLock();
    } catch (...) {
    }
    throw;
  }
  header_locked_ = header_write_locked_ = false;
  EndTransactionLocks();
}

// Counts the rollback, discards the file's pending changes, then ends the locks exactly as commit
// does.
void TDiskMgr::DiskRollback() {
  CheckOpen("TDiskMgr.DiskRollback");
  ++rollback_count_;
  header_current_in_transaction_ = false;
  file_.Rollback();
  header_locked_ = header_write_locked_ = false;
  EndTransactionLocks();
  // The header as the file now has it. The rollback is done: when another
  // connection holds the header's lock, the header is read at the next lock
  // taken instead (each reads it), and the rollback does not report a failure.
  try {
    SetHeaderReadLock();
    ReleaseHeaderLock();
  } catch (const EQelDatabaseError& e) {
    // Only a lock timeout is swallowed; any other error from re-reading the header goes on.
    if (e.GetErrorCode() != kErrLockTimeout) throw;
    // What the image holds was rolled back: it must never be written.
    if (global_hdr_) global_hdr_->SetDirty(false);
  }
}

// ---------------------------------------------------------------------------
// Locks

bool TDiskMgr::WriteUnitsAllowed() const {
  // A write unit needs a shared file, write access and an active journal, and is never opened
  // inside a transaction.
  return multi_user_ && !read_only_ && file_.GetJournalActive() && !file_.GetTransactionActive();
}

// True when some write lock is still held that the unit has not taken over, so a caller still
// needs the unit. table_lock_mgr_ must exist.
bool TDiskMgr::HoldsUnitOwnedWriteLock() const {
  for (const TLockItem& item : table_lock_mgr_->GetLocks().Items()) {
    if (item.LckType != kLockWrite) continue;
    if (std::find(unit_deferred_.begin(), unit_deferred_.end(), item.RqID) == unit_deferred_.end())
      return true;
  }
  return false;
}

// The deferred ids are swapped out first, so the list is empty even if ending the unit raises. The
// deferred locks are released only after the unit's writes are in the file, so another connection
// never sees half a unit.
void TDiskMgr::EndWriteUnit() {
  std::vector<std::uint32_t> ids;
  ids.swap(unit_deferred_);
  const auto releaseHeld = [&] {
    if (table_lock_mgr_)
      for (std::uint32_t id : ids) table_lock_mgr_->ReleaseLock(id);
  };
  try {
    file_.EndWriteUnit();
  } catch (...) {
    // Nothing of the unit is in the file and the caches were dropped: take
    // the header as the file has it.
    ++rollback_count_;
    releaseHeld();
    try {
      if (header_locked_ || header_write_locked_) {
        // With a header lock held, the header is re-read in place; otherwise a read lock is taken
        // and released just to load it.
        ReadHeader();
      } else {
        SetHeaderReadLock();
        ReleaseHeaderLock();
      }
    } catch (...) {
    }
    throw;
  }
  releaseHeld();
}

// Ends the current unit and opens a new one only if a caller still holds a write lock the unit
// does not own.
void TDiskMgr::FlushWriteUnit() {
  if (!file_.GetWriteUnitActive() || !table_lock_mgr_) return;
  EndWriteUnit();
  if (HoldsUnitOwnedWriteLock() && WriteUnitsAllowed()) file_.BeginWriteUnit();
}

// Returns the lock kind actually held, which may differ from `kind`.
int TDiskMgr::SetTableLock(std::uint32_t tableId, int kind) {
  if (!multi_user_ || !table_lock_mgr_) return kind;
  if (file_.GetWriteUnitActive()) {
    const auto held = std::find(unit_deferred_.begin(), unit_deferred_.end(), tableId);
    // A lock that the caller released during a write unit is still held for the unit. Retaking it
    // just hands it back to the caller and returns its current kind, with no new lock call.
    if (held != unit_deferred_.end()) {
      // Still write-held by the unit: the caller holds it again.
      unit_deferred_.erase(held);
      return table_lock_mgr_->QueryLockType(tableId);
    }
  }
  // Recorded before locking, so hot journal recovery runs only on a fresh lock.
  const bool newlyTaken = table_lock_mgr_->QueryLockType(tableId) == 0;
  if (file_.GetTransactionActive()) {
    // Inside a transaction, a write request still gets only a read lock (the returned kind says
    // so), plus the transaction lock on the table.
    transaction_lock_mgr_->SetWriteLock(tableId, 0);
    // Only read-locked until commit, which upgrades; a lock held from before
    // the transaction serves as it is.
    if (table_lock_mgr_->QueryLockType(tableId) == 0) table_lock_mgr_->SetReadLock(tableId, 1);
    // The lock exposes what others committed before it, appended pages
    // included: nothing may be judged against an older end of file
    // (invariant 1).
    file_.SyncTransactionFileSize();
  } else {
    // Outside a transaction, the requested kind is taken directly.
    if (kind == kLockWrite) {
      table_lock_mgr_->SetWriteLock(tableId, 0);
    } else {
      table_lock_mgr_->SetReadLock(tableId, 1);
    }
    // A write unit open under another table's lock began at an older end of
    // file; others may have appended since (this table's free blocks may lie
    // there).
    file_.SyncTransactionFileSize();
  }
  // On a recovery failure outside a transaction the new lock is released again. Inside a
  // transaction it stays until the transaction ends.
  if (newlyTaken) {
    // A writer that died mid-commit may have left its pages half written.
    try {
      file_.RecoverHotJournal();
    } catch (...) {
      if (!file_.GetTransactionActive()) table_lock_mgr_->ReleaseLock(tableId);
      throw;
    }
  }
  // A write lock outside a transaction opens a write unit when allowed. If that fails, a newly
  // taken lock is released.
  if (kind == kLockWrite && !file_.GetWriteUnitActive() && WriteUnitsAllowed()) {
    try {
      file_.BeginWriteUnit();
    } catch (...) {
      if (newlyTaken) table_lock_mgr_->ReleaseLock(tableId);
      throw;
    }
  }
  return table_lock_mgr_->QueryLockType(tableId);
}

// Inside a transaction nothing is released. Dropping the table from the kept list means even a
// lock held from before the transaction goes when the transaction ends.
void TDiskMgr::ReleaseTableLock(std::uint32_t tableId) {
  if (!multi_user_ || !table_lock_mgr_) return;
  if (file_.GetTransactionActive()) {
    // Given up inside a transaction: a lock held from before it goes when
    // the transaction ends, as the transaction's own do.
    kept_table_locks_.erase(std::remove_if(kept_table_locks_.begin(), kept_table_locks_.end(),
                                           [&](const auto& k) { return k.first == tableId; }),
                            kept_table_locks_.end());
    return;
  }
  // A write lock is deferred to the write unit, not released. When no caller-held write lock is
  // left, the unit ends, which also releases the deferred locks.
  if (file_.GetWriteUnitActive() && table_lock_mgr_->QueryLockType(tableId) == kLockWrite) {
    if (std::find(unit_deferred_.begin(), unit_deferred_.end(), tableId) == unit_deferred_.end())
      unit_deferred_.push_back(tableId);
    if (!HoldsUnitOwnedWriteLock()) EndWriteUnit();
    return;
  }
  table_lock_mgr_->ReleaseLock(tableId);
}

// Inside a transaction only locks held from before it are reported; locks taken in the transaction
// count as 0.
int TDiskMgr::HeldTableLock(std::uint32_t tableId) const {
  if (!multi_user_ || !table_lock_mgr_) return 0;
  if (!file_.GetTransactionActive()) return table_lock_mgr_->QueryLockType(tableId);
  for (const auto& k : kept_table_locks_)
    if (k.first == tableId) return k.second;
  return 0;
}

// A single-user file always reports a read lock.
int TDiskMgr::QueryTableLockStatus(std::uint32_t tableId) const {
  if (!multi_user_ || !table_lock_mgr_) return kLockRead;
  return table_lock_mgr_->QueryLockType(tableId);
}

// Single-user files report a write lock without locking. Inside a transaction the table's
// transaction lock is taken as well.
int TDiskMgr::SetRecordLock(std::uint32_t recordAddress, std::uint32_t tableId) {
  if (!multi_user_ || !record_lock_mgr_) return kLockWrite;
  if (file_.GetTransactionActive()) transaction_lock_mgr_->SetWriteLock(tableId, 0);
  record_lock_mgr_->SetWriteLock(recordAddress, 0);
  file_.SyncTransactionFileSize();
  return record_lock_mgr_->QueryLockType(recordAddress);
}

// Inside a transaction, record locks stay until the transaction ends.
void TDiskMgr::ReleaseRecordLock(std::uint32_t recordAddress) {
  if (!multi_user_ || !record_lock_mgr_ || file_.GetTransactionActive()) return;
  record_lock_mgr_->ReleaseLock(recordAddress);
}

int TDiskMgr::QueryRecordLockStatus(std::uint32_t recordAddress) const {
  if (!multi_user_ || !record_lock_mgr_) return kLockRead;
  return record_lock_mgr_->QueryLockType(recordAddress);
}

// With nothing kept, every lock is released. Otherwise the table locks held from before the
// transaction survive while record and transaction locks go, and a write unit is reopened if one
// of the kept locks is a write lock.
void TDiskMgr::EndTransactionLocks() {
  header_current_in_transaction_ = false;
  std::vector<std::pair<std::uint32_t, int>> keep;
  keep.swap(kept_table_locks_);
  if (keep.empty() || !table_lock_mgr_) {
    ReleaseAllLocks();
    return;
  }
  ++lock_epoch_;
  unit_deferred_.clear();
  table_lock_mgr_->ReleaseAllLocksExcept(keep);
  if (record_lock_mgr_) record_lock_mgr_->ReleaseAllLocks();
  if (transaction_lock_mgr_) transaction_lock_mgr_->ReleaseAllLocks();
  if (HoldsUnitOwnedWriteLock() && WriteUnitsAllowed() && !file_.GetWriteUnitActive()) file_.BeginWriteUnit();
}

// A failure to end the write unit is saved until every lock manager has released its locks, so no
// lock is left behind, and then it is rethrown.
void TDiskMgr::ReleaseAllLocks() {
  header_current_in_transaction_ = false;
  ++lock_epoch_;
  kept_table_locks_.clear();
  std::exception_ptr failure;
  if (file_.GetWriteUnitActive()) {
    try {
      EndWriteUnit();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  unit_deferred_.clear();
  if (table_lock_mgr_) table_lock_mgr_->ReleaseAllLocks();
  if (record_lock_mgr_) record_lock_mgr_->ReleaseAllLocks();
  if (transaction_lock_mgr_) transaction_lock_mgr_->ReleaseAllLocks();
  if (failure) std::rethrow_exception(failure);
}

// Only a shared file has a user monitor to ask.
void TDiskMgr::GetCurrentUsers(std::vector<std::string>& strings) {
  if (!multi_user_ || !user_monitor_) {
    QelDatabaseError(kErrReadOnly, "TDiskMgr.GetCurrentUsers",
                     "Connection details unavailable for read only database files");
  }
  user_monitor_->GetCurrentUsers(strings);
}

// ---------------------------------------------------------------------------
// Checks and dumps

bool TDiskMgr::DebugCheckStatus() {
  // One map page covers n pages, so the expected count is the page count divided by n, rounded up.
  // For example, 2500 pages with n = 1000 give 3. A mismatch is noted in debug_strings_ when that
  // list is set.
  CheckOpen("TDiskMgr.DebugCheckStatus");
  const std::uint64_t pages = GetFileSize() / page_size_;
  const std::uint64_t n = map_page_mgr_->GetEntriesPerMap();
  const bool ok = global_hdr_->GetMapPageCount() == (pages + n - 1) / n;
  if (!ok && debug_strings_) debug_strings_->push_back("Map page count/file size out of sync");
  return ok;
}

// Nothing is dumped without debug_strings_. The header read lock is taken and released only when
// no header lock was held before.
void TDiskMgr::DebugDumpStatus() {
  CheckOpen("TDiskMgr.DebugDumpStatus");
  if (!debug_strings_) return;
  const bool had = header_locked_ || header_write_locked_;
  SetHeaderReadLock();
  try {
    map_page_mgr_->DumpMaps(*debug_strings_);
  } catch (...) {
    if (!had) ReleaseHeaderLock();
    throw;
  }
  if (!had) ReleaseHeaderLock();
}

}  // namespace qel
