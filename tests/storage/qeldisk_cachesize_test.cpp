// The page cache of an open database file: its capacity setting and the
// memory a long transaction holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/qeldisk_diskmgr.h"
#include "storage_test_support.h"

namespace qel {
namespace {

using testing::TempDir;

constexpr std::uint32_t kPage = 4096;
constexpr int kTablePages = 300;

// A database with kTablePages pages of table 5, page i filled with i % 251.
std::vector<std::uint32_t> MakeDatabase(const std::string& path) {
  TDiskMgr mgr;
  mgr.SetFileName(path);
  mgr.SetPageSize(kPage);
  mgr.CreateNewFile(true);
  mgr.SetOpenFlags(kOpenWriteMask | kOpenShared);
  mgr.Open();
  std::vector<std::uint32_t> pages;
  std::vector<std::uint8_t> page(kPage);
  mgr.DiskStartTransaction();
  for (int i = 0; i < kTablePages; ++i) {
    std::memset(page.data(), i % 251, kPage);
    pages.push_back(mgr.WriteNewPages(5, kAccessCached, kUsageRecords, 1, page.data()));
  }
  mgr.DiskCommit();
  mgr.Close();
  return pages;
}

std::unique_ptr<TDiskMgr> OpenWithCache(const std::string& path, std::uint32_t cachePages) {
  auto mgr = std::make_unique<TDiskMgr>();
  mgr->SetFileName(path);
  mgr->SetPageSize(kPage);
  mgr->SetOpenFlags(kOpenWriteMask | kOpenShared);
  mgr->SetCacheSize(cachePages);
  mgr->Open();
  return mgr;
}

TEST(PageCacheSize, DefaultsToAQuarterOfTheFileWithin50And1000AndTakesTheSetting) {
  TempDir dir;
  const std::string path = dir.File("size.qel");
  MakeDatabase(path);
  auto db = OpenWithCache(path, 0);
  EXPECT_EQ(db->GetFile().GetPageCache().GetCapacity(),
            TQelFile::CacheCapacityFor(db->GetFileSize() / kPage));
  db.reset();
  db = OpenWithCache(path, 12);
  EXPECT_EQ(db->GetFile().GetPageCache().GetCapacity(), 12u);
  EXPECT_EQ(db->GetCacheSize(), 12u);
}

// Set on an open file: at once outside a transaction (the clean pages are
// dropped, reads still right), only for the next open inside one.
TEST(PageCacheSize, SetOnAnOpenFileTakesEffectAtOnceOutsideATransaction) {
  TempDir dir;
  const std::string path = dir.File("resize.qel");
  const std::vector<std::uint32_t> pages = MakeDatabase(path);
  auto db = OpenWithCache(path, 0);
  const TCacheMgr& cache = db->GetFile().GetPageCache();
  auto readAll = [&] {
    for (int i = 0; i < kTablePages; ++i) {
      std::uint8_t b = 0;
      db->ReadCustomSize(pages[i] + 9, 1, 5, kAccessCached, &b);
      ASSERT_EQ(b, i % 251) << i;
    }
  };
  readAll();
  db->SetCacheSize(200);
  EXPECT_EQ(cache.GetCapacity(), 200u);
  readAll();
  EXPECT_GT(cache.GetCount(), 100);
  EXPECT_LE(cache.GetCount(), 200);
  db->SetCacheSize(20);
  EXPECT_EQ(cache.GetCapacity(), 20u);
  EXPECT_LE(cache.GetCount(), 20);
  readAll();
  EXPECT_LE(cache.GetCount(), 20);
  // Inside a transaction the held pages stay; the size applies at the next open.
  db->DiskStartTransaction();
  const std::uint8_t v = 0xEE;
  db->WriteCustomSize(pages[3] + 7, 1, 5, kAccessCached, &v);
  db->SetCacheSize(100);
  EXPECT_EQ(cache.GetCapacity(), 20u);
  std::uint8_t b = 0;
  db->ReadCustomSize(pages[3] + 7, 1, 5, kAccessCached, &b);
  EXPECT_EQ(b, 0xEE);
  db->DiskCommit();
  db.reset();
  db = OpenWithCache(path, 0);
  b = 0;
  db->ReadCustomSize(pages[3] + 7, 1, 5, kAccessCached, &b);
  EXPECT_EQ(b, 0xEE);
}

// A long transaction that reads the whole file (and changes a few pages)
// holds no more pages than the cache size plus its dirty pages, and reads
// every page right, its own changes included.
TEST(PageCacheSize, ALongTransactionHoldsAtMostTheCacheSizePlusItsDirtyPages) {
  TempDir dir;
  const std::string path = dir.File("long.qel");
  const std::vector<std::uint32_t> pages = MakeDatabase(path);
  constexpr std::uint32_t kCache = 16;
  for (const int changed : {0, 5}) {
    SCOPED_TRACE(changed);
    auto db = OpenWithCache(path, kCache);
    const TCacheMgr& cache = db->GetFile().GetPageCache();
    db->DiskStartTransaction();
    for (int i = 0; i < changed; ++i) {
      const std::uint8_t v = 0xEE;
      db->WriteCustomSize(pages[i * 50] + 7, 1, 5, kAccessCached, &v);
    }
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < kTablePages; ++k) {
        const int i = round == 0 ? k : (k * 7) % kTablePages;
        std::uint8_t b[2] = {};
        db->ReadCustomSize(pages[i] + 6, 2, 5, kAccessCached, b);
        EXPECT_EQ(b[0], i % 251) << i;
        const bool mine = i % 50 == 0 && i / 50 < changed;
        EXPECT_EQ(b[1], mine ? 0xEE : i % 251) << i;
        ASSERT_LE(cache.GetCount(), int(kCache) + changed) << i;
        ASSERT_LE(db->DiskCacheSize(), std::uint64_t(kCache + changed) * kPage);
      }
    }
    db->DiskCommit();
  }
}

}  // namespace
}  // namespace qel
