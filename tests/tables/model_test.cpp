// A table with several indexes checked against an in-memory model under
// random inserts, updates and deletes: every index walks in the model's order
// both ways, record numbers match positions, and every search type gives the
// model's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "fake_io.h"
#include "support/error_code.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qelindexunit_tablestore.h"

using namespace qel;
using qel::test::FakeIO;

namespace {

// One model row, mirroring a record's fields; logicalNo stays 0 until the store accepts the row
// and hands out its logical record number.
struct Row {
  int32_t id;
  std::string name;             // string(12), never null
  std::optional<int32_t> code;  // nullable
  double amount;
  std::optional<std::string> tag;  // string(6), nullable
  uint32_t logicalNo = 0;
};

// One index of the model: its comparison of two rows (ties broken by the
// logical record number where the index is not unique).
struct ModelIndex {
  std::string name;
  std::function<int(const Row&, const Row&)> cmp;
};

// Folds any comparator result into -1, 0 or 1, so a string compare returning, say, 7 or -3 can be
// negated and combined like Cmp3's results.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Three-way compare from < and >: Cmp3(5, 3) is 1, Cmp3(3, 3) is 0, Cmp3(2, 3) is -1.
template <typename T>
int Cmp3(const T& a, const T& b) {
  return (a > b) - (a < b);
}

// Null sorts before any value and two nulls are equal; only when both are present does valueCmp
// decide.
template <typename T, typename F>
int CmpOpt(const std::optional<T>& a, const std::optional<T>& b, F valueCmp) {
  if (a.has_value() != b.has_value()) return a.has_value() ? 1 : -1;
  if (!a) return 0;
  return valueCmp(*a, *b);
}

class ModelTable {
 public:
  // Builds the five fields, then one store index and one model comparator per Add call in the same
  // order, since CheckAgainstModel pairs store index ix with model_idx_[ix]. It then creates empty
  // trees and opens two cursors on the one table.
  explicit ModelTable(TDBStringCompare cmp)
      : cmp_(cmp), headerIO_(256, 1 << 24), recIO_(0, 1 << 20), idxIO_(4096, 1 << 26) {
    // String sizes are one more than the longest text RandomText makes for each field (12 and 6).
    fName_ = AddField("Name", ftString, 13);
    fId_ = AddField("ID", ftInteger, 0);
    fCode_ = AddField("Code", ftInteger, 0);
    fAmount_ = AddField("Amount", ftFloat, 0);
    fTag_ = AddField("Tag", ftString, 7);
    // Offsets must be set before the record size is read for the record block size.
    fields_.SetDefaultOffsets();
    recIO_.SetBlockSize(fields_.GetRecordSize());

    auto str = [this](const std::string& a, const std::string& b, bool ci) {
      return Sign(
          cmp_(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()), ci, false));
    };
    // Tie-break for non-unique indexes, so equal keys still have one fixed order in both model and
    // store.
    auto tie = [](const Row& a, const Row& b) { return Cmp3(a.logicalNo, b.logicalNo); };
    TIndexBuildOptions o;
    // ID is the unique primary key, so its comparator needs no tie-break and duplicate IDs are
    // refused on insert and update.
    o.Primary = o.Unique = true;
    Add("ixID", {"ID"}, o, [](const Row& a, const Row& b) { return Cmp3(a.id, b.id); });
    Add("ixName", {"Name"}, {}, [=](const Row& a, const Row& b) {
      int r = str(a.name, b.name, false);
      return r ? r : tie(a, b);
    });
    TIndexBuildOptions compound;
    compound.CaseInsFields = {"Name"};
    compound.DescFields = {"Code"};
    Add("ixNameCode", {"Name", "Code"}, compound, [=](const Row& a, const Row& b) {
      int r = str(a.name, b.name, true);
      if (r) return r;
      // Code is a descending field: negating CmpOpt makes larger codes come first and puts null
      // codes after every value.
      r = -CmpOpt(a.code, b.code, [](int32_t x, int32_t y) { return Cmp3(x, y); });
      return r ? r : tie(a, b);
    });
    TIndexBuildOptions desc;
    desc.Descending = true;
    Add("ixAmountDesc", {"Amount"}, desc, [=](const Row& a, const Row& b) {
      int r = -Cmp3(a.amount, b.amount);
      // The tie is negated too, so the whole index is the exact reverse of ascending (Amount,
      // logicalNo).
      return r ? r : -tie(a, b);
    });
    TIndexBuildOptions ci;
    ci.CaseInsensitive = true;
    ci.KeyType = ikMinStringLen;
    Add("ixTagCI", {"Tag"}, ci, [=](const Row& a, const Row& b) {
      int r =
          CmpOpt(a.tag, b.tag, [=](const std::string& x, const std::string& y) { return str(x, y, true); });
      return r ? r : tie(a, b);
    });

