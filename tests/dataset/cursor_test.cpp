// The cursor's edge cases: the hidden index of a table without indexes,
// record numbers out of range, an inverted range, bookmarks of deleted
// records, lock ownership, auto-increment rules, key violations, string
// lengths, blob streams and locate.
#include <gtest/gtest.h>

#include <cstring>

#include "dataset/cursor_fixture.h"
#include "platform/rtl/streams.h"
#include "support/error_code.h"

namespace qel::test {
namespace {

using qel::testing::ErrorCodeOf;

// Each test gets a fresh database holding the "people" and "plain" tables, one host on that file
// and the cursor c_ on "people"; other cursors in a test share the same host.
class CursorTest : public ::testing::Test {
 protected:
  // The order matters: the database file must exist before the host opens it, and the cursor needs
  // the host.
  void SetUp() override {
    TTableDef people, plain;
    PeopleDef(people);
    PlainDef(plain);
    CreateDatabase(dir_.File("c.qel"), {&people, &plain});
    host_ = std::make_unique<CatalogHost>(dir_.File("c.qel"));
    c_ = std::make_unique<TestCursor>(host_.get(), "people");
  }
  // The cursor is dropped before the host's consistency check runs, and any findings text at all
  // fails the test.
  void TearDown() override {
    c_.reset();
    EXPECT_EQ(FindingsText(host_->Check()), "");
  }
  // ID is set null and AddRecord(true) is called, so the auto-increment counter assigns the ID
  // rather than the caller.
  uint32_t Add(const std::string& name, int age) {
    c_->NewRecord();
    c_->SetNull("ID");
    c_->SetStr("Name", name);
    c_->SetInt("Age", age);
    return c_->AddRecord(true);
  }
  // Walks the current index from first to last, so the result follows whatever index and range are
  // active.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (bool ok = c_->DataSetFirst(); ok; ok = c_->DataSetNext()) out.push_back(c_->Str("Name"));
    return out;
  }
  // The high age goes into the start buffer and the low age into the end buffer, because ixAge is
  // descending. For example, Range(3, 2) keeps the ages 3 and 2. Both buffers are initialized
  // before the 4-byte Age value is written into them.
  void Range(int hiAge, int loAge) {
    c_->InternalSetIndexName("ixAge");
    c_->InitializeRangeBuffers(rmRangeStart);
    c_->InitializeRangeBuffers(rmRangeEnd);
    c_->DataSetSetFieldDataToRecBuf(c_->F("Age"), 4, false, &hiAge, c_->GetRangeRecBuf(rmRangeStart));
    c_->DataSetSetFieldDataToRecBuf(c_->F("Age"), 4, false, &loAge, c_->GetRangeRecBuf(rmRangeEnd));
    c_->SetRangeOn(true);
  }

