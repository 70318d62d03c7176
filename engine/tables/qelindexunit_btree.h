// B+-tree of one index over fixed-size node pages of the table's index store.
//
// Node page (PageSize bytes, little-endian):
//   offset  size  content
//   0       4     node type: non-zero = leaf (a new root is a leaf with 1), 0 = internal
//   4       4     used bytes U of the key area
//   8       4     next leaf's address, 0 at the end (leaves only)
//   12      4     prior leaf's address, 0 at the start (leaves only)
//   16      U     keys back to back in ascending order (qelindexunit_keys.h); rest 0
// Leaves hold one key per record (bytes 6-9 = record address). Internal nodes
// hold per child an entry: the child's first key, bytes 2-5 = records below the
// child, bytes 6-9 = the child's address.
//
// Invariants (kept by InsertKey and DeleteKey):
//   (1) every internal entry's key equals its child's first key;
//   (2) every internal entry's count equals the records below its child;
//   (3) leaves are chained both ways in key order; the root never moves;
//   (4) a node is split as soon as U + MaximumKeySize + 16 >= PageSize (twice
//       MaximumKeySize for ikMinStringLen keys), so there is always room for
//       the next change;
//   (5) only the root may be an empty leaf or hold a single entry (the root
//       is collapsed when an internal root is left with one entry).
// (4) holds after deletions too: a deletion that lengthens entries (a parent
// entry rewritten with a longer first key of its child) splits the node that
// became full, exactly as an insertion does, so that no later change can
// overflow it.
//
// Undo journal (BeginChange / CommitChange / RollbackChange): while a change
// is open, every write of a page saves the stored bytes it overwrites (the
// range written; a store that takes only whole blocks saves the page once),
// new pages are remembered and released pages are kept until the commit, so
// that RollbackChange, putting the ranges back newest first, returns every
// page, Root and Depth to what they were when BeginChange was called. The table store opens one change around
// each record change so that a failure leaves every index as it was. A node read from the store is bounded
// before use (used bytes, key lengths, node type against its level); a damaged node is corruption (8451).
//
// Cached path: each level's node keeps the page it last read or wrote, and a
// search reuses it while its address is the one wanted, so that a descent
// reads only the pages that differ from the last one. A node read for a
// search or a walk views its page in place in the page cache (TNode::Read),
// asking for it again when the cache has moved pages meanwhile. A change
// copies a node before it moves keys in it (InsertAt, RemoveAt, splits and
// rebalancing), so that it never holds a pointer into a page the cache may
// replace; an entry rewritten at its own length (a parent's record count) is
// written to the store at once, and a viewed node keeps viewing the page. The cache holds only
// pages this tree itself read or wrote; a page it releases or allocates is
// forgotten. REQUIRES: whoever lets another tree (another cursor) or another
// connection change the store calls InvalidateInternalBuffers before this
// tree's next search (TIndexManager::ReadIndexHeaders does it).
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "storage/qelcommon_containers.h"
#include "storage/qeldisk_header.h"  // GetLE16/GetLE32
#include "tables/qeldataunit_readahead.h"
#include "tables/qelindexunit_keys.h"
#include "tables/qeltables_common.h"

namespace qel {

inline constexpr int kNodeHeaderSize = 16;
inline constexpr int kMaxTreeDepth = 32;
// How many keys ahead a walk in key order asks for its record early.
inline constexpr int kPrefetchDistance = 6;

class TBTree;

class TNode {
 public:
  explicit TNode(TBTree* tree);

