// Shared containers: compound lists, sorted lists, stacks and field-name lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/qelcommon_containers.h"

namespace qel {
namespace {

using Pairs = std::vector<std::pair<std::intptr_t, std::intptr_t>>;

// Pairs each List1 entry with the List2 entry at the same index. After both sides are sorted, two
// such vectors are equal only if no pair was split, whatever order the list itself is in.
Pairs PairsOf(const TCompoundList& c) {
  Pairs v;
  for (int i = 0; i < c.Count(); ++i) v.emplace_back(c.List1()[i], c.List2()[i]);
  return v;
}

TEST(TCompoundList, SortingOneListCarriesTheOther) {
  std::mt19937 rng(3);
  TCompoundList c;
  Pairs pairs;
  for (int i = 0; i < 5000; ++i) {
    // Only 4000 distinct multiples of 4096 can come up across 5000 adds, so some addresses must
    // repeat.
    const std::intptr_t addr = static_cast<std::intptr_t>(rng() % 4000) * 4096;  // duplicates too
    c.Add(addr, i);
    pairs.emplace_back(addr, i);
  }
  c.SortList1();
  EXPECT_TRUE(c.GetSorted1());
  EXPECT_FALSE(c.GetSorted2());
  EXPECT_TRUE(std::is_sorted(c.List1().begin(), c.List1().end()));
  Pairs after = PairsOf(c);
  std::sort(after.begin(), after.end());
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(after, pairs) << "a pair was broken up";
  for (const auto& [addr, no] : pairs) {
    // With repeated addresses, IndexOfList1 may land on any one of the equal entries. So only the
    // value at the returned index is checked, not its position.
    const int at = c.IndexOfList1(addr);
    ASSERT_GE(at, 0);
    EXPECT_EQ(c.List1()[at], addr);
  }
  // 4096 * 4000 + 1 is not a multiple of 4096 and lies above the largest key, 3999 * 4096, so the
  // search must give -1.
  EXPECT_EQ(c.IndexOfList1(4096 * 4000 + 1), -1);

  // Sorting List2 clears the List1 flag. List2 held 0..4999 in the order they were added, and
  // pairs moved together, so the sort puts value i back at index i; hence 1234 is found at 1234.
  c.SortList2();
  EXPECT_FALSE(c.GetSorted1());
  EXPECT_TRUE(c.GetSorted2());
  for (int i = 0; i < c.Count(); ++i) EXPECT_EQ(c.List2()[i], i);
  EXPECT_EQ(c.IndexOfList2(1234), 1234);
}

TEST(TCompoundList, EntriesCompareAsSigned32BitValues) {
  TCompoundList c;
  const std::intptr_t high = 0x80000000u;  // a record address above 2 GiB, stored unsigned
  for (std::intptr_t v : {std::intptr_t{5}, high, std::intptr_t{-1}, std::intptr_t{0}}) c.Add(v, v);
  c.SortList1();
  // Entries are ordered by their 32-bit signed value, so 0x80000000, read as INT32_MIN, sorts
  // ahead of -1.
  EXPECT_EQ(c.List1(), (std::vector<std::intptr_t>{high, -1, 0, 5}));
  EXPECT_EQ(c.IndexOfList1(high), 0);
  // INT32_MIN has the same 32 bits as 0x80000000, so it finds the same entry at index 0.
  EXPECT_EQ(c.IndexOfList1(std::intptr_t{INT32_MIN}), 0);  // the same 32-bit value stored signed
  EXPECT_EQ(c.IndexOfList2(5), 3);                         // List2 unsorted: linear
}

TEST(TCompoundList, OrderBreakingChangesDropTheSortedFlag) {
  TCompoundList c;
  for (int v : {1, 3, 5}) c.Add(v, v);
  c.SortList1();
  // After 1, 3, 5, appending 7 keeps the run ascending and the flag stays; appending 2 breaks the
  // run. A linear search then finds 2 at index 4, behind 1, 3, 5, 7.
  c.Add(7, 0);  // keeps the order
  EXPECT_TRUE(c.GetSorted1());
  c.Add(2, 0);  // breaks it
  EXPECT_FALSE(c.GetSorted1());
  EXPECT_EQ(c.IndexOfList1(2), 4);  // found linearly
  c.SortList1();
  // The resorted List1 is 1, 2, 3, 5, 7. Writing 100 at index 0 puts it ahead of 2, which breaks
  // the order and drops the flag, while GetItems reads the same slot back.
  c.SetItems(0, 100);
  EXPECT_FALSE(c.GetSorted1());
  EXPECT_EQ(c.IndexOfList1(100), 0);
  EXPECT_EQ(c.GetItems(0), 100);
  // Both Count() and -1 lie outside 0..Count()-1, so both accessors raise EListError.
  EXPECT_THROW(c.GetItems(c.Count()), EListError);
  EXPECT_THROW(c.SetItems(-1, 0), EListError);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_FALSE(c.GetSorted1());
}

TEST(TCompoundList, UnequalListsAreReported) {
  TCompoundList c;
  c.Add(1, 2);
  // Pushing straight onto List1 leaves it one entry longer than List2.
  c.List1().push_back(3);
  try {
    c.Count();
    FAIL();
  } catch (const EAssertionFailed&) {
    FAIL() << "a plain exception is expected";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Compound list - list counts do no match");
  }
}

TEST(TSortedList, FindsEveryEntryAndNoOtherAtEveryLength) {
  for (int n : {1, 2, TSortedList::kSortThreshold, TSortedList::kSortThreshold + 1, 1000}) {
    TSortedList list;
    // Entries go in descending order, so SortList has real reordering to do at every length,
    // including both sides of kSortThreshold.
    for (int i = n; i > 0; --i) list.Add(IntToPtr(i * 10));
    list.Add(IntToPtr(-5));  // negative entries order before positive ones
    list.SortList(CompareEntries);
    for (int i = 1; i <= n; ++i) {
      const int at = list.SortedIndexOf(IntToPtr(i * 10));
      ASSERT_GE(at, 0) << n << " " << i;
      EXPECT_EQ(PtrToInt(list[at]), i * 10);
    }
    EXPECT_EQ(PtrToInt(list[list.SortedIndexOf(IntToPtr(-5))]), -5);
    // 0, 5 and 15 fall between or below stored values, and n * 10 + 10 lies above the largest, so
    // each probe checks a different gap.
    for (int absent : {0, 5, 15, n * 10 + 10}) EXPECT_EQ(list.SortedIndexOf(IntToPtr(absent)), -1) << n;
  }
}

TEST(TSortedList, AddingAfterSortingDropsTheFlag) {
  TSortedList list;
  // The values 200 down to 1 are added; after sorting, value v sits at index v - 1.
  for (int i = 0; i < 200; ++i) list.Add(IntToPtr(200 - i));
  list.SortList(CompareEntries);
  ASSERT_TRUE(list.GetSorted());
  list.Add(IntToPtr(0));
  EXPECT_FALSE(list.GetSorted());
  // 0 is appended at index 200, behind the sorted run, which is where SortedIndexOf reports it
  // once the flag is off.
  EXPECT_EQ(list.SortedIndexOf(IntToPtr(0)), 200);
  // SearchSortedList still reports 100 at index 99, where the sort of 1..200 placed it.
  EXPECT_EQ(list.SearchSortedList(IntToPtr(100)), 99);
}

TEST(TStackList, PushPopPeek) {
  TStackList s;
  // An empty stack gives nullptr from Peek, but Pop raises EListError naming index -1.
  EXPECT_EQ(s.Peek(), nullptr);
  try {
    s.Pop();
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (-1)");
  }
  s.Push(IntToPtr(1));
  s.Push(IntToPtr(2));
  EXPECT_EQ(PtrToInt(s.Peek()), 2);
  EXPECT_EQ(PtrToInt(s.Pop()), 2);
  EXPECT_EQ(PtrToInt(s.Pop()), 1);
  EXPECT_EQ(s.Count(), 0);
}

TEST(ConvertFieldNamesToList, SplitsAtSemicolonsKeepingBlanks) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Name;City", {"Name", "City"}},
      {"", {}},
      {"Name", {"Name"}},
      {"A;", {"A", ""}},
      {";", {"", ""}},
      {" First Name ; City", {" First Name ", " City"}},
  };
  for (const auto& [names, expected] : cases) {
    TStringList list;
    // Each case starts with a leftover entry, so a result that does not clear the list first would
    // keep "stale" at its head.
    list.Add("stale");
    ConvertFieldNamesToList(names, list);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
    EXPECT_EQ(got, expected) << "[" << names << "]";
  }
}

}  // namespace
}  // namespace qel
