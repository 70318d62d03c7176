// A random run of cursor operations against an in-memory model: inserts,
// updates of key and non-key fields, deletes, moves in every index, ranges,
// bookmarks and blob writes; after every step group the cursor must give the
// model's rows in every index order, both directions, with the same record
// numbers. QEL_CURSOR_RANDOM_OPS sets the number of operations (default a
// short run; 100000 by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>

#include "dataset/cursor_fixture.h"
#include "platform/rtl/streams.h"

namespace qel::test {
namespace {

// One model record. The key is the ID, held outside the row, in the model map.
struct Row {
  std::string name;  // "" = null is not used: names are never null
  int32_t age;
  std::string note;  // empty = null
};

// Order of each index over (id, row).
std::vector<int32_t> ModelOrder(const std::map<int32_t, Row>& m, const std::string& index) {
  // A std::map yields ascending IDs, which is ixID's order and also the tie order that the stable
  // sorts below keep.
  std::vector<int32_t> ids;
  for (const auto& [id, r] : m) ids.push_back(id);
  if (index == "ixName") {
    // The sort is stable, so equal names stay in ascending ID order, which is what the cursor must
    // give for ties in ixName.
    std::stable_sort(ids.begin(), ids.end(),
                     [&](int32_t a, int32_t b) { return m.at(a).name < m.at(b).name; });
  } else if (index == "ixAge") {
    // Age descending, then name ascending, then ID descending. For example, IDs 3 and 7 with age 5
    // and name "ab" come out as 7, then 3.
    std::stable_sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
      const Row &x = m.at(a), &y = m.at(b);
      if (x.age != y.age) return x.age > y.age;
      if (x.name != y.name) return x.name < y.name;
      // A descending index orders its hidden logical-number component descending too.
      return a > b;
    });
  }
  return ids;
}

// Walks the index forwards, expecting record numbers 1..n, and backwards, expecting n..1 (after
// DataSetLast got has size 1, so the expected number is n). The size cap ends a walk that never
// stops.
void ExpectOrder(TestCursor& c, const std::map<int32_t, Row>& m, const std::string& index, uint64_t step) {
  c.InternalSetIndexName(index);
  const std::vector<int32_t> want = ModelOrder(m, index);
  std::vector<int32_t> got;
  std::vector<int32_t> recNos;
  for (bool ok = c.DataSetFirst(); ok; ok = c.DataSetNext()) {
    got.push_back(c.Int("ID"));
    recNos.push_back(c.DataSetGetRecordNo());
    ASSERT_LE(got.size(), want.size() + 1) << "step " << step;
  }
  ASSERT_EQ(got, want) << index << " forwards, step " << step;
  for (size_t i = 0; i < recNos.size(); ++i) ASSERT_EQ(recNos[i], static_cast<int32_t>(i + 1)) << index;
  got.clear();
  for (bool ok = c.DataSetLast(); ok; ok = c.DataSetPrior()) {
    got.push_back(c.Int("ID"));
    ASSERT_EQ(c.DataSetGetRecordNo(), static_cast<int32_t>(want.size() - got.size() + 1)) << index;
  }
  std::reverse(got.begin(), got.end());
  ASSERT_EQ(got, want) << index << " backwards, step " << step;
  ASSERT_EQ(c.GetTotalRecordCount(), static_cast<int32_t>(want.size()));
}

// Returns "" for a null note, matching the model's convention that an empty note means null.
std::string NoteOf(TestCursor& c) {
  TMemoryStream s;
  bool isNull = false;
  c.DataSetGetFieldStream(c.F("Note"), isNull, s);
  std::string out(static_cast<size_t>(s.GetSize()), '\0');
  s.Read(out.data(), s.GetSize());
  return isNull ? std::string() : out;
}

void SetNote(TestCursor& c, const std::string& note) {
  TMemoryStream s;
  s.Write(note.data(), static_cast<int64_t>(note.size()));
  c.DataSetSetFieldStream(c.F("Note"), false, s);
}

