// The rollback journal: writing the originals of a commit's pages, the commit
// point, and rolling a hot journal back (layout and order in qeldisk_journal.h).
#include "storage/qeldisk_journal.h"

#include <algorithm>
#include <cstring>

#include "platform/os/osfileops.h"
#include "platform/os/ossystem.h"
#include "storage/qelcommon_env.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcrypt.h"
#include "storage/qellockmgrunit.h"

namespace qel {

namespace {

constexpr char kMagic[8] = {'Q', 'e', 'l', 'J', 'r', 'n', 'l', 1};
constexpr std::uint32_t kVersion = 1;
// Each record is 4 bytes of address, 4 of length and 4 of checksum around the page data.
constexpr std::uint32_t kRecordOverhead = 12;
// The floor that SetLockWait clamps to, so a short retry setting never makes a commit give up on a
// live writer quickly.
constexpr int kMinLockWaitMs = 5000;
constexpr std::uint32_t kLockPollMs = 2;
// Header flag bit 0: a rollback must cut the database back to the old size.
constexpr std::uint32_t kFlagExtends = 1;

// Little-endian helpers: byte 0 holds the lowest bits. Get32 reads from byte 3 down, so the bytes
// 01 00 00 00 give 1.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Checksum of one record: CRC-32 of address, length and data, xor the salt.
std::uint32_t RecordChecksum(const std::uint8_t* record, std::uint32_t pageSize, std::uint32_t salt) {
  // The 8 + pageSize bytes cover the address, the length and the data but not the checksum field
  // itself. Xoring the salt makes a stale record left over from a commit with a different salt
  // fail the check.
  return CalcCRC(record, 8 + pageSize) ^ salt;
}

struct JournalHeader {
  std::uint32_t PageSize = 0;
  os::FileIdentity Identity;
  std::uint64_t OldSize = 0;
  std::uint32_t RecordCount = 0;
  std::uint32_t Salt = 0;
  std::uint32_t Flags = 0;

