// Storage interfaces: block allocation and release through free chains, and
// reads and writes of blocks on disk or in memory.
#include "storage/qelinterfaceunit.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "storage/qeldisk_diskmgr.h"

namespace qel {

namespace {
// A free block starts with eight zero bytes, then the next run's address at 8 and the run's block
// count at 12.
constexpr std::uint32_t kFreeNextOffset = 8;
constexpr std::uint32_t kFreeCountOffset = 12;
// A disk block must hold the 16-byte free header that ReadFreeBlock and WriteFreeBlock use.
constexpr std::uint32_t kMinDiskBlockSize = 16;
}  // namespace

// ---------------------------------------------------------------------------
// TBaseIOInterface

void TBaseIOInterface::Open() {
  // The same layout as MapEntryOf: owner in bits 4 and up, usage in bits 0-3.
  map_entry_ = static_cast<std::uint16_t>(table_id_ * 16 + usage_);
}

void TBaseIOInterface::Empty(bool) {
  // The base class refuses operations a concrete interface must provide; each one only raises an
  // invalid-procedure error.
  QelDatabaseError(kErrInvalidProcedure, "TBaseIOInterface.Empty");
}

std::uint32_t TBaseIOInterface::AllocateNewAddress(std::uint32_t, const void*) {
  QelDatabaseError(kErrInvalidProcedure, "TBaseIOInterface.AllocateNewAddress");
}

void TBaseIOInterface::ReleaseBlock(std::uint32_t, std::uint32_t) {
  QelDatabaseError(kErrInvalidProcedure, "TBaseIOInterface.ReleaseBlock");
}

void TBaseIOInterface::WriteBlock(std::uint32_t, std::uint32_t, const void*) {
  QelDatabaseError(kErrInvalidProcedure, "TBaseIOInterface.WriteBlock");
}

void TBaseIOInterface::WriteBlockHeader(std::uint32_t, std::uint32_t, const void*) {
  QelDatabaseError(kErrInvalidProcedure, "TBaseIOInterface.WriteBlockHeader");
}

// ---------------------------------------------------------------------------
// TDiskIOInterface

// Around one allocation or release: a global interface takes the header write
// lock (re-reading the header when newly taken) and loads its head from the
// header; at the end it stores the head back, writes the header and releases
// the lock it took, also after a failure. A non-global interface needs a
// valid head.
class TDiskIOInterface::ChainScope {
 public:
  // The uncaught-exception count at construction lets the destructor tell whether it runs during
  // unwinding.
  explicit ChainScope(TDiskIOInterface& io) : io_(io), exceptions_(std::uncaught_exceptions()) {
    TDiskMgr& mgr = *io_.disk_mgr_;
    if (io_.global_first_empty_offset_ == 0) {
      if (!io_.first_empty_valid_) {
        QelDatabaseError(kErrInternal, "TDiskIOInterface.AllocateNewAddress",
                         "DiskIOInterface - non global first empty not set");
      }
      return;
    }
    // The lock is taken only when not already write-held, and whether a read lock was held before
    // is remembered for the release.
    if (!mgr.GetHeaderWriteLocked()) {
      had_read_ = mgr.GetHeaderLocked();
      mgr.SetHeaderWriteLock();
      took_ = true;
    }
    // The head always comes from the header under the lock, replacing whatever first_empty_ held.
    io_.first_empty_ = mgr.GlobalInterfaceGetHdrItem(io_.global_first_empty_offset_);
    io_.first_empty_valid_ = true;
    global_ = true;
  }
  // noexcept(false) lets a failure to store the head or write the header reach the caller when no
  // other exception is in flight.
  ~ChainScope() noexcept(false) {
    if (!global_) return;
    const bool unwinding = std::uncaught_exceptions() > exceptions_;
    TDiskMgr& mgr = *io_.disk_mgr_;
    try {
      // While unwinding the head is not stored back, so the header item keeps the value loaded at
      // construction.
      if (!unwinding) {
        if (!io_.first_empty_valid_) {
          QelDatabaseError(kErrInternal, "TDiskIOInterface.SetGlobalFirstEmpty",
                           "Attempt to write non validated first empty to global header");
        }
        mgr.GlobalInterfaceSetHdrItem(io_.global_first_empty_offset_, io_.first_empty_);
      }
      // A scope that took the lock with no read lock before releases it; in every other case the
      // lock is left as it is and, unless unwinding, a dirty header is written.
      if (took_ && !had_read_) {
        mgr.ReleaseHeaderLock();
      } else if (!unwinding && mgr.GetGlobalHdr().GetDirty()) {
        mgr.WriteHeader();
      }
    } catch (...) {
      // A lock this scope took is given back even on failure; a failing release is swallowed, and
      // the error is rethrown only when not already unwinding, because throwing from a destructor
      // during unwinding terminates the program.
      if (took_ && !had_read_ && mgr.GetHeaderLocked()) {
        try {
          mgr.ReleaseHeaderLock();
        } catch (...) {
        }
      }
      if (!unwinding) throw;
    }
  }

