// The page cache (whole deciphered pages, hashed by address, LRU replacement of
// clean pages) and the block cache of an open database file.
#include "storage/qeldisk_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/os/ossystem.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

namespace {
// Addresses are unsigned 32-bit: nothing lies at or beyond 4 GiB.
constexpr std::uint64_t kAddressLimit = std::uint64_t(1) << 32;

}  // namespace

// Values outside the three states fall back to "Empty", so the log dump always gets a printable
// name.
const char* CachePageStateName(TCachePageState state) {
  switch (state) {
    case cpEmpty:
      return "Empty";
    case cpClean:
      return "Clean";
    case cpDirty:
      return "Dirty";
  }
  return "Empty";
}

// ---------------------------------------------------------------------------
// TCachePage

void TCachePage::Open() {
  // A zero size would leave the page with a buffer that holds no bytes, so it is refused before
  // anything is allocated.
  if (page_size_ == 0) QelDatabaseError(kErrInternal, "TCachePage.Open", "Page size = 0");
  // The page owns this buffer. Close or a later OpenWith releases it.
  own_buffer_ = std::make_unique<std::uint8_t[]>(page_size_);  // value-initialised: zeros
  buffer_ = own_buffer_.get();
}

// Borrows a buffer that the manager's pool owns. Any buffer the page owned is released first, so a
// page never holds two.
void TCachePage::OpenWith(std::uint8_t* buffer) {
  if (page_size_ == 0) QelDatabaseError(kErrInternal, "TCachePage.Open", "Page size = 0");
  own_buffer_.reset();
  buffer_ = buffer;
}

void TCachePage::Close() {
  own_buffer_.reset();
  buffer_ = nullptr;
}

void TCachePage::Clear() {
  // Does nothing on a closed page, since there is no buffer to zero.
  if (buffer_) std::memset(buffer_, 0, page_size_);
}

void TCachePage::SetPageSize(std::uint32_t size) {
  // The buffer was sized with the old page size, so the size may change only while no buffer is
  // attached.
  if (buffer_)
    QelDatabaseError(kErrInternal, "TCachePage.SetPageSize", "Cannot set page size on opened cache page");
  page_size_ = size;
}

// ---------------------------------------------------------------------------
// TCacheMgr

TCacheMgr::TCacheMgr() : THashCollection(CollectionItemClass<TCachePage>()) {}

TCacheMgr::~TCacheMgr() {
  Close();
}

// Deleter for a pool chunk. It returns the chunk with the same byte count it was taken with.
void TCacheMgr::TFreeChunk::operator()(std::uint8_t* p) const {
  os::ReleaseZeroedMemory(p, bytes);
}

// ---- TPageIndex

std::size_t TCacheMgr::TPageIndex::SlotOf(std::uint64_t key) const {
  // Multiplicative hashing: the top bits_ bits of the product pick the slot. With bits_ = 6, (key
  // * constant) >> 58 gives a slot in 0..63. bits_ is 0 only while the table is empty, and callers
  // check count_ before hashing.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
}

TCachePage* TCacheMgr::TPageIndex::Find(std::uint64_t key) const {
  // Also guards the empty table: slots_ has no elements then, and SlotOf would shift by 64.
  if (count_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = SlotOf(key);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // Linear probing stops at the first empty slot. Insert keeps the table at most half full, so
    // an empty slot always exists and the loop ends.
    if (slot.page == nullptr) return nullptr;
    if (slot.key == key) return slot.page;
  }
}

void TCacheMgr::TPageIndex::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  // The first growth gives 64 slots, and each later one doubles them. Every entry is then inserted
  // again, because slots depend on bits_.
  bits_ = bits_ == 0 ? 6 : bits_ + 1;
  slots_.assign(std::size_t(1) << bits_, Slot{0, nullptr});
  count_ = 0;
  for (const Slot& slot : old) {
    if (slot.page != nullptr) Insert(slot.key, slot.page);
  }
}

void TCacheMgr::TPageIndex::Insert(std::uint64_t key, TCachePage* page) {
  // Grows before the table would pass half full. For example, the 33rd insert into 64 slots gives
  // 66 > 64, so the table grows to 128 slots.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = SlotOf(key);
  while (slots_[i].page != nullptr) i = (i + 1) & mask;
  slots_[i] = Slot{key, page};
  ++count_;
}

