// TList and the quicksort shared by the lists of the engine.
#include "platform/rtl/lists.h"

#include <algorithm>

namespace qel {

void QuickSortPositions(int lo, int hi, const std::function<int(int, int)>& compare,
                        const std::function<void(int, int)>& exchange) {
  while (lo < hi) {
    int i = lo;
    int j = hi;
    // Taking the midpoint as lo + (hi - lo) / 2 instead of (lo + hi) / 2 keeps the sum inside int
    // for large positions.
    int p = lo + (hi - lo) / 2;
    do {
      // The guards never stop a consistent compare (the pivot stops both
      // scans); they keep an inconsistent one inside the range.
      while (i < hi && compare(i, p) < 0) ++i;
      while (j > lo && compare(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) {
          exchange(i, j);
          // The pivot is a position, so when an exchange moves the pivot entry, p must follow it.
          // Otherwise later scans compare against a different entry. Example: p = 2 and the pair i
          // = 2, j = 4 is swapped, so p becomes 4.
          if (p == i)
            p = j;
          else if (p == j)
            p = i;
        }
        // Both scans step past the pair, even when i == j, so every pass shrinks the gap and the
        // do-loop ends.
        ++i;
        --j;
      }
    } while (i <= j);
    // Now lo <= j < i <= hi: both parts are strictly smaller than lo..hi.
    if (j - lo < hi - i) {
      if (lo < j) QuickSortPositions(lo, j, compare, exchange);
      lo = i;
    } else {
      if (i < hi) QuickSortPositions(i, hi, compare, exchange);
      hi = j;
    }
  }
}

TList::~TList() = default;

// Every caller indexes items_ right after its check, which only works because this always throws.
void TList::IndexError(int index) {
  throw EListError(Format("List index out of bounds (%d)", {index}));
}

void TList::Notify(void*, TListNotification) {}

void TList::SetCount(int count) {
  if (count < 0) throw EListError(Format("List count out of bounds (%d)", {count}));
  while (Count() > count) Delete(Count() - 1);
  if (count > Count()) items_.reserve(static_cast<size_t>(count));
  while (Count() < count) Add(nullptr);
}

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) throw EListError(Format("List capacity out of bounds (%d)", {capacity}));
  if (capacity > GetCapacity()) {
    items_.reserve(static_cast<size_t>(capacity));
  } else {
    // vector::reserve never lowers capacity. So a smaller (or equal) capacity is reached by
    // copying into a vector reserved to that size and swapping it in; the old storage leaves with
    // `shrunk`.
    std::vector<void*> shrunk;
    shrunk.reserve(static_cast<size_t>(capacity));
    shrunk.assign(items_.begin(), items_.end());
    items_.swap(shrunk);
  }
}

void* TList::GetItems(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)];
}

void TList::SetItems(int index, void* item) {
  if (index < 0 || index >= Count()) IndexError(index);
  void* old = items_[static_cast<size_t>(index)];
  // Storing the same pointer again sends no notifications. A real change reports the old entry as
  // deleted before the new one as added.
  if (old == item) return;
  items_[static_cast<size_t>(index)] = item;
  Notify(old, TListNotification::lnDeleted);
  Notify(item, TListNotification::lnAdded);
}

int TList::Add(void* item) {
  items_.push_back(item);
  Notify(item, TListNotification::lnAdded);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) IndexError(index);
  items_.insert(items_.begin() + index, item);
  Notify(item, TListNotification::lnAdded);
}

void TList::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  void* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  Notify(item, TListNotification::lnDeleted);
}

int TList::Remove(void* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  const int index = IndexOf(item);
  if (index < 0) return nullptr;
  void* found = items_[static_cast<size_t>(index)];
  // Erased directly rather than through Delete, so Notify receives lnExtracted instead of
  // lnDeleted.
  items_.erase(items_.begin() + index);
  Notify(found, TListNotification::lnExtracted);
  return found;
}

int TList::IndexOf(const void* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Clear() {
  SetCount(0);
  // SetCount(0) has already notified every deletion; shrink_to_fit only asks the vector to release
  // its storage.
  items_.shrink_to_fit();
}

void TList::Exchange(int index1, int index2) {
  if (index1 < 0 || index1 >= Count()) IndexError(index1);
  if (index2 < 0 || index2 >= Count()) IndexError(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  if (curIndex < 0 || curIndex >= Count()) IndexError(curIndex);
  if (newIndex < 0 || newIndex >= Count()) IndexError(newIndex);
  void* item = items_[static_cast<size_t>(curIndex)];
  // newIndex counts in the list after the erase. Example: [A,B,C] with Move(0, 2) gives [B,C] and
  // then [B,C,A].
  items_.erase(items_.begin() + curIndex);
  items_.insert(items_.begin() + newIndex, item);
}

void TList::Sort(const TListSortCompare& compare) {
  if (Count() < 2) return;
  // The lambdas turn positions into the stored pointers, so compare sees items. Exchanging them
  // does not notify.
  QuickSortPositions(
      0, Count() - 1,
      [&](int i, int j) { return compare(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]); },
      [&](int i, int j) { std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]); });
}

void* TList::First() const {
  return GetItems(0);
}

void* TList::Last() const {
  return GetItems(Count() - 1);
}

void TList::Pack() {
  // The erase-remove idiom keeps the remaining entries in their order and sends no notifications.
  items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
}

void TList::Assign(const TList& source) {
  // Without this check, Clear would empty the source before it is copied. After Clear, Count is 0,
  // so SetCapacity cannot raise. Each copied pointer is notified through Add.
  if (&source == this) return;
  Clear();
  SetCapacity(source.Count());
  for (void* p : source) Add(p);
}

}  // namespace qel
