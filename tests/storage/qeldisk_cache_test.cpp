// Page cache and block cache over an in-memory stand-in for the file, which
// counts every page and range moved.
#include "storage/qeldisk_cache.h"

#include <gtest/gtest.h>

#include "storage_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "storage/qelcommon_errors.h"

namespace qel {
namespace {

constexpr std::uint32_t kPage = 4096;

struct FakeFile {
  std::vector<std::uint8_t> bytes;
  int pageReads = 0;
  int pageWrites = 0;
  int partReads = 0;
  bool refuseParts = false;                                        // as for a ciphered page
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rawWrites;  // address, size in order
  bool failWrites = false;

  explicit FakeFile(std::uint32_t pages) : bytes(std::size_t(pages) * kPage) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / kPage + 1);
  }
  std::uint8_t At(std::uint32_t address) const { return bytes[address]; }

  void Attach(TCacheMgr& cache, bool withPartReads) {
    Attach(cache);
    if (!withPartReads) return;
    cache.SetPartReadIO([this](void* buf, std::uint32_t, std::uint32_t low, std::uint32_t size) {
      if (refuseParts) return false;
      EXPECT_LE(low % kPage + size, kPage);
      ++partReads;
      std::memcpy(buf, bytes.data() + low, size);
      return true;
    });
  }
  void Attach(TCacheMgr& cache) {
    cache.SetReadIO([this](void* buf, std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t) {
      if (std::uint64_t(low) + kPage > bytes.size()) QelDatabaseError(9217, "Fake", "short read");
      ++pageReads;
      std::memcpy(buf, bytes.data() + low, kPage);
      return kPage;
    });
    cache.SetWriteIO([this](void* buf, std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t) {
      if (failWrites) QelDatabaseError(9217, "Fake", "Unable to complete file write operation");
      ++pageWrites;
      if (std::uint64_t(low) + kPage > bytes.size()) bytes.resize(low + kPage);
      std::memcpy(bytes.data() + low, buf, kPage);
      return kPage;
    });
  }
  void Attach(TCacheBlockMgr& cache) {
    cache.SetReadIO([this](void* buf, std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t,
                           std::uint32_t size) {
      if (std::uint64_t(low) + size > bytes.size()) QelDatabaseError(9217, "Fake", "short read");
      std::memcpy(buf, bytes.data() + low, size);
      return size;
    });
    cache.SetWriteIO([this](void* buf, std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t,
                            std::uint32_t size) {
      if (failWrites) QelDatabaseError(9217, "Fake", "Unable to complete file write operation");
      rawWrites.emplace_back(low, size);
      if (std::uint64_t(low) + size > bytes.size()) bytes.resize(low + size);
      std::memcpy(bytes.data() + low, buf, size);
      return size;
    });
  }
};

// A spill store in memory. Commit copies a spilled page into the file, as
// the database file's store does at commit.
struct FakeSpill {
  std::vector<std::vector<std::uint8_t>> slots;
  int writes = 0;
  int reads = 0;
  int commits = 0;
  int failWriteEvery = 0;  // every n-th write fails (0: none)
  bool failReads = false;

  void Attach(TCacheMgr& cache, FakeFile& file) {
    TCacheMgr::TSpillIO io;
    io.Write = [this](const void* buf, std::uint16_t, std::uint32_t, std::uint32_t slot) {
      if (failWriteEvery != 0 && (writes + 1) % failWriteEvery == 0) {
        ++writes;
        QelDatabaseError(9217, "FakeSpill", "no room");
      }
      ++writes;
      if (slot >= slots.size()) slots.resize(slot + 1);
      const auto* b = static_cast<const std::uint8_t*>(buf);
      slots[slot].assign(b, b + kPage);
    };
    io.Read = [this](void* buf, std::uint16_t, std::uint32_t, std::uint32_t slot) {
      if (failReads) QelDatabaseError(9217, "FakeSpill", "Unable to complete file read operation");
      ++reads;
      EXPECT_LT(slot, slots.size());
      std::memcpy(buf, slots[slot].data(), kPage);
    };
    io.Commit = [this, &file](TSpillTable&& pages) {
      pages.ForEach([&](std::uint32_t page, TSpillTable::Entry e) {
        ++commits;
        const std::uint64_t low = std::uint64_t(page) * kPage;
        if (low + kPage > file.bytes.size()) file.bytes.resize(low + kPage);
        std::memcpy(file.bytes.data() + low, slots[e.slot].data(), kPage);
      });
    };
    cache.SetSpillIO(std::move(io));
  }
};

using qel::testing::ErrorCodeOf;