void TCacheMgr::TPageIndex::Erase(std::uint64_t key) {
  if (count_ == 0) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = SlotOf(key);
  while (true) {
    if (slots_[i].page == nullptr) return;
    if (slots_[i].key == key) break;
    i = (i + 1) & mask;
  }
  // Backward shift: move up every later entry of the run whose home slot is
  // not cyclically within (i, j], so that no probe sequence is broken.
  std::size_t j = i;
  while (true) {
    j = (j + 1) & mask;
    if (slots_[j].page == nullptr) break;
    const std::size_t home = SlotOf(slots_[j].key);
    // An entry stays if its home slot lies cyclically in (i, j], because moving it to i would put
    // it before its home. Example with i = 5 and j = 7: home 6 stays, while home 4 moves into slot
    // 5, and slot 7 becomes the new hole.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  // The final hole is cleared so that probes for later keys stop here correctly.
  slots_[i] = Slot{0, nullptr};
  --count_;
}

void TCacheMgr::TPageIndex::Clear() {
  // Frees the slots and sets bits_ back to 0, so the next Insert starts again at 64 slots.
  slots_.clear();
  count_ = 0;
  bits_ = 0;
}

// ---- page lists

void TCacheMgr::Link(TPageList& list, TCachePage* page) {
  // Appends at the tail. The head is therefore the least recently linked page, which eviction and
  // spilling take first.
  page->next_ = nullptr;
  page->prev_ = list.tail;
  if (list.tail != nullptr) {
    list.tail->next_ = page;
  } else {
    list.head = page;
  }
  list.tail = page;
}

void TCacheMgr::Unlink(TPageList& list, TCachePage* page) {
  if (page->prev_ != nullptr) {
    page->prev_->next_ = page->next_;
  } else {
    list.head = page->next_;
  }
  if (page->next_ != nullptr) {
    page->next_->prev_ = page->prev_;
  } else {
    list.tail = page->prev_;
  }
  // Cleared links keep a page that is on no list from pointing into one.
  page->prev_ = page->next_ = nullptr;
}

void TCacheMgr::SetState(TCachePage* page, TCachePageState state) {
  // Returning early keeps a page from being linked twice into the same list and keeps dirty_count_
  // from counting it twice.
  if (page->state_ == state) return;
  // Becoming empty changes what a lookup would return, so the generation is bumped.
  if (state == cpEmpty) ++generation_;
  // The page moves from the list of its old state to the list of its new one. dirty_count_ follows
  // only the moves into and out of cpDirty.
  if (TPageList* from = ListOf(page->state_)) Unlink(*from, page);
  if (page->state_ == cpDirty) --dirty_count_;
  page->state_ = state;
  if (TPageList* to = ListOf(state)) Link(*to, page);
  if (state == cpDirty) ++dirty_count_;
}

// ---- TCacheMgr

void TCacheMgr::Open(std::uint32_t pageCount, std::uint32_t pageSize) {
  // Reopening first drops every page and spill, so the new page size never meets old buffers.
  Close();
  use_counter_ = 0;
  capacity_ = pageCount;
  if (!read_io_) QelDatabaseError(kErrInvalidProcedure, "TCacheMgr.Open", "ReadIO");
  if (!write_io_) QelDatabaseError(kErrInvalidProcedure, "TCacheMgr.Open", "WriteIO");
  // The size must be a power of two of at least 128. For example, 4096 & 4095 == 0 passes, while
  // 3000 & 2999 != 0 fails.
  if (pageSize < 128 || (pageSize & (pageSize - 1)) != 0) {
    QelDatabaseError(kErrInternal, "TCacheMgr.Open", "Invalid cache page size");
  }
  page_size_ = pageSize;
  int shift = 0;
  while ((1u << shift) < pageSize) ++shift;
  // For 4096 the loop gives shift 12, so the mask is 0xFFFFF000 and clears the offset within a
  // page.
  address_mask_ = ~std::uint32_t(0) << shift;
  // Pages are made as they are first needed, up to the capacity.
  hits_ = 0;
  misses_ = 0;
}

void TCacheMgr::Close() {
  // Bumped first so that anything keyed to the old generation sees the reset.
  ++generation_;
  Clear();
  index_.Clear();
  free_ = TPageList{};
  lru_ = TPageList{};
  dirty_ = TPageList{};
  dirty_count_ = 0;
  ForgetSpills();
  spill_failed_ = false;
  pool_.clear();
  // Marks the last chunk as full, so the next TakeBuffer allocates a fresh chunk for the new page
  // size.
  pool_used_ = kPoolChunkPages;
  recent_misses_.clear();
  in_transaction_ = false;
}

std::uint8_t* TCacheMgr::TakeBuffer() {
  // Buffers are handed out in order from the newest chunk and are never returned one by one.
  // Chunks are released only when pool_ is cleared.
  if (pool_used_ == kPoolChunkPages) {
    // Zeroed by the system: the buffers need no clearing of their own. The
    // chunk is about to be used page by page: given memory at once.
    const std::size_t bytes = kPoolChunkPages * page_size_;
    auto* chunk = static_cast<std::uint8_t*>(os::TakeZeroedMemory(bytes, true));
    // An allocation failure is reported as std::bad_alloc, as new would report it.
    if (chunk == nullptr) throw std::bad_alloc();
    pool_.emplace_back(chunk, TFreeChunk{bytes});
    pool_used_ = 0;
  }
  // The k-th buffer of a chunk starts at k * page_size_. With 4096-byte pages, the third buffer
  // starts at 8192.
  return pool_.back().get() + page_size_ * pool_used_++;
}

TCachePage* TCacheMgr::AddPage() {
  // The new page gets no buffer here. Each caller attaches one with OpenWith.
  auto* page = static_cast<TCachePage*>(Add());
  page->SetPageSize(page_size_);
  Link(free_, page);
  Trace("Add cache page");
  return page;
}

void TCacheMgr::Trace(const std::string& line) {
  if (log_) log_->push_back(line);
}

void TCacheMgr::Unhash(TCachePage* page) {
  // The generation is bumped and the index touched only for pages that are actually in the index.
  if (!page->GetIsHashed()) return;
  ++generation_;
  index_.Erase(KeyOf(page->lower_address_, page->upper_address_));
  page->SetIsHashed(false);
}

void TCacheMgr::Hash(TCachePage* page) {
  // Keeps the collection's own hash and the index entry in step with the page's address.
  page->SetHashFromInts(page->upper_address_, page->lower_address_);
  index_.Insert(KeyOf(page->lower_address_, page->upper_address_), page);
}

// Unhashes first, while the key is still built from the old addresses. After that the page's
// identity is reset, so a later lookup cannot match it.
void TCacheMgr::MakeEmpty(TCachePage* page) {
  Unhash(page);
  SetState(page, cpEmpty);
  page->page_owner_ = 0;
  page->lower_address_ = 0;
  page->upper_address_ = 0;
  page->access_flags_ = 0;
}

TCachePage* TCacheMgr::GetNextEmptyPage() {
  // The first choice is an empty page. Empty pages can still be hashed (ClearOwnedPages leaves
  // them there), so they are unhashed before reuse.
  if (TCachePage* p = free_.head) {
    if (log_) Trace("GetNextEmptyPage. EmptyPage: " + IntToStr(p->GetIndex()));
    Unhash(p);
    if (p->buffer_ == nullptr) p->OpenWith(TakeBuffer());
    return p;
  }
  // Once the capacity is reached, the least recently used clean page is evicted, then the oldest
  // dirty page is spilled. If neither works, the code falls through and the cache grows past its
  // capacity.
  if (static_cast<std::uint32_t>(Count()) >= capacity_) {
    if (TCachePage* oldest = lru_.head) {
      if (log_) Trace("GetNextEmptyPage. Replacing OldestPage: " + IntToStr(oldest->GetIndex()));
      MakeEmpty(oldest);
      return oldest;
    }
    if (TCachePage* spilled = SpillOldestDirty()) return spilled;
  }
  Trace("GetNextEmptyPage. Adding new page");
  TCachePage* p = AddPage();
  p->OpenWith(TakeBuffer());
  return p;
}

TCachePage* TCacheMgr::SpillOldestDirty() {
  TCachePage* oldest = dirty_.head;
  // Only a page with upper address 0 is spilled, during a transaction, with a spill writer
  // present, and before any spill has failed. In every other case the caller adds a page instead.
  if (oldest == nullptr || !in_transaction_ || spill_failed_ || !spill_io_.Write ||
      oldest->upper_address_ != 0)
    return nullptr;
  // Freed slots are reused last-in first-out. Otherwise a new slot is taken at the end of the
  // store.
  const std::uint32_t slot = free_slots_.empty() ? spill_slots_ : free_slots_.back();
  try {
    spill_io_.Write(oldest->buffer_, oldest->page_owner_, oldest->access_flags_, slot);
  } catch (...) {
    // The page stays dirty in memory; the cache grows for the rest of the
    // transaction instead of failing it.
    spill_failed_ = true;
    Trace("GetNextEmptyPage. Spill failed");
    return nullptr;
  }
  // The slot counters change only after the write has succeeded, so a failed write uses up no
  // slot.
  if (free_slots_.empty()) {
    ++spill_slots_;
  } else {
    free_slots_.pop_back();
  }
  // The spill table is indexed by page number. For example, address 8192 with 4096-byte pages
  // gives entry 2.
  spilled_.Set(
      oldest->lower_address_ / page_size_,
      TSpillTable::Entry{slot, oldest->page_owner_, static_cast<std::uint16_t>(oldest->access_flags_)});
  if (log_) Trace("GetNextEmptyPage. Spilled page: " + IntToStr(oldest->GetIndex()));
  MakeEmpty(oldest);
  return oldest;
}

void TCacheMgr::DropSpilled(std::uint32_t base, std::uint32_t high) {
  if (!IsSpilled(base, high)) return;
  // The slot goes back to the free list before the entry is erased, so the store can reuse it.
  free_slots_.push_back(spilled_.Get(base / page_size_).slot);
  spilled_.Erase(base / page_size_);
}

void TCacheMgr::ForgetSpills() {
  spilled_.Clear();
  free_slots_.clear();
  spill_slots_ = 0;
}

void TCacheMgr::Stamp(TCachePage* page) {
  // The counter orders pages by last use, and the dump shows it. Moving the page to its list's
  // tail keeps the head the least recently used page.
  page->lru_flag_ = use_counter_++;
  TPageList& list = *ListOf(page->state_);
  if (page->state_ != cpEmpty && list.tail != page) {
    Unlink(list, page);
    Link(list, page);
  }
}

TCachePage* TCacheMgr::FindPagePtr(std::uint32_t lowAddress, std::uint32_t highAddress) const {
  TCachePage* p = index_.Find(KeyOf(lowAddress, highAddress));
  if (p == nullptr) return nullptr;
  // Index keys are derived from the addresses, so a page found here must carry exactly these
  // addresses.
  QEL_ASSERT(p->lower_address_ == lowAddress && p->upper_address_ == highAddress && p->GetIsHashed(),
             Format("Cache hash incorrect %d %d", {lowAddress, highAddress}));
  return p;
}

int TCacheMgr::FindPage(std::uint32_t lowAddress, std::uint32_t highAddress) const {
  const TCachePage* p = FindPagePtr(lowAddress, highAddress);
  return p == nullptr ? -1 : p->GetIndex();
}

bool TCacheMgr::IsBaseAddrInCache(std::uint32_t address) const {
  // Checks only upper address 0. A hashed page that is empty counts as absent.
  const TCachePage* p = FindPagePtr(GetBaseAddress(address), 0);
  return p != nullptr && p->state_ != cpEmpty;
}

TCachePage* TCacheMgr::Fetch(std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t base,
                             std::uint32_t high, bool wholePage) {
  TCachePage* page = FindPagePtr(base, high);
  // A dirty page is the newest content of its address whatever owner asks.
  const bool hit =
      page != nullptr && page->state_ != cpEmpty && (page->page_owner_ == tableId || page->state_ == cpDirty);
  if (hit) {
    ++hits_;
    return page;
  }
  ++misses_;
  // A page found but not a hit is refilled in place, so no second page is created for the same
  // address.
  if (page == nullptr) page = GetNextEmptyPage();
  Unhash(page);
  // Empty only until it is filled below; a failure empties it for good.
  SetState(page, cpEmpty);
  if (IsSpilled(base, high)) {
    // Back from the spill store: still this transaction's newest content.
    const TSpillTable::Entry spilled = spilled_.Get(base / page_size_);
    // wholePage means the caller overwrites every byte, so the stored content is not read back.
    if (!wholePage) {
      try {
        spill_io_.Read(page->buffer_, spilled.owner, spilled.access_flags, spilled.slot);
      } catch (...) {
        MakeEmpty(page);
        throw;
      }
    }
    // Once the page is in memory again the spill slot is freed, and the page is dirty as it was
    // before it was spilled.
    DropSpilled(base, high);
    page->page_owner_ = spilled.owner;
    page->access_flags_ = spilled.access_flags;
    page->lower_address_ = base;
    page->upper_address_ = high;
    SetState(page, cpDirty);
    Hash(page);
    return page;
  }
  // A failed read empties the page before the error is passed on, so no half-read buffer stays
  // cached.
  if (!wholePage) {
    try {
      read_io_(page->buffer_, tableId, accessFlags, base, high);
    } catch (...) {
      MakeEmpty(page);
      throw;
    }
  }
  page->page_owner_ = tableId;
  page->access_flags_ = accessFlags;
  page->lower_address_ = base;
  page->upper_address_ = high;
  SetState(page, cpClean);
  Hash(page);
  return page;
}

void TCacheMgr::Store(TCachePage* page) {
  // Inside a transaction, writes stay in memory as dirty pages until Commit. Outside one, each
  // Store writes through to the file.
  if (in_transaction_) {
    SetState(page, cpDirty);
    return;
  }
  try {
    write_io_(page->buffer_, page->page_owner_, page->access_flags_, page->lower_address_,
              page->upper_address_);
  } catch (...) {
    // The file may hold the old or a partial page: fetch it again next time.
    MakeEmpty(page);
    throw;
  }
  SetState(page, cpClean);
}

bool TCacheMgr::ReadsPartOnly(std::uint32_t base, std::uint32_t high) {
  // A partial read is used only when the cache is full, has no free page, and has a clean page
  // that taking this one would evict.
  if (!part_read_io_ || free_.head != nullptr || static_cast<std::uint32_t>(Count()) < capacity_ ||
      lru_.head == nullptr)
    return false;
  // A page missed again while its earlier miss is still remembered is taken
  // into the cache; a page met once (a scan, a random visit) is not allowed
  // to push out the pages in use.
  if (recent_misses_.empty())
    recent_misses_.assign(std::clamp<std::size_t>(std::size_t(capacity_) * 2, 64, 65536), 0);
  const std::uint64_t key = KeyOf(base, high) + 1;
  std::uint64_t& slot = recent_misses_[(key * 0x9E3779B97F4A7C15ull >> 20) % recent_misses_.size()];
  // A second miss while the first is still remembered clears the slot and returns false, so the
  // page is fetched whole. A colliding key simply overwrites the remembered one.
  if (slot == key) {
    slot = 0;
    return false;
  }
  slot = key;
  return true;
}

std::uint32_t TCacheMgr::ReadCache(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                   std::uint32_t address, std::uint32_t highAddress, std::uint32_t size) {
  QEL_ASSERT(page_size_ != 0, "Page cache is not open");
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t pos = address;
  const std::uint64_t end = std::uint64_t(address) + size;
  // Addresses are 32-bit. For example, 0xFFFFFF00 plus 0x200 ends at 0x100000100, which is past 4
  // GiB and is refused.
  if (end > kAddressLimit)
    QelDatabaseError(kErrSystemFileIO, "TCacheMgr.ReadCache", "Unable to seek for file read operation");
  if (size < page_size_ && size > 0) {
    // Part of one page that is not held (a page not hashed or empty, or
    // clean for another owner, reads the file anyway): read those bytes
    // only when taking the page would replace a held one.
    const std::uint32_t base = GetBaseAddress(address);
    // Applies only when the bytes lie inside one page. A range that crosses a page boundary takes
    // the page loop.
    if (end - base <= page_size_) {
      const TCachePage* page = FindPagePtr(base, highAddress);
      const bool held = page != nullptr && page->state_ != cpEmpty &&
                        (page->page_owner_ == tableId || page->state_ == cpDirty);
      // A spilled page must come back through Fetch, because the file does not hold its newest
      // bytes.
      if (!held && !IsSpilled(base, highAddress) && ReadsPartOnly(base, highAddress) &&
          part_read_io_(out, accessFlags, address, size)) {
        ++misses_;
        ++part_reads_;
        return size;
      }
    }
  }
  // Splits the range at page boundaries. With 4096-byte pages, address 5000 and size 5000 give
  // 3192 bytes from page 4096 at offset 904, then 1808 bytes from page 8192.
  while (pos < end) {
    const std::uint32_t base = GetBaseAddress(static_cast<std::uint32_t>(pos));
    const std::uint32_t offset = static_cast<std::uint32_t>(pos - base);
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(page_size_ - offset, end - pos));
    // Each page is stamped right after its copy. Until then, a later Fetch in this loop may evict
    // the page.
    TCachePage* page = Fetch(tableId, accessFlags, base, highAddress, false);
    std::memcpy(out, page->buffer_ + offset, n);
    Stamp(page);
    out += n;
    pos += n;
  }
  return size;
}