  TempDir dir_;
  std::unique_ptr<CatalogHost> host_;
  std::unique_ptr<TestCursor> c_;
};

// With no indexes defined, GetIndexNames is empty but the cursor still reports "_LogicalRecNo" as
// its index. A counts down while walking, so the order comes from insertion, not from A.
TEST_F(CursorTest, TableWithoutIndexesWalksTheHiddenIndex) {
  TestCursor p(host_.get(), "plain");
  EXPECT_EQ(p.GetIndexName(), "_LogicalRecNo");
  EXPECT_TRUE(p.GetIndexNames().empty());
  for (int i = 0; i < 5; ++i) {
    p.NewRecord();
    p.SetInt("A", 10 - i);
    p.SetStr("B", "b" + std::to_string(i));
    p.AddRecord(false);
  }
  std::vector<int> got;
  for (bool ok = p.DataSetFirst(); ok; ok = p.DataSetNext()) got.push_back(p.Int("A"));
  EXPECT_EQ(got, (std::vector<int>{10, 9, 8, 7, 6}));  // insertion order
}

// The five records have ages 0 to 4. Unranged, 0, -1, 6 and 1000 lie outside 1..5. Ranged to ages
// 3 and 2, 0, 3 and INT32_MAX lie outside 1..2. Every case must return -1 and leave the cursor
// where it was.
TEST_F(CursorTest, RecordNumbersOutsideTheRecordsLeaveTheCursor) {
  for (int i = 0; i < 5; ++i) Add("n" + std::to_string(i), i);
  c_->InternalSetIndexName("ixID");
  ASSERT_GT(c_->DataSetSetRecordNo(3), 0);
  const struct {
    int32_t n;
    bool ranged;
  } cases[] = {{0, false}, {-1, false}, {6, false}, {1000, false}, {0, true}, {3, true}, {INT32_MAX, true}};
  for (const auto& tc : cases) {
    if (tc.ranged) {
      Range(3, 2);  // ages 3, 2: two records
      ASSERT_GT(c_->DataSetSetRecordNo(1), 0);
    }
    // The ID before the failed call is the proof that the cursor did not move.
    const int32_t id = c_->Int("ID");
    EXPECT_EQ(c_->DataSetSetRecordNo(tc.n), -1) << tc.n;
    EXPECT_EQ(c_->Int("ID"), id) << tc.n;
    // Each iteration resets the range and the index, so every unranged case sees all five records
    // on ixID.
    c_->SetRangeOn(false);
    c_->InternalSetIndexName("ixID");
  }
}

// On the descending ixAge, start 1 comes after end 3, so the range is empty. Every move fails and
// the count is 0; turning the range off brings back all 5 records.
TEST_F(CursorTest, InvertedRangeHasNoRecords) {
  for (int i = 0; i < 5; ++i) Add("n" + std::to_string(i), i);
  Range(1, 3);  // descending ages: start 1 lies after end 3
  EXPECT_FALSE(c_->GetRangeValid());
  EXPECT_FALSE(c_->DataSetFirst());
  EXPECT_FALSE(c_->DataSetLast());
  EXPECT_FALSE(c_->DataSetNext());
  EXPECT_FALSE(c_->DataSetPrior());
  EXPECT_EQ(c_->GetCurrentRecordCount(), 0);
  c_->SetRangeOn(false);
  EXPECT_EQ(c_->GetCurrentRecordCount(), 5);
}

// Ages are i % 5, so each age from 0 to 4 appears twice. Range(3, 2) keeps 3, 3, 2, 2, which is 4
// records numbered 1 to 4 within the range.
TEST_F(CursorTest, RangeBoundsAndRecordNumbers) {
  for (int i = 0; i < 10; ++i) Add("n" + std::to_string(i), i % 5);
  Range(3, 2);
  EXPECT_EQ(c_->GetCurrentRecordCount(), 4);
  std::vector<int> ages;
  for (bool ok = c_->DataSetFirst(); ok; ok = c_->DataSetNext()) {
    ages.push_back(c_->Int("Age"));
    EXPECT_EQ(c_->DataSetGetRecordNo(), static_cast<int32_t>(ages.size()));
  }
  EXPECT_EQ(ages, (std::vector<int>{3, 3, 2, 2}));
  // A key search outside the range lands on its nearest end.
  c_->InitializeNewRecord(nullptr, true);
  // Age 4 lies before the range start 3 on the descending ixAge, so stGE stops at the first ranged
  // record: age 3, record number 1.
  int32_t four = 4;
  c_->DataSetSetFieldDataToRecBuf(c_->F("Age"), 4, false, &four, const_cast<uint8_t*>(c_->WorkingBuffer()));
  ASSERT_TRUE(c_->Find(stGE, ""));
  EXPECT_EQ(c_->Int("Age"), 3);
  EXPECT_EQ(c_->DataSetGetRecordNo(), 1);
  // With the working buffer cleared again, an exact search on ixID finds no record inside the
  // range.
  c_->InitializeNewRecord(nullptr, true);
  EXPECT_FALSE(c_->Find(stEQ, "ixID"));
}

// Names a to e with ages 0 to 4. On ixName, record 3 is "c". The second cursor deletes "c", so the
// bookmark becomes invalid, yet it still positions on the next key, "d".
TEST_F(CursorTest, BookmarkOfDeletedRecordLandsOnNearest) {
  TestCursor other(host_.get(), "people");
  for (int i = 0; i < 5; ++i) Add(std::string(1, static_cast<char>('a' + i)), i);
  c_->InternalSetIndexName("ixName");
  ASSERT_GT(c_->DataSetSetRecordNo(3), 0);  // "c"
  const std::vector<uint8_t> bm = c_->Bookmark();
  other.InternalSetIndexName("ixName");
  ASSERT_GT(other.DataSetSetRecordNo(3), 0);
  ASSERT_EQ(other.Str("Name"), "c");
  ASSERT_EQ(other.DeleteRecord(nullptr), 0);
  EXPECT_FALSE(c_->CheckBookMarkValid(bm.data()));
  ASSERT_TRUE(c_->DataSetSetToBookmark(bm.data()));
  EXPECT_EQ(c_->Str("Name"), "d");
  // From anywhere else too: the bookmark's key, not the cursor's last
  // position, decides where it lands.
  for (int32_t from : {1, 2, 3, 4}) {
    ASSERT_GT(c_->DataSetSetRecordNo(from), 0) << from;
    ASSERT_TRUE(c_->DataSetSetToBookmark(bm.data())) << from;
    EXPECT_EQ(c_->Str("Name"), "d") << "from " << from;
    // After the delete, ixName holds a, b, d, e, so "d" is record 3 whichever record the cursor
    // started from.
    EXPECT_EQ(c_->DataSetGetRecordNo(), 3) << "from " << from;
  }
  // Every record gone: false, no error.
  while (other.DataSetFirst()) ASSERT_EQ(other.DeleteRecord(nullptr), 0);
  // With every record deleted there is nothing to land on, so the call returns false instead of
  // raising an error.
  EXPECT_FALSE(c_->DataSetSetToBookmark(bm.data()));
  const uint8_t zero[8] = {};
  EXPECT_FALSE(c_->DataSetSetToBookmark(zero));
  EXPECT_FALSE(c_->CheckBookMarkValid(zero));
}

// Add and DataSetFirst run inside the table lock taken by LockTable and leave it held. After
// UnlockTable, a plain DataSetFirst leaves no read lock behind.
TEST_F(CursorTest, OperationUnderHeldLockNeitherTakesNorReleases) {
  Add("a", 1);
  c_->LockTable();
  EXPECT_TRUE(c_->GetWriteLocked());
  Add("b", 2);
  EXPECT_TRUE(c_->DataSetFirst());
  EXPECT_EQ(c_->GetTotalRecordCount(), 2);
  EXPECT_TRUE(c_->GetWriteLocked());
  c_->UnlockTable();
  EXPECT_FALSE(c_->GetReadLocked());
  c_->DataSetFirst();
  EXPECT_FALSE(c_->GetReadLocked());
}

// The cases run in order, and each depends on the counter left by the one before. Null with assign
// gives 1. Explicit 10 lifts the counter to 10. Explicit 5 is stored as given, but the counter
// stays at 10. With assign, the explicit 3 is ignored and 11 is used. Null without assign still
// gets 12.
TEST_F(CursorTest, AutoIncrementRules) {
  const struct {
    bool assign;
    int32_t explicitValue;  // INT32_MIN: null
    int32_t wantValue;
    uint32_t wantCounter;
  } cases[] = {
      {true, INT32_MIN, 1, 1}, {false, 10, 10, 10},        {false, 5, 5, 10},
      {true, 3, 11, 11},       {false, INT32_MIN, 12, 12},
  };
  for (const auto& tc : cases) {
    c_->NewRecord();
    if (tc.explicitValue == INT32_MIN)
      c_->SetNull("ID");
    else
      c_->SetInt("ID", tc.explicitValue);
    c_->SetStr("Name", "x");
    c_->AddRecord(tc.assign);
    EXPECT_EQ(c_->Int("ID"), tc.wantValue);
    // The header counter is read under a read lock, which is released so that the next case starts
    // unlocked.
    c_->ReadLockTable();
    EXPECT_EQ(c_->TableDef().GetTableHeader()->GetRecordAutoIncVal(), tc.wantCounter);
    c_->UnlockTable();
  }
}

// The first Add received ID 1 from the counter, so adding ID 1 explicitly collides in the unique
// ID index with 9729, and the count stays at 2.
TEST_F(CursorTest, DuplicateKeysInUniqueAndNonUniqueIndexes) {
  Add("same", 1);
  Add("same", 1);  // ixName and ixAge are not unique
  EXPECT_EQ(c_->GetTotalRecordCount(), 2);
  c_->NewRecord();
  c_->SetInt("ID", 1);
  c_->SetStr("Name", "dup");
  EXPECT_EQ(ErrorCodeOf([&] { c_->AddRecord(false); }), 9729);
  EXPECT_EQ(c_->GetTotalRecordCount(), 2);
  // An update onto another record's primary key changes nothing.
  c_->InternalSetIndexName("ixID");
  ASSERT_TRUE(c_->DataSetLast());
  c_->SetInt("ID", 1);
  c_->SetStr("Name", "changed");
  EXPECT_EQ(ErrorCodeOf([&] { c_->UpdateRecord(); }), 9729);
  // Both names are still "same", so the refused update left the stored record untouched.
  EXPECT_EQ(Names(), (std::vector<std::string>{"same", "same"}));
}

// A fresh cursor on an empty table has no current record to update.
TEST_F(CursorTest, UpdateWithoutCurrentRecordIs8710) {
  EXPECT_EQ(ErrorCodeOf([&] { c_->UpdateRecord(); }), 8710);
}

// Both cursors read the same record. The other cursor then stores Age 2. c_ sets Age back to the
// value it read, so its key values match what it read, but the record changed underneath it: 8708.
// The reread shows 2, so c_ wrote nothing.
TEST_F(CursorTest, StaleUpdateWithUnchangedKeysIs8708) {
  Add("a", 1);
  TestCursor other(host_.get(), "people");
  ASSERT_TRUE(c_->DataSetFirst());
  ASSERT_TRUE(other.DataSetFirst());
  other.SetInt("Age", 2);  // not a key of ixID or ixName; ixAge changes
  other.UpdateRecord();
  c_->SetInt("Age", 1);  // same key values as read
  EXPECT_EQ(ErrorCodeOf([&] { c_->UpdateRecord(); }), 8708);
  ASSERT_TRUE(c_->DataSetFirst());
  EXPECT_EQ(c_->Int("Age"), 2);
}

// Writing "xy" over the stored "abcdefghij" must zero every byte after the second one, so no tail
// of the old value survives in the working buffer.
TEST_F(CursorTest, StringValuesAreZeroFilledAndBounded) {
  Add("abcdefghij", 1);
  ASSERT_TRUE(c_->DataSetFirst());
  c_->SetStr("Name", "xy");
  const TInternalFieldItem& f = c_->FieldAt(c_->F("Name"));
  const uint8_t* data = c_->WorkingBuffer() + f.GetDataOffset();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "xy");
  for (int i = 2; i < f.GetFieldSize(); ++i) EXPECT_EQ(data[i], 0) << i;
  const struct {
    int32_t len;
    int code;
  } cases[] = {{20, 0}, {21, 8581}, {-1, 8581}, {0, 0}};
  // Forty bytes of source, so even the 21-byte case has data behind its pointer.
  const std::string src(40, 'q');
  for (const auto& tc : cases)
    EXPECT_EQ(ErrorCodeOf([&] { c_->DataSetSetFieldData(c_->F("Name"), tc.len, false, src.data()); }),
              tc.code)
        << tc.len;
  // Reading gives back exactly the stored length, zero-filled to the field.
  c_->SetStr("Name", "xy");
  // The buffer is prefilled with 'Z'. Building the string up to the first zero byte therefore
  // proves that a zero follows "xy".
  std::vector<char> out(static_cast<size_t>(f.GetFieldSize()), 'Z');
  bool isNull = true;
  ASSERT_TRUE(c_->DataSetGetFieldData(c_->F("Name"), isNull, out.data()));
  EXPECT_EQ(std::string(out.data()), "xy");
  // A short fixed value: the rest zero, the source not read further.
  const int16_t one = 1;
  // Two bytes are written into the 4-byte Age, and the remaining bytes are zeroed, so reading back
  // gives 1.
  c_->DataSetSetFieldData(c_->F("Age"), 2, false, &one);
  EXPECT_EQ(c_->Int("Age"), 1);
  // Note is read and written through streams; setting its data directly is refused with 8581.
  EXPECT_EQ(ErrorCodeOf([&] { c_->DataSetSetFieldData(c_->F("Note"), 1, false, "x"); }), 8581);
}

