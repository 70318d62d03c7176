// Lists of the runtime layer: the pointer list TList and the string lists
// TStrings (abstract) / TStringList.
//
// Indexes are 0-based ints. Every access by index is checked: an index outside
// the list raises EListError "List index out of bounds (<index>)" (string
// lists raise EStringListError, which derives from EListError).
//
// Integers kept in a pointer list (record addresses, ordinals, small counts)
// are stored with IntToPtr and read back with PtrToInt.
//
// Text of a string list (GetText / SetText):
//   output  every item followed by LineBreak (default CR LF);
//   input   split at CR LF, LF or CR; a final line break adds no empty item.
//
// Comma text (GetCommaText / SetCommaText; DelimitedText with "," and '"'):
//   output  items joined by the delimiter; an item containing a byte <= ' ',
//           the quote character or the delimiter is put in quotes with every
//           inner quote doubled; a list of one empty item is written "" .
//   input   blanks (bytes 1..32) around items are skipped; an item starting
//           with the quote character runs to the closing quote (doubled quotes
//           stand for one; no closing quote takes the rest of the text);
//           otherwise it runs to the next blank or delimiter. A delimiter at
//           the very end adds a final empty item.
//
// Name=value items: the name is the text before the first NameValueSeparator
// (default "="), empty when there is none; the value is the text after it.
//
// String comparison (Find, IndexOf, IndexOfName, Sort) is ASCII case-insensitive
// unless a TStringList is CaseSensitive; it never depends on the locale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/events.h"
#include "platform/rtl/object.h"
#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

class TStream;

class QEL_API EStringListError : public EListError {
 public:
  using EListError::EListError;
};

inline void* IntToPtr(std::intptr_t value) {
  return reinterpret_cast<void*>(value);
}
inline std::intptr_t PtrToInt(const void* p) {
  return reinterpret_cast<std::intptr_t>(p);
}

// Sorts the positions lo..hi (inclusive) of some sequence by quicksort: the
// middle position is the pivot, the range is split Hoare-style (entries below
// the pivot are passed from the left, entries above it from the right, the two
// found are exchanged and the pivot's position followed), the smaller part is
// sorted recursively and the larger one in the loop (depth O(log n)). Not
// stable. `compare(i, j)` compares the entries at positions i and j (<0, 0,
// >0); `exchange(i, j)` swaps them. An inconsistent `compare` leaves the order
// unspecified but never reaches outside lo..hi and always terminates.
QEL_API void QuickSortPositions(int lo, int hi, const std::function<int(int, int)>& compare,
                                const std::function<void(int, int)>& exchange);

enum class TListNotification { lnAdded, lnExtracted, lnDeleted };

// <0, 0 or >0 as `a` sorts before, with or after `b`.
using TListSortCompare = std::function<int(void* a, void* b)>;

// A list of untyped pointers. The list does not own what the pointers point to.
class QEL_API TList : public TObject {
 public:
  TList() = default;
  ~TList() override;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Grows with null entries or shrinks (deleting the last entries).
  // A negative count raises EListError "List count out of bounds (<n>)".
  void SetCount(int count);
  int GetCapacity() const { return static_cast<int>(items_.capacity()); }
  // Below Count raises EListError "List capacity out of bounds (<n>)".
  void SetCapacity(int capacity);

  void* GetItems(int index) const;
  void SetItems(int index, void* item);
  void* operator[](int index) const { return GetItems(index); }

  int Add(void* item);                 // returns the new entry's index
  void Insert(int index, void* item);  // 0 <= index <= Count
  void Delete(int index);
  int Remove(void* item);     // deletes the first occurrence; its index or -1
  void* Extract(void* item);  // removes the first occurrence; the item or nullptr
  int IndexOf(const void* item) const;
  void Clear();
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void Sort(const TListSortCompare& compare);
  void* First() const;  // EListError when empty
  void* Last() const;   // EListError when empty
  void Pack();          // removes the null entries
  void Assign(const TList& source);

