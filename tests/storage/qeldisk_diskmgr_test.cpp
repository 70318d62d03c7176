// The database file through the disk manager, in one process: the new-file
// image, the header, transactions on disk, encipherment, allocation through
// the map, damaged files.
#include "storage/qeldisk_diskmgr.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/os/osfault.h"
#include "platform/os/osfileops.h"
#include "storage_test_support.h"

namespace qel {
namespace {

using testing::Contains;
using testing::ErrorCodeOf;
using testing::ReadWholeFile;
using testing::TempDir;

constexpr std::uint32_t kPage = 4096;

// Creates the file, replacing any file already at `path`, and hands back the manager without
// opening it. Passing false instead is refused with 11043 when the file exists, as shown below.
std::unique_ptr<TDiskMgr> NewDatabase(const std::string& path) {
  auto mgr = std::make_unique<TDiskMgr>();
  mgr->SetFileName(path);
  mgr->SetPageSize(kPage);
  mgr->CreateNewFile(true);
  return mgr;
}

// Opens writable and shared unless the caller passes other flags. Passing only kOpenShared gives
// the read-only connections used further down.
std::unique_ptr<TDiskMgr> OpenDatabase(const std::string& path,
                                       std::uint32_t flags = kOpenWriteMask | kOpenShared) {
  auto mgr = testing::ConfiguredDiskMgr(path, flags);
  mgr->Open();
  return mgr;
}

// One page of `value` by default. Pass a larger size to make multi-page buffers for WriteNewPages
// with a count above one.
std::vector<std::uint8_t> Filled(std::uint8_t value, std::uint32_t size = kPage) {
  return std::vector<std::uint8_t>(size, value);
}

TEST(DatabaseFile, NewDatabaseImage) {
  TempDir dir;
  const std::string path = dir.File("new.qel");
  NewDatabase(path);
  const auto bytes = ReadWholeFile(path);
  // A new file is six pages: 6 × 4096 = 24576. Pages 0 to 4 hold the header areas, and page 5 is
  // the first map page.
  ASSERT_EQ(bytes.size(), 24576u);
  // The global header starts at byte 1024. Its fields at +16 and +20 both name the map page at 5 ×
  // 4096 = 20480, and the count at +24 is one map page.
  EXPECT_EQ(GetLE32(bytes.data() + 1024 + 16), 5 * kPage);  // FirstMapPageEmpty
  EXPECT_EQ(GetLE32(bytes.data() + 1024 + 20), 5 * kPage);  // FirstMapPage
  EXPECT_EQ(GetLE32(bytes.data() + 1024 + 24), 1u);         // MapPageCount
  const std::uint8_t* map = bytes.data() + 5 * kPage;
  // Map entries are 16-bit values from offset 20 of the map page, one per file page. Pages 0 to 4
  // carry entry 1 and the map page itself carries 2. Page 6 has entry 0 because it does not exist
  // yet.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetLE16(map + 20 + 2 * i), 1) << i;
  EXPECT_EQ(GetLE16(map + 20 + 10), 2);
  EXPECT_EQ(GetLE16(map + 20 + 12), 0);
  // The 16-bit value at offset 8 of the map page is the head of the free-entry chain, which the
  // "map chain loops" case below sets. Zero here means no page is free.
  EXPECT_EQ(GetLE16(map + 8), 0);
  // Everything else is zero.
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The 128 bytes 1024..1151 are the global header, and the 12 bytes from 20480 + 20 are entries
    // 0 to 5. Only these two ranges may be nonzero.
    const bool header = i >= 1024 && i < 1152;
    const bool mapEntries = i >= 5 * kPage + 20 && i < 5 * kPage + 32;
    if (!header && !mapEntries && bytes[i] != 0) ++nonZero;
  }
  EXPECT_EQ(nonZero, 0u);

