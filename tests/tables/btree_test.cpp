// B-tree and index manager behaviour on small, hand-made tables.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include <climits>
#include "fake_io.h"
#include "support/error_code.h"

#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_indexdefs.h"
#include "tables/qelindexunit_tablestore.h"

using namespace qel;
using qel::test::FakeIO;

namespace {

// Returns the numeric code that ErrorCodeOf reports for the call in fn. Each expectation on a
// refused operation compares against this code, with the lambda capturing the test's locals by
// reference.
int CodeOf(const std::function<void()>& fn) {
  return qel::testing::ErrorCodeOf(fn);
}

// A table (ID integer, Name string(20)) with the given indexes.
struct SmallTable {
  // Separate fake devices hold the header map, the record blocks and the index pages, so tests can
  // inspect record blocks and index pages apart. The block size of recIO is set later, once the
  // record layout is known.
  FakeIO headerIO{256, 1 << 24}, recIO{0, 1 << 20}, idxIO{4096, 1 << 26};
  TInternalFields fields;
  TInternalIndexDefs defs;
  TKeyFields keys;
  TTableHeaderMgr hdrMgr;
  TTableHeader* header = nullptr;
  TTableStore store;

  using IndexSpec = std::tuple<std::string, std::vector<std::string>, TIndexBuildOptions>;
  // The order matters. Offsets are laid out before the record size is read and before the index
  // definitions refer to the fields. The header gets one slot per finished definition. A separate
  // TIndexManager then creates the empty index roots before the store opens over them.
  explicit SmallTable(const std::vector<IndexSpec>& indexes) {
    auto* id = fields.Add();
    id->SetFieldName("ID");
    id->SetFieldIndex(0);
    id->SetFieldNo(1);
    id->SetDataType(ftInteger);
    auto* name = fields.Add();
    name->SetFieldName("Name");
    name->SetFieldIndex(1);
    name->SetFieldNo(2);
    name->SetDataType(ftString);
    // Twenty characters plus one byte: the same length-plus-one rule that
    // CatalogFixture::DefineFields applies to string fields.
    name->SetFieldSize(21);
    fields.SetDefaultOffsets();
    recIO.SetBlockSize(fields.GetRecordSize());
    for (const auto& [n, f, o] : indexes) AddIndexDefinition(fields, defs, keys, n, f, o);
    headerIO.Place(kUserHeaderMapAddress, kHeaderMapSize);
    hdrMgr.SetBaseAddress(kUserHeaderMapAddress);
    hdrMgr.SetBaseTableID(1);
    hdrMgr.Open(&headerIO);
    header = hdrMgr.OpenTable(hdrMgr.AddTable(defs.Count()));
    TIndexManager creator;
    creator.SetTableHeader(header);
    creator.SetIOInterface(&idxIO);
    creator.SetDBStringCompareFunction(DBASCIICompareStrings);
    creator.Define(defs, keys);
    creator.CreateIndexes();
    store.Open(header, &recIO, &idxIO, fields, defs, keys, DBASCIICompareStrings);
  }
  // Builds a record buffer without storing it. With no id, the ID field is left unset, which the
  // value-order test shows sorts as null; Name is always written.
  std::vector<uint8_t> Rec(std::optional<int32_t> id, const std::string& name) {
    auto r = store.NewRecord();
    if (id) RecordSetInt32(r.data(), *store.Fields().GetIndex(0), *id);
    RecordSetString(r.data(), *store.Fields().GetIndex(1), name);
    return r;
  }
  // Stores a new record and returns the address the store gives it. The default name lets tests
  // that only care about ID leave the name out.
  uint32_t Add(std::optional<int32_t> id, const std::string& name = "x") {
    auto r = Rec(id, name);
    return store.AddRecord(r.data());
  }
  // Lists record addresses in the key order of index ix, from record number 1 on, until NextKey
  // reports the end. The count check keeps the cursor off an empty tree, where reading the current
  // key raises an error.
  std::vector<uint32_t> Walk(int ix) {
    std::vector<uint32_t> out;
    TIndexItem* idx = store.Indexes().GetItems(ix);
    if (idx->GetRecordCount(true) == 0) return out;
    idx->SetRecordNo(1);
    do out.push_back(idx->GetRecordAddress());
    while (idx->NextKey());
    return out;
  }
};

// Setting both flags gives an index that refuses a second record with an equal key; the
// key-violation test shows this as code 9729.
TIndexBuildOptions Unique() {
  TIndexBuildOptions o;
  o.Unique = o.Primary = true;
  return o;
}

}  // namespace

