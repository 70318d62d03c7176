// The page cache of an open database file: its capacity setting and the
// memory a long transaction holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/os/osfault.h"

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

// The bytes of every nameless (deleted) file this process holds open in
// `dir`: the spill file of a connection.
std::vector<std::string> DeletedFilesOpenIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || target.rfind(dir + "/", 0) != 0 || target.find("(deleted)") == std::string::npos) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// A transaction that changes far more pages than the cache holds keeps the
// cache at its size, the rest going to the spill file; it reads its own
// changes back, and commit writes them all (read back by a new connection) or
// rollback none. The spill file holds pages as stored: a ciphered table's
// bytes never appear there in the clear.
TEST(PageCacheSize, AWriteTransactionLargerThanTheCacheSpillsAndCommitsOrRollsBackWhole) {
  struct Case {
    const char* name;
    std::uint32_t flags;
  };
  const std::string_view secret = "a line nobody may read from the disk";
  for (const Case c : {Case{"plain", kAccessCached}, Case{"light", kAccessCached | kAccessLightCipher},
                       Case{"strong", kAccessCached | kAccessStrongCipher}})
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(commit);
      TempDir dir;
      const std::string path = dir.File("spill.qel");
      std::vector<std::uint32_t> pages;
      std::vector<std::uint8_t> page(kPage);
      {
        TDiskMgr mgr;
        mgr.SetFileName(path);
        mgr.SetPageSize(kPage);
        mgr.CreateNewFile(true);
      }
      auto db = OpenWithCache(path, 8);
      db->SetCryptKey("a database password");
      db->DiskStartTransaction();
      for (int i = 0; i < 60; ++i) {
        std::memset(page.data(), i + 1, kPage);
        pages.push_back(db->WriteNewPages(5, c.flags, kUsageRecords, 1, page.data()));
      }
      db->DiskCommit();
      const TCacheMgr& cache = db->GetFile().GetPageCache();
      db->DiskStartTransaction();
      for (int i = 0; i < 60; ++i) {
        std::memset(page.data(), 0x80 + i, kPage);
        std::memcpy(page.data() + 100, secret.data(), secret.size());
        db->WritePages(pages[i], 1, 5, c.flags, page.data());
        ASSERT_LE(cache.GetCount(), 8) << i;
      }
      EXPECT_GE(cache.SpilledPageCount(), 52);
      for (int i = 0; i < 60; ++i) {
        std::uint8_t b[2] = {};
        db->ReadCustomSize(pages[i] + 99, 2, 5, c.flags, b);
        ASSERT_EQ(b[0], 0x80 + i) << i;
        ASSERT_EQ(b[1], std::uint8_t(secret[0])) << i;
        ASSERT_LE(cache.GetCount(), 8) << i;
      }
      const std::vector<std::string> spill = DeletedFilesOpenIn(dir.Path());
      ASSERT_EQ(spill.size(), 1u);
      EXPECT_GE(spill[0].size(), 52u * kPage);
      EXPECT_EQ(spill[0].find(secret) != std::string::npos, c.flags == kAccessCached);
      if (commit) {
        db->DiskCommit();
      } else {
        db->DiskRollback();
      }
      EXPECT_FALSE(cache.HasDirtyPages());
      // Emptied once the transaction ended.
      for (const std::string& bytes : DeletedFilesOpenIn(dir.Path())) EXPECT_EQ(bytes.size(), 0u);
      db.reset();
      db = OpenWithCache(path, 0);
      db->SetCryptKey("a database password");
      for (int i = 0; i < 60; ++i) {
        std::uint8_t b = 0;
        db->ReadCustomSize(pages[i] + 7, 1, 5, c.flags, &b);
        ASSERT_EQ(b, commit ? 0x80 + i : i + 1) << i;
      }
    }
}

// The spill file failing: a write that fails stops spilling (the cache grows
// and the transaction commits whole); a read that fails raises 9217 for the
// operation, and the transaction can still be rolled back or committed.
TEST(PageCacheSize, AFailingSpillFileGrowsTheCacheOrFailsTheOperationOnly) {
  for (const os::Op failing : {os::Op::Create, os::Op::Write, os::Op::Read}) {
    SCOPED_TRACE(int(failing));
    TempDir dir;
    const std::string path = dir.File("fail.qel");
    const std::vector<std::uint32_t> pages = MakeDatabase(path);
    auto db = OpenWithCache(path, 8);
    const TCacheMgr& cache = db->GetFile().GetPageCache();
    bool armed = false;
    os::ScopedFaultHook hook([&](const os::FaultPoint& at) {
      const bool spill = at.path.size() > 6 && at.path.substr(at.path.size() - 6) == "-spill";
      return armed && spill && at.op == failing ? ENOSPC : 0;
    });
    armed = failing != os::Op::Read;
    db->DiskStartTransaction();
    std::vector<std::uint8_t> page(kPage);
    for (int i = 0; i < 40; ++i) {
      std::memset(page.data(), 0xC0 + i, kPage);
      db->WritePages(pages[i], 1, 5, kAccessCached, page.data());
    }
    if (failing != os::Op::Read) {
      EXPECT_EQ(cache.SpilledPageCount(), 0);
      EXPECT_EQ(cache.GetCount(), 40);
    } else {
      EXPECT_GT(cache.SpilledPageCount(), 0);
      armed = true;
      std::uint8_t b = 0;
      EXPECT_EQ(testing::ErrorCodeOf([&] { db->ReadCustomSize(pages[0] + 7, 1, 5, kAccessCached, &b); }),
                9217);
      armed = false;
      db->ReadCustomSize(pages[0] + 7, 1, 5, kAccessCached, &b);
      EXPECT_EQ(b, 0xC0);
    }
    db->DiskCommit();
    db.reset();
    db = OpenWithCache(path, 0);
    for (int i = 0; i < kTablePages; ++i) {
      std::uint8_t b = 0;
      db->ReadCustomSize(pages[i] + 7, 1, 5, kAccessCached, &b);
      ASSERT_EQ(b, i < 40 ? 0xC0 + i : i % 251) << i;
    }
  }
}

}  // namespace
}  // namespace qel
