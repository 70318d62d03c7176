// The page-ownership map over an in-memory file: allocation, freeing, reuse,
// growth into further map pages, and damaged map pages.
#include "storage/qeldisk_map.h"

#include <gtest/gtest.h>

#include "storage_test_support.h"

#include <cstring>
#include <functional>
#include <vector>

#include "storage/qelcommon_errors.h"

namespace qel {
namespace {

class MemoryMapFile : public TMapPageIO {
 public:
  explicit MemoryMapFile(std::uint32_t pageSize) : page_size(pageSize) {}
  void ReadMapPage(std::uint32_t address, std::uint8_t* buffer) override {
    std::memcpy(buffer, bytes.data() + address, page_size);
  }
  void WriteMapPage(std::uint32_t address, const std::uint8_t* buffer) override {
    std::memcpy(bytes.data() + address, buffer, page_size);
  }
  // Returns the old end of the buffer as the address of the appended map page, so map pages added
  // during growth land right after the last page in the file.
  std::uint32_t AppendMapPage(const std::uint8_t* buffer) override {
    const auto address = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), buffer, buffer + page_size);
    return address;
  }
  std::uint64_t MapFileSize() override { return bytes.size(); }

  std::uint32_t page_size;
  std::vector<std::uint8_t> bytes;
};

// A new file of six pages with its header and map, and the allocation rule
// of the disk manager (reuse a free run, else append).
struct MapFixture {
  // Pages 0 to 4 are the fixed pages and page 5 (byte offset 5 * pageSize) is the only map page.
  // The header must already name it before `NewFileFirstMapPage` builds that page's image, which
  // is then copied into the sixth page of the zeroed buffer.
  explicit MapFixture(std::uint32_t pageSize = 4096) : file(pageSize), map(&file, &header, pageSize) {
    header.Initialize();
    header.SetFirstMapPage(5 * pageSize);
    header.SetFirstMapPageEmpty(5 * pageSize);
    header.SetMapPageCount(1);
    file.bytes.assign(6 * pageSize, 0);
    auto first = map.NewFileFirstMapPage();
    std::memcpy(file.bytes.data() + 5 * pageSize, first.data(), pageSize);
  }
  // `GetNextEmptyPageAddress` returns 0 when no free run of `count` pages exists. Then the pages
  // are appended at the end of the buffer. In both cases the map entries are then set to the owner
  // and usage.
  std::uint32_t Allocate(std::uint16_t tableId, std::uint16_t usage, std::uint32_t count = 1) {
    std::uint32_t address = map.GetNextEmptyPageAddress(count);
    if (address == 0) {
      address = static_cast<std::uint32_t>(file.bytes.size());
      file.bytes.resize(file.bytes.size() + std::size_t(count) * file.page_size, 0xCD);
    }
    map.AdjustMapPageFlags(MapEntryOf(tableId, usage), address, count);
    return address;
  }
  // Takes a page number, not an address, and marks `count` pages from it as free.
  void Free(std::uint32_t pageNo, std::uint32_t count = 1) {
    map.AdjustMapPageFlags(kMapEntryFree, pageNo * file.page_size, count);
  }
  std::uint32_t Page(std::uint32_t n) const { return n * file.page_size; }
  // The 16-bit little-endian value at byte 8 of a map page holds the entry offset of its first
  // free page. 0 means the page has no free entries.
  std::uint16_t MapHead(std::uint32_t mapAddress) const {
    return GetLE16(file.bytes.data() + mapAddress + 8);
  }

  TGlobalHdr header;
  MemoryMapFile file;
  TMapPageMgr map;
};

using qel::testing::ErrorCodeOf;

TEST(PageMap, NewFileMarksTheFixedPagesAndHasNoFreePage) {
  MapFixture fx;
  // (4096 - 20) / 2 = 2038: a 20-byte map page header, then two bytes per page entry.
  EXPECT_EQ(fx.map.GetEntriesPerMap(), 2038u);
  // Entry 1 marks the fixed pages and entry 2 marks a map page. Entry 0 means an unused page,
  // which is not free either, since no free chain is linked.
  for (std::uint32_t p = 0; p < 5; ++p) EXPECT_EQ(fx.map.GetEntry(fx.Page(p)), 1);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(5)), 2);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(6)), 0);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(2037)), 0);
  EXPECT_EQ(fx.MapHead(fx.Page(5)), 0);
  EXPECT_EQ(fx.map.GetNextEmptyPageAddress(1), 0u);
}

