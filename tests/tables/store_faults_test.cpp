// The table store's guarantees at the edges: deletions that lengthen parent
// entries never overflow a node; a change that fails at any write leaves
// record, large values and every index as they were; record images are
// checked field by field (NaN, length markers, null flags) before anything is
// written; an update rewrites an index entry whose bytes changed even where
// the index's order calls the keys equal. A random run with variable-length
// keys near the node size checks every index against a model
// (QEL_TABLE_MODEL_OPS sets its length; the default is a short run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "fake_io.h"
#include "storage/qelinterfaceunit.h"
#include "support/error_code.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qelindexunit_tablestore.h"

using namespace qel;
using qel::test::FakeIO;

namespace {

struct FieldDesc {
  std::string name;
  TFieldType type;
  int length;  // declared length of a string
};
struct IndexSpec {
  std::string name;
  std::vector<std::string> fields;
  TIndexBuildOptions options;
};

// One table over fake stores: header, records and index pages.
class SmallTable {
 public:
  SmallTable(const std::vector<FieldDesc>& fields, const std::vector<IndexSpec>& indexes,
             TDBStringCompare cmp = DBANSICompareStrings)
      : headerIO_(256, 1 << 24), recIO_(0, 1 << 20), idxIO_(4096, 1 << 26) {
    for (const FieldDesc& s : fields) {
      TInternalFieldItem* f = fields_.Add();
      f->SetFieldName(s.name);
      f->SetFieldNo(fields_.Count());
      f->SetFieldIndex(fields_.Count() - 1);
      f->SetDataType(s.type);
      if (s.type == ftString) f->SetFieldSize(s.length + 1);
    }
    fields_.SetDefaultOffsets();
    recIO_.SetBlockSize(fields_.GetRecordSize());
    for (const IndexSpec& i : indexes)
      AddIndexDefinition(fields_, indexDefs_, keyFields_, i.name, i.fields, i.options);
    headerIO_.Place(kUserHeaderMapAddress, kHeaderMapSize);
    hdrMgr_.SetBaseAddress(kUserHeaderMapAddress);
    hdrMgr_.SetBaseTableID(kUserTableIDBase);
    hdrMgr_.Open(&headerIO_);
    header_ = hdrMgr_.OpenTable(hdrMgr_.AddTable(indexDefs_.Count()));
    TIndexManager creator;
    creator.SetTableHeader(header_);
    creator.SetIOInterface(&idxIO_);
    creator.SetDBStringCompareFunction(cmp);
    creator.Define(indexDefs_, keyFields_);
    creator.CreateIndexes();
    header_->WriteHeader();
    store_.Open(header_, &recIO_, &idxIO_, fields_, indexDefs_, keyFields_, cmp);
  }

  const TInternalFieldItem& F(const std::string& name) { return *store_.Fields().FindField(name); }
  std::vector<uint8_t> Row() {
    std::vector<uint8_t> rec = store_.NewRecord();
    rec[kRecStatusOffset] = kRecStatusLive;
    return rec;
  }
  // Record addresses in the order of index `i`, walked forwards.
  std::vector<uint32_t> Walk(int i) {
    store_.Indexes().ReadIndexHeaders(false);
    TIndexItem* idx = store_.Indexes().GetItems(i);
    std::vector<uint32_t> out;
    if (idx->GetRecordCount(true) == 0) return out;
    idx->SetRecordNo(1);
    do out.push_back(idx->GetRecordAddress());
    while (idx->NextKey());
    return out;
  }
  // Every index holds exactly the live records, and counts agree with walks.
  void ExpectIndexesHold(size_t records) {
    for (int i = 0; i < store_.Indexes().Count(); ++i) {
      std::vector<uint32_t> w = Walk(i);
      EXPECT_EQ(w.size(), records) << store_.Indexes().GetItems(i)->GetIndexName();
      EXPECT_EQ(store_.Indexes().GetItems(i)->GetRecordCount(true), static_cast<int32_t>(records));
      std::vector<uint8_t> rec = Row();
      for (uint32_t a : w) EXPECT_TRUE(store_.ReadRecord(a, rec.data()));
    }
  }