    // The header map is placed and the manager opened before the table is added; the table gets
    // one index slot per definition.
    headerIO_.Place(kUserHeaderMapAddress, kHeaderMapSize);
    hdrMgr_.SetBaseAddress(kUserHeaderMapAddress);
    hdrMgr_.SetBaseTableID(kUserTableIDBase);
    hdrMgr_.Open(&headerIO_);
    const uint32_t id = hdrMgr_.AddTable(indexDefs_.Count());
    header_ = hdrMgr_.OpenTable(id);
    // Empty trees for every index, then open the table.
    TIndexManager creator;
    creator.SetTableHeader(header_);
    creator.SetIOInterface(&idxIO_);
    creator.SetDBStringCompareFunction(cmp_);
    creator.Define(indexDefs_, keyFields_);
    // Trees are created and the header written before either store opens, so both cursors start
    // from the same empty indexes.
    creator.CreateIndexes();
    header_->WriteHeader();
    store_.Open(header_, &recIO_, &idxIO_, fields_, indexDefs_, keyFields_, cmp_);
    other_.Open(header_, &recIO_, &idxIO_, fields_, indexDefs_, keyFields_, cmp_);
  }

  // Field numbers count from 1 and field indexes from 0; a size is set only for strings.
  TInternalFieldItem* AddField(const std::string& name, TFieldType t, int size) {
    TInternalFieldItem* f = fields_.Add();
    f->SetFieldName(name);
    f->SetFieldNo(fields_.Count());
    f->SetFieldIndex(fields_.Count() - 1);
    f->SetDataType(t);
    if (t == ftString) f->SetFieldSize(size);
    return f;
  }

  void Add(const std::string& name, const std::vector<std::string>& f, const TIndexBuildOptions& o,
           std::function<int(const Row&, const Row&)> cmp) {
    AddIndexDefinition(fields_, indexDefs_, keyFields_, name, f, o);
    model_idx_.push_back({name, std::move(cmp)});
  }

  // Builds a full record image from a model row; absent code or tag is left as NewRecord made it.
  // The logical number and live status byte are written into the image as well.
  std::vector<uint8_t> Image(const Row& r) {
    std::vector<uint8_t> rec = store_.NewRecord();
    const TInternalFields& f = store_.Fields();
    RecordSetInt32(rec.data(), *f.FindField("ID"), r.id);
    RecordSetString(rec.data(), *f.FindField("Name"), r.name);
    if (r.code) RecordSetInt32(rec.data(), *f.FindField("Code"), *r.code);
    RecordSetDouble(rec.data(), *f.FindField("Amount"), r.amount);
    if (r.tag) RecordSetString(rec.data(), *f.FindField("Tag"), *r.tag);
    PutLE32(rec.data() + kRecLogicalNoOffset, r.logicalNo);
    rec[0] = kRecStatusLive;
    return rec;
  }

