// The dataset model: rows read on demand (a million-row table is never walked),
// nulls, edits through Edit/Post, following the dataset's position, and a
// random run checked against the table itself.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <random>

#include "qelgui.h"
#include "support/memdataset.h"

namespace qel::gui {
namespace {

using test::MemDataSet;
using test::MemTable;

// Two columns: an integer ID and a 20-character NAME.
std::vector<test::MemField> Fields() {
  return {{"ID", ftInteger, 0, false}, {"NAME", ftString, 20, false}};
}

QString Text(TQelDataSetModel& m, int row, int col, int role = Qt::DisplayRole) {
  return m.data(m.index(row, col), role).toString();
}

// Row i has ID i and NAME "R<i>". The source is bound and the dataset opened before the model is
// attached, so the model starts on an open dataset. The prompter scope routes error messages to
// the scripted prompter, whose Log the tests check.
struct Fixture {
  explicit Fixture(int rows) : table(Fields(), 0, true), ds(&table) {
    for (int i = 1; i <= rows; ++i) table.AddRow(i, "R" + std::to_string(i));
    source.SetDataSet(&ds);
    ds.Open();
    model.SetDataSource(&source);
  }
  // Close runs in the destructor body, before any member is destroyed.
  ~Fixture() { ds.Close(); }
  MemTable table;
  MemDataSet ds;
  TDataSource source;
  TQelDataSetModel model;
  TScriptedPrompter prompter;
  // Declared last, the scope is built after the prompter and destroyed before it.
  TPrompterScope scope{&prompter};
};

// MoveBy(5) makes ID 6, row 5, the current record. The call count taken afterwards measures only
// reads made by the model.
TEST(DataSetModel, MillionRowsAreReadOnlyWhereAsked) {
  Fixture f(1000000);
  f.ds.MoveBy(5);
  const int before = f.ds.get_record_calls;
  EXPECT_EQ(f.model.rowCount(), 1000000);
  EXPECT_EQ(f.model.columnCount(), 2);
  EXPECT_EQ(f.model.headerData(1, Qt::Horizontal).toString(), "NAME");
  EXPECT_EQ(Text(f.model, 999999, 1), "R1000000");
  EXPECT_EQ(Text(f.model, 500000, 0), "500001");
  EXPECT_EQ(Text(f.model, 0, 1), "R1");
  // Three blocks, each read by positioning and a few dozen steps.
  EXPECT_EQ(f.model.BlocksRead(), 3);
  // The bound allows at most 4 × kBlockRows record reads per block for the three blocks read.
  EXPECT_LT(f.ds.get_record_calls - before, 3 * 4 * TQelDataSetModel::kBlockRows);
  // Painting did not move the user's record.
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 6);
  EXPECT_EQ(f.model.ActiveRow(), 5);

  // Scrolling a real view to the end and to row 400000 must still read fewer than 20 blocks and
  // leave the record at ID 6.
  QTableView view;
  BindView(&view, &f.model);
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.scrollToBottom();
  QCoreApplication::processEvents();
  view.scrollTo(f.model.index(400000, 0));
  QCoreApplication::processEvents();
  EXPECT_LT(f.model.BlocksRead(), 20);
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 6);
}

