// Shared containers of the engine: parallel integer lists that sort together,
// a list that sorts only when long, a stack, a fixed-capacity chained hash
// over byte keys, and a collection whose items are found through that hash.
// All in memory, each owned by one connection, cursor or evaluator; none is
// thread-safe.
//
// Entries. The lists hold integers: record addresses, record numbers,
// ordinals. TCompoundList keeps them as std::intptr_t; TSortedList and
// TStackList are pointer lists (TList) and keep them with IntToPtr / PtrToInt
// (lists.h). Wherever entries are ordered or searched they are compared as
// signed 32-bit integers (the low 32 bits of the stored value), so a 32-bit
// record address compares the same whether it was stored as its unsigned or
// its signed value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/collection.h"
#include "platform/rtl/lists.h"

namespace qel {

// The signed 32-bit value an entry is compared by.
inline std::int32_t EntryKey(std::intptr_t entry) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
}
// A comparison for TSortedList::SortList that agrees with SortedIndexOf.
int CompareEntries(void* a, void* b);

// Two lists of equal length whose entry i belong together. Sorted1 / Sorted2
// tell which list is in ascending order; an Add or SetItems that breaks the
// order clears the flag, so IndexOfList1/2 never bisect an unordered list.
// List1() / List2() give direct access; a caller that changes one list alone
// breaks the pairing (Count then raises) and must keep the flags true itself.
class TCompoundList {
 public:
  TCompoundList() = default;

  void Add(std::intptr_t p1, std::intptr_t p2);
  // The common length. Raises Exception "Compound list - list counts do no
  // match" when the two lists differ.
  int Count() const;
  void Clear();  // both lists emptied, both flags cleared
  // Entries of List1. EListError "List index out of bounds (<n>)" outside.
  std::intptr_t GetItems(int index) const;
  void SetItems(int index, std::intptr_t p);
  // Bisection when the list's flag is set (an equal entry, whichever is probed
  // first), else a linear search from the start. -1 when absent.
  int IndexOfList1(std::intptr_t p) const;
  int IndexOfList2(std::intptr_t p) const;
  // Quicksort of one list ascending, every exchange mirrored in the other;
  // not stable. Sets that list's flag and clears the other's.
  void SortList1();
  void SortList2();

  bool GetSorted1() const { return sorted1_; }
  bool GetSorted2() const { return sorted2_; }
  std::vector<std::intptr_t>& List1() { return list1_; }
  std::vector<std::intptr_t>& List2() { return list2_; }
  const std::vector<std::intptr_t>& List1() const { return list1_; }
  const std::vector<std::intptr_t>& List2() const { return list2_; }

 private:
  static int IndexOf(const std::vector<std::intptr_t>& list, bool sorted, std::intptr_t p);
  void Sort(std::vector<std::intptr_t>& key, std::vector<std::intptr_t>& other);

  std::vector<std::intptr_t> list1_;
  std::vector<std::intptr_t> list2_;
  bool sorted1_ = false;
  bool sorted2_ = false;
};

// A pointer list that is sorted only when it holds more than
// kSortThreshold entries (below that a linear search is as cheap).
class TSortedList : public TList {
 public:
  static constexpr int kSortThreshold = 100;

  // Up to kSortThreshold entries: left as they are, Sorted cleared. More:
  // sorted with `compare`, Sorted set. `compare` must order the entries by
  // their signed 32-bit values (CompareEntries does) for SortedIndexOf to work.
  void SortList(const TListSortCompare& compare);
  // Bisection when Sorted, else a linear search; -1 when absent.
  int SortedIndexOf(const void* p) const;
  // Bisection regardless of Sorted; -1 when absent.
  int SearchSortedList(const void* p) const;
  bool GetSorted() const { return sorted_; }

 protected:
  // An added entry may break the order: Sorted is cleared.
  void Notify(void* item, TListNotification action) override;

 private:
  bool sorted_ = false;
};

class TStackList : public TList {
 public:
  void Push(void* p) { Add(p); }
  // Removes and returns the last entry; EListError "List index out of
  // bounds (-1)" when empty.
  void* Pop();
  // The last entry; nullptr when empty.
  void* Peek() const { return Count() > 0 ? GetItems(Count() - 1) : nullptr; }
};

// A fixed-capacity hash of byte keys to 32-bit data, chained per bucket.
// Everything is allocated at creation and never grows.
//
// Key match (stored slot of KeySize bytes, search key of Length bytes):
//   Length < KeySize   first Length bytes equal and stored byte [Length] is 0
//   Length = KeySize   all bytes equal
//   Length > KeySize   no match
// A stored key shorter than KeySize is padded with zero bytes in its slot.
// Equal keys are not merged: each Add makes an entry; lookups see the newest
// first (entries are linked at the head of their bucket's chain).
class TQelBaseHash {
 public:
  // BucketCount below Capacity is the consistency stop "Hash key max is
  // greater than hash size". Slots are handed out as 0, 1, 2, …
  TQelBaseHash(int bucketCount, int keySize, int capacity);
  TQelBaseHash(const TQelBaseHash&) = delete;
  TQelBaseHash& operator=(const TQelBaseHash&) = delete;

  // h := (h rotated left by 2) xor byte, over the key, unsigned 32-bit.
  static std::uint32_t HashOf(const void* key, int length);

