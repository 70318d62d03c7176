// TQelFile: the open database file. It owns the system handle and routes
// every read and write either straight to the file or through the page cache
// and the block cache (qeldisk_cache.h); it enciphers and deciphers pages of
// enciphered tables on their way to and from the disk. The file layout and
// the headers are in qeldisk_header.h.
//
// Access flags carried by every read and write (with the owner's table id):
//   bit 0 (1)  use the page cache
//   bit 1 (2)  light cipher, parameter = the page's table id
//   bit 2 (4)  strong cipher (Blowfish CFB-8 over the page, restarted from the
//              initial vector for every page)
// Tables use 1, 3 or 5; headers, map pages and system blocks use 0.
//
// Routing of SeekAndReadQelFile / SeekAndWriteQelFile:
//   (1) bit 0 and (CacheActive, a transaction or a write unit): the page cache, which moves
//       whole pages through InternalReadPage / InternalWritePage (ciphers here);
//   (2) else in a transaction or a write unit: the block cache;
//   (3) else raw at the address. Raw transfers never encipher.
//
// Transaction states (TQelFile):
//   open --StartTransaction--> in transaction --Commit/Rollback--> open
// While a transaction is open nothing reaches the file: cached writes stay
// dirty in the page cache, the rest in the block cache, appends only move
// TransactionFileSize. Commit collects the block cache's writes first, then
// the page cache's (so a page zeroed on release and reused keeps its new
// content), journals the originals (qeldisk_journal.h: order, layout and
// guarantees), writes and flushes the file, and invalidates the journal, so
// the file holds the whole transaction when Commit returns. If a commit write
// or flush fails the file is rolled back from the journal, both caches are
// dropped (the caller re-reads the header) and the transaction ends; the
// error goes on.
//
// Spilling: a transaction (or write unit) whose dirty pages fill the page
// cache writes the least recently used of them to the connection's spill
// file, a nameless file beside the database that only this connection can
// reach, holding each page as it would be stored (an enciphered table's page
// enciphered). Commit writes spilled pages from there; rollback forgets them;
// the file is emptied when the transaction ends. A spill that fails (no room)
// stops spilling until the transaction ends: the cache grows instead.
//
// Share modes: an exclusive open (both exclusive flags) keeps every other
// open of the file out, in this process or another; any other combination
// opens shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/osfile.h"
#include "platform/rtl/object.h"
#include "storage/qelcrypt.h"
#include "storage/qeldisk_cache.h"
#include "storage/qeldisk_journal.h"

namespace qel {

inline constexpr std::uint32_t kAccessCached = 1;
inline constexpr std::uint32_t kAccessLightCipher = 2;
inline constexpr std::uint32_t kAccessStrongCipher = 4;

// Largest table id a page may carry; larger ones are logged and let through.
inline constexpr std::uint32_t kMaxPageOwner = 2048;

class TQelFile : public TObject {
 public:
  TQelFile();
  ~TQelFile() override;

  // Creates (or empties) the file, opened exclusively; returns the handle
  // (negative on failure).
  int CreateQelFile(const std::string& fileName);
  // Opens the file as the Open* flags say; returns the handle. Failures:
  // 8581 (page size or light key not set), 8449 with the system's message.
  int OpenQelFile(const std::string& fileName);
  // Closes both caches (a transaction ends unwritten) and the handle.
  void CloseQelFile();
  bool CheckOpen() const { return file_.IsOpen(); }
  int GetHandle() const { return file_.Handle(); }
  const std::string& GetFileName() const { return file_.Path(); }

  // Copies the key of the light cipher. 8581 on an open file.
  void SetXORKeyBuf(const void* key, std::uint32_t length);
  // Copies the strong key and runs the key schedule. The key must be 1..56
  // bytes (see DeriveBlowfishKey); otherwise 8581 and the old key stays.
  void SetBlowKeyBuf(const void* key, std::uint32_t length);
  bool HasBlowKey() const { return blow_key_set_; }

