// The two caches of an open database file: the page cache (whole deciphered
// pages, keyed by address, least-recently-used replacement) and the block
// cache (the uncached byte ranges written during a transaction). Together
// they are the file's transaction: while one is open every write stays with
// them, commit writes it to the file, rollback drops it.
//
// Page states and who moves them:
//   (1) empty -> clean   ReadCache / WriteCache outside a transaction (the page
//                        is read, or written through at once)
//   (2) clean -> dirty   WriteCache / WriteCacheByRef inside a transaction
//   (3) dirty -> clean   Commit (written through WriteIO)
//   (4) dirty -> empty   Rollback; RemovePage; ClearOwnedPages with dropDirty
//                        (the pages of a table are being freed); ClearCache;
//                        a spill (below)
//   (5) clean -> empty   ClearOwnedPages, RemovePage, ClearCache, replacement
// Invariants:
//   (a) a dirty page is never replaced; clean pages are replaced inside a
//       transaction as outside one. When every page held is dirty and a new
//       one is needed, the least recently used dirty page is spilled (with a
//       spill store, SetSpillIO), so the cache holds at most its capacity;
//       without a store, or once a spill failed in this transaction, the cache
//       grows by the transaction's dirty pages instead (and keeps that size);
//   (b) a lookup that finds a dirty or spilled page never re-reads it from the
//       file;
//   (c) only rollback and the freeing of pages drop a dirty or spilled page:
//       the invalidation of a table changed by another connection
//       (ClearOwnedPages without dropDirty) keeps them;
//   (d) every empty page is on the free list, every clean page on the
//       replacement list and every dirty page on the dirty list (least
//       recently used first; SetState keeps this);
//   (e) the index maps the address of every hashed page (IsHashed) to it, and
//       nothing else; an address is held in memory or spilled, never both.
//
// Spilled pages: a transaction's dirty page written to the spill store (a
// private file of this connection, never the database) to free its buffer.
// A later access reads it back as a dirty page; Commit hands every page still
// spilled to the store's commit routine, after the dirty pages held; Rollback
// forgets them. Other connections never see a spilled page.
//
// Block cache: the raw writes of a transaction kept as byte ranges. A write
// that overlaps ranges already held merges with them into one range (a page
// freed and reused within one transaction is written at different sizes), so
// a read always sees the newest bytes. Commit writes the ranges in the order
// they were first written.
//
// Commit order of the file (TQelFile::Commit): the block cache first, then
// the page cache, so that a page released (zeroed through the block cache) and
// reused through the page cache in the same transaction keeps its new content.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "storage/qelcommon_containers.h"

namespace qel {

enum TCachePageState { cpEmpty, cpClean, cpDirty };

// "Empty", "Clean", "Dirty".
const char* CachePageStateName(TCachePageState state);

// The spilled pages of a transaction by page number (address / page size):
// each one's slot in the spill store, owner and access flags, packed into one
// word (0: not spilled). Eight bytes per page of the file up to the highest
// page spilled.
class TSpillTable {
 public:
  struct Entry {
    std::uint32_t slot;
    std::uint16_t owner;
    std::uint16_t access_flags;
  };
  bool Has(std::uint32_t page) const { return page < words_.size() && words_[page] != 0; }
  // REQUIRES: Has(page).
  Entry Get(std::uint32_t page) const { return Unpack(words_[page]); }
  void Set(std::uint32_t page, Entry e) {
    if (page >= words_.size()) words_.resize(std::max<std::size_t>(page + 1, words_.size() * 2), 0);
    if (words_[page] == 0) ++count_;
    words_[page] = Pack(e);
  }
  void Erase(std::uint32_t page) {
    if (!Has(page)) return;
    words_[page] = 0;
    --count_;
  }
  // Forgets every page and frees the table's memory.
  void Clear() {
    words_.clear();
    words_.shrink_to_fit();
    count_ = 0;
  }
  std::size_t Count() const { return count_; }
  // f(page, entry) for every spilled page, in page order.
  template <class F>
  void ForEach(F f) const {
    for (std::size_t i = 0; i < words_.size(); ++i)
      if (words_[i] != 0) f(static_cast<std::uint32_t>(i), Unpack(words_[i]));
  }

