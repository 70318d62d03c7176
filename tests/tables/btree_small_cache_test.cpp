// Index searches and walks on a page cache far smaller than the table: the
// nodes a tree views in the cache are replaced between one step and the next
// (every record read may evict them), inside and outside transactions, with
// fixed-size and variable-size keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"
#include "tables/qeltables_check.h"

namespace qel {
namespace {

class SmallCacheTable {
 public:
  explicit SmallCacheTable(std::uint32_t cachePages) {
    char name[] = "/tmp/qelsmallcacheXXXXXX";
    dir_ = mkdtemp(name);
    disk_.SetFileName(dir_ + "/t.qel");
    disk_.SetPageSize(4096);
    disk_.SetCacheSize(cachePages);
    disk_.CreateNewFile(true);
    disk_.SetOpenFlags(kOpenWriteMask | kOpenShared);
    disk_.Open();
    catalog_ = std::make_unique<TTableCatalog>(&disk_);
    catalog_->CreateMasterTables(false, soANSI);
    catalog_->Open(false, soANSI);
    TTableDef def;
    def.SetTableName("t");
    TInternalFields& f = def.GetInternalFields();
    const auto add = [&](const char* fieldName, TFieldType type, int length) {
      TInternalFieldItem* item = f.Add();
      item->SetFieldName(fieldName);
      item->SetFieldNo(f.Count());
      item->SetFieldIndex(f.Count() - 1);
      item->SetDataType(type);
      if (type == ftString) item->SetFieldSize(length + 1);
    };
    add("ID", ftInteger, 0);
    add("Name", ftString, 60);
    f.SetDefaultOffsets();
    TIndexBuildOptions unique;
    unique.Unique = true;
    AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "t_id", {"ID"}, unique);
    AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "t_name", {"Name"}, {});
    catalog_->CreateTable(def);
    table_ = catalog_->OpenTable("t");
  }
  ~SmallCacheTable() {
    table_.reset();
    catalog_.reset();
    disk_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  TTableStore& Store() { return table_->Store(); }
  TDiskMgr& Disk() { return disk_; }
  TTableCatalog& Catalog() { return *catalog_; }

  static std::string NameOf(int32_t id) {
    // Lengths from 1 to 60 characters, so that the name index has keys of
    // many sizes; names repeat (the index is not unique).
    const int len = 1 + (id * 7919) % 60;
    std::string s(static_cast<std::size_t>(len), 'a');
    for (int i = 0; i < len; ++i)
      s[static_cast<std::size_t>(i)] = static_cast<char>('a' + (id / (i + 1)) % 26);
    return s;
  }
  void Add(int32_t id) {
    std::vector<uint8_t> rec = Store().NewRecord();
    RecordSetInt32(rec.data(), *Store().Fields().FindField("ID"), id);
    RecordSetString(rec.data(), *Store().Fields().FindField("Name"), NameOf(id));
    Store().AddRecord(rec.data());
  }
  int32_t IdAt(uint32_t address) {
    std::vector<uint8_t> rec = Store().NewRecord();
    Store().ReadRecord(address, rec.data());
    return RecordGetInt32(rec.data(), *Store().Fields().FindField("ID"));
  }
  // Walks index `index` from its first key to its last (or back), reading
  // every record on the way; returns the IDs in walk order.
  std::vector<int32_t> Walk(int index, bool backwards) {
    TIndexItem* idx = Store().Indexes().GetItems(index);
    std::vector<int32_t> ids;
    const int32_t count = idx->GetRecordCount(true);
    if (count == 0) return ids;
    idx->SetRecordNo(backwards ? count : 1);
    do {
      ids.push_back(IdAt(idx->GetRecordAddress()));
    } while (backwards ? idx->PriorKey() : idx->NextKey());
    return ids;
  }
  bool Find(int32_t id) {
    TIndexItem* idx = Store().Indexes().GetItems(0);
    std::vector<uint8_t> key = Store().NewRecord();
    key[0] = kRecStatusLive;
    RecordSetInt32(key.data(), *Store().Fields().FindField("ID"), id);
    idx->CreateKeyBuffer(key.data());
    if (idx->FullIndexSearch(stEQ) != 0) return false;
    return IdAt(idx->GetRecordAddress()) == id;
  }

 private:
  std::string dir_;
  TDiskMgr disk_;
  std::unique_ptr<TTableCatalog> catalog_;
  std::unique_ptr<TCatalogTable> table_;
};

// What each walk must give: IDs ascending, and by (name, then any order of
// equal names) for the name index.
void ExpectWalks(SmallCacheTable& t, const std::vector<int32_t>& live) {
  std::vector<int32_t> byId = live;
  std::sort(byId.begin(), byId.end());
  EXPECT_EQ(t.Walk(0, false), byId);
  std::vector<int32_t> back = t.Walk(0, true);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, byId);