  void SetOpenRead(bool on) { open_read_ = on; }
  void SetOpenWrite(bool on) { open_write_ = on; }
  void SetOpenReadExclusive(bool on) { open_read_exclusive_ = on; }
  void SetOpenWriteExclusive(bool on) { open_write_exclusive_ = on; }
  void SetPageSize(std::uint32_t size) { page_size_ = size; }
  std::uint32_t GetPageSize() const { return page_size_; }
  void SetCacheActive(bool on) {
    if (on != cache_active_) page_cache_.BumpGeneration();
    cache_active_ = on;
  }
  bool GetCacheActive() const { return cache_active_; }
  // Page cache capacity in pages, taken when the file is opened or created,
  // and at once by an open file outside a transaction (its cached pages are
  // all clean then and are dropped); 0 (the default) sizes it from the file
  // (CacheCapacityFor). Clean pages beyond it are replaced, also inside a
  // transaction; only dirty pages can make the cache larger.
  void SetCacheSize(std::uint32_t pages);
  std::uint32_t GetCacheSize() const { return cache_size_; }
  void SetBeepOnLockRetry(bool on) { beep_on_lock_retry_ = on; }
  void SetLockRetryCount(int n) { lock_retry_count_ = n; }
  void SetLockRetryInterval(int ms) { lock_retry_interval_ = ms; }
  int GetLockRetryCount() const { return lock_retry_count_; }
  int GetLockRetryInterval() const { return lock_retry_interval_; }
  bool GetBeepOnLockRetry() const { return beep_on_lock_retry_; }

  void SeekAndReadQelFile(void* buffer, std::uint32_t address, std::uint32_t accessFlags,
                          std::uint32_t tableId, std::uint32_t size);
  void SeekAndWriteQelFile(const void* buffer, std::uint32_t address, std::uint32_t accessFlags,
                           std::uint32_t tableId, std::uint32_t size);
  // A pointer into the cached page (valid until the next cache call).
  // REQUIRES cached access (bit 0, with the cache active or a transaction).
  std::uint8_t* SeekAndReadQelFileByRef(std::uint32_t address, std::uint32_t accessFlags,
                                        std::uint32_t tableId, std::uint32_t size);
  void SeekAndWriteQelFileByRef(const void* buffer, std::uint32_t address, std::uint32_t accessFlags,
                                std::uint32_t tableId, std::uint32_t size);
  // The page cache's generation (TCacheMgr::GenerationPtr) when `size` bytes
  // at `address` can be read by reference now (cached access, within one
  // page); nullptr otherwise.
  // Brings the cached bytes at `address`, if the page cache holds them,
  // towards the processor; a hint only.
  void PrefetchCached(std::uint32_t address) const {
    if (cache_active_ || Deferring()) page_cache_.Prefetch(address, 0);
  }
  const std::uint64_t* ByRefGeneration(std::uint32_t address, std::uint32_t accessFlags,
                                       std::uint32_t size) const {
    if (!UsesPageCache(accessFlags) || page_size_ == 0) return nullptr;
    if (std::uint64_t(address % page_size_) + size > page_size_) return nullptr;
    return page_cache_.GenerationPtr();
  }
  // Writes at the (logical) end of file and returns the address written.
  // 9600 when the end cannot be determined or the file would pass 4 GiB.
  std::uint32_t SeekAndAppendQelFile(const void* buffer, std::uint32_t size, std::uint32_t accessFlags,
                                     std::uint32_t tableId);
  // Uncached transfers (through the block cache in a transaction).
  void ReadThroughQelFile(void* buffer, std::uint32_t address, std::uint32_t size);
  void WriteThroughQelFile(const void* buffer, std::uint32_t address, std::uint32_t size);
  // Zeroes a freed page and drops it from the page cache (a dirty copy too).
  void ReleasePage(std::uint32_t address, const void* zeros);

  std::uint32_t SeekQelBof() const { return 0; }
  // The file size, or TransactionFileSize in a transaction.
  std::uint64_t SeekQelEof();
  // The size of the file on disk; -1 when it cannot be determined.
  std::int64_t PhysicalFileSize();

  void StartTransaction();
  void Commit();
  void Rollback();
  bool GetTransactionActive() const { return transaction_active_; }
  std::uint64_t GetTransactionFileSize() const { return transaction_file_size_; }
  // Inside a transaction: the logical end becomes the larger of itself and
  // the real file size (another connection may have appended meanwhile).
  void SyncTransactionFileSize();
  // True when the transaction holds changes.
  bool HasPendingWrites() const;

  // Write units: a change made outside a transaction, held in the caches like
  // a transaction's (routing, logical end of file) and written through the
  // journal exactly as a commit when it ends, so that it reaches the file all
  // or nothing. A unit is not a transaction: GetTransactionActive stays false
  // (the lock rules do not change). Begin: 10256 (transaction active) inside a
  // transaction or a unit. End: Commit's order and failure behaviour (on a
  // failure both caches are dropped and the file is as before the unit); a no-op
  // without a unit. Abort drops the unit's changes, nothing reaches the file.
  void BeginWriteUnit();
  void EndWriteUnit();
  void AbortWriteUnit() noexcept;
  bool GetWriteUnitActive() const { return unit_active_; }

