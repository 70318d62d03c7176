// Table header maps, header blocks and the record store.
#include <gtest/gtest.h>

#include <functional>

#include "fake_io.h"
#include "support/error_code.h"
#include "tables/qeldataunit_readahead.h"
#include "tables/qeldataunit_record.h"
#include "tables/qeldataunit_recordmgr.h"
#include "tables/qeldataunit_tableheader.h"

using namespace qel;
using qel::test::FakeIO;

namespace {

// Gives the error code that fn ends with; the tests compare it with the codes raised by the header
// manager and the record store.
int ErrorCode(const std::function<void()>& fn) {
  return qel::testing::ErrorCodeOf(fn);
}

// Uses a fake store of 256-byte blocks. The map block is placed and the manager is given its
// address and first identifier before Open attaches the store.
struct HeaderFixture {
  FakeIO io{256, 1 << 20};
  TTableHeaderMgr mgr;
  explicit HeaderFixture(uint32_t mapAddress = kUserHeaderMapAddress, uint32_t base = kUserTableIDBase) {
    io.Place(mapAddress, kHeaderMapSize);
    mgr.SetBaseAddress(mapAddress);
    mgr.SetBaseTableID(base);
    mgr.Open(&io);
  }
};

}  // namespace

// Each region hands out identifiers counting up from its base. A deleted identifier is issued
// again by the next AddTable, and unknown identifiers fail differently for delete (8579) and open
// (8581).
TEST(TableHeaderMap, IdentifiersAreIssuedAndReused) {
  for (const auto& region : {std::pair{kUserHeaderMapAddress, kUserTableIDBase},
                             std::pair{kSystemHeaderMapAddress, kSystemTableIDBase}}) {
    const uint32_t map = region.first;
    const uint32_t base = region.second;
    HeaderFixture fx(map, base);
    EXPECT_EQ(fx.mgr.AddTable(1), base);
    EXPECT_EQ(fx.mgr.AddTable(1), base + 1);
    EXPECT_EQ(fx.mgr.AddTable(1), base + 2);
    fx.mgr.DeleteTable(base + 1);
    EXPECT_EQ(fx.mgr.AddTable(2), base + 1);
    // The new pair is appended after the pair of the third table.
    EXPECT_EQ(fx.mgr.ListTableIDs(), (std::vector<uint32_t>{base, base + 2, base + 1}));
    EXPECT_EQ(ErrorCode([&] { fx.mgr.DeleteTable(base + 50); }), 8579);
    EXPECT_EQ(ErrorCode([&] { fx.mgr.OpenTable(base + 50); }), 8581);
  }
}

TEST(TableHeaderMap, FullSetIsRefused) {
  HeaderFixture fx;
  // Every map pair is taken, so the next AddTable has no slot and is refused with 9601.
  for (int i = 0; i < kHeaderMapPairs; ++i) fx.mgr.AddTable(1);
  EXPECT_EQ(ErrorCode([&] { fx.mgr.AddTable(1); }), 9601);
}

