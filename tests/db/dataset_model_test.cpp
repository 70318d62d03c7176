// Random operation sequences on a dataset, checked after every step against a
// plain model: the sorted keys, the active record and the BOF/EOF flags. Two
// data links of changing sizes watch the dataset; their windows must always be
// consecutive records holding the active one. QEL_MODEL_STEPS sets the length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "dbtestutil.h"

namespace qel::test {
namespace {

// Reads the step count from QEL_MODEL_STEPS. atoi gives 0 for text that is not a number, and max
// lifts that and any negative value to 1, so "abc" runs one step, while an unset variable gives
// 4000.
int Steps() {
  const char* env = std::getenv("QEL_MODEL_STEPS");
  return env ? std::max(1, std::atoi(env)) : 4000;
}

// Pairs a dataset watched by two recording links with a model of it: keys_ is the sorted key set
// the table must hold, current_ is the expected active key, and bof_/eof_ are the expected flags.
// Step applies one random operation to both, then Check compares them.
class DatasetModel {
 public:
  explicit DatasetModel(unsigned seed) : table_(IdNameFields(), 0, true), ds_(&table_), rng_(seed) {
    // Keys 10, 20 … 300 leave gaps, so keys from FreeKey (1..400) can fall before, between or
    // after them.
    for (int i = 0; i < 30; ++i) {
      const int key = 10 * (i + 1);
      table_.AddRow(key, "R" + std::to_string(key));
      keys_.insert(key);
    }
    source_.SetDataSet(&ds_);
    small_.SetBufferCount(3);
    small_.SetDataSource(&source_);
    grid_.SetBufferCount(9);
    grid_.SetDataSource(&source_);
    ds_.Open();
    AdoptFlags();
    // The model expects Open to make the smallest key active, and it takes the flags from the
    // dataset.
    current_ = keys_.empty() ? 0 : *keys_.begin();
  }

  void Step(int step) {
    // Pick is inclusive, so 0..13 gives fourteen cases, and 13 falls to the RecNo default.
    const int op = Pick(0, 13);
    std::string what;
    switch (op) {
      case 0:
        what = "First";
        ds_.First();
        // After First, BOF is always expected, and EOF only when there are no records.
        if (!keys_.empty()) current_ = *keys_.begin();
        bof_ = true;
        eof_ = keys_.empty();
        break;
      case 1:
        what = "Last";
        ds_.Last();
        if (!keys_.empty()) current_ = *keys_.rbegin();
        eof_ = true;
        bof_ = keys_.empty();
        break;
      case 2:
      case 3:
      case 4: {
        // Ops 2 and 3 are single steps forward and back, and op 4 is a jump of up to 12 either
        // way, which may be 0.
        const int distance = op == 4 ? Pick(-12, 12) : (op == 2 ? 1 : -1);
        what = "MoveBy " + std::to_string(distance);
        const int moved = ds_.MoveBy(distance);
        ExpectMove(distance, moved);
        break;
      }
      case 5: {
        const int key = FreeKey();
        what = "Insert " + std::to_string(key);
        ds_.Insert();
        ds_.FieldByName("ID")->SetAsInteger(key);
        ds_.FieldByName("NAME")->SetAsString("N" + std::to_string(key));
        // One insert in five (Pick gives 0 out of 0..4) is cancelled, so keys_ and current_ keep
        // their values.
        if (Pick(0, 4) == 0) {
          ds_.Cancel();
        } else {
          ds_.Post();
          keys_.insert(key);
          current_ = key;
        }
        AdoptFlags();
        break;
      }
      case 6: {
        if (keys_.empty()) break;
        const int key = FreeKey();
        // Changing ID moves the record to its new sorted place, and after Post the model expects
        // it to stay active there.
        what = "Edit key " + std::to_string(current_) + "->" + std::to_string(key);
        ds_.Edit();
        ds_.FieldByName("ID")->SetAsInteger(key);
        if (Pick(0, 4) == 0) {
          ds_.Cancel();
        } else {
          ds_.Post();
          keys_.erase(current_);
          keys_.insert(key);
          current_ = key;
        }
        AdoptFlags();
        break;
      }
      case 7: {
        if (keys_.empty()) break;
        what = "Delete " + std::to_string(current_);
        ds_.Delete();
        // erase returns the successor, which the model expects to become active. Deleting the
        // largest key falls back to the new last one, e.g. keys 10,20,30 with 30 deleted leave 20
        // active.
        auto it = keys_.erase(keys_.find(current_));
        if (it != keys_.end()) {
          current_ = *it;
        } else if (!keys_.empty()) {
          current_ = *keys_.rbegin();
        }
        AdoptFlags();
        break;
      }
      case 8: {
        // Resizing a link changes no model state, so Check verifies that the active record and the
        // flags survive it.
        const int count = Pick(1, 14);
        what = "Grid buffers " + std::to_string(count);
        grid_.SetBufferCount(count);
        break;
      }
      case 9: {
        const int count = Pick(1, 5);
        what = "Small buffers " + std::to_string(count);
        small_.SetBufferCount(count);
        break;
      }
      case 10: {
        what = "Locate";
        if (keys_.empty()) break;
        auto it = keys_.begin();
        std::advance(it, Pick(0, static_cast<int>(keys_.size()) - 1));
        const int key = *it + (Pick(0, 3) == 0 ? 1 : 0);  // sometimes absent
        what = "Locate " + std::to_string(key);
        const bool found = ds_.Locate("ID", TVariant(key), {});
        EXPECT_EQ(found, keys_.count(key) == 1) << what;
        // A failed Locate must leave the active record and the flags as they were, so the model is
        // left untouched.
        if (found) {
          current_ = key;
          AdoptFlags();
        }
        break;
      }
      case 11: {
        what = "Disabled moves";
        // The move and the optional resize happen with controls disabled; Check then verifies that
        // the windows are correct after EnableControls.
        ds_.DisableControls();
        const int distance = Pick(-5, 5);
        const int moved = ds_.MoveBy(distance);
        ExpectMove(distance, moved);
        if (Pick(0, 1) == 0) grid_.SetBufferCount(Pick(1, 14));
        ds_.EnableControls();
        break;
      }
      case 12:
        what = "Refresh";
        ds_.Refresh();
        AdoptFlags();
        break;
      default:
        what = "RecNo";
        if (!keys_.empty()) {
          // RecNo is 1-based, so recNo 1 maps to keys_.begin().
          const int recNo = Pick(1, static_cast<int>(keys_.size()));
          ds_.SetRecNo(recNo);
          auto it = keys_.begin();
          std::advance(it, recNo - 1);
          current_ = *it;
          AdoptFlags();
        }
        break;
    }
    Check("step " + std::to_string(step) + ": " + what);
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  int FreeKey() {
    for (;;) {
      const int key = Pick(1, 400);
      if (!keys_.count(key)) return key;
    }
  }

  // Gives the zero-based rank of a key, e.g. 2 for key 30 among 10,20,30. For an absent key it
  // returns size().
  int Position(int key) const { return static_cast<int>(std::distance(keys_.begin(), keys_.find(key))); }

  // Models MoveBy. Nothing moves at EOF going forward, at BOF going back, or for distance 0, and
  // the flags are then kept. Otherwise the target is clamped, and BOF or EOF is set only if the
  // request overshoots. With 30 keys, from rank 27 by +5, the move lands on rank 29, moved is 2
  // and eof_ is true; from rank 5 by -5, it lands on rank 0 with bof_ false, since 5-5 is not
  // below 0.
  void ExpectMove(int distance, int moved) {
    if (keys_.empty()) return;
    if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) {
      EXPECT_EQ(moved, 0);
      return;
    }
    const int from = Position(current_);
    const int to = std::clamp(from + distance, 0, static_cast<int>(keys_.size()) - 1);
    EXPECT_EQ(moved, std::abs(to - from));
    current_ = *std::next(keys_.begin(), to);
    bof_ = distance < 0 && from + distance < 0;
    eof_ = distance > 0 && from + distance >= static_cast<int>(keys_.size());
  }

