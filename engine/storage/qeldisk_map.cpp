// The page-ownership map: allocating and releasing pages, and the free chain of
// map pages.
#include "storage/qeldisk_map.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

namespace {
// Passed to Read as the expected number when the caller does not know which map page it is
// reading; Read then takes the number stored in the page, which must still be below the map page
// count.
constexpr std::uint32_t kAnyNumber = 0xFFFFFFFFu;
}

// The entry count is what fits after the 20-byte header, e.g. (4096 - 20) / 2 = 2038; page_shift_
// ends as log2 of the page size (12 for 4096), so page index and address convert by shifting.
TMapPageMgr::TMapPageMgr(TMapPageIO* io, TGlobalHdr* header, std::uint32_t pageSize)
    : io_(io), header_(header), entries_per_map_((pageSize - kMapHeaderSize) / 2), page_size_(pageSize) {
  // The power-of-two check is what lets the loop below reach pageSize exactly; otherwise
  // page_shift_ would round up and every address computed from it would be wrong.
  QEL_ASSERT(pageSize >= 128 && (pageSize & (pageSize - 1)) == 0, "Invalid map page size");
  while ((1u << page_shift_) < pageSize) ++page_shift_;
}

// All other bytes stay zero, so the page reads as number 0 with no next page and an empty free
// chain (head 0).
std::vector<std::uint8_t> TMapPageMgr::NewFileFirstMapPage() const {
  MapPage page;
  page.bytes.assign(page_size_, 0);
  for (std::uint32_t i = 0; i < kFirstMapPageNumber; ++i) page.SetEntry(i, MapEntryOf(0, kUsageSystem));
  page.SetEntry(kFirstMapPageNumber, MapEntryOf(0, kUsageMap));
  return page.bytes;
}

// A valid offset points at the first byte of an entry: at least 20, an even distance from 20 and
// inside the entry array. For 4096-byte pages that is 20, 22, ... 4094.
bool TMapPageMgr::ValidEntryOffset(std::uint32_t offset) const {
  return offset >= kMapHeaderSize && (offset - kMapHeaderSize) % 2 == 0 &&
         offset < kMapHeaderSize + 2 * entries_per_map_;
}

// Declared [[noreturn]], so every check that calls it ends the operation; the message names the
// map page by number and address.
void TMapPageMgr::Corrupt(const MapPage& page, const char* what) const {
  QelDatabaseErrorFmt(kErrCorruption, "TMapPageMgr.ReadMapPage", "Map page %d at address %u is damaged: %s",
                      nullptr, {page.number, page.address, what});
}

TMapPageMgr::MapPage TMapPageMgr::Read(std::uint32_t address, std::uint32_t m) {
  MapPage page;
  page.address = address;
  // With kAnyNumber the stored number is not known yet, so a failure of the address checks names
  // the page as number 0.
  page.number = m == kAnyNumber ? 0 : m;
  // Computed in 64 bits so an address near 4 GiB plus one page cannot wrap and pass the file-size
  // check.
  const std::uint64_t end = std::uint64_t(address) + page_size_;
  if (address % page_size_ != 0 || address < kFirstMapPageNumber * page_size_ || end > io_->MapFileSize()) {
    Corrupt(page, "the address lies outside the file");
  }
  page.bytes.assign(page_size_, 0);
  io_->ReadMapPage(address, page.bytes.data());
  const std::uint32_t number = GetLE32(page.bytes.data());
  // The stored number must match the expected one (unless any is accepted) and lie below the
  // header's map page count.
  if ((m != kAnyNumber && number != m) || number >= header_->GetMapPageCount()) {
    Corrupt(page, "wrong map page number");
  }
  page.number = number;
  const std::uint32_t next = page.Next();
  // Only alignment and the lower bound are checked for the next link here; a link past the end of
  // the file fails when that page is itself read.
  if (next != 0 && (next % page_size_ != 0 || next < kFirstMapPageNumber * page_size_)) {
    Corrupt(page, "invalid next map page address");
  }
  const std::uint16_t head = page.Head();
  // Only the head is checked here; the rest of the chain is checked link by link in ChainOffsets.
  if (head != 0 && !ValidEntryOffset(head)) {
    QelDatabaseError(kErrInternal, "TMapPageMgr.FindEmptyPagesInMap", "Empty segment found is invalid");
  }
  return page;
}

void TMapPageMgr::Write(const MapPage& page) {
  io_->WriteMapPage(page.address, page.bytes.data());
}