  // A full hash is the consistency stop "BaseHash is full"; a key longer than
  // KeySize (or of negative length) is the consistency stop "Hash key length
  // out of range".
  void Add(const void* key, int length, std::int32_t data);
  // Removes the first (newest) entry matching the key; nothing when none.
  void Delete(const void* key, int length);
  // Removes the first entry matching the key whose data is `data`; false when
  // none.
  bool DeleteEntry(const void* key, int length, std::int32_t data);
  // Data of the first entry matching the key, or -1.
  std::int32_t ValueOf(const void* key, int length) const;
  // Appends (IntToPtr) the data of every matching entry, newest first.
  void GetPossibleMatchList(const void* key, int length, TList& list) const;
  bool CheckHashFull() const { return free_top_ < 0; }
  // Frees the arrays: afterwards the hash holds nothing and accepts nothing.
  void Clear();

  int Count() const { return count_; }
  int GetCapacity() const { return capacity_; }
  int GetBucketCount() const { return static_cast<int>(buckets_.size()); }
  int GetKeySize() const { return key_size_; }

  // Set by the join evaluator: the field whose values the hash holds and its
  // TFieldType ordinal. Not consulted by the hash.
  const std::string& GetSourceFieldName() const { return source_field_name_; }
  void SetSourceFieldName(const std::string& name) { source_field_name_ = name; }
  int GetDataType() const { return data_type_; }
  void SetDataType(int fieldType) { data_type_ = fieldType; }

 private:
  struct Entry {
    std::int32_t next = -1;  // next slot of the chain, -1 at its end
    std::int32_t data = 0;
  };
  bool Matches(std::int32_t slot, const unsigned char* key, int length) const;
  int BucketOf(const void* key, int length) const;
  // Unlinks the first entry that matches and satisfies `accept`.
  template <class Accept>
  bool Unlink(const void* key, int length, Accept accept);

  std::vector<std::int32_t> buckets_;  // head slot of each chain, -1 when empty
  std::vector<std::int32_t> free_slots_;
  std::string source_field_name_;
  int count_ = 0;
  std::vector<Entry> entries_;
  int free_top_ = -1;
  int capacity_ = 0;
  std::vector<unsigned char> key_store_;  // slot s at s * KeySize
  int key_size_ = 0;
  int data_type_ = 0;
};

class THashCollectionItem : public TCollectionItem {
 public:
  static constexpr int kHashKeySize = 8;
  using THashKey = std::array<unsigned char, kHashKeySize>;

  // Leaves the collection (and so its hash) while still a whole item.
  ~THashCollectionItem() override;

  const THashKey& GetHashKey() const { return hash_key_; }
  // Copies 8 bytes. REQUIRES: the item is not in the hash (remove it first
  // with THashCollection::DeleteHashKey, or its old key stays behind).
  void SetHashKey(const void* key);
  // Key := a then b, each 32-bit little-endian; sets IsHashed.
  void SetHashFromInts(std::uint32_t a, std::uint32_t b);
  bool GetIsHashed() const { return is_hashed_; }
  void SetIsHashed(bool b) { is_hashed_ = b; }

 private:
  THashKey hash_key_{};
  bool is_hashed_ = false;
};

// A collection of THashCollectionItem descendants whose 8-byte keys map to
// the items' IDs through an owned TQelBaseHash (1000 buckets, key size 8,
// capacity 1000 at creation).
//
// Invariants:
//   1. An item is in the hash at most once per AddHashKey, and IsHashed tells
//      whether it is (AddHashKey sets it for the item of that ID,
//      DeleteHashKey clears it).
//   2. An item that leaves the collection (Delete, Clear, SetCollection,
//      destruction) leaves the hash too.
//   3. The hash never fills: AddHashKey rebuilds it first (ResetHash).
class THashCollection : public TCollection {
 public:
  static constexpr int kDefaultHashSize = 1000;

  explicit THashCollection(TCollectionItemClass itemClass, TObject* owner = nullptr);
  ~THashCollection() override;

  // Adds `key` (8 bytes, the item's HashKey) with the item's ID; rebuilds a
  // full hash first.
  void AddHashKey(const void* key, int id);
  // The item whose key this is (the newest entry), or nullptr.
  THashCollectionItem* FindHashKey(const void* key) const;
  // Removes the item's own entry (its key with its ID; another item's entry
  // under an equal key stays) and clears IsHashed.
  void DeleteHashKey(THashCollectionItem* item);
  // Removes the key of the item at `index` and frees the item.
  void DeleteHashedItem(int index);
  // Rebuilds the hash: size 1000, or twice the item count when the collection
  // holds 500 items or more (buckets and capacity alike); then every item
  // with IsHashed set is added with its ID, in collection order.
  void ResetHash();
  // Empties the collection and resets the hash.
  void Clear() override;

  THashCollectionItem* GetHashItems(int index) const;
  const TQelBaseHash& GetHash() const { return *hash_; }
  bool GetUseHashSearch() const { return use_hash_search_; }
  void SetUseHashSearch(bool b) { use_hash_search_ = b; }

 protected:
  // cnAdded: the item must be a THashCollectionItem (consistency stop
  // "Hash collection item of wrong class"). cnDeleting / cnExtracting: the
  // item's entry leaves the hash.
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  std::unique_ptr<TQelBaseHash> hash_;
  bool use_hash_search_ = false;
};

// Clears `strings`, then adds every part of `names` between ";" separators,
// exactly as written (blanks kept). An empty `names` gives an empty list.
void ConvertFieldNamesToList(const std::string& names, TStrings& strings);

}  // namespace qel