TEST(PageCache, ReadSpanningThreePagesReadsEachOnceAndCopiesExactly) {
  FakeFile file(10);
  TCacheMgr cache;
  file.Attach(cache);
  cache.Open(50, kPage);
  std::vector<std::uint8_t> buf(2 * kPage + 200 + 16, 0xEE);
  const std::uint32_t address = 3 * kPage + 4000;  // pages 3, 4, 5 and 6
  const std::uint32_t size = 2 * kPage + 200;
  EXPECT_EQ(cache.ReadCache(buf.data(), 1, 1, address, 0, size), size);
  EXPECT_EQ(file.pageReads, 4);
  EXPECT_EQ(cache.GetMisses(), 4);
  for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(buf[i], file.At(address + i)) << i;
  for (std::uint32_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
  // Again: all hits, nothing read.
  cache.ReadCache(buf.data(), 1, 1, address, 0, size);
  EXPECT_EQ(file.pageReads, 4);
  EXPECT_EQ(cache.GetHits(), 4);
}

TEST(PageCache, WritesOutsideATransactionGoThroughAndWholePagesReadNothing) {
  FakeFile file(10);
  TCacheMgr cache;
  file.Attach(cache);
  cache.Open(50, kPage);
  std::vector<std::uint8_t> page(kPage, 0xAB);
  cache.WriteCache(page.data(), 2, 1, 2 * kPage, 0, kPage);
  EXPECT_EQ(file.pageReads, 0);
  EXPECT_EQ(file.pageWrites, 1);
  EXPECT_EQ(file.At(2 * kPage + 17), 0xAB);
  // A partial write of an uncached page reads it first and keeps the rest.
  const std::uint8_t small[3] = {9, 9, 9};
  cache.WriteCache(small, 2, 1, 5 * kPage + 10, 0, 3);
  EXPECT_EQ(file.pageReads, 1);
  EXPECT_EQ(file.At(5 * kPage + 11), 9);
  EXPECT_EQ(file.At(5 * kPage + 13), 6);
  EXPECT_EQ(cache.GetPage(cache.FindPage(5 * kPage, 0)).GetState(), cpClean);
}

TEST(PageCache, TransactionGrowsTheCacheCommitWritesRollbackDrops) {
  struct Case {
    bool commit;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    FakeFile file(80);
    const std::vector<std::uint8_t> before = file.bytes;
    TCacheMgr cache;
    file.Attach(cache);
    cache.Open(50, kPage);
    cache.StartTransaction();
    std::vector<std::uint8_t> page(kPage);
    for (std::uint32_t p = 0; p < 70; ++p) {
      std::memset(page.data(), 0x80 + int(p % 64), kPage);
      cache.WriteCache(page.data(), 3, 1, p * kPage, 0, kPage);
    }
    EXPECT_EQ(cache.GetCount(), 70);
    EXPECT_EQ(file.pageWrites, 0);
    EXPECT_EQ(file.bytes, before);
    EXPECT_TRUE(cache.HasDirtyPages());
    if (c.commit) {
      cache.Commit();
      EXPECT_EQ(file.pageWrites, 70);
      EXPECT_EQ(file.At(69 * kPage), 0x80 + 5);
      EXPECT_EQ(cache.GetCount(), 70);  // keeps its grown size
      EXPECT_FALSE(cache.HasDirtyPages());
    } else {
      cache.Rollback();
      EXPECT_EQ(file.bytes, before);
      EXPECT_FALSE(cache.IsBaseAddrInCache(0));
      std::uint8_t b = 0;
      cache.ReadCache(&b, 3, 1, 7 * kPage, 0, 1);
      EXPECT_EQ(b, 8);  // the file's content again
    }
    EXPECT_FALSE(cache.GetInTransaction());
    EXPECT_EQ(ErrorCodeOf([&] { cache.Commit(); }), 10257);
    EXPECT_EQ(ErrorCodeOf([&] { cache.Rollback(); }), 10257);
  }
}

TEST(PageCache, ReplacementTakesTheLeastRecentlyUsedCleanPageInsideTransactionsToo) {
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction);
    FakeFile file(20);
    TCacheMgr cache;
    file.Attach(cache);
    cache.Open(3, kPage);
    if (inTransaction) cache.StartTransaction();
    std::uint8_t b;
    for (std::uint32_t p : {0u, 1u, 2u}) cache.ReadCache(&b, 1, 1, p * kPage, 0, 1);
    cache.ReadCache(&b, 1, 1, 0, 0, 1);  // page 0 is now the most recent
    cache.ReadCache(&b, 1, 1, 3 * kPage, 0, 1);
    EXPECT_EQ(cache.GetCount(), 3);
    EXPECT_EQ(cache.FindPage(1 * kPage, 0), -1);  // the least recently used went
    EXPECT_GE(cache.FindPage(0, 0), 0);
    if (!inTransaction) continue;
    // Dirty pages are never replaced: with all three dirty the cache grows.
    std::vector<std::uint8_t> page(kPage, 0x5A);
    for (std::uint32_t p : {0u, 2u, 3u}) cache.WriteCache(page.data(), 1, 1, p * kPage, 0, kPage);
    cache.ReadCache(&b, 1, 1, 4 * kPage, 0, 1);
    EXPECT_EQ(cache.GetCount(), 4);
    cache.ReadCache(&b, 1, 1, 5 * kPage, 0, 1);  // page 4 is clean: it is replaced
    EXPECT_EQ(cache.GetCount(), 4);
    for (std::uint32_t p : {0u, 2u, 3u}) {
      cache.ReadCache(&b, 1, 1, p * kPage, 0, 1);
      EXPECT_EQ(b, 0x5A) << p;
    }
    EXPECT_EQ(file.pageWrites, 0);
    cache.Commit();
    EXPECT_EQ(file.pageWrites, 3);
  }
}