  FakeIO headerIO_, recIO_, idxIO_;
  TInternalFields fields_;
  TInternalIndexDefs indexDefs_;
  TKeyFields keyFields_;
  TTableHeaderMgr hdrMgr_;
  TTableHeader* header_ = nullptr;
  TTableStore store_;
};

int CodeOf(const std::function<void()>& fn) {
  return qel::testing::ErrorCodeOf(fn);
}

TIndexBuildOptions MinLen() {
  TIndexBuildOptions o;
  o.KeyType = ikMinStringLen;
  return o;
}

// Keys made of a 4-digit prefix, half of them followed by 196 'z': deleting
// a short key that starts a leaf puts the long one after it into the parent.
TEST(TableStoreDelete, LengthenedParentEntriesSplitInsteadOfOverflowing) {
  SmallTable t({{"K", ftInteger, 0}, {"S", ftString, 200}}, {{"ixS", {"S"}, MinLen()}});
  std::vector<std::string> keys;
  for (int i = 0; i < 237; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04d", i / 2);
    keys.push_back(std::string(prefix) + (i % 2 ? std::string(196, 'z') : ""));
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  std::map<std::string, uint32_t> byKey;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::vector<uint8_t> rec = t.Row();
    RecordSetInt32(rec.data(), t.F("K"), static_cast<int32_t>(i));
    RecordSetString(rec.data(), t.F("S"), keys[i]);
    byKey[keys[i]] = t.store_.AddRecord(rec.data());
  }
  const size_t blocksBefore = t.recIO_.LiveBlocks();
  size_t live = byKey.size();
  for (auto it = byKey.begin(); it != byKey.end();) {
    if (it->first.size() != 4) {
      ++it;
      continue;
    }
    ASSERT_EQ(CodeOf([&] { ASSERT_EQ(t.store_.DeleteRecord(it->second), 0); }), 0) << it->first;
    it = byKey.erase(it);
    --live;
  }
  EXPECT_EQ(t.recIO_.LiveBlocks(), blocksBefore - (keys.size() - live));
  std::vector<uint32_t> expected;
  for (auto& [k, a] : byKey) expected.push_back(a);
  EXPECT_EQ(t.Walk(0), expected);
  t.ExpectIndexesHold(live);
}

// Injects a failure at every allocation, release and write of the index and
// record stores in turn, until the change succeeds: each failed attempt must
// leave every stored byte as it was.
// The index store hands out its pages by reference or not, and by reference
// with every write moving them: the trees view nodes in place and write a
// parent's new count straight to the store.
enum class IndexView { kCopies, kViews, kViewsMovingOnWrite };

std::string IndexViewName(const ::testing::TestParamInfo<IndexView>& info) {
  switch (info.param) {
    case IndexView::kCopies:
      return "Copies";
    case IndexView::kViews:
      return "Views";
    case IndexView::kViewsMovingOnWrite:
      return "ViewsMovingOnWrite";
  }
  return "Unknown";
}

class TableStoreAtomic : public ::testing::TestWithParam<IndexView> {};

TEST_P(TableStoreAtomic, FailureAtAnyWriteLeavesRecordAndEveryIndexAsTheyWere) {
  SmallTable t({{"K", ftInteger, 0}, {"S", ftString, 120}, {"F", ftFloat, 0}}, {{"ixK",
                                                                                 {"K"},
                                                                                 [] {
                                                                                   TIndexBuildOptions o;
                                                                                   o.Unique = o.Primary =
                                                                                       true;
                                                                                   return o;
                                                                                 }()},
                                                                                {"ixS", {"S"}, MinLen()},
                                                                                {"ixF", {"F"}, {}}});
  t.idxIO_.SetByRef(GetParam() != IndexView::kCopies, GetParam() == IndexView::kViewsMovingOnWrite);
  std::mt19937 rng(11);
  std::map<uint32_t, int32_t> rows;  // address -> K
  auto image = [&](int32_t k, int len) {
    std::vector<uint8_t> rec = t.Row();
    RecordSetInt32(rec.data(), t.F("K"), k);
    RecordSetString(rec.data(), t.F("S"), std::to_string(k % 97) + std::string(len, 'q'));
    RecordSetDouble(rec.data(), t.F("F"), k * 0.25);
    return rec;
  };
  for (int32_t k = 0; k < 400; ++k) rows[t.store_.AddRecord(image(k, k % 2 ? 110 : 0).data())] = k;
  ASSERT_GE(t.store_.Indexes().GetItems(1)->GetDepth(), 2);

  enum Kind { kAdd, kUpdate, kDelete };
  int failures = 0;
  for (int round = 0; round < 30; ++round) {
    const Kind kind = static_cast<Kind>(round % 3);
    auto pick = rows.begin();
    std::advance(pick, std::uniform_int_distribution<size_t>(0, rows.size() - 1)(rng));
    const int32_t newK = 1000 + round;
    for (int store = 0; store < 2; ++store) {
      FakeIO& target = store == 0 ? t.idxIO_ : t.recIO_;
      for (int n = 1;; ++n) {
        const auto idxBefore = t.idxIO_.Snapshot();
        const auto recBefore = t.recIO_.Snapshot();
        std::vector<std::vector<uint32_t>> walks;
        for (int i = 0; i < 3; ++i) walks.push_back(t.Walk(i));
        std::vector<uint8_t> rec = kind == kAdd ? image(newK, round % 2 ? 115 : 1) : image(newK, 100);
        std::vector<uint8_t> stored = t.Row();
        ASSERT_TRUE(t.store_.ReadRecord(pick->first, stored.data()));
        uint32_t added = 0;
        target.FailAt(n);
        const int code = CodeOf([&] {
          if (kind == kAdd) added = t.store_.AddRecord(rec.data());
          if (kind == kUpdate) t.store_.UpdateRecord(pick->first, stored.data(), rec.data());
          if (kind == kDelete) {
            ASSERT_EQ(t.store_.DeleteRecord(pick->first, stored.data()), 0);
          }
        });
        target.FailAt(0);
        if (code == 0) {
          // Undo the successful change so that the next store is tried on the same table.
          if (kind == kAdd) {
            ASSERT_EQ(t.store_.DeleteRecord(added), 0);
          }
          if (kind == kUpdate) {
            std::vector<uint8_t> now = t.Row();
            ASSERT_TRUE(t.store_.ReadRecord(pick->first, now.data()));
            std::vector<uint8_t> back = image(pick->second, pick->second % 2 ? 110 : 0);
            t.store_.UpdateRecord(pick->first, now.data(), back.data());
          }
          if (kind == kDelete) {
            std::vector<uint8_t> back = image(pick->second, pick->second % 2 ? 110 : 0);
            const int32_t k = pick->second;
            rows.erase(pick);
            rows[t.store_.AddRecord(back.data())] = k;
            pick = rows.begin();
          }
          break;
        }
        ASSERT_NE(code, 0) << "attempt " << n;
        ++failures;
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " store " << store << " write " << n);
        ASSERT_TRUE(t.idxIO_.Snapshot() == idxBefore);
        ASSERT_TRUE(t.recIO_.Snapshot() == recBefore);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(t.Walk(i), walks[i]);
        ASSERT_LT(n, 500);
      }
    }
  }
  EXPECT_GE(failures, 60);
  t.ExpectIndexesHold(rows.size());
}

