// Storage interfaces over a real database file and in memory: block
// allocation from pages and free chains, release and reuse, large values as
// block chains, and damaged chains.
#include "storage/qelinterfaceunit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "storage/qeldisk_diskmgr.h"
#include "storage_test_support.h"

namespace qel {
namespace {

using testing::ErrorCodeOf;
using testing::ErrorMessageOf;
using testing::TempDir;

// With 4096-byte pages, pages 0 to 5 of a new file hold the fixed pages and the first map page, so
// the first allocated page is at 6 * kPage.
constexpr std::uint32_t kPage = 4096;

struct DiskFixture {
  // Creates a new database in a temporary folder and opens it for shared writing, as every test
  // here needs a writable file.
  DiskFixture() {
    path = dir.File("io.qel");
    db.SetFileName(path);
    db.SetPageSize(kPage);
    db.CreateNewFile(true);
    db.SetOpenFlags(kOpenWriteMask | kOpenShared);
    db.Open();
  }
  // An interface whose chain head is kept by its owner (records, blobs).
  std::unique_ptr<TDiskIOInterface> Owned(std::uint16_t tableId, std::uint16_t usage,
                                          std::uint32_t blockSize) {
    // The owner keeps the free chain head itself. It starts at 0 and is marked valid, or the
    // interface refuses to allocate or release.
    auto io = std::make_unique<TDiskIOInterface>();
    io->SetDiskMgr(&db);
    io->SetTableID(tableId);
    io->SetUsage(usage);
    io->SetBlockSize(blockSize);
    io->SetAccessFlags(kAccessCached);
    io->Open();
    io->SetFirstEmpty(0);
    io->SetFirstEmptyValid(true);
    return io;
  }
  // The free chain head lives in the global header at `offset`, so every connection and every
  // table using that offset share one chain.
  std::unique_ptr<TDiskIOInterface> Global(std::uint16_t tableId, std::uint16_t usage,
                                           std::uint32_t blockSize, std::uint32_t offset,
                                           std::uint32_t flags) {
    auto io = std::make_unique<TDiskIOInterface>();
    io->SetDiskMgr(&db);
    io->SetTableID(tableId);
    io->SetUsage(usage);
    io->SetBlockSize(blockSize);
    io->SetGlobalFirstEmptyOffset(offset);
    io->SetAccessFlags(flags);
    io->Open();
    return io;
  }
  // The free chain from `head` as (address, count) pairs.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Chain(TBaseIOInterface& io, std::uint32_t head) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t at = head; at != 0 && runs.size() < 1000;) {
      std::uint8_t h[16];
      io.ReadBlock(at, 16, h);
      runs.emplace_back(at, GetLE32(h + 12));
      at = GetLE32(h + 8);
    }
    return runs;
  }

  TempDir dir;
  std::string path;
  TDiskMgr db;
};

std::vector<std::uint8_t> Record(std::uint8_t value, std::uint32_t size = 100) {
  return std::vector<std::uint8_t>(size, value);
}

// A page holds 40 blocks of 100 bytes (4000 bytes). The first allocation takes one, and the other
// 39 become one free run.
TEST(DiskInterface, TheSpareBlocksOfANewPageServeTheNextAllocations) {
  DiskFixture fx;
  auto records = fx.Owned(3, kUsageRecords, 100);
  const std::uint32_t first = records->AllocateNewAddress(100, Record(1).data());
  EXPECT_EQ(first, 6 * kPage);
  EXPECT_EQ(records->GetFirstEmpty(), first + 100);
  EXPECT_EQ(fx.Chain(*records, records->GetFirstEmpty()),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{first + 100, 39}}));
  const std::uint64_t size = fx.db.GetFileSize();
  // These 39 allocations come from the spare run without a new page, so the file size stays the
  // same.
  for (std::uint32_t i = 1; i <= 39; ++i) {
    EXPECT_EQ(records->AllocateNewAddress(100, Record(std::uint8_t(i)).data()), first + i * 100) << i;
  }
  // The run is used up, so the next request takes a new page from the map.
  EXPECT_EQ(records->GetFirstEmpty(), 0u);
  EXPECT_EQ(fx.db.GetFileSize(), size);  // the map was not touched
  std::vector<std::uint8_t> back(100);
  records->ReadBlock(first + 39 * 100, 100, back.data());
  EXPECT_EQ(back, Record(39));
  EXPECT_EQ(records->AllocateNewAddress(100, Record(40).data()), 7 * kPage);
  std::vector<std::uint32_t> listed;
  records->ListBlocks(listed);
  // 80 is every block slot of the owner's two pages, 40 each, spare ones included.
  EXPECT_EQ(listed.size(), 80u);
  EXPECT_EQ(listed[40], 7 * kPage);
}