  // No overwrite of an existing file unless asked; bad page sizes refused.
  TDiskMgr again;
  again.SetFileName(path);
  EXPECT_EQ(ErrorCodeOf([&] { again.CreateNewFile(false); }), 11043);
  again.SetPageSize(100);
  // Page size 100 is refused with 8581 even though overwriting was allowed.
  EXPECT_EQ(ErrorCodeOf([&] { again.CreateNewFile(true); }), 8581);
}

TEST(DatabaseFile, GlobalHeaderReadsBackWhatWasWritten) {
  TempDir dir;
  const std::string path = dir.File("hdr.qel");
  NewDatabase(path);
  {
    auto db = OpenDatabase(path);
    db->SetHeaderWriteLock();
    // The generator is changed directly on the header object, and the indexes-offset item through
    // the generic interface. Both go under the header write lock, and releasing it writes the
    // header, so it is no longer dirty.
    db->GetGlobalHdr().SetGlobalDBGenerator(4242);
    db->GlobalInterfaceSetHdrItem(TGlobalHdr::kIndexesFirstEmptyOffset, 777);
    db->ReleaseHeaderLock();
    EXPECT_FALSE(db->GetGlobalHdr().GetDirty());
  }
  auto db = OpenDatabase(path);
  EXPECT_EQ(db->GetGlobalHdr().GetGlobalDBGenerator(), 4242u);
  // Item 36 is the one set above through kIndexesFirstEmptyOffset. Item 0 is refused.
  EXPECT_EQ(db->GlobalInterfaceGetHdrItem(36), 777u);
  EXPECT_EQ(db->GetGlobalHdr().GetMapPageCount(), 1u);
  // Reading the header without first taking SetHeaderWriteLock fails with 10248.
  EXPECT_EQ(ErrorCodeOf([&] { db->ReadHeader(); }), 10248);  // needs the header lock
  EXPECT_EQ(ErrorCodeOf([&] { db->GlobalInterfaceGetHdrItem(0); }), 8581);
}

TEST(DatabaseFile, RollbackLeavesTheFileUnchangedAndCommitIsOnDisk) {
  TempDir dir;
  const std::string path = dir.File("tx.qel");
  NewDatabase(path);
  auto db = OpenDatabase(path);
  // Written outside any transaction, so it is on disk before `before` is taken. It is page 6,
  // filled with 0x11.
  const std::uint32_t existing = db->WriteNewPages(3, kAccessCached, kUsageRecords, 1, Filled(0x11).data());
  const auto before = ReadWholeFile(path);

  for (const bool commit : {false, true}) {
    db->DiskStartTransaction();
    const auto page = Filled(commit ? 0x33 : 0x22);
    // Overwrites bytes 100..149 of the existing page. The checks read byte 120, which lies inside
    // that range, and byte 200, which lies outside it.
    db->WriteCustomSize(existing + 100, 50, 3, kAccessCached, page.data());
    const std::uint32_t added =
        db->WriteNewPages(3, kAccessCached, kUsageRecords, 2, Filled(0x44, 2 * kPage).data());
    db->SetHeaderWriteLock();
    db->GetGlobalHdr().SetGlobalDBGenerator(commit ? 9 : 8);
    db->ReleaseHeaderLock();
    // The size seen in the transaction includes the pages appended in it.
    EXPECT_EQ(db->GetFileSize(), before.size() + 2 * kPage);
    // Nothing reaches the file while the transaction is open: the two appended pages and the
    // header change are held in memory, yet GetFileSize already counts them.
    EXPECT_EQ(ReadWholeFile(path), before);
    if (!commit) {
      db->DiskRollback();
      EXPECT_EQ(ReadWholeFile(path), before);
      // Rollback also restores the in-memory header, so the generator set in the transaction is
      // back at the new-file value of 0.
      EXPECT_EQ(db->GetGlobalHdr().GetGlobalDBGenerator(), 0u);
      std::uint8_t b = 0;
      db->ReadCustomSize(existing + 120, 1, 3, kAccessCached, &b);
      EXPECT_EQ(b, 0x11);
    } else {
      db->DiskCommit();
      // On disk as soon as the commit returns, seen through another handle.
      const auto after = ReadWholeFile(path);
      ASSERT_EQ(after.size(), before.size() + 2 * kPage);
      EXPECT_EQ(after[existing + 120], 0x33);
      EXPECT_EQ(after[existing + 200], 0x11);
      EXPECT_EQ(after[added + kPage + 7], 0x44);
      // Header byte 1024 + 40 holds the generator, read straight from disk.
      EXPECT_EQ(GetLE32(after.data() + 1024 + 40), 9u);
    }
  }
}

TEST(DatabaseFile, EncipheredPagesHoldNoPlainText) {
  TempDir dir;
  const std::string path = dir.File("crypt.qel");
  NewDatabase(path);
  const std::string secret = "Plain text that must not be seen on disk";
  std::vector<std::uint8_t> page(kPage, 0);
  // Repeats the secret every 512 bytes while a whole copy still fits in the page. Any page that
  // shows no copy on disk has therefore been enciphered throughout.
  for (std::size_t at = 0; at + secret.size() < kPage; at += 512)
    std::memcpy(page.data() + at, secret.data(), secret.size());

  struct Case {
    const char* name;
    std::uint32_t flags;
  };
  std::uint32_t addresses[3];
  {
    auto db = OpenDatabase(path);
    db->SetCryptKey("a database password");
    const Case cases[] = {{"plain", kAccessCached},
                          {"weak", kAccessCached | kAccessLightCipher},
                          {"strong", kAccessCached | kAccessStrongCipher}};
    // Writes one page per case to table 5, in order plain, light, strong, all on one connection
    // with one key.
    for (int i = 0; i < 3; ++i)
      addresses[i] = db->WriteNewPages(5, cases[i].flags, kUsageRecords, 1, page.data());
  }
  const auto bytes = ReadWholeFile(path);
  auto pageOnDisk = [&](int i) {
    return std::vector<std::uint8_t>(bytes.begin() + addresses[i], bytes.begin() + addresses[i] + kPage);
  };
  // Only the page written without a cipher flag shows the text on disk. Both cipher levels hide
  // it.
  EXPECT_TRUE(Contains(pageOnDisk(0), secret));
  EXPECT_FALSE(Contains(pageOnDisk(1), secret));
  EXPECT_FALSE(Contains(pageOnDisk(2), secret));

  // Read back through a new connection with the same password.
  auto db = OpenDatabase(path);
  db->SetCryptKey("a database password");
  std::vector<std::uint8_t> back(kPage);
  db->ReadPages(addresses[1], 1, 5, kAccessCached | kAccessLightCipher, back.data());
  EXPECT_EQ(back, page);
  db->ReadPages(addresses[2], 1, 5, kAccessCached | kAccessStrongCipher, back.data());
  EXPECT_EQ(back, page);
  // Equal content of one strongly enciphered table gives equal cipher text.
  const std::uint32_t twin =
      db->WriteNewPages(5, kAccessCached | kAccessStrongCipher, kUsageRecords, 1, page.data());
  const auto bytes2 = ReadWholeFile(path);
  // The twin lands at a different address but has byte-for-byte the same cipher text. The strong
  // cipher therefore does not depend on where a page lies.
  EXPECT_EQ(std::memcmp(bytes2.data() + twin, bytes2.data() + addresses[2], kPage), 0);
}

TEST(DatabaseFile, SecurityHeaderChecksTheMasterKeyAndItsChecksum) {
  TempDir dir;
  const std::string path = dir.File("sec.qel");
  NewDatabase(path);
  // 80 bytes; the key check below shows that the bytes past 56 are not dropped.
  const std::string longKey(80, 'k');  // longer than a Blowfish key may be
  {
    auto db = OpenDatabase(path);
    db->SetCryptKey(longKey);
    TSecurityHeader h;
    db->WriteSecurityHeader(h);
    // The first data page of a new file is page 6, which is why the read below uses 6 × kPage.
    db->WriteNewPages(2, kAccessCached | kAccessStrongCipher, kUsageRecords, 1, Filled(0x5A).data());
  }
  {
    auto db = OpenDatabase(path);
    db->SetCryptKey(longKey);
    TSecurityHeader h;
    db->ReadSecurityHeader(h);
    EXPECT_EQ(h.RecSize, 40u);
    std::vector<std::uint8_t> back(kPage);
    db->ReadPages(6 * kPage, 1, 2, kAccessCached | kAccessStrongCipher, back.data());
    EXPECT_EQ(back, Filled(0x5A));
    // This key equals the first one except in its last byte, byte 80, and is still rejected. The
    // whole long key therefore takes part in the master-key check.
    db->SetCryptKey(std::string(79, 'k') + "x");  // differs only past byte 56
    EXPECT_EQ(testing::ErrorMessageOf([&] { db->ReadSecurityHeader(h); }), "The MasterKey is incorrect");
  }
  auto bytes = ReadWholeFile(path);
  // Flips one bit 20 bytes into the security header, which starts at byte 768. The key is right,
  // yet the read fails on the checksum.
  bytes[768 + 20] ^= 1;
  testing::WriteWholeFile(path, bytes);
  auto db = OpenDatabase(path);
  db->SetCryptKey(longKey);
  TSecurityHeader h;
  EXPECT_EQ(testing::ErrorMessageOf([&] { db->ReadSecurityHeader(h); }),
            "The Security Header CRC is incorrect");
}

TEST(DiskManager, PagesAreAllocatedFreedAndReusedThroughTheMap) {
  TempDir dir;
  const std::string path = dir.File("alloc.qel");
  NewDatabase(path);
  auto db = OpenDatabase(path);
  std::vector<std::uint32_t> pages;
  for (int i = 0; i < 10; ++i)
    pages.push_back(db->WriteNewPages(7, kAccessCached, kUsageRecords, 1, Filled(7).data()));
  // Ten appends to a new file take pages 6 through 15 in order.
  EXPECT_EQ(pages.front(), 6 * kPage);
  EXPECT_EQ(pages.back(), 15 * kPage);
  db->ReleasePages(pages[3], 2);
  // ReleasePages frees pages[3] and pages[4], which are pages 9 and 10. Page 9's entry gets the
  // 0x8000 bit plus the offset of page 10's entry, 20 + 2 × 10 = 40, chaining the freed entries.
  EXPECT_EQ(db->GetMapPageMgr().GetEntry(pages[3]), 0x8000 | (20 + 2 * 10));
  // A freed page is zeroed on disk and not served from the cache.
  std::uint8_t b = 1;
  db->ReadCustomSize(pages[3] + 10, 1, 7, kAccessCached, &b);
  EXPECT_EQ(b, 0);
  // The two freed neighbours are reused for a two-page request before the file grows, so the file
  // stays at 16 pages.
  EXPECT_EQ(db->WriteNewPages(8, kAccessCached, kUsageIndex, 2, Filled(8, 2 * kPage).data()), pages[3]);
  EXPECT_EQ(db->GetFileSize(), 16u * kPage);

  // Freeing every page of the table makes them reusable, lowest first.
  db->DeleteOwnedPages(7, 0, false);
  EXPECT_TRUE(db->ListPagesUsedByOwner(7, 0, false).empty());
  EXPECT_EQ(db->ListPagesUsedByOwner(8, 0, false).size(), 2u);
  // Of the freed pages, the lowest one, page 6, is handed out first.
  EXPECT_EQ(db->WriteNewPages(9, kAccessCached, kUsageBlob, 1, Filled(9).data()), pages[0]);
  db.reset();
  const auto bytes = ReadWholeFile(path);
  EXPECT_EQ(bytes[pages[1] + 5], 0);  // freed pages were zeroed
  // Page 9 was freed earlier but then reused by owner 8, so it holds 8 rather than zero.
  EXPECT_EQ(bytes[pages[3] + 5], 8);
}

TEST(DiskManager, AFileGrowingPastOneMapPagesReachGetsItsNextMapPage) {
  TempDir dir;
  const std::string path = dir.File("grow.qel");
  NewDatabase(path);
  auto db = OpenDatabase(path);
  const auto page = Filled(1);
  // Pages 6..2037 fill map page 0's range; 2038 is the first of map page 1's.
  db->DiskStartTransaction();
  std::uint32_t last = 0;
  for (std::uint32_t p = 6; p <= 2038; ++p)
    last = db->WriteNewPages(1, kAccessCached, kUsageRecords, 1, page.data());
  db->DiskCommit();
  EXPECT_EQ(last, 2038 * kPage);
  EXPECT_EQ(db->GetGlobalHdr().GetMapPageCount(), 2u);
  // Map page 1 goes right after the data page 2038 that first needed it, at page 2039. This leaves
  // the file at 2040 pages.
  EXPECT_EQ(db->GetMapPageMgr().MapPageAddress(1), 2039 * kPage);
  // The new map page carries entry 2, the same value as map page 0 in a new file.
  EXPECT_EQ(db->GetMapPageMgr().GetEntry(2039 * kPage), 2);
  EXPECT_EQ(db->GetFileSize(), 2040u * kPage);
  EXPECT_TRUE(db->DebugCheckStatus());
  // After reopening the map still answers.
  db.reset();
  db = OpenDatabase(path);
  // After reopening, the next append goes to page 2040. Allocation is read back correctly from
  // both map pages.
  EXPECT_EQ(db->WriteNewPages(2, kAccessCached, kUsageRecords, 1, page.data()), 2040 * kPage);
  EXPECT_EQ(db->ListPagesUsedByOwner(1, kUsageRecords, true).size(), 2033u);
}

TEST(DiskManager, APageFreedAndReusedInOneTransactionKeepsItsNewContent) {
  TempDir dir;
  const std::string path = dir.File("reuse.qel");
  NewDatabase(path);
  auto db = OpenDatabase(path);
  const std::uint32_t a = db->WriteNewPages(3, kAccessCached, kUsageRecords, 1, Filled(0x10).data());
  db->DiskStartTransaction();
  db->WriteCustomSize(a, 16, 3, kAccessCached, Filled(0x20, 16).data());  // dirty, then freed
  // Frees page `a` while it still has uncommitted changes. The next append reuses it for another
  // owner.
  db->DeleteOwnedPages(3, kUsageRecords, true);
  const std::uint32_t b = db->WriteNewPages(4, kAccessCached, kUsageIndex, 1, Filled(0x30).data());
  EXPECT_EQ(a, b);
  db->DiskCommit();
  const auto bytes = ReadWholeFile(path);
  // The whole page holds the new owner's 0x30 at commit. This includes the first 16 bytes, where
  // the freed page's dirty 0x20 had been.
  EXPECT_EQ(bytes[a], 0x30);
  EXPECT_EQ(bytes[a + kPage - 1], 0x30);
  // A map entry for used pages is the owner times 16 plus a low part set by usage. Here that is 4
  // × 16 + 8 for an index page; the records pages below get 9.
  EXPECT_EQ(db->GetMapPageMgr().GetEntry(a), 4 * 16 + 8);
}

TEST(DiskManager, InvalidatingATableInATransactionKeepsItsChanges) {
  TempDir dir;
  const std::string path = dir.File("f1.qel");
  NewDatabase(path);
  auto db = OpenDatabase(path);
  const std::uint32_t a = db->WriteNewPages(3, kAccessCached, kUsageRecords, 1, Filled(0x10).data());
  db->DiskStartTransaction();
  db->WriteCustomSize(a + 8, 4, 3, kAccessCached, Filled(0x99, 4).data());
  // Marks table 3 as changed. The read that follows must still see the transaction's own dirty
  // bytes, and commit must still write them.
  db->NotifyPageChange(3);  // a table header read in the transaction
  std::uint8_t b = 0;
  db->ReadCustomSize(a + 9, 1, 3, kAccessCached, &b);
  EXPECT_EQ(b, 0x99);
  db->DiskCommit();
  EXPECT_EQ(ReadWholeFile(path)[a + 9], 0x99);
}

TEST(DiskManager, AppendsInATransactionNeverLandOnAnotherConnectionsPages) {
  TempDir dir;
  const std::string path = dir.File("f2.qel");
  NewDatabase(path);
  auto a = OpenDatabase(path);
  auto b = OpenDatabase(path);
  a->DiskStartTransaction();  // its logical end is taken here
  // The other connection appends a page after `a` has started its transaction. `a`'s own append
  // must take a different page, and both pages must be on disk with their owners after `a`
  // commits.
  const std::uint32_t pb = b->WriteNewPages(2, kAccessCached, kUsageRecords, 1, Filled(0xBB).data());
  const std::uint32_t pa = a->WriteNewPages(1, kAccessCached, kUsageRecords, 1, Filled(0xAA).data());
  EXPECT_NE(pa, pb);
  a->DiskCommit();
  const auto bytes = ReadWholeFile(path);
  EXPECT_EQ(bytes[pb + 1], 0xBB);
  EXPECT_EQ(bytes[pa + 1], 0xAA);
  EXPECT_EQ(a->GetMapPageMgr().GetEntry(pb), 2 * 16 + 9);
  EXPECT_EQ(a->GetMapPageMgr().GetEntry(pa), 1 * 16 + 9);
}

TEST(DiskManager, AFailedCommitDropsTheCachesAndReportsTheError) {
  TempDir dir;
  const std::string path = dir.File("fail.qel");
  NewDatabase(path);
  auto db = OpenDatabase(path);
  const std::uint32_t a = db->WriteNewPages(3, kAccessCached, kUsageRecords, 1, Filled(0x10).data());
  db->DiskStartTransaction();
  db->WriteCustomSize(a, 4, 3, kAccessCached, Filled(0x77, 4).data());
  db->WriteNewPages(3, kAccessCached, kUsageRecords, 1, Filled(0x78).data());
  {
    // Every write fails with ENOSPC only while this hook is in scope. The commit fails with 9217,
    // and later I/O runs normally.
    os::ScopedFaultHook full([](const os::FaultPoint& p) { return p.op == os::Op::Write ? ENOSPC : 0; });
    EXPECT_EQ(ErrorCodeOf([&] { db->DiskCommit(); }), 9217);
  }
  EXPECT_FALSE(db->IsTransactionActive());
  // After the failure the transaction is over and the cache holds nothing dirty. The change to `a`
  // and the appended page are both gone.
  EXPECT_FALSE(db->GetFile().GetPageCache().HasDirtyPages());
  // The connection goes on with what the file holds.
  std::uint8_t b = 0;
  db->ReadCustomSize(a, 1, 3, kAccessCached, &b);
  EXPECT_EQ(b, 0x10);
  // The page appended in the failed transaction was dropped, so the next append takes the page
  // right after `a` again.
  EXPECT_EQ(db->WriteNewPages(3, kAccessCached, kUsageRecords, 1, Filled(0x79).data()), a + kPage);
}

TEST(DiskManager, AnAppendPastFourGibibytesFailsInsteadOfWrapping) {
  TempDir dir;
  const std::string path = dir.File("big.qel");
  {
    os::File f;
    ASSERT_TRUE(f.Create(path, os::Share::Shared, os::CreateMode::Truncate));
    // Makes the file exactly 2^32 − 4096 bytes long without writing the data. One more page brings
    // it to 2^32.
    ASSERT_TRUE(f.Truncate((std::uint64_t(1) << 32) - kPage));  // sparse
  }
  TQelFile file;
  const std::string key(kQelDefaultLightCipherKey);
  file.SetXORKeyBuf(key.data(), static_cast<std::uint32_t>(key.size()));
  file.SetOpenWrite(true);
  ASSERT_GE(file.OpenQelFile(path), 3);
  auto page = Filled(1, 2 * kPage);
  // The first append lands at 2^32 − 4096 and fills the 32-bit address range. The second has no
  // address left and fails with 9600 rather than wrapping to 0.
  EXPECT_EQ(file.SeekAndAppendQelFile(page.data(), kPage, 0, 0), (std::uint64_t(1) << 32) - kPage);
  EXPECT_EQ(ErrorCodeOf([&] { file.SeekAndAppendQelFile(page.data(), kPage, 0, 0); }), 9600);
  // A two-page read from 0xFFFFF000 runs past 2^32 and fails with 8450.
  EXPECT_EQ(ErrorCodeOf([&] { file.SeekAndReadQelFile(page.data(), 0xFFFFF000u, 0, 0, 2 * kPage); }), 8450);
}

TEST(DiskManager, DamagedFilesGiveEngineErrors) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    // When openCode is 0, the three calls below must together raise useCode.
    int openCode;  // 0: the open succeeds and the allocation fails
    int useCode;
  };
  const Case cases[] = {
      {"truncated to three pages", [](std::vector<std::uint8_t>& b) { b.resize(3 * kPage); }, 8451, 0},
      {"truncated within a page", [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 100); }, 8451, 0},
      {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }, 8451, 0},
      {"header names no map", [](std::vector<std::uint8_t>& b) { PutLE32(b.data() + 1044, 12345); }, 8451, 0},
      {"map page count huge", [](std::vector<std::uint8_t>& b) { PutLE32(b.data() + 1048, 0xFFFFFFF0u); },
       8451, 0},
      {"map page of garbage",
       [](std::vector<std::uint8_t>& b) {
         // Overwrites all of map page 0 with a byte pattern. The header stays intact, so the open
         // succeeds and only the use fails.
         for (std::uint32_t i = 0; i < kPage; ++i) b[5 * kPage + i] = static_cast<std::uint8_t>(i * 131 + 7);
       },
       0, 8451},
      {"map chain loops",
       [](std::vector<std::uint8_t>& b) {
         std::uint8_t* map = b.data() + 5 * kPage;
         // Points the free-chain head at page 6's entry. Entries 6 and 7 then point to each other
         // with the free bit set, so a walk of the chain never ends.
         PutLE16(map + 8, 20 + 2 * 6);
         PutLE16(map + 20 + 2 * 6, 0x8000 | (20 + 2 * 7));
         PutLE16(map + 20 + 2 * 7, 0x8000 | (20 + 2 * 6));
       },
       0, 8451},
      {"next map page beyond the file",
       [](std::vector<std::uint8_t>& b) {
         PutLE32(b.data() + 1048, 2);
         // Sets the map-page count to 2, and makes the word at offset 4 of map page 0 name page
         // 7's address.
         PutLE32(b.data() + 5 * kPage + 4, 7 * kPage);
       },
       0, 8451},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("bad.qel");
    NewDatabase(path);
    {
      auto db = OpenDatabase(path);
      // Each case starts from a 10-page file: the six pages of a new file plus four pages of owner
      // 1.
      for (int i = 0; i < 4; ++i) db->WriteNewPages(1, kAccessCached, kUsageRecords, 1, Filled(1).data());
    }
    auto bytes = ReadWholeFile(path);
    c.damage(bytes);
    testing::WriteWholeFile(path, bytes);
    std::unique_ptr<TDiskMgr> db;
    EXPECT_EQ(ErrorCodeOf([&] { db = OpenDatabase(path); }), c.openCode) << c.name;
    if (c.openCode == 0 && db) {
      EXPECT_EQ(ErrorCodeOf([&] {
                  db->ListPagesUsedByOwner(1, 0, false);
                  db->WriteNewPages(1, kAccessCached, kUsageRecords, 2, Filled(2, 2 * kPage).data());
                  db->DeleteOwnedPages(1, 0, false);
                }),
                c.useCode)
          << c.name;
      // The connection still closes cleanly and the lock file goes.
      db.reset();
    }
    // Whether the open failed or the use did, no lock file is left behind.
    EXPECT_FALSE(os::FileExists(QelLockFileNameFor(path))) << c.name;
  }
}

