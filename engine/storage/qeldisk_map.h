// The page-ownership map: which page of the database file is in use, by
// whom, and which pages are free for reuse.
//
// Map page (one page; little-endian):
//
//   offset  width  field
//   0       4      map page number: 0, 1, 2, ...
//   4       4      address of the next map page; 0 for the last
//   8       2      offset within this map page of the first entry of its free chain; 0 = empty
//   10      10     reserved, zero
//   20      2 * N  entries, N = (PageSize - 20) / 2 (2038 for 4096-byte pages)
//
// Entry i of map page m describes page m * N + i. Map page 0 is page 5; map
// page m + 1 is appended at the end of the file when the first page of its
// range is allocated, so map pages are interleaved with data pages. An entry:
//   0                 never used (in practice beyond the end of the file)
//   bit 15 set        free; bits 0-14 are the offset of the next free entry of
//                     this map page, 0 at the end of the chain
//   otherwise         in use: bits 4-14 owner (table id, 0 = system), bits 0-3 usage
// The free chain is kept in ascending offset order after every change, so two
// chain neighbours whose offsets differ by 2 are adjacent pages.
//
// Usage codes: 1 system pages (pages 0-4, system and table header blocks),
// 2 map pages, 8 index nodes, 9 records, 10 large values.
//
// Everything read from a map page is bounded before use: the page number,
// the next address, every chain offset and the chain's length. A violation
// is corruption (8451) naming the map page.
//
// Concurrency: map pages are shared between connections; every operation
// here runs under the header write lock held by the disk manager, which
// re-reads the global header whenever it newly takes that lock. Map pages
// are always read from the file (never from the page cache).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/object.h"
#include "storage/qeldisk_header.h"

namespace qel {

inline constexpr std::uint16_t kUsageSystem = 1;
inline constexpr std::uint16_t kUsageMap = 2;
inline constexpr std::uint16_t kUsageIndex = 8;
inline constexpr std::uint16_t kUsageRecords = 9;
inline constexpr std::uint16_t kUsageBlob = 10;
inline constexpr std::uint16_t kMapEntryFree = 0x8000;
inline constexpr std::uint16_t kMaxTableId = 2047;

inline constexpr std::uint32_t kMapHeaderSize = 20;

// Map entry of a page in use.
inline std::uint16_t MapEntryOf(std::uint16_t tableId, std::uint16_t usage) {
  return static_cast<std::uint16_t>((tableId << 4) | (usage & 0xF));
}

// The raw page transfers the map needs from the disk manager. They bypass
// the page cache and go through the block cache during a transaction.
class TMapPageIO {
 public:
  virtual ~TMapPageIO() = default;
  virtual void ReadMapPage(std::uint32_t address, std::uint8_t* buffer) = 0;
  virtual void WriteMapPage(std::uint32_t address, const std::uint8_t* buffer) = 0;
  // Writes one page at the (logical) end of the file; returns its address.
  virtual std::uint32_t AppendMapPage(const std::uint8_t* buffer) = 0;
  // The (logical) size of the file in bytes.
  virtual std::uint64_t MapFileSize() = 0;
};

class TMapPageMgr : public TObject {
 public:
  // Neither is owned.
  TMapPageMgr(TMapPageIO* io, TGlobalHdr* header, std::uint32_t pageSize);

  std::uint32_t GetEntriesPerMap() const { return entries_per_map_; }
  std::uint32_t GetPageShift() const { return page_shift_; }
  std::uint32_t GetPageSize() const { return page_size_; }

  // The image of map page 0 of a new file: pages 0-4 system, page 5 map.
  std::vector<std::uint8_t> NewFileFirstMapPage() const;

  // Address of `count` adjacent free pages (taken out of their free chain),
  // or 0 when no map page has such a run.
  std::uint32_t GetNextEmptyPageAddress(std::uint32_t count);
  // Sets the entries of `count` pages from `address`, across map pages.
  // `value` with bit 15 frees; else marks use (appending map pages as needed).
  void AdjustMapPageFlags(std::uint16_t value, std::uint32_t address, std::uint32_t count);
  // Frees every page in use of `tableId` (of `usage` when matchUsage) and
  // returns their addresses in ascending order. Pages 0-5 and map pages are
  // never freed. Updates FirstMapPageEmpty to the first map page with a
  // non-empty chain.
  std::vector<std::uint32_t> FreeOwnedPages(std::uint16_t tableId, std::uint16_t usage, bool matchUsage);
  // Addresses of every page in use of the owner (and usage), ascending.
  std::vector<std::uint32_t> ListPagesUsedByOwner(std::uint16_t tableId, std::uint16_t usage,
                                                  bool matchUsage);
  // The address of map page m (following the chain; checks every link).
  std::uint32_t MapPageAddress(std::uint32_t m);
  // Text lines describing the header and every map page (debug dumps).
  void DumpMaps(std::vector<std::string>& lines);

  // The raw entry of the page at `address` (for checks and tests).
  std::uint16_t GetEntry(std::uint32_t address);

 private:
  struct MapPage {
    std::uint32_t address = 0;
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;
    std::uint16_t Entry(std::uint32_t i) const { return GetLE16(bytes.data() + kMapHeaderSize + 2 * i); }
    void SetEntry(std::uint32_t i, std::uint16_t v) { PutLE16(bytes.data() + kMapHeaderSize + 2 * i, v); }
    std::uint16_t Head() const { return GetLE16(bytes.data() + 8); }
    std::uint32_t Next() const { return GetLE32(bytes.data() + 4); }
  };

  // Reads the map page at `address`, expected to be number `m`, and checks it.
  MapPage Read(std::uint32_t address, std::uint32_t m);
  void Write(const MapPage& page);
  // Map page m, following the chain from FirstMapPage.
  MapPage SearchMapsForMapPage(std::uint32_t m);
  // The offsets of the free chain, in chain order; checks every link.
  std::vector<std::uint32_t> ChainOffsets(const MapPage& page) const;
  // Entry index of the first run of `count` adjacent free pages, removed
  // from the chain; -1 when none.
  std::int64_t FindEmptyPagesInMap(MapPage& page, std::uint32_t count);
  // Sorts the free entries' offsets and relinks them in ascending order.
  void OrderEmptySegments(MapPage& page, std::vector<std::uint32_t> offsets) const;
  void SetMapEntryFlags(std::uint16_t value, std::uint32_t address, std::uint32_t count);
  std::uint32_t AddNewMapPage();
  // First map page, in map order, whose chain is not empty; 0 when none.
  std::uint32_t SearchMapsForFirstEmptyMapPage();
  std::uint32_t EntryOffset(std::uint32_t index) const { return kMapHeaderSize + 2 * index; }
  bool ValidEntryOffset(std::uint32_t offset) const;
  [[noreturn]] void Corrupt(const MapPage& page, const char* what) const;

  TMapPageIO* io_;
  TGlobalHdr* header_;
  std::uint32_t entries_per_map_;
  std::uint32_t page_shift_ = 0;
  std::uint32_t page_size_;
};

// The allocation unit for blocks of `blockSize` bytes: let c be the smallest
// page multiple not below blockSize; when blockSize <= pageSize and
// c mod blockSize <= pageSize / 4, c; otherwise the page multiple from c up to
// (excluding) 10 * c that leaves the smallest remainder (the smaller on a tie).
std::uint32_t GetBestPageRequestSize(std::uint32_t blockSize, std::uint32_t pageSize);

}  // namespace qel