// Random reads, writes, commits, rollbacks and removals on a small cache
// against a model of the file and of the open transaction: every read sees
// the newest bytes, nothing reaches the file before commit, and the cache
// never holds more pages than its capacity, or, without a spill store or
// once a spill failed, than the most dirty pages it has held plus one (a
// cache keeps the size its dirty pages made it grow to).
TEST(PageCache, RandomOperationsAgreeWithAModelAndStayBounded) {
  const char* env = std::getenv("QEL_CACHE_MODEL_STEPS");
  const int steps = env ? std::atoi(env) : 20000;
  constexpr std::uint32_t kPages = 40;
  enum Spill { kNoStore, kStore, kStoreFailingAtTimes };
  for (const Spill spill : {kNoStore, kStore, kStoreFailingAtTimes})
    for (const bool partReads : {false, true})
      for (const std::uint32_t capacity : {1u, 4u, 16u}) {
        SCOPED_TRACE(capacity);
        SCOPED_TRACE(partReads);
        SCOPED_TRACE(spill);
        FakeFile file(kPages);
        FakeSpill store;
        TCacheMgr cache;
        file.Attach(cache, partReads);
        if (spill != kNoStore) store.Attach(cache, file);
        if (spill == kStoreFailingAtTimes) store.failWriteEvery = 7;
        cache.Open(capacity, kPage);
        std::vector<std::uint8_t> committed = file.bytes;  // the file as the model sees it
        std::vector<std::uint8_t> current = committed;     // with the transaction's writes
        std::vector<bool> dirty(kPages, false);
        int peakDirty = 0;
        std::uint32_t rng = 12345 + capacity;
        auto next = [&](std::uint32_t n) {
          rng = rng * 1103515245u + 12345u;
          return (rng >> 8) % n;
        };
        std::vector<std::uint8_t> buf(3 * kPage);
        for (int step = 0; step < steps; ++step) {
          const std::uint32_t op = next(100);
          const std::uint32_t address = next(kPages - 2) * kPage + next(kPage);
          const std::uint32_t size = 1 + next(kPage + kPage / 2);
          if (op < 45) {
            cache.ReadCache(buf.data(), 1, 1, address, 0, size);
            ASSERT_EQ(std::memcmp(buf.data(), current.data() + address, size), 0) << step;
          } else if (op < 85) {
            for (std::uint32_t i = 0; i < size; ++i) buf[i] = static_cast<std::uint8_t>(next(256));
            cache.WriteCache(buf.data(), 1, 1, address, 0, size);
            std::memcpy(current.data() + address, buf.data(), size);
            if (cache.GetInTransaction()) {
              for (std::uint32_t p = address / kPage; p <= (address + size - 1) / kPage; ++p) dirty[p] = true;
            } else {
              committed = current;
            }
          } else if (op < 90) {
            if (!cache.GetInTransaction()) cache.StartTransaction();
          } else if (op < 95) {
            if (cache.GetInTransaction()) {
              cache.Commit();
              committed = current;
              dirty.assign(kPages, false);
            }
          } else if (op < 98) {
            if (cache.GetInTransaction()) {
              cache.Rollback();
              current = committed;
              dirty.assign(kPages, false);
            }
          } else {
            // Freeing a page drops its change, as freeing a table's pages does.
            const std::uint32_t p = address / kPage;
            cache.RemovePage(p * kPage, 0);
            std::memcpy(current.data() + p * kPage, committed.data() + p * kPage, kPage);
            dirty[p] = false;
          }
          ASSERT_EQ(file.bytes, committed) << step;
          const int dirtyPages = static_cast<int>(std::count(dirty.begin(), dirty.end(), true));
          ASSERT_EQ(cache.HasDirtyPages(), dirtyPages > 0) << step;
          peakDirty = std::max(peakDirty, dirtyPages);
          if (spill == kStore) {
            ASSERT_LE(cache.GetCount(), int(capacity)) << step;
          } else {
            ASSERT_LE(cache.GetCount(), std::max<int>(capacity, peakDirty + 1)) << step;
          }
        }
        if (spill != kNoStore) {
          EXPECT_GT(store.writes, 0);
          EXPECT_GT(store.reads, 0);
          EXPECT_GT(store.commits, 0);
        }
      }
}