std::uint32_t TCacheMgr::WriteCache(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                    std::uint32_t address, std::uint32_t highAddress, std::uint32_t size) {
  QEL_ASSERT(page_size_ != 0, "Page cache is not open");
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t pos = address;
  const std::uint64_t end = std::uint64_t(address) + size;
  if (end > kAddressLimit)
    QelDatabaseError(kErrSystemFileIO, "TCacheMgr.WriteCache", "Unable to seek for file write operation");
  while (pos < end) {
    const std::uint32_t base = GetBaseAddress(static_cast<std::uint32_t>(pos));
    const std::uint32_t offset = static_cast<std::uint32_t>(pos - base);
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(page_size_ - offset, end - pos));
    // A write that covers the whole page skips reading the page first, since every byte is
    // replaced.
    TCachePage* page = Fetch(tableId, accessFlags, base, highAddress, n == page_size_);
    std::memcpy(page->buffer_ + offset, in, n);
    // The page then belongs to the writer, so a later read by this owner is a hit.
    page->page_owner_ = tableId;
    page->access_flags_ = accessFlags;
    Stamp(page);
    // The page is stamped before Store, so the page made dirty or written is the newest in its
    // list.
    Store(page);
    in += n;
    pos += n;
  }
  return size;
}

std::uint8_t* TCacheMgr::ReadCacheByRef(std::uint16_t tableId, std::uint32_t accessFlags,
                                        std::uint32_t address, std::uint32_t highAddress,
                                        std::uint32_t size) {
  QEL_ASSERT(page_size_ != 0, "Page cache is not open");
  const std::uint32_t base = GetBaseAddress(address);
  const std::uint32_t offset = address - base;
  // The returned pointer gives access to one page only, so the range must not cross a page end.
  QEL_ASSERT(std::uint64_t(offset) + size <= page_size_, "ReadCacheByRef failed");
  TCachePage* page = Fetch(tableId, accessFlags, base, highAddress, false);
  Stamp(page);
  // The pointer points into the page buffer itself. It stays valid only while this page keeps its
  // buffer and address, and a later Fetch may evict it.
  return page->buffer_ + offset;
}