TEST(DiskManager, LockFileNames) {
  struct Case {
    const char* db;
    const char* lck;
  };
  const Case cases[] = {
      {"/data/sales.qel", "/data/sales.lck"},
      {"/data/orders.dat", "/data/orders_dat.lck"},
      {"/data/v1.2/orders.dat", "/data/v1.2/orders_dat.lck"},
      {"/data/orders", "/data/orders.lck"},
      {"/data/archive.tar.gz", "/data/archive_tar.gz.lck"},
      {"/data/SALES.QEL", "/data/SALES.lck"},
      {"relative.qel", "relative.lck"},
  };
  // From these cases: a ".qel" extension, matched in any case, is dropped before ".lck" is added.
  // For other names, the first dot of the file name becomes an underscore, while dots in directory
  // names stay as they are. A name without a dot just gets ".lck".
  for (const auto& c : cases) EXPECT_EQ(QelLockFileNameFor(c.db), c.lck) << c.db;
}

TEST(DiskManager, AFileMarkedReadOnlyHasNoLockFileAndNoUserList) {
  TempDir dir;
  const std::string path = dir.File("ro.qel");
  NewDatabase(path);
  ASSERT_TRUE(os::SetMarkedReadOnly(path, true));
  auto db = OpenDatabase(path, kOpenShared);
  // On a file marked read-only the connection is not multi-user, and no lock file is created.
  // Asking for the user list fails with 10501.
  EXPECT_FALSE(db->GetMultiUser());
  EXPECT_FALSE(os::FileExists(QelLockFileNameFor(path)));
  std::vector<std::string> users;
  EXPECT_EQ(ErrorCodeOf([&] { db->GetCurrentUsers(users); }), 10501);
  // Without a lock file, a table write lock is still granted, and its status reads 1.
  EXPECT_EQ(db->SetTableLock(3, kLockWrite), kLockWrite);
  EXPECT_EQ(db->QueryTableLockStatus(3), 1);
  EXPECT_EQ(db->GetGlobalHdr().GetMapPageCount(), 1u);
}