 private:
  TDiskIOInterface& io_;
  // Uncaught-exception count at construction.
  int exceptions_;
  // Set when this scope took the write lock.
  bool took_ = false;
  bool had_read_ = false;
  // Set only for an interface whose head lives in the global header; a non-global scope does
  // nothing on exit.
  bool global_ = false;
};

void TDiskIOInterface::Open() {
  if (disk_mgr_ == nullptr)
    QelDatabaseError(kErrInternal, "TDiskIOInterface.Open",
                     "Unable to open Disk IOInterface - DiskMgr is null");
  if (usage_ == 0)
    QelDatabaseError(kErrInternal, "TDiskIOInterface.Open",
                     "Unable to open Disk IOInterface - Usage is not set");
  if (block_size_ == 0)
    QelDatabaseError(kErrInternal, "TDiskIOInterface.Open",
                     "Unable to open Disk IOInterface - Block size is 0");
  if (block_size_ < kMinDiskBlockSize) {
    QelDatabaseError(kErrInternal, "TDiskIOInterface.Open",
                     "Unable to open Disk IOInterface - Block size is below 16");
  }
  // The two-block work buffer is made only on the first Open; a later Open keeps it and logs the
  // settings.
  if (!work_.empty()) {
    GDBLogger().LogItem("DiskInterface",
                        Format("Open- BlockSize %d FirstEmpty %d", {block_size_, first_empty_}));
  } else {
    work_.assign(std::size_t(block_size_) * 2, 0);
  }
  TBaseIOInterface::Open();
}

void TDiskIOInterface::ChainDamaged(std::uint32_t address, const char* what) const {
  QelDatabaseErrorFmt(kErrCorruption, "TDiskIOInterface.AllocateNewAddress",
                      "The free block chain of table %d is damaged at address %u: %s", nullptr,
                      {unsigned(table_id_), address, what});
}

void TDiskIOInterface::ReadFreeBlock(std::uint32_t address, std::uint32_t& next, std::uint32_t& count) {
  const std::uint64_t fileSize = disk_mgr_->GetFileSize();
  // The first block that may be chained lies in the page after the first map page.
  const std::uint64_t firstData = std::uint64_t(kFirstMapPageNumber + 1) * disk_mgr_->GetPageSize();
  if (address < firstData || std::uint64_t(address) + block_size_ > fileSize) {
    ChainDamaged(address, "the address lies outside the data pages");
  }
  std::uint8_t head[16];
  disk_mgr_->ReadCustomSize(address, sizeof head, table_id_, access_flags_, head);
  // A block whose first eight bytes are not zero does not carry a free header.
  if (GetLE32(head) != 0 || GetLE32(head + 4) != 0) ChainDamaged(address, "the block is not free");
  next = GetLE32(head + kFreeNextOffset);
  count = GetLE32(head + kFreeCountOffset);
  // The whole run of `count` blocks must lie inside the file, computed in 64 bits so a large count
  // cannot wrap.
  if (count == 0 || std::uint64_t(address) + std::uint64_t(count) * block_size_ > fileSize) {
    ChainDamaged(address, "the run of free blocks is out of range");
  }
  if (next != 0 && (next < firstData || next >= fileSize))
    ChainDamaged(address, "the next free run is out of range");
}

void TDiskIOInterface::WriteFreeBlock(std::uint32_t address, std::uint32_t next, std::uint32_t count) {
  // The zeroed first eight bytes are what marks the block as free.
  std::uint8_t head[16] = {};
  PutLE32(head + kFreeNextOffset, next);
  PutLE32(head + kFreeCountOffset, count);
  disk_mgr_->WriteCustomSize(address, sizeof head, table_id_, access_flags_, head);
}

// Three paths: take the head block of the free chain, take one whole new page for a page-sized
// request, or take a new unit whose spare blocks become the chain.
std::uint32_t TDiskIOInterface::AllocateNewAddress(std::uint32_t size, const void* buffer) {
  if (size > block_size_)
    QelDatabaseError(kErrInternal, "TDiskIOInterface.AllocateNewAddress", "Block request sizes < block size");
  QEL_ASSERT(disk_mgr_ != nullptr && !work_.empty(), "Disk IOInterface is not open");
  ChainScope scope(*this);
  const std::uint32_t pageSize = disk_mgr_->GetPageSize();
  if (first_empty_ != 0) {
    const std::uint32_t address = first_empty_;
    std::uint32_t next = 0, count = 0;
    ReadFreeBlock(address, next, count);
    // The block leaves the chain before it is written, so that a write that
    // fails never leaves the head naming a block whose free header is gone.
    if (count > 1) {
      // The run is split: its first block is taken and the rest starts one block later. Example
      // with 256-byte blocks: a run of 4 at 0x10000 leaves a run of 3 at 0x10100.
      WriteFreeBlock(address + block_size_, next, count - 1);
      first_empty_ = address + block_size_;
    } else {
      first_empty_ = next;
    }
    // Bytes after `size` are written as zeros.
    std::vector<std::uint8_t> block(block_size_, 0);
    std::memcpy(block.data(), buffer, size);
    try {
      disk_mgr_->WriteCustomSize(address, block_size_, table_id_, access_flags_, block.data());
    } catch (...) {
      // Back at the head of the chain; when even that write fails the block is
      // lost space, and the chain stays sound.
      try {
        // Puts the block back at the head as a run of one, linked to the head set above.
        WriteFreeBlock(address, first_empty_, 1);
        first_empty_ = address;
      } catch (...) {
      }
      throw;
    }
    return address;
  }
  if (size == pageSize) return disk_mgr_->WriteNewPages(table_id_, access_flags_, usage_, 1, buffer);
  std::uint64_t unit;
  // Example with 256-byte blocks and 4096-byte pages: size 600 uses 3 blocks, the unit is 4096,
  // spare = 16 - 3 = 13 blocks starting at offset 768.
  const std::uint64_t blocksUsed = (std::uint64_t(size) + block_size_ - 1) / block_size_;
  if (io_mode_ == iomDiskVariableSize) {
    unit = (blocksUsed * block_size_ + pageSize - 1) / pageSize * pageSize;
  } else {
    // Fixed-size blocks: the unit that ListAllocatedFixedBlocks expects.
    unit = GetBestPageRequestSize(block_size_, pageSize);
  }
  QEL_ASSERT(unit >= blocksUsed * block_size_ && unit < (std::uint64_t(1) << 32), "Invalid allocation unit");
  std::vector<std::uint8_t> image(unit, 0);
  std::memcpy(image.data(), buffer, size);
  // A size of 0 still reserves one block.
  const std::uint64_t spare = unit / block_size_ - std::max<std::uint64_t>(blocksUsed, 1);
  const std::uint64_t spareAt = std::max<std::uint64_t>(blocksUsed, 1) * block_size_;
  // Only the count is written; next stays 0 and the first eight bytes stay zero, which is a valid
  // free header. This path runs only with an empty chain, so the spare run becomes the whole
  // chain.
  if (spare > 0) PutLE32(image.data() + spareAt + kFreeCountOffset, static_cast<std::uint32_t>(spare));
  const std::uint32_t address = disk_mgr_->WriteNewPages(
      table_id_, access_flags_, usage_, static_cast<std::uint32_t>(unit / pageSize), image.data());
  // The new head reaches the global header through ChainScope on return.
  if (spare > 0) first_empty_ = address + static_cast<std::uint32_t>(spareAt);
  return address;
}

bool TDiskIOInterface::HoldBlockReleases() {
  QEL_ASSERT(disk_mgr_ != nullptr, "Disk IOInterface is not open");
  // Only a global interface holds the lock across releases; hold_had_read_ records the prior state
  // that EndBlockReleases gives back to, so the two calls must be paired.
  return global_first_empty_offset_ != 0 && disk_mgr_->TakeHeaderWrite(hold_had_read_);
}

void TDiskIOInterface::EndBlockReleases() {
  disk_mgr_->GiveBackHeaderWrite(hold_had_read_);
}

void TDiskIOInterface::ReleaseBlock(std::uint32_t address, std::uint32_t size) {
  QEL_ASSERT(disk_mgr_ != nullptr && !work_.empty(), "Disk IOInterface is not open");
  const std::uint32_t pageSize = disk_mgr_->GetPageSize();
  QEL_ASSERT(address >= (kFirstMapPageNumber + 1) * pageSize, "Release of a block in the fixed pages");
  ChainScope scope(*this);
  // Whole aligned pages go back to the map; anything else becomes one free run at the head of this
  // interface's chain.
  if (size >= pageSize && address % pageSize == 0 && size % pageSize == 0) {
    disk_mgr_->ReleasePages(address, size / pageSize);
    return;
  }
  const std::uint32_t blocks = std::max<std::uint32_t>(1, (size + block_size_ - 1) / block_size_);
  // The image is zeroed, so the released blocks' old contents are overwritten and bytes 0-7 read
  // as zero.
  std::vector<std::uint8_t> image(std::size_t(blocks) * block_size_, 0);
  PutLE32(image.data() + kFreeNextOffset, first_empty_);
  PutLE32(image.data() + kFreeCountOffset, blocks);
  disk_mgr_->WriteCustomSize(address, static_cast<std::uint32_t>(image.size()), table_id_, access_flags_,
                             image.data());
  first_empty_ = address;
}

void TDiskIOInterface::Empty(bool matchUsage) {
  QEL_ASSERT(disk_mgr_ != nullptr, "Disk IOInterface is not open");
  // A non-global chain cannot be repaired, so it is marked invalid; the next allocation or release
  // fails until the head is set again.
  if (global_first_empty_offset_ == 0) {
    disk_mgr_->DeleteOwnedPages(table_id_, usage_, matchUsage);
    first_empty_valid_ = false;
    return;
  }
  // The chain in the global header is shared with other owners: unlink the
  // runs that lie in the pages about to be freed.
  ChainScope scope(*this);
  const std::uint32_t pageSize = disk_mgr_->GetPageSize();
  const std::vector<std::uint32_t> pages = disk_mgr_->ListPagesUsedByOwner(table_id_, usage_, matchUsage);
  const std::set<std::uint32_t> owned(pages.begin(), pages.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;  // address, count
  std::set<std::uint32_t> seen;
  for (std::uint32_t at = first_empty_; at != 0;) {
    // A set of visited addresses stops a chain that loops.
    if (!seen.insert(at).second) ChainDamaged(at, "the chain loops");
    std::uint32_t next = 0, count = 0;
    ReadFreeBlock(at, next, count);
    // A run is judged by the page holding its first block.
    if (owned.count(at - at % pageSize) == 0) kept.emplace_back(at, count);
    at = next;
  }
  disk_mgr_->DeleteOwnedPages(table_id_, usage_, matchUsage);
  std::uint32_t head = 0;
  // Rebuilt back to front so each rewritten header links to the next kept run and the chain keeps
  // its old order.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    WriteFreeBlock(it->first, head, it->second);
    head = it->first;
  }
  // Stored into the global header when the scope ends.
  first_empty_ = head;
}

void TDiskIOInterface::WriteBlock(std::uint32_t address, std::uint32_t size, const void* buffer) {
  disk_mgr_->WriteCustomSize(address, size, table_id_, access_flags_, buffer);
}

void TDiskIOInterface::WriteBlockByRef(std::uint32_t address, std::uint32_t size, const void* buffer) {
  disk_mgr_->WriteCustomSizeByRef(address, size, table_id_, access_flags_, buffer);
}

void TDiskIOInterface::ReadBlock(std::uint32_t address, std::uint32_t size, void* buffer) {
  disk_mgr_->ReadCustomSize(address, size, table_id_, access_flags_, buffer);
}

std::uint8_t* TDiskIOInterface::ReadBlockByRef(std::uint32_t address, std::uint32_t size) {
  return disk_mgr_->ReadCustomSizeByRef(address, size, table_id_, access_flags_);
}

const std::uint64_t* TDiskIOInterface::ReadByRefGeneration(std::uint32_t address, std::uint32_t size) {
  // nullptr when there is no disk manager.
  return disk_mgr_ != nullptr ? disk_mgr_->ByRefGeneration(address, size, access_flags_) : nullptr;
}

void TDiskIOInterface::PrefetchBlock(std::uint32_t address) {
  if (disk_mgr_ != nullptr) disk_mgr_->PrefetchCached(address);
}

void TDiskIOInterface::WriteBlockHeader(std::uint32_t address, std::uint32_t size, const void* buffer) {
  // On disk a header write is an ordinary write of `size` bytes.
  disk_mgr_->WriteCustomSize(address, size, table_id_, access_flags_, buffer);
}

void TDiskIOInterface::ReadBlockHeader(std::uint32_t address, std::uint32_t size, void* buffer) {
  disk_mgr_->ReadCustomSize(address, size, table_id_, access_flags_, buffer);
}

void TDiskIOInterface::ListBlocks(std::vector<std::uint32_t>& list) {
  // Lists the fixed-size blocks of this owner and usage, given the block size.
  disk_mgr_->ListAllocatedFixedBlocks(block_size_, table_id_, usage_, list);
}

void TDiskIOInterface::NotifyPageChange(std::uint32_t tableId) {
  disk_mgr_->NotifyPageChange(tableId);
}

std::uint32_t TDiskIOInterface::GetGlobalFirstEmpty() {
  return disk_mgr_->GlobalInterfaceGetHdrItem(global_first_empty_offset_);
}

void TDiskIOInterface::SetGlobalFirstEmpty(std::uint32_t address) {
  disk_mgr_->GlobalInterfaceSetHdrItem(global_first_empty_offset_, address);
}

// ---------------------------------------------------------------------------
// TMemoryIOInterface

TMemoryIOInterface::~TMemoryIOInterface() = default;

// A pointer into the map's node, valid until that address is erased or the map cleared.
std::vector<std::uint8_t>* TMemoryIOInterface::Find(std::uint32_t address) {
  auto it = blocks_.find(address);
  return it == blocks_.end() ? nullptr : &it->second;
}

void TMemoryIOInterface::NotFound(std::uint32_t address, const char* place) {
  if (debug_strings_) {
    // Records the missing address and every known address before raising the error.
    debug_strings_->push_back(IntToStr(address) + ":::" + IntToHex(address, 8));
    for (const auto& [a, b] : blocks_) debug_strings_->push_back(IntToStr(a));
  }
  QelDatabaseError(kErrInternal, place, "Read page error - block address not found " + IntToStr(address));
}

void TMemoryIOInterface::Empty(bool) {
  blocks_.clear();
}

std::uint32_t TMemoryIOInterface::AllocateNewAddress(std::uint32_t size, const void* buffer) {
  // Addresses come from a counter; once it wraps to 0 allocation fails, so 0, the end marker of
  // blob chains, is never handed out.
  if (next_address_ == 0)
    QelDatabaseError(kErrInternal, "TMemoryIOInterface.AllocateNewAddress", "Memory addresses exhausted");
  const std::uint32_t address = next_address_++;
  // operator[] creates the block; `size` sets its length and a null buffer leaves it zeroed.
  auto& block = blocks_[address];
  block.assign(size, 0);
  if (buffer != nullptr && size > 0) std::memcpy(block.data(), buffer, size);
  return address;
}

void TMemoryIOInterface::ReleaseBlock(std::uint32_t address, std::uint32_t) {
  // The size is ignored; an unknown address is a no-op.
  blocks_.erase(address);
}

void TMemoryIOInterface::ReadBlock(std::uint32_t address, std::uint32_t size, void* buffer) {
  if (buffer == nullptr)
    QelDatabaseError(kErrInternal, "TMemoryIOInterface.ReadBlock", "Unassigned memory pointer");
  auto* block = Find(address);
  if (block == nullptr) NotFound(address, "TMemoryIOInterface.ReadBlock");
  // Copying a block onto its own storage is refused.
  if (buffer == block->data())
    QelDatabaseError(kErrInternal, "TMemoryIOInterface.ReadBlock", "Read page error - buffers equal");
  if (size > block->size())
    QelDatabaseError(kErrInternal, "TMemoryIOInterface.ReadBlock", "Read page error - size beyond the block");
  std::memcpy(buffer, block->data(), size);
}

std::uint8_t* TMemoryIOInterface::ReadBlockByRef(std::uint32_t address, std::uint32_t) {
  auto* block = Find(address);
  if (block == nullptr) NotFound(address, "TMemoryIOInterface.ReadBlockByRef");
  // Returns the stored bytes themselves, not a copy.
  return block->data();
}

void TMemoryIOInterface::ReadBlockHeader(std::uint32_t address, std::uint32_t size, void* buffer) {
  if (buffer == nullptr)
    QelDatabaseError(kErrInternal, "TMemoryIOInterface.ReadBlockHeader", "Read header error - nil pointer");
  auto* block = Find(address);
  if (block == nullptr) NotFound(address, "TMemoryIOInterface.ReadBlockHeader");
  const std::size_t n = std::min<std::size_t>(size, block->size());
  std::memcpy(buffer, block->data(), n);
  // A header asked beyond a short block reads as zeros, never as stale bytes.
  std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, size - n);
}