std::uint32_t TCacheMgr::WriteCacheByRef(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                         std::uint32_t address, std::uint32_t highAddress,
                                         std::uint32_t size) {
  // Used after ReadCacheByRef to commit bytes edited in place. The page must still be cached for
  // the same owner, and buffer must be null or that page's buffer.
  QEL_ASSERT(size == page_size_, "WriteCacheByRef - error in write size");
  TCachePage* page = FindPagePtr(GetBaseAddress(address), highAddress);
  QEL_ASSERT(page != nullptr && page->state_ != cpEmpty && page->page_owner_ == tableId &&
                 (buffer == nullptr || buffer == page->buffer_),
             "WriteCacheByRef - page not found");
  ++hits_;
  page->access_flags_ = accessFlags;
  Stamp(page);
  Store(page);
  return size;
}

void TCacheMgr::RemovePage(std::uint32_t address, std::uint32_t highAddress) {
  // Removes both the copy in memory and any spilled copy, so nothing stale for this address
  // survives.
  if (TCachePage* page = FindPagePtr(GetBaseAddress(address), highAddress)) MakeEmpty(page);
  DropSpilled(GetBaseAddress(address), highAddress);
}

void TCacheMgr::ClearOwnedPages(std::uint16_t tableId, bool dropDirty) {
  // With dropDirty false, dirty pages stay in memory and keep their owner, so their unwritten
  // changes survive.
  for (int i = 0; i < Count(); ++i) {
    TCachePage* p = Page(i);
    if (p->state_ == cpEmpty || p->page_owner_ != tableId) continue;
    if (p->state_ == cpDirty && !dropDirty) continue;
    // Stays in the hash (so FindPage still finds it) but reads as a miss.
    SetState(p, cpEmpty);
  }
  if (!dropDirty) return;
  // Page numbers are collected first and dropped afterwards, because DropSpilled changes the table
  // that ForEach walks. Spilled pages always have upper address 0.
  std::vector<std::uint32_t> dropped;
  spilled_.ForEach([&](std::uint32_t page, TSpillTable::Entry e) {
    if (e.owner == tableId) dropped.push_back(page);
  });
  for (const std::uint32_t page : dropped) DropSpilled(page * page_size_, 0);
}