// On a tree with no keys, every search type reports -1. With no current key, reading the key
// buffer or the record address raises 8581.
TEST(BTree, EmptyTreeFindsNothing) {
  SmallTable t({{"ixID", {"ID"}, Unique()}});
  TIndexItem* idx = t.store.Indexes().GetItems(0);
  EXPECT_EQ(idx->GetRecordCount(true), 0);
  auto probe = t.Rec(1, "a");
  for (TIndexSearchType st : {stLT, stLE, stEQ, stGE, stGT, stLEG}) {
    idx->CreateKeyBuffer(probe.data());
    EXPECT_EQ(idx->FullIndexSearch(st), -1) << st;
  }
  EXPECT_EQ(CodeOf([&] { idx->GetCurrentKeyBuf(); }), 8581);
  EXPECT_EQ(CodeOf([&] { idx->GetRecordAddress(); }), 8581);
}

// The integer index that allows duplicates needs 4 bytes more per key than the unique one (19
// against 15), and its key data starts at byte 1. A page request of 500 gives 4096, while 4090
// gives 6144.
TEST(BTree, KeySizesOfIntegerIndexes) {
  SmallTable t({{"ixID", {"ID"}, Unique()}, {"ixIDdup", {"ID"}, TIndexBuildOptions{}}});
  EXPECT_EQ(t.defs.GetItems(0)->GetMaximumKeySize(), 15);
  EXPECT_EQ(t.defs.GetItems(1)->GetMaximumKeySize(), 19);
  EXPECT_EQ(t.defs.GetItems(1)->GetKeyDataOffset(), 1);
  EXPECT_EQ(CalculateIndexPageSize(500), 4096u);
  EXPECT_EQ(CalculateIndexPageSize(4090), 6144u);
}

TEST(BTree, RootSplitKeepsAddressAndLinksLeaves) {
  SmallTable t({{"ixID", {"ID"}, Unique()}});
  TIndexItem* idx = t.store.Indexes().GetItems(0);
  const uint32_t root = idx->GetRoot();
  // Ascending IDs 0, 1, 2, ... are added one at a time until the root first splits, so n ends as
  // the number of records the tree then holds.
  int n = 0;
  while (idx->GetDepth() == 1) t.Add(n++);
  // The root keeps its block through the split, so the stored root address stays valid, and the
  // header's depth for slot 0 follows to 2.
  EXPECT_EQ(idx->GetRoot(), root);
  EXPECT_EQ(idx->GetDepth(), 2);
  EXPECT_EQ(t.header->GetIndexDepth(0), 2);
  // The root holds two entries whose leaves are linked both ways.
  auto& rootPage = t.idxIO.Block(root);
  // Word 0 of the root reads 0 while the root has children and 1 once it is a leaf again. Word 4
  // counts the bytes in use: here two 15-byte entries, 30.
  EXPECT_EQ(GetLE32(rootPage.data()), 0u);
  EXPECT_EQ(GetLE32(rootPage.data() + 4), 2u * 15);
  // Entries start at byte 16 and are 15 bytes each, one maximum key size. The word at byte 6 of an
  // entry is read as the child page address.
  const uint32_t left = GetLE32(rootPage.data() + 16 + 6), right = GetLE32(rootPage.data() + 16 + 15 + 6);
  // In a leaf, byte 8 holds the next leaf and byte 12 the previous one; the two outer ends of the
  // chain hold 0.
  EXPECT_EQ(GetLE32(t.idxIO.Block(left).data() + 8), right);
  EXPECT_EQ(GetLE32(t.idxIO.Block(right).data() + 12), left);
  EXPECT_EQ(GetLE32(t.idxIO.Block(left).data() + 12), 0u);
  EXPECT_EQ(GetLE32(t.idxIO.Block(right).data() + 8), 0u);
  // The word at byte 2 of each root entry counts the records below it, so the two counts add up to
  // n.
  EXPECT_EQ(GetLE32(rootPage.data() + 16 + 2) + GetLE32(rootPage.data() + 16 + 15 + 2),
            static_cast<uint32_t>(n));
  // Deleting every key collapses the tree back into the same root.
  for (uint32_t a : t.Walk(0)) t.store.DeleteRecord(a);
  // The deletes ran over addresses Walk had already collected, so no cursor moved under them.
  // Afterwards the same block is a leaf again, and it is the only live index block.
  EXPECT_EQ(idx->GetRoot(), root);
  EXPECT_EQ(idx->GetDepth(), 1);
  EXPECT_EQ(GetLE32(rootPage.data()), 1u);
  EXPECT_EQ(GetLE32(rootPage.data() + 4), 0u);
  EXPECT_EQ(t.idxIO.LiveBlocks(), 1u);
}