TEST(DiskInterface, ReleasedBlocksChainNewestFirstAndAreReused) {
  DiskFixture fx;
  auto records = fx.Owned(3, kUsageRecords, 100);
  std::vector<std::uint32_t> a;
  for (int i = 0; i < 40; ++i) a.push_back(records->AllocateNewAddress(100, Record(1).data()));
  // A released block goes to the head of the chain as a run of one, so the chain reads a[9] then
  // a[5].
  records->ReleaseBlock(a[5], 100);
  records->ReleaseBlock(a[9], 100);
  EXPECT_EQ(fx.Chain(*records, records->GetFirstEmpty()),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{a[9], 1}, {a[5], 1}}));
  // Allocation takes the head first, so blocks come back in reverse order of release.
  EXPECT_EQ(records->AllocateNewAddress(100, Record(2).data()), a[9]);
  EXPECT_EQ(records->AllocateNewAddress(100, Record(3).data()), a[5]);
  std::vector<std::uint8_t> back(100);
  records->ReadBlock(a[5], 100, back.data());
  EXPECT_EQ(back, Record(3));
  // Without a valid head the owner must not allocate or release.
  records->SetFirstEmptyValid(false);
  EXPECT_EQ(ErrorMessageOf([&] { records->AllocateNewAddress(100, Record(4).data()); }),
            "DiskIOInterface - non global first empty not set");
  EXPECT_EQ(ErrorCodeOf([&] { records->ReleaseBlock(a[1], 100); }), 8581);
  // A request larger than the interface's block size (101 > 100) is refused.
  EXPECT_EQ(ErrorMessageOf([&] { records->AllocateNewAddress(101, Record(4, 101).data()); }),
            "Block request sizes < block size");
}

TEST(DiskInterface, TableHeadersStartTheirChainInTheGlobalHeader) {
  DiskFixture fx;
  auto headers = fx.Global(0, kUsageSystem, 256, TGlobalHdr::kTableHeadersFirstEmptyOffset, 0);
  // 256-byte blocks give 16 per page: one is used and the 15 spare form a run whose address goes
  // into header offset 28.
  const std::uint32_t first = headers->AllocateNewAddress(256, Record(7, 256).data());
  EXPECT_EQ(first, 6 * kPage);
  EXPECT_EQ(fx.db.GlobalInterfaceGetHdrItem(28), first + 256);
  EXPECT_EQ(fx.Chain(*headers, first + 256),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{first + 256, 15}}));
  EXPECT_FALSE(fx.db.GetHeaderLocked());  // the header lock it took is released
  // Another connection sees the chain in the file.
  TDiskMgr other;
  // A second manager on the same file reads the header from disk and so sees the chain the first
  // one wrote.
  other.SetFileName(fx.path);
  other.SetPageSize(kPage);
  other.SetOpenFlags(kOpenWriteMask | kOpenShared);
  other.Open();
  EXPECT_EQ(other.GlobalInterfaceGetHdrItem(28), first + 256);
  TDiskIOInterface theirs;
  theirs.SetDiskMgr(&other);
  theirs.SetTableID(0);
  theirs.SetUsage(kUsageSystem);
  theirs.SetBlockSize(256);
  theirs.SetGlobalFirstEmptyOffset(28);
  theirs.Open();
  EXPECT_EQ(theirs.AllocateNewAddress(256, Record(8, 256).data()), first + 256);
  // The first interface does not reuse first + 256, which the other connection took. It works from
  // the head the other connection advanced.
  EXPECT_EQ(headers->AllocateNewAddress(256, Record(9, 256).data()), first + 512);
}