  void Encode(std::uint8_t* p) const {
    std::memset(p, 0, kJournalHeaderSize);
    std::memcpy(p, kMagic, 8);
    Put32(p + 8, kVersion);
    Put32(p + 12, PageSize);
    Put64(p + 16, Identity.device);
    Put64(p + 24, Identity.inode);
    Put64(p + 32, OldSize);
    Put32(p + 40, RecordCount);
    Put32(p + 44, Salt);
    Put32(p + 48, Flags);
    // The CRC covers bytes 0..59; bytes 52..59 are zero from the memset.
    Put32(p + 60, CalcCRC(p, 60));
  }
  bool Decode(const std::uint8_t* p) {
    // Magic and version are checked before the CRC. The fields are assigned only once both checks
    // pass, so a failed decode leaves the struct at its defaults.
    if (std::memcmp(p, kMagic, 8) != 0 || Get32(p + 8) != kVersion) return false;
    if (Get32(p + 60) != CalcCRC(p, 60)) return false;
    PageSize = Get32(p + 12);
    Identity.device = Get64(p + 16);
    Identity.inode = Get64(p + 24);
    OldSize = Get64(p + 32);
    RecordCount = Get32(p + 40);
    Salt = Get32(p + 44);
    Flags = Get32(p + 48);
    return true;
  }
};

[[noreturn]] void JournalIOError(const char* place, const std::string& what) {
  // Appends the operating system's message to the text; QelDatabaseError does not return here.
  QelDatabaseError(kErrSystemFileIO, place, what + ": " + GetOSErrorMsg());
}

}  // namespace

// ---------------------------------------------------------------------------
// TCommitBatch

void TCommitBatch::Add(std::uint32_t address, const void* data, std::uint32_t size) {
  // A zero-length write adds nothing.
  if (size == 0) return;
  const std::size_t offset = data_.size();
  data_.insert(data_.end(), static_cast<const std::uint8_t*>(data),
               static_cast<const std::uint8_t*>(data) + size);
  if (!writes_.empty()) {
    Write& last = writes_.back();
    // Merging needs three things: the previous write was copied, not referenced; it ends exactly
    // where this one starts, both in the file and in data_; and the combined size still fits in 32
    // bits. Example: Add(100, a, 20) then Add(120, b, 10) leaves one write of 30 bytes at address
    // 100.
    if (last.External == nullptr && std::uint64_t(last.Address) + last.Size == address &&
        last.Offset + last.Size == offset && std::uint64_t(last.Size) + size <= UINT32_MAX) {
      last.Size += size;
      return;
    }
  }
  writes_.push_back(Write{address, size, offset, nullptr});
}

void TCommitBatch::SortFrom(std::size_t first) {
  // An empty or out-of-range tail is left as it is.
  if (first >= writes_.size()) return;
  std::sort(writes_.begin() + static_cast<std::ptrdiff_t>(first), writes_.end(),
            [](const Write& a, const Write& b) { return a.Address < b.Address; });
}

void TCommitBatch::AddRef(std::uint32_t address, const void* data, std::uint32_t size) {
  if (size == 0) return;
  // A referenced write is never merged. Its Offset is unused because Data() reads External
  // instead.
  writes_.push_back(Write{address, size, 0, static_cast<const std::uint8_t*>(data)});
}

// ---------------------------------------------------------------------------
// TQelJournal

TQelJournal::~TQelJournal() {
  Detach();
}

std::string TQelJournal::PathFor(const std::string& databasePath) {
  // Example: "data.qel" gives "data.qel-journal".
  return databasePath + "-journal";
}

void TQelJournal::Attach(os::File* database, std::uint32_t pageSize) {
  database_ = database;
  page_size_ = pageSize;
  path_ = PathFor(database->Path());
}

void TQelJournal::SetLockWait(int retryCount, int intervalMs) {
  // A retry count below 1 counts as 1 and a negative interval as 0. The product is taken in long
  // long and clamped to 5 s..600 s, so 10 tries of 100 ms give 5000 ms.
  const long long wanted = static_cast<long long>(std::max(retryCount, 1)) * std::max(intervalMs, 0);
  lock_wait_ms_ = static_cast<int>(std::clamp<long long>(wanted, kMinLockWaitMs, 600000));
}

void TQelJournal::Detach() noexcept {
  // A size of 0 means the journal exists but is empty. The lock is only tried, never waited for,
  // because Detach must not block.
  if (database_ != nullptr && !locked_ && os::FileSizeOf(path_) == 0 && AcquireLock(false)) {
    // Only an empty journal goes: a hot one stays for the next connection.
    if (os::FileSizeOf(path_) == 0) os::DeleteFile(path_);
    ReleaseLock();
  }
  journal_file_.Close();
  record_count_ = 0;
  database_ = nullptr;
  lock_file_ = nullptr;
}

bool TQelJournal::AcquireLock(bool wait) {
  // With no lock file no other connection shares the database, so the lock is granted at once.
  if (lock_file_ == nullptr) {
    locked_ = true;
    return true;
  }
  // A waiting caller polls every kLockPollMs until the deadline; with wait false, exactly one
  // attempt is made.
  const std::uint64_t deadline = os::MonotonicMs() + static_cast<std::uint64_t>(lock_wait_ms_);
  for (;;) {
    if (lock_file_->Lock(kJournalLockAddr, 1)) {
      locked_ = true;
      return true;
    }
    if (!wait || os::MonotonicMs() >= deadline) return false;
    os::SleepMs(kLockPollMs);
  }
}

void TQelJournal::ReleaseLock() noexcept {
  // Releasing twice is harmless: the second call returns here.
  if (!locked_) return;
  locked_ = false;
  if (lock_file_ != nullptr) lock_file_->Unlock(kJournalLockAddr, 1);
}

void TQelJournal::RemoveJournalFile() noexcept {
  journal_file_.Close();
  os::DeleteFile(path_);
}

bool TQelJournal::RecoverIfHot() {
  if (database_ == nullptr) return false;
  // The common case costs one stat: no journal, or an empty one, means nothing to roll back.
  if (os::FileSizeOf(path_) <= 0) return false;
  if (!AcquireLock(true)) {
    QelDatabaseError(kErrLockTimeout, "TQelJournal.RecoverIfHot", "The journal lock could not be obtained");
  }
  try {
    // The lock is released on both the normal path and the exception path.
    const bool done = RecoverLocked();
    ReleaseLock();
    return done;
  } catch (...) {
    ReleaseLock();
    throw;
  }
}

bool TQelJournal::RecoverLocked() {
  static const char* const kPlace = "TQelJournal.RecoverIfHot";
  const std::int64_t size = os::FileSizeOf(path_);
  // Checked again under the lock: a connection that held it while this one waited may already have
  // rolled back and emptied the journal.
  if (size <= 0) return false;
  os::File journal;
  if (!journal.Open(path_, os::Access::Read, os::Share::Shared)) {
    // The file vanishing between the size check and the open counts as nothing to do.
    if (os::FileSizeOf(path_) <= 0) return false;
    JournalIOError(kPlace, "The journal could not be opened");
  }
  std::uint8_t head[kJournalHeaderSize];
  JournalHeader header;
  os::FileIdentity identity;
  if (!database_->Identity(identity)) JournalIOError(kPlace, "The database file could not be examined");
  // Example: a page size of 4096 gives records of 4108 bytes.
  const std::uint64_t recordSize = std::uint64_t(kRecordOverhead) + page_size_;
  // OldSize must be a whole number of pages and below 4 GiB, since every record address is a
  // 32-bit byte offset.
  const bool applies = size >= std::int64_t(kJournalHeaderSize) &&
                       journal.ReadAt(head, kJournalHeaderSize, 0) == std::int64_t(kJournalHeaderSize) &&
                       header.Decode(head) && header.PageSize == page_size_ && header.Identity == identity &&
                       header.OldSize % page_size_ == 0 && header.OldSize < (std::uint64_t(1) << 32);
  if (!applies) {
    // Torn before its writer touched the database, or written for another
    // file: never applied.
    journal.Close();
    os::DeleteFile(path_);
    return false;
  }

  // A writable descriptor of the database.
  os::File own;
  os::File* db = database_;
  // A connection that opened the database read-only rolls back through a second descriptor that it
  // opens for writing.
  if (database_->GetAccess() == os::Access::Read) {
    if (os::IsMarkedReadOnly(database_->Path()) ||
        !own.Open(database_->Path(), os::Access::ReadWrite, os::Share::Shared)) {
      QelDatabaseError(kErrLockOrTransaction, kPlace,
                       "The database has an unfinished commit that must be rolled back before it can be "
                       "read, and this connection cannot write to the file: open it once with write access");
    }
    db = &own;
  }

  // Only whole records that fit in the file are counted, and never more than the header declares.
  // Example: a 64-byte header followed by 2.5 records gives 2.
  const std::uint64_t records = (std::uint64_t(size) - kJournalHeaderSize) / recordSize;
  const std::uint64_t count = std::min<std::uint64_t>(header.RecordCount, records);
  std::vector<std::uint8_t> record(recordSize);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = kJournalHeaderSize + i * recordSize;
    if (journal.ReadAt(record.data(), recordSize, at) != std::int64_t(recordSize)) break;
    const std::uint32_t address = Get32(record.data());
    const std::uint32_t length = Get32(record.data() + 4);
    // A record with a wrong length, a misaligned address, a page not wholly below the old size, or
    // a bad checksum ends the replay; nothing after it is applied.
    if (length != page_size_ || address % page_size_ != 0 ||
        std::uint64_t(address) + length > header.OldSize ||
        Get32(record.data() + 8 + page_size_) != RecordChecksum(record.data(), page_size_, header.Salt)) {
      break;
    }
    if (!db->WriteAt(record.data() + 8, length, address)) {
      QelDatabaseError(kErrDiskIO, kPlace, "Unable to complete file write operation");
    }
  }
  const std::int64_t dbSize = db->Size();
  if (dbSize < 0) JournalIOError(kPlace, "The database file could not be examined");
  // The file is cut back only when the flag is set and the file actually grew past the old size.
  if ((header.Flags & kFlagExtends) != 0 && std::uint64_t(dbSize) > header.OldSize &&
      !db->Truncate(header.OldSize)) {
    JournalIOError(kPlace, "The database file could not be cut to its size before the commit");
  }
  // The restored pages must be on disk before the journal is invalidated below.
  if (!db->Flush()) QelDatabaseError(kErrSystemFileIO, kPlace, "The file buffers could not be flushed");
  journal.Close();
  // The database now holds the old state on disk: the journal may go.
  os::File writable;
  if (writable.Open(path_, os::Access::ReadWrite, os::Share::Shared)) {
    // The journal is emptied and flushed before deletion, so that if deletion fails, the 0-byte
    // file left behind is no longer hot.
    if (!writable.Truncate(0) || !writable.Flush())
      JournalIOError(kPlace, "The journal could not be emptied");
    writable.Close();
  }
  // A failed delete is an error only when the journal still has content.
  if (!os::DeleteFile(path_) && os::FileSizeOf(path_) > 0) {
    JournalIOError(kPlace, "The journal could not be removed");
  }
  return true;
}