// A transaction larger than the cache: the least recently used dirty pages
// go to the store and come back as dirty pages when met again; commit writes
// the held ones and hands over the spilled ones; rollback forgets them; a
// read from the store that fails leaves the page spilled; a page freed while
// spilled is forgotten.
TEST(PageCache, ATransactionLargerThanTheCacheSpillsItsOldestDirtyPages) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    FakeFile file(40);
    const std::vector<std::uint8_t> before = file.bytes;
    FakeSpill store;
    TCacheMgr cache;
    file.Attach(cache);
    store.Attach(cache, file);
    cache.Open(4, kPage);
    cache.StartTransaction();
    std::vector<std::uint8_t> page(kPage);
    for (std::uint32_t p = 0; p < 10; ++p) {
      std::memset(page.data(), 0xA0 + int(p), kPage);
      cache.WriteCache(page.data(), 3, 1, p * kPage, 0, kPage);
    }
    EXPECT_EQ(cache.GetCount(), 4);
    EXPECT_EQ(cache.DirtyPageCount(), 4);
    EXPECT_EQ(cache.SpilledPageCount(), 6);
    EXPECT_EQ(store.writes, 6);
    EXPECT_EQ(file.pageWrites, 0);
    EXPECT_EQ(file.bytes, before);
    EXPECT_GE(cache.FindPage(9 * kPage, 0), 0);  // the newest stay
    EXPECT_EQ(cache.FindPage(0, 0), -1);         // the oldest went first
    // Met again: read back from the store, not the file, whatever owner asks.
    std::uint8_t b = 0;
    cache.ReadCache(&b, 7, 1, 2 * kPage + 5, 0, 1);
    EXPECT_EQ(b, 0xA2);
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(file.pageReads, 0);
    EXPECT_EQ(cache.SpilledPageCount(), 6);  // page 2 back, page 6 out
    // A failed read from the store leaves the page spilled and the cache sound.
    store.failReads = true;
    EXPECT_EQ(ErrorCodeOf([&] { cache.ReadCache(&b, 3, 1, 3 * kPage, 0, 1); }), 9217);
    store.failReads = false;
    cache.ReadCache(&b, 3, 1, 3 * kPage + 9, 0, 1);
    EXPECT_EQ(b, 0xA3);
    // A page freed while spilled does not come back.
    cache.RemovePage(0, 0);
    cache.ReadCache(&b, 3, 1, 0, 0, 1);
    EXPECT_EQ(b, 1);  // the file's byte
    EXPECT_TRUE(cache.HasDirtyPages());
    if (commit) {
      cache.Commit();
      EXPECT_FALSE(cache.HasDirtyPages());
      EXPECT_EQ(cache.SpilledPageCount(), 0);
      EXPECT_EQ(file.At(0), 1);
      for (std::uint32_t p = 1; p < 10; ++p) EXPECT_EQ(file.At(p * kPage + 100), 0xA0 + int(p)) << p;
      EXPECT_EQ(file.pageWrites + store.commits, 9);
    } else {
      cache.Rollback();
      EXPECT_FALSE(cache.HasDirtyPages());
      EXPECT_EQ(cache.SpilledPageCount(), 0);
      EXPECT_EQ(file.bytes, before);
      cache.ReadCache(&b, 3, 1, 4 * kPage, 0, 1);
      EXPECT_EQ(b, 5);  // the file's content again
    }
  }
}

