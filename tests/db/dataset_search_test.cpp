// Bookmarks and record filters (OnFilterRecord).
#include <gtest/gtest.h>

#include "dbtestutil.h"
#include "platform/db/dbconsts.h"

namespace qel::test {
namespace {

// Holds 100 records with keys 10..1000 in steps of 10, watched by a five-row link, so the window
// around a record can be checked.
class BookmarkTest : public ::testing::Test {
 protected:
  BookmarkTest() : table_(IdNameFields()), ds_(&table_) {
    for (int key = 10; key <= 1000; key += 10) table_.AddRow(key, "R" + std::to_string(key));
    source_.SetDataSet(&ds_);
    link_.SetBufferCount(5);
    link_.SetDataSource(&source_);
    ds_.Open();
  }

  // Walks forward from First until the key is found. An ASSERT failure only returns from GoTo, so
  // the caller must not rely on the position after one.
  void GoTo(int key) {
    ds_.First();
    while (!ds_.GetEOF() && ActiveKey(ds_) != key) ds_.Next();
    ASSERT_EQ(ActiveKey(ds_), key);
  }

  MemTable table_;
  MemDataSet ds_;
  TDataSource source_;
  RecordingLink link_;
};

TEST_F(BookmarkTest, BookmarksSurviveInsertsAndDeletesElsewhere) {
  GoTo(500);
  const TBookmark mark = ds_.GetBookmark();
  ASSERT_EQ(mark.size(), 8u);
  // The comma operator runs First before GetBookmark, so first_mark marks key 10.
  const TBookmark first_mark = (ds_.First(), ds_.GetBookmark());

  // Through the dataset: records before and after it, and a deleted neighbour.
  ds_.Append();
  // ID 495 must end up between 490 and 500, as the window checked below expects.
  ds_.FieldByName("ID")->SetAsInteger(495);
  ds_.Post();
  ds_.Insert();
  ds_.FieldByName("ID")->SetAsInteger(5);
  ds_.Post();
  GoTo(510);
  ds_.Delete();
  GoTo(490);
  ds_.Delete();
  // And by another user.
  table_.AddRow(500, "same key, later");
  table_.AddRow(1, "first now");
  table_.Remove(table_.IdAt(table_.Count() - 1));

  ds_.Last();
  ds_.GotoBookmark(mark);
  EXPECT_EQ(ActiveKey(ds_), 500);
  EXPECT_EQ(ds_.FieldByName("NAME")->GetAsString(), "R500");
  EXPECT_EQ(ds_.CompareBookmarks(ds_.GetBookmark(), mark), 0);
  EXPECT_NE(ds_.CompareBookmarks(first_mark, mark), 0);
  // 490 and 510 are deleted and 495 is added, and the second 500 follows the first, so the five
  // rows around the first 500 are 480, 495, 500, 500, 520.
  EXPECT_EQ(link_.RowValues("ID"), (std::vector<std::string>{"480", "495", "500", "500", "520"}))
      << "the bookmarked record is centred in the window";
  ds_.GotoBookmark(first_mark);
  EXPECT_EQ(ds_.FieldByName("NAME")->GetAsString(), "R10");
}

TEST_F(BookmarkTest, BookmarkOfADeletedRecordIsInvalid) {
  GoTo(300);
  const TBookmark mark = ds_.GetBookmark();
  EXPECT_TRUE(ds_.BookmarkValid(mark));
  ds_.Delete();
  EXPECT_FALSE(ds_.BookmarkValid(mark));
  GoTo(700);
  try {
    ds_.GotoBookmark(mark);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SBookmarkNotFound);
  }
  EXPECT_EQ(ActiveKey(ds_), 700) << "a failed jump leaves the dataset where it was";

  // Only the first 4 of the 8 bytes are kept, and this shorter bookmark must raise EDatabaseError.
  TBookmark short_mark(mark.begin(), mark.begin() + 4);
  EXPECT_THROW(ds_.GotoBookmark(short_mark), EDatabaseError);
  ds_.GotoBookmark({});  // no bookmark: nothing happens
  EXPECT_EQ(ActiveKey(ds_), 700);

  // New records have no bookmark until posted.
  ds_.Insert();
  // While inserting, GetBookmark is empty. After Cancel, record 700 is active again and has one.
  EXPECT_TRUE(ds_.GetBookmark().empty());
  ds_.Cancel();
  EXPECT_FALSE(ds_.GetBookmark().empty());
}

class FilterTest : public ::testing::Test {
 protected:
  FilterTest() : table_(IdNameFields()), ds_(&table_) {
    FillIdName(table_, 100);
    ds_.Open();
  }