void TCacheMgr::ClearCache() {
  ++generation_;
  // Every page is unhashed and emptied. The pages and their buffers are kept for reuse.
  for (int i = 0; i < Count(); ++i) MakeEmpty(Page(i));
  ForgetSpills();
}

void TCacheMgr::Commit() {
  if (!in_transaction_) QelDatabaseError(kErrNoTransaction, "TCachePage.Commit");
  // The transaction is closed before any write, so dirty_count_ can stop the loop early once every
  // dirty page has become clean.
  in_transaction_ = false;
  ++generation_;
  for (int i = 0; i < Count() && dirty_count_ > 0; ++i) {
    TCachePage* p = Page(i);
    if (p->state_ != cpDirty) continue;
    // A write that throws here leaves this page and the later ones dirty.
    write_io_(p->buffer_, p->page_owner_, p->access_flags_, p->lower_address_, p->upper_address_);
    SetState(p, cpClean);
  }
  // Forgotten whatever happens; the store keeps its slots until it drops them.
  TSpillTable spilled;
  // The spill entries are moved out and the manager's counters reset before the spill store's
  // Commit receives them.
  std::swap(spilled, spilled_);
  ForgetSpills();
  if (spilled.Count() > 0) spill_io_.Commit(std::move(spilled));
}

void TCacheMgr::Rollback() {
  if (!in_transaction_) QelDatabaseError(kErrNoTransaction, "TCacheMgr.Rollback");
  ++generation_;
  for (int i = 0; i < Count() && dirty_count_ > 0; ++i) {
    // Dirty pages are emptied rather than kept, so later reads fetch the content the file holds
    // again.
    if (Page(i)->state_ == cpDirty) MakeEmpty(Page(i));
  }
  ForgetSpills();
  in_transaction_ = false;
}