TEST(PageCache, AFullCacheReadsPartOfAPageMetOnceFromTheFileAndTakesItWhenMetAgain) {
  FakeFile file(8);
  TCacheMgr cache;
  file.Attach(cache, true);
  cache.Open(2, kPage);
  std::uint8_t buf[64];
  // Room in the cache: pages are taken whole.
  cache.ReadCache(buf, 1, 1, 0 * kPage + 10, 0, 20);
  cache.ReadCache(buf, 1, 1, 1 * kPage + 10, 0, 20);
  EXPECT_EQ(file.pageReads, 2);
  EXPECT_EQ(file.partReads, 0);
  // Full: a page met once is read in part and replaces nothing.
  cache.ReadCache(buf, 1, 1, 5 * kPage + 100, 0, 64);
  EXPECT_EQ(file.partReads, 1);
  EXPECT_EQ(file.pageReads, 2);
  EXPECT_EQ(buf[0], 6);
  EXPECT_EQ(cache.FindPage(5 * kPage, 0), -1);
  EXPECT_NE(cache.FindPage(0, 0), -1);
  EXPECT_NE(cache.FindPage(kPage, 0), -1);
  // Met again: taken into the cache, and then a hit.
  cache.ReadCache(buf, 1, 1, 5 * kPage + 200, 0, 64);
  EXPECT_EQ(file.pageReads, 3);
  EXPECT_NE(cache.FindPage(5 * kPage, 0), -1);
  cache.ReadCache(buf, 1, 1, 5 * kPage + 300, 0, 64);
  EXPECT_EQ(file.pageReads, 3);
  EXPECT_EQ(file.partReads, 1);
  // A read across two pages, and a whole page, never go in part.
  cache.ReadCache(buf, 1, 1, 3 * kPage - 10, 0, 20);
  std::vector<std::uint8_t> page(kPage);
  cache.ReadCache(page.data(), 1, 1, 6 * kPage, 0, kPage);
  EXPECT_EQ(file.partReads, 1);
  // A changed page held in a transaction is read from the cache, not the file.
  cache.StartTransaction();
  std::uint8_t changed[8] = {99, 99, 99, 99, 99, 99, 99, 99};
  cache.WriteCache(changed, 1, 1, 7 * kPage + 8, 0, 8);
  std::uint8_t other[16];
  for (std::uint32_t p : {0u, 1u, 2u, 4u}) cache.ReadCache(other, 1, 1, p * kPage + 1, 0, 4);
  cache.ReadCache(buf, 1, 1, 7 * kPage + 8, 0, 8);
  EXPECT_EQ(std::memcmp(buf, changed, 8), 0);
  EXPECT_EQ(file.At(7 * kPage + 8), 8);
  cache.Rollback();
  // A page that cannot be read in part (ciphered) is read whole.
  file.refuseParts = true;
  const int before = file.pageReads;
  cache.ReadCache(buf, 1, 1, 4 * kPage + 3, 0, 16);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(file.pageReads, before + 1);
}

TEST(PageCache, APageEmptiedInATransactionIsReusedAndFoundOnlyAtItsNewAddress) {
  // Pages 1 and 257 are 256 pages apart, so lookups of both meet in any
  // small table of recently found pages keyed by page number.
  FakeFile file(300);
  TCacheMgr cache;
  file.Attach(cache);
  cache.Open(4, kPage);
  cache.StartTransaction();
  std::vector<std::uint8_t> page(kPage);
  for (std::uint32_t p = 0; p < 6; ++p) {
    std::memset(page.data(), 0x40 + int(p), kPage);
    cache.WriteCache(page.data(), 1, 1, p * kPage, 0, kPage);
  }
  ASSERT_EQ(cache.GetCount(), 6);
  const int slot = cache.FindPage(1 * kPage, 0);
  ASSERT_GE(slot, 0);
  cache.RemovePage(1 * kPage, 0);
  EXPECT_EQ(cache.FindPage(1 * kPage, 0), -1);
  std::memset(page.data(), 0x77, kPage);
  cache.WriteCache(page.data(), 1, 1, 257 * kPage, 0, kPage);
  EXPECT_EQ(cache.GetCount(), 6);  // the emptied page was taken, none added
  EXPECT_EQ(cache.FindPage(257 * kPage, 0), slot);
  EXPECT_EQ(cache.FindPage(1 * kPage, 0), -1);
  std::uint8_t b = 0;
  cache.ReadCache(&b, 1, 1, 1 * kPage + 5, 0, 1);
  EXPECT_EQ(b, 2);                 // the file's content: the dropped write is gone
  EXPECT_EQ(cache.GetCount(), 7);  // no empty page was left
  cache.ReadCache(&b, 1, 1, 257 * kPage + 5, 0, 1);
  EXPECT_EQ(b, 0x77);
  cache.ReadCache(&b, 1, 1, 4 * kPage, 0, 1);
  EXPECT_EQ(b, 0x44);
  cache.Rollback();
  for (std::uint32_t p : {0u, 4u, 257u}) EXPECT_FALSE(cache.IsBaseAddrInCache(p * kPage)) << p;
  EXPECT_TRUE(cache.IsBaseAddrInCache(1 * kPage));  // read, never changed: kept
  cache.StartTransaction();
  cache.WriteCache(page.data(), 1, 1, 9 * kPage, 0, kPage);
  EXPECT_EQ(cache.GetCount(), 7);  // emptied by the rollback, reused
  cache.Rollback();
}