TEST(PageMap, AllocationAppendsAndMarksOwnerAndUsage) {
  MapFixture fx;
  EXPECT_EQ(fx.Allocate(3, kUsageRecords), fx.Page(6));
  // The expected entry is owner times 16 plus a usage code. The test expects 9 for records, 8 for
  // index and 10 for blobs.
  EXPECT_EQ(fx.map.GetEntry(fx.Page(6)), 3 * 16 + 9);
  EXPECT_EQ(fx.Allocate(4, kUsageIndex, 3), fx.Page(7));
  EXPECT_EQ(fx.map.GetEntry(fx.Page(9)), 4 * 16 + 8);
  EXPECT_EQ(fx.header.GetFirstMapPageEmpty(), 0u);  // the map page's chain emptied at the first use
}

// With 54 entries per map page, map page n covers pages 54n to 54n + 53, and map page 1 is created
// only when a page in its range is first allocated.
TEST(PageMap, GrowingPastOneMapPagesReachAppendsTheNextMapPage) {
  // Small pages: 54 entries per map page.
  MapFixture fx(128);
  ASSERT_EQ(fx.map.GetEntriesPerMap(), 54u);
  std::uint32_t last = 0;
  // 48 allocations take pages 6 to 53, the last page covered by map page 0.
  for (int i = 6; i < 54; ++i) last = fx.Allocate(1, kUsageRecords);
  EXPECT_EQ(last, fx.Page(53));
  EXPECT_EQ(fx.header.GetMapPageCount(), 1u);
  // Page 54 is the first of map page 1's range: map page 1 comes right after it.
  EXPECT_EQ(fx.Allocate(1, kUsageRecords), fx.Page(54));
  EXPECT_EQ(fx.header.GetMapPageCount(), 2u);
  EXPECT_EQ(fx.map.MapPageAddress(1), fx.Page(55));
  EXPECT_EQ(fx.map.GetEntry(fx.Page(55)), 2);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(54)), 1 * 16 + 9);
  // Offset 4 of a map page links to the next map page, and offset 0 holds the map page's own
  // number.
  EXPECT_EQ(GetLE32(fx.file.bytes.data() + fx.Page(5) + 4), fx.Page(55));  // linked from map page 0
  EXPECT_EQ(GetLE32(fx.file.bytes.data() + fx.Page(55)), 1u);              // its number
  EXPECT_EQ(fx.Allocate(1, kUsageRecords), fx.Page(56));
  // A run across the boundary of two map pages is split and marked in both.
  for (int i = 57; i < 107; ++i) fx.Allocate(1, kUsageRecords);
  // Pages 107 to 110. Page 107 lies in map page 1's range and pages 108 to 110 in map page 2's
  // range, which starts at 108. So map page 2 is appended after the run, at page 111.
  EXPECT_EQ(fx.Allocate(2, kUsageBlob, 4), fx.Page(107));
  EXPECT_EQ(fx.header.GetMapPageCount(), 3u);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(107)), 2 * 16 + 10);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(110)), 2 * 16 + 10);
  EXPECT_EQ(fx.map.MapPageAddress(2), fx.Page(111));
  EXPECT_EQ(fx.map.GetEntry(fx.Page(111)), 2);
}

TEST(PageMap, FreedPagesChainInOrderAndAreReusedAsRuns) {
  MapFixture fx;
  for (int i = 6; i < 16; ++i) fx.Allocate(1, kUsageRecords);
  // Pages are freed out of order, but the chain is kept in page order.
  fx.Free(10);
  fx.Free(12);
  fx.Free(11);
  // Chain 10 -> 11 -> 12, in entry offsets.
  const std::uint32_t map0 = fx.Page(5);
  // Entry offsets count from the start of the map page: page n's entry is at 20 + 2n. A free entry
  // holds 0x8000 plus the offset of the next free entry, and 0x8000 alone ends the chain.
  EXPECT_EQ(fx.MapHead(map0), 20 + 2 * 10);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(10)), 0x8000 | (20 + 2 * 11));
  EXPECT_EQ(fx.map.GetEntry(fx.Page(11)), 0x8000 | (20 + 2 * 12));
  EXPECT_EQ(fx.map.GetEntry(fx.Page(12)), 0x8000);
  EXPECT_EQ(fx.header.GetFirstMapPageEmpty(), map0);
  // Pages 10 to 12 form a contiguous run of three, so the whole chain is taken and the header's
  // first map page with free pages becomes 0.
  EXPECT_EQ(fx.Allocate(2, kUsageIndex, 3), fx.Page(10));
  EXPECT_EQ(fx.MapHead(map0), 0);
  EXPECT_EQ(fx.header.GetFirstMapPageEmpty(), 0u);

  // A chain 7, 9, 10 serves a request for 2 from 9 and keeps 7.
  fx.Free(7);
  fx.Free(9);
  fx.Free(10);
  // Page 7 alone cannot give two contiguous pages, so the run 9 to 10 is taken and 7 stays as the
  // head.
  EXPECT_EQ(fx.Allocate(2, kUsageIndex, 2), fx.Page(9));
  EXPECT_EQ(fx.MapHead(map0), 20 + 2 * 7);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(7)), 0x8000);
  // No run of 2 left: the next request of 2 appends.
  EXPECT_EQ(fx.Allocate(2, kUsageIndex, 2), fx.Page(16));
  EXPECT_EQ(fx.Allocate(2, kUsageIndex, 1), fx.Page(7));
}