  void* const* List() const { return items_.data(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 protected:
  // Called after an entry (null ones included) is added (Add, Insert,
  // SetItems, SetCount) and after one is removed (Delete, Remove, Extract,
  // SetItems, SetCount, Clear). Exchange, Move, Sort and Pack do not notify.
  virtual void Notify(void* item, TListNotification action);

  [[noreturn]] static void IndexError(int index);

 private:
  std::vector<void*> items_;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// An ordered list of strings, each with an associated object (not owned).
// Abstract: a descendant stores the strings (TStringList below).
class QEL_API TStrings : public TObject {
 public:
  TStrings() = default;
  ~TStrings() override = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // --- storage, given by descendants
  virtual int Count() const = 0;
  virtual std::string GetStrings(int index) const = 0;
  virtual void SetStrings(int index, const std::string& s);  // Delete + Insert
  virtual TObject* GetObjects(int index) const;              // nullptr by default
  virtual void SetObjects(int index, TObject* obj);          // ignored by default
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  std::string operator[](int index) const { return GetStrings(index); }

  int Add(const std::string& s) { return AddObject(s, nullptr); }  // the new item's index
  virtual int AddObject(const std::string& s, TObject* obj);
  void Append(const std::string& s) { Add(s); }
  void InsertObject(int index, const std::string& s, TObject* obj);
  void AddStrings(const TStrings& strings);
  // Replaces the items (strings and objects) and copies the delimiter, quote
  // character, name-value separator and line break of `source`.
  virtual void Assign(const TStrings& source);
  bool Equals(const TStrings& strings) const;  // same strings, case-sensitive
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  virtual int IndexOf(const std::string& s) const;
  int IndexOfName(const std::string& name) const;
  int IndexOfObject(const TObject* obj) const;

  // Update bracket: OnChange fires once when the outermost EndUpdate ends it.
  void BeginUpdate();
  void EndUpdate();
  int GetUpdateCount() const { return update_count_; }

  std::string GetNames(int index) const;
  std::string GetValues(const std::string& name) const;
  // An empty value deletes the item of that name; otherwise the item is
  // replaced (kept in place in an unsorted list) or added.
  void SetValues(const std::string& name, const std::string& value);
  std::string GetValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);

  std::string GetText() const;
  virtual void SetText(std::string_view text);
  std::string GetCommaText() const;
  void SetCommaText(std::string_view text);
  std::string GetDelimitedText() const;
  void SetDelimitedText(std::string_view text);

  char GetDelimiter() const { return delimiter_; }
  void SetDelimiter(char c) { delimiter_ = c; }
  char GetQuoteChar() const { return quote_char_; }
  void SetQuoteChar(char c) { quote_char_ = c; }
  char GetNameValueSeparator() const { return name_value_separator_; }
  void SetNameValueSeparator(char c) { name_value_separator_ = c; }
  const std::string& GetLineBreak() const { return line_break_; }
  void SetLineBreak(const std::string& s) { line_break_ = s; }

  // Files and streams hold the text (GetText / SetText) as bytes. A leading
  // UTF-8 byte order mark is dropped on input; none is written.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;
  void LoadFromStream(TStream& stream);  // from the stream's position to its end
  void SaveToStream(TStream& stream) const;

 protected:
  // Called with true when an update bracket opens, false when it closes.
  virtual void SetUpdateState(bool updating);
  // 0 when equal; ASCII case-insensitive here.
  virtual int CompareStrings(const std::string& a, const std::string& b) const;
  void CheckIndex(int index, int count) const;

 private:
  std::string DelimitedText(char delimiter, char quote) const;
  void ParseDelimited(std::string_view text, char delimiter, char quote);

  int update_count_ = 0;
  char delimiter_ = ',';
  char quote_char_ = '"';
  char name_value_separator_ = '=';
  std::string line_break_ = "\r\n";
};

class QEL_API TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override = default;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string GetStrings(int index) const override;
  // Raises EStringListError "Operation not allowed on sorted list" when Sorted.
  void SetStrings(int index, const std::string& s) override;
  TObject* GetObjects(int index) const override;
  void SetObjects(int index, TObject* obj) override;
  // Raises EStringListError "Operation not allowed on sorted list" when Sorted.
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;
  // In a sorted list the item goes to its sorted place; an equal item present
  // is handled by Duplicates (dupIgnore: the existing index is returned and
  // the existing item left as it is,
  // dupError: EStringListError "String list does not allow duplicates",
  // dupAccept: inserted before the equal items).
  int AddObject(const std::string& s, TObject* obj) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const std::string& s) const override;

  // Binary search of a sorted list: true when `s` is present. `index` is the
  // position of an equal item (the first of several when Duplicates is
  // dupAccept) or, when absent, the position where `s` would be inserted.
  // Meaningless on an unsorted list.
  bool Find(const std::string& s, int& index) const;
  void Sort();
  void CustomSort(const std::function<int(const TStringList& list, int index1, int index2)>& compare);

  bool GetSorted() const { return sorted_; }
  void SetSorted(bool sorted);  // sorts when turned on
  TDuplicates GetDuplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool GetCaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool b);  // re-sorts a sorted list
  void SetCapacity(int capacity);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool updating) override;
  int CompareStrings(const std::string& a, const std::string& b) const override;
  void Changing();
  void Changed();

 private:
  struct Item {
    std::string text;
    TObject* object = nullptr;
  };
  void InsertItem(int index, const std::string& s, TObject* obj);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
};

}  // namespace qel