// Ascending order puts a null ID before every value, and descending order puts it last. The values
// ±2,000,000,000 lie further apart than an int32 can hold, yet they still sort by sign.
TEST(BTree, ValueOrderNullsAndDescending) {
  TIndexBuildOptions desc;
  desc.Descending = true;
  SmallTable t({{"ixID", {"ID"}, TIndexBuildOptions{}}, {"ixIDdesc", {"ID"}, desc}});
  const uint32_t big = t.Add(2000000000), small = t.Add(-2000000000), none = t.Add(std::nullopt),
                 zero = t.Add(0);
  EXPECT_EQ(t.Walk(0), (std::vector<uint32_t>{none, small, zero, big}));
  EXPECT_EQ(t.Walk(1), (std::vector<uint32_t>{big, zero, small, none}));
}

TEST(BTree, FirstOfRunWithComparisonFlags) {
  SmallTable t({{"ixName", {"Name"}, TIndexBuildOptions{}}});
  std::vector<uint32_t> bs;
  t.Add(1, "a");
  for (int i = 0; i < 600; ++i) bs.push_back(t.Add(i, "b"));  // a run spanning several leaves
  const uint32_t c = t.Add(1, "c");
  TIndexItem* idx = t.store.Indexes().GetItems(0);
  auto probe = t.Rec(0, "b");
  // The second flag governs the key part after Name. BOF places the probe before every key named
  // "b", and EOF places it after all of them. So stGE lands on the first record of the run, stLE
  // on its last record, and stGT on "c".
  TFieldComparisonFlags before{fcDefault, fcForceBOF}, after{fcDefault, fcForceEOF};
  idx->CreateKeyBuffer(probe.data(), &before);
  ASSERT_EQ(idx->FullIndexSearch(stGE), 0);
  EXPECT_EQ(idx->GetRecordAddress(), bs.front());
  idx->CreateKeyBuffer(probe.data(), &after);
  ASSERT_EQ(idx->FullIndexSearch(stLE), 0);
  EXPECT_EQ(idx->GetRecordAddress(), bs.back());
  idx->CreateKeyBuffer(probe.data(), &after);
  ASSERT_EQ(idx->FullIndexSearch(stGT), 0);
  EXPECT_EQ(idx->GetRecordAddress(), c);
  // A limited search compares the leading field only.
  idx->CreateKeyBuffer(probe.data());
  TSearchModifier leading;
  leading.LimitedSearch = true;
  ASSERT_EQ(idx->PartialIndexSearch(stEQ, leading), 0);
  EXPECT_EQ(RecordGetString(t.recIO.Block(idx->GetRecordAddress()).data(), *t.store.Fields().GetIndex(1)),
            "b");
  std::vector<TMatchingRecord> list;
  idx->CreateKeyBuffer(probe.data(), &before);
  ASSERT_EQ(idx->FullIndexSearch(stGE), 0);
  // Starting from the first "b", the list holds all 600 records of the run, numbered 2 to 601,
  // because "a" is record 1 and 1 + 600 = 601.
  idx->Tree().ListMatchingRecords(nullptr, 1, 0, stEQ, false, list);
  ASSERT_EQ(list.size(), bs.size());
  EXPECT_EQ(list.front().RecAddr, bs.front());
  EXPECT_EQ(list.front().RecNo, 2);
  EXPECT_EQ(list.back().RecNo, 601);
}