TEST(PageCache, InvalidationOfATableKeepsDirtyPagesUnlessTheyAreFreed) {
  FakeFile file(20);
  TCacheMgr cache;
  file.Attach(cache);
  cache.Open(50, kPage);
  std::uint8_t b = 0;
  cache.ReadCache(&b, 7, 1, 2 * kPage, 0, 1);
  cache.StartTransaction();
  std::vector<std::uint8_t> page(kPage, 0x55);
  cache.WriteCache(page.data(), 7, 1, 3 * kPage, 0, kPage);

  cache.ClearOwnedPages(7);
  const int reads = file.pageReads;
  // The clean page is still hashed but reads as a miss.
  EXPECT_GE(cache.FindPage(2 * kPage, 0), 0);
  cache.ReadCache(&b, 7, 1, 2 * kPage, 0, 1);
  EXPECT_EQ(file.pageReads, reads + 1);
  // The dirty page survived, and is never re-read, whoever asks for it.
  cache.ReadCache(&b, 7, 1, 3 * kPage, 0, 1);
  EXPECT_EQ(b, 0x55);
  cache.ReadCache(&b, 9, 1, 3 * kPage + 5, 0, 1);
  EXPECT_EQ(b, 0x55);
  EXPECT_EQ(file.pageReads, reads + 1);

  cache.ClearOwnedPages(7, /*dropDirty=*/true);
  EXPECT_FALSE(cache.HasDirtyPages());
  cache.Commit();
  EXPECT_EQ(file.pageWrites, 0);
}

TEST(PageCache, FailedCommitWriteEndsTheTransactionAndReports) {
  FakeFile file(20);
  TCacheMgr cache;
  file.Attach(cache);
  cache.Open(50, kPage);
  cache.StartTransaction();
  std::vector<std::uint8_t> page(kPage, 1);
  cache.WriteCache(page.data(), 1, 1, 0, 0, kPage);
  file.failWrites = true;
  EXPECT_EQ(ErrorCodeOf([&] { cache.Commit(); }), 9217);
  EXPECT_FALSE(cache.GetInTransaction());
}

TEST(PageCache, ByReferenceAccessAndItsChecks) {
  FakeFile file(20);
  TCacheMgr cache;
  file.Attach(cache);
  cache.Open(50, kPage);
  std::uint8_t* p = cache.ReadCacheByRef(4, 1, 6 * kPage + 100, 0, 16);
  EXPECT_EQ(*p, 7);
  std::uint8_t* base = p - 100;
  base[100] = 0x42;
  cache.WriteCacheByRef(base, 4, 1, 6 * kPage, 0, kPage);
  EXPECT_EQ(file.At(6 * kPage + 100), 0x42);
  EXPECT_THROW(cache.ReadCacheByRef(4, 1, 6 * kPage + 4090, 0, 16), EAssertionFailed);
  EXPECT_THROW(cache.WriteCacheByRef(base, 4, 1, 6 * kPage, 0, 100), EAssertionFailed);
  EXPECT_THROW(cache.WriteCacheByRef(base, 5, 1, 6 * kPage, 0, kPage), EAssertionFailed);
}

TEST(PageCache, OpenNeedsBothRoutinesAndAReadFailureLeavesNoPage) {
  TCacheMgr a;
  try {
    a.Open(50, kPage);
    FAIL();
  } catch (const EQelDatabaseError& e) {
    EXPECT_EQ(e.GetErrorCode(), 10065);
    EXPECT_EQ(e.GetCustomMsg(), "ReadIO");
  }
  FakeFile file(2);
  TCacheMgr cache;
  file.Attach(cache);
  cache.Open(50, kPage);
  std::uint8_t b;
  EXPECT_EQ(ErrorCodeOf([&] { cache.ReadCache(&b, 1, 1, 5 * kPage, 0, 1); }), 9217);
  EXPECT_FALSE(cache.IsBaseAddrInCache(5 * kPage));
  EXPECT_EQ(ErrorCodeOf([&] { cache.ReadCache(&b, 1, 1, 0xFFFFFFF0u, 0, 64); }), 8450);
}

TEST(BlockCache, HoldsWritesUntilCommitAndReadsTheNewestBytes) {
  FakeFile file(4);
  const std::vector<std::uint8_t> before = file.bytes;
  TCacheBlockMgr blocks;
  file.Attach(blocks);
  blocks.StartTransaction();
  const std::vector<std::uint8_t> hdr(128, 0x11);
  blocks.WriteBlock(hdr.data(), 0, 0, 1024, 0, 128);
  EXPECT_EQ(file.bytes, before);
  // A read over the block and the file around it.
  std::vector<std::uint8_t> got(300);
  blocks.ReadBlock(got.data(), 0, 0, 1000, 0, 300);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[24], 0x11);
  EXPECT_EQ(got[151], 0x11);
  EXPECT_EQ(got[152], 1);
  blocks.Rollback();
  EXPECT_EQ(file.bytes, before);
  EXPECT_EQ(ErrorCodeOf([&] { blocks.Rollback(); }), 10257);
  EXPECT_EQ(ErrorCodeOf([&] { blocks.Commit(); }), 10257);
}

