// The Qel side of the benchmark: the table layer on a database file (record
// store and indexes through the catalog, no SQL). Table t(k integer, s
// string(40), f float) with a unique index on k (and an index on s for the
// two-index case); every timed part runs in one transaction committed at its
// end. The page cache holds the budget's bytes in pages; inside the
// transaction it replaces clean pages as outside one, so only the
// transaction's dirty pages make it larger. Commits go through the rollback
// journal unless QELBENCH_JOURNAL=off.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "qelbench.h"
#include "storage/qeldisk_diskmgr.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qelbench {
namespace {

using namespace qel;

// The cache size in pages is the budget divided by this. For example, 2 MiB gives 512 pages.
constexpr std::uint32_t kPageSize = 4096;

// Owns the disk manager and the catalog built over it. The catalog is given &disk_, so the disk
// must be opened before the catalog is made and closed only after the catalog is gone.
class Database {
 public:
  // The file name, page size and cache size are set before the file is created or opened. Master
  // tables are created only on a new file, and then the catalog is opened either way. A budget
  // below 4096 bytes still gets 1 page.
  Database(const std::string& path, bool create, std::uint64_t cacheBytes) {
    disk_.SetFileName(path);
    disk_.SetPageSize(kPageSize);
    disk_.SetCacheSize(static_cast<std::uint32_t>(std::max<std::uint64_t>(cacheBytes / kPageSize, 1)));
    if (create) disk_.CreateNewFile(true);
    disk_.SetOpenFlags(kOpenWriteMask | kOpenShared);
    // The rollback journal stays on (as an application gets it) unless
    // QELBENCH_JOURNAL=off asks to measure without it.
    if (const char* journal = std::getenv("QELBENCH_JOURNAL"); journal && std::string(journal) == "off")
      disk_.SetJournalActive(false);
    disk_.Open();
    catalog_ = std::make_unique<TTableCatalog>(&disk_);
    if (create) catalog_->CreateMasterTables(false, soANSI);
    catalog_->Open(false, soANSI);
  }
  // The catalog is released before the disk it was built on is closed.
  ~Database() {
    catalog_.reset();
    disk_.Close();
  }
  // Defines t(k, s, f) and always gives it the unique index t_k on k. The non-unique t_s on s is
  // added only when stringIndex is set. String fields get a size of length + 1, so s gets 41.
  void CreateTable(bool stringIndex) {
    TTableDef def;
    def.SetTableName("t");
    TInternalFields& f = def.GetInternalFields();
    auto add = [&](const char* name, TFieldType type, int length) {
      TInternalFieldItem* item = f.Add();
      item->SetFieldName(name);
      // Count() already includes the item just added, so k gets field number 1 and index 0, s gets
      // 2 and 1, and f gets 3 and 2.
      item->SetFieldNo(f.Count());
      item->SetFieldIndex(f.Count() - 1);
      item->SetDataType(type);
      if (type == ftString) item->SetFieldSize(length + 1);
    };
    add("k", ftInteger, 0);
    add("s", ftString, 40);
    add("f", ftFloat, 0);
    // Offsets are laid out only after all three fields exist.
    f.SetDefaultOffsets();
    TIndexBuildOptions unique;
    unique.Unique = true;
    AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "t_k", {"k"}, unique);
    if (stringIndex) AddIndexDefinition(f, def.GetInternalIndexDefs(), def.GetKeyFields(), "t_s", {"s"}, {});
    catalog_->CreateTable(def);
  }
  TDiskMgr& Disk() { return disk_; }
  TTableCatalog& Catalog() { return *catalog_; }

 private:
  TDiskMgr disk_;
  std::unique_ptr<TTableCatalog> catalog_;
};

// Looks up the field descriptors once by name, so the per-record loops do no name search.
struct Fields {
  const TInternalFieldItem *k, *s, *f;
  explicit Fields(TTableStore& store)
      : k(store.Fields().FindField("k")),
        s(store.Fields().FindField("s")),
        f(store.Fields().FindField("f")) {}
};

// Reuses one record buffer, zeroing it before each record so no bytes of the previous record
// remain. The store header is flushed once, after the last AddRecord.
void InsertAll(TTableStore& store, const BenchData& data) {
  Fields fl(store);
  std::vector<uint8_t> rec = store.NewRecord();
  for (const BenchRecord& r : data.records) {
    std::fill(rec.begin(), rec.end(), 0);
    RecordSetInt32(rec.data(), *fl.k, r.key);
    RecordSetString(rec.data(), *fl.s, r.text);
    RecordSetDouble(rec.data(), *fl.f, r.value);
    store.AddRecord(rec.data());
  }
  store.FlushHeader();
}