void TMemoryIOInterface::WriteBlock(std::uint32_t address, std::uint32_t size, const void* buffer) {
  if (buffer == nullptr)
    QelDatabaseError(kErrInternal, "TMemoryIOInterface.WriteBlock", "Write page error - nil pointer");
  // Writes to an unknown address are ignored, and the copy is clipped to the block's length;
  // passing the block's own buffer, as ReadBlockByRef returns, changes nothing.
  if (auto* block = Find(address)) {
    if (buffer != block->data())
      std::memcpy(block->data(), buffer, std::min<std::size_t>(size, block->size()));
  }
}

void TMemoryIOInterface::WriteBlockHeader(std::uint32_t address, std::uint32_t size, const void* buffer) {
  if (buffer == nullptr)
    QelDatabaseError(kErrInternal, "TMemoryIOInterface.WriteBlockHeader", "Write header error - nil pointer");
  if (auto* block = Find(address)) {
    if (buffer != block->data())
      std::memcpy(block->data(), buffer, std::min<std::size_t>(size, block->size()));
  }
}

void TMemoryIOInterface::ListBlocks(std::vector<std::uint32_t>& list) {
  for (const auto& [address, block] : blocks_) list.push_back(address);
}

std::uint32_t TMemoryIOInterface::GetNextMemoryBlockAddress(std::uint32_t address) {
  // 0 starts at the smallest address, any other address gives the next larger one; 0 returned
  // means no more blocks.
  auto it = address == 0 ? blocks_.begin() : blocks_.upper_bound(address);
  return it == blocks_.end() ? 0 : it->first;
}