 private:
  static std::uint64_t Pack(Entry e) {
    return (std::uint64_t(e.slot) + 1) | std::uint64_t(e.owner) << 32 | std::uint64_t(e.access_flags) << 48;
  }
  static Entry Unpack(std::uint64_t v) {
    return Entry{static_cast<std::uint32_t>(v) - 1, static_cast<std::uint16_t>(v >> 32),
                 static_cast<std::uint16_t>(v >> 48)};
  }
  std::vector<std::uint64_t> words_;
  std::size_t count_ = 0;
};

// Moves one whole page between the file and `buffer`; returns the bytes moved.
// Raises on failure.
using TIOTransferPageProc =
    std::function<std::uint32_t(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                std::uint32_t lowAddress, std::uint32_t highAddress)>;
// Moves `size` raw bytes between the file and `buffer`; returns the bytes moved.
using TIOTransferBlockProc =
    std::function<std::uint32_t(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                std::uint32_t lowAddress, std::uint32_t highAddress, std::uint32_t size)>;

// A cached page: an item of the cache's hashed collection, keyed by its
// 8-byte address (UpperAddress, then LowerAddress, each little-endian).
// Its buffer belongs to the cache's pool.
class TCachePage : public THashCollectionItem {
 public:
  // Allocates the zero-filled buffer (a page of its own); page size 0 fails
  // with 8581.
  void Open();
  // Takes a zero-filled buffer owned elsewhere (the cache's pool) that
  // outlives the page.
  void OpenWith(std::uint8_t* buffer);
  void Close();
  // Zeroes the buffer.
  void Clear();
  // Fails with 8581 once the buffer is allocated.
  void SetPageSize(std::uint32_t size);

  std::uint8_t* GetBuffer() { return buffer_; }
  std::uint32_t GetLowerAddress() const { return lower_address_; }
  std::uint32_t GetUpperAddress() const { return upper_address_; }
  std::uint16_t GetPageOwner() const { return page_owner_; }
  std::uint32_t GetPageSize() const { return page_size_; }
  std::uint32_t GetLRUFlag() const { return lru_flag_; }
  TCachePageState GetState() const { return state_; }
  std::uint32_t GetAccessFlags() const { return access_flags_; }

 private:
  friend class TCacheMgr;
  std::uint8_t* buffer_ = nullptr;
  std::unique_ptr<std::uint8_t[]> own_buffer_;  // set by Open only
  // Links of the free list or the replacement list (invariant (d)).
  TCachePage* prev_ = nullptr;
  TCachePage* next_ = nullptr;
  std::uint32_t lower_address_ = 0;
  std::uint16_t page_owner_ = 0;
  std::uint32_t page_size_ = 0;
  std::uint32_t lru_flag_ = 0;
  TCachePageState state_ = cpEmpty;
  std::uint32_t access_flags_ = 0;
  std::uint32_t upper_address_ = 0;
};

class TCacheMgr : public THashCollection {
 public:
  TCacheMgr();
  ~TCacheMgr() override;