TEST_F(CursorTest, BlobStreamsCreateReplaceAndDelete) {
  Add("a", 1);
  ASSERT_TRUE(c_->DataSetFirst());
  // Each write stores the record, so the following read sees the stored value rather than a
  // pending one.
  auto write = [&](const std::string& s) {
    TMemoryStream m;
    m.Write(s.data(), static_cast<int64_t>(s.size()));
    c_->DataSetSetFieldStream(c_->F("Note"), false, m);
    c_->UpdateRecord();
  };
  auto read = [&](bool& isNull) {
    TMemoryStream m;
    c_->DataSetGetFieldStream(c_->F("Note"), isNull, m);
    std::string s(static_cast<size_t>(m.GetSize()), '\0');
    m.Read(s.data(), m.GetSize());
    return s;
  };
  // The sequence traces the blob's life: null at first, then 5000 bytes create the value, "short"
  // replaces it, and an empty stream deletes it, setting the null flag in the working buffer too.
  bool isNull = false;
  EXPECT_EQ(read(isNull), "");
  EXPECT_TRUE(isNull);
  write(std::string(5000, 'z'));  // non-empty into a null field creates the value
  EXPECT_EQ(read(isNull), std::string(5000, 'z'));
  EXPECT_FALSE(isNull);
  write("short");
  EXPECT_EQ(read(isNull), "short");
  write("");  // an empty stream deletes the value and nulls the field
  EXPECT_EQ(read(isNull), "");
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(c_->GetIsFieldNullFromRecBuf(c_->WorkingBuffer(), c_->F("Note")));
  TMemoryStream m;
  // Name is not a stream field: writing a stream to it gives 10753, reading one gives 8581.
  EXPECT_EQ(ErrorCodeOf([&] { c_->DataSetSetFieldStream(c_->F("Name"), false, m); }), 10753);
  EXPECT_EQ(ErrorCodeOf([&] { c_->DataSetGetFieldStream(c_->F("Name"), isNull, m); }), 8581);
}