  TDBStringCompare cmp_;
  FakeIO headerIO_, recIO_, idxIO_;
  TInternalFields fields_;
  TInternalFieldItem *fName_, *fId_, *fCode_, *fAmount_, *fTag_;
  TInternalIndexDefs indexDefs_;
  TKeyFields keyFields_;
  TTableHeaderMgr hdrMgr_;
  TTableHeader* header_ = nullptr;
  TTableStore store_;
  // Changes made through either cursor must be visible through both.
  TTableStore other_;  // a second cursor on the same table, sharing header and stores
  std::vector<ModelIndex> model_idx_;
  // Keyed by the address AddRecord returns, which is also what every index walk and search is
  // checked against.
  std::map<uint32_t, Row> rows_;  // by record address
};

// Only three letters in two cases, with lengths from 0 to maxLen, so case-insensitive ties, empty
// strings and shared prefixes are frequent.
std::string RandomText(std::mt19937& rng, int maxLen) {
  static const char kLetters[] = "aAbBcC";
  std::uniform_int_distribution<int> len(0, maxLen), ch(0, 5);
  std::string s(len(rng), ' ');
  for (char& c : s) c = kLetters[ch(rng)];
  return s;
}

Row RandomRow(std::mt19937& rng) {
  Row r;
  // IDs are multiples of 9973 up to 200000 × 9973 = 1,994,600,000, which fits in int32; with
  // 400001 choices, repeats happen often enough to test refusal.
  r.id = std::uniform_int_distribution<int32_t>(-200000, 200000)(rng) * 9973;
  r.name = RandomText(rng, 12);
  // Code is null one time in five, tag one time in four; amounts are halves from -25 to 25.
  if (rng() % 5) r.code = std::uniform_int_distribution<int32_t>(-5, 5)(rng);
  r.amount = std::uniform_int_distribution<int>(-50, 50)(rng) * 0.5;
  if (rng() % 4) r.tag = RandomText(rng, 6);
  return r;
}

int CodeOf(const std::function<void()>& fn) {
  return qel::testing::ErrorCodeOf(fn);
}