  void SetReadIO(TIOTransferPageProc proc) { read_io_ = std::move(proc); }
  void SetWriteIO(TIOTransferPageProc proc) { write_io_ = std::move(proc); }
  // Reads `size` bytes at `address` of one page straight from the file into
  // the buffer; returns false when it cannot (a ciphered page is only
  // deciphered whole). Without it every miss reads its whole page.
  using TPartReadProc =
      std::function<bool(void* buffer, std::uint32_t accessFlags, std::uint32_t address, std::uint32_t size)>;
  void SetPartReadIO(TPartReadProc proc) { part_read_io_ = std::move(proc); }
  // The spill store of transactions (see the top of this file). Write and Read
  // move one whole page (as the cache holds it) to and from slot `slot`, and
  // raise on failure. Commit is handed, at Commit, the table of the pages
  // still spilled; the store keeps their slots until it has written them.
  // Only pages below 4 GiB (high address 0) spill.
  struct TSpillIO {
    std::function<void(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                       std::uint32_t slot)>
        Write;
    std::function<void(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t slot)>
        Read;
    std::function<void(TSpillTable&& pages)> Commit;
  };
  void SetSpillIO(TSpillIO io) { spill_io_ = std::move(io); }

  // Empties the cache and sets its capacity to `pageCount` pages, made as they
  // are first needed. A missing read or write routine fails
  // with 10065 "ReadIO" / "WriteIO"; a page size that is not a power of two of
  // at least 128 fails with 8581.
  void Open(std::uint32_t pageCount, std::uint32_t pageSize);
  // Frees every page; ends a transaction without writing.
  void Close();

  // Copies `size` bytes at `address` (any number of pages) into `buffer`.
  std::uint32_t ReadCache(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                          std::uint32_t address, std::uint32_t highAddress, std::uint32_t size);
  // Copies `size` bytes from `buffer` to `address`: written through at once
  // outside a transaction, held dirty inside one.
  std::uint32_t WriteCache(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                           std::uint32_t address, std::uint32_t highAddress, std::uint32_t size);
  // A pointer into the cached page; the range must lie within one page
  // (else the consistency stop "ReadCacheByRef failed"). Valid until the next
  // call on this cache.
  std::uint8_t* ReadCacheByRef(std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t address,
                               std::uint32_t highAddress, std::uint32_t size);
  // The caller changed the page handed out by ReadCacheByRef in place.
  // REQUIRES: size == page size and the page cached for `tableId`.
  std::uint32_t WriteCacheByRef(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                std::uint32_t address, std::uint32_t highAddress, std::uint32_t size);

  // Index of the page held for the address (hashed, any state), or -1.
  int FindPage(std::uint32_t lowAddress, std::uint32_t highAddress) const;
  std::uint32_t GetBaseAddress(std::uint32_t address) const { return address & address_mask_; }
  // True when a non-empty page holds the page of `address`.
  bool IsBaseAddrInCache(std::uint32_t address) const;
  // The page becomes empty and leaves the hash (dirty included).
  void RemovePage(std::uint32_t address, std::uint32_t highAddress);
  // Every clean page of `tableId` becomes empty, so that the next read fetches
  // it again. Dirty pages are kept unless `dropDirty` (the table's pages are
  // being freed).
  void ClearOwnedPages(std::uint16_t tableId, bool dropDirty = false);
  // Every page becomes empty.
  void ClearCache();

  void StartTransaction() {
    in_transaction_ = true;
    spill_failed_ = false;
    ++generation_;
  }
  // Writes every dirty page, in collection order, then hands every spilled
  // page to the spill store's Commit, and ends the transaction (also when a
  // write fails; the failure goes on). 10257 when none is open.
  void Commit();
  // Every dirty page becomes empty and every spilled one is forgotten; ends
  // the transaction. 10257 when none is open.
  void Rollback();
  bool GetInTransaction() const { return in_transaction_; }
  // Dirty pages held or spilled.
  bool HasDirtyPages() const { return dirty_count_ > 0 || spilled_.Count() > 0; }
  // Dirty pages held in memory.
  int DirtyPageCount() const { return dirty_count_; }
  // Dirty pages of this transaction that lie in the spill store now.
  int SpilledPageCount() const { return static_cast<int>(spilled_.Count()); }

