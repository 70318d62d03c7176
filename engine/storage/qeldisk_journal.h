// TQelJournal: the rollback journal that makes a commit all or nothing.
//
// The journal of a database is the file "<database path>-journal" beside it.
// Between commits it is absent or 0 bytes long; a journal longer than that
// holds the original content of the pages a commit is overwriting.
//
// Byte layout (all integers little-endian):
//
//   Header, 64 bytes at offset 0:
//     0   8  magic "QelJrnl" followed by byte 1
//     8   4  format version, 1
//     12  4  page size of the database
//     16  8  device of the database file  } the database's identity: a journal
//     24  8  inode of the database file   } found beside another file is not applied
//     32  8  size of the database file before the commit (the old size)
//     40  4  record count
//     44  4  salt: a random value of this commit, mixed into every record checksum
//     48  4  flags: bit 0 = the commit writes beyond the old size, so a rollback
//            cuts the file back to it (a commit that does not append leaves
//            the size alone: another connection may append meanwhile)
//     52  8  zero
//     60  4  CRC-32 of bytes 0..59
//   Records, from offset 64, each 12 + page size bytes:
//     0   4  address of the page in the database (a multiple of the page size;
//            the page lies wholly below the old size)
//     4   4  length, equal to the page size
//     8   n  the page's original bytes as stored (an enciphered page stays enciphered)
//     8+n 4  CRC-32 of the address, length and data, exclusive-or the salt
//
// Commit order (TQelFile::Commit; REQUIRES the connection holds the write
// locks of everything its transaction changed):
//   (1) the caches' writes are collected in memory (TCommitBatch: the block
//       cache's ranges copied, the page cache's pages referred to in place);
//       nothing reaches the file;
//   (2) Begin: the journal lock is taken (byte kJournalLockAddr of the lock
//       file); a journal left by a writer that died is rolled back first;
//   (3) Begin: the journal is written (header and the original of every page
//       below the old size that the commit overwrites) and flushed
//       (fdatasync); a journal file just created also has its folder flushed;
//   (4) the database is written and flushed;
//   (5) End, the commit point: the journal is truncated to 0 bytes;
//   (6) End: the journal lock is released.
// A failure in (2) or (3) leaves the database untouched. A failure in (4) or
// (5) rolls the database back from the journal (Abort: the originals written,
// the file cut to its old size if the commit extended it, flushed), then the journal is truncated; the
// error goes on after that.
//
// Recovery (RecoverIfHot), run by every connection at open and whenever it
// newly takes a lock, before it reads anything under that lock:
//   (1) the journal is absent or 0 bytes long: nothing to do (one stat);
//   (2) the journal lock is taken, waiting while a live writer commits: a
//       journal whose writer holds the lock is never touched;
//   (3) the header is checked (magic, version, page size, identity,
//       checksum); a journal that fails is not applied (its writer died before
//       the database was touched, or it belongs to another file) and is removed;
//   (4) the records are written back in order, stopping at the first whose
//       checksum or bounds fail; the database is cut to the old size when
//       the commit extended it, and flushed;
//   (5) the journal is truncated, flushed and removed; the lock is released.
// A read-only connection rolls back through a second, writable descriptor;
// when the file is marked read-only or cannot be opened for writing it fails
// with 10250 instead of reading a mixed file.
//
// Invariants:
//   (1) no byte of the database is overwritten by a commit before the journal
//       holding its original is flushed;
//   (2) a journal is invalidated only after the database holds, flushed,
//       either the whole new state or the whole old state;
//   (3) a live writer holds the journal lock from (2) to (6), so a journal is
//       taken as hot only when its writer is gone; recovery runs under the
//       journal lock, which every connection must pass before it reads;
//   (4) whoever holds the journal lock waits for no other lock, so the lock
//       cannot be part of a deadlock.
//
// Guarantees, with the journal on:
//   - the writer killed at any moment: the next connection finds the old or
//     the new state, never a mix;
//   - a write or flush failing during commit: the file holds the old state
//     when the error reaches the caller; if the rollback's own writes fail
//     too, the journal stays and the next connection restores the old state;
//   - power loss: the old or the new state, provided the disk honours
//     fdatasync; the truncation that marks the commit point is not flushed,
//     so the last commit before a power loss may come back rolled back.
// With the journal off (TQelFile::SetJournalActive(false)) none of this
// holds: a kill or a failed write during commit can leave a mixed file.
// Limits: the journal is found by the path the database was opened with, so
// every program sharing a database must use the same path (as for its lock
// file). Writes made outside a transaction are not journaled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/osfile.h"
#include "storage/qeldisk_cache.h"