// Row 0 has a null NAME, row 1 an empty one, and row 2 the literal text "(null)". Only a null
// reports kNullRole true, an invalid EditRole and an italic font. The loop checks this with row 0
// first cached and then read live.
TEST(DataSetModel, NullsShowDistinctlyFromEmptyText) {
  Fixture f(0);
  // Only ID (field 0) is set in the new image, so NAME stays null when it is added.
  auto image = f.table.NewImage();
  f.table.SetInt(image, 0, 1);
  f.table.Add(image);  // NAME null
  f.table.AddRow(2, "");
  f.table.AddRow(3, "(null)");
  f.ds.Refresh();
  ASSERT_EQ(f.model.rowCount(), 3);
  f.ds.Last();  // so that row 0 comes from the cache, rows 2 live
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_TRUE(f.model.data(f.model.index(0, 1), TQelDataSetModel::kNullRole).toBool());
    EXPECT_FALSE(f.model.data(f.model.index(0, 1), Qt::EditRole).isValid());
    EXPECT_TRUE(f.model.data(f.model.index(0, 1), Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(f.model.data(f.model.index(1, 1), TQelDataSetModel::kNullRole).toBool());
    EXPECT_TRUE(f.model.data(f.model.index(1, 1), Qt::EditRole).isValid());
    EXPECT_EQ(Text(f.model, 1, 1), "");
    EXPECT_FALSE(f.model.data(f.model.index(2, 1), TQelDataSetModel::kNullRole).toBool());
    EXPECT_FALSE(f.model.data(f.model.index(2, 1), Qt::FontRole).isValid());
    f.ds.First();  // now row 0 is read live
  }
}

// setData edits and posts in one call. The dataset ends in dsBrowse on the edited row, and the new
// text shows both from the current record and, after First(), from a freshly read block.
TEST(DataSetModel, SetDataEditsAndPostsThroughTheDataset) {
  Fixture f(100);
  EXPECT_TRUE(f.model.setData(f.model.index(70, 1), "changed"));
  EXPECT_EQ(f.ds.GetState(), dsBrowse);
  EXPECT_EQ(f.table.GetText(f.table.ImageAt(70), 1), "changed");
  EXPECT_EQ(f.model.ActiveRow(), 70);
  EXPECT_EQ(Text(f.model, 70, 1), "changed");
  f.ds.First();
  EXPECT_EQ(Text(f.model, 70, 1), "changed");  // from a fresh block
  // An invalid value stores null.
  EXPECT_TRUE(f.model.setData(f.model.index(3, 1), QVariant()));
  // An invalid QVariant writes null; the test checks the byte at NAME's offset in row 3's image is
  // zero.
  EXPECT_EQ(f.table.ImageAt(3)[static_cast<size_t>(f.table.FieldOffset(1))], 0);
  EXPECT_TRUE(f.prompter.Log().empty());
}

// Row 4 holds ID 5, so setting it to "2" collides with row 1 and Post fails. Each of the three
// failures leaves the dataset in dsBrowse with the table unchanged and logs one "error #" line.
TEST(DataSetModel, FailedEditIsShownAndLeavesNothingHalfDone) {
  Fixture f(10);
  // A duplicate key: Post fails; the edit is cancelled.
  EXPECT_FALSE(f.model.setData(f.model.index(4, 0), "2"));
  EXPECT_EQ(f.ds.GetState(), dsBrowse);
  EXPECT_EQ(f.table.GetInt(f.table.ImageAt(4), 0), 5);
  EXPECT_EQ(Text(f.model, 4, 0), "5");
  // A text that is no integer.
  EXPECT_FALSE(f.model.setData(f.model.index(6, 0), "seven"));
  EXPECT_EQ(f.ds.GetState(), dsBrowse);
  EXPECT_EQ(f.table.GetInt(f.table.ImageAt(6), 0), 7);
  // Edit refused by the dataset.
  f.ds.fail_edits = 1;
  EXPECT_FALSE(f.model.setData(f.model.index(8, 1), "x"));
  EXPECT_EQ(f.table.GetText(f.table.ImageAt(8), 1), "R9");
  ASSERT_EQ(f.prompter.Log().size(), 3u);
  for (const auto& line : f.prompter.Log()) EXPECT_EQ(line.rfind("error #", 0), 0u) << line;
}

// activeRowChanged carries the 0-based row, so Last() on 300 rows emits 299. SetActiveRow(150)
// moves the dataset to ID 151.
TEST(DataSetModel, FollowsTheDatasetAndMovesIt) {
  Fixture f(300);
  QSignalSpy spy(&f.model, &TQelDataSetModel::activeRowChanged);
  f.ds.MoveBy(10);
  ASSERT_FALSE(spy.isEmpty());
  EXPECT_EQ(spy.last().at(0).toInt(), 10);
  f.ds.Last();
  EXPECT_EQ(spy.last().at(0).toInt(), 299);
  EXPECT_TRUE(f.model.SetActiveRow(150));
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 151);
  // A pending edit shows in its row before it is posted.
  f.ds.Edit();
  f.ds.FieldByName("NAME")->SetAsString("pending");
  EXPECT_EQ(Text(f.model, 150, 1), "pending");
  f.ds.Cancel();
  EXPECT_EQ(Text(f.model, 150, 1), "R151");

  QTableView view;
  BindView(&view, &f.model);
  // Moves go both ways: the view's current index moves the dataset (row 42 is ID 43), and
  // MoveBy(3) moves the view to row 45.
  view.setCurrentIndex(f.model.index(42, 1));
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 43);
  f.ds.MoveBy(3);
  EXPECT_EQ(view.currentIndex().row(), 45);
}