TEST(PageMap, FreeingAllOfATablesPagesMakesThemReusableLowestFirst) {
  // 140 allocations plus the six pages of a new file need a second and a third 54-entry map page.
  MapFixture fx(128);
  std::vector<std::uint32_t> pages3;
  for (int i = 0; i < 70; ++i) {
    // Even i gives blob pages and odd i record pages, 35 of each for owner 3. Every second page
    // goes to owner 4, so owner 3's pages are scattered.
    pages3.push_back(fx.Allocate(3, i % 2 ? kUsageRecords : kUsageBlob));
    fx.Allocate(4, kUsageRecords);
  }
  ASSERT_EQ(fx.header.GetMapPageCount(), 3u);
  // Usage 0 lists every page of the owner, in ascending address order.
  EXPECT_EQ(fx.map.ListPagesUsedByOwner(3, 0, false), pages3);
  // Only the blob pages first.
  auto blobs = fx.map.FreeOwnedPages(3, kUsageBlob, true);
  EXPECT_EQ(blobs.size(), 35u);
  EXPECT_EQ(fx.map.ListPagesUsedByOwner(3, 0, false).size(), 35u);
  auto rest = fx.map.FreeOwnedPages(3, 0, false);
  EXPECT_EQ(rest.size(), 35u);
  EXPECT_TRUE(fx.map.ListPagesUsedByOwner(3, 0, false).empty());
  // The lowest freed page lies in map page 0's range, so the header's first map page with free
  // pages is page 5 again.
  EXPECT_EQ(fx.header.GetFirstMapPageEmpty(), fx.Page(5));
  // Another table now reuses them, lowest first, without growing the file.
  const std::size_t size = fx.file.bytes.size();
  std::vector<std::uint32_t> reused;
  for (int i = 0; i < 70; ++i) reused.push_back(fx.Allocate(9, kUsageRecords));
  EXPECT_EQ(reused, pages3);
  EXPECT_EQ(fx.file.bytes.size(), size);
  EXPECT_EQ(fx.header.GetFirstMapPageEmpty(), 0u);
  // The map pages and the fixed pages of owner 0 are never freed.
  fx.map.FreeOwnedPages(0, 0, false);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(0)), 1);
  EXPECT_EQ(fx.map.GetEntry(fx.Page(5)), 2);
  EXPECT_THROW(fx.Free(5), EAssertionFailed);
  EXPECT_THROW(fx.Free(2), EAssertionFailed);
}

TEST(PageMap, DamagedMapPagesGiveEngineErrors) {
  struct Case {
    const char* name;
    std::function<void(MapFixture&)> damage;
    int code;
  };
  const Case cases[] = {
      {"garbage",
       [](MapFixture& fx) {
         // Overwrites all 4096 bytes of map page 0 with a byte pattern that wraps modulo 256.
         for (std::uint32_t i = 0; i < 4096; ++i) fx.file.bytes[fx.Page(5) + i] = std::uint8_t(i * 37 + 11);
       },
       8451},
      {"chain loops",
       [](MapFixture& fx) {
         // The head points at page 10, whose entry points at 11, whose entry points back at 10.
         PutLE16(fx.file.bytes.data() + fx.Page(5) + 8, 20 + 2 * 10);
         PutLE16(fx.file.bytes.data() + fx.Page(5) + 20 + 2 * 10, 0x8000 | (20 + 2 * 11));
         PutLE16(fx.file.bytes.data() + fx.Page(5) + 20 + 2 * 11, 0x8000 | (20 + 2 * 10));
       },
       8451},
      {"chain into the header", [](MapFixture& fx) { PutLE16(fx.file.bytes.data() + fx.Page(5) + 8, 12); },
       8581},
      {"chain reaches a page in use",
       [](MapFixture& fx) { PutLE16(fx.file.bytes.data() + fx.Page(5) + 8, 20 + 2 * 3); }, 8451},
      {"map page count beyond the chain", [](MapFixture& fx) { fx.header.SetMapPageCount(2); }, 8581},
      {"map page outside the file", [](MapFixture& fx) { fx.header.SetFirstMapPageEmpty(fx.Page(900)); },
       8451},
  };
  // Each case damages a fresh fixture with pages 6 to 15 allocated. The first call that throws
  // ends the lambda, and ErrorCodeOf reports that error's code.
  for (const auto& c : cases) {
    MapFixture fx;
    for (int i = 6; i < 16; ++i) fx.Allocate(1, kUsageRecords);
    c.damage(fx);
    const int code = ErrorCodeOf([&] {
      fx.map.GetNextEmptyPageAddress(1);
      fx.map.ListPagesUsedByOwner(1, 0, false);
      fx.map.FreeOwnedPages(1, 0, false);
      fx.map.MapPageAddress(1);
    });
    EXPECT_EQ(code, c.code) << c.name;
  }
}