TEST(TableHeader, FieldsCountersAndSlots) {
  HeaderFixture fx;
  uint32_t id = fx.mgr.AddTable(kMaxIndexSlots);
  EXPECT_THROW(fx.mgr.AddTable(kMaxIndexSlots + 1), EAssertionFailed);
  TTableHeader* h = fx.mgr.OpenTable(id);
  // Opening an open table returns the same object and counts a second user, so two closes are
  // needed further down.
  EXPECT_EQ(fx.mgr.OpenTable(id), h);
  EXPECT_EQ(h->GetUserCount(), 2);
  EXPECT_EQ(h->GetHeaderSize(), 256u);
  EXPECT_EQ(h->GetIndexCount(), 34u);
  EXPECT_EQ(h->GetModifiedFlag(), 1u);
  EXPECT_FALSE(h->GetDirty());

  h->SetGenerator1(77);
  EXPECT_EQ(h->GetGenerator1(), 77u);
  // Generator 1 is stored little-endian at byte 28 of the header block.
  EXPECT_EQ(GetLE32(h->GetBuffer() + 28), 77u);
  EXPECT_TRUE(h->GetDirty());
  h->WriteHeader();
  h->SetGenerator1(77);  // unchanged value keeps the header clean
  EXPECT_FALSE(h->GetDirty());
  h->WriteHeader();
  // The two writes take the modified flag from 1 to 3.
  EXPECT_EQ(h->GetModifiedFlag(), 3u);

  h->SetIndexRoot(33, 4096);
  h->SetIndexDepth(33, 3);
  // Index slots are 6 bytes each from offset 48: a 32-bit root, then a 16-bit depth. For slot 33
  // the root is at 246 and the depth at 250, inside the 256-byte header. Slots 34 and -1 are out
  // of range.
  EXPECT_EQ(GetLE32(h->GetBuffer() + 48 + 6 * 33), 4096u);
  EXPECT_EQ(GetLE16(h->GetBuffer() + 52 + 6 * 33), 3);
  EXPECT_EQ(ErrorCode([&] { h->GetIndexRoot(34); }), 8581);
  EXPECT_EQ(ErrorCode([&] { h->SetIndexDepth(-1, 1); }), 8581);

  fx.mgr.CloseTable(h);
  // Only the second close, which drops the user count to zero, writes the dirty header; reopening
  // then reads depth 3 back from the store.
  fx.mgr.CloseTable(h);  // last close writes the dirty header
  EXPECT_EQ(fx.mgr.OpenHeaderCount(), 0);
  TTableHeader* again = fx.mgr.OpenTable(id);
  EXPECT_EQ(again->GetIndexDepth(33), 3);
  EXPECT_EQ(ErrorCode([&] { fx.mgr.CloseTable(nullptr); }), 8581);
}

TEST(TableHeader, ReadNotifiesOnlyWhenCounterMoved) {
  HeaderFixture fx;
  uint32_t id = fx.mgr.AddTable(1);
  TTableHeader* h = fx.mgr.OpenTable(id);
  // notifies_ counts reads that find the counter at bytes 4..7 changed; the first read always
  // counts.
  EXPECT_EQ(fx.io.notifies_, 1);  // first read
  h->ReadHeader();
  EXPECT_EQ(fx.io.notifies_, 1);
  // Another connection writes the header: the counter moves.
  auto& block = fx.io.Block(h->GetBaseAddress());
  // Raising the stored counter stands for a write by another connection, so the next read counts.
  PutLE32(block.data() + 4, GetLE32(block.data() + 4) + 1);
  h->ReadHeader();
  EXPECT_EQ(fx.io.notifies_, 2);
}

// Header fields damaged: table id at 0, size at 8, index count at 36. Map pairs are id then
// address, 8 bytes each. Each case gets a fresh fixture, and opening reports 8451.
TEST(TableHeader, DamagedMapsAndHeadersAreCorruption) {
  struct Damage {
    const char* what;
    std::function<void(HeaderFixture&, uint32_t headerAddr)> apply;
  } damages[] = {
      {"header size", [](HeaderFixture& fx, uint32_t a) { PutLE32(fx.io.Block(a).data() + 8, 100000); }},
      {"index count", [](HeaderFixture& fx, uint32_t a) { PutLE32(fx.io.Block(a).data() + 36, 40); }},
      {"table id", [](HeaderFixture& fx, uint32_t a) { PutLE32(fx.io.Block(a).data(), 9); }},
      {"map id outside set",
       [](HeaderFixture& fx, uint32_t) { PutLE32(fx.io.Block(kUserHeaderMapAddress).data(), 5000); }},
      {"map address 0",
       [](HeaderFixture& fx, uint32_t) { PutLE32(fx.io.Block(kUserHeaderMapAddress).data() + 4, 0); }},
      {"map duplicate id",
       [](HeaderFixture& fx, uint32_t) {
         auto* m = fx.io.Block(kUserHeaderMapAddress).data();
         // Copies the first pair over the second so that one identifier appears twice.
         PutLE32(m + 8, GetLE32(m));
         PutLE32(m + 12, GetLE32(m + 4));
       }},
  };
  for (const Damage& d : damages) {
    HeaderFixture fx;
    uint32_t id = fx.mgr.AddTable(2);
    int pos;
    uint32_t addr = fx.mgr.FindTableHeaderInMap(id, pos);
    d.apply(fx, addr);
    EXPECT_EQ(ErrorCode([&] { fx.mgr.OpenTable(id); }), 8451) << d.what;
  }
}