// Another writer's add and remove show only after Refresh: still 50 rows, with row 0 now "R2" and
// the added row last. Closing empties the model to 0 rows and 0 columns, and reopening restores
// it.
TEST(DataSetModel, OtherUsersChangesAppearAfterRefresh) {
  Fixture f(50);
  EXPECT_EQ(Text(f.model, 49, 1), "R50");
  f.table.AddRow(1000, "new");
  f.table.Remove(f.table.IdAt(0));
  f.ds.Refresh();
  EXPECT_EQ(f.model.rowCount(), 50);
  EXPECT_EQ(Text(f.model, 0, 1), "R2");
  EXPECT_EQ(Text(f.model, 49, 1), "new");
  f.ds.Close();
  EXPECT_EQ(f.model.rowCount(), 0);
  EXPECT_EQ(f.model.columnCount(), 0);
  f.ds.Open();
  EXPECT_EQ(f.model.rowCount(), 50);
}

// With a filter the model starts at 0 rows and finds rows only through fetchMore. The filter keeps
// IDs 3, 6 … 999, which is 333 rows with row r holding ID 3 × (r + 1). So row 200 is ID 603.
// Reading row 5 after 332 checks reading backwards.
TEST(DataSetModel, FilteredDatasetDiscoversRowsByFetchMore) {
  Fixture f(1000);
  f.ds.SetOnFilterRecord(
      [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->GetAsInteger() % 3 == 0; });
  f.ds.SetFiltered(true);
  EXPECT_EQ(f.model.rowCount(), 0);
  while (f.model.canFetchMore(QModelIndex())) f.model.fetchMore(QModelIndex());
  ASSERT_EQ(f.model.rowCount(), 333);
  for (int row : {0, 100, 332, 5}) EXPECT_EQ(Text(f.model, row, 0).toInt(), 3 * (row + 1)) << row;
  EXPECT_TRUE(f.model.SetActiveRow(200));
  EXPECT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), 603);
  EXPECT_EQ(f.model.ActiveRow(), 200);
  EXPECT_TRUE(f.model.setData(f.model.index(10, 1), "ten"));
  EXPECT_EQ(Text(f.model, 10, 1), "ten");
}

// Random moves, edits through the model, changes by "another user" and reads
// of random rows; every read must equal the table. QEL_GUI_MODEL_STEPS sets the length.
TEST(DataSetModel, RandomRunAgreesWithTheTable) {
  const char* env = std::getenv("QEL_GUI_MODEL_STEPS");
  // A missing variable gives 1500 steps; a value that atoi reads as 0 or less gives 1.
  const int steps = env ? std::max(1, std::atoi(env)) : 1500;
  Fixture f(700);
  // A fixed seed makes every run repeat the same steps.
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int nextKey = 10000;
  for (int step = 0; step < steps; ++step) {
    const int n = f.table.Count();
    // Values 6 and 7 change nothing, so those steps only re-check reads.
    switch (pick(0, 7)) {
      case 0:
        f.ds.MoveBy(pick(-80, 80));
        break;
      case 1:
        pick(0, 1) ? f.ds.First() : f.ds.Last();
        break;
      case 2:
        if (n > 0) f.model.setData(f.model.index(pick(0, n - 1), 1), QString("E%1").arg(step));
        break;
      case 3:
        f.table.AddRow(nextKey++, "A" + std::to_string(step));
        f.ds.Refresh();
        break;
      case 4:
        if (n > 1) {
          f.ds.First();
          f.table.Remove(f.table.IdAt(pick(0, n - 1)));
          f.ds.Refresh();
        }
        break;
      case 5:
        if (n > 0) f.model.SetActiveRow(pick(0, n - 1));
        break;
      default:
        break;
    }
    // After every step the row count, three random NAME cells and the current record's ID must
    // match the table.
    ASSERT_EQ(f.model.rowCount(), f.table.Count()) << "step " << step;
    for (int k = 0; k < 3 && f.table.Count() > 0; ++k) {
      const int row = pick(0, f.table.Count() - 1);
      ASSERT_EQ(Text(f.model, row, 1).toStdString(), f.table.GetText(f.table.ImageAt(row), 1))
          << "step " << step << " row " << row;
    }
    const int active = f.model.ActiveRow();
    // A negative ActiveRow means no current row, and the ID check is skipped.
    if (active >= 0) {
      ASSERT_EQ(f.ds.FieldByName("ID")->GetAsInteger(), f.table.GetInt(f.table.ImageAt(active), 0));
    }
  }
  EXPECT_TRUE(f.prompter.Log().empty());
}

}  // namespace
}  // namespace qel::gui