void TCacheMgr::DumpState() {
  if (!log_) return;
  log_->push_back(Format("Cache dump: Hits %d  Misses %d", {hits_, misses_}));
  for (int i = 0; i < Count(); ++i) {
    const TCachePage* p = Page(i);
    log_->push_back(Format(
        "Page %d: Addr %d  Owner %d State %s LRUFlag %d",
        {i, p->lower_address_, unsigned(p->page_owner_), CachePageStateName(p->state_), p->lru_flag_}));
  }
  log_->push_back("");
}

// ---------------------------------------------------------------------------
// TCacheBlockMgr

void TCacheBlockMgr::Open() {
  // The block cache needs both callbacks. Open only checks them and resets the counters, and
  // StartTransaction also runs it.
  if (!read_io_) QelDatabaseError(kErrInvalidProcedure, "TCacheBlockMgr.Open", "ReadIO");
  if (!write_io_) QelDatabaseError(kErrInvalidProcedure, "TCacheBlockMgr.Open", "WriteIO");
  hits_ = 0;
  misses_ = 0;
}

void TCacheBlockMgr::Close() {
  // Any unwritten blocks are discarded here without being written.
  blocks_.clear();
  by_address_.clear();
  in_transaction_ = false;
}

void TCacheBlockMgr::Trace(const std::string& line) {
  if (log_) log_->push_back(line);
}

void TCacheBlockMgr::StartTransaction() {
  // Each transaction starts with no blocks, so nothing left from the last one is ever written.
  Open();
  blocks_.clear();
  by_address_.clear();
  in_transaction_ = true;
}

int TCacheBlockMgr::FindBlock(std::uint32_t address, std::uint32_t highAddress) const {
  // Plain linear search for an exact start and upper address. It returns -1 when no block matches.
  int found = -1;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].LowAddress == address && blocks_[i].HighAddress == highAddress) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (log_) log_->push_back("Find Block: " + IntToStr(found));
  return found;
}

bool TCacheBlockMgr::IsBaseAddrInCache(std::uint32_t address) const {
  // Looks only at whether a block spans the address, whatever its upper address.
  return std::any_of(blocks_.begin(), blocks_.end(),
                     [&](const TCacheBlock& b) { return b.LowAddress <= address && address < b.End(); });
}

std::uint64_t TCacheBlockMgr::HighestEnd() const {
  std::uint64_t end = 0;
  // Returns 0 when no block is held.
  for (const auto& b : blocks_) end = std::max(end, b.End());
  return end;
}

std::uint32_t TCacheBlockMgr::ReadBlock(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                        std::uint32_t address, std::uint32_t highAddress,
                                        std::uint32_t size) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint64_t lo = address, hi = std::uint64_t(address) + size;
  // Address order lets the gaps between the held ranges be read from the file in one pass, from
  // left to right.
  Overlapping(highAddress, lo, hi, /*writtenOrder=*/false);
  const auto copyOut = [](std::uint8_t* to, const TCacheBlock& b, std::uint64_t from, std::uint64_t n) {
    if (b.IsZero()) {
      // A range of zeros has no buffer, so its bytes are produced here.
      std::memset(to, 0, n);
    } else {
      std::memcpy(to, b.Buffer.data() + (from - b.LowAddress), n);
    }
  };
  // A single range that covers the whole request is a hit, and the file is not read.
  if (over_.size() == 1 && blocks_[over_[0]].LowAddress <= lo && blocks_[over_[0]].End() >= hi) {
    ++hits_;
    copyOut(out, blocks_[over_[0]], lo, size);
    return size;
  }
  ++misses_;
  // Read from the file only the gaps that no held range covers.
  std::uint64_t pos = lo;
  for (const std::size_t i : over_) {
    const TCacheBlock& b = blocks_[i];
    // Example: reading [100,300) with one range [150,200) reads [100,150) from the file, copies
    // [150,200), and then reads [200,300) below.
    if (b.LowAddress > pos) {
      read_io_(out + (pos - lo), tableId, accessFlags, static_cast<std::uint32_t>(pos), highAddress,
               static_cast<std::uint32_t>(b.LowAddress - pos));
    }
    const std::uint64_t from = std::max<std::uint64_t>(lo, b.LowAddress);
    const std::uint64_t to = std::min(hi, b.End());
    copyOut(out + (from - lo), b, from, to - from);
    // pos only moves forward. The ranges do not overlap, so each one starts at or after pos.
    pos = std::max(pos, to);
  }
  if (pos < hi) {
    read_io_(out + (pos - lo), tableId, accessFlags, static_cast<std::uint32_t>(pos), highAddress,
             static_cast<std::uint32_t>(hi - pos));
  }
  return size;
}