TEST(IndexMaintenance, KeyViolationsLeaveTheTableUnchanged) {
  SmallTable t({{"ixID", {"ID"}, Unique()}, {"ixName", {"Name"}, TIndexBuildOptions{}}});
  const uint32_t a = t.Add(1, "same");
  t.Add(2, "same");  // equal value in a non-unique index is accepted
  // These snapshots, taken before the refused add, show that the refusal leaves behind no record
  // block, no counter step and no entry in either index.
  const int recBlocks = static_cast<int>(t.recIO.LiveBlocks());
  const uint32_t logicalNo = t.header->GetLogicalRecordNo();
  EXPECT_EQ(CodeOf([&] { t.Add(1, "other"); }), 9729);
  EXPECT_EQ(static_cast<int>(t.recIO.LiveBlocks()), recBlocks);
  EXPECT_EQ(t.header->GetLogicalRecordNo(), logicalNo);
  EXPECT_EQ(t.Walk(0).size(), 2u);
  EXPECT_EQ(t.Walk(1).size(), 2u);

  auto stored = t.store.NewRecord();
  ASSERT_TRUE(t.store.ReadRecord(a, stored.data()));
  auto changed = t.Rec(2, "same");
  // Moving record a to ID 2 collides with the second record in the unique index, so the update is
  // refused with the same code as the add.
  EXPECT_EQ(CodeOf([&] { t.store.UpdateRecord(a, stored.data(), changed.data()); }), 9729);
  // Updating to the key it already has is no violation, and an update that
  // changes no key field writes no index page.
  const int writes = t.idxIO.writes_;
  auto sameKey = t.Rec(1, "same");
  t.store.UpdateRecord(a, stored.data(), sameKey.data());
  EXPECT_EQ(t.idxIO.writes_, writes);
  // The copy read before the update is now stale.
  EXPECT_EQ(CodeOf([&] { t.store.UpdateRecord(a, stored.data(), sameKey.data()); }), 8708);
  // Although stored and sameKey hold equal ID and Name, the earlier copy is refused after the
  // successful update. Deleting with that copy returns -1 and leaves both records in the ID index.
  EXPECT_EQ(t.store.DeleteRecord(a, stored.data()), -1);
  EXPECT_EQ(t.Walk(0).size(), 2u);
}

TEST(IndexManager, FindAddDropAndSlots) {
  TIndexBuildOptions none;
  SmallTable t(
      {{"ixBoth", {"ID", "Name"}, Unique()}, {"ixName", {"Name"}, none}, {"ixID", {"ID"}, Unique()}});
  TIndexManager& im = t.store.Indexes();
  // Field names match without regard to case, and a leading prefix of a compound index counts, so
  // ID alone finds ixBoth in slot 0. Fields out of order, or repeated, find nothing.
  EXPECT_EQ(im.FindIndexForFields({"id", "NAME"}, false), im.GetItems(0));
  EXPECT_EQ(im.FindIndexForFields({"ID"}, false), im.GetItems(0));
  EXPECT_EQ(im.FindIndexForFields({"Name", "ID"}, false), nullptr);
  EXPECT_EQ(im.FindIndexForFields({"ID", "Name", "ID"}, false), nullptr);
  EXPECT_EQ(im.FindIndex("IXNAME"), im.GetItems(1));
  // An unknown current index name is accepted when set and refused only when CurrentIndex is
  // called. Adding a definition the manager already holds, or dropping an unknown name, is refused
  // too.
  im.SetCurrentIndexName("nope");
  EXPECT_EQ(CodeOf([&] { im.CurrentIndex(); }), 9997);
  EXPECT_EQ(CodeOf([&] { im.AddIndex(*t.defs.GetItems(1), t.keys); }), 10027);
  EXPECT_EQ(CodeOf([&] { im.DropIndex("nope"); }), 9997);

  const uint32_t root0 = t.header->GetIndexRoot(0);
  im.DropIndex("ixID");  // the last slot is cleared, the others stay
  EXPECT_EQ(t.header->GetIndexRoot(2), 0u);
  EXPECT_EQ(t.header->GetIndexDepth(2), 0);
  EXPECT_EQ(t.header->GetIndexRoot(0), root0);
  im.DropIndex("ixBoth");  // slot 1 keeps ixName; slot 2 (old last) is cleared
  // After ixBoth is dropped, only ixName remains, and its root is still found in slot 1.
  EXPECT_EQ(im.Count(), 1);
  EXPECT_NE(t.header->GetIndexRoot(1), 0u);
  EXPECT_EQ(t.header->GetIndexRoot(2), 0u);
}