// Compares one cursor's indexes with the model: sorted order both ways, record numbers at random
// positions, then every search type against probes.
void CheckAgainstModel(ModelTable& t, std::mt19937& rng, TTableStore& store) {
  const int n = static_cast<int>(t.rows_.size());
  // Headers are reread first so counts and roots match changes made through the other cursor.
  store.Indexes().ReadIndexHeaders(false);
  for (int ix = 0; ix < store.Indexes().Count(); ++ix) {
    TIndexItem* idx = store.Indexes().GetItems(ix);
    const ModelIndex& mi = t.model_idx_[ix];
    SCOPED_TRACE(mi.name);
    std::vector<std::pair<Row, uint32_t>> sorted;
    for (auto& [addr, row] : t.rows_) sorted.push_back({row, addr});
    std::sort(sorted.begin(), sorted.end(),
              [&](const auto& a, const auto& b) { return mi.cmp(a.first, b.first) < 0; });
    ASSERT_EQ(idx->GetRecordCount(true), n);
    if (n == 0) continue;
    // Forwards.
    ASSERT_EQ(idx->SetRecordNo(1), sorted[0].second);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(idx->GetRecordAddress(), sorted[i].second) << "forward position " << i;
      ASSERT_EQ(idx->GetRecordNo(), i + 1);
      ASSERT_EQ(idx->NextKey(), i + 1 < n);
    }
    // Backwards.
    ASSERT_EQ(idx->SetRecordNo(n), sorted[n - 1].second);
    for (int i = n - 1; i >= 0; --i) {
      ASSERT_EQ(idx->GetRecordAddress(), sorted[i].second) << "backward position " << i;
      ASSERT_EQ(idx->GetRecordNo(), i + 1);
      ASSERT_EQ(idx->PriorKey(), i > 0);
    }
    // Record numbers by position.
    for (int k = 0; k < 20; ++k) {
      int pos = std::uniform_int_distribution<int>(0, n - 1)(rng);
      ASSERT_EQ(idx->SetRecordNo(pos + 1), sorted[pos].second);
      ASSERT_EQ(idx->GetRecordNo(), pos + 1);
    }
    // Every search type with full keys: existing rows and new probes.
    for (int k = 0; k < 40; ++k) {
      // Even probes copy a stored row, logical number included, so an exact match exists; odd
      // probes are new rows with a random logical number and usually fall between entries.
      Row probe =
          (k % 2 == 0) ? sorted[std::uniform_int_distribution<int>(0, n - 1)(rng)].first : RandomRow(rng);
      if (k % 2) probe.logicalNo = std::uniform_int_distribution<uint32_t>(0, 200000)(rng);
      std::vector<uint8_t> img = t.Image(probe);
      // lower = first row >= probe, upper = first row > probe
      auto lower = std::lower_bound(sorted.begin(), sorted.end(), probe,
                                    [&](const auto& e, const Row& p) { return mi.cmp(e.first, p) < 0; });
      auto upper = std::upper_bound(sorted.begin(), sorted.end(), probe,
                                    [&](const Row& p, const auto& e) { return mi.cmp(p, e.first) < 0; });
      // Example: sorted keys 10, 20, 30 and probe 20 give LT 10, LE 20, EQ 20, GE 20, GT 30, LEG
      // 20. Probe 35 gives lower at end: LT 30, LE 30, EQ, GE and GT none, LEG 30.
      const bool exact = lower != upper;
      struct Expect {
        TIndexSearchType type;
        std::optional<uint32_t> addr;
      };
      auto at = [&](auto it) -> std::optional<uint32_t> {
        if (it == sorted.end()) return std::nullopt;
        return it->second;
      };
      auto before = [&](auto it) -> std::optional<uint32_t> {
        if (it == sorted.begin()) return std::nullopt;
        return std::prev(it)->second;
      };
      std::optional<uint32_t> leg = at(lower);
      if (!leg) leg = before(lower);
      const Expect expects[] = {
          {stLT, before(lower)},
          {stLE, exact ? at(lower) : before(lower)},
          {stEQ, exact ? at(lower) : std::nullopt},
          {stGE, at(lower)},
          {stGT, at(upper)},
          {stLEG, leg},
      };
      for (const Expect& e : expects) {
        // The key buffer is rebuilt from the probe before each search so each search type starts
        // from the same key.
        idx->CreateKeyBuffer(img.data());
        const int r = idx->FullIndexSearch(e.type);
        // A zero result means found; for each expected address the cursor must then sit on exactly
        // that record.
        ASSERT_EQ(r == 0, e.addr.has_value()) << "search type " << e.type << " probe " << k;
        if (e.addr) {
          ASSERT_EQ(idx->GetRecordAddress(), *e.addr) << "search type " << e.type << " probe " << k;
        }
      }
    }
  }
}