// A fixed seed makes any failing run repeat exactly; the environment variable only changes how
// many steps run.
TEST(CursorModel, RandomOperationsAgreeWithModel) {
  const char* env = std::getenv("QEL_CURSOR_RANDOM_OPS");
  const uint64_t ops = env ? std::strtoull(env, nullptr, 10) : 1500;
  TempDir dir;
  TTableDef def;
  PeopleDef(def);
  CreateDatabase(dir.File("m.qel"), {&def});
  CatalogHost host(dir.File("m.qel"));
  TestCursor c(&host, "people");
  std::map<int32_t, Row> model;
  std::mt19937 rng(12345);
  // Yields a value from 0 to n-1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Names of 1 to 4 letters drawn from a, b and c collide often, which exercises tie ordering in
  // ixName and ixAge.
  auto randName = [&] {
    std::string s;
    const int len = 1 + pick(4);
    for (int i = 0; i < len; ++i) s += static_cast<char>('a' + pick(3));
    return s;
  };
  // A quarter of the notes are null, a quarter are one letter repeated up to 3000 times, and half
  // are short "n" values.
  auto randNote = [&]() -> std::string {
    switch (pick(4)) {
      case 0:
        return {};
      case 1:
        return std::string(static_cast<size_t>(1 + pick(3000)), static_cast<char>('A' + pick(26)));
      default:
        return "n" + std::to_string(pick(1000));
    }
  };
  // Positions the cursor by an exact ID search on ixID. An assertion inside the lambda returns
  // only from the lambda, so the loop checks HasFatalFailure itself.
  auto gotoId = [&](int32_t id) {
    c.InternalSetIndexName("ixID");
    c.InitializeNewRecord(nullptr, false);
    c.SetInt("ID", id);
    ASSERT_TRUE(c.Find(stEQ, "ixID")) << id;
    ASSERT_EQ(c.Int("ID"), id);
  };
  const char* indexes[] = {"ixID", "ixName", "ixAge"};
  for (uint64_t step = 0; step < ops; ++step) {
    const int op = pick(100);
    // Out of 100: 35 inserts (always an insert while the model holds fewer than 3 rows), 25
    // updates, 15 deletes, 10 ranges, 7 bookmarks and 8 record-number moves.
    if (op < 35 || model.size() < 3) {
      Row r{randName(), pick(50), randNote()};
      c.NewRecord();
      c.SetNull("ID");
      c.SetStr("Name", r.name);
      c.SetInt("Age", r.age);
      if (!r.note.empty()) SetNote(c, r.note);
      c.AddRecord(true);
      // The ID is read back after the counter assigned it, and it must be new to the model.
      const int32_t id = c.Int("ID");
      ASSERT_EQ(model.count(id), 0u);
      model[id] = r;
      ASSERT_EQ(NoteOf(c), r.note) << "step " << step;
    } else if (op < 60) {
      auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
      gotoId(it->first);
      Row& r = it->second;
      switch (pick(3)) {
        case 0:
          r.name = randName();
          c.SetStr("Name", r.name);
          break;
        case 1:
          r.age = pick(50);
          c.SetInt("Age", r.age);
          break;
        default:
          r.note = randNote();
          SetNote(c, r.note);
          if (r.note.empty()) {
            TMemoryStream empty;
            c.DataSetSetFieldStream(c.F("Note"), true, empty);
          }
          break;
      }
      // Only one field changed, chosen at random; the update must keep the same ID.
      c.UpdateRecord();
      ASSERT_EQ(c.Int("ID"), it->first);
      ASSERT_EQ(NoteOf(c), r.note) << "step " << step;
    } else if (op < 75) {
      auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
      gotoId(it->first);
      ASSERT_EQ(c.DeleteRecord(nullptr), 0);
      model.erase(it);
    } else if (op < 85) {
      // A range on ixAge: ages in [lo, hi] (descending index: start is the higher age).
      c.InternalSetIndexName("ixAge");
      const int a = pick(50), b = pick(50);
      uint8_t* s = c.GetRangeRecBuf(rmRangeStart);
      uint8_t* e = c.GetRangeRecBuf(rmRangeEnd);
      c.InitializeRangeBuffers(rmRangeStart);
      c.InitializeRangeBuffers(rmRangeEnd);
      // For example, a = 12 and b = 30 give start 30 and end 12, so ages 12 to 30 inclusive are
      // expected.
      const int32_t startAge = std::max(a, b), endAge = std::min(a, b);
      c.DataSetSetFieldDataToRecBuf(c.F("Age"), 4, false, &startAge, s);
      c.DataSetSetFieldDataToRecBuf(c.F("Age"), 4, false, &endAge, e);
      c.SetRangeOn(true);
      std::vector<int32_t> want;
      for (int32_t id : ModelOrder(model, "ixAge"))
        if (model[id].age <= startAge && model[id].age >= endAge) want.push_back(id);
      std::vector<int32_t> got;
      for (bool ok = c.DataSetFirst(); ok; ok = c.DataSetNext()) {
        got.push_back(c.Int("ID"));
        ASSERT_EQ(c.DataSetGetRecordNo(), static_cast<int32_t>(got.size()));
      }
      // Before the assertion fails, the first differing pair is reported with its name and age, to
      // show where the orders split.
      if (got != want) {
        for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
          if (got[i] != want[i]) {
            ADD_FAILURE() << got[i] << ":" << model[got[i]].name << "/" << model[got[i]].age << " vs "
                          << want[i] << ":" << model[want[i]].name << "/" << model[want[i]].age;
            break;
          }
      }
      ASSERT_EQ(got, want) << "range step " << step;
      ASSERT_EQ(c.GetCurrentRecordCount(), static_cast<int32_t>(want.size()));
      if (!want.empty()) {
        const int k = pick(static_cast<int>(want.size()));
        ASSERT_GT(c.DataSetSetRecordNo(k + 1), 0);
        ASSERT_EQ(c.Int("ID"), want[k]);
      }
      // One past the ranged count must be refused.
      ASSERT_EQ(c.DataSetSetRecordNo(static_cast<int32_t>(want.size()) + 1), -1);
      c.SetRangeOn(false);
    } else if (op < 92) {
      // Bookmark round trip in a random index.
      auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
      gotoId(it->first);
      // The bookmark is taken in a random index. DataSetFirst moves the cursor away so that
      // returning to the bookmark is a real move.
      c.InternalSetIndexName(indexes[pick(3)]);
      const std::vector<uint8_t> bm = c.Bookmark();
      c.DataSetFirst();
      ASSERT_TRUE(c.CheckBookMarkValid(bm.data()));
      ASSERT_TRUE(c.DataSetSetToBookmark(bm.data()));
      ASSERT_EQ(c.Int("ID"), it->first);
    } else {
      // Record number positioning in a random index.
      const char* ix = indexes[pick(3)];
      c.InternalSetIndexName(ix);
      const std::vector<int32_t> order = ModelOrder(model, ix);
      // k counts from 0 and record numbers from 1. The record after it in the model's order must
      // be the next one the cursor gives.
      const int k = pick(static_cast<int>(order.size()));
      ASSERT_GT(c.DataSetSetRecordNo(k + 1), 0);
      ASSERT_EQ(c.Int("ID"), order[k]);
      ASSERT_EQ(c.DataSetGetRecordNo(), k + 1);
      if (c.DataSetNext()) {
        ASSERT_EQ(c.Int("ID"), order[k + 1]);
        ASSERT_EQ(c.DataSetGetRecordNo(), k + 2);
      }
    }
    // Every 250 steps, and after the last one, all three orders are checked, and then every row's
    // fields are checked by ID.
    if (step % 250 == 249 || step + 1 == ops) {
      for (const char* ix : indexes) ExpectOrder(c, model, ix, step);
      for (auto& [id, r] : model) {
        gotoId(id);
        ASSERT_EQ(c.Str("Name"), r.name);
        ASSERT_EQ(c.Int("Age"), r.age);
        ASSERT_EQ(NoteOf(c), r.note);
      }
    }
    // Fatal assertions in the helpers only leave the helpers, so the run stops here once one has
    // failed.
    if (HasFatalFailure()) return;
  }
  // After the whole run, the host's consistency check must report nothing.
  EXPECT_EQ(FindingsText(host.Check()), "");
}

}  // namespace
}  // namespace qel::test