  // Collects keys in navigation order, so with a filter on only the accepted ones appear.
  std::vector<int> VisibleKeys() {
    std::vector<int> keys;
    for (ds_.First(); !ds_.GetEOF(); ds_.Next()) keys.push_back(ActiveKey(ds_));
    return keys;
  }

  MemTable table_;
  MemDataSet ds_;
};

TEST_F(FilterTest, OnFilterRecordDecidesWhatNavigationShows) {
  int calls = 0;
  // Counts its calls, checks that it runs in dsFilter state, and accepts even IDs.
  ds_.SetOnFilterRecord([&](TDataSet* ds, bool& accept) {
    ++calls;
    EXPECT_EQ(ds->GetState(), dsFilter);
    accept = ds->FieldByName("ID")->GetAsInteger() % 2 == 0;
  });
  EXPECT_EQ(ds_.GetRecordCount(), 100) << "the handler counts only while Filtered";
  ds_.SetFiltered(true);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(ds_.GetState(), dsBrowse) << "the handler's temporary state is left again";
  EXPECT_FALSE(ds_.IsSequenced());
  EXPECT_EQ(ActiveKey(ds_), 2);
  EXPECT_EQ(ds_.GetRecordCount(), 50);
  // Among the 50 even keys, ten steps from key 2 reach 22, the eleventh visible record.
  EXPECT_EQ(ds_.MoveBy(10), 10);
  EXPECT_EQ(ActiveKey(ds_), 22);
  EXPECT_EQ(ds_.GetRecNo(), 11);
  ds_.Last();
  EXPECT_EQ(ActiveKey(ds_), 100);
  ds_.Prior();
  EXPECT_EQ(ActiveKey(ds_), 98);
  ds_.First();
  // Prior on the first visible record sets BOF and stays on key 2.
  ds_.Prior();
  EXPECT_TRUE(ds_.GetBOF());
  EXPECT_EQ(ActiveKey(ds_), 2);

  // A new handler takes effect at once.
  ds_.SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->GetAsInteger() > 95; });
  EXPECT_EQ(VisibleKeys(), (std::vector<int>{96, 97, 98, 99, 100}));
  ds_.SetFiltered(false);
  EXPECT_EQ(ds_.GetRecordCount(), 100);
  EXPECT_TRUE(ds_.IsSequenced());
}

TEST_F(FilterTest, RecordsLeavingTheFilterDisappearAfterPost) {
  ds_.SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    // Names R1, R10..R19 and R100 pass, giving twelve keys.
    accept = ds->FieldByName("NAME")->GetAsString().rfind("R1", 0) == 0;  // names starting with R1
  });
  ds_.SetFiltered(true);
  EXPECT_EQ(VisibleKeys(), (std::vector<int>{1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 100}));
  ds_.First();
  // The second visible record is key 10. Renaming it hides it, so 11 of the 12 remain.
  ds_.Next();
  ds_.Edit();
  ds_.FieldByName("NAME")->SetAsString("hidden");
  ds_.Post();
  EXPECT_EQ(ActiveKey(ds_), 11) << "the posted record left the filter; the next one takes its place";
  EXPECT_EQ(ds_.GetRecordCount(), 11);
}

TEST_F(FilterTest, NothingPassingGivesAnEmptyDataset) {
  ds_.SetOnFilterRecord([](TDataSet*, bool& accept) { accept = false; });
  ds_.SetFiltered(true);
  EXPECT_TRUE(ds_.IsEmpty());
  EXPECT_TRUE(ds_.GetBOF() && ds_.GetEOF());
  EXPECT_EQ(ds_.GetRecordCount(), 0);
  ds_.SetOnFilterRecord(nullptr);
  EXPECT_EQ(ds_.GetRecordCount(), 100) << "Filtered without a handler shows everything";
}

TEST_F(FilterTest, ErrorsInTheHandlerPropagateAndRestoreTheState) {
  ds_.SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    if (ds->FieldByName("ID")->GetAsInteger() == 50) throw EDatabaseError("bad record");
    accept = true;
  });
  ds_.SetFiltered(true);
  // Every record passes except that ID 50 throws. From key 1, 40 steps reach 41, so the next 20
  // steps run through 50 and throw.
  ds_.MoveBy(40);
  EXPECT_THROW(ds_.MoveBy(20), EDatabaseError);
  EXPECT_EQ(ds_.GetState(), dsBrowse);
  EXPECT_FALSE(ds_.GetModified());
}

}  // namespace
}  // namespace qel::test