void TQelJournal::Begin(const TCommitBatch& batch) {
  static const char* const kPlace = "TQelJournal.Begin";
  if (!AcquireLock(true)) {
    QelDatabaseError(kErrLockTimeout, kPlace, "The journal lock could not be obtained");
  }
  try {
    // A journal left by a writer that died must not be overwritten.
    RecoverLocked();

    const std::int64_t dbSize = database_->Size();
    if (dbSize < 0) JournalIOError(kPlace, "The database file could not be examined");
    // The size before the commit. Rollback truncates back to it, and pages at or beyond it have no
    // original content to save.
    old_size_ = std::uint64_t(dbSize);
    JournalHeader header;
    header.PageSize = page_size_;
    if (!database_->Identity(header.Identity))
      JournalIOError(kPlace, "The database file could not be examined");
    header.OldSize = old_size_;
    // A fresh salt for each commit ties every record checksum to this header.
    header.Salt = static_cast<std::uint32_t>(QelRandom(UINT32_MAX));

    // Every page below the old size that the commit overwrites, once.
    std::vector<std::uint32_t> pages;
    for (const TCommitBatch::Write& w : batch.Writes()) {
      // Pages touched by each write, limited to pages wholly below the old size. Example: page
      // size 4096, address 4000, size 200 gives pages 0 and 1, provided the old size is at least
      // 8192.
      const std::uint64_t first = w.Address / page_size_;
      const std::uint64_t end = (std::uint64_t(w.Address) + w.Size + page_size_ - 1) / page_size_;
      const std::uint64_t limit = std::min<std::uint64_t>(end, old_size_ / page_size_);
      for (std::uint64_t p = first; p < limit; ++p) pages.push_back(static_cast<std::uint32_t>(p));
    }
    extends_ = false;
    for (const TCommitBatch::Write& w : batch.Writes()) {
      // Any write that reaches past the old size means a rollback must truncate.
      if (std::uint64_t(w.Address) + w.Size > old_size_) extends_ = true;
    }
    batch.Spilled().ForEach([&](std::uint32_t page, TSpillTable::Entry) {
      // A spilled page that does not lie wholly below the old size is not journaled; it only sets
      // the extends flag.
      if ((std::uint64_t(page) + 1) * page_size_ > old_size_) {
        extends_ = true;
      } else {
        pages.push_back(page);
      }
    });
    header.Flags = extends_ ? kFlagExtends : 0;
    // Writes that share a page would list it more than once, so the list is sorted and
    // deduplicated to keep one record per page.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    header.RecordCount = static_cast<std::uint32_t>(pages.size());

    const std::size_t recordSize = kRecordOverhead + page_size_;
    // A negative size means the journal is absent, so it is created new; an existing empty journal
    // is reopened. Only a created file needs its folder flushed.
    const bool created = os::FileSizeOf(path_) < 0;
    const bool opened = created ? journal_file_.Create(path_, os::Share::Shared, os::CreateMode::New)
                                : journal_file_.Open(path_, os::Access::ReadWrite, os::Share::Shared);
    if (!opened) JournalIOError(kPlace, "The journal could not be created");
    // Written in chunks of at most kChunkPages records through one reused
    // buffer, so that a large commit needs no image of its whole journal.
    // A small commit takes buffers of its own size only.
    const std::size_t chunkPages = std::clamp<std::size_t>(pages.size(), 1, 64);
    chunk_.resize(std::max(kJournalHeaderSize + chunkPages * recordSize, chunk_.size()));
    run_.resize(std::max(chunkPages * std::size_t(page_size_), run_.size()));
    // The header goes at the start of the first chunk and is written together with the first
    // records.
    header.Encode(chunk_.data());
    std::size_t fill = kJournalHeaderSize;  // bytes of chunk_ waiting to be written
    std::uint64_t written = 0;              // journal bytes written so far
    const auto writeChunk = [&] {
      // Each chunk is written at the running offset, which advances by the bytes just written.
      if (!journal_file_.WriteAt(chunk_.data(), fill, written)) {
        QelDatabaseError(kErrDiskIO, kPlace,
                         "Unable to complete file write operation (journal): " + GetOSErrorMsg());
      }
      written += fill;
      fill = 0;
    };
    std::size_t i = 0;
    while (i < pages.size()) {
      // A run of adjacent pages (at most a chunk) is read at once.
      std::size_t j = i + 1;
      while (j < pages.size() && j - i < chunkPages && pages[j] == pages[j - 1] + 1) ++j;
      const std::size_t runBytes = (j - i) * std::size_t(page_size_);
      if (database_->ReadAt(run_.data(), runBytes, std::uint64_t(pages[i]) * page_size_) !=
          std::int64_t(runBytes)) {
        QelDatabaseError(kErrDiskIO, kPlace, "Unable to complete file read operation");
      }
      for (std::size_t k = i; k < j; ++k) {
        // The chunk is written out whenever the next record would not fit in it.
        if (fill + recordSize > chunk_.size()) writeChunk();
        std::uint8_t* rec = chunk_.data() + fill;
        Put32(rec, pages[k] * page_size_);
        Put32(rec + 4, page_size_);
        std::memcpy(rec + 8, run_.data() + (k - i) * page_size_, page_size_);
        Put32(rec + 8 + page_size_, RecordChecksum(rec, page_size_, header.Salt));
        fill += recordSize;
      }
      i = j;
    }
    if (fill > 0) writeChunk();
    // Set only after every record is written, so RollBackFromJournal never reads records that do
    // not exist.
    record_count_ = header.RecordCount;
    if (!journal_file_.Flush()) JournalIOError(kPlace, "The journal could not be flushed");
    // Flushing the folder makes the new journal's directory entry durable along with its contents.
    if (created && !os::FlushDirectory(os::DirectoryOf(path_))) {
      JournalIOError(kPlace, "The journal's folder could not be flushed");
    }
  } catch (...) {
    // The database is untouched; a partial journal is emptied or left torn
    // (a torn journal is never applied, and the database holds what it held).
    if (journal_file_.IsOpen()) {
      // Emptying the partial journal keeps it from being treated as hot. If the truncate fails,
      // the checksums and the bounds checks still keep a torn journal from being applied.
      journal_file_.Truncate(0);
      journal_file_.Close();
    }
    record_count_ = 0;
    ReleaseLock();
    throw;
  }
}