// Each refusal raises its own code and adds nothing to defs, whether the field is missing, is a
// memo, or is named twice.
TEST(IndexDefinitions, RefusedDefinitions) {
  TInternalFields fields;
  auto* f = fields.Add();
  f->SetFieldName("Memo");
  f->SetDataType(ftMemo);
  auto* s = fields.Add();
  s->SetFieldName("Long");
  s->SetDataType(ftString);
  s->SetFieldSize(256);
  fields.SetDefaultOffsets();
  TInternalIndexDefs defs;
  TKeyFields keys;
  EXPECT_EQ(CodeOf([&] { AddIndexDefinition(fields, defs, keys, "a", {"Missing"}, {}); }), 10116);
  EXPECT_EQ(CodeOf([&] { AddIndexDefinition(fields, defs, keys, "b", {"Memo"}, {}); }), 10117);
  EXPECT_EQ(CodeOf([&] { AddIndexDefinition(fields, defs, keys, "c", {"Long", "Long"}, {}); }), 9602);
  EXPECT_EQ(defs.Count(), 0);
}

TEST(BTree, DamagedNodeIsCorruption) {
  SmallTable t({{"ixID", {"ID"}, Unique()}});
  for (int i = 0; i < 10; ++i) t.Add(i);
  TIndexItem* idx = t.store.Indexes().GetItems(0);
  // After the root's used-byte count is damaged, ReadIndexHeaders(true) makes the index reread its
  // headers before the search, which then reports 8451.
  PutLE32(t.idxIO.Block(idx->GetRoot()).data() + 4, 5000);  // used bytes beyond the page
  t.store.Indexes().ReadIndexHeaders(true);                 // as a fresh reader of the file
  auto probe = t.Rec(3, "");
  idx->CreateKeyBuffer(probe.data());
  EXPECT_EQ(CodeOf([&] { idx->FullIndexSearch(stEQ); }), 8451);
}

// A variant array supplies Name and then ID, while a single value stands for Name with ID null.
TEST(BTree, SearchKeysFromValues) {
  SmallTable t({{"ixNameID", {"Name", "ID"}, Unique()}});
  const uint32_t a1 = t.Add(1, "a"), b2 = t.Add(2, "b"), b3 = t.Add(3, "b"), c4 = t.Add(4, "c");
  (void)a1;
  TBTree& tree = t.store.Indexes().GetItems(0)->Tree();
  struct Case {
    TVariant values;
    TIndexSearchType type;
    uint32_t expected;  // 0: not found
  } cases[] = {
      {TVariant::FromArray({TVariant("b"), TVariant(3)}), stEQ, b3},
      {TVariant::FromArray({TVariant("b"), TVariant(4)}), stEQ, 0},
      {TVariant("b"), stGE, b2},  // the missing ID is null: before every ID
      {TVariant::FromArray({TVariant("b")}), stGT, b2},
      {TVariant::FromArray({TVariant("b"), TVariant::Null()}), stLT, a1},
      {TVariant(std::string(40, 'c')), stLE, c4},  // cut to the field's size
      {TVariant("d"), stLE, c4},
      {TVariant("0"), stLT, 0},
  };
  // Traced: ("b",4) has no equal key. "b" with a null ID sorts before ("b",2), so stGE finds b2.
  // Forty c's are cut to the field's 20 characters and sort after "c", so stLE finds c4, as "d"
  // does. "0" sorts before "a" in ASCII, so nothing lies below it.
  for (const Case& c : cases) {
    tree.ConstructKeyBufFromVariants(c.values, nullptr);
    const int r = tree.IndexSearch(c.type);
    // IndexSearch returns 0 when a key is found; only then is the address read, and any other
    // result counts as 0.
    EXPECT_EQ(r == 0 ? tree.GetRecAddr() : 0u, c.expected) << c.type;
  }
  // With a comparison flag after the first field, the search key sorts after
  // every key that agrees on it.
  TFieldComparisonFlags after{fcDefault, fcForceEOF};
  // ForceEOF on the ID part places the probe after ("b",3), the last key named "b", so stLE finds
  // b3.
  tree.ConstructKeyBufFromVariants(TVariant("b"), &after);
  ASSERT_EQ(tree.IndexSearch(stLE), 0);
  EXPECT_EQ(tree.GetRecAddr(), b3);
}

TEST(TableStore, CountersStopShortOfWrapping) {
  SmallTable t({{"ixID", {"ID"}, Unique()}});
  // Starting one below INT32_MAX, the first add takes the counter to INT32_MAX. The second add is
  // refused with 8581 instead of wrapping, and the index keeps only the first record.
  t.header->SetLogicalRecordNo(INT32_MAX - 1);
  t.Add(1);
  EXPECT_EQ(t.header->GetLogicalRecordNo(), static_cast<uint32_t>(INT32_MAX));
  EXPECT_EQ(CodeOf([&] { t.Add(2); }), 8581);
  EXPECT_EQ(t.Walk(0).size(), 1u);
}

