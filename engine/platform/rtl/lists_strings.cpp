// TStrings and TStringList (formats: see lists.h).
#include <memory>

#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

namespace qel {

namespace {

// Treats every byte up to and including the space character as blank. The comparison is unsigned,
// so bytes above 127 are never blank.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

[[noreturn]] void SortedListError() {
  throw EStringListError("Operation not allowed on sorted list");
}

}  // namespace

// ---------------------------------------------------------------- TStrings

void TStrings::CheckIndex(int index, int count) const {
  // Every indexed accessor goes through this check, so on an empty list every index fails, 0
  // included.
  if (index < 0 || index >= count) throw EStringListError(Format("List index out of bounds (%d)", {index}));
}

// Replaces the text by deleting and reinserting the item, carrying its object over. The catch
// restores the update count, so a throw from Delete or InsertObject does not leave the list in
// update state.
void TStrings::SetStrings(int index, const std::string& s) {
  CheckIndex(index, Count());
  TObject* obj = GetObjects(index);
  BeginUpdate();
  try {
    Delete(index);
    InsertObject(index, s, obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The base keeps no objects. It yields null after the bounds check, and SetObjects below drops the
// pointer, so objects survive only in descendants that override both.
TObject* TStrings::GetObjects(int index) const {
  CheckIndex(index, Count());
  return nullptr;
}

void TStrings::SetObjects(int index, TObject*) {
  CheckIndex(index, Count());
}

// Appends at the current Count, so the returned index is the new last position.
int TStrings::AddObject(const std::string& s, TObject* obj) {
  const int index = Count();
  InsertObject(index, s, obj);
  return index;
}

// Inserts first and then attaches the object, so SetObjects sees an index that exists.
void TStrings::InsertObject(int index, const std::string& s, TObject* obj) {
  Insert(index, s);
  SetObjects(index, obj);
}

// Copies text and object pairs in source order through AddObject, so a sorted target places and
// filters each one. The update bracket gives listeners one change instead of one per item.
void TStrings::AddStrings(const TStrings& strings) {
  BeginUpdate();
  try {
    const int n = strings.Count();
    for (int i = 0; i < n; ++i) AddObject(strings.GetStrings(i), strings.GetObjects(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
  // Without this return, Clear would empty the source before it is copied.
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    delimiter_ = source.delimiter_;
    quote_char_ = source.quote_char_;
    name_value_separator_ = source.name_value_separator_;
    line_break_ = source.line_break_;
    AddStrings(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Compares texts exactly with !=, not through CompareStrings, so case differences count even where
// lookups ignore case. Objects are not compared.
bool TStrings::Equals(const TStrings& strings) const {
  const int n = Count();
  if (n != strings.Count()) return false;
  for (int i = 0; i < n; ++i)
    if (GetStrings(i) != strings.GetStrings(i)) return false;
  return true;
}

void TStrings::Exchange(int index1, int index2) {
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  if (index1 == index2) return;
  BeginUpdate();
  try {
    const std::string s1 = GetStrings(index1);
    TObject* o1 = GetObjects(index1);
    const std::string s2 = GetStrings(index2);
    TObject* o2 = GetObjects(index2);
    SetStrings(index1, s2);
    SetObjects(index1, o2);
    SetStrings(index2, s1);
    SetObjects(index2, o1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The item is removed before it is reinserted, so newIndex is a position in the shortened list.
// For example, moving index 0 to 2 in a list of four leaves it third.
void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex, Count());
  CheckIndex(newIndex, Count());
  BeginUpdate();
  try {
    const std::string s = GetStrings(curIndex);
    TObject* obj = GetObjects(curIndex);
    Delete(curIndex);
    InsertObject(newIndex, s, obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Linear scan that returns the first match under CompareStrings, or -1.
int TStrings::IndexOf(const std::string& s) const {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (CompareStrings(GetStrings(i), s) == 0) return i;
  return -1;
}

// Splits each item at its first separator. Items with no separator never match.
int TStrings::IndexOfName(const std::string& name) const {
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    const std::string s = GetStrings(i);
    const auto sep = s.find(name_value_separator_);
    if (sep != std::string::npos && CompareStrings(s.substr(0, sep), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* obj) const {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (GetObjects(i) == obj) return i;
  return -1;
}

// Nesting counter: only the outermost call reaches SetUpdateState(true), while the count is still
// zero.
void TStrings::BeginUpdate() {
  if (update_count_ == 0) SetUpdateState(true);
  ++update_count_;
}

// Unmatched calls are ignored, so the count never goes negative. SetUpdateState(false) runs only
// after the count reaches zero.
void TStrings::EndUpdate() {
  if (update_count_ <= 0) return;
  --update_count_;
  if (update_count_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareText(a, b);
}

// The name is the text before the first separator, so "a=1=2" gives "a". An item with no separator
// has an empty name.
std::string TStrings::GetNames(int index) const {
  const std::string s = GetStrings(index);
  const auto sep = s.find(name_value_separator_);
  return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

std::string TStrings::GetValues(const std::string& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : GetValueFromIndex(i);
}

// An empty value removes the pair. A missing name appends name, separator and value, e.g.
// "size=10". An existing pair is rewritten.
void TStrings::SetValues(const std::string& name, const std::string& value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  const std::string item = name + name_value_separator_ + value;
  if (i < 0) {
    Add(item);
    return;
  }
  // Only a TStringList can report sorting, so other descendants always take the in-place path.
  const auto* list = dynamic_cast<const TStringList*>(this);
  if (list && list->GetSorted()) {
    // A sorted list refuses replacement in place: the item moves to its place.
    BeginUpdate();
    try {
      Delete(i);
      Add(item);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  } else {
    SetStrings(i, item);
  }
}

// The value is everything after the first separator, so "a=1=2" gives "1=2". A negative index or a
// missing separator gives an empty string.
std::string TStrings::GetValueFromIndex(int index) const {
  if (index < 0) return {};
  const std::string s = GetStrings(index);
  const auto sep = s.find(name_value_separator_);
  return sep == std::string::npos ? std::string() : s.substr(sep + 1);
}

// An empty value deletes. A negative index appends an item with an empty name, e.g. "=v".
// Otherwise the name is kept and the value replaced.
void TStrings::SetValueFromIndex(int index, const std::string& value) {
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  if (index < 0) {
    Add(name_value_separator_ + value);
    return;
  }
  SetStrings(index, GetNames(index) + name_value_separator_ + value);
}

// Every item, the last included, is followed by line_break_. An empty list gives an empty string.
std::string TStrings::GetText() const {
  std::string out;
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    out += GetStrings(i);
    out += line_break_;
  }
  return out;
}

// Splits on CR, LF or CR LF, so "a\r\nb\n" gives "a","b" and "a\n\nb" keeps the empty middle line.
// A trailing break adds no empty item, and LF followed by CR counts as two breaks.
void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    while (p < text.size()) {
      const size_t start = p;
      while (p < text.size() && text[p] != '\r' && text[p] != '\n') ++p;
      Add(std::string(text.substr(start, p - start)));
      if (p < text.size() && text[p] == '\r') ++p;
      if (p < text.size() && text[p] == '\n') ++p;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedText(char delimiter, char quote) const {
  const int n = Count();
  // A single empty item is written as two quote characters, so parsing it back yields one empty
  // item instead of none.
  if (n == 1 && GetStrings(0).empty()) return std::string(2, quote);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += delimiter;
    const std::string s = GetStrings(i);
    // An item containing a blank, the quote or the delimiter is quoted with inner quotes doubled,
    // so say "hi" becomes "say ""hi""". Other items, empty ones included, are written bare.
    bool needs_quotes = false;
    for (char c : s)
      if (IsBlank(c) || c == quote || c == delimiter) {
        needs_quotes = true;
        break;
      }
    if (!needs_quotes) {
      out += s;
      continue;
    }
    out += quote;
    for (char c : s) {
      if (c == quote) out += quote;
      out += c;
    }
    out += quote;
  }
  return out;
}

void TStrings::ParseDelimited(std::string_view text, char delimiter, char quote) {
  // A blank here is a byte 1..32 (NUL counts too: it cannot end the text).
  BeginUpdate();
  try {
    // Items are separated by the delimiter or by runs of blanks, so "a b,c" gives "a","b","c" and
    // "a,,b" gives an empty middle item.
    Clear();
    const size_t n = text.size();
    size_t p = 0;
    while (p < n && IsBlank(text[p])) ++p;
    while (p < n) {
      std::string item;
      // A doubled quote inside a quoted item adds one quote. A quoted item with no closing quote
      // runs to the end of the text.
      if (text[p] == quote) {
        ++p;
        while (p < n) {
          if (text[p] == quote) {
            if (p + 1 < n && text[p + 1] == quote) {
              item += quote;
              p += 2;
              continue;
            }
            ++p;  // the closing quote
            break;
          }
          item += text[p++];
        }
      } else {
        const size_t start = p;
        while (p < n && !IsBlank(text[p]) && text[p] != delimiter) ++p;
        item.assign(text.substr(start, p - start));
      }
      Add(item);
      while (p < n && IsBlank(text[p])) ++p;
      if (p < n && text[p] == delimiter) {
        // A delimiter that is the last byte adds a trailing empty item, so "a," gives "a","".
        if (p + 1 == n) Add(std::string());
        do {
          ++p;
        } while (p < n && IsBlank(text[p]));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::GetCommaText() const {
  // Always uses comma and double quote, whatever the list's own delimiter settings are.
  return DelimitedText(',', '"');
}
void TStrings::SetCommaText(std::string_view text) {
  ParseDelimited(text, ',', '"');
}
std::string TStrings::GetDelimitedText() const {
  return DelimitedText(delimiter_, quote_char_);
}
void TStrings::SetDelimitedText(std::string_view text) {
  ParseDelimited(text, delimiter_, quote_char_);
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end, not from the start of the stream.
  const std::int64_t size = stream.GetSize() - stream.GetPosition();
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    stream.ReadBuffer(text.data(), size);
  }
  std::string_view view(text);
  // The three-byte prefix is dropped when present, so it never becomes part of the first item.
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  SetText(view);
}

void TStrings::SaveToStream(TStream& stream) const {
  const std::string text = GetText();
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// ------------------------------------------------------------- TStringList

void TStringList::Changing() {
  // Listeners fire only outside an update batch. Inside one, SetUpdateState sends a single pair at
  // the batch's edges.
  if (GetUpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (GetUpdateCount() == 0 && OnChange) OnChange(this);
}

// BeginUpdate and EndUpdate call this while the count is zero, so the count checks in Changing and
// Changed let these calls through.
void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  // case_sensitive_ picks the comparison used by Find, IndexOf, IndexOfName and sorting.
  return case_sensitive_ ? CompareStr(a, b) : CompareText(a, b);
}

std::string TStringList::GetStrings(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::SetStrings(int index, const std::string& s) {
  // Writing text in place could break the order, so sorted lists refuse.
  if (sorted_) SortedListError();
  CheckIndex(index, Count());
  Changing();
  items_[static_cast<size_t>(index)].text = s;
  Changed();
}

TObject* TStringList::GetObjects(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::SetObjects(int index, TObject* obj) {
  CheckIndex(index, Count());
  // Objects may be replaced even in a sorted list, because they play no part in the ordering.
  Changing();
  items_[static_cast<size_t>(index)].object = obj;
  Changed();
}

// No bounds check here: Insert and AddObject pass a position from 0 to Count.
void TStringList::InsertItem(int index, const std::string& s, TObject* obj) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, obj});
  Changed();
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) SortedListError();
  // index may equal Count, which appends.
  if (index < 0 || index > Count()) throw EStringListError(Format("List index out of bounds (%d)", {index}));
  InsertItem(index, s, nullptr);
}

int TStringList::AddObject(const std::string& s, TObject* obj) {
  int index = Count();
  // Unsorted lists skip Find and append. Sorted lists insert at Find's position, which keeps the
  // order. A duplicate is either ignored by returning the existing index, rejected with an
  // exception, or, under dupAccept, inserted ahead of the equal items.
  if (sorted_ && Find(s, index)) {
    if (duplicates_ == TDuplicates::dupIgnore) return index;
    if (duplicates_ == TDuplicates::dupError) throw EStringListError("String list does not allow duplicates");
  }
  InsertItem(index, s, obj);
  return index;
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // An empty list returns without firing events. shrink_to_fit also releases any reserved storage.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  items_.shrink_to_fit();
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  Changing();
  // Swaps whole entries, text with object, with one notification pair.
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  // Sorted lists use binary search; unsorted ones scan linearly.
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Binary search that leaves index at the first position not less than s, and expects the items to
// be in CompareStrings order. Under dupAccept a match keeps narrowing left to the first equal
// item; otherwise setting lo to mid ends the search at the match. Searching "b" in {"a","c"}: mid
// 0 sets lo 1, mid 1 sets hi 0, so index is 1 and the result is false.
bool TStringList::Find(const std::string& s, int& index) const {
  bool found = false;
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareStrings(items_[static_cast<size_t>(mid)].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  // Does nothing on a sorted list or on one with fewer than two items. The compare function
  // receives the list and two positions, and each swap moves whole entries.
  if (sorted_ || Count() < 2) return;
  Changing();
  QuickSortPositions(
      0, Count() - 1, [&](int i, int j) { return compare(*this, i, j); },
      [&](int i, int j) { std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]); });
  Changed();
}

void TStringList::Sort() {
  // Orders by CompareStrings, so the current case sensitivity decides the order.
  CustomSort([](const TStringList& list, int i, int j) {
    return list.CompareStrings(list.items_[static_cast<size_t>(i)].text,
                               list.items_[static_cast<size_t>(j)].text);
  });
}

void TStringList::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  // Sort runs before sorted_ is set, because CustomSort refuses a sorted list. Turning sorting off
  // leaves the order as it is.
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool b) {
  if (case_sensitive_ == b) return;
  case_sensitive_ = b;
  // The order depends on the comparison, so a sorted list is re-sorted. sorted_ is cleared around
  // Sort to get past CustomSort's check.
  if (sorted_) {
    sorted_ = false;
    Sort();
    sorted_ = true;
  }
}

void TStringList::SetCapacity(int capacity) {
  // A capacity below Count throws. Otherwise storage is only reserved and Count stays the same.
  if (capacity < Count()) throw EStringListError(Format("List capacity out of bounds (%d)", {capacity}));
  items_.reserve(static_cast<size_t>(capacity));
}

}  // namespace qel