INSTANTIATE_TEST_SUITE_P(IndexStores, TableStoreAtomic,
                         ::testing::Values(IndexView::kCopies, IndexView::kViews,
                                           IndexView::kViewsMovingOnWrite),
                         IndexViewName);

// A lock time-out met inside a key change (a node page that cannot be had)
// reaches the caller as 10249, to be tried again, not as an internal error;
// the table is as it was.
TEST(TableStoreLocks, ALockTimeOutInAKeyChangeIsReportedAsSuch) {
  SmallTable t({{"K", ftInteger, 0}, {"S", ftString, 120}}, {{"ixS", {"S"}, MinLen()}});
  std::vector<uint8_t> rec = t.Row();
  int32_t k = 0;
  auto add = [&] {
    RecordSetInt32(rec.data(), t.F("K"), k);
    RecordSetString(rec.data(), t.F("S"), std::to_string(k % 89) + std::string(100, 'q'));
    return t.store_.AddRecord(rec.data());
  };
  int timeouts = 0;
  for (; k < 300; ++k) {
    const auto before = t.idxIO_.Snapshot();
    t.idxIO_.FailAt(1, 10249);  // the first allocation (a split) or release
    const int code = CodeOf([&] { add(); });
    t.idxIO_.FailAt(0);
    if (code == 0) continue;
    ++timeouts;
    ASSERT_EQ(code, 10249) << "row " << k;
    ASSERT_TRUE(t.idxIO_.Snapshot() == before) << "row " << k;
    ASSERT_EQ(CodeOf([&] { add(); }), 0) << "row " << k;  // tried again
  }
  EXPECT_GT(timeouts, 0);
  t.ExpectIndexesHold(300);
}