  const std::vector<int32_t> byName = t.Walk(1, false);
  ASSERT_EQ(byName.size(), live.size());
  for (std::size_t i = 1; i < byName.size(); ++i) {
    ASSERT_LE(SmallCacheTable::NameOf(byName[i - 1]), SmallCacheTable::NameOf(byName[i])) << i;
  }
  std::vector<int32_t> sortedByName = byName;
  std::sort(sortedByName.begin(), sortedByName.end());
  EXPECT_EQ(sortedByName, byId);
}

TEST(SmallCacheIndex, SearchesAndWalksStayRightWhileTheCacheReplacesTheirNodes) {
  for (const std::uint32_t cachePages : {3u, 8u}) {
    SCOPED_TRACE(cachePages);
    SmallCacheTable t(cachePages);
    std::mt19937 rng(cachePages);
    std::vector<int32_t> ids(3000);
    for (int i = 0; i < 3000; ++i) ids[static_cast<std::size_t>(i)] = i * 3;
    std::shuffle(ids.begin(), ids.end(), rng);

    // Most records in one transaction, the rest one by one outside any.
    t.Disk().DiskStartTransaction();
    for (std::size_t i = 0; i < 2500; ++i) t.Add(ids[i]);
    t.Disk().DiskCommit();
    for (std::size_t i = 2500; i < ids.size(); ++i) t.Add(ids[i]);
    std::vector<int32_t> live = ids;

    // Outside a transaction, then inside a read transaction.
    ExpectWalks(t, live);
    t.Disk().DiskStartTransaction();
    t.Store().Indexes().ReadIndexHeaders(true);
    ExpectWalks(t, live);
    for (int32_t id = -1; id < 9001; id += 7) EXPECT_EQ(t.Find(id), id >= 0 && id % 3 == 0) << id;
    t.Disk().DiskCommit();

    // Deleting every fifth record found by a search, in a transaction that is
    // walked before it commits and after.
    t.Disk().DiskStartTransaction();
    std::vector<int32_t> kept;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (i % 5 != 0) {
        kept.push_back(live[i]);
        continue;
      }
      TIndexItem* idx = t.Store().Indexes().GetItems(0);
      std::vector<uint8_t> key = t.Store().NewRecord();
      key[0] = kRecStatusLive;
      RecordSetInt32(key.data(), *t.Store().Fields().FindField("ID"), live[i]);
      idx->CreateKeyBuffer(key.data());
      ASSERT_EQ(idx->FullIndexSearch(stEQ), 0) << live[i];
      ASSERT_EQ(t.Store().DeleteRecord(idx->GetRecordAddress()), 0) << live[i];
    }
    t.Store().FlushHeader();
    ExpectWalks(t, kept);
    t.Disk().DiskCommit();
    ExpectWalks(t, kept);
    for (int32_t id : {live[0], live[1], live[5]}) {
      EXPECT_EQ(t.Find(id), std::find(kept.begin(), kept.end(), id) != kept.end()) << id;
    }

    // Adding records in a transaction that is rolled back leaves the file
    // and, once the header is read again, the table as they were.
    t.Disk().DiskStartTransaction();
    for (int32_t id = 10000; id < 10400; ++id) t.Add(id);
    t.Store().FlushHeader();
    t.Disk().DiskRollback();
    t.Store().Header()->ReadHeader();
    t.Store().Indexes().ReadIndexHeaders(true);
    ExpectWalks(t, kept);

    const TCheckFindings findings = CheckDatabase(t.Disk(), t.Catalog());
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
  }
}

}  // namespace
}  // namespace qel