// The seen flags hold one per entry, so a chain that revisits an entry is caught on the first
// repeat and the walk never takes more than entries_per_map_ steps.
std::vector<std::uint32_t> TMapPageMgr::ChainOffsets(const MapPage& page) const {
  std::vector<std::uint32_t> offsets;
  std::vector<bool> seen(entries_per_map_, false);
  std::uint32_t offset = page.Head();
  while (offset != 0) {
    if (!ValidEntryOffset(offset)) {
      QelDatabaseError(kErrInternal, "TMapPageMgr.FindEmptyPagesInMap", "Empty segment found is invalid");
    }
    const std::uint32_t index = (offset - kMapHeaderSize) / 2;
    if (seen[index]) Corrupt(page, "the free chain loops");
    seen[index] = true;
    const std::uint16_t entry = page.Entry(index);
    if ((entry & kMapEntryFree) == 0) Corrupt(page, "the free chain reaches a page in use");
    offsets.push_back(offset);
    // The low 15 bits of a free entry are the byte offset of the next chain member; 0 ends the
    // walk.
    offset = entry & 0x7FFF;
  }
  return offsets;
}

// Only the listed entries are rewritten; every other entry keeps its value, so the caller must
// already have set entries that left the chain. Example: offsets {30, 22, 24} give head 22, entry
// 1 = 0x8000|24, entry 2 = 0x8000|30, entry 5 = 0x8000.
void TMapPageMgr::OrderEmptySegments(MapPage& page, std::vector<std::uint32_t> offsets) const {
  std::sort(offsets.begin(), offsets.end());
  // Removing duplicates keeps an offset pushed twice by a caller from linking to itself.
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  PutLE16(page.bytes.data() + 8, offsets.empty() ? 0 : static_cast<std::uint16_t>(offsets.front()));
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint32_t next = i + 1 < offsets.size() ? offsets[i + 1] : 0;
    page.SetEntry((offsets[i] - kMapHeaderSize) / 2, static_cast<std::uint16_t>(kMapEntryFree | next));
  }
}

// Works on the sorted offsets, so the first run in address order wins. Example with count 3 and
// offsets 22, 24, 28, 30, 32: the run restarts at 28 (not 26), reaches length 3 at 32, and entry
// index (28 - 20) / 2 = 4 is returned.
std::int64_t TMapPageMgr::FindEmptyPagesInMap(MapPage& page, std::uint32_t count) {
  std::vector<std::uint32_t> offsets = ChainOffsets(page);
  std::sort(offsets.begin(), offsets.end());
  // A count of 0, or fewer free entries than count, can never give a run.
  if (count == 0 || offsets.size() < count) return -1;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (i > runStart && offsets[i] != offsets[i - 1] + 2) runStart = i;
    if (i - runStart + 1 == count) {
      const std::uint32_t first = (offsets[runStart] - kMapHeaderSize) / 2;
      // The offsets before and after the run make up the remaining chain, which is relinked in
      // ascending order.
      std::vector<std::uint32_t> rest(offsets.begin(),
                                      offsets.begin() + static_cast<std::ptrdiff_t>(runStart));
      rest.insert(rest.end(), offsets.begin() + static_cast<std::ptrdiff_t>(i) + 1, offsets.end());
      // Taken out of the chain: free but unlinked until the caller marks them.
      for (std::uint32_t k = 0; k < count; ++k) page.SetEntry(first + k, kMapEntryFree);
      OrderEmptySegments(page, std::move(rest));
      return first;
    }
  }
  return -1;
}

// Each page on the way is read with its expected number k, so a chain whose numbering is out of
// order fails as corruption; finding map page m costs m + 1 reads.
TMapPageMgr::MapPage TMapPageMgr::SearchMapsForMapPage(std::uint32_t m) {
  if (m >= header_->GetMapPageCount())
    QelDatabaseError(kErrInternal, "TMapPageMgr.SearchMapsForMapPage", "Map Page pageno invalid");
  std::uint32_t address = header_->GetFirstMapPage();
  for (std::uint32_t k = 0; k < m; ++k) {
    if (address == 0)
      QelDatabaseError(kErrInternal, "TMapPageMgr.SearchMapsForMapPage", "Map Page address invalid");
    address = Read(address, k).Next();
  }
  if (address == 0)
    QelDatabaseError(kErrInternal, "TMapPageMgr.SearchMapsForMapPage", "Map Page address invalid");
  return Read(address, m);
}

std::uint32_t TMapPageMgr::MapPageAddress(std::uint32_t m) {
  return SearchMapsForMapPage(m).address;
}