class QelBench : public BenchEngine {
 public:
  // Dataset cases go to RunQelDataset. The insert cases create the table untimed, then time
  // opening it and inserting every record in one transaction; their check is the record count. All
  // other cases fill the table in an untimed transaction and destroy that Database. They then
  // reopen the file without create, so the timed part starts with an empty cache of the budget's
  // size.
  CaseResult Run(BenchCase c, const BenchData& data, const std::string& dir, const RunSettings& rs) override {
    if (IsDatasetCase(c)) return RunQelDataset(c, data, dir, rs);
    const std::string path = dir + "/qel.qel";
    CaseResult res;
    if (c == BenchCase::InsertIntIndex || c == BenchCase::InsertTwoIndexes) {
      Database db(path, true, rs.cacheBytes);
      db.CreateTable(c == BenchCase::InsertTwoIndexes);
      const double t0 = TimedPartStart();
      db.Disk().DiskStartTransaction();
      {
        // The table handle is scoped so it is released before the commit.
        auto t = db.Catalog().OpenTable("t");
        InsertAll(t->Store(), data);
      }
      db.Disk().DiskCommit();
      res.seconds = TimedPartEnd(t0);
      res.check = static_cast<double>(data.records.size());
      return res;
    }
    {
      Database db(path, true, rs.cacheBytes);
      db.CreateTable(false);
      db.Disk().DiskStartTransaction();
      {
        auto t = db.Catalog().OpenTable("t");
        InsertAll(t->Store(), data);
      }
      db.Disk().DiskCommit();
    }
    Database db(path, false, rs.cacheBytes);
    auto t = db.Catalog().OpenTable("t");
    TTableStore& store = t->Store();
    Fields fl(store);
    // Index 0 is t_k, because the read cases create the table without t_s.
    TIndexItem* idx = store.Indexes().GetItems(0);
    std::vector<uint8_t> key = store.NewRecord();
    std::vector<uint8_t> rec = store.NewRecord();
    // Key buffers are built as full records, and their first byte carries the live status.
    key[0] = kRecStatusLive;

    const double t0 = TimedPartStart();
    db.Disk().DiskStartTransaction();
    // Index headers are read inside the transaction and inside the timed part.
    store.Indexes().ReadIndexHeaders(true);
    switch (c) {
      case BenchCase::LookupPoint:
        for (int32_t k : data.lookupKeys) {
          RecordSetInt32(key.data(), *fl.k, k);
          idx->CreateKeyBuffer(key.data());
          // A nonzero result means no equal key. Every lookup key lies in 0..n−1, so a miss is an
          // error.
          if (idx->FullIndexSearch(stEQ) != 0) throw std::runtime_error("qel: lookup missed");
          store.ReadRecord(idx->GetRecordAddress(), rec.data());
          // SQLite's side adds f plus the byte length of s for the same key, and the runner
          // reports sums that disagree.
          res.check += RecordGetDouble(rec.data(), *fl.f) + RecordGetFieldData(rec.data(), *fl.s, nullptr);
        }
        break;
      case BenchCase::ScanOrdered:
        // An empty index skips the scan. Otherwise SetRecordNo(1) puts the index at its first key,
        // and the loop ends when NextKey returns false.
        if (idx->GetRecordCount(true) > 0) {
          idx->SetRecordNo(1);
          do {
            store.ReadRecord(idx->GetRecordAddress(), rec.data());
            res.check += RecordGetDouble(rec.data(), *fl.f);
          } while (idx->NextKey());
        }
        break;
      case BenchCase::ScanRange:
        for (int32_t s : data.rangeStarts) {
          RecordSetInt32(key.data(), *fl.k, s);
          idx->CreateKeyBuffer(key.data());
          // A nonzero result means no key ≥ s, so that range adds nothing. The loop then stops at
          // the first key ≥ s + kRangeLength: s = 500 sums keys 500..599.
          if (idx->FullIndexSearch(stGE) != 0) continue;
          do {
            store.ReadRecord(idx->GetRecordAddress(), rec.data());
            if (RecordGetInt32(rec.data(), *fl.k) >= s + kRangeLength) break;
            res.check += RecordGetDouble(rec.data(), *fl.f);
          } while (idx->NextKey());
        }
        break;
      case BenchCase::DeleteFifth:
        for (int32_t k : data.deleteKeys) {
          RecordSetInt32(key.data(), *fl.k, k);
          idx->CreateKeyBuffer(key.data());
          if (idx->FullIndexSearch(stEQ) != 0) continue;
          // Only a delete that returns 0 is counted. With n = 20000 all 4000 keys are found,
          // giving check 4000.
          if (store.DeleteRecord(idx->GetRecordAddress()) == 0) res.check += 1;
        }
        // The header is flushed inside the transaction, so the new record count is committed with
        // the deletes.
        store.FlushHeader();
        break;
      default:
        break;
    }
    db.Disk().DiskCommit();
    res.seconds = TimedPartEnd(t0);
    return res;
  }
};

}  // namespace

// Returns one static instance shared by every run; Run keeps no state between calls.
BenchEngine* QelEngine() {
  static QelBench engine;
  return &engine;
}

}  // namespace qelbench