void TQelJournal::End() {
  // Truncating to 0 bytes is the commit point: from here on, the new state stands.
  const bool invalidated = journal_file_.Truncate(0);
  if (!invalidated) {
    // The reason is captured before Abort, whose own file calls could replace the OS error
    // message.
    const std::string reason = GetOSErrorMsg();
    // The database holds the new state but the journal still says old: make
    // the file agree with what the caller is told.
    Abort();
    QelDatabaseError(kErrSystemFileIO, "TQelJournal.End", "The journal could not be emptied: " + reason);
  }
  journal_file_.Close();
  record_count_ = 0;
  ReleaseLock();
}

bool TQelJournal::RollBackFromJournal() noexcept {
  // The records this connection has just written and flushed: read back from
  // the journal file (still open) and put over the database.
  if (!journal_file_.IsOpen()) return false;
  const std::size_t recordSize = kRecordOverhead + page_size_;
  std::vector<std::uint8_t> rec(recordSize);
  // The records are read back without a checksum check because this connection has just written
  // and flushed them. Any read or write failure returns false and leaves the journal hot.
  for (std::uint32_t i = 0; i < record_count_; ++i) {
    const std::uint64_t at = kJournalHeaderSize + std::uint64_t(i) * recordSize;
    if (journal_file_.ReadAt(rec.data(), recordSize, at) != std::int64_t(recordSize)) return false;
    if (!database_->WriteAt(rec.data() + 8, page_size_, Get32(rec.data()))) return false;
  }
  const std::int64_t size = database_->Size();
  if (size < 0) return false;
  // Truncation mirrors recovery: the file is cut back only when the commit extended it and the
  // file is larger than the old size.
  if (extends_ && std::uint64_t(size) > old_size_ && !database_->Truncate(old_size_)) return false;
  return database_->Flush();
}

void TQelJournal::Abort() noexcept {
  // The journal is invalidated only after a successful rollback; otherwise it stays for the next
  // connection's recovery.
  if (RollBackFromJournal() && journal_file_.IsOpen()) journal_file_.Truncate(0);
  // Otherwise the journal stays hot and the next connection that takes a
  // lock restores the old state from it.
  journal_file_.Close();
  record_count_ = 0;
  ReleaseLock();
}

}  // namespace qel