  uint32_t GetAddress() const { return address_; }
  // A new address; a node that only viewed a page forgets it (its content is
  // then undefined until the next Read, Clear or CopyFrom).
  void SetAddress(uint32_t a) {
    view_ = nullptr;
    address_ = a;
  }
  int32_t GetCursor() const { return cursor_; }
  void SetCursor(int32_t c) { cursor_ = c; }
  bool IsLeaf() const { return GetLE32(Data()) != 0; }
  void SetLeaf(bool leaf);
  int32_t Used() const { return static_cast<int32_t>(GetLE32(Data() + 4)); }
  void SetUsed(int32_t u);
  uint32_t Next() const { return GetLE32(Data() + 8); }
  void SetNext(uint32_t a);
  uint32_t Prior() const { return GetLE32(Data() + 12); }
  void SetPrior(uint32_t a);
  // Writable access marks what may change, so that Write stores only the
  // changed bytes: MutPage the whole page, MutKeyAt `len` bytes of the key area.
  uint8_t* MutPage() {
    uint8_t* page = Own();
    MarkDirty(0, static_cast<int32_t>(page_.size()));
    return page;
  }
  // Pointers into a node valid until the next call on the tree or its store
  // (a viewed page may be replaced in the cache).
  const uint8_t* Page() const { return Data(); }
  uint8_t* MutKeyAt(int32_t off, int32_t len) {
    uint8_t* page = Own();
    MarkDirty(kNodeHeaderSize + off, kNodeHeaderSize + off + len);
    return page + kNodeHeaderSize + off;
  }
  const uint8_t* KeyAt(int32_t off) const { return Data() + kNodeHeaderSize + off; }
  // Same as KeyAt, but valid until the node next changes or is read again.
  const uint8_t* StableKeyAt(int32_t off) const { return Own() + kNodeHeaderSize + off; }
  int32_t KeyLen(int32_t off) const { return fixed_len_ > 0 ? fixed_len_ : GetLE16(KeyAt(off)); }
  int32_t PrevOffset(int32_t off) const;
  int32_t LastOffset() const { return Used() == 0 ? 0 : PrevOffset(Used()); }
  int32_t KeyCount() const;
  // Records below this node: keys of a leaf, sum of entry counts otherwise.
  int32_t RecordCount() const;
  // Same, for the keys or entries before `off`.
  int32_t RecordCountBefore(int32_t off) const;
  bool IsFull() const;
  bool TooEmpty() const;

  // Reads and bounds the page at `address`. Where the store can hand out its
  // page by reference (a cached page) and `own` is false, the node views the
  // page in place instead of copying it; the first change copies it.
  void Read(uint32_t address, bool own = false);
  // Makes the node hold its own copy of a viewed page (nothing otherwise).
  void Detach() const { Own(); }
  // Writes the bytes changed since the last Read or Write (the whole page on a
  // store that only takes whole blocks); nothing when none changed.
  void Write();
  // The page now equals the store's block (it was just allocated with it).
  void MarkClean() {
    dirty_lo_ = INT32_MAX;
    dirty_hi_ = 0;
  }
  void Clear();
  void InsertAt(int32_t off, const uint8_t* key, int32_t len);
  void RemoveAt(int32_t off);
  // Replaces the key bytes of the entry at `off` by `key` (its length and data),
  // keeping the entry's count and address; returns the change of length.
  int32_t ReplaceEntryKey(int32_t off, const uint8_t* key, int32_t count);
  void CopyFrom(const TNode& other);

 private:
  void MarkDirty(int32_t lo, int32_t hi) {
    if (lo < dirty_lo_) dirty_lo_ = lo;
    if (hi > dirty_hi_) dirty_hi_ = hi;
  }
  uint8_t* Raw(int32_t off) { return Own() + kNodeHeaderSize + off; }
  // A viewed node changed in place: ChangeInPlace saves the used-bytes word
  // and the key bytes from `off` to `keysUsed` for the change's undo and
  // returns the page to change (nullptr when the page can no longer be
  // viewed); StoreInPlace hands the changed page to the store.
  uint8_t* ChangeInPlace(int32_t off, int32_t keysUsed);
  void StoreInPlace(uint8_t* page);
  // The node's bytes: its own copy, or the viewed page (asked for again when
  // the store's generation moved since it was handed out).
  const uint8_t* Data() const {
    if (view_ == nullptr) return page_.data();
    return *view_gen_ptr_ == view_gen_ ? view_ : Refetch();
  }
  const uint8_t* Refetch() const;
  uint8_t* Own() const;
  // Bounds the node's bytes (used bytes, key lengths); 8451 when damaged.
  void Check(uint32_t address) const;

  TBTree* tree_;
  // The node's own copy; unused while view_ is set. Mutable: a const reader
  // may take a copy of a viewed page (StableKeyAt).
  mutable std::vector<uint8_t> page_;
  // A page of the store viewed in place, valid while *view_gen_ptr_ equals
  // view_gen_; nullptr when the node holds its own copy.
  mutable const uint8_t* view_ = nullptr;
  mutable const uint64_t* view_gen_ptr_ = nullptr;
  mutable uint64_t view_gen_ = 0;
  mutable uint32_t address_ = 0;  // 0 also when a view failed its bounds
  int32_t cursor_ = 0;
  int32_t dirty_lo_ = INT32_MAX;
  int32_t dirty_hi_ = 0;
  int32_t fixed_len_ = 0;  // MaximumKeySize for ikFixed trees, else 0
};

struct TMatchingRecord {
  uint32_t RecAddr;
  int32_t RecNo;
};

class TBTree : public TObject {
 public:
  TBTree();
  ~TBTree() override;

