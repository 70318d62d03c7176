// TCompoundList, TSortedList, TStackList and ConvertFieldNamesToList
// (contracts in qelcommon_containers.h).
#include "storage/qelcommon_containers.h"

#include <utility>

namespace qel {

// Entries are compared by their low 32 bits read as signed, the same key Bisect and the linear
// searches use. A stored 0xFFFFFFFF compares as -1 and so sorts before 0.
int CompareEntries(void* a, void* b) {
  const std::int32_t x = EntryKey(PtrToInt(a));
  const std::int32_t y = EntryKey(PtrToInt(b));
  return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// Bisection: lo = 0, hi = count - 1, probe (lo + hi) / 2; an equal probe is
// the answer.
template <class KeyAt>
int Bisect(int count, std::int32_t key, KeyAt keyAt) {
  // Requires keys in ascending order. Example: keys 1,3,5,7 and key 5 give lo=0, hi=3; probe 1
  // (3<5) moves lo to 2; probe 2 is equal and is returned.
  int lo = 0;
  int hi = count - 1;
  while (lo <= hi) {
    // Computing lo + (hi - lo) / 2 keeps the midpoint from overflowing, as lo + hi could.
    const int probe = lo + (hi - lo) / 2;
    const std::int32_t k = keyAt(probe);
    if (k < key)
      lo = probe + 1;
    else if (k > key)
      hi = probe - 1;
    else
      return probe;
  }
  // This is also the result for an empty list, since hi starts at -1 and the loop never runs.
  return -1;
}

[[noreturn]] void IndexError(int index) {
  throw EListError(Format("List index out of bounds (%d)", {index}));
}

}  // namespace

// ------------------------------------------------------------ TCompoundList

void TCompoundList::Add(std::intptr_t p1, std::intptr_t p2) {
  // Only a key smaller than the current last one breaks the order, so equal keys keep the flag
  // set.
  if (sorted1_ && !list1_.empty() && EntryKey(p1) < EntryKey(list1_.back())) sorted1_ = false;
  if (sorted2_ && !list2_.empty() && EntryKey(p2) < EntryKey(list2_.back())) sorted2_ = false;
  // Room in both lists before either grows (a failed allocation leaves them
  // matching), doubled so that adding stays linear.
  auto room = [](std::vector<std::intptr_t>& l) {
    // Both lists get room before either push_back, so neither push reallocates and they cannot end
    // at different lengths. Capacity grows 0, 16, 48, 112 and so on.
    if (l.size() == l.capacity()) l.reserve(l.size() * 2 + 16);
  };
  room(list1_);
  room(list2_);
  list1_.push_back(p1);
  list2_.push_back(p2);
}

int TCompoundList::Count() const {
  // The lengths can differ only after direct edits through List1() or List2().
  if (list1_.size() != list2_.size()) throw Exception("Compound list - list counts do no match");
  return static_cast<int>(list1_.size());
}

void TCompoundList::Clear() {
  list1_.clear();
  list2_.clear();
  sorted1_ = false;
  sorted2_ = false;
}

std::intptr_t TCompoundList::GetItems(int index) const {
  // Only list1_ is bounds-checked, because GetItems and SetItems touch list1_ alone.
  if (index < 0 || index >= static_cast<int>(list1_.size())) IndexError(index);
  return list1_[static_cast<size_t>(index)];
}

void TCompoundList::SetItems(int index, std::intptr_t p) {
  if (index < 0 || index >= static_cast<int>(list1_.size())) IndexError(index);
  const auto i = static_cast<size_t>(index);
  list1_[i] = p;
  // The rest of the list was already ordered, so checking p against its two neighbours is enough.
  // SetItems only ever clears the flag; it never sets it.
  if (sorted1_ && ((i > 0 && EntryKey(list1_[i - 1]) > EntryKey(p)) ||
                   (i + 1 < list1_.size() && EntryKey(p) > EntryKey(list1_[i + 1]))))
    sorted1_ = false;
}

int TCompoundList::IndexOf(const std::vector<std::intptr_t>& list, bool sorted, std::intptr_t p) {
  const std::int32_t key = EntryKey(p);
  if (sorted)
    return Bisect(static_cast<int>(list.size()), key,
                  [&](int i) { return EntryKey(list[static_cast<size_t>(i)]); });
  // The linear search returns the first equal entry. Bisection may return any equal one.
  for (size_t i = 0; i < list.size(); ++i)
    if (EntryKey(list[i]) == key) return static_cast<int>(i);
  return -1;
}

int TCompoundList::IndexOfList1(std::intptr_t p) const {
  return IndexOf(list1_, sorted1_, p);
}
int TCompoundList::IndexOfList2(std::intptr_t p) const {
  return IndexOf(list2_, sorted2_, p);
}

void TCompoundList::Sort(std::vector<std::intptr_t>& key, std::vector<std::intptr_t>& other) {
  const int n = Count();
  // With fewer than two entries the lists stay as they are; the callers still set the flag.
  if (n < 2) return;
  QuickSortPositions(
      0, n - 1,
      [&](int i, int j) {
        const std::int32_t a = EntryKey(key[static_cast<size_t>(i)]);
        const std::int32_t b = EntryKey(key[static_cast<size_t>(j)]);
        return a < b ? -1 : (a > b ? 1 : 0);
      },
      [&](int i, int j) {
        // Swapping the same positions in both lists keeps each pair of entries together.
        std::swap(key[static_cast<size_t>(i)], key[static_cast<size_t>(j)]);
        std::swap(other[static_cast<size_t>(i)], other[static_cast<size_t>(j)]);
      });
}

void TCompoundList::SortList1() {
  Sort(list1_, list2_);
  sorted1_ = true;
  // Reordering by list1 scrambles list2's order, so list2's flag is cleared.
  sorted2_ = false;
}

void TCompoundList::SortList2() {
  Sort(list2_, list1_);
  sorted2_ = true;
  sorted1_ = false;
}

// -------------------------------------------------------------- TSortedList

void TSortedList::SortList(const TListSortCompare& compare) {
  // With 100 entries or fewer, the flag is cleared so that SortedIndexOf falls back to a linear
  // search.
  if (Count() <= kSortThreshold) {
    sorted_ = false;
    return;
  }
  Sort(compare);
  sorted_ = true;
}

int TSortedList::SearchSortedList(const void* p) const {
  // This bisects whatever the flag says, so it relies on the entries being ascending by EntryKey.
  return Bisect(Count(), EntryKey(PtrToInt(p)), [&](int i) { return EntryKey(PtrToInt(GetItems(i))); });
}

int TSortedList::SortedIndexOf(const void* p) const {
  if (sorted_) return SearchSortedList(p);
  const std::int32_t key = EntryKey(PtrToInt(p));
  for (int i = 0; i < Count(); ++i)
    if (EntryKey(PtrToInt(GetItems(i))) == key) return i;
  return -1;
}

void TSortedList::Notify(void* item, TListNotification action) {
  // Only additions clear the flag; removing entries leaves the remaining order intact.
  if (action == TListNotification::lnAdded) sorted_ = false;
  TList::Notify(item, action);
}

// --------------------------------------------------------------- TStackList

void* TStackList::Pop() {
  // On an empty list GetItems(-1) raises before Delete runs.
  void* p = GetItems(Count() - 1);
  Delete(Count() - 1);
  return p;
}

// ------------------------------------------------- ConvertFieldNamesToList

void ConvertFieldNamesToList(const std::string& names, TStrings& strings) {
  // The catch block calls EndUpdate before rethrowing, so the update count stays balanced on
  // failure.
  strings.BeginUpdate();
  try {
    strings.Clear();
    if (!names.empty()) {
      size_t start = 0;
      for (;;) {
        // "a;;b" gives "a", "", "b", and "a;" gives "a", "": empty parts are kept.
        const size_t sep = names.find(';', start);
        strings.Add(names.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
      }
    }
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

}  // namespace qel