std::uint32_t TCacheBlockMgr::WriteBlock(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                         std::uint32_t address, std::uint32_t highAddress,
                                         std::uint32_t size) {
  if (size == 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  const std::uint64_t lo = address, hi = std::uint64_t(address) + size;
  Overlapping(highAddress, lo, hi);
  const std::vector<std::size_t>& over = over_;
  if (over.empty()) {
    ++misses_;
    Trace("Add cache Block");
    TCacheBlock b;
    // A write that touches no held range becomes a new dirty range holding its own copy of the
    // bytes.
    b.Buffer.assign(in, in + size);
    b.LowAddress = address;
    b.HighAddress = highAddress;
    b.BlockOwner = tableId;
    b.State = cpDirty;
    b.AccessFlags = accessFlags;
    Append(std::move(b));
    return size;
  }
  ++hits_;
  if (over.size() == 1 && blocks_[over[0]].LowAddress <= lo && blocks_[over[0]].End() >= hi) {
    auto& b = blocks_[over[0]];
    // Called before the copy so that Buffer can take the bytes, as Commit also does before writing
    // a block's buffer.
    b.Materialize();
    std::memcpy(b.Buffer.data() + (lo - b.LowAddress), in, size);
    b.BlockOwner = tableId;
    b.AccessFlags = accessFlags;
    return size;
  }
  // Merge the new bytes and every range they touch into one range, kept at
  // the position of the earliest of them.
  std::uint64_t mlo = lo, mhi = hi;
  for (std::size_t i : over) {
    mlo = std::min<std::uint64_t>(mlo, blocks_[i].LowAddress);
    mhi = std::max(mhi, blocks_[i].End());
  }
  TCacheBlock merged;
  merged.Buffer.assign(mhi - mlo, 0);
  merged.LowAddress = static_cast<std::uint32_t>(mlo);
  merged.HighAddress = highAddress;
  merged.BlockOwner = tableId;
  merged.State = cpDirty;
  merged.AccessFlags = accessFlags;
  for (std::size_t i : over) {
    const auto& b = blocks_[i];
    // A range of zeros adds nothing, because the merged buffer already starts zeroed.
    if (!b.IsZero())
      std::memcpy(merged.Buffer.data() + (b.LowAddress - mlo), b.Buffer.data(), b.Buffer.size());
  }
  std::memcpy(merged.Buffer.data() + (lo - mlo), in, size);
  Replace(over, std::move(merged));
  return size;
}

void TCacheBlockMgr::WriteZeros(std::uint16_t tableId, std::uint32_t accessFlags, std::uint32_t address,
                                std::uint32_t highAddress, std::uint32_t size) {
  if (size == 0) return;
  const std::uint64_t lo = address, hi = std::uint64_t(address) + size;
  Overlapping(highAddress, lo, hi);
  const std::vector<std::size_t>& over = over_;  // not used after WriteBlock below
  // Zeros that cover every touched range whole can replace those ranges and need no buffer.
  bool inside = true;                            // every range touched lies within the zeros
  for (const std::size_t i : over) inside = inside && blocks_[i].LowAddress >= lo && blocks_[i].End() <= hi;
  if (!inside) {
    // Zeros over part of a written range: merged with its bytes.
    const std::vector<std::uint8_t> zeros(size, 0);
    // Otherwise the zeros are written as real bytes, so that the parts of ranges outside them are
    // kept.
    WriteBlock(zeros.data(), tableId, accessFlags, address, highAddress, size);
    return;
  }
  // Counted as a hit if any range was touched, otherwise as a miss.
  over.empty() ? ++misses_ : ++hits_;
  TCacheBlock b;
  b.ZeroSize = size;
  b.LowAddress = address;
  b.HighAddress = highAddress;
  b.BlockOwner = tableId;
  b.State = cpDirty;
  b.AccessFlags = accessFlags;
  if (over.empty()) {
    // Zeros that touch nothing may only lengthen a neighbouring range of zeros. Otherwise they are
    // appended as a range of their own.
    if (ExtendZeros(b)) return;
    Trace("Add cache Block");
    Append(std::move(b));
    return;
  }
  // Every range it covers is overwritten whole: the zeros take the place of
  // the earliest of them, as a merge would.
  Replace(over, std::move(b));
}

void TCacheBlockMgr::Overlapping(std::uint32_t highAddress, std::uint64_t lo, std::uint64_t hi,
                                 bool writtenOrder) {
  // The ranges never overlap one another: those touching [lo, hi) are the
  // one starting at or before lo, if it reaches past lo, and those starting
  // inside.
  over_.clear();
  // upper_bound finds the first range that starts after lo. The range just before it is the only
  // earlier one that could still reach past lo.
  auto it = by_address_.upper_bound(KeyOf(highAddress, static_cast<std::uint32_t>(lo)));
  if (it != by_address_.begin()) {
    const auto before = std::prev(it);
    const TCacheBlock& b = blocks_[before->second];
    if (b.HighAddress == highAddress && b.End() > lo) over_.push_back(before->second);
  }
  for (; it != by_address_.end(); ++it) {
    const TCacheBlock& b = blocks_[it->second];
    // Keys sort by upper address, then by start, so the scan stops at the first range of another
    // upper address or at one that starts at or past hi.
    if (b.HighAddress != highAddress || b.LowAddress >= hi) break;
    over_.push_back(it->second);
  }
  // Found in address order; a merge keeps the order first written.
  if (writtenOrder) std::sort(over_.begin(), over_.end());
}

bool TCacheBlockMgr::ExtendZeros(const TCacheBlock& zeros) {
  // Zeros next to a range of zeros (no range lies between) lengthen it, so
  // that the pages of a table released one by one are held as a few ranges.
  const auto same = [&](const TCacheBlock& b) {
    return b.IsZero() && b.HighAddress == zeros.HighAddress && b.BlockOwner == zeros.BlockOwner &&
           b.AccessFlags == zeros.AccessFlags;
  };
  // The range before is lengthened in place, because its start, and so its key, does not change.
  auto it = by_address_.upper_bound(KeyOf(zeros.HighAddress, zeros.LowAddress));
  if (it != by_address_.begin()) {
    TCacheBlock& before = blocks_[std::prev(it)->second];
    if (same(before) && before.End() == zeros.LowAddress) {
      before.ZeroSize += zeros.ZeroSize;
      return true;
    }
  }
  if (it != by_address_.end()) {
    const std::size_t at = it->second;
    TCacheBlock& after = blocks_[at];
    if (same(after) && after.LowAddress == zeros.End()) {
      // The range after starts earlier now, so it is re-keyed under its new start and keeps its
      // position.
      by_address_.erase(it);
      after.LowAddress = zeros.LowAddress;
      after.ZeroSize += zeros.ZeroSize;
      by_address_.emplace(KeyOf(after.HighAddress, after.LowAddress), at);
      return true;
    }
  }
  return false;
}

void TCacheBlockMgr::Append(TCacheBlock&& block) {
  // The new range goes at the end of blocks_, which keeps the order in which ranges were first
  // written.
  by_address_.emplace(KeyOf(block.HighAddress, block.LowAddress), blocks_.size());
  blocks_.push_back(std::move(block));
}

void TCacheBlockMgr::Replace(const std::vector<std::size_t>& over, TCacheBlock&& block) {
  for (const std::size_t i : over) by_address_.erase(KeyOf(blocks_[i].HighAddress, blocks_[i].LowAddress));
  // over[0] is the earliest range written, because over is sorted by position. The merged range
  // takes its place.
  blocks_[over[0]] = std::move(block);
  by_address_.emplace(KeyOf(blocks_[over[0]].HighAddress, blocks_[over[0]].LowAddress), over[0]);
  if (over.size() == 1) return;
  // Ranges are erased from the back, so the positions still to be erased stay valid.
  for (std::size_t k = over.size(); k-- > 1;)
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(over[k]));
  // Positions moved: index them again (merges of several ranges are rare).
  by_address_.clear();
  // The entries after each erased range moved down by one, so the whole map is rebuilt.
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    by_address_.emplace(KeyOf(blocks_[i].HighAddress, blocks_[i].LowAddress), i);
}