TEST(DiskManager, AReadOnlyConnectionsWritesAreRefusedAtCommitAndLeaveNothing) {
  TempDir dir;
  const std::string path = dir.File("ro-writes.qel");
  NewDatabase(path);
  // The first pass uses a writable file opened without the write flag. The second marks the file
  // read-only as well.
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "file marked read-only" : "connection opened read-only");
    if (marked) {
      ASSERT_TRUE(os::SetMarkedReadOnly(path, true));
    }
    const std::vector<std::uint8_t> before = ReadWholeFile(path);
    auto db = OpenDatabase(path, kOpenShared);
    db->DiskStartTransaction();
    db->WriteNewPages(5, kAccessCached, kUsageRecords, 1, Filled(0x42).data());
    // The append is accepted inside the transaction and refused only at commit, with 10501. The
    // transaction ends and the file is unchanged.
    EXPECT_EQ(ErrorCodeOf([&] { db->DiskCommit(); }), 10501);
    EXPECT_FALSE(db->IsTransactionActive());
    EXPECT_EQ(ReadWholeFile(path), before);
    // A transaction that only reads still commits.
    db->DiskStartTransaction();
    std::vector<std::uint8_t> page(kPage);
    db->ReadPages(0, 1, 0, 0, page.data());
    EXPECT_NO_THROW(db->DiskCommit());
    db.reset();
    if (marked) {
      // Clears the mark so the file is writable again once the test ends.
      ASSERT_TRUE(os::SetMarkedReadOnly(path, false));
    }
  }
}