TEST(DiskInterface, EmptyingATableDropsItsRunsFromASharedChain) {
  DiskFixture fx;
  auto mine = fx.Global(4, kUsageIndex, 1024, TGlobalHdr::kIndexesFirstEmptyOffset, kAccessCached);
  auto theirs = fx.Global(5, kUsageIndex, 1024, TGlobalHdr::kIndexesFirstEmptyOffset, kAccessCached);
  // 1024-byte blocks give four per page. Owner 5's first allocation leaves three spare, and its
  // second leaves two, at t + 2048 and t + 3072.
  const std::uint32_t t = theirs->AllocateNewAddress(1024, Record(2, 1024).data());  // 3 spare
  theirs->AllocateNewAddress(1024, Record(2, 1024).data());                          // 2 left
  // The shared chain at the indexes offset lets owner 4 take a block from owner 5's page.
  const std::uint32_t m = mine->AllocateNewAddress(1024, Record(1, 1024).data());    // takes one of theirs
  EXPECT_EQ(m, t + 2048);
  mine->ReleaseBlock(m, 1024);
  // The released block lies in owner 5's page, so owner 4 owns no pages.
  std::vector<std::uint32_t> pages = fx.db.ListPagesUsedByOwner(4, kUsageIndex, true);
  EXPECT_TRUE(pages.empty());
  // A page of my own whose spare blocks join the shared chain, then freed.
  auto big = fx.Global(4, kUsageIndex, 2048, TGlobalHdr::kIndexesFirstEmptyOffset, kAccessCached);
  big->SetFirstEmpty(0);
  fx.db.SetHeaderWriteLock();
  const std::uint32_t saved = fx.db.GlobalInterfaceGetHdrItem(36);
  // The header item may be read and written only between SetHeaderWriteLock and ReleaseHeaderLock.
  // Clearing the head makes the next allocation take a new page for owner 4.
  fx.db.GlobalInterfaceSetHdrItem(36, 0);
  fx.db.ReleaseHeaderLock();
  // 2048-byte blocks give two per page, so the spare block at mine2 + 2048 becomes the new head.
  const std::uint32_t mine2 = big->AllocateNewAddress(2048, Record(1, 2048).data());  // spare run at +2048
  fx.db.SetHeaderWriteLock();
  const std::uint32_t head = fx.db.GlobalInterfaceGetHdrItem(36);
  EXPECT_EQ(head, mine2 + 2048);
  // Link their old runs behind mine, as a shared chain would be.
  std::uint8_t link[4];
  PutLE32(link, saved);
  // Writes the saved head into the next field (byte 8) of owner 4's spare run, so owner 5's runs
  // follow it.
  big->WriteBlock(head + 8, 4, link);
  fx.db.ReleaseHeaderLock();
  // Emptying owner 4 must unlink the runs on its pages from the shared chain, or the chain would
  // lead into freed pages.
  big->Empty(true);
  const auto chain = fx.Chain(*theirs, fx.db.GlobalInterfaceGetHdrItem(36));
  ASSERT_FALSE(chain.empty());
  // Compares the page start of each remaining run with the page of mine2.
  for (const auto& run : chain) EXPECT_NE(run.first - run.first % kPage, mine2 - mine2 % kPage) << run.first;
  EXPECT_TRUE(fx.db.ListPagesUsedByOwner(4, kUsageIndex, true).empty());
}