void TCacheBlockMgr::Commit() {
  if (!in_transaction_) QelDatabaseError(kErrNoTransaction, "TCacheBlockMgr.Commit");
  in_transaction_ = false;
  std::vector<TCacheBlock> blocks;
  // Blocks are moved out first, so the manager is empty when Commit ends, even if a write throws.
  blocks.swap(blocks_);
  by_address_.clear();
  for (auto& b : blocks) {
    // When a zero writer is set, a range of zeros is passed on as its size alone. Without one, it
    // is built out in full and written like any other range.
    if (b.IsZero() && zero_write_io_) {
      zero_write_io_(b.BlockOwner, b.AccessFlags, b.LowAddress, b.HighAddress, b.ZeroSize);
      continue;
    }
    b.Materialize();
    write_io_(b.Buffer.data(), b.BlockOwner, b.AccessFlags, b.LowAddress, b.HighAddress,
              static_cast<std::uint32_t>(b.Buffer.size()));
  }
}

void TCacheBlockMgr::Rollback() {
  if (!in_transaction_) QelDatabaseError(kErrNoTransaction, "TCacheBlockMgr.Rollback");
  // Every held range is discarded, and no range is written.
  blocks_.clear();
  by_address_.clear();
  in_transaction_ = false;
}

void TCacheBlockMgr::DumpState() {
  if (!log_) return;
  log_->push_back(Format("Cache dump: Hits %d  Misses %d", {hits_, misses_}));
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    // Blocks are listed in the order they were written, which is not address order.
    const auto& b = blocks_[i];
    log_->push_back(Format("Block %d: Addr %d  Owner %d State %s Size %d",
                           {i, b.LowAddress, unsigned(b.BlockOwner), CachePageStateName(b.State), b.Size()}));
  }
  log_->push_back("");
}

}  // namespace qel