TEST_F(CursorTest, BlobCacheServesAndIsClearedByChanges) {
  Add("a", 1);
  ASSERT_TRUE(c_->DataSetFirst());
  TMemoryStream m;
  m.Write("cached", 6);
  c_->DataSetSetFieldStream(c_->F("Note"), false, m);
  c_->UpdateRecord();
  // Caching is switched on after the update, so the read that follows is the one that fills the
  // cache with a single entry.
  c_->SetBlobCaching(true);
  bool isNull = false;
  TMemoryStream out;
  c_->DataSetGetFieldStream(c_->F("Note"), isNull, out);
  EXPECT_EQ(c_->BlobCacheCount(), 1);
  TestCursor other(host_.get(), "people");
  ASSERT_TRUE(other.DataSetFirst());
  TMemoryStream m2;
  m2.Write("fresh", 5);
  other.DataSetSetFieldStream(other.F("Note"), false, m2);
  other.UpdateRecord();
  ASSERT_TRUE(c_->DataSetRefresh(nullptr, true));  // the lock sees the change
  // The refresh emptied the cache, so the next read returns "fresh" from the table, not the cached
  // "cached".
  EXPECT_EQ(c_->BlobCacheCount(), 0);
  c_->DataSetGetFieldStream(c_->F("Note"), isNull, out);
  std::string s(static_cast<size_t>(out.GetSize()), '\0');
  out.Read(s.data(), out.GetSize());
  EXPECT_EQ(s, "fresh");
}

