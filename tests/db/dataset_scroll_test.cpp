// Scrolling the window of record buffers: RecNo, BOF/EOF, the active record
// and the records a grid-sized data link sees, over 10,000 records.
#include <gtest/gtest.h>

#include "dbtestutil.h"

namespace qel::test {
namespace {

constexpr int kRecords = 10000;
constexpr int kGridRows = 7;

class ScrollTest : public ::testing::Test {
 protected:
  ScrollTest() : table_(IdNameFields()), ds_(&table_) {
    FillIdName(table_, kRecords);
    source_.SetDataSet(&ds_);
    link_.SetBufferCount(kGridRows);
    link_.SetDataSource(&source_);
    ds_.Open();
  }

  // The link sees consecutive records around the active one, and the active
  // record is among them.
  void ExpectWindowAround(int key) {
    ASSERT_EQ(ActiveKey(ds_), key);
    const std::vector<std::string> rows = link_.RowValues("ID");
    ASSERT_EQ(static_cast<int>(rows.size()), std::min(kGridRows, table_.Count()));
    // The rows are the table's records from the first row's on, in order.
    int p = 0;
    while (p < table_.Count() && table_.GetInt(table_.ImageAt(p), 0) != std::stoi(rows.front())) ++p;
    for (size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(std::stoi(rows[i]), table_.GetInt(table_.ImageAt(p + static_cast<int>(i)), 0));
    ASSERT_EQ(rows[static_cast<size_t>(link_.GetActiveRecord())], std::to_string(key));
    ASSERT_EQ(ActiveKey(ds_), key) << "reading the rows must not move the active record";
  }

  MemTable table_;
  MemDataSet ds_;
  TDataSource source_;
  RecordingLink link_;
};

TEST_F(ScrollTest, ForwardOverAllRecordsFetchesEachRecordOnce) {
  EXPECT_EQ(ds_.GetBufferCount(), kGridRows);
  ds_.First();
  ds_.get_record_calls = 0;
  ds_.set_to_record_calls = 0;
  for (int key = 1; key <= kRecords; ++key) {
    ASSERT_EQ(ActiveKey(ds_), key);
    ASSERT_EQ(ds_.GetRecNo(), key);
    ASSERT_EQ(ds_.GetBOF(), key == 1);
    ASSERT_FALSE(ds_.GetEOF());
    ds_.Next();
  }
  EXPECT_TRUE(ds_.GetEOF());
  EXPECT_FALSE(ds_.GetBOF());
  EXPECT_EQ(ActiveKey(ds_), kRecords);
  EXPECT_EQ(ds_.GetRecNo(), kRecords);
  // One fetch per record past the first window, plus the failed one at the end.
  EXPECT_EQ(ds_.get_record_calls, kRecords - kGridRows + 1);
  EXPECT_EQ(ds_.set_to_record_calls, 0);
  ExpectWindowAround(kRecords);
}

TEST_F(ScrollTest, BackwardOverAllRecords) {
  ds_.Last();
  EXPECT_TRUE(ds_.GetEOF());
  ExpectWindowAround(kRecords);
  for (int key = kRecords; key >= 1; --key) {
    ASSERT_EQ(ActiveKey(ds_), key);
    ASSERT_EQ(ds_.GetRecNo(), key);
    ASSERT_EQ(ds_.GetEOF(), key == kRecords);
    ASSERT_FALSE(ds_.GetBOF());
    ds_.Prior();
  }
  EXPECT_TRUE(ds_.GetBOF());
  EXPECT_EQ(ActiveKey(ds_), 1);
  ExpectWindowAround(1);
}

TEST_F(ScrollTest, MoveByLandsOnTheRightRecord) {
  struct Case {
    int start;
    int distance;
    int moved;
    int key;
    bool bof;
    bool eof;
  };
  const Case cases[] = {
      {1, 0, 0, 1, true, false},                   // nothing asked: First's BOF stays
      {1, 3, 3, 4, false, false},                  // inside the window
      {1, kGridRows, kGridRows, 8, false, false},  // just past the window
      {1, 2500, 2500, 2501, false, false},         // far forward
      {5000, -4999, 4999, 1, false, false},        // back onto the first record
      {5000, -5000, 4999, 1, true, false},         // one past the start
      {9995, 10, 5, kRecords, false, true},        // runs into the end
      {kRecords, 1, 0, kRecords, false, true},
      {1, -1, 0, 1, true, false},
      {3, kRecords, kRecords - 3, kRecords, false, true},
      {kRecords, -kRecords, kRecords - 1, 1, true, false},
      {6000, -1, 1, 5999, false, false},
      {6000, 1, 1, 6001, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " distance " + std::to_string(c.distance));
    if (c.start == kRecords) {
      ds_.Last();
    } else {
      ds_.First();
      ds_.MoveBy(c.start - 1);
    }
    ASSERT_EQ(ActiveKey(ds_), c.start);
    EXPECT_EQ(ds_.MoveBy(c.distance), c.moved);
    EXPECT_EQ(ActiveKey(ds_), c.key);
    EXPECT_EQ(ds_.GetRecNo(), c.key);
    EXPECT_EQ(ds_.GetBOF(), c.bof);
    EXPECT_EQ(ds_.GetEOF(), c.eof);
    ExpectWindowAround(c.key);
  }
}

TEST_F(ScrollTest, AlternatingDirectionsKeepTheWindowConsistent) {
  ds_.First();
  int key = 1;
  // A zigzag that crosses window edges in both directions.
  const int steps[] = {5, -3, 9, -9, 1, 1, 1, -7, 20, -2, -2, -2, -2, -2, 13};
  for (int round = 0; round < 40; ++round) {
    for (int step : steps) {
      const int expected = std::clamp(key + step, 1, kRecords);
      ds_.MoveBy(step);
      key = expected;
      ASSERT_EQ(ActiveKey(ds_), key);
    }
    ExpectWindowAround(key);
    ASSERT_EQ(ds_.GetRecNo(), key);
  }
}

TEST_F(ScrollTest, SetRecNoCentersTheWindow) {
  ds_.SetRecNo(5000);
  ExpectWindowAround(5000);
  EXPECT_EQ(link_.GetActiveRecord(), (kGridRows - 1) / 2);
  ds_.SetRecNo(kRecords + 1);  // out of range: nothing happens
  EXPECT_EQ(ActiveKey(ds_), 5000);
  ds_.SetRecNo(2);
  ExpectWindowAround(2);
}

TEST_F(ScrollTest, ResyncShowsChangesMadeOutside) {
  ds_.SetRecNo(100);
  ASSERT_EQ(ActiveKey(ds_), 100);
  const int active_row = link_.GetActiveRecord();
  ASSERT_EQ(active_row, 3);

  // Another user: removes 101, renames 99, adds a second 100 and a 98.
  table_.Remove(table_.IdAt(100));
  std::vector<std::uint8_t> image = table_.ImageAt(98);
  const std::int64_t id99 = table_.IdAt(98);
  table_.SetText(image, 1, "changed");
  table_.Update(id99, image);
  table_.AddRow(100, "second hundred");
  table_.AddRow(98, "second 98");

  // The window still shows what was read before; Resync re-reads it around
  // the active record once the cursor is brought back to it.
  EXPECT_EQ(ds_.GetRecordCount(), kRecords + 1);
  EXPECT_EQ(link_.RowValues("NAME")[2], "R99");
  ds_.UpdateCursorPos();
  ds_.Resync({});
  EXPECT_EQ(ActiveKey(ds_), 100);
  EXPECT_EQ(link_.GetActiveRecord(), active_row) << "Resync keeps the active record's place";
  const std::vector<std::string> ids = link_.RowValues("ID");
  const std::vector<std::string> names = link_.RowValues("NAME");
  const int at = link_.GetActiveRecord();
  EXPECT_EQ(names[static_cast<size_t>(at)], "R100");
  EXPECT_EQ(ids[static_cast<size_t>(at + 1)], "100");
  EXPECT_EQ(names[static_cast<size_t>(at + 1)], "second hundred");
  EXPECT_EQ(ids[static_cast<size_t>(at + 2)], "102");
  EXPECT_EQ(names[static_cast<size_t>(at - 1)], "changed");
  EXPECT_EQ(names[static_cast<size_t>(at - 2)], "second 98");
}

TEST_F(ScrollTest, RefreshAfterTheActiveRecordWasDeletedOutside) {
  ds_.First();
  ds_.MoveBy(499);
  ASSERT_EQ(ActiveKey(ds_), 500);
  table_.Remove(table_.IdAt(499));
  ds_.Refresh();
  EXPECT_EQ(ActiveKey(ds_), 501) << "the next record takes the deleted one's place";
  ExpectWindowAround(501);

  // At the very end the prior record is shown instead.
  ds_.Last();
  table_.Remove(table_.IdAt(table_.Count() - 1));
  ds_.Refresh();
  EXPECT_EQ(ActiveKey(ds_), kRecords - 1);
}

TEST_F(ScrollTest, GrowingAndShrinkingTheLinkKeepsTheActiveRecord) {
  ds_.First();
  ds_.MoveBy(49);
  ASSERT_EQ(ActiveKey(ds_), 50);
  link_.SetBufferCount(20);
  EXPECT_EQ(ds_.GetBufferCount(), 20);
  EXPECT_EQ(ActiveKey(ds_), 50);
  EXPECT_EQ(link_.GetRecordCount(), 20);
  link_.SetBufferCount(3);
  EXPECT_EQ(ds_.GetBufferCount(), 3);
  EXPECT_EQ(ActiveKey(ds_), 50);
  const std::vector<std::string> rows = link_.RowValues("ID");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "50"), rows.end());
  ds_.Next();
  EXPECT_EQ(ActiveKey(ds_), 51);
}

TEST(ScrollSmall, EmptyAndSingleRecordDatasets) {
  MemTable table(IdNameFields());
  MemDataSet ds(&table);
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.GetBOF());
  EXPECT_TRUE(ds.GetEOF());
  EXPECT_EQ(ds.MoveBy(5), 0);
  ds.Last();
  EXPECT_TRUE(ds.GetBOF() && ds.GetEOF());
  EXPECT_EQ(ds.GetRecNo(), 0);
  EXPECT_TRUE(ds.FieldByName("ID")->GetIsNull());
  ds.Close();

  table.AddRow(7, "only");
  ds.Open();
  EXPECT_TRUE(ds.GetBOF());
  EXPECT_FALSE(ds.GetEOF());
  ds.Next();
  EXPECT_TRUE(ds.GetEOF());
  EXPECT_EQ(ActiveKey(ds), 7);
  ds.Prior();
  EXPECT_TRUE(ds.GetBOF());
  EXPECT_EQ(ActiveKey(ds), 7);
}

}  // namespace
}  // namespace qel::test
