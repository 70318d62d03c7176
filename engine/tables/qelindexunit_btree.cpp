// The B+-tree of one index: node decoding, search, navigation, insertion with
// splits, deletion with rebalancing, and the undo journal of one change.
#include "tables/qelindexunit_btree.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelcommon_logger.h"
#include "tables/qeldataunit_record.h"

namespace qel {

// ---- TNode ----

TNode::TNode(TBTree* tree)
    : tree_(tree),
      page_(tree->page_size_, 0),
      fixed_len_(tree->key_type_ == ikFixed ? tree->max_key_size_ : 0) {}

// Header word 0 is the leaf flag, 1 for a leaf. The range is marked dirty first so Write sends it.
// Own turns a viewed page into the node's own copy before the store.
void TNode::SetLeaf(bool leaf) {
  MarkDirty(0, 4);
  PutLE32(Own(), leaf ? 1 : 0);
}
// The word at offset 4 counts the key bytes in use after the header, not the number of keys.
// KeyCount and RecordCount derive those counts by walking the keys.
void TNode::SetUsed(int32_t u) {
  MarkDirty(4, 8);
  PutLE32(Own() + 4, static_cast<uint32_t>(u));
}
// Leaves form a chain in key order through next (offset 8) and prior (offset 12). A link of 0
// means there is no neighbour on that side, and NextRecord and PriorRecord stop there.
void TNode::SetNext(uint32_t a) {
  MarkDirty(8, 12);
  PutLE32(Own() + 8, a);
}
void TNode::SetPrior(uint32_t a) {
  MarkDirty(12, 16);
  PutLE32(Own() + 12, a);
}

// Gives the offset of the key before the one at `off`, or 0 when `off` is at or before the first
// key. Fixed keys step back one key size. Variable keys carry their length only at their front, so
// the node is walked from its start. For lengths 20, 30, 25 and off 50, p goes 0, 20, 50, and the
// result is 20.
int32_t TNode::PrevOffset(int32_t off) const {
  if (off <= 0) return 0;
  if (tree_->key_type_ == ikFixed) return off - tree_->max_key_size_;
  int32_t p = 0, prev = 0;
  while (p < off) {
    prev = p;
    p += KeyLen(p);
  }
  return prev;
}

// For fixed keys this is the used bytes divided by the key size, so 600 bytes of 40-byte keys give
// 15. Variable keys are counted by stepping over their lengths.
int32_t TNode::KeyCount() const {
  if (tree_->key_type_ == ikFixed) return Used() / tree_->max_key_size_;
  int32_t n = 0;
  for (int32_t p = 0; p < Used(); p += KeyLen(p)) ++n;
  return n;
}

// Counts the records in the keys before `off`. In a leaf each key is one record, so keys are
// counted. In an internal node each entry's stored subtree count is summed. GetRecordNo adds this
// over every level of the path.
int32_t TNode::RecordCountBefore(int32_t off) const {
  if (IsLeaf()) {
    if (tree_->key_type_ == ikFixed) return off / tree_->max_key_size_;
    int32_t n = 0;
    for (int32_t p = 0; p < off; p += KeyLen(p)) ++n;
    return n;
  }
  // Unsigned: counts read from a damaged page wrap instead of overflowing.
  uint32_t sum = 0;
  for (int32_t p = 0; p < off; p += KeyLen(p)) sum += GetLE32(KeyAt(p) + kKeyCountOffset);
  return static_cast<int32_t>(sum);
}

// Counts all records under this node, which is the sum of every entry up to the end of the used
// bytes.
int32_t TNode::RecordCount() const {
  return RecordCountBefore(Used());
}

// With keys of varying length a change may both lengthen an entry and add
// one, so such nodes keep room for two keys.
bool TNode::IsFull() const {
  // The node is full once fewer than `reserve` bytes stay free. With a 4096-byte page and fixed
  // 100-byte keys, it is full when Used() + 100 + header >= 4096. Callers split after inserting,
  // so the reserve leaves room for the next change.
  const int32_t reserve = fixed_len_ > 0 ? tree_->max_key_size_ : 2 * tree_->max_key_size_;
  return static_cast<uint32_t>(Used() + reserve + kNodeHeaderSize) >= tree_->page_size_;
}

// True when less than half the page, header included, is in use. DeleteKey rebalances such nodes
// when their parent has another entry.
bool TNode::TooEmpty() const {
  return static_cast<uint32_t>(Used() + kNodeHeaderSize) < tree_->page_size_ / 2;
}

// Loads the page at `address`. When the store lends a cached page (and `own` is false), the node
// keeps that pointer and the page's generation; otherwise it reads the page into its own buffer.
// address_ is set only after Check returns, so a damaged page never looks loaded.
void TNode::Read(uint32_t address, bool own) {
  address_ = 0;
  view_ = nullptr;
  MarkClean();
  // With `own` the generation query is skipped, and the page is always read into page_. Rebalance
  // and the root collapse in DeleteKey use this for the sibling and the child they copy keys from.
  const uint64_t* gen = own ? nullptr : tree_->iface_->ReadByRefGeneration(address, tree_->page_size_);
  if (gen != nullptr) {
    view_ = tree_->iface_->ReadBlockByRef(address, tree_->page_size_);
    view_gen_ptr_ = gen;
    view_gen_ = *gen;
  } else {
    tree_->iface_->ReadBlock(address, tree_->page_size_, page_.data());
  }
  // A fresh read puts the cursor on the first key.
  cursor_ = 0;
  Check(address);
  address_ = address;
}

// Validates a page before it is used. `used` must fit in the page after the header, and fixed keys
// must fill whole slots. Each variable key must be at least the key header plus the data offset
// long, at most max_key_size_, and must end inside `used`. For example, used 100 with 40-byte
// fixed keys fails.
void TNode::Check(uint32_t address) const {
  const uint8_t* page = view_ != nullptr ? view_ : page_.data();
  const int32_t used = static_cast<int32_t>(GetLE32(page + 4));
  const int32_t mks = tree_->max_key_size_;
  bool ok = used >= 0 && static_cast<uint32_t>(used) <= tree_->page_size_ - kNodeHeaderSize;
  if (ok && tree_->key_type_ == ikFixed) {
    ok = used % mks == 0;
  } else if (ok) {
    const int32_t minLen = kKeyHeaderSize + tree_->layout_.DataOffset();
    int32_t p = 0;
    while (ok && p < used) {
      const int32_t len = GetLE16(page + kNodeHeaderSize + p);
      ok = len >= minLen && len <= mks && p + len <= used;
      p += len;
    }
  }
  // On damage the view and the address are dropped, so no half-valid node stays cached, and then
  // the error is raised.
  if (!ok) {
    view_ = nullptr;
    address_ = 0;
    QelDatabaseError(kErrCorruption, "TNode.ReadNode", Format("Index node at %u is damaged", {address}));
  }
}

const uint8_t* TNode::Refetch() const {
  // The page may have left the cache meanwhile: ask for it again (read from
  // the file if need be) and bound it again.
  const uint32_t address = address_;
  const uint64_t* gen = tree_->iface_->ReadByRefGeneration(address, tree_->page_size_);
  if (gen != nullptr) {
    view_ = tree_->iface_->ReadBlockByRef(address, tree_->page_size_);
    view_gen_ptr_ = gen;
    view_gen_ = *gen;
  } else {
    view_ = nullptr;
    tree_->iface_->ReadBlock(address, tree_->page_size_, page_.data());
  }
  // Check runs again because the page just read may differ from the one first loaded.
  Check(address);
  return view_ != nullptr ? view_ : page_.data();
}

// Returns a writable page. A viewed node is first copied into page_ and stops viewing. After
// Data() the view is tested again: without a view, the bytes are already in page_ and no copy is
// made.
uint8_t* TNode::Own() const {
  if (view_ != nullptr) {
    const uint8_t* from = Data();
    if (view_ != nullptr) std::memcpy(page_.data(), from, page_.size());
    view_ = nullptr;
  }
  return page_.data();
}

// Writes only the dirty byte range and does nothing for a clean node. In the two disk modes only
// [lo, hi) is journaled and written; other modes journal and write the whole page. The journal
// read comes before the write so the undo holds the old bytes.
void TNode::Write() {
  if (dirty_lo_ >= dirty_hi_) return;
  const TIOMode mode = tree_->iface_->GetIOMode();
  if (mode == iomDiskFixedSize || mode == iomDiskVariableSize) {
    tree_->JournalRange(address_, static_cast<uint32_t>(dirty_lo_),
                        static_cast<uint32_t>(dirty_hi_ - dirty_lo_));
    tree_->iface_->WriteBlock(address_ + dirty_lo_, static_cast<uint32_t>(dirty_hi_ - dirty_lo_),
                              page_.data() + dirty_lo_);
  } else {
    tree_->JournalRange(address_, 0, tree_->page_size_);
    tree_->iface_->WriteBlock(address_, tree_->page_size_, page_.data());
  }
  MarkClean();
}

// Zeroes the whole page and marks all of it dirty. The view is dropped so later changes go to
// page_. The address and header fields are not kept apart: callers set them again.
void TNode::Clear() {
  view_ = nullptr;
  std::fill(page_.begin(), page_.end(), 0);
  MarkDirty(0, static_cast<int32_t>(page_.size()));
  cursor_ = 0;
}

// Inserts `len` bytes (one or more whole entries) at byte `off` and shifts the rest right. `off`
// may equal `used`, which appends. Size is checked against the whole page, not IsFull's reserve,
// so a node may pass IsFull and be split by the caller afterwards.
void TNode::InsertAt(int32_t off, const uint8_t* key, int32_t len) {
  const int32_t used = Used();
  if (off < 0 || off > used) QelDatabaseError(kErrInternal, "TNode.InsertKey", "Node cursor out of range");
  if (static_cast<uint32_t>(used + len + kNodeHeaderSize) > tree_->page_size_)
    QelDatabaseError(kErrInternal, "TNode.InsertKey", "Node is overfull");
  // A viewed node changes in place in the store's page: the bytes that move
  // are saved for the change's undo first, and nothing is copied.
  if (uint8_t* page = view_ != nullptr ? ChangeInPlace(off, used + len) : nullptr) {
    uint8_t* at = page + kNodeHeaderSize + off;
    std::memmove(at + len, at, used - off);
    std::memcpy(at, key, len);
    // The used word goes straight into the viewed page rather than through SetUsed, whose Own
    // would copy the page.
    PutLE32(page + 4, static_cast<uint32_t>(used + len));
    StoreInPlace(page);
    return;
  }
  // The dirty range runs from the insertion point to the new end of the keys, and covers every
  // byte that moved.
  MarkDirty(kNodeHeaderSize + off, kNodeHeaderSize + used + len);
  uint8_t* at = Raw(off);
  std::memmove(at + len, at, used - off);
  std::memcpy(at, key, len);
  SetUsed(used + len);
}

// Removes the single entry at `off` and shifts the later keys left. The freed tail is zeroed so
// bytes past `used` stay zero.
void TNode::RemoveAt(int32_t off) {
  const int32_t used = Used();
  if (off < 0 || off >= used) QelDatabaseError(kErrInternal, "TNode.DeleteKey", "Node cursor out of range");
  const int32_t len = KeyLen(off);
  if (len <= 0 || off + len > used)
    QelDatabaseError(kErrInternal, "TNode.DeleteKey", Format("Invalid key size in Delete key: %d", {len}));
  if (uint8_t* page = view_ != nullptr ? ChangeInPlace(off, used) : nullptr) {
    uint8_t* at = page + kNodeHeaderSize + off;
    std::memmove(at, at + len, used - off - len);
    std::memset(page + kNodeHeaderSize + used - len, 0, len);
    PutLE32(page + 4, static_cast<uint32_t>(used - len));
    StoreInPlace(page);
    return;
  }
  MarkDirty(kNodeHeaderSize + off, kNodeHeaderSize + used);
  uint8_t* at = Raw(off);
  std::memmove(at, at + len, used - off - len);
  std::memset(Raw(used - len), 0, len);
  SetUsed(used - len);
}

// Returns the viewed page to change in place, or nullptr when the node no longer views one.
// `keysUsed` is where the key area that will change ends: used + len for an insertion, used for a
// removal.
uint8_t* TNode::ChangeInPlace(int32_t off, int32_t keysUsed) {
  // The used-bytes word and the key bytes from `off` on, saved for the undo
  // before anything changes.
  tree_->JournalRange(address_, 4, 4);
  tree_->JournalRange(address_, static_cast<uint32_t>(kNodeHeaderSize + off),
                      static_cast<uint32_t>(keysUsed - off));
  // Reading the saved bytes may have moved the page in the cache: view it
  // again. Without a view the caller changes its own copy instead.
  const uint8_t* page = Data();
  return view_ != nullptr ? const_cast<uint8_t*>(page) : nullptr;
}

// Hands the changed page back to the store by reference. The node's dirty range is not involved,
// and no MarkDirty or Write follows.
void TNode::StoreInPlace(uint8_t* page) {
  tree_->iface_->WriteBlockByRef(address_, tree_->page_size_, page);
}

// Overwrites the entry at `off` with `key`'s bytes, then stamps in `count` and the entry's
// existing child address, so only the separator key and the count change. Returns the change in
// length, which callers add to cursors after `off`. For an old length of 30 and a new one of 24,
// the tail moves left 6 and -6 is returned.
int32_t TNode::ReplaceEntryKey(int32_t off, const uint8_t* key, int32_t count) {
  // The new entry first: `key` may point into a viewed page that reading this
  // node again could move.
  const int32_t newLen = tree_->key_type_ == ikFixed ? tree_->max_key_size_ : GetLE16(key);
  if (newLen <= 0 || newLen > kMaxKeySizeLimit)
    QelDatabaseError(kErrInternal, "TNode.ReplaceKey", Format("Invalid key size: %d", {newLen}));
  // The size check above keeps the copy within this buffer of kMaxKeySizeLimit + 1 bytes.
  uint8_t entry[kMaxKeySizeLimit + 1];
  std::memcpy(entry, key, newLen);
  const int32_t oldLen = KeyLen(off);
  const uint32_t addr = GetLE32(KeyAt(off) + kKeyAddrOffset);
  PutLE16(entry, static_cast<uint16_t>(newLen));
  PutLE32(entry + kKeyCountOffset, static_cast<uint32_t>(count));
  PutLE32(entry + kKeyAddrOffset, addr);
  // When the length changes, the later keys shift. A shrink zeroes the bytes left behind at the
  // old end so unused space stays zero.
  if (newLen != oldLen) {
    const int32_t used = Used();
    if (static_cast<uint32_t>(used - oldLen + newLen + kNodeHeaderSize) > tree_->page_size_)
      QelDatabaseError(kErrInternal, "TNode.ReplaceKey", "Node is overfull");
    // The dirty range reaches to the larger of the old and new ends, so a shrink also writes the
    // zeroed bytes.
    MarkDirty(kNodeHeaderSize + off, kNodeHeaderSize + std::max(used, used - oldLen + newLen));
    uint8_t* at = Raw(off);
    std::memmove(at + newLen, at + oldLen, used - off - oldLen);
    if (newLen < oldLen) std::memset(Raw(used - oldLen + newLen), 0, oldLen - newLen);
    SetUsed(used - oldLen + newLen);
  }
  // Only the bytes that differ change: mostly the entry's count.
  const uint8_t* now = KeyAt(off);
  // Trims equal bytes from both ends. When only the 4-byte count differs, lo..hi covers at most
  // those 4 bytes, and only they are journaled and written.
  int32_t lo = 0, hi = newLen;
  while (lo < hi && now[lo] == entry[lo]) ++lo;
  while (hi > lo && now[hi - 1] == entry[hi - 1]) --hi;
  if (lo < hi) {
    const int32_t start = kNodeHeaderSize + off + lo;
    if (view_ != nullptr) {
      // A viewed node (the length is the same): the bytes go to the store at
      // once and the view shows them; no copy of the page.
      tree_->JournalRange(address_, static_cast<uint32_t>(start), static_cast<uint32_t>(hi - lo));
      tree_->iface_->WriteBlock(address_ + static_cast<uint32_t>(start), static_cast<uint32_t>(hi - lo),
                                entry + lo);
    } else {
      MarkDirty(start, start + (hi - lo));
      std::memcpy(page_.data() + start, entry + lo, static_cast<std::size_t>(hi - lo));
    }
  }
  return newLen - oldLen;
}

// Takes another node's bytes and cursor into this node's own buffer, all marked dirty. The address
// is not copied, so callers set it themselves, as DeleteKey does when collapsing the root.
void TNode::CopyFrom(const TNode& other) {
  const uint8_t* from = other.Data();
  view_ = nullptr;
  std::memcpy(page_.data(), from, page_.size());
  cursor_ = other.cursor_;
  MarkDirty(0, static_cast<int32_t>(page_.size()));
}

// ---- TBTree ----

TBTree::TBTree() = default;
TBTree::~TBTree() = default;

// Root address and depth live in caller-owned slots. They are read through these pointers and
// written back only by SetVars.
void TBTree::ConnectToIFace(TBaseIOInterface* iface, uint32_t pageSize, uint32_t* rootSlot,
                            int32_t* depthSlot) {
  iface_ = iface;
  page_size_ = pageSize;
  root_slot_ = rootSlot;
  depth_slot_ = depthSlot;
}

void TBTree::SetKeyFields(const TKeyFields& keyFields) {
  key_fields_.Assign(keyFields);
}

// Needs ConnectToIFace, the key fields and the sort function first. The key layout is built from
// the fields; the resulting key size must let three keys plus the header fit in a page. Buffers
// are then sized and the path emptied.
void TBTree::Open() {
  if (!str_cmp_) QelDatabaseError(kErrInternal, "TBTree.Open", "No sort order function assigned");
  if (!iface_ || !root_slot_ || !depth_slot_)
    QelDatabaseError(kErrInternal, "TBTree.Open", "IO Interface is unassigned");
  if (key_fields_.Count() > kMaxKeyFields + 1)
    QelDatabaseError(kErrInternal, "TBTree.Open", Format("Invalid key size: %d", {key_fields_.Count()}));
  // Page sizes from 512 to 65536 bytes are accepted.
  if (page_size_ < 512 || page_size_ > 65536)
    QelDatabaseError(kErrInternal, "TBTree.Open", "Node Buffer not allocated");
  layout_.Build(key_fields_, max_key_size_, key_type_, str_cmp_);
  // With 4096-byte pages this needs 3 * max_key_size_ + header < 4096, so a node can hold at least
  // the keys a split and IsFull's reserve need.
  if (static_cast<uint32_t>(3 * max_key_size_ + kNodeHeaderSize) >= page_size_)
    QelDatabaseError(kErrInternal, "TBTree.Open", Format("Invalid key size: %d", {max_key_size_}));
  search_key_.assign(max_key_size_ + 1, 0);
  scratch_key_.assign(max_key_size_ + 1, 0);
  temp_key_.assign(max_key_size_ + 1, 0);
  path_.clear();
  // spare_ is a scratch node. It is used for new right halves, for the sibling in Rebalance, for
  // the child in a root collapse and for reading the root in GetRecordCount.
  spare_ = std::make_unique<TNode>(this);
  valid_ = false;
  open_ = true;
}

void TBTree::Close() {
  path_.clear();
  spare_.reset();
  valid_ = false;
  open_ = false;
}

void TBTree::CheckOpen(const char* place) const {
  if (!open_) QelDatabaseError(kErrInternal, place, "Node Buffer not allocated");
}

void TBTree::SetVars(uint32_t root, int32_t depth) {
  *root_slot_ = root;
  *depth_slot_ = depth;
}

// A new tree is a single zeroed page with the leaf flag set, allocated with that image and
// recorded as depth 1.
void TBTree::CreateTree() {
  CheckOpen("TBTree.CreateTree");
  std::vector<uint8_t> page(page_size_, 0);
  PutLE32(page.data(), 1);
  const uint32_t addr = iface_->AllocateNewAddress(page_size_, page.data());
  InvalidateInternalBuffers();
  SetVars(addr, 1);
}

// Frees a subtree depth first. `levelsBelow` counts the levels under `addr`, so 0 frees `addr`
// alone. Every node visited above the leaves must be internal.
void TBTree::ReleaseSubtree(uint32_t addr, int levelsBelow) {
  if (levelsBelow > 0) {
    TNode node(this);
    node.Read(addr);
    if (node.IsLeaf()) QelDatabaseError(kErrCorruption, "TBTree.EmptyTree", "Index node level mismatch");
    for (int32_t p = 0; p < node.Used(); p += node.KeyLen(p))
      ReleaseSubtree(GetLE32(node.KeyAt(p) + kKeyAddrOffset), levelsBelow - 1);
  }
  // Cached nodes holding the page are dropped before it is freed.
  ForgetAddress(addr);
  iface_->ReleaseBlock(addr, page_size_);
}

// Frees every page of the tree directly, outside the journal. With `drop` the slots become 0 and
// 0; otherwise a fresh empty root leaf is created.
void TBTree::EmptyTree(bool drop) {
  CheckOpen("TBTree.EmptyTree");
  const uint32_t root = *root_slot_;
  const int32_t depth = *depth_slot_;
  if (root != 0 && depth > 0) {
    // The depth bound also limits how deep ReleaseSubtree recurses.
    if (depth > kMaxTreeDepth)
      QelDatabaseError(kErrCorruption, "TBTree.EmptyTree", "Index depth out of range");
    ReleaseSubtree(root, depth - 1);
  }
  InvalidateInternalBuffers();
  if (drop) {
    SetVars(0, 0);
  } else {
    CreateTree();
  }
}

// Marks every cached node as unloaded so the next descent reads all of them again. The cursor
// becomes invalid.
void TBTree::InvalidateInternalBuffers() {
  for (auto& n : path_) n->SetAddress(0);
  if (spare_) spare_->SetAddress(0);
  valid_ = false;
}

// Drops any cached node that holds `addr`. This is used when a page is freed, newly allocated, or
// has its header written directly.
void TBTree::ForgetAddress(uint32_t addr) {
  for (auto& n : path_)
    if (n->GetAddress() == addr) n->SetAddress(0);
  if (spare_ && spare_->GetAddress() == addr) spare_->SetAddress(0);
}

// Reuses the level's node when it already holds `addr` and only resets its cursor; otherwise it
// reads the page. A node at address 0 counts as not loaded.
void TBTree::ReadLevel(int32_t lvl, uint32_t addr) {
  TNode& node = *path_[lvl];
  if (node.GetAddress() == addr && addr != 0) {
    node.SetCursor(0);
    return;
  }
  // Another level may hold this page (the path changed shape): drop that copy.
  for (auto& n : path_)
    if (n.get() != &node && n->GetAddress() == addr) n->SetAddress(0);
  node.Read(addr);
}

// ---- keys ----

void TBTree::ConstructKeyBufFromRecBuf(const uint8_t* recBuf, const TFieldComparisonFlags* flags) {
  // Builds the search key from a record. Comparison flags are kept only when given and non-empty;
  // otherwise searches compare without them.
  CheckOpen("TBTree.ConstructKeyBufFromRecBuf");
  layout_.BuildFromRecord(recBuf, search_key_.data());
  has_flags_ = flags && !flags->empty();
  if (has_flags_) flags_ = *flags;
}

void TBTree::ConstructTempKeyBufFromRecBuf(const uint8_t* recBuf, uint8_t* keyBuf,
                                           const TFieldComparisonFlags*) {
  // Builds a key into the caller's buffer and leaves the search key and flags untouched. The flags
  // argument is not used.
  CheckOpen("TBTree.ConstructTempKeyBufFromRecBuf");
  layout_.BuildFromRecord(recBuf, keyBuf);
}

void TBTree::ConstructKeyBufFromKeyBuf(const uint8_t* keyBuf, const TFieldComparisonFlags* flags) {
  CheckOpen("TBTree.ConstructKeyBufFromKeyBuf");
  CopyKey(keyBuf, search_key_.data());
  has_flags_ = flags && !flags->empty();
  if (has_flags_) flags_ = *flags;
}

void TBTree::ConstructKeyBufFromVariants(const TVariant& values, const TFieldComparisonFlags* flags) {
  CheckOpen("TBTree.ConstructKeyBufFromVariants");
  layout_.BuildFromVariants(values, search_key_.data());
  has_flags_ = flags && !flags->empty();
  if (has_flags_) flags_ = *flags;
}

// Copies one key. A variable length comes from the key's first two bytes and must lie between
// kKeyHeaderSize and max_key_size_.
void TBTree::CopyKey(const uint8_t* src, uint8_t* dest) const {
  const int32_t len = key_type_ == ikFixed ? max_key_size_ : GetLE16(src);
  if (len < kKeyHeaderSize || len > max_key_size_)
    QelDatabaseError(kErrInternal, "TBTree.CopyKey", Format("Invalid key size: %d", {len}));
  std::memcpy(dest, src, len);
}

int TBTree::CompareKeys(int fieldCount, const TFieldComparisonFlags* flags1,
                        const TFieldComparisonFlags* flags2, const uint8_t* key1, const uint8_t* key2) const {
  return layout_.Compare(fieldCount, flags1, flags2, key1, key2);
}

// ---- searching ----

int32_t TBTree::SearchNode(const TNode& node, const uint8_t* key, int fieldCount,
                           const TFieldComparisonFlags* flags, bool leaf) const {
  // Returns the position of `key` in `node` as a byte offset. In a leaf it may equal `used` when
  // every key sorts before `key`. In an internal node, with separators 10, 20 and 30, searching 25
  // picks the slot of 20 and searching 5 picks slot 0, the first child.
  const int32_t used = node.Used();
  if (key_type_ == ikFixed) {
    const int32_t mks = max_key_size_;
    // `hi` is the last slot index: 400 used bytes of 40-byte keys give slots 0 to 9.
    int32_t lo = 0, hi = used / mks - 1;
    // leaf: first slot whose key does not sort before the search key;
    // internal: last slot whose key sorts at or before it (0 when none).
    if (leaf) {
      int32_t ans = used / mks;
      while (lo <= hi) {
        const int32_t mid = (lo + hi) >> 1;
        if (layout_.Compare(fieldCount, flags, nullptr, key, node.KeyAt(mid * mks)) <= 0) {
          ans = mid;
          hi = mid - 1;
        } else {
          lo = mid + 1;
        }
      }
      return ans * mks;
    }
    int32_t ans = 0;
    while (lo <= hi) {
      const int32_t mid = (lo + hi) >> 1;
      if (layout_.Compare(fieldCount, flags, nullptr, key, node.KeyAt(mid * mks)) >= 0) {
        ans = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return ans * mks;
  }
  // Variable keys are scanned in order, since a slot's offset is known only by walking. A leaf
  // stops at the first key not sorting before `key`; an internal node stops one entry past the
  // last that does.
  int32_t p = 0, last = 0;
  while (p < used) {
    const int c = layout_.Compare(fieldCount, flags, nullptr, key, node.KeyAt(p));
    if (leaf) {
      if (c <= 0) return p;
    } else {
      if (c < 0) return last;
      last = p;
    }
    p += node.KeyLen(p);
  }
  return leaf ? used : last;
}

// Makes path_ hold exactly one node per level, root first. Existing nodes and their cached pages
// are kept where the depth allows.
void TBTree::PreparePath() {
  const int32_t depth = *depth_slot_;
  if (*root_slot_ == 0 || depth <= 0)
    QelDatabaseError(kErrInternal, "TBTree.InternalSearch", "Not initialized");
  if (depth > kMaxTreeDepth)
    QelDatabaseError(kErrCorruption, "TBTree.InternalSearch", "Index depth out of range");
  while (static_cast<int32_t>(path_.size()) < depth) path_.push_back(std::make_unique<TNode>(this));
  path_.resize(depth);
}

// Descends from the root to a leaf and leaves each level's cursor on the slot followed. Returns
// kEmptyTree for an empty root leaf. Otherwise it returns the comparison of `key` with the leaf
// key at the cursor, or 1 when the cursor is past the end. valid_ stays false if a check raises.
int TBTree::InternalSearch(const uint8_t* key, int fieldCount, const TFieldComparisonFlags* flags) {
  CheckOpen("TBTree.InternalSearch");
  PreparePath();
  const int32_t depth = static_cast<int32_t>(path_.size());
  uint32_t addr = *root_slot_;
  valid_ = false;
  for (int32_t lvl = 0; lvl < depth; ++lvl) {
    TNode& node = *path_[lvl];
    const bool leaf = lvl == depth - 1;
    ReadLevel(lvl, addr);
    // Only the last level may be a leaf. A mismatch drops the node and raises corruption.
    if (node.IsLeaf() != leaf) {
      node.SetAddress(0);
      QelDatabaseError(kErrCorruption, "TBTree.InternalSearch",
                       Format("Index node at %u: level mismatch", {addr}));
    }
    // Only a root that is itself a leaf may be empty. An empty node anywhere else is damage.
    if (node.Used() == 0) {
      if (lvl == 0 && leaf) {
        valid_ = true;
        return kEmptyTree;
      }
      QelDatabaseError(kErrCorruption, "TBTree.InternalSearch", Format("Index node at %u is empty", {addr}));
    }
    const int32_t pos = SearchNode(node, key, fieldCount, flags, leaf);
    node.SetCursor(pos);
    if (!leaf) addr = GetLE32(node.KeyAt(pos) + kKeyAddrOffset);
  }
  valid_ = true;
  return LeafResult(key, fieldCount, flags);
}

int TBTree::LeafResult(const uint8_t* key, int fieldCount, const TFieldComparisonFlags* flags) const {
  const TNode& leaf = *path_.back();
  // A negative result means the search key sorts before the key at the cursor, and 0 means equal.
  // A cursor past the last key counts as after, returning 1.
  if (leaf.GetCursor() >= leaf.Used()) return 1;
  return layout_.Compare(fieldCount, flags, nullptr, key, leaf.KeyAt(leaf.GetCursor()));
}

// Outcome per search type, with r the leaf result:
//   stLT   the prior key (the last key when r > 0)
//   stLE   r = 0: here; otherwise the prior key
//   stEQ   r = 0
//   stGE   r <= 0: here; otherwise the next key
//   stGT   r < 0: here; otherwise the next key
//   stLEG  r <= 0: here; else the next key; else the prior key
int TBTree::IndexSearch(TIndexSearchType searchType, const TSearchModifier& modifier) {
  // A limited search compares only the first fieldCount fields. When none is given, it uses the
  // leading non-hidden fields: with fields a, b and then a hidden one, that is 2, and all fields
  // when the first is hidden. An unlimited search passes 0.
  int fieldCount = 0;
  if (modifier.LimitedSearch) {
    fieldCount = modifier.IncludedKeyFieldCount;
    if (fieldCount <= 0) {
      fieldCount = 0;
      while (fieldCount < key_fields_.Count() && !key_fields_.GetItems(fieldCount)->GetHidden()) ++fieldCount;
      if (fieldCount == 0) fieldCount = key_fields_.Count();
    }
  }
  field_count_ = fieldCount;
  const TFieldComparisonFlags* flags = has_flags_ ? &flags_ : nullptr;
  const int r = InternalSearch(search_key_.data(), fieldCount, flags);
  if (r == kEmptyTree) return -1;
  bool found = false;
  switch (searchType) {
    case stEQ:
      found = r == 0;
      break;
    case stGE:
      // With r > 0 the leaf cursor is past its last key. NextRecord then moves to the next leaf's
      // first key, or fails at the tree's end.
      found = r <= 0 || NextRecord();
      break;
    case stGT:
      found = r < 0 || NextRecord();
      break;
    case stLE:
      found = r == 0 || PriorRecord();
      break;
    case stLT:
      // The leaf cursor is on the first key not sorting before the search key, so the key before
      // it, if any, is the answer.
      found = PriorRecord();
      break;
    case stLEG:
      found = r <= 0 || NextRecord() || PriorRecord();
      break;
  }
  return found ? 0 : -1;
}

bool TBTree::IsCursorValid() const {
  // True only when a completed search left the leaf cursor on a real key rather than past the end.
  return valid_ && !path_.empty() && path_.back()->GetCursor() < path_.back()->Used();
}

// ---- walking ----

bool TBTree::NextRecord() {
  // Advances within the leaf. At the leaf's end it follows the chain through MoveNextLeaf. On the
  // last key of the last leaf it returns false and leaves the cursor where it was.
  if (!valid_ || path_.empty()) return false;
  TNode& leaf = *path_.back();
  const int32_t c = leaf.GetCursor();
  if (c < leaf.Used()) {
    const int32_t n = c + leaf.KeyLen(c);
    if (n < leaf.Used()) {
      leaf.SetCursor(n);
      // A walk in key order reads the records in an order unrelated to
      // where they lie: ask early for the record a few keys ahead.
      if (key_type_ == ikFixed) {
        // The prefetch looks kPrefetchDistance keys ahead: with a distance of 8 and 40-byte keys,
        // 320 bytes on. Only fixed keys are used because their offsets need no walk.
        const int32_t ahead = n + kPrefetchDistance * max_key_size_;
        if (ahead < leaf.Used()) iface_->PrefetchBlock(GetLE32(leaf.KeyAt(ahead) + kKeyAddrOffset));
      }
      return true;
    }
  }
  if (leaf.Next() == 0) return false;
  return MoveNextLeaf();
}

bool TBTree::PriorRecord() {
  if (!valid_ || path_.empty()) return false;
  TNode& leaf = *path_.back();
  const int32_t c = leaf.GetCursor();
  if (c > 0) {
    // The min turns a past-the-end cursor (c == Used) into a step to the last key, which stLT and
    // stLE rely on after a search ran off the leaf.
    leaf.SetCursor(leaf.PrevOffset(std::min(c, leaf.Used())));
    return true;
  }
  if (leaf.Prior() == 0) return false;
  return MovePriorLeaf();
}

// Moves the path to the next leaf: the deepest internal level with a further
// entry advances and the levels below take their first entries. The leaf
// reached must be the leaf chain's next; otherwise the path is refreshed by a
// search for that leaf's first key.
bool TBTree::MoveNextLeaf() {
  const int32_t depth = static_cast<int32_t>(path_.size());
  const uint32_t expected = path_.back()->Next();
  int32_t lvl = depth - 2;
  while (lvl >= 0) {
    TNode& n = *path_[lvl];
    // Offset of the entry after the cursor's, found by stepping over the cursor entry's length.
    const int32_t next = n.GetCursor() + n.KeyLen(n.GetCursor());
    if (next < n.Used()) {
      n.SetCursor(next);
      break;
    }
    --lvl;
  }
  if (lvl >= 0) {
    for (int32_t l = lvl + 1; l < depth; ++l) {
      TNode& parent = *path_[l - 1];
      TNode& n = *path_[l];
      ReadLevel(l, GetLE32(parent.KeyAt(parent.GetCursor()) + kKeyAddrOffset));
      // Every node read on the way down must be at the right level and not empty; otherwise the
      // node is dropped and corruption is raised.
      if (n.IsLeaf() != (l == depth - 1) || n.Used() == 0) {
        const uint32_t bad = n.GetAddress();
        n.SetAddress(0);
        QelDatabaseError(kErrCorruption, "TBTree.NextRecord", Format("Index node at %u is damaged", {bad}));
      }
      n.SetCursor(0);
    }
    // When the leaf reached by the path is the chain's next leaf, the path already agrees and no
    // search is needed.
    if (path_.back()->GetAddress() == expected) return true;
  }
  TNode& leaf = *path_.back();
  // This is also reached when no internal level had a further entry. The chain's next leaf is
  // loaded directly, and the upper levels are rebuilt by a search.
  ReadLevel(depth - 1, expected);
  if (!leaf.IsLeaf() || leaf.Used() == 0) {
    leaf.SetAddress(0);
    QelDatabaseError(kErrCorruption, "TBTree.NextRecord", Format("Index node at %u is damaged", {expected}));
  }
  leaf.SetCursor(0);
  RefreshPath();
  return true;
}

// Mirrors MoveNextLeaf. The deepest internal level with an earlier entry steps back, and the
// levels below take their last entries, so the cursor ends on the previous leaf's last key.
bool TBTree::MovePriorLeaf() {
  const int32_t depth = static_cast<int32_t>(path_.size());
  const uint32_t expected = path_.back()->Prior();
  int32_t lvl = depth - 2;
  while (lvl >= 0) {
    TNode& n = *path_[lvl];
    if (n.GetCursor() > 0) {
      n.SetCursor(n.PrevOffset(n.GetCursor()));
      break;
    }
    --lvl;
  }
  if (lvl >= 0) {
    for (int32_t l = lvl + 1; l < depth; ++l) {
      TNode& parent = *path_[l - 1];
      TNode& n = *path_[l];
      ReadLevel(l, GetLE32(parent.KeyAt(parent.GetCursor()) + kKeyAddrOffset));
      if (n.IsLeaf() != (l == depth - 1) || n.Used() == 0) {
        const uint32_t bad = n.GetAddress();
        n.SetAddress(0);
        QelDatabaseError(kErrCorruption, "TBTree.PriorRecord", Format("Index node at %u is damaged", {bad}));
      }
      n.SetCursor(n.LastOffset());
    }
    if (path_.back()->GetAddress() == expected) return true;
  }
  TNode& leaf = *path_.back();
  ReadLevel(depth - 1, expected);
  if (!leaf.IsLeaf() || leaf.Used() == 0) {
    leaf.SetAddress(0);
    QelDatabaseError(kErrCorruption, "TBTree.PriorRecord", Format("Index node at %u is damaged", {expected}));
  }
  leaf.SetCursor(leaf.LastOffset());
  RefreshPath();
  return true;
}

// Descends again by the key at the leaf cursor (record address included).
void TBTree::RefreshPath() {
  TNode& leaf = *path_.back();
  // The key is copied to scratch_key_ first because InternalSearch reads the path's nodes again,
  // and the leaf key's bytes live in one of them.
  std::memcpy(scratch_key_.data(), leaf.KeyAt(leaf.GetCursor()), leaf.KeyLen(leaf.GetCursor()));
  const uint32_t addr = GetLE32(scratch_key_.data() + kKeyAddrOffset);
  const int r = InternalSearch(scratch_key_.data(), 0, nullptr);
  // The search must land exactly on this key and record. Otherwise the chain and the tree
  // disagree; this is logged and raised as corruption.
  if (r != 0 || GetRecAddr() != addr) {
    GDBLogger().LogItem("BTree", "Failure of internal refresh to cursor");
    QelDatabaseError(kErrCorruption, "TBTree.RefreshPath", "Index leaf chain and tree disagree");
  }
}

uint32_t TBTree::GetRecAddr() const {
  // The address field of the leaf key at the cursor, valid only on a leaf with the cursor on a
  // real key.
  if (path_.empty() || !valid_)
    QelDatabaseError(kErrInternal, "TBTree.GetRecAddr", "Node cursor out of range");
  const TNode& leaf = *path_.back();
  if (!leaf.IsLeaf())
    QelDatabaseError(kErrInternal, "TBTree.GetRecAddr", "Attempt to read record address from non-leaf node");
  if (leaf.GetCursor() >= leaf.Used())
    QelDatabaseError(kErrInternal, "TBTree.GetRecAddr", "Node cursor out of range");
  return GetLE32(leaf.KeyAt(leaf.GetCursor()) + kKeyAddrOffset);
}

const uint8_t* TBTree::GetCurrentKeyBuf() const {
  if (!IsCursorValid())
    QelDatabaseError(kErrInternal, "TBTree.GetCurrentKeyBuf", "CurrentKeyCursor is invalid");
  const TNode& leaf = *path_.back();
  return leaf.StableKeyAt(leaf.GetCursor());
}

const uint8_t* TBTree::CurrentKey() const {
  if (!IsCursorValid())
    QelDatabaseError(kErrInternal, "TBTree.GetCurrentKeyBuf", "CurrentKeyCursor is invalid");
  const TNode& leaf = *path_.back();
  return leaf.KeyAt(leaf.GetCursor());
}

int TBTree::CompareKeyToCurrentKeyBuf(const TFieldComparisonFlags* flags, const uint8_t* key) const {
  // Compares every field (fieldCount 0) of `key` against the key at the cursor.
  return layout_.Compare(0, flags, nullptr, key, CurrentKey());
}

// Gives the 1-based position of the cursor: the sum, over all levels, of the records before each
// cursor, plus one. With a root cursor on its third entry, earlier subtrees of 50 and 40 records,
// and the leaf cursor on its fifth key, this is 90 + 4 + 1 = 95. Returns 0 when the cursor is
// invalid.
int32_t TBTree::GetRecordNo() const {
  if (!IsCursorValid()) return 0;
  int64_t n = 0;
  const int32_t depth = static_cast<int32_t>(path_.size());
  for (int32_t l = 0; l < depth; ++l) n += path_[l]->RecordCountBefore(path_[l]->GetCursor());
  return static_cast<int32_t>(n + 1);
}

int32_t TBTree::GetRecordCount(bool) {
  CheckOpen("TBTree.GetRecordCount");
  if (*root_slot_ == 0 || *depth_slot_ <= 0) return 0;
  // Reads the root into spare_ and sums its entries' counts, or counts the keys when the root is a
  // leaf. The bool argument is not used.
  spare_->Read(*root_slot_);
  return spare_->RecordCount();
}

// Descends by stored record counts to the n-th record; n below 1 is treated as 1. With counts 50,
// 40 and 30 and n = 95, 50 is skipped (45 left), then 40 (5 left), then the third child is taken
// and the leaf's fifth key. A number past the end lands on the last key.
uint32_t TBTree::GetAddrOfRecNo(int32_t n) {
  CheckOpen("TBTree.GetAddrOfRecNo");
  PreparePath();
  if (n < 1) n = 1;
  const int32_t depth = static_cast<int32_t>(path_.size());
  uint32_t addr = *root_slot_;
  int64_t remaining = n;  // 1-based within the current subtree
  valid_ = false;
  for (int32_t lvl = 0; lvl < depth; ++lvl) {
    TNode& node = *path_[lvl];
    const bool leaf = lvl == depth - 1;
    ReadLevel(lvl, addr);
    if (node.IsLeaf() != leaf) {
      node.SetAddress(0);
      QelDatabaseError(kErrCorruption, "TBTree.GetAddrOfRecNo", "Index node level mismatch");
    }
    // An empty root leaf holds no record: 0 is returned and the cursor stays invalid.
    if (node.Used() == 0) return 0;
    if (leaf) {
      int32_t p = 0, k = 1;
      while (k < remaining && p + node.KeyLen(p) < node.Used()) {
        p += node.KeyLen(p);
        ++k;
      }
      node.SetCursor(p);
      break;
    }
    int32_t p = 0;
    for (;;) {
      const int32_t cnt = static_cast<int32_t>(GetLE32(node.KeyAt(p) + kKeyCountOffset));
      const int32_t next = p + node.KeyLen(p);
      if (remaining <= cnt || next >= node.Used()) break;
      remaining -= cnt;
      p = next;
    }
    node.SetCursor(p);
    addr = GetLE32(node.KeyAt(p) + kKeyAddrOffset);
  }
  valid_ = true;
  return GetRecAddr();
}

// ---- undo journal ----

void TBTree::BeginChange() {
  // Starts a change by saving the root and depth for a rollback. From now on JournalRange saves
  // old bytes, allocated pages are listed, and freed pages wait for the commit.
  CheckOpen("TBTree.BeginChange");
  journal_.Reset();
  journal_.active = true;
  journal_.root = *root_slot_;
  journal_.depth = *depth_slot_;
}

void TBTree::Journal::Reset() {
  active = false;
  root = 0;
  depth = 0;
  ranges.clear();  // the buffers keep their capacity for the next change
  allocated.clear();
  released.clear();
}

// Saves the current bytes of a range before they are overwritten. Pages allocated in this change
// are skipped because a rollback frees them whole. Images are packed back to back in one buffer,
// each range recording its start.
void TBTree::JournalRange(uint32_t addr, uint32_t offset, uint32_t len) {
  if (!journal_.active || addr == 0 || len == 0) return;
  for (uint32_t a : journal_.allocated)
    if (a == addr) return;
  const TIOMode mode = iface_->GetIOMode();
  if (mode != iomDiskFixedSize && mode != iomDiskVariableSize) {
    // Whole blocks only: the page's image before its first write.
    for (const Journal::Range& r : journal_.ranges)
      if (r.address == addr) return;
    offset = 0;
    len = page_size_;
  }
  // The next image starts right after the last one: after ranges of 16 and 100 bytes it starts at
  // 116. When the buffer grows, it at least doubles.
  const std::size_t at = journal_.ranges.empty() ? 0 : journal_.ranges.back().at + journal_.ranges.back().len;
  if (journal_.images.size() < at + len)
    journal_.images.resize(std::max(at + len, journal_.images.size() * 2));
  // The read happens now, so the call must come before the write it protects.
  iface_->ReadBlock(addr + offset, len, journal_.images.data() + at);
  journal_.ranges.push_back(Journal::Range{addr + offset, len, at});
}

uint32_t TBTree::AllocatePage(const uint8_t* page) {
  // Inside a change the new page is listed so that RollbackChange can free it.
  const uint32_t addr = iface_->AllocateNewAddress(page_size_, page);
  if (journal_.active) journal_.allocated.push_back(addr);
  return addr;
}

void TBTree::ReleasePage(uint32_t addr) {
  // During a change the release is held back until the commit, so a rollback can still write the
  // page's old bytes back into it.
  if (journal_.active) {
    journal_.released.push_back(addr);
  } else {
    iface_->ReleaseBlock(addr, page_size_);
  }
}

void TBTree::CommitChange() {
  if (!journal_.active) return;
  journal_.active = false;
  // The change is complete: a page that cannot be released is lost space,
  // not a reason to report the change as failed.
  for (uint32_t addr : journal_.released) {
    try {
      iface_->ReleaseBlock(addr, page_size_);
    } catch (const EQelDatabaseError&) {
    }
  }
  journal_.Reset();
}

// Undoes the change by writing the saved images back. Cached nodes are invalidated first, since
// their bytes no longer match the store.
void TBTree::RollbackChange() {
  // Nothing happens when no change is active.
  if (!journal_.active) return;
  journal_.active = false;
  InvalidateInternalBuffers();
  try {
    // Images go back newest first. When a range was saved more than once, the oldest image, taken
    // before the change, is written last and wins.
    for (std::size_t i = journal_.ranges.size(); i-- > 0;) {
      const Journal::Range& r = journal_.ranges[i];
      iface_->WriteBlock(r.address, r.len, journal_.images.data() + r.at);
    }
    for (auto it = journal_.allocated.rbegin(); it != journal_.allocated.rend(); ++it)
      iface_->ReleaseBlock(*it, page_size_);
  } catch (...) {
    // Even when a write fails, the root and depth are restored and the journal is cleared before
    // the error passes on.
    SetVars(journal_.root, journal_.depth);
    journal_.Reset();
    throw;
  }
  SetVars(journal_.root, journal_.depth);
  journal_.Reset();
}

// ---- changing ----

void TBTree::WriteLinkPrior(uint32_t leafAddr, uint32_t prior) {
  // Cached copies of the leaf are dropped first because its header is changed directly through
  // header IO, without loading the node. The header is journaled before it is written.
  ForgetAddress(leafAddr);
  JournalRange(leafAddr, 0, kNodeHeaderSize);
  uint8_t hdr[kNodeHeaderSize];
  iface_->ReadBlockHeader(leafAddr, kNodeHeaderSize, hdr);
  PutLE32(hdr + 12, prior);
  iface_->WriteBlockHeader(leafAddr, kNodeHeaderSize, hdr);
}

void TBTree::WriteLinkNext(uint32_t leafAddr, uint32_t next) {
  // Same as WriteLinkPrior, for the next link at offset 8.
  ForgetAddress(leafAddr);
  JournalRange(leafAddr, 0, kNodeHeaderSize);
  uint8_t hdr[kNodeHeaderSize];
  iface_->ReadBlockHeader(leafAddr, kNodeHeaderSize, hdr);
  PutLE32(hdr + 8, next);
  iface_->WriteBlockHeader(leafAddr, kNodeHeaderSize, hdr);
}

// Moves the keys from the one holding byte U/2 onwards into `right` (a new
// page, allocated here) and links it after `node` when they are leaves.
void TBTree::SplitNode(TNode& node, TNode& right) {
  const int32_t used = node.Used();
  const int32_t half = used / 2;
  int32_t at;
  if (key_type_ == ikFixed) {
    // Fixed keys split on whole slots below the middle. With 1000 used bytes and 100-byte keys,
    // half is 500 and at is 500, giving five keys on each side.
    at = (half / max_key_size_) * max_key_size_;
  } else {
    at = 0;
    // Variable keys split at the last key starting at or before the middle, and that key goes
    // right. With lengths 30, 40 and 50 (used 120, half 60), at is 30: one key stays and two move.
    for (int32_t p = 0; p <= half && p < used; p += node.KeyLen(p)) at = p;
  }
  // Both halves must get at least one key, so a node with a single key cannot be split.
  if (at <= 0 || at >= used)
    QelDatabaseError(kErrInternal, "TBTree.SplitNode",
                     "Move block error - Start Pos - Delta are out of range");
  right.Clear();
  // The right half copies the header, so it keeps the leaf flag.
  std::memcpy(right.MutPage(), node.Page(), kNodeHeaderSize);
  std::memcpy(right.MutKeyAt(0, used - at), node.KeyAt(at), used - at);
  right.SetUsed(used - at);
  std::memset(node.MutKeyAt(at, used - at), 0, used - at);
  node.SetUsed(at);
  const bool leaf = node.IsLeaf();
  const uint32_t oldNext = node.Next();
  if (leaf) {
    right.SetPrior(node.GetAddress());
    right.SetNext(oldNext);
  }
  // The right half is allocated with its finished image, so it needs no Write. MarkClean clears
  // the dirty range that Clear set.
  const uint32_t addr = AllocatePage(right.Page());
  // A cached node may still hold this address from a page freed earlier; that copy is dropped.
  ForgetAddress(addr);
  right.SetAddress(addr);
  right.MarkClean();
  if (leaf) {
    // The old next leaf's prior link moves to the new page before node's next link is changed.
    if (oldNext != 0) WriteLinkPrior(oldNext, addr);
    node.SetNext(addr);
    // Only when debug_strings_ is set, a leaf linked to itself is logged.
    if (debug_strings_ && (node.Next() == node.GetAddress() || right.Prior() == addr))
      debug_strings_->push_back("******ERROR in SPLIT NODE");
  }
}

// Splits `node` into spare_. It then builds in `entry` the parent entry for the new right half,
// made of its first key, record count and address, and returns that entry's length.
int32_t TBTree::SplitIntoParentEntry(TNode& node, std::vector<uint8_t>& entry) {
  TNode& right = *spare_;
  SplitNode(node, right);
  const int32_t len = key_type_ == ikFixed ? max_key_size_ : right.KeyLen(0);
  std::memcpy(entry.data(), right.KeyAt(0), len);
  PutLE32(entry.data() + kKeyCountOffset, static_cast<uint32_t>(right.RecordCount()));
  PutLE32(entry.data() + kKeyAddrOffset, right.GetAddress());
  return len;
}

// The root keeps its address, so the root slot never changes. Its left half moves to a newly
// allocated page, and the caller raises the depth by one.
void TBTree::SplitRoot() {
  TNode& root = *path_[0];
  const bool leaf = root.IsLeaf();
  TNode right(this);
  SplitNode(root, right);
  // The left half moves to a new page; the root becomes internal with two entries.
  TNode copy(this);
  copy.CopyFrom(root);
  const uint32_t copyAddr = AllocatePage(copy.Page());
  ForgetAddress(copyAddr);
  copy.SetAddress(copyAddr);
  copy.MarkClean();
  // SplitNode linked the right half's prior link to the root's address. The left half now lives at
  // copyAddr, so the link is moved there.
  if (leaf) WriteLinkPrior(right.GetAddress(), copyAddr);
  root.Clear();
  root.SetLeaf(false);
  // Each child gets one root entry, made of its first key, record count and address, appended left
  // half then right half.
  for (TNode* child : {&copy, &right}) {
    const int32_t len = key_type_ == ikFixed ? max_key_size_ : child->KeyLen(0);
    std::memcpy(temp_key_.data(), child->KeyAt(0), len);
    PutLE32(temp_key_.data() + kKeyCountOffset, static_cast<uint32_t>(child->RecordCount()));
    PutLE32(temp_key_.data() + kKeyAddrOffset, child->GetAddress());
    root.InsertAt(root.Used(), temp_key_.data(), len);
  }
  // Only the root is written here; both halves were stored when they were allocated.
  root.Write();
}

// Inserts recAddr's key at the cursor that a search for search_key_ left, then walks up the path.
// Each parent's entry for the child below is refreshed, and a split's new right entry is inserted
// right after that entry.
void TBTree::InsertKey(uint32_t recAddr) {
  CheckOpen("TBTree.InsertKey");
  if (!valid_ || path_.empty())
    QelDatabaseError(kErrInternal, "TBTree.InsertKey", "Node cursor out of range");
  uint8_t* key = search_key_.data();
  // The search key becomes the leaf entry, with count field 0 and the record's address in its
  // address field.
  PutLE32(key + kKeyCountOffset, 0);
  PutLE32(key + kKeyAddrOffset, recAddr);
  const int32_t keyLen = key_type_ == ikFixed ? max_key_size_ : GetLE16(key);
  if (keyLen < kKeyHeaderSize || keyLen > max_key_size_)
    QelDatabaseError(kErrInternal, "TBTree.InsertKey", Format("Invalid key size: %d", {keyLen}));

  const int32_t depth = static_cast<int32_t>(path_.size());
  std::vector<uint8_t>& pending = temp_key_;
  std::memcpy(pending.data(), key, keyLen);
  int32_t pendingLen = keyLen;
  bool havePending = true;
  TNode* child = nullptr;
  bool childSplit = false;
  bool anySplit = false;
  int32_t newDepth = depth;
  for (int32_t lvl = depth - 1; lvl >= 0; --lvl) {
    TNode& node = *path_[lvl];
    const bool leaf = lvl == depth - 1;
    if (!leaf) {
      // The entry of the child below: its first key and its record count (one
      // more than before, unless the child split).
      const int32_t count =
          childSplit ? child->RecordCount()
                     : static_cast<int32_t>(GetLE32(node.KeyAt(node.GetCursor()) + kKeyCountOffset) + 1u);
      // The entry is refreshed even without a split, since the new key may now be the child's
      // first key.
      node.ReplaceEntryKey(node.GetCursor(), child->KeyAt(0), count);
    }
    childSplit = false;
    if (havePending) {
      // In a leaf the key goes at the cursor, before the first key that does not sort before it.
      // In a parent, the right half's entry goes right after the entry of the child that split.
      const int32_t at = leaf ? node.GetCursor() : node.GetCursor() + node.KeyLen(node.GetCursor());
      node.InsertAt(at, pending.data(), pendingLen);
      havePending = false;
    }
    // Because of IsFull's reserve, a node splits before its page is actually full.
    if (node.IsFull()) {
      anySplit = true;
      // Keys pass between nodes: the node is a copy (a viewed page could
      // move in the cache meanwhile).
      node.Detach();
      if (lvl == 0) {
        SplitRoot();
        newDepth = depth + 1;
        child = nullptr;
        // Every level below the root moved down one: keep only the root.
        for (int32_t l = 1; l < depth; ++l) path_[l]->SetAddress(0);
        break;
      }
      pendingLen = SplitIntoParentEntry(node, pending);
      havePending = true;
      childSplit = true;
    }
    node.Write();
    child = &node;
  }
  // A root split keeps the root's address, so only the depth can change.
  SetVars(*root_slot_, newDepth);
  // Without a split every level still holds its node, the leaf's cursor on
  // the new key and each parent's on the entry of the child below: the
  // cursor stands on the inserted key.
  valid_ = !anySplit;
}

// Keeps `level` (not the root) from being too empty: redistributes keys with a
// neighbour under the same parent, or merges the neighbour into it.
bool TBTree::Rebalance(int level) {
  TNode& node = *path_[level];
  TNode& parent = *path_[level - 1];
  const int32_t pc = parent.GetCursor();
  const int32_t pcLen = parent.KeyLen(pc);
  // Neighbours are taken only under the same parent. DeleteKey calls this only when that parent
  // has more than one entry.
  const bool hasPrior = pc > 0;
  const bool hasNext = pc + pcLen < parent.Used();
  const int32_t priorOff = hasPrior ? parent.PrevOffset(pc) : -1;
  const int32_t nextOff = hasNext ? pc + pcLen : -1;
  bool usePrior;
  // With a neighbour on each side, the one with fewer records is chosen; a tie takes the next one.
  if (hasPrior && hasNext) {
    const int32_t pcount = static_cast<int32_t>(GetLE32(parent.KeyAt(priorOff) + kKeyCountOffset));
    const int32_t ncount = static_cast<int32_t>(GetLE32(parent.KeyAt(nextOff) + kKeyCountOffset));
    usePrior = pcount < ncount;
  } else {
    usePrior = hasPrior;
  }
  const int32_t sibOff = usePrior ? priorOff : nextOff;
  const uint32_t sibAddr = GetLE32(parent.KeyAt(sibOff) + kKeyAddrOffset);
  TNode& sib = *spare_;
  // The sibling is read as the node's own copy because keys are moved into and out of it.
  sib.Read(sibAddr, /*own=*/true);
  if (sib.IsLeaf() != node.IsLeaf() || sib.Used() == 0)
    QelDatabaseError(kErrCorruption, "TBTree.DeleteRecord", Format("Index node at %u is damaged", {sibAddr}));
  TNode& left = usePrior ? sib : node;
  TNode& right = usePrior ? node : sib;
  const int32_t total = left.Used() + right.Used();
  const bool leaf = node.IsLeaf();

  // Merged whenever the result has room for the next change (IsFull's
  // margin): keys are only spread between the two when both are well filled,
  // so that neither is left with a single entry (an internal node below the
  // root with one entry would keep its child from being rebalanced, and the
  // child could be left empty).
  const uint32_t reserve = key_type_ == ikFixed ? max_key_size_ : 2 * max_key_size_;
  if (static_cast<uint32_t>(total) + reserve + kNodeHeaderSize < page_size_) {
    // Merge the sibling into the node.
    if (usePrior) {
      // The prior sibling's keys all sort before node's, so its whole key area goes in front. Leaf
      // links skip over the sibling.
      node.InsertAt(0, sib.KeyAt(0), sib.Used());  // whole key area, one block
      if (leaf) {
        node.SetPrior(sib.Prior());
        if (sib.Prior() != 0) WriteLinkNext(sib.Prior(), node.GetAddress());
      }
    } else {
      node.InsertAt(node.Used(), sib.KeyAt(0), sib.Used());
      if (leaf) {
        node.SetNext(sib.Next());
        if (sib.Next() != 0) WriteLinkPrior(sib.Next(), node.GetAddress());
      }
    }
    // Returning true makes DeleteKey's next level recompute node's entry from its contents instead
    // of subtracting one.
    ForgetAddress(sibAddr);
    ReleasePage(sibAddr);
    const int32_t sibLen = parent.KeyLen(sibOff);
    parent.RemoveAt(sibOff);
    // Removing an entry before the cursor shifts it left. With the cursor at 80 and a 30-byte
    // sibling entry at 50, the cursor becomes 50.
    if (sibOff < pc) parent.SetCursor(pc - sibLen);
    return true;
  }
  // When both hold equal bytes nothing moves, and false tells the caller the entry counts are
  // unchanged.
  if (left.Used() == right.Used()) return false;
  const int32_t h = total / 2;
  // When left is heavier, its keys from about the middle onward move to the front of right. Left
  // 1800 and right 600 with 100-byte keys give h = 1200, so 600 bytes move and each side ends at
  // 1200.
  if (left.Used() >= h) {
    int32_t at;
    if (key_type_ == ikFixed) {
      at = (h / max_key_size_) * max_key_size_;
    } else {
      at = 0;
      for (int32_t p = 0; p <= h && p < left.Used(); p += left.KeyLen(p)) at = p;
    }
    if (at >= left.Used() || at <= 0) return false;
    const int32_t moved = left.Used() - at;
    right.InsertAt(0, left.KeyAt(at), moved);
    std::memset(left.MutKeyAt(at, moved), 0, moved);
    left.SetUsed(at);
  } else {
    // When right is heavier, whole keys from its front move to left's end until left reaches about
    // half; `end` counts those bytes.
    const int32_t limit = h - left.Used();
    int32_t end = 0;
    while (end < limit && end < right.Used()) end += right.KeyLen(end);
    if (end <= 0 || end >= right.Used()) return false;
    left.InsertAt(left.Used(), right.KeyAt(0), end);
    const int32_t rightUsed = right.Used();
    uint8_t* area = right.MutKeyAt(0, rightUsed);
    std::memmove(area, area + end, rightUsed - end);
    std::memset(area + rightUsed - end, 0, end);
    right.SetUsed(right.Used() - end);
  }
  // Only the sibling is written here; node is written by DeleteKey. The sibling's parent entry
  // gets its new first key and count, while node's entry is refreshed at the next level up.
  sib.Write();
  const int32_t delta = parent.ReplaceEntryKey(sibOff, sib.KeyAt(0), sib.RecordCount());
  // When the sibling's entry lies before the cursor, the change in its length shifts the cursor.
  if (sibOff < pc) parent.SetCursor(pc + delta);
  return true;
}

// Removes the key at the cursor and walks up the path. Each parent entry is refreshed, with its
// count lowered by one unless the child changed. Too-empty nodes are rebalanced, and overfull
// nodes split. A root left with one entry is then collapsed, and the cursor is left invalid.
void TBTree::DeleteKey() {
  CheckOpen("TBTree.DeleteKey");
  if (!IsCursorValid()) QelDatabaseError(kErrInternal, "TBTree.DeleteKey", "Node cursor out of range");
  const int32_t depth = static_cast<int32_t>(path_.size());
  bool childChanged = false;  // the child below exchanged keys with a neighbour or split
  // The entry of the new right half of a child that split (its length in pendingLen).
  std::vector<uint8_t>& pending = temp_key_;
  int32_t pendingLen = 0;
  bool havePending = false;
  int32_t newDepth = depth;
  for (int32_t lvl = depth - 1; lvl >= 0; --lvl) {
    TNode& node = *path_[lvl];
    if (lvl == depth - 1) {
      node.RemoveAt(node.GetCursor());
    } else {
      const TNode& child = *path_[lvl + 1];
      // A child can be empty only when its parent had no other entry to rebalance with. Its entry
      // then stays in the parent with count 0.
      if (child.Used() > 0) {
        const int32_t count =
            childChanged ? child.RecordCount()
                         : static_cast<int32_t>(GetLE32(node.KeyAt(node.GetCursor()) + kKeyCountOffset) - 1u);
        node.ReplaceEntryKey(node.GetCursor(), child.KeyAt(0), count);
      } else {
        PutLE32(node.MutKeyAt(node.GetCursor(), kKeyAddrOffset) + kKeyCountOffset, 0);
      }
      if (havePending) {
        node.InsertAt(node.GetCursor() + node.KeyLen(node.GetCursor()), pending.data(), pendingLen);
        havePending = false;
      }
    }
    childChanged = false;
    // Only nodes below the root are rebalanced, and only when their parent has another entry to
    // pair with.
    if (lvl > 0 && path_[lvl - 1]->KeyCount() > 1 && node.TooEmpty()) {
      // Keys pass between nodes: both are copies, as in a split.
      node.Detach();
      path_[lvl - 1]->Detach();
      childChanged = Rebalance(lvl);
    }
    if (node.IsFull()) {
      node.Detach();
      // Entries grew (a longer first key moved up): split as an insertion would.
      if (lvl == 0) {
        SplitRoot();
        newDepth = depth + 1;
        break;
      }
      pendingLen = SplitIntoParentEntry(node, pending);
      havePending = true;
      childChanged = true;
    }
    node.Write();
  }
  // After a root split, the cached levels below the root no longer match their depth.
  if (newDepth > depth) {
    for (int32_t l = 1; l < depth; ++l) path_[l]->SetAddress(0);
    SetVars(*root_slot_, newDepth);
    valid_ = false;
    return;
  }
  TNode& root = *path_[0];
  // An internal root with a single entry takes its only child's contents in place and keeps its
  // own address; this repeats while it can. A leaf root gets its neighbour links cleared.
  while (newDepth > 1 && !root.IsLeaf() && root.KeyCount() == 1) {
    const uint32_t childAddr = GetLE32(root.KeyAt(0) + kKeyAddrOffset);
    TNode& child = *spare_;
    child.Read(childAddr, /*own=*/true);
    const uint32_t rootAddr = root.GetAddress();
    root.CopyFrom(child);
    root.SetAddress(rootAddr);
    if (root.IsLeaf()) {
      root.SetNext(0);
      root.SetPrior(0);
    }
    ForgetAddress(childAddr);
    ReleasePage(childAddr);
    root.Write();
    --newDepth;
  }
  if (newDepth != depth) {
    // The levels moved up: no cached node below the root is at its level any more.
    for (int32_t l = 1; l < depth; ++l) path_[l]->SetAddress(0);
  }
  SetVars(*root_slot_, newDepth);
  valid_ = false;
}

int TBTree::IdxInsert(uint32_t recAddr) {
  // Inserts only when the search finds no equal key. InsertKey then uses the cursor that this
  // search left.
  if (IndexSearch(stEQ) == 0) return -1;
  if (!valid_) {
    // Empty tree: the search left the root leaf with cursor 0.
    QelDatabaseError(kErrInternal, "TBTree.IdxInsert", "Node cursor out of range");
  }
  InsertKey(recAddr);
  return 0;
}

int TBTree::IdxDelete() {
  // Deletes the key the search found equal to search_key_; returns -1 when there is none.
  if (IndexSearch(stEQ) != 0) return -1;
  DeleteKey();
  return 0;
}

// ---- listing ----

void TBTree::ListMatchingRecords(const uint8_t* key, int fieldCount, uint32_t endAddress,
                                 TIndexSearchType searchType, bool reverse,
                                 std::vector<TMatchingRecord>& list) {
  // Collects record addresses and numbers from the cursor on, backwards for stLT and stLE and
  // forwards otherwise. It stops at the index end, at endAddress, or for stEQ at the first key
  // that differs on fieldCount fields.
  if (!IsCursorValid()) return;
  std::vector<uint8_t> k(max_key_size_ + 1, 0);
  // Without a key, the current key itself is the bound.
  CopyKey(key ? key : CurrentKey(), k.data());
  const int c = layout_.Compare(fieldCount, nullptr, nullptr, k.data(), CurrentKey());
  const bool backwards = searchType == stLT || searchType == stLE;
  if (backwards && c > 0) return;
  if (!backwards && (searchType == stGE || searchType == stGT) && c < 0) return;
  const size_t first = list.size();
  // Record numbers are tracked step by step from the cursor's number instead of being recomputed
  // for each key.
  int32_t recNo = GetRecordNo();
  for (;;) {
    if (searchType == stEQ && layout_.Compare(fieldCount, nullptr, nullptr, k.data(), CurrentKey()) != 0)
      break;
    const uint32_t addr = GetRecAddr();
    list.push_back({addr, recNo});
    if (endAddress != 0 && addr == endAddress) break;
    if (backwards) {
      if (!PriorRecord()) break;
      --recNo;
    } else {
      if (!NextRecord()) break;
      ++recNo;
    }
  }
  // With `reverse`, a backward list becomes ascending. Only the entries this call appended are
  // reversed.
  if (backwards && reverse) std::reverse(list.begin() + first, list.end());
}

// Finds the first non-hidden key field that maps to physical field fieldNo. It then walks every
// key in order, adding each field value present with the key's record address.
void TBTree::FillHashTable(int32_t fieldNo, TQelBaseHash& hash) {
  int field = -1;
  for (int i = 0; i < key_fields_.Count() && field < 0; ++i) {
    const TKeyFieldItem* k = key_fields_.GetItems(i);
    if (!k->GetHidden() && k->GetPhysicalFieldNo() == fieldNo) field = i;
  }
  if (field < 0)
    QelDatabaseError(kErrInternal, "TBTree.FillHashTable", Format("Field not found: %d", {fieldNo}));
  if (GetRecordCount(true) == 0) return;
  GetAddrOfRecNo(1);
  do {
    const uint8_t* key = CurrentKey();
    const uint8_t* data = nullptr;
    int32_t len = 0;
    // When FieldValue returns false, the key has no value for the field and is skipped.
    if (layout_.FieldValue(key, field, data, len))
      hash.Add(data, len, static_cast<int32_t>(GetLE32(key + kKeyAddrOffset)));
  } while (NextRecord());
}

std::vector<std::string> TBTree::DecodeRecKeyBufAsStrings(const uint8_t* recBuf) const {
  std::vector<uint8_t> key(max_key_size_ + 1, 0);
  // Builds the record's key in a local buffer and decodes each field of it as text.
  layout_.BuildFromRecord(recBuf, key.data());
  return layout_.DecodeAsStrings(key.data());
}

// Copies keys around the cursor, from the current leaf only, into the buffer with their record
// numbers. rdCenter with count 5 and the cursor on the fourth key starts two keys back and lists
// keys two through six. The list stops at the leaf's ends.
void TBTree::ListReadAheadRecords(TReadAheadDirection direction, int count, TReadAheadBuffer& buffer) {
  if (!IsCursorValid() || direction == rdNone || count <= 0) return;
  const TNode& leaf = *path_.back();
  const int32_t cur = leaf.GetCursor();
  int32_t start = cur;
  int want = count;
  if (direction == rdBackwards || direction == rdCenter) {
    // Backwards steps up to count - 1 keys back and ends at the cursor; center steps back half the
    // count.
    int back = direction == rdCenter ? count / 2 : count - 1;
    while (back > 0 && start > 0) {
      start = leaf.PrevOffset(start);
      --back;
    }
  }
  // The number of the first listed key is the cursor's number minus the keys between them. A
  // cursor numbered 95 on key index 4 with start at index 2 gives 93.
  int32_t recNo = GetRecordNo() - leaf.RecordCountBefore(cur) + leaf.RecordCountBefore(start);
  // A backward list covers exactly the keys from the start through the cursor.
  if (direction == rdBackwards) want = leaf.RecordCountBefore(cur) - leaf.RecordCountBefore(start) + 1;
  for (int32_t p = start; p < leaf.Used() && want > 0; p += leaf.KeyLen(p), --want) {
    TReadAheadBufferItem* item = buffer.Add();
    std::memcpy(item->GetKeyBuf(), leaf.KeyAt(p), leaf.KeyLen(p));
    item->SetRecAddr(GetLE32(leaf.KeyAt(p) + kKeyAddrOffset));
    item->SetRecNo(recNo++);
  }
}

}  // namespace qel