TEST(BlobInterface, ValuesBecomeChainsThatEditInPlace) {
  DiskFixture fx;
  auto blocks = fx.Owned(3, kUsageBlob, 1024);
  TBlobInterface blob;
  blob.SetIOInterface(blocks.get());
  blob.SetBlobBlockSize(1024);
  blob.Open();
  std::vector<std::uint8_t> value(10000);
  std::iota(value.begin(), value.end(), 0);
  // A 1024-byte block carries an 8-byte header: the next block at byte 0 and the byte count at
  // byte 4. That leaves 1016 bytes of data. 10000 bytes need ten blocks, and the last holds 10000
  // - 9 * 1016 = 856.
  const std::uint32_t first = blob.InsertBlob(value.data(), 10000);
  // Ten blocks; the last holds 10000 mod 1016 = 856 bytes.
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = first; at != 0;) {
    chain.push_back(at);
    std::uint8_t h[8];
    blocks->ReadBlock(at, 8, h);
    // Only the last block, whose next field is 0, has a partial byte count.
    if (GetLE32(h) == 0) {
      EXPECT_EQ(GetLE32(h + 4), 856u);
    }
    at = GetLE32(h);
  }
  EXPECT_EQ(chain.size(), 10u);
  std::vector<std::uint8_t> back;
  EXPECT_EQ(blob.ReadBlob(first, back), 10000u);
  EXPECT_EQ(back, value);

  const std::vector<std::uint8_t> shorter(500, 0xAB);
  // 500 bytes fit in the first block, so the value keeps its first address and the nine other
  // blocks are released.
  EXPECT_EQ(blob.EditBlob(first, 10000, shorter.data(), 500), first);
  back.clear();
  EXPECT_EQ(blob.ReadBlob(first, back), 500u);
  EXPECT_EQ(back, shorter);
  std::uint8_t h[8];
  blocks->ReadBlock(first, 8, h);
  EXPECT_EQ(GetLE32(h), 0u);
  EXPECT_EQ(fx.Chain(*blocks, blocks->GetFirstEmpty()).size(), 9u + 1u);  // nine released + the spare run

  std::vector<std::uint8_t> longer(3000, 0xCD);
  // A longer value also keeps its first address, taking further blocks for the rest.
  EXPECT_EQ(blob.EditBlob(first, 500, longer.data(), 3000), first);
  back.clear();
  blob.ReadBlob(first, back);
  EXPECT_EQ(back, longer);
  blob.DeleteBlob(first);
  // An empty value allocates nothing and returns 0.
  EXPECT_EQ(blob.InsertBlob(nullptr, 0), 0u);
}

TEST(BlobInterface, DamagedChainsGiveEngineErrors) {
  struct Case {
    const char* name;
    std::function<void(TBaseIOInterface&, std::uint32_t first, std::uint32_t second)> damage;
    int code;
  };
  const Case cases[] = {
      {"chain loops",
       [](TBaseIOInterface& io, std::uint32_t first, std::uint32_t second) {
         std::uint8_t h[4];
         PutLE32(h, first);
         io.WriteBlock(second, 4, h);
       },
       8451},
      {"byte count beyond the block",
       [](TBaseIOInterface& io, std::uint32_t, std::uint32_t second) {
         std::uint8_t h[4];
         PutLE32(h, 5000);
         io.WriteBlock(second + 4, 4, h);
       },
       8451},
      {"next block beyond the file",
       [](TBaseIOInterface& io, std::uint32_t, std::uint32_t second) {
         std::uint8_t h[4];
         PutLE32(h, 0x7FFFF000u);
         io.WriteBlock(second, 4, h);
       },
       9217},
  };
  for (const auto& c : cases) {
    DiskFixture fx;
    auto blocks = fx.Owned(3, kUsageBlob, 512);
    TBlobInterface blob;
    blob.SetIOInterface(blocks.get());
    blob.SetBlobBlockSize(512);
    blob.Open();
    const std::vector<std::uint8_t> value(2000, 1);
    // 512-byte blocks carry 504 bytes each, so 2000 bytes take four blocks. The second block's
    // address is read from the first block's next field.
    const std::uint32_t first = blob.InsertBlob(value.data(), 2000);
    std::uint8_t h[4];
    blocks->ReadBlock(first, 4, h);
    c.damage(*blocks, first, GetLE32(h));
    std::vector<std::uint8_t> out;
    // Reading and deleting walk the same chain, so both must stop with the same code.
    EXPECT_EQ(ErrorCodeOf([&] { blob.ReadBlob(first, out); }), c.code) << c.name;
    EXPECT_EQ(ErrorCodeOf([&] { blob.DeleteBlob(first); }), c.code) << c.name;
  }
}