  // After an edit the flags are the dataset's to choose, within what is
  // possible: BOF only on the first record, EOF only on the last.
  void AdoptFlags() {
    bof_ = ds_.GetBOF();
    eof_ = ds_.GetEOF();
  }

  // Checks in order the state, the record count, that the table's row order equals the sorted
  // keys, the active key and RecNo, the flags, and then each link's window.
  void Check(const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(ds_.GetState(), dsBrowse);
    ASSERT_EQ(ds_.GetRecordCount(), static_cast<int>(keys_.size()));
    std::vector<int> stored;
    for (int p = 0; p < table_.Count(); ++p)
      stored.push_back(static_cast<int>(table_.GetInt(table_.ImageAt(p), 0)));
    ASSERT_EQ(stored, std::vector<int>(keys_.begin(), keys_.end()));
    if (keys_.empty()) {
      EXPECT_TRUE(ds_.IsEmpty());
      EXPECT_TRUE(ds_.GetBOF() && ds_.GetEOF());
      return;
    }
    ASSERT_EQ(ActiveKey(ds_), current_);
    ASSERT_EQ(ds_.GetRecNo(), Position(current_) + 1);
    EXPECT_EQ(ds_.GetBOF(), bof_);
    EXPECT_EQ(ds_.GetEOF(), eof_);
    if (bof_) {
      EXPECT_EQ(current_, *keys_.begin());
    }
    if (eof_) {
      EXPECT_EQ(current_, *keys_.rbegin());
    }
    for (RecordingLink* link : {&small_, &grid_}) {
      const std::vector<std::string> rows = link->RowValues("ID");
      // A window holds the buffer count capped by the record count, e.g. a grid of 9 over 5
      // records shows 5 rows.
      ASSERT_EQ(static_cast<int>(rows.size()),
                std::min(link->GetBufferCount(), static_cast<int>(keys_.size())));
      // The first row must be a model key. The iterator then walks beside the rows, and the check
      // inside the loop stops a window from running past the last key.
      auto it = keys_.find(std::stoi(rows.front()));
      ASSERT_NE(it, keys_.end());
      for (const std::string& row : rows) {
        ASSERT_NE(it, keys_.end());
        ASSERT_EQ(std::stoi(row), *it++) << "a window holds consecutive records";
      }
      // GetActiveRecord indexes the link's rows, and that row must hold current_.
      ASSERT_EQ(rows[static_cast<size_t>(link->GetActiveRecord())], std::to_string(current_));
      // Clears the calls after each check, so each link's log holds only what later steps add.
      link->calls.clear();
    }
    ASSERT_EQ(ActiveKey(ds_), current_) << "reading the windows must not move the active record";
  }

  MemTable table_;
  MemDataSet ds_;
  TDataSource source_;
  RecordingLink small_;
  RecordingLink grid_;
  std::mt19937 rng_;
  std::set<int> keys_;
  int current_ = 0;
  bool bof_ = false;
  bool eof_ = false;
};

TEST(DatasetModel, RandomOperationsMatchThePlainModel) {
  // Fixed seeds make any failing sequence repeatable, and each seed starts from a fresh model.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    DatasetModel model(seed);
    const int steps = Steps();
    // ASSERT failures inside Check only return from Check, so HasFatalFailure is what stops the
    // loop at the first one.
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) model.Step(step);
  }
}

}  // namespace
}  // namespace qel::test
