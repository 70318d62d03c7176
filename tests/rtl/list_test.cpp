// Pointer lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/lists.h"

namespace qel {
namespace {

// Turns each stored pointer back into its integer, in list order, so that whole lists compare as
// vectors.
std::vector<std::intptr_t> Values(const TList& list) {
  std::vector<std::intptr_t> v;
  for (void* p : list) v.push_back(PtrToInt(p));
  return v;
}

void Fill(TList& list, std::initializer_list<std::intptr_t> values) {
  for (auto v : values) list.Add(IntToPtr(v));
}

// Three-way comparison giving -1, 0 or 1 without subtracting, so large values cannot overflow the
// result.
int CompareInts(void* a, void* b) {
  const auto x = PtrToInt(a), y = PtrToInt(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(TList, IndexErrorsNameTheIndex) {
  TList list;
  Fill(list, {10, 20, 30});
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* message;
  };
  // Index 4 fails for Insert because Count is 3; index 3, the end, is allowed, as a later test
  // shows. Move fails on its target 3, and capacity 2 is below the count of 3.
  const std::vector<Case> cases = {
      {"get -1", [&] { list.GetItems(-1); }, "List index out of bounds (-1)"},
      {"get count", [&] { list.GetItems(3); }, "List index out of bounds (3)"},
      {"set", [&] { list.SetItems(5, nullptr); }, "List index out of bounds (5)"},
      {"delete", [&] { list.Delete(3); }, "List index out of bounds (3)"},
      {"insert past end", [&] { list.Insert(4, nullptr); }, "List index out of bounds (4)"},
      {"exchange", [&] { list.Exchange(0, 7); }, "List index out of bounds (7)"},
      {"move", [&] { list.Move(1, 3); }, "List index out of bounds (3)"},
      {"negative count", [&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
      {"capacity below count", [&] { list.SetCapacity(2); }, "List capacity out of bounds (2)"},
  };
  for (const auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
    // A failing operation must leave the list exactly as it was.
    EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{10, 20, 30})) << c.what << " changed the list";
  }
  TList empty;
  EXPECT_THROW(empty.First(), EListError);
  EXPECT_THROW(empty.Last(), EListError);
}

TEST(TList, EditingOperations) {
  TList list;
  Fill(list, {1, 2, 3, 4});
  list.Insert(0, IntToPtr(0));
  list.Insert(5, IntToPtr(5));  // at the end
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{0, 1, 2, 3, 4, 5}));
  // Move takes the item out of index 0 and reinserts it at 5, so the others shift down one place.
  list.Move(0, 5);
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{1, 2, 3, 4, 5, 0}));
  list.Move(5, 0);
  // Moving the item back first restores 0..5, so the exchange acts on that order.
  list.Exchange(1, 4);
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{0, 4, 2, 3, 1, 5}));
  // Remove returns the index the item had, or -1 if the item is absent. Extract returns the
  // pointer itself, or nullptr.
  EXPECT_EQ(list.Remove(IntToPtr(3)), 3);
  EXPECT_EQ(list.Remove(IntToPtr(42)), -1);
  EXPECT_EQ(list.Extract(IntToPtr(4)), IntToPtr(4));
  EXPECT_EQ(list.Extract(IntToPtr(42)), nullptr);
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{0, 2, 1, 5}));
  EXPECT_EQ(list.IndexOf(IntToPtr(5)), 3);
  EXPECT_EQ(PtrToInt(list.First()), 0);
  EXPECT_EQ(PtrToInt(list.Last()), 5);
  list.SetCount(6);  // grows with null entries
  list.SetItems(5, IntToPtr(9));
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{0, 2, 1, 5, 0, 9}));
  // Pack drops every null entry, including the stored value 0, because IntToPtr(0) is the null
  // pointer.
  list.Pack();
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{2, 1, 5, 9}));
  // Shrinking the count drops the entries at the tail.
  list.SetCount(2);
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{2, 1}));
  TList copy;
  copy.Assign(list);
  EXPECT_EQ(Values(copy), Values(list));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TList, NotifiesEveryAddAndRemoval) {
  struct Recorder : TList {
    std::vector<std::string> log;
    // Names are indexed by the notification's integer value, so their order must match
    // TListNotification.
    void Notify(void* item, TListNotification action) override {
      const char* names[] = {"added", "extracted", "deleted"};
      log.push_back(std::string(names[static_cast<int>(action)]) + " " + std::to_string(PtrToInt(item)));
    }
  };
  Recorder r;
  r.Add(IntToPtr(1));
  r.Add(nullptr);
  // Overwriting an entry reports the old value as deleted and then the new value as added.
  r.SetItems(1, IntToPtr(2));
  r.Extract(IntToPtr(1));
  // Clear reports only 2, since 1 was already extracted and so was not deleted.
  r.Clear();
  EXPECT_EQ(r.log, (std::vector<std::string>{"added 1", "added 0", "deleted 0", "added 2", "extracted 1",
                                             "deleted 2"}));
}

TEST(TList, SortOrdersByCompare) {
  // Fixed seeds make each run draw the same values.
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 17, 1000}) {
    for (int spread : {3, 1000000}) {  // many duplicates, and few
      TList list;
      std::vector<std::intptr_t> expected;
      for (int i = 0; i < n; ++i) {
        // Spread 3 gives values -1..1, and spread 1000000 gives values -500000..499999.
        const std::intptr_t v = static_cast<std::intptr_t>(rng() % spread) - spread / 2;
        list.Add(IntToPtr(v));
        expected.push_back(v);
      }
      list.Sort(CompareInts);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Values(list), expected) << n << " entries, spread " << spread;
    }
  }
}

TEST(TList, SortSurvivesAnInconsistentCompare) {
  // A compare that contradicts itself must not run off the list or loop.
  std::mt19937 rng(11);
  // The three compares are one that always says less, one that always says greater, and one that
  // gives random answers.
  const std::vector<std::function<int(void*, void*)>> compares = {
      [](void*, void*) { return -1; },
      [](void*, void*) { return 1; },
      [&rng](void*, void*) { return static_cast<int>(rng() % 3) - 1; },
  };
  for (const auto& compare : compares) {
    TList list;
    std::vector<std::intptr_t> values;
    for (int i = 0; i < 500; ++i) {
      list.Add(IntToPtr(i));
      values.push_back(i);
    }
    list.Sort(compare);
    // Sorting a copy and comparing it with 0..499 checks that the list is still a permutation of
    // its entries.
    std::vector<std::intptr_t> after = Values(list);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, values) << "entries lost or duplicated";
  }
}

TEST(QuickSortPositions, DeepInputsStayShallow) {
  // Patterns that push a naive quicksort to linear recursion depth.
  const int n = 200000;
  std::vector<int> v(n);
  // Odd indexes hold i and even indexes hold n - i, so a rising sequence and a falling one
  // interleave.
  for (int i = 0; i < n; ++i) v[i] = (i % 2) ? i : n - i;  // organ-pipe like
  // QuickSortPositions sorts the inclusive index range 0..n-1 only through the compare and swap
  // callbacks, which act on v by index.
  QuickSortPositions(
      0, n - 1, [&](int i, int j) { return v[i] < v[j] ? -1 : (v[i] > v[j] ? 1 : 0); },
      [&](int i, int j) { std::swap(v[i], v[j]); });
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

}  // namespace
}  // namespace qel