TEST(PageRequestSize, AllocationUnitsForBlockSizes) {
  struct Case {
    std::uint32_t block, expected;
  };
  // Every expected size is a whole number of pages. For example, 1500 gives seven pages (28672
  // bytes), where nineteen blocks leave 172 bytes unused, and 5000 gives eleven pages (45056),
  // where nine blocks leave 56 bytes.
  const Case cases[] = {{256, 4096},   {1000, 4096}, {1500, 28672}, {3000, 12288},
                        {5000, 45056}, {4096, 4096}, {8192, 8192},  {100, 4096}};
  for (const auto& c : cases) EXPECT_EQ(GetBestPageRequestSize(c.block, 4096), c.expected) << c.block;
  // A block size of 0 asks for nothing and returns 0.
  EXPECT_EQ(GetBestPageRequestSize(0, 4096), 0u);
}

TEST(GlobalHeader, ReadsBackAndStaysCleanOnUnchangedValues) {
  TGlobalHdr h;
  h.Initialize();
  h.SetFirstMapPage(20480);
  h.SetMapPageCount(1);
  h.SetTableHeadersFirstEmpty(123);
  h.SetSystemHeadersFirstEmpty(456);
  h.SetIndexesFirstEmpty(789);
  h.SetGlobalDBGenerator(0xFFFFFFFEu);
  // Offset 28 holds the first empty table header, 32 the system headers and 36 the indexes.
  EXPECT_TRUE(h.GetDirty());
  EXPECT_EQ(GetLE32(h.GetBuffer() + 28), 123u);
  EXPECT_EQ(h.GetGlobalDBGenerator(), 0xFFFFFFFEu);
  h.SetDirty(false);
  // Writing a value equal to the stored one leaves the header clean.
  h.SetMapPageCount(1);
  EXPECT_FALSE(h.GetDirty());
  EXPECT_EQ(h.GlobalInterfaceGetHdrItem(32), 456u);
  for (std::uint32_t bad : {0u, 125u, 128u, 1000u}) {
    EXPECT_EQ(ErrorCodeOf([&] { h.GlobalInterfaceGetHdrItem(bad); }), 8581) << bad;
  }
  // With a header size of 0, `Initialize` raises an engine error instead of building a header.
  TGlobalHdr empty;
  empty.SetHdrSize(0);
  EXPECT_EQ(ErrorCodeOf([&] { empty.Initialize(); }), 8581);
}

TEST(SecurityHeader, ChecksumCoversEveryByte) {
  TSecurityHeader s;
  s.TimeWritten = 45000.25;
  GetSHA1FromString("master", s.Digest);
  std::uint8_t image[40];
  s.Encode(image);
  // The 40-byte image starts with its own length, and holds the value 1 as a 16-bit field at byte
  // 12.
  EXPECT_EQ(GetLE32(image), 40u);
  EXPECT_EQ(GetLE16(image + 12), 1);
  TSecurityHeader back;
  EXPECT_TRUE(back.Decode(image));
  EXPECT_EQ(back.TimeWritten, 45000.25);
  EXPECT_EQ(back.Digest, s.Digest);
  // Flipping one bit in any of the 40 bytes must make `Decode` fail, so the checksum covers the
  // whole image, including the length field.
  for (int i = 0; i < 40; ++i) {
    std::uint8_t damaged[40];
    std::memcpy(damaged, image, 40);
    damaged[i] ^= 0x01;
    EXPECT_FALSE(back.Decode(damaged)) << i;
  }
}

}  // namespace
}  // namespace qel