  std::uint64_t TotalCacheSize() const { return std::uint64_t(Count()) * page_size_; }
  int GetCount() const { return Count(); }
  const TCachePage& GetPage(int index) const { return *Page(index); }
  std::uint32_t GetCapacity() const { return capacity_; }
  std::uint32_t GetPageSize() const { return page_size_; }
  std::int64_t GetHits() const { return hits_; }
  std::int64_t GetMisses() const { return misses_; }
  // A hint: the bytes at `address` of a held page are fetched towards the
  // processor (for a walk that knows its next addresses). Changes nothing.
  void Prefetch(std::uint32_t address, std::uint32_t highAddress) const {
    if (page_size_ == 0) return;
    if (const TCachePage* p = index_.Find(KeyOf(GetBaseAddress(address), highAddress)))
      if (p->buffer_ != nullptr) __builtin_prefetch(p->buffer_ + (address - GetBaseAddress(address)));
  }
  // Reads of part of a page, not held, served from the file without taking
  // a page (see ReadCache).
  std::int64_t GetPartReads() const { return part_reads_; }
  void SetHits(std::int64_t n) { hits_ = n; }
  void SetMisses(std::int64_t n) { misses_ = n; }
  // Optional trace and dump target, not owned.
  void SetLog(std::vector<std::string>* log) { log_ = log; }
  void DumpState();

  // A counter that changes whenever a pointer handed out by ReadCacheByRef
  // may stop showing its page: a page leaves the index or becomes empty (its
  // buffer may be reused or refilled), a transaction starts or ends, the cache
  // is cleared. While it keeps its value every such pointer still shows the
  // newest content of its page. The address stays valid while the cache lives.
  const std::uint64_t* GenerationPtr() const { return &generation_; }
  void BumpGeneration() { ++generation_; }

 private:
  // An intrusive list of pages, oldest first.
  struct TPageList {
    TCachePage* head = nullptr;
    TCachePage* tail = nullptr;
  };
  // Open addressing over page addresses (key: high << 32 | low), linear
  // probing, at most half full.
  class TPageIndex {
   public:
    TCachePage* Find(std::uint64_t key) const;
    void Insert(std::uint64_t key, TCachePage* page);  // REQUIRES: key absent
    void Erase(std::uint64_t key);
    void Clear();

   private:
    struct Slot {
      std::uint64_t key;
      TCachePage* page;  // nullptr: free
    };
    std::size_t SlotOf(std::uint64_t key) const;
    void Grow();
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::uint32_t bits_ = 0;
  };

  static std::uint64_t KeyOf(std::uint32_t low, std::uint32_t high) {
    return (std::uint64_t(high) << 32) | low;
  }
  TCachePage* Page(int index) const { return static_cast<TCachePage*>(GetItems(index)); }
  // The page hashed for the address (any state), or nullptr.
  TCachePage* FindPagePtr(std::uint32_t lowAddress, std::uint32_t highAddress) const;
  TCachePage* AddPage();
  // A page for an address not cached (free, else a new one while fewer than
  // the capacity exist, else the least recently used clean page, else the
  // least recently used dirty page spilled, else a new one); it leaves the
  // hash.
  TCachePage* GetNextEmptyPage();
  // Spills the least recently used dirty page and returns it empty; nullptr
  // when there is no store, no transaction, or the write failed (spilling
  // then stops until the transaction ends).
  TCachePage* SpillOldestDirty();
  // Forgets the spilled page of the address, if any (its slot is free again).
  void DropSpilled(std::uint32_t base, std::uint32_t high);
  bool IsSpilled(std::uint32_t base, std::uint32_t high) const {
    return high == 0 && spilled_.Has(base / page_size_);
  }
  // Forgets every spilled page; the slots start again from 0.
  void ForgetSpills();
  void Unhash(TCachePage* page);
  void Hash(TCachePage* page);
  void MakeEmpty(TCachePage* page);
  // Every change of a page's state goes through here (invariant (d)).
  void SetState(TCachePage* page, TCachePageState state);
  static void Link(TPageList& list, TCachePage* page);
  static void Unlink(TPageList& list, TCachePage* page);
  TPageList* ListOf(TCachePageState state) {
    return state == cpEmpty ? &free_ : state == cpClean ? &lru_ : &dirty_;
  }
  // The page for (base, high) ready for an access by `tableId`: a hit keeps
  // its content; a miss reads it unless `wholePage` is written.
  TCachePage* Fetch(std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t base, std::uint32_t high,
                    bool wholePage);
  // Marks the page most recently used.
  void Stamp(TCachePage* page);
  // After a change: write through (outside a transaction) or mark dirty.
  void Store(TCachePage* page);
  void Trace(const std::string& line);
  std::uint8_t* TakeBuffer();
  // Whether a miss of part of the page at `base` should be read from the
  // file instead of replacing a held page: the cache is full, and the page
  // was not missed lately (remembered in recent_misses_).
  bool ReadsPartOnly(std::uint32_t base, std::uint32_t high);