TEST(DiskManager, OpenFailures) {
  TempDir dir;
  TDiskMgr db;
  db.SetFileName(dir.File("missing.qel"));
  EXPECT_EQ(ErrorCodeOf([&] { db.Open(); }), 11010);
  db.SetPageSize(0);
  // The file is still missing, yet page size 0 gives 8581 rather than 11010. The page size is
  // therefore checked before the file is looked for.
  EXPECT_EQ(ErrorCodeOf([&] { db.Open(); }), 8581);
}

TEST(DiskManager, AnExclusiveOpenRefusesASecondConnectionInTheSameProcess) {
  TempDir dir;
  const std::string path = dir.File("excl.qel");
  NewDatabase(path);
  auto first = OpenDatabase(path, kOpenWriteMask | kOpenExclusive);
  EXPECT_TRUE(first->GetExclusive());
  // The exclusive connection refuses a second one in this process, whether it asks for shared or
  // exclusive access. Once the first is closed, a shared open succeeds again.
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(path); }), 8449);
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(path, kOpenWriteMask | kOpenExclusive); }), 8449);
  first.reset();
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(path); }), 0);
}

TEST(DatabaseFile, CopyHoldsTheCommittedFile) {
  TempDir dir;
  const std::string path = dir.File("src.qel");
  NewDatabase(path);
  auto db = OpenDatabase(path);
  db->WriteNewPages(1, kAccessCached, kUsageRecords, 1, Filled(0x42).data());
  db->DiskStartTransaction();
  db->WriteNewPages(1, kAccessCached, kUsageRecords, 1, Filled(0x43).data());
  // Copies while a transaction holds an uncommitted append. After rollback the copy must equal the
  // file, so it holds only the committed page.
  db->CopyCurrentFile(dir.File("copy.qel"));
  db->DiskRollback();
  EXPECT_EQ(ReadWholeFile(dir.File("copy.qel")), ReadWholeFile(path));
}

TEST(DatabaseFile, CacheCapacityFollowsTheFileSize) {
  // The capacity is a quarter of the page count, kept between 50 and 1000. So 10 pages give 50 and
  // 1000 pages give 250, while 40000 would give 10000 but is held at 1000.
  EXPECT_EQ(TQelFile::CacheCapacityFor(10), 50u);
  EXPECT_EQ(TQelFile::CacheCapacityFor(1000), 250u);
  EXPECT_EQ(TQelFile::CacheCapacityFor(40000), 1000u);
}

}  // namespace
}  // namespace qel