// ---- large values ----

// A large value rewritten in place, longer, shorter or as long: a failure at
// any allocation, release or write (a lock that cannot be had for a new
// block, a failed write) leaves the old value whole and takes no block; a
// shorter value stays whole when the rest of the old chain cannot be given
// back (that rest is only lost space).
TEST(LargeValueEdit, AFailureAtAnyStepLeavesTheOldValueWholeAndTakesNoBlock) {
  struct Sizes {
    uint32_t from, to;
  };
  for (const Sizes c :
       {Sizes{300, 1000}, Sizes{1000, 300}, Sizes{300, 300}, Sizes{56, 5000}, Sizes{5000, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    std::vector<uint8_t> before(c.from), after(c.to);
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>('a' + i % 26);
    for (size_t i = 0; i < after.size(); ++i) after[i] = static_cast<uint8_t>('A' + i % 26);
    for (int n = 1;; ++n) {
      FakeIO io(64, 4096);
      TBlobInterface blob;
      blob.SetIOInterface(&io);
      blob.SetBlobBlockSize(64);
      blob.Open();
      const uint32_t first = blob.InsertBlob(before.data(), static_cast<uint32_t>(before.size()));
      const size_t live = io.LiveBlocks();
      io.FailAt(n);
      const int code = CodeOf([&] { blob.EditBlob(first, c.from, after.data(), c.to); });
      const bool failed = io.Failed();
      io.FailAt(0);
      std::vector<uint8_t> got;
      blob.ReadBlob(first, got);
      if (code != 0) {
        ASSERT_EQ(code, 9217) << "step " << n;
        ASSERT_EQ(got, before) << "step " << n;
        ASSERT_EQ(io.LiveBlocks(), live) << "step " << n;
        ASSERT_LT(n, 300);
        continue;
      }
      ASSERT_EQ(got, after) << "step " << n;
      if (!failed) break;  // every step has had its failure
      ASSERT_LT(n, 300);
    }
  }
}

// ---- record images ----

struct BadImage {
  const char* what;
  std::function<void(SmallTable&, std::vector<uint8_t>&)> spoil;
  int code;
  const char* field;
};

TEST(TableStoreImage, EveryFieldIsCheckedBeforeAnythingIsWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto setNaN = [nan](const char* f) {
    return [nan, f](SmallTable& t, std::vector<uint8_t>& r) { RecordSetDouble(r.data(), t.F(f), nan); };
  };
  const BadImage cases[] = {
      {"length marker 30 in string(10)",
       [](SmallTable& t, std::vector<uint8_t>& r) {
         PutLE16(r.data() + t.F("Note").GetSizeMarkerOffset(), 30);
       },
       9606, "Note"},
      {"null flag 2", [](SmallTable& t, std::vector<uint8_t>& r) { r[t.F("N").GetNullFlagOffset()] = 2; },
       9985, "N"},
      {"NaN float", setNaN("Amount"), 9985, "Amount"},
      {"NaN currency", setNaN("Price"), 9985, "Price"},
      {"NaN date", setNaN("Day"), 10059, "Day"},
      {"NaN time", setNaN("At"), 10058, "At"},
      {"NaN date-time", setNaN("Stamp"), 10059, "Stamp"},
  };
  for (const BadImage& c : cases) {
    SCOPED_TRACE(c.what);
    SmallTable t({{"K", ftInteger, 0},
                  {"Note", ftString, 10},
                  {"N", ftInteger, 0},
                  {"Amount", ftFloat, 0},
                  {"Price", ftCurrency, 0},
                  {"Day", ftDate, 0},
                  {"At", ftTime, 0},
                  {"Stamp", ftDateTime, 0}},
                 {{"ixK", {"K"}, {}}, {"ixAmount", {"Amount"}, {}}});
    std::vector<uint8_t> good = t.Row();
    RecordSetInt32(good.data(), t.F("K"), 1);
    RecordSetString(good.data(), t.F("Note"), "ok");
    const uint32_t addr = t.store_.AddRecord(good.data());
    const auto recBefore = t.recIO_.Snapshot();
    const auto idxBefore = t.idxIO_.Snapshot();

    std::vector<uint8_t> bad = t.Row();
    RecordSetInt32(bad.data(), t.F("K"), 2);
    c.spoil(t, bad);
    std::string message;
    try {
      t.store_.AddRecord(bad.data());
    } catch (const EQelDatabaseError& e) {
      message = e.GetCustomMsg();
      EXPECT_EQ(e.GetErrorCode(), c.code);
    }
    EXPECT_NE(message.find(c.field), std::string::npos) << message;
    EXPECT_EQ(message.find("nan"), std::string::npos) << message;
    std::vector<uint8_t> stored = t.Row();
    ASSERT_TRUE(t.store_.ReadRecord(addr, stored.data()));
    std::vector<uint8_t> changed = stored;
    c.spoil(t, changed);
    EXPECT_EQ(CodeOf([&] { t.store_.UpdateRecord(addr, stored.data(), changed.data()); }), c.code);
    EXPECT_TRUE(t.recIO_.Snapshot() == recBefore);
    EXPECT_TRUE(t.idxIO_.Snapshot() == idxBefore);
  }
}

// A NaN already in a key (an older file) sorts after every number and equal to
// itself, so that the order stays total and every other key is found.
TEST(TableStoreKeys, NaNInAKeySortsAfterEveryNumber) {
  SmallTable t({{"F", ftFloat, 0}}, {{"ixF", {"F"}, {}}});
  TIndexItem* idx = t.store_.Indexes().GetItems(0);
  auto key = [&](double v) {
    std::vector<uint8_t> rec = t.Row();
    RecordSetDouble(rec.data(), t.F("F"), v);
    std::vector<uint8_t> k(idx->GetMaximumKeySize() + 1, 0);
    idx->CreateTempKeyBuffer(k.data(), rec.data());
    return k;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Hidden record numbers are equal (0): only the value decides.
  const std::tuple<double, double, int> cases[] = {
      {nan, 1.0, 1},   {1.0, nan, -1}, {nan, nan, 0},  {nan, inf, 1},
      {-inf, nan, -1}, {0.0, -0.0, 0}, {0.5, 0.7, -1},
  };
  for (const auto& [a, b, want] : cases) {
    const int r = idx->CompareKeyBuffers(key(a).data(), key(b).data());
    EXPECT_EQ((r > 0) - (r < 0), want) << a << " vs " << b;
  }
  // Refused on write with its field named; the others keep their order.
  for (double v : {1.0, nan, 0.5, 2.0, 1.5, 0.7}) {
    std::vector<uint8_t> rec = t.Row();
    RecordSetDouble(rec.data(), t.F("F"), v);
    EXPECT_EQ(CodeOf([&] { t.store_.AddRecord(rec.data()); }), std::isnan(v) ? 9985 : 0);
  }
  std::vector<double> walked;
  std::vector<uint8_t> rec = t.Row();
  for (uint32_t a : t.Walk(0)) {
    ASSERT_TRUE(t.store_.ReadRecord(a, rec.data()));
    walked.push_back(RecordGetDouble(rec.data(), t.F("F")));
  }
  EXPECT_EQ(walked, (std::vector<double>{0.5, 0.7, 1.0, 1.5, 2.0}));
}

// Key-only reads see the new spelling after an update the index calls equal.
TEST(TableStoreKeys, UpdateRewritesEntriesWhoseBytesChanged) {
  TIndexBuildOptions ci;
  ci.CaseInsensitive = true;
  ci.Unique = true;
  SmallTable t({{"S", ftString, 10}, {"F", ftFloat, 0}}, {{"ixS", {"S"}, ci}, {"ixF", {"F"}, {}}});
  std::vector<uint8_t> rec = t.Row();
  RecordSetString(rec.data(), t.F("S"), "alpha");
  RecordSetDouble(rec.data(), t.F("F"), 0.0);
  const uint32_t addr = t.store_.AddRecord(rec.data());
  std::vector<uint8_t> stored = t.Row();
  ASSERT_TRUE(t.store_.ReadRecord(addr, stored.data()));
  std::vector<uint8_t> next = stored;
  RecordSetString(next.data(), t.F("S"), "ALPHA");
  RecordSetDouble(next.data(), t.F("F"), -0.0);
  t.store_.UpdateRecord(addr, stored.data(), next.data());

  TIndexItem* s = t.store_.Indexes().GetItems(0);
  s->SetRecordNo(1);
  EXPECT_EQ(s->Tree().CurrentKeyAsStrings().at(0), "ALPHA");
  TIndexItem* f = t.store_.Indexes().GetItems(1);
  f->SetRecordNo(1);
  std::vector<uint8_t> decoded = t.Row();
  f->Tree().DecodeKeyBuf(f->GetCurrentKeyBuf(), decoded.data());
  EXPECT_TRUE(std::signbit(RecordGetDouble(decoded.data(), t.F("F"))));
  t.ExpectIndexesHold(1);
}

// ---- random run with variable-length keys near the node size ----

struct VRow {
  int32_t k;
  std::string s;
  uint32_t logicalNo;
};

std::string SkewedKey(std::mt19937& rng) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04d", std::uniform_int_distribution<int>(0, 400)(rng));
  std::string s = prefix;
  const int shape = std::uniform_int_distribution<int>(0, 9)(rng);
  if (shape < 5)
    s += std::string(std::uniform_int_distribution<int>(190, 196)(rng), shape % 2 ? 'z' : 'Z');
  else if (shape < 8)
    s += std::string(std::uniform_int_distribution<int>(0, 3)(rng), 'a');
  return s;
}

class TableStoreModel : public ::testing::TestWithParam<IndexView> {};

TEST_P(TableStoreModel, VariableLengthKeysNearTheNodeSizeStayInStep) {
  long ops = 6000;
  if (const char* env = std::getenv("QEL_TABLE_MODEL_OPS")) ops = std::max(1L, std::atol(env));
  TIndexBuildOptions unique;
  unique.Unique = unique.Primary = true;
  TIndexBuildOptions ciDesc = MinLen();
  ciDesc.CaseInsensitive = true;
  ciDesc.Descending = true;
  SmallTable t({{"K", ftInteger, 0}, {"S", ftString, 200}},
               {{"ixK", {"K"}, unique}, {"ixS", {"S"}, MinLen()}, {"ixSK", {"S", "K"}, ciDesc}});
  t.idxIO_.SetByRef(GetParam() != IndexView::kCopies, GetParam() == IndexView::kViewsMovingOnWrite);
  auto str = [](const std::string& a, const std::string& b, bool ci) {
    const int r = DBANSICompareStrings(a.data(), b.data(), static_cast<int>(a.size()),
                                       static_cast<int>(b.size()), ci, false);
    return (r > 0) - (r < 0);
  };
  auto cmp3 = [](auto a, auto b) { return (a > b) - (a < b); };
  const std::function<int(const VRow&, const VRow&)> order[] = {
      [&](const VRow& a, const VRow& b) { return cmp3(a.k, b.k); },
      [&](const VRow& a, const VRow& b) {
        const int r = str(a.s, b.s, false);
        return r ? r : cmp3(a.logicalNo, b.logicalNo);
      },
      [&](const VRow& a, const VRow& b) {
        int r = str(a.s, b.s, true);
        if (!r) r = cmp3(a.k, b.k);
        return -(r ? r : cmp3(a.logicalNo, b.logicalNo));
      },
  };
  std::mt19937 rng(2024);
  std::map<uint32_t, VRow> rows;
  std::vector<uint32_t> addrs;
  uint32_t nextLogical = 1;
  int32_t nextK = 0;
  auto image = [&](const VRow& r) {
    std::vector<uint8_t> rec = t.Row();
    RecordSetInt32(rec.data(), t.F("K"), r.k);
    RecordSetString(rec.data(), t.F("S"), r.s);
    return rec;
  };
  auto check = [&] {
    for (int i = 0; i < 3; ++i) {
      std::vector<std::pair<VRow, uint32_t>> sorted;
      for (auto& [a, r] : rows) sorted.push_back({r, a});
      std::sort(sorted.begin(), sorted.end(),
                [&](const auto& x, const auto& y) { return order[i](x.first, y.first) < 0; });
      std::vector<uint32_t> want;
      for (auto& e : sorted) want.push_back(e.second);
      ASSERT_EQ(t.Walk(i), want) << "index " << i;
    }
  };
  for (long op = 0; op < ops; ++op) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    // Grow first, then shrink with deletions of short keys preferred.
    const bool growing = (op / 1500) % 2 == 0;
    if (rows.empty() || kind < (growing ? 6 : 3)) {
      VRow r{nextK++, SkewedKey(rng), 0};
      std::vector<uint8_t> rec = image(r);
      uint32_t addr = 0;
      ASSERT_EQ(CodeOf([&] { addr = t.store_.AddRecord(rec.data()); }), 0) << "op " << op;
      r.logicalNo = nextLogical++;
      rows[addr] = r;
      addrs.push_back(addr);
    } else {
      size_t at = std::uniform_int_distribution<size_t>(0, addrs.size() - 1)(rng);
      for (int tries = 0; tries < 3 && rows[addrs[at]].s.size() > 10; ++tries)
        at = std::uniform_int_distribution<size_t>(0, addrs.size() - 1)(rng);
      const uint32_t addr = addrs[at];
      std::vector<uint8_t> stored = t.Row();
      ASSERT_TRUE(t.store_.ReadRecord(addr, stored.data()));
      if (kind < 7) {
        VRow r = rows[addr];
        r.s = SkewedKey(rng);
        std::vector<uint8_t> rec = image(r);
        ASSERT_EQ(CodeOf([&] { t.store_.UpdateRecord(addr, stored.data(), rec.data()); }), 0) << "op " << op;
        rows[addr] = r;
      } else {
        ASSERT_EQ(CodeOf([&] { ASSERT_EQ(t.store_.DeleteRecord(addr, stored.data()), 0); }), 0)
            << "op " << op;
        rows.erase(addr);
        addrs[at] = addrs.back();
        addrs.pop_back();
      }
    }
    if ((op + 1) % 500 == 0) {
      check();
      if (HasFatalFailure()) return;
    }
  }
  check();
  while (!rows.empty()) {
    ASSERT_EQ(t.store_.DeleteRecord(rows.begin()->first), 0);
    rows.erase(rows.begin());
  }
  t.ExpectIndexesHold(0);
  EXPECT_EQ(t.recIO_.LiveBlocks(), 0u);
}

// Keys near the largest size (a few entries per node) under random inserts
// and deletes: spreading keys between two nodes must never leave an internal
// node below the root with a single entry, whose child could then be emptied
// without being rebalanced (a walk then met an empty node: 8451).
TEST(TableStoreModelLongKeys, InsertsAndDeletesOfKeysNearTheLargestSizeKeepEveryNodeSound) {
  TIndexBuildOptions unique;
  unique.Unique = unique.Primary = true;
  TIndexBuildOptions desc = MinLen();
  desc.Descending = true;
  SmallTable t({{"K", ftInteger, 0}, {"S1", ftString, 239}, {"S2", ftString, 239}},
               {{"ixK", {"K"}, unique}, {"ixSD", {"S1", "S2"}, desc}});
  std::mt19937 rng(25);
  std::vector<std::pair<uint32_t, int32_t>> rows;  // address, K
  int32_t nextK = 0;
  for (int op = 0; op < 20000; ++op) {
    // Grow, then shrink, in turns: deletions empty nodes at every level.
    const int insertShare = (op / 2500) % 2 == 0 ? 70 : 30;
    if (rows.empty() || std::uniform_int_distribution<int>(0, 99)(rng) < insertShare) {
      std::vector<uint8_t> rec = t.Row();
      RecordSetInt32(rec.data(), t.F("K"), nextK);
      char prefix[8];
      std::snprintf(prefix, sizeof prefix, "%04d", std::uniform_int_distribution<int>(0, 999)(rng));
      RecordSetString(rec.data(), t.F("S1"), prefix + std::string(234, 'q'));
      RecordSetString(rec.data(), t.F("S2"),
                      std::string(std::uniform_int_distribution<int>(200, 238)(rng), 'r'));
      uint32_t addr = 0;
      ASSERT_EQ(CodeOf([&] { addr = t.store_.AddRecord(rec.data()); }), 0) << "op " << op;
      rows.emplace_back(addr, nextK++);
    } else {
      const size_t at = std::uniform_int_distribution<size_t>(0, rows.size() - 1)(rng);
      ASSERT_EQ(CodeOf([&] { ASSERT_EQ(t.store_.DeleteRecord(rows[at].first), 0); }), 0) << "op " << op;
      rows[at] = rows.back();
      rows.pop_back();
    }
    if (op % 250 == 249) {
      for (int i = 0; i < 2; ++i) {
        size_t walked = 0;
        ASSERT_EQ(CodeOf([&] { walked = t.Walk(i).size(); }), 0) << "op " << op << " index " << i;
        ASSERT_EQ(walked, rows.size()) << "op " << op << " index " << i;
      }
    }
  }
  t.ExpectIndexesHold(rows.size());
}

INSTANTIATE_TEST_SUITE_P(IndexStores, TableStoreModel,
                         ::testing::Values(IndexView::kCopies, IndexView::kViews,
                                           IndexView::kViewsMovingOnWrite),
                         IndexViewName);

}  // namespace