namespace qel {

// The journal lock: one byte of the lock file (see the lock address plan in
// qellockmgrunit.h).
inline constexpr std::uint64_t kJournalLockAddr = 0x1FFD000;

inline constexpr std::uint32_t kJournalHeaderSize = 64;

// The writes of one commit in the order the caches issued them. A write is
// either copied into the batch (Add; one that continues the previous copied
// write is merged with it), referred to where it lies (AddRef: the page
// cache's own buffers, which stay put until the next call on the cache, so a
// commit does not copy every dirty page). The pages the transaction spilled
// (SetSpilled: the page cache's table of them, as stored in the connection's
// spill file) are written after every other write, in address order; they
// never overlap a page written through the page cache.
class TCommitBatch {
 public:
  struct Write {
    std::uint32_t Address;
    std::uint32_t Size;
    std::size_t Offset;            // into the batch's data, when External is null
    const std::uint8_t* External;  // the caller's bytes, or null
  };
  void Clear() {
    writes_.clear();
    data_.clear();
    spilled_.Clear();
  }
  void Add(std::uint32_t address, const void* data, std::uint32_t size);
  // REQUIRES: `data` stays valid and unchanged until the batch is cleared.
  void AddRef(std::uint32_t address, const void* data, std::uint32_t size);
  // The pages are numbered in pages of the database's page size.
  void SetSpilled(TSpillTable&& pages) { spilled_ = std::move(pages); }
  const TSpillTable& Spilled() const { return spilled_; }
  // Orders the writes from index `first` on by address. REQUIRES: those
  // writes do not overlap (their order does not matter).
  void SortFrom(std::size_t first);
  bool Empty() const { return writes_.empty() && spilled_.Count() == 0; }
  const std::vector<Write>& Writes() const { return writes_; }
  const std::uint8_t* Data(const Write& w) const {
    return w.External != nullptr ? w.External : data_.data() + w.Offset;
  }

 private:
  std::vector<Write> writes_;
  std::vector<std::uint8_t> data_;
  TSpillTable spilled_;
};

class TQelJournal {
 public:
  TQelJournal() = default;
  ~TQelJournal();
  TQelJournal(const TQelJournal&) = delete;
  TQelJournal& operator=(const TQelJournal&) = delete;

  static std::string PathFor(const std::string& databasePath);

  // Binds the journal to an open database file (not owned).
  void Attach(os::File* database, std::uint32_t pageSize);
  // Removes an empty journal when the journal lock can be had at once; forgets
  // the database and the lock file.
  void Detach() noexcept;
  bool IsAttached() const { return database_ != nullptr; }
  const std::string& GetPath() const { return path_; }
  // The lock file whose byte kJournalLockAddr is the journal lock (not owned);
  // nullptr when no other connection can share the file.
  void SetLockFile(os::File* lockFile) { lock_file_ = lockFile; }
  // How long to wait for the journal lock: at least `retryCount` ×
  // `intervalMs`, and never less than 5 seconds.
  void SetLockWait(int retryCount, int intervalMs);

  // Steps (2) and (3) of a commit. On failure the database is untouched, the
  // lock is released and an engine error is raised.
  // REQUIRES: the database is open for writing.
  void Begin(const TCommitBatch& batch);
  // Steps (5) and (6). When the journal cannot be invalidated the database is
  // rolled back from it and 8450 is raised.
  void End();
  // After a failed write of step (4): rolls the database back from the journal
  // and invalidates it; when that fails too the journal stays for the next
  // connection. Releases the lock. Never raises.
  void Abort() noexcept;

  // Rolls the database back from a hot journal (see Recovery above). Returns
  // true when it did. Raises 10249 when a live writer holds the journal lock
  // too long, 10250 when the connection cannot write the database, and 8450 /
  // 9217 when the journal or the database cannot be read or written.
  bool RecoverIfHot();

 private:
  bool AcquireLock(bool wait);
  void ReleaseLock() noexcept;
  // REQUIRES the journal lock.
  bool RecoverLocked();
  void RemoveJournalFile() noexcept;
  bool RollBackFromJournal() noexcept;

  os::File* database_ = nullptr;
  os::File* lock_file_ = nullptr;
  std::string path_;
  std::uint32_t page_size_ = 0;
  int lock_wait_ms_ = 5000;
  bool locked_ = false;
  // Records of the journal this connection's commit wrote (Begin to End or
  // Abort; RollBackFromJournal reads them back from the journal file).
  std::uint32_t record_count_ = 0;
  // Begin's buffers, kept between commits: a chunk of records, a run of pages.
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> run_;
  std::uint64_t old_size_ = 0;
  bool extends_ = false;
  os::File journal_file_;
};

}  // namespace qel