TEST(BlockCache, OverlappingWritesOfAReusedPageMergeAndCommitInFirstWrittenOrder) {
  FakeFile file(8);
  TCacheBlockMgr blocks;
  file.Attach(blocks);
  blocks.StartTransaction();
  const std::uint32_t p = 3 * kPage;
  const std::vector<std::uint8_t> hdr(128, 0x22), zeros(kPage, 0), rec(256, 0x33), rec2(256, 0x44);
  blocks.WriteBlock(hdr.data(), 0, 0, 1024, 0, 128);
  blocks.WriteBlock(rec.data(), 0, 0, p + 256, 0, 256);   // a block in page 3
  blocks.WriteBlock(zeros.data(), 0, 0, p, 0, kPage);     // page 3 released
  blocks.WriteBlock(rec2.data(), 0, 0, p + 512, 0, 256);  // and reused
  EXPECT_EQ(blocks.GetCount(), 2);
  std::vector<std::uint8_t> got(kPage);
  blocks.ReadBlock(got.data(), 0, 0, p, 0, kPage);
  EXPECT_EQ(got[300], 0);
  EXPECT_EQ(got[600], 0x44);
  blocks.ReadBlock(got.data(), 0, 0, p + 512, 0, 256);
  EXPECT_EQ(got[0], 0x44);
  EXPECT_EQ(blocks.FindBlock(p, 0), 1);
  EXPECT_TRUE(blocks.IsBaseAddrInCache(p + 4000));

  blocks.Commit();
  ASSERT_EQ(file.rawWrites.size(), 2u);
  EXPECT_EQ(file.rawWrites[0].first, 1024u);
  EXPECT_EQ(file.rawWrites[1].first, p);
  EXPECT_EQ(file.rawWrites[1].second, kPage);
  EXPECT_EQ(file.At(p + 300), 0);
  EXPECT_EQ(file.At(p + 600), 0x44);
  EXPECT_EQ(blocks.GetCount(), 0);
}

TEST(BlockCache, ReadPastTheFileServedByAHeldAppend) {
  FakeFile file(2);
  TCacheBlockMgr blocks;
  file.Attach(blocks);
  blocks.StartTransaction();
  const std::vector<std::uint8_t> page(kPage, 0x66);
  blocks.WriteBlock(page.data(), 0, 0, 2 * kPage, 0, kPage);
  std::vector<std::uint8_t> got(kPage);
  blocks.ReadBlock(got.data(), 0, 0, 2 * kPage, 0, kPage);
  EXPECT_EQ(got, page);
  EXPECT_EQ(blocks.HighestEnd(), 3u * kPage);
  EXPECT_EQ(ErrorCodeOf([&] { blocks.ReadBlock(got.data(), 0, 0, 3 * kPage, 0, 16); }), 9217);
  file.failWrites = true;
  EXPECT_EQ(ErrorCodeOf([&] { blocks.Commit(); }), 9217);
  EXPECT_FALSE(blocks.GetInTransaction());
  EXPECT_EQ(blocks.GetCount(), 0);
}

// Released pages are zero ranges held without bytes; writes, zeros and reads
// in any order must give what the same steps give on plain bytes, and the
// commit must leave the file so, with or without a routine for zeros.
class BlockCacheZeros : public ::testing::TestWithParam<bool> {};