  // `rootSlot` and `depthSlot` are the index item's Root and Depth, kept current
  // by every change (not owned).
  void ConnectToIFace(TBaseIOInterface* iface, uint32_t pageSize, uint32_t* rootSlot, int32_t* depthSlot);
  void SetKeyFields(const TKeyFields& keyFields);
  const TKeyFields& GetKeyFields() const { return key_fields_; }
  void SetMaximumKeySize(int32_t v) { max_key_size_ = v; }
  int32_t GetMaximumKeySize() const { return max_key_size_; }
  void SetPageSize(uint32_t v) { page_size_ = v; }
  uint32_t GetPageSize() const { return page_size_; }
  void SetIndexKeyType(TIndexKeyType v) { key_type_ = v; }
  TIndexKeyType GetIndexKeyType() const { return key_type_; }
  void SetDBStringCompare(TDBStringCompare f) { str_cmp_ = f; }
  void SetDebugStrings(std::vector<std::string>* lines) { debug_strings_ = lines; }
  // The tree's table is locked by its cursor (kept for the cursor's use).
  void SetLocked(bool v) { locked_ = v; }
  bool GetLocked() const { return locked_; }
  // Puts `address` into the search key's record-address bytes.
  void SetKeyBufAddr(uint32_t address) { PutLE32(search_key_.data() + kKeyAddrOffset, address); }

  // Requires the string routine (8581 "No sort order function assigned").
  void Open();
  void Close();
  // A new empty tree: one leaf root; Root and Depth 1.
  void CreateTree();
  // Releases every node; with `drop` Root and Depth become 0, else a new empty
  // tree is created.
  void EmptyTree(bool drop);

  // Key construction into the search key (or `keyBuf`, MaximumKeySize + 1 bytes).
  void ConstructKeyBufFromRecBuf(const uint8_t* recBuf, const TFieldComparisonFlags* flags);
  void ConstructTempKeyBufFromRecBuf(const uint8_t* recBuf, uint8_t* keyBuf,
                                     const TFieldComparisonFlags* flags);
  void ConstructKeyBufFromKeyBuf(const uint8_t* keyBuf, const TFieldComparisonFlags* flags);
  void ConstructKeyBufFromVariants(const TVariant& values, const TFieldComparisonFlags* flags);
  void CopyKey(const uint8_t* src, uint8_t* dest) const;
  uint8_t* SearchKey() { return search_key_.data(); }

  // Positions the cursor by the search key; 0 when found (see the table of
  // search types in the implementation), -1 otherwise.
  int IndexSearch(TIndexSearchType searchType, const TSearchModifier& modifier = {});
  // Inserts the search key with `recAddr` at the position of the last search.
  void InsertKey(uint32_t recAddr);
  // Removes the key at the cursor.
  void DeleteKey();
  // Search + insert; -1 (nothing changed) when an equal key exists.
  int IdxInsert(uint32_t recAddr);
  // Search + delete; -1 when no equal key exists.
  int IdxDelete();

  bool NextRecord();
  bool PriorRecord();
  uint32_t GetRecAddr() const;
  // 1-based position of the cursor's record.
  int32_t GetRecordNo() const;
  // Positions the cursor on record n (1-based; below 1 taken as 1) and returns
  // its address, 0 when the tree is empty.
  uint32_t GetAddrOfRecNo(int32_t n);
  int32_t GetRecordCount(bool refresh);
  // The key at the cursor; valid until the tree is next moved or changed.
  const uint8_t* GetCurrentKeyBuf() const;
  bool IsCursorValid() const;
  int CompareKeyToCurrentKeyBuf(const TFieldComparisonFlags* flags, const uint8_t* key) const;
  int CompareKeys(int fieldCount, const TFieldComparisonFlags* flags1, const TFieldComparisonFlags* flags2,
                  const uint8_t* key1, const uint8_t* key2) const;
  void ListMatchingRecords(const uint8_t* key, int fieldCount, uint32_t endAddress,
                           TIndexSearchType searchType, bool reverse, std::vector<TMatchingRecord>& list);
  void ListReadAheadRecords(TReadAheadDirection direction, int count, TReadAheadBuffer& buffer);
  // From the first key on, adds the value of the key field of table field
  // `fieldNo` (its FieldNo) of every key that has one, with the record's
  // address, to `hash`. 8581 when no key field is that field.
  void FillHashTable(int32_t fieldNo, TQelBaseHash& hash);
  // Key values for display and key-only reads.
  void DecodeKeyBuf(const uint8_t* key, uint8_t* recBuf) const { layout_.DecodeIntoRecord(key, recBuf); }
  std::vector<std::string> DecodeKeyBufAsStrings(const uint8_t* key) const {
    return layout_.DecodeAsStrings(key);
  }
  std::vector<std::string> DecodeRecKeyBufAsStrings(const uint8_t* recBuf) const;
  std::vector<std::string> CurrentKeyAsStrings() const { return layout_.DecodeAsStrings(GetCurrentKeyBuf()); }
  // Forgets every cached node so that the next search reads the pages again.
  void InvalidateInternalBuffers();
  const TKeyLayout& Layout() const { return layout_; }