// Page index = map page number * entries per map + entry index; e.g. with 4096-byte pages, map
// page 1, index 3 is page 2041 at address 2041 << 12 = 8359936.
std::uint32_t TMapPageMgr::GetNextEmptyPageAddress(std::uint32_t count) {
  auto addressOf = [&](const MapPage& page, std::int64_t index) -> std::uint32_t {
    const std::uint64_t pageNo = std::uint64_t(page.number) * entries_per_map_ + std::uint64_t(index);
    const std::uint64_t address = pageNo << page_shift_;
    // Addresses are 32 bits wide, so a page index whose address needs more is treated as damage.
    if (address >= (std::uint64_t(1) << 32)) Corrupt(page, "a free page lies beyond 4 GiB");
    return static_cast<std::uint32_t>(address);
  };
  // The hint is the address of a map page thought to have free entries; its number is unknown,
  // hence kAnyNumber. When it has no run the full scan below starts again from map page 0.
  const std::uint32_t hint = header_->GetFirstMapPageEmpty();
  if (hint != 0) {
    MapPage page = Read(hint, kAnyNumber);
    const std::int64_t index = FindEmptyPagesInMap(page, count);
    if (index >= 0) {
      // The write stores the run's removal from the chain; the header hint is not changed here,
      // even when this page's chain is now empty.
      Write(page);
      return addressOf(page, index);
    }
  }
  const std::uint32_t mapCount = header_->GetMapPageCount();
  std::uint32_t address = header_->GetFirstMapPage();
  for (std::uint32_t m = 0; m < mapCount; ++m) {
    if (address == 0)
      QelDatabaseError(kErrInternal, "TMapPageMgr.SearchMapsForEmptyPages", "Illegal map page address");
    MapPage page = Read(address, m);
    const std::int64_t index = FindEmptyPagesInMap(page, count);
    if (index >= 0) {
      Write(page);
      return addressOf(page, index);
    }
    address = page.Next();
  }
  // 0 means no map page holds `count` adjacent free pages.
  return 0;
}

std::uint32_t TMapPageMgr::SearchMapsForFirstEmptyMapPage() {
  const std::uint32_t mapCount = header_->GetMapPageCount();
  std::uint32_t address = header_->GetFirstMapPage();
  for (std::uint32_t m = 0; m < mapCount; ++m) {
    if (address == 0)
      QelDatabaseError(kErrInternal, "TMapPageMgr.SearchMapsForFirstEmptyMapPage",
                       "Illegal map page address");
    MapPage page = Read(address, m);
    if (page.Head() != 0) return address;
    address = page.Next();
  }
  return 0;
}

// The order matters: the last page is found while the count still excludes the new page
// (SearchMapsForMapPage rejects m >= count), the new page is appended to learn its address, then
// linked from the last page, and only then is the count raised. Its own map entry is set by the
// caller.
std::uint32_t TMapPageMgr::AddNewMapPage() {
  const std::uint32_t mapCount = header_->GetMapPageCount();
  MapPage last = SearchMapsForMapPage(mapCount - 1);
  MapPage page;
  page.bytes.assign(page_size_, 0);
  PutLE32(page.bytes.data(), mapCount);
  page.number = mapCount;
  page.address = io_->AppendMapPage(page.bytes.data());
  PutLE32(last.bytes.data() + 4, page.address);
  Write(last);
  header_->SetMapPageCount(mapCount + 1);
  return page.address;
}