TEST_P(BlockCacheZeros, AnyMixOfWritesAndZerosReadsAndCommitsAsPlainBytes) {
  const bool zeroIO = GetParam();
  std::srand(7);
  int zeroCommits = 0;  // ranges committed through the routine for zeros
  for (int round = 0; round < 60; ++round) {
    FakeFile file(6);
    std::vector<std::uint8_t> model = file.bytes;
    TCacheBlockMgr blocks;
    file.Attach(blocks);
    if (zeroIO) {
      blocks.SetZeroWriteIO(
          [&](std::uint16_t, std::uint32_t, std::uint32_t low, std::uint32_t, std::uint32_t size) {
            ++zeroCommits;
            std::fill(file.bytes.begin() + low, file.bytes.begin() + low + size, 0);
          });
    }
    blocks.StartTransaction();
    const std::uint32_t span = 6 * kPage;
    for (int step = 0; step < 40; ++step) {
      const int op = std::rand() % 3;
      if (op == 0) {  // bytes anywhere, any length
        const std::uint32_t at = std::rand() % (span - 1);
        const std::uint32_t n = 1 + std::rand() % std::min<std::uint32_t>(span - at, 2 * kPage);
        std::vector<std::uint8_t> bytes(n, static_cast<std::uint8_t>(0x80 + step));
        blocks.WriteBlock(bytes.data(), 0, 0, at, 0, n);
        std::copy(bytes.begin(), bytes.end(), model.begin() + at);
      } else if (op == 1) {  // a released page, now and then a part of one
        const std::uint32_t page = std::rand() % 6;
        const bool part = std::rand() % 4 == 0;
        const std::uint32_t at = page * kPage + (part ? 100 : 0);
        const std::uint32_t n = part ? 1000 : kPage;
        blocks.WriteZeros(0, 0, at, 0, n);
        std::fill(model.begin() + at, model.begin() + at + n, 0);
      } else {
        const std::uint32_t at = std::rand() % (span - 1);
        const std::uint32_t n = 1 + std::rand() % (span - at);
        std::vector<std::uint8_t> got(n);
        blocks.ReadBlock(got.data(), 0, 0, at, 0, n);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + at))
            << "round " << round << " step " << step;
      }
    }
    blocks.Commit();
    ASSERT_EQ(file.bytes, model) << "round " << round;
  }
  if (zeroIO) {
    EXPECT_GT(zeroCommits, 0);
  } else {
    EXPECT_EQ(zeroCommits, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAZeroRoutine, BlockCacheZeros, ::testing::Bool());

TEST(BlockCache, PagesReleasedOneByOneAreHeldAsFewRanges) {
  FakeFile file(64);
  const std::vector<std::uint8_t> before = file.bytes;
  TCacheBlockMgr blocks;
  file.Attach(blocks);
  blocks.StartTransaction();
  // Every fourth page, then the page after each (upwards) and the page before
  // each (downwards): each lengthens a range.
  for (std::uint32_t p = 0; p < 64; p += 4) blocks.WriteZeros(0, 0, p * kPage, 0, kPage);
  ASSERT_EQ(blocks.GetCount(), 16);
  for (std::uint32_t p = 1; p < 64; p += 4) blocks.WriteZeros(0, 0, p * kPage, 0, kPage);
  for (std::uint32_t p = 59; p >= 3 && p < 64; p -= 4) blocks.WriteZeros(0, 0, p * kPage, 0, kPage);
  EXPECT_EQ(blocks.GetCount(), 16);
  // A written range between two runs keeps them apart.
  const std::vector<std::uint8_t> rec(16, 0x77);
  blocks.WriteBlock(rec.data(), 0, 0, 2 * kPage + 100, 0, 16);
  blocks.WriteZeros(0, 0, 6 * kPage, 0, kPage);
  std::vector<std::uint8_t> got(64 * kPage);
  blocks.ReadBlock(got.data(), 0, 0, 0, 0, 64 * kPage);
  for (std::uint32_t p = 0; p < 64; ++p) {
    const bool released = (p % 4 != 2 && p != 63) || p == 6;
    EXPECT_EQ(got[p * kPage + 50], released ? 0 : before[p * kPage + 50]) << p;
  }
  EXPECT_EQ(got[2 * kPage + 100], 0x77);
  blocks.Commit();
  EXPECT_EQ(file.bytes, got);
}

TEST(BlockCache, ReleasedPagesAreHeldWithoutTheirBytes) {
  FakeFile file(64);
  TCacheBlockMgr blocks;
  file.Attach(blocks);
  blocks.StartTransaction();
  for (std::uint32_t p = 0; p < 64; p += 2) blocks.WriteZeros(0, 0, p * kPage, 0, kPage);
  ASSERT_EQ(blocks.GetCount(), 32);
  for (int i = 0; i < blocks.GetCount(); ++i) {
    EXPECT_TRUE(blocks.GetBlock(i).IsZero());
    EXPECT_TRUE(blocks.GetBlock(i).Buffer.empty());
  }
  // Zeros over a whole written range replace it; bytes into zeros give them bytes.
  const std::vector<std::uint8_t> rec(64, 0x5A);
  blocks.WriteBlock(rec.data(), 0, 0, kPage + 8, 0, 64);
  blocks.WriteZeros(0, 0, kPage, 0, kPage);
  EXPECT_TRUE(blocks.GetBlock(blocks.FindBlock(kPage, 0)).IsZero());
  blocks.WriteBlock(rec.data(), 0, 0, 8, 0, 64);
  EXPECT_FALSE(blocks.GetBlock(0).IsZero());
  std::vector<std::uint8_t> got(kPage);
  blocks.ReadBlock(got.data(), 0, 0, 0, 0, kPage);
  EXPECT_EQ(got[7], 0);
  EXPECT_EQ(got[8], 0x5A);
  EXPECT_EQ(got[72], 0);
  blocks.Rollback();
}

}  // namespace
}  // namespace qel