  TBaseIOInterface* IFace() const { return iface_; }

  // Starts recording an undo journal (see the head of this file).
  void BeginChange();
  // Keeps the changes since BeginChange; releases the pages freed meanwhile.
  void CommitChange();
  // Puts back the pages, Root and Depth of BeginChange; the cache is dropped.
  // Does nothing without an open change.
  void RollbackChange();
  bool InChange() const { return journal_.active; }
  // The change has pages to give back at its commit.
  bool ReleasesPages() const { return journal_.active && !journal_.released.empty(); }

 private:
  // Saves the stored bytes of `len` bytes at `offset` of page `addr` before
  // they are written in the change (nothing for a page allocated in it).
  void JournalRange(uint32_t addr, uint32_t offset, uint32_t len);
  // Writes through the journal: allocations are remembered, releases deferred.
  uint32_t AllocatePage(const uint8_t* page);
  void ReleasePage(uint32_t addr);
  friend class TNode;
  static constexpr int kEmptyTree = 2;
  // Descends from the root; returns the leaf result r (<0 cursor key after the
  // search key, 0 equal, >0 past every key) or kEmptyTree.
  int InternalSearch(const uint8_t* key, int fieldCount, const TFieldComparisonFlags* flags);
  int32_t SearchNode(const TNode& node, const uint8_t* key, int fieldCount,
                     const TFieldComparisonFlags* flags, bool leaf) const;
  // The key at the cursor, valid until the next call on the store.
  const uint8_t* CurrentKey() const;
  int LeafResult(const uint8_t* key, int fieldCount, const TFieldComparisonFlags* flags) const;
  void PreparePath();
  bool MoveNextLeaf();
  bool MovePriorLeaf();
  void RefreshPath();
  void SplitNode(TNode& node, TNode& right);
  // Splits a full node below the root; fills `entry` with the parent's entry
  // for the new right half (first key, record count, address) and returns
  // its length.
  int32_t SplitIntoParentEntry(TNode& node, std::vector<uint8_t>& entry);
  void SplitRoot();
  // True when keys moved between the node and a neighbour (or they merged).
  bool Rebalance(int level);
  void WriteLinkPrior(uint32_t leafAddr, uint32_t prior);
  void WriteLinkNext(uint32_t leafAddr, uint32_t next);
  void ReleaseSubtree(uint32_t addr, int levelsBelow);
  // Drops any cached node of that address (released, reallocated or changed
  // behind the path's back).
  void ForgetAddress(uint32_t addr);
  // Reads level `lvl` unless its node already holds `addr`.
  void ReadLevel(int32_t lvl, uint32_t addr);
  void SetVars(uint32_t root, int32_t depth);
  void CheckOpen(const char* place) const;

  TBaseIOInterface* iface_ = nullptr;
  uint32_t page_size_ = 4096;
  int32_t max_key_size_ = 0;
  TIndexKeyType key_type_ = ikFixed;
  TDBStringCompare str_cmp_ = nullptr;
  uint32_t* root_slot_ = nullptr;
  int32_t* depth_slot_ = nullptr;
  TKeyFields key_fields_;
  TKeyLayout layout_;
  std::vector<std::unique_ptr<TNode>> path_;
  std::unique_ptr<TNode> spare_;
  std::vector<uint8_t> search_key_, scratch_key_, temp_key_;
  TFieldComparisonFlags flags_;
  bool has_flags_ = false;
  int field_count_ = 0;
  bool valid_ = false;
  bool open_ = false;
  bool locked_ = false;
  std::vector<std::string>* debug_strings_ = nullptr;
  struct Journal {
    bool active = false;
    uint32_t root = 0;
    int32_t depth = 0;
    struct Range {
      uint32_t address;  // in the store: the page's address plus the offset
      uint32_t len;
      std::size_t at;  // in images
    };
    std::vector<Range> ranges;    // ranges written, in order
    std::vector<uint8_t> images;  // the bytes each overwrote
    std::vector<uint32_t> allocated;
    std::vector<uint32_t> released;
    // Empties the journal, keeping the buffers' capacity.
    void Reset();
  } journal_;
};

}  // namespace qel