TEST(RecordStore, AddReadUpdateDelete) {
  FakeIO io(19);
  TRecordMgr rm;
  // The record size is not set yet, so Open is refused with 8576.
  EXPECT_EQ(ErrorCode([&] { rm.Open(&io); }), 8576);
  TInternalFieldItem* f = rm.Fields().Add();
  f->SetFieldName("N");
  f->SetDataType(ftString);
  f->SetFieldSize(5);
  rm.Fields().SetDefaultOffsets();
  rm.SetRecordSize(rm.Fields().GetRecordSize());
  rm.Open(&io);
  // Once the store is open, the record size is fixed and changing it is an assertion failure.
  EXPECT_THROW(rm.SetRecordSize(40), EAssertionFailed);
  std::vector<uint8_t> rec(rm.GetRecordSize(), 0), back(rm.GetRecordSize());
  rec[0] = 1;
  RecordSetString(rec.data(), *f, "abcd");
  uint32_t a = rm.AddRecord(rec.data());
  rm.ReadRecord(a, back.data(), true);
  EXPECT_EQ(RecordGetString(back.data(), *f), "abcd");
  RecordSetString(rec.data(), *f, "xy");
  rm.UpdateRecord(a, rec.data());
  rm.ReadRecord(a, back.data(), false);
  EXPECT_EQ(RecordGetString(back.data(), *f), "xy");
  // A damaged marker in the stored record is corruption.
  PutLE16(io.Block(a).data() + f->GetSizeMarkerOffset(), 6);
  EXPECT_EQ(ErrorCode([&] { rm.ReadRecord(a, back.data(), false); }), 8451);
  rm.DeleteRecord(a);
  // Deleting the only record gives its block back, leaving none live.
  EXPECT_EQ(io.LiveBlocks(), 0u);
}

TEST(ReadAheadBuffer, FillsReuseBuffersAndExpire) {
  TReadAheadBuffer rab;
  rab.Open(40, 20, 100);
  for (uint32_t a : {100u, 200u, 300u}) rab.Add()->SetRecAddr(a);
  rab.SetValidTimeStamp(1000);
  // With the stamp at 1000, a check at 1100 is still valid; at 1101 it is not.
  EXPECT_TRUE(rab.IsValid(1100));
  EXPECT_EQ(rab.GetNextBufferItem(200)->GetRecAddr(), 300u);
  EXPECT_EQ(rab.GetPriorBufferItem(200)->GetRecAddr(), 100u);
  EXPECT_EQ(rab.GetNextBufferItem(300), nullptr);
  EXPECT_EQ(rab.GetPriorBufferItem(100), nullptr);
  EXPECT_EQ(rab.GetBufferItem(999), nullptr);
  EXPECT_EQ(rab.Last()->GetRecAddr(), 300u);
  uint8_t* firstBuffer = rab.GetItem(0)->GetRecBuf();
  // This expiry empties the item list but keeps the three record buffers. The next Add takes the
  // first buffer again instead of allocating.
  EXPECT_FALSE(rab.IsValid(1101));  // past the period: invalidated
  EXPECT_EQ(rab.Count(), 0);
  EXPECT_EQ(rab.GetInternalBufferCount(), 3);
  rab.Add()->SetRecAddr(7);
  EXPECT_EQ(rab.GetItem(0)->GetRecBuf(), firstBuffer);  // buffers are reused
  EXPECT_EQ(rab.GetInternalBufferCount(), 3);
  // The clock may wrap: validity is measured in unsigned milliseconds.
  rab.SetValidTimeStamp(0xFFFFFFF0u);
  // 0xFFFFFFF0 to 0x10 is 32 ms in unsigned arithmetic, so the wrap stays inside the period.
  EXPECT_TRUE(rab.IsValid(0x10));
}