TEST(DiskInterface, ADamagedFreeChainGivesAnEngineError) {
  struct Case {
    const char* name;
    std::uint32_t (*head)(std::uint32_t live, std::uint32_t freeRun);
  };
  // Each case points the owner's chain head at a place where no free run can be.
  const Case cases[] = {
      {"head on a live block", [](std::uint32_t live, std::uint32_t) { return live; }},
      {"head in the fixed pages", [](std::uint32_t, std::uint32_t) { return 1024u; }},
      {"head beyond the file", [](std::uint32_t, std::uint32_t) { return 0x40000000u; }},
  };
  for (const auto& c : cases) {
    DiskFixture fx;
    auto records = fx.Owned(3, kUsageRecords, 100);
    const std::uint32_t live = records->AllocateNewAddress(100, Record(9).data());
    // The allocation after the first one leaves a spare run, which the case's head replaces.
    records->SetFirstEmpty(c.head(live, records->GetFirstEmpty()));
    EXPECT_EQ(ErrorCodeOf([&] { records->AllocateNewAddress(100, Record(1).data()); }), 8451) << c.name;
  }
  DiskFixture fx;
  auto records = fx.Owned(3, kUsageRecords, 100);
  records->AllocateNewAddress(100, Record(9).data());
  std::uint8_t count[4];
  PutLE32(count, 100000);
  // Overwrites the run count at byte 12 of the spare run's header with a count far beyond what a
  // page can hold.
  records->WriteBlock(records->GetFirstEmpty() + 12, 4, count);
  EXPECT_EQ(ErrorCodeOf([&] { records->AllocateNewAddress(100, Record(1).data()); }), 8451);
}