  // The rollback journal of commits (default on). Off, a kill or a failed
  // write during commit can leave a mix of old and new pages in the file.
  void SetJournalActive(bool on) { journal_active_ = on; }
  bool GetJournalActive() const { return journal_active_; }
  TQelJournal& GetJournal() { return journal_; }
  // Rolls the file back from a hot journal (qeldisk_journal.h); true when it
  // did. Outside a transaction the page cache is dropped after a rollback.
  bool RecoverHotJournal();

  // 8450 "The file buffers could not be flushed" when the system refuses.
  void FlushBuffers();
  // Copies the whole file (as on disk) to `fileName`.
  void CopyQelFile(const std::string& fileName);

  // One attempt at a byte-range lock of the database file.
  bool LockQelFileRange(std::uint64_t offset, std::uint64_t length);
  void UnlockQelFileRange(std::uint64_t offset, std::uint64_t length);

  TCacheMgr& GetPageCache() { return page_cache_; }
  const TCacheMgr& GetPageCache() const { return page_cache_; }
  TCacheBlockMgr& GetBlockCache() { return block_cache_; }

  // Page cache capacity for a file of `pageCount` pages: a quarter, 50..1000.
  static std::uint32_t CacheCapacityFor(std::uint64_t pageCount);

 private:
  void OpenCaches();
  std::uint32_t InternalReadPage(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                 std::uint32_t address);
  std::uint32_t InternalWritePage(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                  std::uint32_t address);
  void RawRead(void* buffer, std::uint32_t address, std::uint32_t size, const char* place);
  // 8449 unless the file is open, 8450 unless the range lies below 4 GiB.
  void CheckRawRange(std::uint32_t address, std::uint32_t size, const char* place) const;
  void RawWrite(const void* buffer, std::uint32_t address, std::uint32_t size, const char* place);
  // `size` zero bytes at the address; at commit they are taken into the batch
  // by reference to one page of zeros, so many released pages cost no copies.
  void RawWriteZeros(std::uint32_t address, std::uint32_t size, const char* place);
  void Decipher(std::uint8_t* page, std::uint16_t tableId, std::uint32_t accessFlags);
  void Encipher(const std::uint8_t* page, std::uint8_t* out, std::uint16_t tableId,
                std::uint32_t accessFlags);
  bool UsesPageCache(std::uint32_t accessFlags) const {
    return (accessFlags & kAccessCached) != 0 && (cache_active_ || Deferring());
  }
  // Writes are held in the caches (a transaction or a write unit).
  bool Deferring() const { return transaction_active_ || unit_active_; }
  // Commit steps (1) to (6) for what the caches hold; ends their transaction.
  void WriteHeldChanges();
  // The page cache's spill store (TCacheMgr::TSpillIO).
  void SpillWrite(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t slot);
  void SpillRead(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t slot);
  void SpillCommit(TSpillTable&& pages);
  // Writes the batch's spilled pages (after its other writes), runs of
  // adjacent pages at once.
  void WriteSpilledPages();
  // Empties the spill file once nothing refers to its pages any more.
  void ReleaseSpill() noexcept;
  void CheckTableId(std::uint32_t tableId) const;

  os::File file_;
  std::vector<std::uint8_t> crypt_buffer_;
  std::vector<std::uint8_t> zero_page_;  // one page of zeros while the file is open
  std::string xor_key_;
  std::string blow_key_;
  bool blow_key_set_ = false;
  std::uint64_t transaction_file_size_ = 0;
  TCacheMgr page_cache_;
  TCacheBlockMgr block_cache_;
  bool open_write_ = false;
  bool open_read_ = true;
  bool open_read_exclusive_ = false;
  bool open_write_exclusive_ = false;
  bool beep_on_lock_retry_ = false;
  int lock_retry_interval_ = 200;
  int lock_retry_count_ = 10;
  std::uint32_t page_size_ = 4096;
  bool cache_active_ = false;
  std::uint32_t cache_size_ = 0;
  bool transaction_active_ = false;
  bool unit_active_ = false;
  std::unique_ptr<TBlowfishData> blowfish_data_;
  TQelJournal journal_;
  bool journal_active_ = true;
  // While Commit collects the caches' writes, RawWrite and InternalWritePage
  // add to batch_.
  bool capturing_ = false;
  TCommitBatch batch_;
  // Writes batch_ to the file (step (4) of a commit); raises on a failed write.
  void WriteBatch();
  std::vector<std::uint8_t> stage_;  // WriteBatch's gathering buffer
  os::File spill_file_;              // opened at the first spill
  bool spill_used_ = false;          // it holds pages of the current transaction
  std::vector<std::uint8_t> spill_buffer_;
};

}  // namespace qel