TEST(BTree, KeyValuesDecodedAndHashed) {
  SmallTable t({{"ixNameID", {"Name", "ID"}, Unique()}});
  const uint32_t a = t.Add(1, "alpha"), b = t.Add(std::nullopt, "beta");
  TIndexItem* idx = t.store.Indexes().GetItems(0);
  TBTree& tree = idx->Tree();
  tree.ConstructKeyBufFromVariants(TVariant("beta"), nullptr);
  ASSERT_EQ(tree.IndexSearch(stGE), 0);
  EXPECT_EQ(tree.GetRecAddr(), b);
  // The null ID of "beta" comes out as an empty string. DecodeKeyBuf writes the key parts back
  // into a record and marks ID null there.
  EXPECT_EQ(tree.CurrentKeyAsStrings(), (std::vector<std::string>{"beta", ""}));
  auto rec = t.store.NewRecord();
  tree.DecodeKeyBuf(tree.GetCurrentKeyBuf(), rec.data());
  EXPECT_EQ(RecordGetString(rec.data(), *t.store.Fields().GetIndex(1)), "beta");
  EXPECT_TRUE(RecordFieldIsNull(rec.data(), *t.store.Fields().GetIndex(0)));
  // The strings come in key order, Name then ID, taken from a record that was never stored.
  EXPECT_EQ(tree.DecodeRecKeyBufAsStrings(t.Rec(7, "x").data()), (std::vector<std::string>{"x", "7"}));

  TQelBaseHash byName(16, 32, 16), byID(16, 4, 16);
  // The first argument selects the field by its field number (Name is 2, ID is 1). Each hash maps
  // the key part's bytes to the record address: five bytes for "alpha", four for an int32. A
  // number matching no field raises 8581.
  tree.FillHashTable(2, byName);
  tree.FillHashTable(1, byID);  // the null ID of "beta" is left out
  EXPECT_EQ(byName.Count(), 2);
  EXPECT_EQ(byName.ValueOf("alpha", 5), static_cast<int32_t>(a));
  EXPECT_EQ(byID.Count(), 1);
  const int32_t one = 1;
  EXPECT_EQ(byID.ValueOf(&one, 4), static_cast<int32_t>(a));
  EXPECT_EQ(CodeOf([&] { tree.FillHashTable(9, byID); }), 8581);
}

TEST(BTree, ReadAheadListsKeysAroundTheCursor) {
  SmallTable t({{"ixID", {"ID"}, Unique()}});
  // IDs 10 to 90 get record numbers 1 to 9, so the probe for 50 puts the cursor on record 5.
  for (int i = 1; i <= 9; ++i) t.Add(i * 10);
  TIndexItem* idx = t.store.Indexes().GetItems(0);
  struct Case {
    TReadAheadDirection dir;
    int count;
    std::vector<int32_t> recNos;
  } cases[] = {
      {rdForwards, 3, {5, 6, 7}},
      {rdBackwards, 3, {3, 4, 5}},
      {rdCenter, 4, {3, 4, 5, 6}},
      {rdForwards, 20, {5, 6, 7, 8, 9}},
      {rdNone, 3, {}},
  };
  for (const Case& c : cases) {
    auto probe = t.Rec(50, "");
    idx->CreateKeyBuffer(probe.data());
    ASSERT_EQ(idx->FullIndexSearch(stEQ), 0);
    TReadAheadBuffer rab;
    rab.Open(t.store.RecordSize(), idx->GetMaximumKeySize(), 1000);
    // Forwards starts with the current record, and backwards ends on it. Center takes records 3 to
    // 6. A count of 20 stops at the last record, 9, and rdNone lists nothing.
    idx->ListReadAheadRecords(c.dir, c.count, rab);
    std::vector<int32_t> got;
    for (int i = 0; i < rab.Count(); ++i) {
      got.push_back(rab.GetItem(i)->GetRecNo());
      // Each item carries its key and the record it points to.
      EXPECT_EQ(GetLE32(rab.GetItem(i)->GetKeyBuf() + kKeyAddrOffset), rab.GetItem(i)->GetRecAddr());
    }
    EXPECT_EQ(got, c.recNos) << c.dir;
  }
}