// Handles a run inside one map page only. Example with 2038 entries per map: address 2040 << 12
// gives page index 2040, map page 1, entry 2.
void TMapPageMgr::SetMapEntryFlags(std::uint16_t value, std::uint32_t address, std::uint32_t count) {
  const std::uint32_t pageIndex = address >> page_shift_;
  const std::uint32_t m = pageIndex / entries_per_map_;
  const std::uint32_t first = pageIndex % entries_per_map_;
  QEL_ASSERT(count > 0 && first + count <= entries_per_map_, "Map entry run crosses a map page");
  const bool marksUse = (value & kMapEntryFree) == 0;
  const std::uint32_t mapCount = header_->GetMapPageCount();
  std::uint32_t newMap = 0;
  // Marking in use the first range past the last map page appends that map page; any other map
  // number at or beyond the count is an error.
  if (m == mapCount && marksUse) {
    newMap = AddNewMapPage();
  } else if (m >= mapCount) {
    QelDatabaseError(kErrInternal, "TMapPageMgr.SetMapEntryFlags",
                     "Error in setting map flags - mapping corrupted");
  }
  MapPage page = SearchMapsForMapPage(m);
  // The chain is read before any entry changes, so it still lists the entries about to be marked
  // in use.
  std::vector<std::uint32_t> chain = ChainOffsets(page);
  if (marksUse) {
    for (std::uint32_t k = 0; k < count; ++k) page.SetEntry(first + k, value);
    const std::uint32_t lo = EntryOffset(first), hi = EntryOffset(first + count);
    // Offsets in [lo, hi) are exactly the entries just marked in use.
    chain.erase(
        std::remove_if(chain.begin(), chain.end(), [&](std::uint32_t o) { return o >= lo && o < hi; }),
        chain.end());
  } else {
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint64_t index = std::uint64_t(m) * entries_per_map_ + first + k;
      const std::uint16_t entry = page.Entry(first + k);
      QEL_ASSERT(index > kFirstMapPageNumber && entry != MapEntryOf(0, kUsageMap),
                 "Attempt to free a fixed region or a map page");
      // The freed entry's value is rewritten by OrderEmptySegments with its chain link, so the low
      // bits of `value` do not matter when freeing.
      chain.push_back(EntryOffset(first + k));
    }
  }
  OrderEmptySegments(page, std::move(chain));
  Write(page);
  // The hint is rescanned only when it named this page; a page with free entries becomes the hint
  // only when there was none, so an existing hint is kept otherwise.
  if (page.Head() == 0) {
    // Only when the hint named this map page: 0 already means "none has free".
    if (header_->GetFirstMapPageEmpty() == page.address) {
      header_->SetFirstMapPageEmpty(SearchMapsForFirstEmptyMapPage());
    }
  } else if (header_->GetFirstMapPageEmpty() == 0) {
    header_->SetFirstMapPageEmpty(page.address);
  }
  // Runs after this page is written; the recursive call sees the raised map page count and marks
  // the new map page with map usage.
  if (newMap != 0) SetMapEntryFlags(MapEntryOf(0, kUsageMap), newMap, 1);
}

// Splits the run at map page boundaries. Example with 2038 entries per map, starting at page 2036
// with count 5: two pages in map page 0, then three from page 2038 in map page 1.
void TMapPageMgr::AdjustMapPageFlags(std::uint16_t value, std::uint32_t address, std::uint32_t count) {
  QEL_ASSERT(address % page_size_ == 0, "Map flags for an address that is not a page");
  std::uint64_t pageIndex = address >> page_shift_;
  while (count > 0) {
    const std::uint32_t inMap = entries_per_map_ - static_cast<std::uint32_t>(pageIndex % entries_per_map_);
    const std::uint32_t n = std::min(count, inMap);
    SetMapEntryFlags(value, static_cast<std::uint32_t>(pageIndex << page_shift_), n);
    pageIndex += n;
    count -= n;
  }
}

// One pass over every map page; only pages with freed entries are rewritten, and the hint is
// recomputed from all pages and replaces the old one, 0 when none has free entries.
std::vector<std::uint32_t> TMapPageMgr::FreeOwnedPages(std::uint16_t tableId, std::uint16_t usage,
                                                       bool matchUsage) {
  std::vector<std::uint32_t> freed;
  std::uint32_t firstWithFree = 0;
  const std::uint32_t mapCount = header_->GetMapPageCount();
  std::uint32_t address = header_->GetFirstMapPage();
  for (std::uint32_t m = 0; m < mapCount; ++m) {
    if (address == 0)
      QelDatabaseError(kErrInternal, "TMapPageMgr.DeleteOwnedPages", "Illegal map page address");
    MapPage page = Read(address, m);
    std::vector<std::uint32_t> chain = ChainOffsets(page);
    bool changed = false;
    for (std::uint32_t i = 0; i < entries_per_map_; ++i) {
      const std::uint16_t entry = page.Entry(i);
      if (entry == 0 || (entry & kMapEntryFree) != 0) continue;
      // Owner is bits 4-14 (0 to 2047), usage bits 0-3, the layout MapEntryOf builds.
      const std::uint16_t owner = (entry >> 4) & 0x7FF, use = entry & 0xF;
      const std::uint64_t pageNo = std::uint64_t(m) * entries_per_map_ + i;
      if (owner != tableId || (matchUsage && use != usage) || use == kUsageMap ||
          pageNo <= kFirstMapPageNumber) {
        continue;
      }
      chain.push_back(EntryOffset(i));
      // Addresses come out ascending because map pages and entries are visited in order.
      freed.push_back(static_cast<std::uint32_t>(pageNo << page_shift_));
      changed = true;
    }
    if (changed) {
      OrderEmptySegments(page, std::move(chain));
      Write(page);
    }
    if (firstWithFree == 0 && page.Head() != 0) firstWithFree = address;
    address = page.Next();
  }
  header_->SetFirstMapPageEmpty(firstWithFree);
  return freed;
}