  std::uint32_t capacity_ = 0;
  std::uint32_t page_size_ = 0;
  std::uint32_t address_mask_ = 0;
  std::int64_t hits_ = 0;
  std::int64_t misses_ = 0;
  std::vector<std::string>* log_ = nullptr;
  std::uint32_t use_counter_ = 0;
  std::uint64_t generation_ = 0;
  bool in_transaction_ = false;
  TIOTransferPageProc write_io_;
  TIOTransferPageProc read_io_;
  TPartReadProc part_read_io_;
  std::int64_t part_reads_ = 0;
  // Page keys (plus one, 0 = none) of recent part reads, by a hash of the key.
  std::vector<std::uint64_t> recent_misses_;
  TPageIndex index_;
  TPageList free_;   // empty pages
  TPageList lru_;    // clean pages, least recently used first
  TPageList dirty_;  // dirty pages, least recently used first
  int dirty_count_ = 0;
  TSpillIO spill_io_;
  TSpillTable spilled_;
  std::vector<std::uint32_t> free_slots_;
  std::uint32_t spill_slots_ = 0;  // slots handed out (free_slots_ among them)
  bool spill_failed_ = false;
  // Page buffers, allocated zeroed in chunks of kPoolChunkPages pages (the
  // memory of a buffer is taken when it is first touched); `pool_used_`
  // buffers of the last chunk are handed out, when a page first needs one (a
  // page never used has none).
  static constexpr std::size_t kPoolChunkPages = 64;
  struct TFreeChunk {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* p) const;
  };
  std::vector<std::unique_ptr<std::uint8_t[], TFreeChunk>> pool_;
  std::size_t pool_used_ = kPoolChunkPages;
};

class TCacheBlockMgr : public TObject {
 public:
  struct TCacheBlock {
    std::vector<std::uint8_t> Buffer;
    // A range of zeros (a released page) is held as its length alone, with
    // Buffer empty: a transaction that releases many pages keeps no bytes
    // for them.
    std::uint32_t ZeroSize = 0;
    std::uint32_t LowAddress = 0;
    std::uint32_t HighAddress = 0;
    std::uint16_t BlockOwner = 0;
    TCachePageState State = cpEmpty;
    std::uint32_t AccessFlags = 0;
    bool IsZero() const { return ZeroSize != 0; }
    std::uint64_t Size() const { return IsZero() ? ZeroSize : Buffer.size(); }
    std::uint64_t End() const { return std::uint64_t(LowAddress) + Size(); }
    // The bytes of a range of zeros, for a write into part of it.
    void Materialize() {
      if (!IsZero()) return;
      Buffer.assign(ZeroSize, 0);
      ZeroSize = 0;
    }
  };
  // Writes `size` zero bytes at the address (a committed range of zeros).
  using TIOZeroBlockProc =
      std::function<void(std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t lowAddress,
                         std::uint32_t highAddress, std::uint32_t size)>;