TEST(MemoryInterface, BlocksWalkInInsertionOrderAndReleasedOnesAreGone) {
  TMemoryIOInterface mem;
  std::vector<std::uint32_t> addresses;
  // Memory addresses are opaque values. The walk uses only what GetNextMemoryBlockAddress returns.
  for (std::uint8_t i = 1; i <= 5; ++i) addresses.push_back(mem.AllocateNewAddress(20, Record(i, 20).data()));
  mem.ReleaseBlock(addresses[2], 20);
  std::vector<std::uint32_t> walked;
  // Starting from 0 gives the first block, and 0 ends the walk.
  for (std::uint32_t a = mem.GetNextMemoryBlockAddress(0); a != 0; a = mem.GetNextMemoryBlockAddress(a)) {
    walked.push_back(a);
  }
  EXPECT_EQ(walked, (std::vector<std::uint32_t>{addresses[0], addresses[1], addresses[3], addresses[4]}));
  std::vector<std::uint8_t> back(20);
  mem.ReadBlock(addresses[3], 20, back.data());
  EXPECT_EQ(back, Record(4, 20));
  EXPECT_EQ(ErrorMessageOf([&] { mem.ReadBlock(addresses[2], 20, back.data()); }),
            "Read page error - block address not found " + std::to_string(addresses[2]));
  // A null buffer is refused, as is reading a block into its own storage.
  EXPECT_EQ(ErrorMessageOf([&] { mem.ReadBlock(addresses[3], 20, nullptr); }), "Unassigned memory pointer");
  EXPECT_EQ(ErrorMessageOf([&] { mem.ReadBlock(addresses[3], 20, mem.ReadBlockByRef(addresses[3], 20)); }),
            "Read page error - buffers equal");
  // Asking for 21 bytes of a 20-byte block is refused.
  EXPECT_EQ(ErrorCodeOf([&] { mem.ReadBlock(addresses[3], 21, back.data()); }), 8581);
  // A header read of a released block is the same consistency stop, and a
  // header asked beyond a block ends in zeros, never in what the buffer held.
  EXPECT_EQ(ErrorMessageOf([&] { mem.ReadBlockHeader(addresses[2], 20, back.data()); }),
            "Read page error - block address not found " + std::to_string(addresses[2]));
  // The buffer is prefilled with 0xEE, so the zero padding past the block's 20 bytes is visible.
  std::vector<std::uint8_t> head(32, 0xEE);
  mem.ReadBlockHeader(addresses[3], 32, head.data());
  std::vector<std::uint8_t> expected = Record(4, 20);
  expected.resize(32, 0);
  EXPECT_EQ(head, expected);
  // Writing to a released address does not bring the block back.
  mem.WriteBlock(addresses[2], 20, Record(9, 20).data());  // not listed: nothing happens
  EXPECT_FALSE(mem.CheckBlockAddressValid(addresses[2]));
  EXPECT_TRUE(mem.CheckPageValid(addresses[4]));
  // Values live in memory too.
  TBlobInterface blob;
  blob.SetIOInterface(&mem);
  blob.SetBlobBlockSize(64);
  blob.Open();
  const std::vector<std::uint8_t> value(300, 0x31);
  const std::uint32_t first = blob.InsertBlob(value.data(), 300);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(blob.ReadBlob(first, out), 300u);
  EXPECT_EQ(out, value);
  // Emptying drops every block, so the value's chain is gone and reading it fails.
  mem.Empty(false);
  EXPECT_EQ(mem.GetBlockCount(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { blob.ReadBlob(first, out); }), 8451);
}

TEST(BlobInterface, StreamsInAndOut) {
  TMemoryIOInterface mem;
  TBlobInterface blob;
  blob.SetIOInterface(&mem);
  // 32-byte blocks make the stream's text span several blocks.
  blob.SetBlobBlockSize(32);
  blob.Open();
  TMemoryStream in;
  const std::string text = "a value written through a stream, longer than one block";
  in.Write(text.data(), static_cast<std::int64_t>(text.size()));
  const std::uint32_t first = blob.InsertBlob(in);
  TMemoryStream out;
  EXPECT_EQ(blob.ReadBlob(first, out), text.size());
  EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.GetSize())),
            text);
  // The last bytes only.
  const std::uint32_t tail = blob.WriteNewBlocks(6, in);
  std::vector<std::uint8_t> got;
  blob.ReadBlob(tail, got);
  EXPECT_EQ(std::string(got.begin(), got.end()), " block");
}

// The base interface has no store behind it, so each operation fails with the same code.
TEST(BaseInterface, OperationsWithoutAStoreAreRefused) {
  TBaseIOInterface base;
  EXPECT_EQ(ErrorCodeOf([&] { base.AllocateNewAddress(1, nullptr); }), 10065);
  EXPECT_EQ(ErrorCodeOf([&] { base.ReleaseBlock(1, 1); }), 10065);
  EXPECT_EQ(ErrorCodeOf([&] { base.Empty(false); }), 10065);
  EXPECT_EQ(ErrorCodeOf([&] { base.WriteBlock(1, 1, nullptr); }), 10065);
  TDiskIOInterface disk;
  EXPECT_EQ(ErrorMessageOf([&] { disk.Open(); }), "Unable to open Disk IOInterface - DiskMgr is null");
  TBlobInterface blob;
  EXPECT_EQ(ErrorMessageOf([&] { blob.Open(); }), "Unable to create blob interface - IOInterface is null");
}

}  // namespace
}  // namespace qel