// The data: bob 30, amy 40, cat 30, and a fourth record with a null Name and age 50.
TEST_F(CursorTest, LocateWithAndWithoutUsableIndex) {
  Add("bob", 30);
  Add("amy", 40);
  Add("cat", 30);
  c_->NewRecord();
  c_->SetNull("ID");
  c_->SetNull("Name");
  c_->SetInt("Age", 50);
  c_->AddRecord(true);
  // The search buffer has the working buffer's size and is zeroed before each case, so values left
  // from an earlier case cannot leak into the next.
  std::vector<uint8_t> search(static_cast<size_t>(c_->GetWorkingBufferSize()), 0);
  std::vector<uint8_t> result(search.size(), 0);
  auto setAge = [&](int32_t age) {
    c_->DataSetSetFieldDataToRecBuf(c_->F("Age"), 4, false, &age, search.data());
  };
  auto setName = [&](const std::string& n) {
    // The marker "<null>" stands for a null Name rather than that literal text.
    if (n == "<null>")
      c_->DataSetSetFieldDataToRecBuf(c_->F("Name"), 0, true, nullptr, search.data());
    else
      c_->DataSetSetFieldDataToRecBuf(c_->F("Name"), static_cast<int32_t>(n.size()), false, n.data(),
                                      search.data());
  };
  const struct {
    const char* index;
    std::vector<std::string> fields;
    std::string name;
    int32_t age;
    bool partial, ci;
    std::string want;  // "" = not found
  } cases[] = {
      {"ixName", {"Name"}, "cat", 0, false, false, "cat"},
      {"ixID", {"Name"}, "cat", 0, false, false, "cat"},           // Name leads no index used: scan
      {"ixID", {"Age", "Name"}, "cat", 30, false, false, "cat"},   // no leading key field searched
      {"ixAge", {"Age", "Name"}, "cat", 30, false, false, "cat"},  // both key fields
      {"ixAge", {"Name", "Age"}, "bob", 30, false, false, "bob"},  // reordered to key order
      {"ixName", {"Name"}, "ca", 0, true, false, "cat"},           // partial
      {"ixName", {"Name"}, "CAT", 0, false, true, "cat"},          // case-insensitive, index is not
      {"ixName", {"Name"}, "dog", 0, false, false, ""},
      {"ixAge", {"Age"}, "", 35, false, false, ""},
      {"ixName", {"Name"}, "<null>", 0, false, false, "<null>"},  // null search value: before all keys
  };
  for (const auto& tc : cases) {
    std::fill(search.begin(), search.end(), 0);
    setName(tc.name);
    setAge(tc.age);
    TQelDataSet::TLocateFlags flags;
    flags.PartialKey = tc.partial;
    flags.CaseInsensitive = tc.ci;
    const bool found = c_->DoLocate(tc.index, search.data(), result.data(), tc.fields, flags, true, true);
    EXPECT_EQ(found, !tc.want.empty()) << tc.index << " " << tc.name;
    if (found) {
      EXPECT_EQ(c_->Str("Name"), tc.want) << tc.index << " " << tc.name;
      // The null-name case must land on the age-50 record. A case with age 0 did not search by
      // age, so the age is compared with itself.
      EXPECT_EQ(c_->Int("Age"), tc.name == "<null>" ? 50 : (tc.age ? tc.age : c_->Int("Age")));
    }
  }
  // An unknown field name gives 10116 and an unknown index name gives 9997.
  EXPECT_EQ(
      ErrorCodeOf([&] { c_->DoLocate("ixName", search.data(), result.data(), {"Nope"}, {}, true, false); }),
      10116);
  EXPECT_EQ(
      ErrorCodeOf([&] { c_->DoLocate("ixNope", search.data(), result.data(), {"Name"}, {}, true, false); }),
      9997);
}

// Each cursor is constructed inside the lambda so that an error from its constructor is caught. A
// null host gives 10112; an empty or unknown table name gives 10024.
TEST_F(CursorTest, OpenErrors) {
  const struct {
    bool host;
    std::string table;
    int code;
  } cases[] = {{false, "people", 10112}, {true, "", 10024}, {true, "missing", 10024}};
  for (const auto& tc : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { TestCursor c(tc.host ? host_.get() : nullptr, tc.table); }), tc.code)
        << tc.table;
  }
}

}  // namespace
}  // namespace qel::test