// ---------------------------------------------------------------------------
// TBlobInterface

void TBlobInterface::Open() {
  if (io_ == nullptr)
    QelDatabaseError(kErrInternal, "TBlobInterface.Open",
                     "Unable to create blob interface - IOInterface is null");
  if (blob_block_size_ == 0)
    QelDatabaseError(kErrInternal, "TBlobInterface.Open",
                     "Unable to create blob interface - Block size is 0");
  // A blob block holds the next block's address in bytes 0-3, its byte count in 4-7, and data from
  // byte 8, so the block must be larger than 8 bytes.
  if (blob_block_size_ <= 8)
    QelDatabaseError(kErrInternal, "TBlobInterface.Open",
                     "Unable to create blob interface - Block size too small");
  block_.assign(blob_block_size_, 0);
}

void TBlobInterface::Damaged(std::uint32_t address, const char* what) const {
  QelDatabaseErrorFmt(kErrCorruption, "TBlobInterface.ReadBlob",
                      "The chain of a large value is damaged at address %u: %s", nullptr, {address, what});
}

void TBlobInterface::ReadChainBlock(std::uint32_t address, std::map<std::uint32_t, bool>& seen) {
  if (!seen.emplace(address, true).second) Damaged(address, "the chain loops");
  if (io_->GetIOMode() == iomMemory && !io_->CheckBlockAddressValid(address))
    Damaged(address, "no such block");
  io_->ReadBlock(address, blob_block_size_, block_.data());
  // Bounding the count keeps ReadBlob's copy inside block_.
  if (GetLE32(block_.data() + 4) > DataPerBlock()) Damaged(address, "the byte count exceeds the block");
}

