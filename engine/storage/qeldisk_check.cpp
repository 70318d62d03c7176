// The storage half of the integrity check: the file size, the global header,
// the map pages and their free chains, and free-block chains.
#include "storage/qeldisk_check.h"

#include <algorithm>
#include <exception>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage/qeldisk_header.h"
#include "storage/qeldisk_map.h"

namespace qel {

namespace {

// Byte offsets within the 16-byte head of a free block: the address of the next run at 8 and the
// run's length in blocks at 12. CheckFreeChain requires bytes 0 to 7 to be zero.
constexpr std::uint32_t kFreeNextOffset = 8;
constexpr std::uint32_t kFreeCountOffset = 12;

void Add(TCheckFindings& findings, std::uint32_t address, std::string text) {
  findings.push_back(TCheckFinding{address, std::move(text)});
}

}  // namespace

// Must be called inside a catch handler: it rethrows the current exception to classify it.
// Database errors give their code and message, and other std exceptions give what(). An exception
// of any other type escapes this function.
std::string CheckErrorReason() {
  try {
    throw;
  } catch (const EQelDatabaseError& e) {
    return Format("error %d: %s", {e.GetErrorCode(), e.GetCustomMsg()});
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The entry index is the address divided by the page size; with pages of 4096, address 8200 reads
// entry 2. Addresses past the table and an unset page size both give 0, the value of a page with
// no map entry.
std::uint16_t TPageOwners::EntryAt(std::uint32_t address) const {
  if (page_size_ == 0) return 0;
  const std::uint64_t page = address / page_size_;
  return page < entries_.size() ? entries_[page] : 0;
}

// True only when every page touched by [address, address + size) is in use with usage `usage` in
// its low four bits and, unless kAnyOwner, `owner` in the bits above. With pages of 4096, address
// 4000 and size 200 check pages 0 and 1.
bool TPageOwners::Owns(std::uint32_t address, std::uint32_t size, std::uint16_t owner,
                       std::uint16_t usage) const {
  if (page_size_ == 0 || size == 0) return false;
  const std::uint64_t first = address / page_size_;
  const std::uint64_t last = (std::uint64_t(address) + size - 1) / page_size_;
  if (last >= entries_.size()) return false;
  for (std::uint64_t p = first; p <= last; ++p) {
    const std::uint16_t e = entries_[p];
    if (e == 0 || (e & kMapEntryFree) != 0 || (e & 0xF) != usage) return false;
    if (owner != kAnyOwner && (e >> 4) != owner) return false;
  }
  return true;
}

// Compares the whole entry with MapEntryOf(owner, usage), so an entry with the free flag never
// matches. The byte addresses come out ascending.
std::vector<std::uint32_t> TPageOwners::PagesOf(std::uint16_t owner, std::uint16_t usage) const {
  std::vector<std::uint32_t> pages;
  const std::uint16_t wanted = MapEntryOf(owner, usage);
  for (std::size_t p = 0; p < entries_.size(); ++p)
    if (entries_[p] == wanted) pages.push_back(static_cast<std::uint32_t>(p * page_size_));
  return pages;
}

// Like PagesOf, but for any owner; empty and free entries are skipped.
std::vector<std::uint32_t> TPageOwners::PagesWithUsage(std::uint16_t usage) const {
  std::vector<std::uint32_t> pages;
  for (std::size_t p = 0; p < entries_.size(); ++p) {
    const std::uint16_t e = entries_[p];
    if (e != 0 && (e & kMapEntryFree) == 0 && (e & 0xF) == usage)
      pages.push_back(static_cast<std::uint32_t>(p * page_size_));
  }
  return pages;
}

TPageOwners CheckStorage(TDiskMgr& disk, TCheckFindings& findings) {
  TPageOwners owners;
  const std::uint32_t pageSize = disk.GetPageSize();
  owners.page_size_ = pageSize;
  std::uint64_t fileSize = 0;
  // On failure the result keeps its page size but no entries, so Owns is false for every address
  // afterwards.
  try {
    fileSize = disk.GetFileSize();
  } catch (...) {
    Add(findings, 0, "the file size cannot be read: " + CheckErrorReason());
    return owners;
  }
  // Checking goes on past this finding; the division below drops a trailing partial page.
  if (pageSize < 128 || fileSize % pageSize != 0)
    Add(findings, 0, Format("the file size %s is not a whole number of pages", {std::to_string(fileSize)}));
  const std::uint64_t pages = fileSize / pageSize;
  if (pages < kFirstMapPageNumber + 1) {
    Add(findings, 0, "the file is shorter than its fixed pages");
    return owners;
  }
  // Addresses are 32-bit, so pages times the page size may not exceed 2^32; pages of 4096 allow at
  // most 1,048,576 pages.
  if (pages > (std::uint64_t(1) << 32) / pageSize) {
    Add(findings, 0, "the file is larger than 4 GiB");
    return owners;
  }
  // Entries that no readable map page fills stay 0, which Owns treats as not owned.
  owners.entries_.assign(pages, 0);

  TGlobalHdr& h = disk.GetGlobalHdr();
  const std::uint32_t firstMap = h.GetFirstMapPage();
  const std::uint32_t mapCount = h.GetMapPageCount();
  const std::uint32_t firstEmpty = h.GetFirstMapPageEmpty();
  if (firstMap != kFirstMapPageNumber * pageSize)
    Add(findings, kGlobalHeaderAddress, "the global header names no map page 0");
  // Each map page holds 2-byte entries after its header. The count is rounded up: 1000 pages with
  // 400 entries per map page need 3 map pages.
  const std::uint32_t perMap = (pageSize - kMapHeaderSize) / 2;
  const std::uint64_t expectedMaps = (pages + perMap - 1) / perMap;
  if (mapCount != expectedMaps)
    Add(findings, kGlobalHeaderAddress,
        Format("the map page count %u does not match the file size (%s map pages)",
               {mapCount, std::to_string(expectedMaps)}));

  // Map pages, following the chain from map page 0.
  std::vector<std::uint8_t> page(pageSize);
  std::set<std::uint32_t> mapAddresses;
  std::vector<std::uint32_t> mapsWithFree;
  std::uint32_t address = kFirstMapPageNumber * pageSize;
  // Follows the chain by the next address until it is 0. The bound of expectedMaps and the set of
  // addresses seen both stop a looping chain.
  for (std::uint64_t m = 0; address != 0; ++m) {
    if (m >= expectedMaps) {
      Add(findings, address, Format("the map chain goes on past map page %s", {std::to_string(m)}));
      break;
    }
    if (address % pageSize != 0 || address >= fileSize || !mapAddresses.insert(address).second) {
      Add(findings, address, Format("map page %s: its address is out of range", {std::to_string(m)}));
      break;
    }
    try {
      disk.GetFile().ReadThroughQelFile(page.data(), address, pageSize);
    } catch (...) {
      Add(findings, address, "the map page cannot be read: " + CheckErrorReason());
      break;
    }
    // The first word of a map page is its position in the chain.
    if (GetLE32(page.data()) != m)
      Add(findings, address,
          Format("map page %s carries number %u", {std::to_string(m), GetLE32(page.data())}));
    // Map page m describes file pages m*perMap up to (m+1)*perMap - 1.
    const std::uint64_t base = m * perMap;
    for (std::uint32_t i = 0; i < perMap && base + i < pages; ++i)
      owners.entries_[base + i] = GetLE16(page.data() + kMapHeaderSize + 2 * i);
    // Entries for pages past the end of the file must be zero; only the first one that is not is
    // reported.
    for (std::uint64_t i = pages > base ? pages - base : 0; i < perMap; ++i) {
      if (GetLE16(page.data() + kMapHeaderSize + 2 * i) != 0) {
        Add(findings, address,
            Format("map page %s has an entry for page %s beyond the end of the file",
                   {std::to_string(m), std::to_string(base + i)}));
        break;
      }
    }
    // Free chain: ascending offsets of free entries, every free entry on it.
    std::vector<bool> onChain(perMap, false);
    // The free chain's head, at byte 8, is a byte offset in this page, and offset 0 ends the
    // chain. Each free entry's low 15 bits give the next offset. Because offsets must strictly
    // ascend and steps are capped at perMap, a walk always ends.
    std::uint32_t offset = GetLE16(page.data() + 8);
    if (offset != 0) mapsWithFree.push_back(address);
    std::uint32_t previous = 0;
    std::uint32_t steps = 0;
    while (offset != 0) {
      if (offset < kMapHeaderSize || offset % 2 != 0 || offset >= kMapHeaderSize + 2 * perMap ||
          offset <= previous || ++steps > perMap) {
        Add(findings, address,
            Format("map page %s: its free chain is damaged at offset %u", {std::to_string(m), offset}));
        break;
      }
      const std::uint32_t i = (offset - kMapHeaderSize) / 2;
      const std::uint16_t e = GetLE16(page.data() + offset);
      if ((e & kMapEntryFree) == 0) {
        Add(findings, address,
            Format("map page %s: its free chain holds page %s, which is in use",
                   {std::to_string(m), std::to_string(base + i)}));
        break;
      }
      onChain[i] = true;
      previous = offset;
      offset = e & 0x7FFF;
    }
    // Once the chain is walked, every entry with the free flag must have been reached by it, and
    // every page of the file needs an entry.
    for (std::uint32_t i = 0; i < perMap && base + i < pages; ++i) {
      const std::uint16_t e = owners.entries_[base + i];
      if ((e & kMapEntryFree) != 0 && !onChain[i]) {
        Add(findings, static_cast<std::uint32_t>((base + i) * pageSize),
            "the page is marked free but is not on its map page's free chain");
      }
      if (e == 0)
        Add(findings, static_cast<std::uint32_t>((base + i) * pageSize), "the page has no map entry");
    }
    if (owners.EntryAt(address) != MapEntryOf(0, kUsageMap))
      Add(findings, address, "the map page is not marked as a map page");
    // The next map page's address is at byte 4.
    address = GetLE32(page.data() + 4);
    if (m + 1 == mapCount && address != 0)
      Add(findings, address, "the map chain is longer than the map page count");
  }
  // A chain that stopped early, or broke on a fault, leaves fewer map pages than the header's
  // count.
  if (mapAddresses.size() < mapCount)
    Add(findings, kGlobalHeaderAddress,
        Format("the map chain holds %s map pages, the header says %u",
               {std::to_string(mapAddresses.size()), mapCount}));
  // The pages before map page 0 are the fixed pages, each owned by 0 with usage system.
  for (std::uint32_t p = 0; p < kFirstMapPageNumber && p < pages; ++p) {
    if (owners.entries_[p] != MapEntryOf(0, kUsageSystem))
      Add(findings, p * pageSize, "a fixed page is not marked as a system page");
  }
  // Any entry marked as a map page must be one that the chain reached.
  for (std::size_t p = 0; p < owners.entries_.size(); ++p) {
    const std::uint16_t e = owners.entries_[p];
    if (e == MapEntryOf(0, kUsageMap) && mapAddresses.count(static_cast<std::uint32_t>(p * pageSize)) == 0)
      Add(findings, static_cast<std::uint32_t>(p * pageSize), "the page is marked as a map page but is none");
  }
  if (firstEmpty != 0 && mapAddresses.count(firstEmpty) == 0)
    Add(findings, kGlobalHeaderAddress, "the first free map page is not a map page");
  if (firstEmpty == 0 && !mapsWithFree.empty())
    Add(findings, mapsWithFree.front(), "the map page has free pages but the header names no free map page");
  return owners;
}

// Walks a chain of runs of free blocks and returns the address of each free block found before the
// first fault. A block smaller than 16 bytes cannot hold the head, so nothing is walked.
std::set<std::uint32_t> CheckFreeChain(TDiskMgr& disk, const TPageOwners& owners, std::uint32_t head,
                                       std::uint32_t blockSize, std::uint16_t owner, std::uint16_t usage,
                                       const std::function<std::uint32_t(std::uint16_t)>& accessFlags,
                                       const std::string& what, TCheckFindings& findings) {
  std::set<std::uint32_t> free;
  if (blockSize < 16) return free;
  std::uint32_t address = head;
  // Every step adds at least one block, so the chain can be no longer than
  // the file has blocks.
  const std::uint64_t limit = std::uint64_t(owners.PageCount()) * owners.PageSize() / blockSize + 1;
  std::uint64_t steps = 0;
  while (address != 0) {
    if (++steps > limit) {
      Add(findings, address, what + ": the free chain does not end");
      break;
    }
    const std::uint16_t entry = owners.EntryAt(address);
    // With kAnyOwner, the owner used for the read comes from the upper bits of the page's map
    // entry.
    const std::uint16_t pageOwner = owner == TPageOwners::kAnyOwner ? std::uint16_t(entry >> 4) : owner;
    if (!owners.Owns(address, blockSize, owner, usage)) {
      Add(findings, address, what + ": a free block lies outside the pages of its store");
      break;
    }
    std::uint8_t block[16];
    try {
      // Only the 16-byte head is read, with the access flags of that owner.
      disk.ReadCustomSize(address, sizeof block, pageOwner, accessFlags(pageOwner), block);
    } catch (...) {
      Add(findings, address, what + ": a free block cannot be read: " + CheckErrorReason());
      break;
    }
    if (GetLE32(block) != 0 || GetLE32(block + 4) != 0) {
      Add(findings, address, what + ": a block on the free chain is not free");
      break;
    }
    const std::uint32_t count = GetLE32(block + kFreeCountOffset);
    const std::uint32_t next = GetLE32(block + kFreeNextOffset);
    // The run's size is checked against the file in 64 bits before it is narrowed for Owns.
    if (count == 0 ||
        std::uint64_t(count) * blockSize > std::uint64_t(owners.PageCount()) * owners.PageSize() ||
        !owners.Owns(address, static_cast<std::uint32_t>(std::uint64_t(count) * blockSize), owner, usage)) {
      Add(findings, address, what + ": a run of free blocks leaves the pages of its store");
      break;
    }
    bool cycle = false;
    // Each block of the run is recorded; a block already seen means runs overlap or the chain
    // loops back.
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!free.insert(address + i * blockSize).second) cycle = true;
    }
    if (cycle) {
      Add(findings, address, what + ": the free chain meets itself");
      break;
    }
    address = next;
  }
  return free;
}

// Lists every block slot of a store whose pages come in units of `request` consecutive pages (at
// least 1). A unit whose pages are not contiguous is reported, and the scan moves on by one page.
std::vector<std::uint32_t> FixedBlocksOf(const TPageOwners& owners, std::uint32_t blockSize,
                                         std::uint16_t owner, std::uint16_t usage, const std::string& what,
                                         TCheckFindings& findings) {
  std::vector<std::uint32_t> blocks;
  const std::uint32_t pageSize = owners.PageSize();
  if (blockSize == 0 || pageSize == 0) return blocks;
  const std::uint32_t unit = GetBestPageRequestSize(blockSize, pageSize);
  const std::uint32_t request = std::max<std::uint32_t>(1, unit / pageSize);
  const std::vector<std::uint32_t> pages = owners.PagesOf(owner, usage);
  std::size_t i = 0;
  while (i < pages.size()) {
    const std::uint32_t start = pages[i];
    bool whole = true;
    for (std::uint32_t k = 1; k < request; ++k) {
      if (i + k >= pages.size() || pages[i + k] != start + k * pageSize) whole = false;
    }
    if (!whole) {
      Add(findings, start, what + ": an allocation unit of the store is not whole");
      ++i;
      continue;
    }
    // Slots must fit wholly in the unit: with a unit of 8192 bytes and blocks of 3000, slots start
    // at offsets 0 and 3000, and 6000 is left out because it would end at 9000.
    for (std::uint64_t off = 0; off + blockSize <= std::uint64_t(request) * pageSize; off += blockSize)
      blocks.push_back(static_cast<std::uint32_t>(start + off));
    i += request;
  }
  return blocks;
}

}  // namespace qel