std::vector<std::uint32_t> TMapPageMgr::ListPagesUsedByOwner(std::uint16_t tableId, std::uint16_t usage,
                                                             bool matchUsage) {
  std::vector<std::uint32_t> pages;
  const std::uint32_t mapCount = header_->GetMapPageCount();
  std::uint32_t address = header_->GetFirstMapPage();
  for (std::uint32_t m = 0; m < mapCount; ++m) {
    if (address == 0)
      QelDatabaseError(kErrInternal, "TMapPageMgr.ListPagesUsedByOwner", "Illegal map page address");
    MapPage page = Read(address, m);
    for (std::uint32_t i = 0; i < entries_per_map_; ++i) {
      const std::uint16_t entry = page.Entry(i);
      if (entry == 0 || (entry & kMapEntryFree) != 0) continue;
      // Unlike FreeOwnedPages, map pages and the fixed pages are not skipped, so owner 0 lists
      // them too.
      if (((entry >> 4) & 0x7FF) != tableId || (matchUsage && (entry & 0xF) != usage)) continue;
      pages.push_back(static_cast<std::uint32_t>((std::uint64_t(m) * entries_per_map_ + i) << page_shift_));
    }
    address = page.Next();
  }
  return pages;
}

std::uint16_t TMapPageMgr::GetEntry(std::uint32_t address) {
  const std::uint32_t pageIndex = address >> page_shift_;
  return SearchMapsForMapPage(pageIndex / entries_per_map_).Entry(pageIndex % entries_per_map_);
}

// In the entry lines X is never used, E is free with its next offset, and U is in use with owner
// and usage in hex; the walk stops early at a 0 next address.
void TMapPageMgr::DumpMaps(std::vector<std::string>& lines) {
  lines.push_back("GLOBAL HEADER Settings");
  lines.push_back(
      Format("FirstMap %d  FirstEmpty %d MapCount %d",
             {header_->GetFirstMapPage(), header_->GetFirstMapPageEmpty(), header_->GetMapPageCount()}));
  lines.push_back(Format("TblHdrFE %d  SysHdrFE %d IdxFE %d",
                         {header_->GetTableHeadersFirstEmpty(), header_->GetSystemHeadersFirstEmpty(),
                          header_->GetIndexesFirstEmpty()}));
  const std::uint32_t mapCount = header_->GetMapPageCount();
  std::uint32_t address = header_->GetFirstMapPage();
  for (std::uint32_t m = 0; m < mapCount && address != 0; ++m) {
    MapPage page = Read(address, m);
    lines.push_back(Format("Map Addr= %d ID= %d NextAddr= %d FirstE= %d",
                           {page.address, page.number, page.Next(), unsigned(page.Head())}));
    std::string line;
    for (std::uint32_t i = 0; i < entries_per_map_; ++i) {
      const std::uint16_t e = page.Entry(i);
      line += "  " + IntToStr(i);
      if (e == 0) {
        line += ":X 0";
      } else if (e & kMapEntryFree) {
        line += ":E " + IntToStr(e & 0x7FFF);
      } else {
        line += ":U " + IntToStr((e >> 4) & 0x7FF) + "," + IntToHex(e & 0xF, 1);
      }
    }
    lines.push_back(line);
    address = page.Next();
  }
}

// Example with pageSize 4096: blockSize 1000 gives c = 4096 with remainder 96 <= 1024, so 4096.
// BlockSize 3000 gives remainder 1096 > 1024, so the loop tries 4096 to 36864 and picks 12288
// (remainder 288).
std::uint32_t GetBestPageRequestSize(std::uint32_t blockSize, std::uint32_t pageSize) {
  if (blockSize == 0 || pageSize == 0) return 0;
  const std::uint64_t c = (std::uint64_t(blockSize) + pageSize - 1) / pageSize * pageSize;
  if (blockSize <= pageSize && c % blockSize <= pageSize / 4) return static_cast<std::uint32_t>(c);
  std::uint64_t best = c, bestRem = c % blockSize;
  // The strict comparison keeps the smaller size on a tie.
  for (std::uint64_t size = c; size < 10 * c; size += pageSize) {
    if (size % blockSize < bestRem) {
      best = size;
      bestRem = size % blockSize;
    }
  }
  // Capped at the largest page multiple that fits in 32 bits.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(best, 0xFFFFFFFFu - pageSize + 1));
}

}  // namespace qel