class TableModel : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(TableModel, RandomChangesKeepEveryIndexInStep) {
  // Parameter 0 runs the ANSI comparison, 1 the ASCII one; each also gets its own seed.
  TDBStringCompare cmp = GetParam() == 0 ? DBANSICompareStrings : DBASCIICompareStrings;
  ModelTable t(cmp);
  std::mt19937 rng(1234 + GetParam());
  uint32_t nextLogical = 1;
  std::set<int32_t> ids;
  std::vector<uint32_t> addrs;  // the live records, for picking one at random
  // Swap-with-last removal; the order of addrs does not matter because picks are random.
  auto forget = [&](uint32_t addr) {
    auto pos = std::find(addrs.begin(), addrs.end(), addr);
    *pos = addrs.back();
    addrs.pop_back();
  };
  int refused = 0;
  const int kOps = 100000;
  for (int op = 0; op < kOps; ++op) {
    // Kinds 0 to 4 insert (half the ops), 5 to 7 update, 8 and 9 delete; an empty table always
    // inserts.
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    // Changes come through either cursor; each must see the other's.
    TTableStore& cursor = (rng() % 3 == 0) ? t.other_ : t.store_;
    bool idTaken;
    if (kind < 5 || t.rows_.empty()) {
      Row r = RandomRow(rng);
      idTaken = ids.count(r.id) > 0;
      std::vector<uint8_t> img = t.Image(r);
      uint32_t addr = 0;
      const int code = CodeOf([&] { addr = cursor.AddRecord(img.data()); });
      if (idTaken) {
        // A taken ID must be refused with this code and leave model and store unchanged.
        ASSERT_EQ(code, 9729);
        ++refused;
        continue;
      }
      ASSERT_EQ(code, 0);
      r.logicalNo = nextLogical++;
      // AddRecord writes the assigned logical number back into the image, and numbers are handed
      // out in sequence from 1.
      ASSERT_EQ(GetLE32(img.data() + kRecLogicalNoOffset), r.logicalNo);
      t.rows_[addr] = r;
      ids.insert(r.id);
      addrs.push_back(addr);
    } else {
      auto it = t.rows_.find(addrs[std::uniform_int_distribution<size_t>(0, addrs.size() - 1)(rng)]);
      const uint32_t addr = it->first;
      std::vector<uint8_t> stored = t.store_.NewRecord();
      // The current stored image is read first because update and delete take the old record along
      // with the address.
      ASSERT_TRUE(cursor.ReadRecord(addr, stored.data()));
      if (kind < 8) {
        Row r = it->second;
        switch (rng() % 4) {
          case 0:
            r.id = RandomRow(rng).id;
            break;
          case 1:
            r.name = RandomText(rng, 12);
            break;
          case 2:
            r.code = RandomRow(rng).code;
            r.amount = RandomRow(rng).amount;
            break;
          default:
            r.tag = RandomRow(rng).tag;
            break;
        }
        // Keeping its own ID is not a clash; only a change to an ID held by another row must be
        // refused.
        idTaken = r.id != it->second.id && ids.count(r.id) > 0;
        std::vector<uint8_t> img = t.Image(r);
        const int code = CodeOf([&] { cursor.UpdateRecord(addr, stored.data(), img.data()); });
        if (idTaken) {
          ASSERT_EQ(code, 9729);
          ++refused;
          continue;
        }
        ASSERT_EQ(code, 0);
        // A successful update writes the old modification counter plus one into the new image.
        ASSERT_EQ(GetLE32(img.data() + kRecModFlagOffset), GetLE32(stored.data() + kRecModFlagOffset) + 1);
        ids.erase(it->second.id);
        ids.insert(r.id);
        it->second = r;
      } else {
        ASSERT_EQ(cursor.DeleteRecord(addr, stored.data()), 0);
        ids.erase(it->second.id);
        forget(addr);
        t.rows_.erase(it);
      }
    }
    if ((op + 1) % 20000 == 0) {
      // Checks every 20000 ops, alternating cursors: op 19999 checks store_, op 39999 checks
      // other_.
      CheckAgainstModel(t, rng, (op / 20000) % 2 ? t.other_ : t.store_);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(refused, 0);
  int maxDepth = 0;
  for (int ix = 0; ix < t.store_.Indexes().Count(); ++ix)
    maxDepth = std::max(maxDepth, static_cast<int>(t.store_.Indexes().GetItems(ix)->GetDepth()));
  // With over 1000 rows the trees must have grown to at least three levels, so splits and merges
  // above the leaves get exercised.
  EXPECT_GE(maxDepth, 3);
  EXPECT_GT(t.rows_.size(), 1000u);
  // Deleting every record collapses every tree to an empty root leaf.
  while (!t.rows_.empty()) {
    ASSERT_EQ(t.store_.DeleteRecord(t.rows_.begin()->first), 0);
    t.rows_.erase(t.rows_.begin());
  }
  // With no rows, both cursors must report a count of 0 for every index.
  CheckAgainstModel(t, rng, t.store_);
  CheckAgainstModel(t, rng, t.other_);
  for (int ix = 0; ix < t.store_.Indexes().Count(); ++ix)
    EXPECT_EQ(t.store_.Indexes().GetItems(ix)->GetDepth(), 1);
}

// Names the two instances by comparison function instead of by parameter number.
INSTANTIATE_TEST_SUITE_P(SortOrders, TableModel, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "ANSI" : "ASCII"; });