std::uint32_t TBlobInterface::WriteNewBlocks(const void* data, std::uint32_t size) {
  std::vector<std::uint32_t> taken;
  return WriteNewChain(data, size, taken);
}

// Blocks are allocated last to first so each block's next address is already known; the returned
// address is the first block's. Example with DataPerBlock 100 and size 250: blocks hold bytes
// 200-249, then 100-199, then 0-99.
std::uint32_t TBlobInterface::WriteNewChain(const void* data, std::uint32_t size,
                                            std::vector<std::uint32_t>& taken) {
  QEL_ASSERT(!block_.empty(), "Blob interface is not open");
  // An empty value is stored as the chain end 0, which ReadBlob reads back as no bytes.
  if (size == 0) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint32_t per = DataPerBlock();
  const std::uint32_t blocks = (size + per - 1) / per;
  std::uint32_t next = 0;
  try {
    for (std::uint32_t i = blocks; i-- > 0;) {
      const std::uint32_t offset = i * per;
      const std::uint32_t n = std::min(per, size - offset);
      std::vector<std::uint8_t> block(blob_block_size_, 0);
      PutLE32(block.data(), next);
      PutLE32(block.data() + 4, n);
      std::memcpy(block.data() + 8, bytes + offset, n);
      next = io_->AllocateNewAddress(blob_block_size_, block.data());
      // `taken` lists the blocks in reverse chain order; the caller keeps them so it can release
      // them if a later step fails.
      taken.push_back(next);
    }
  } catch (...) {
    // The blocks taken so far go back: the value was not stored.
    ReleaseQuietly(taken);
    taken.clear();
    throw;
  }
  return next;
}