  void SetReadIO(TIOTransferBlockProc proc) { read_io_ = std::move(proc); }
  void SetWriteIO(TIOTransferBlockProc proc) { write_io_ = std::move(proc); }
  // Optional: commits a range of zeros without a buffer of its size (the
  // write routine is given zeros otherwise).
  void SetZeroWriteIO(TIOZeroBlockProc proc) { zero_write_io_ = std::move(proc); }

  // Checks both routines (10065 "ReadIO" / "WriteIO") and resets the counts.
  void Open();
  // Discards every block and ends a transaction.
  void Close();

  // `size` bytes at `address`: from the file, with every range held in the
  // transaction laid over them.
  std::uint32_t ReadBlock(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                          std::uint32_t address, std::uint32_t highAddress, std::uint32_t size);
  // Holds `size` bytes for `address`, merged with any overlapping range.
  std::uint32_t WriteBlock(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                           std::uint32_t address, std::uint32_t highAddress, std::uint32_t size);
  // Holds `size` zero bytes for `address` as WriteBlock would, without
  // keeping the bytes where the range is not merged into a written one.
  void WriteZeros(std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t address,
                  std::uint32_t highAddress, std::uint32_t size);
  // Index of the range that starts exactly at the address, or -1.
  int FindBlock(std::uint32_t address, std::uint32_t highAddress) const;
  // True when a held range covers the address.
  bool IsBaseAddrInCache(std::uint32_t address) const;
  // The end of the highest range held (0 when none).
  std::uint64_t HighestEnd() const;

  // Opens the block cache for a transaction.
  void StartTransaction();
  // Writes every range in the order first written, then discards them all
  // (also when a write fails; the failure goes on). 10257 when none is open.
  void Commit();
  // Discards every range. 10257 when none is open.
  void Rollback();
  bool GetInTransaction() const { return in_transaction_; }
  bool HasDirtyBlocks() const { return !blocks_.empty(); }

  int GetCount() const { return static_cast<int>(blocks_.size()); }
  const TCacheBlock& GetBlock(int index) const { return blocks_[index]; }
  std::int64_t GetHits() const { return hits_; }
  std::int64_t GetMisses() const { return misses_; }
  void SetHits(std::int64_t n) { hits_ = n; }
  void SetMisses(std::int64_t n) { misses_ = n; }
  void SetLog(std::vector<std::string>* log) { log_ = log; }
  void DumpState();

 private:
  void Trace(const std::string& line);

  static std::uint64_t KeyOf(std::uint32_t high, std::uint32_t low) {
    return (std::uint64_t(high) << 32) | low;
  }
  // Fills over_ with the positions in blocks_ of the ranges that touch
  // [lo, hi), in blocks_ order (the order first written) or by address.
  void Overlapping(std::uint32_t highAddress, std::uint64_t lo, std::uint64_t hi, bool writtenOrder = true);
  void Append(TCacheBlock&& block);
  // Lengthens a range of zeros that `zeros` (touching no range) adjoins;
  // false when there is none.
  bool ExtendZeros(const TCacheBlock& zeros);
  // Puts `block` at the first of the positions `over` and removes the others.
  void Replace(const std::vector<std::size_t>& over, TCacheBlock&& block);

  std::vector<TCacheBlock> blocks_;  // in the order first written; they never overlap
  // Position in blocks_ of each range by (high, low) address.
  std::map<std::uint64_t, std::size_t> by_address_;
  std::vector<std::size_t> over_;  // Overlapping's result, kept to save an allocation per call
  TIOZeroBlockProc zero_write_io_;
  std::int64_t hits_ = 0;
  std::int64_t misses_ = 0;
  std::vector<std::string>* log_ = nullptr;
  bool in_transaction_ = false;
  TIOTransferBlockProc write_io_;
  TIOTransferBlockProc read_io_;
};

}  // namespace qel
