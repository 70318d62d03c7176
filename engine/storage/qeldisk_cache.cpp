#include "storage/qeldisk_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errors.h"

namespace qel {

namespace {
// Addresses are unsigned 32-bit: nothing lies at or beyond 4 GiB.
constexpr std::uint64_t kAddressLimit = std::uint64_t(1) << 32;

void PutLE32Key(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
}  // namespace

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
  if (page_size_ == 0) QelDatabaseError(8581, "TCachePage.Open", "Page size = 0");
  buffer_ = std::make_unique<std::uint8_t[]>(page_size_);  // value-initialised: zeros
}

void TCachePage::Close() {
  buffer_.reset();
}

void TCachePage::Clear() {
  if (buffer_) std::memset(buffer_.get(), 0, page_size_);
}

void TCachePage::SetPageSize(std::uint32_t size) {
  if (buffer_) QelDatabaseError(8581, "TCachePage.SetPageSize", "Cannot set page size on opened cache page");
  page_size_ = size;
}

// ---------------------------------------------------------------------------
// TCacheMgr

TCacheMgr::TCacheMgr() : THashCollection(CollectionItemClass<TCachePage>()) {}

TCacheMgr::~TCacheMgr() {
  Close();
}

void TCacheMgr::Open(std::uint32_t pageCount, std::uint32_t pageSize) {
  Close();
  use_counter_ = 0;
  capacity_ = pageCount;
  if (!read_io_) QelDatabaseError(10065, "TCacheMgr.Open", "ReadIO");
  if (!write_io_) QelDatabaseError(10065, "TCacheMgr.Open", "WriteIO");
  if (pageSize < 128 || (pageSize & (pageSize - 1)) != 0) {
    QelDatabaseError(8581, "TCacheMgr.Open", "Invalid cache page size");
  }
  page_size_ = pageSize;
  int shift = 0;
  while ((1u << shift) < pageSize) ++shift;
  address_mask_ = ~std::uint32_t(0) << shift;
  page_shift_ = static_cast<std::uint32_t>(shift);
  for (std::uint32_t i = 0; i < pageCount; ++i) AddPage();
  hits_ = 0;
  misses_ = 0;
}

void TCacheMgr::Close() {
  Clear();
  first_maybe_empty_ = 0;
  in_transaction_ = false;
}

TCachePage* TCacheMgr::AddPage() {
  auto* page = static_cast<TCachePage*>(Add());
  page->SetPageSize(page_size_);
  page->Open();
  Trace("Add cache page");
  return page;
}

void TCacheMgr::Trace(const std::string& line) {
  if (log_) log_->push_back(line);
}

void TCacheMgr::Unhash(TCachePage* page) {
  if (page->GetIsHashed()) DeleteHashKey(page);
}

void TCacheMgr::Hash(TCachePage* page) {
  page->SetHashFromInts(page->upper_address_, page->lower_address_);
  AddHashKey(page->GetHashKey().data(), page->GetID());
}

void TCacheMgr::MakeEmpty(TCachePage* page) {
  Unhash(page);
  SetEmpty(page);
  page->page_owner_ = 0;
  page->lower_address_ = 0;
  page->upper_address_ = 0;
  page->access_flags_ = 0;
}

void TCacheMgr::SetEmpty(TCachePage* page) {
  page->state_ = cpEmpty;
  if (first_maybe_empty_ > 0) first_maybe_empty_ = 0;
}

TCachePage* TCacheMgr::GetNextEmptyPage() {
  TCachePage* oldest = nullptr;
  int oldestIndex = -1;
  // Inside a transaction no page is replaced, so only the first empty page
  // matters and the pages known to be in use need not be looked at again.
  const int start = in_transaction_ ? std::min(first_maybe_empty_, Count()) : 0;
  for (int i = start; i < Count(); ++i) {
    TCachePage* p = Page(i);
    if (p->state_ == cpEmpty) {
      first_maybe_empty_ = i;
      Trace("GetNextEmptyPage. EmptyPage: " + IntToStr(i));
      Unhash(p);
      return p;
    }
    if (p->state_ != cpDirty && (oldest == nullptr || p->lru_flag_ < oldest->lru_flag_)) {
      oldest = p;
      oldestIndex = i;
    }
  }
  if (in_transaction_ || oldest == nullptr) {
    first_maybe_empty_ = Count();
    Trace("GetNextEmptyPage. Adding new page");
    return AddPage();
  }
  Trace("GetNextEmptyPage. Replacing OldestPage: " + IntToStr(oldestIndex));
  MakeEmpty(oldest);
  return oldest;
}

void TCacheMgr::Notify(TCollectionItem* item, TCollectionNotification action) {
  THashCollection::Notify(item, action);
  if (action != TCollectionNotification::cnAdded) recent_.fill(nullptr);
}

TCachePage* TCacheMgr::FindPagePtr(std::uint32_t lowAddress, std::uint32_t highAddress) const {
  TCachePage*& recent = recent_[((lowAddress >> page_shift_) ^ highAddress) & (kRecentSlots - 1)];
  if (recent != nullptr && recent->GetIsHashed() && recent->lower_address_ == lowAddress &&
      recent->upper_address_ == highAddress)
    return recent;
  std::uint8_t key[8];
  PutLE32Key(key, highAddress);
  PutLE32Key(key + 4, lowAddress);
  auto* p = static_cast<TCachePage*>(FindHashKey(key));
  if (p == nullptr) return nullptr;
  QEL_ASSERT(p->lower_address_ == lowAddress && p->upper_address_ == highAddress,
             Format("Cache hash incorrect %d %d", {lowAddress, highAddress}));
  recent = p;
  return p;
}

int TCacheMgr::FindPage(std::uint32_t lowAddress, std::uint32_t highAddress) const {
  const TCachePage* p = FindPagePtr(lowAddress, highAddress);
  return p == nullptr ? -1 : p->GetIndex();
}

bool TCacheMgr::IsBaseAddrInCache(std::uint32_t address) const {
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
  if (page == nullptr) page = GetNextEmptyPage();
  Unhash(page);
  // Empty only until it is filled below; a failure empties it for good.
  page->state_ = cpEmpty;
  if (!wholePage) {
    try {
      read_io_(page->buffer_.get(), tableId, accessFlags, base, high);
    } catch (...) {
      MakeEmpty(page);
      throw;
    }
  }
  page->page_owner_ = tableId;
  page->access_flags_ = accessFlags;
  page->lower_address_ = base;
  page->upper_address_ = high;
  page->state_ = cpClean;
  Hash(page);
  return page;
}

void TCacheMgr::Store(TCachePage* page) {
  if (in_transaction_) {
    page->state_ = cpDirty;
    return;
  }
  try {
    write_io_(page->buffer_.get(), page->page_owner_, page->access_flags_, page->lower_address_,
              page->upper_address_);
  } catch (...) {
    // The file may hold the old or a partial page: fetch it again next time.
    MakeEmpty(page);
    throw;
  }
  page->state_ = cpClean;
}

std::uint32_t TCacheMgr::ReadCache(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                   std::uint32_t address, std::uint32_t highAddress, std::uint32_t size) {
  QEL_ASSERT(page_size_ != 0, "Page cache is not open");
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t pos = address;
  const std::uint64_t end = std::uint64_t(address) + size;
  if (end > kAddressLimit)
    QelDatabaseError(8450, "TCacheMgr.ReadCache", "Unable to seek for file read operation");
  while (pos < end) {
    const std::uint32_t base = GetBaseAddress(static_cast<std::uint32_t>(pos));
    const std::uint32_t offset = static_cast<std::uint32_t>(pos - base);
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(page_size_ - offset, end - pos));
    TCachePage* page = Fetch(tableId, accessFlags, base, highAddress, false);
    std::memcpy(out, page->buffer_.get() + offset, n);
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
    QelDatabaseError(8450, "TCacheMgr.WriteCache", "Unable to seek for file write operation");
  while (pos < end) {
    const std::uint32_t base = GetBaseAddress(static_cast<std::uint32_t>(pos));
    const std::uint32_t offset = static_cast<std::uint32_t>(pos - base);
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(page_size_ - offset, end - pos));
    TCachePage* page = Fetch(tableId, accessFlags, base, highAddress, n == page_size_);
    std::memcpy(page->buffer_.get() + offset, in, n);
    page->page_owner_ = tableId;
    page->access_flags_ = accessFlags;
    Stamp(page);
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
  QEL_ASSERT(std::uint64_t(offset) + size <= page_size_, "ReadCacheByRef failed");
  TCachePage* page = Fetch(tableId, accessFlags, base, highAddress, false);
  Stamp(page);
  return page->buffer_.get() + offset;
}

std::uint32_t TCacheMgr::WriteCacheByRef(const void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                         std::uint32_t address, std::uint32_t highAddress,
                                         std::uint32_t size) {
  QEL_ASSERT(size == page_size_, "WriteCacheByRef - error in write size");
  TCachePage* page = FindPagePtr(GetBaseAddress(address), highAddress);
  QEL_ASSERT(page != nullptr && page->state_ != cpEmpty && page->page_owner_ == tableId &&
                 (buffer == nullptr || buffer == page->buffer_.get()),
             "WriteCacheByRef - page not found");
  ++hits_;
  page->access_flags_ = accessFlags;
  Stamp(page);
  Store(page);
  return size;
}

void TCacheMgr::RemovePage(std::uint32_t address, std::uint32_t highAddress) {
  if (TCachePage* page = FindPagePtr(GetBaseAddress(address), highAddress)) MakeEmpty(page);
}

void TCacheMgr::ClearOwnedPages(std::uint16_t tableId, bool dropDirty) {
  for (int i = 0; i < Count(); ++i) {
    TCachePage* p = Page(i);
    if (p->state_ == cpEmpty || p->page_owner_ != tableId) continue;
    if (p->state_ == cpDirty && !dropDirty) continue;
    // Stays in the hash (so FindPage still finds it) but reads as a miss.
    SetEmpty(p);
  }
}

void TCacheMgr::ClearCache() {
  for (int i = 0; i < Count(); ++i) MakeEmpty(Page(i));
}

bool TCacheMgr::HasDirtyPages() const {
  for (int i = 0; i < Count(); ++i) {
    if (Page(i)->state_ == cpDirty) return true;
  }
  return false;
}

void TCacheMgr::Commit() {
  if (!in_transaction_) QelDatabaseError(10257, "TCachePage.Commit");
  in_transaction_ = false;
  for (int i = 0; i < Count(); ++i) {
    TCachePage* p = Page(i);
    if (p->state_ != cpDirty) continue;
    write_io_(p->buffer_.get(), p->page_owner_, p->access_flags_, p->lower_address_, p->upper_address_);
    p->state_ = cpClean;
  }
}

void TCacheMgr::Rollback() {
  if (!in_transaction_) QelDatabaseError(10257, "TCacheMgr.Rollback");
  for (int i = 0; i < Count(); ++i) {
    if (Page(i)->state_ == cpDirty) MakeEmpty(Page(i));
  }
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
  if (!read_io_) QelDatabaseError(10065, "TCacheBlockMgr.Open", "ReadIO");
  if (!write_io_) QelDatabaseError(10065, "TCacheBlockMgr.Open", "WriteIO");
  hits_ = 0;
  misses_ = 0;
}

void TCacheBlockMgr::Close() {
  blocks_.clear();
  in_transaction_ = false;
}

void TCacheBlockMgr::Trace(const std::string& line) {
  if (log_) log_->push_back(line);
}

void TCacheBlockMgr::StartTransaction() {
  Open();
  blocks_.clear();
  in_transaction_ = true;
}

int TCacheBlockMgr::FindBlock(std::uint32_t address, std::uint32_t highAddress) const {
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
  return std::any_of(blocks_.begin(), blocks_.end(),
                     [&](const TCacheBlock& b) { return b.LowAddress <= address && address < b.End(); });
}

std::uint64_t TCacheBlockMgr::HighestEnd() const {
  std::uint64_t end = 0;
  for (const auto& b : blocks_) end = std::max(end, b.End());
  return end;
}

std::uint32_t TCacheBlockMgr::ReadBlock(void* buffer, std::uint16_t tableId, std::uint32_t accessFlags,
                                        std::uint32_t address, std::uint32_t highAddress,
                                        std::uint32_t size) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint64_t lo = address, hi = std::uint64_t(address) + size;
  std::vector<const TCacheBlock*> over;
  for (const auto& b : blocks_) {
    if (b.HighAddress == highAddress && b.LowAddress < hi && b.End() > lo) over.push_back(&b);
  }
  if (over.size() == 1 && over[0]->LowAddress <= lo && over[0]->End() >= hi) {
    ++hits_;
    std::memcpy(out, over[0]->Buffer.data() + (lo - over[0]->LowAddress), size);
    return size;
  }
  ++misses_;
  std::sort(over.begin(), over.end(),
            [](const TCacheBlock* a, const TCacheBlock* b) { return a->LowAddress < b->LowAddress; });
  // Read from the file only the gaps that no held range covers.
  std::uint64_t pos = lo;
  for (const TCacheBlock* b : over) {
    if (b->LowAddress > pos) {
      read_io_(out + (pos - lo), tableId, accessFlags, static_cast<std::uint32_t>(pos), highAddress,
               static_cast<std::uint32_t>(b->LowAddress - pos));
    }
    const std::uint64_t from = std::max<std::uint64_t>(lo, b->LowAddress);
    const std::uint64_t to = std::min(hi, b->End());
    std::memcpy(out + (from - lo), b->Buffer.data() + (from - b->LowAddress), to - from);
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
  std::vector<std::size_t> over;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const auto& b = blocks_[i];
    if (b.HighAddress == highAddress && b.LowAddress < hi && b.End() > lo) over.push_back(i);
  }
  if (over.empty()) {
    ++misses_;
    Trace("Add cache Block");
    TCacheBlock b;
    b.Buffer.assign(in, in + size);
    b.LowAddress = address;
    b.HighAddress = highAddress;
    b.BlockOwner = tableId;
    b.State = cpDirty;
    b.AccessFlags = accessFlags;
    blocks_.push_back(std::move(b));
    return size;
  }
  ++hits_;
  if (over.size() == 1 && blocks_[over[0]].LowAddress <= lo && blocks_[over[0]].End() >= hi) {
    auto& b = blocks_[over[0]];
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
    std::memcpy(merged.Buffer.data() + (b.LowAddress - mlo), b.Buffer.data(), b.Buffer.size());
  }
  std::memcpy(merged.Buffer.data() + (lo - mlo), in, size);
  blocks_[over[0]] = std::move(merged);
  for (std::size_t k = over.size(); k-- > 1;)
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(over[k]));
  return size;
}

void TCacheBlockMgr::Commit() {
  if (!in_transaction_) QelDatabaseError(10257, "TCacheBlockMgr.Commit");
  in_transaction_ = false;
  std::vector<TCacheBlock> blocks;
  blocks.swap(blocks_);
  for (auto& b : blocks) {
    write_io_(b.Buffer.data(), b.BlockOwner, b.AccessFlags, b.LowAddress, b.HighAddress,
              static_cast<std::uint32_t>(b.Buffer.size()));
  }
}

void TCacheBlockMgr::Rollback() {
  if (!in_transaction_) QelDatabaseError(10257, "TCacheBlockMgr.Rollback");
  blocks_.clear();
  in_transaction_ = false;
}

void TCacheBlockMgr::DumpState() {
  if (!log_) return;
  log_->push_back(Format("Cache dump: Hits %d  Misses %d", {hits_, misses_}));
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const auto& b = blocks_[i];
    log_->push_back(
        Format("Block %d: Addr %d  Owner %d State %s Size %d",
               {i, b.LowAddress, unsigned(b.BlockOwner), CachePageStateName(b.State), b.Buffer.size()}));
  }
  log_->push_back("");
}

}  // namespace qel