void TBlobInterface::ReleaseQuietly(const std::vector<std::uint32_t>& blocks) noexcept {
  for (const std::uint32_t at : blocks) {
    try {
      io_->ReleaseBlock(at, blob_block_size_);
    } catch (...) {
      // Nothing refers to the block any more: it is lost space, not a
      // reason to fail what the caller did.
    }
  }
}

std::uint32_t TBlobInterface::InsertBlob(const void* data, std::uint32_t size) {
  return WriteNewBlocks(data, size);
}

// Appends to `out` without clearing it; the return value counts only this chain's bytes.
std::uint32_t TBlobInterface::ReadBlob(std::uint32_t first, std::vector<std::uint8_t>& out) {
  QEL_ASSERT(!block_.empty(), "Blob interface is not open");
  std::uint32_t total = 0;
  std::map<std::uint32_t, bool> seen;
  for (std::uint32_t at = first; at != 0;) {
    ReadChainBlock(at, seen);
    const std::uint32_t n = GetLE32(block_.data() + 4);
    out.insert(out.end(), block_.begin() + 8, block_.begin() + 8 + n);
    total += n;
    at = GetLE32(block_.data());
  }
  return total;
}

void TBlobInterface::DeleteBlob(std::uint32_t first) {
  QEL_ASSERT(!block_.empty(), "Blob interface is not open");
  std::map<std::uint32_t, bool> seen;
  for (std::uint32_t at = first; at != 0;) {
    ReadChainBlock(at, seen);
    // The next address is read before the release, which may overwrite the block.
    const std::uint32_t next = GetLE32(block_.data());
    io_->ReleaseBlock(at, blob_block_size_);
    at = next;
  }
}

// The first blocks of the old chain are rewritten in place, extra blocks are new, and leftover old
// blocks are released; the old size parameter is not used.
std::uint32_t TBlobInterface::EditBlob(std::uint32_t first, std::uint32_t, const void* data,
                                       std::uint32_t size) {
  QEL_ASSERT(!block_.empty(), "Blob interface is not open");
  QEL_ASSERT(size > 0 && first != 0, "EditBlob needs a stored value and a new one");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint32_t per = DataPerBlock();
  // The old chain first, and every block the longer value needs: a failure
  // before the first write (a lock that cannot be had for a new block)
  // leaves the stored value whole.
  const std::uint32_t need = (size + per - 1) / per;
  std::vector<std::uint32_t> chain;
  std::vector<std::uint8_t> kept;  // the old bytes of the blocks rewritten, for a failed write
  std::map<std::uint32_t, bool> seen;
  for (std::uint32_t at = first; at != 0; at = GetLE32(block_.data())) {
    ReadChainBlock(at, seen);
    // Only blocks that will be rewritten have their old bytes saved, in chain order.
    if (chain.size() < need) kept.insert(kept.end(), block_.begin(), block_.end());
    chain.push_back(at);
  }
  const auto keep = static_cast<std::uint32_t>(std::min<std::size_t>(need, chain.size()));
  std::vector<std::uint32_t> added;
  // Example with DataPerBlock 100, an old chain of 2 blocks and size 350: need 4, keep 2, and a
  // new chain holding bytes 200-349 is written before any old block changes.
  const std::uint32_t tail =
      need > keep ? WriteNewChain(bytes + std::size_t(keep) * per, size - keep * per, added) : 0;
  std::vector<std::uint8_t> block(blob_block_size_, 0);
  std::uint32_t i = 0;
  try {
    for (; i < keep; ++i) {
      const std::uint32_t n = std::min(per, size - i * per);
      std::fill(block.begin(), block.end(), 0);
      // The last kept block links to the new tail, or to 0 when the value fits in the kept blocks,
      // which cuts the old chain there.
      PutLE32(block.data(), i + 1 < keep ? chain[i + 1] : tail);
      PutLE32(block.data() + 4, n);
      std::memcpy(block.data() + 8, bytes + std::size_t(i) * per, n);
      io_->WriteBlock(chain[i], blob_block_size_, block.data());
    }
  } catch (...) {
    // A write failed part-way: the blocks rewritten so far (and the one that
    // failed) get their old bytes back as far as the store lets, and the new
    // blocks go.
    for (std::uint32_t j = 0; j <= i && j < keep; ++j) {
      try {
        io_->WriteBlock(chain[j], blob_block_size_, kept.data() + std::size_t(j) * blob_block_size_);
      } catch (...) {
      }
    }
    ReleaseQuietly(added);
    throw;
  }
  // The value got shorter: the rest of the old chain goes. The new value is
  // whole already, so a block that cannot be released is only lost space.
  ReleaseQuietly(std::vector<std::uint32_t>(chain.begin() + keep, chain.end()));
  // The first block is always reused, since size > 0 makes need at least 1.
  return first;
}

namespace {
// The last `size` bytes of the stream (all of it when size exceeds it).
std::vector<std::uint8_t> StreamTail(TStream& stream, std::int64_t size) {
  const std::int64_t total = stream.GetSize();
  // A negative or too-large size takes the whole stream.
  if (size > total || size < 0) size = total;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  stream.Seek(total - size, TSeekOrigin::soBeginning);
  std::int64_t done = 0;
  while (done < size) {
    const std::int64_t n = stream.Read(bytes.data() + done, size - done);
    // A read that returns nothing before the tail is complete is an error rather than an endless
    // loop.
    if (n <= 0)
      QelDatabaseError(kErrInternal, "TBlobInterface.WriteNewBlocks", "The stream could not be read");
    done += n;
  }
  return bytes;
}
}  // namespace

std::uint32_t TBlobInterface::WriteNewBlocks(std::uint32_t size, TStream& stream) {
  const std::vector<std::uint8_t> bytes = StreamTail(stream, size);
  return WriteNewBlocks(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::uint32_t TBlobInterface::InsertBlob(TStream& stream) {
  const std::vector<std::uint8_t> bytes = StreamTail(stream, stream.GetSize());
  return WriteNewBlocks(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::uint32_t TBlobInterface::ReadBlob(std::uint32_t first, TStream& stream) {
  std::vector<std::uint8_t> bytes;
  const std::uint32_t total = ReadBlob(first, bytes);
  // The bytes go out in one Write; a short write is an error.
  if (!bytes.empty() && stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())) !=
                            static_cast<std::int64_t>(bytes.size())) {
    QelDatabaseError(kErrInternal, "TBlobInterface.ReadBlob", "The stream could not be written");
  }
  return total;
}

std::uint32_t TBlobInterface::EditBlob(std::uint32_t first, std::uint32_t oldSize, TStream& stream) {
  // The whole stream becomes the new value.
  const std::vector<std::uint8_t> bytes = StreamTail(stream, stream.GetSize());
  return EditBlob(first, oldSize, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace qel
