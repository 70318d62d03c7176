// The index manager of an open table: stored index descriptions, one index item
// and B-tree per index, and navigation by record number and key.
#include "tables/qelindexunit_indexmgr.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"

namespace qel {

// ---- TInternalIndexDef(s) ----

void TInternalIndexDef::Assign(const TCollectionItem& source) {
  // When the source is not an index definition, the base collection-item assignment handles it.
  const auto* p = dynamic_cast<const TInternalIndexDef*>(&source);
  if (!p) {
    TCollectionItem::Assign(source);
    return;
  }
  if (p == this) return;
  const TInternalIndexDef& s = *p;
  // Only the shared TIndexProperties part is copied.
  static_cast<TIndexProperties&>(*this) = s;
}

TInternalIndexDefs::TInternalIndexDefs() : TCollection(CollectionItemClass<TInternalIndexDef>()) {}

// Linear scan, first case-insensitive match wins.
TInternalIndexDef* TInternalIndexDefs::FindIndexDef(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(GetItems(i)->GetIndexName(), name)) return GetItems(i);
  return nullptr;
}

// ---- TIndexItem ----

TIndexItem::TIndexItem() = default;
TIndexItem::~TIndexItem() = default;

// This overload leaves Root and Depth alone and empties the key fields. They must be refilled by
// AssignKeyFields or CopyKeyFieldsFor, because PrepareTree rejects an index with no key fields.
void TIndexItem::Assign(const TInternalIndexDef& d) {
  static_cast<TIndexProperties&>(*this) = d;
  key_fields_.Clear();
}

void TIndexItem::Assign(const TIndexItem& s) {
  if (&s == this) return;
  static_cast<TIndexProperties&>(*this) = s;
  // Root, depth and key fields are copied, but tree_ is not, so the copy has to be opened on its
  // own.
  root_ = s.root_;
  depth_ = s.depth_;
  key_fields_.Assign(s.key_fields_);
}

void TIndexItem::PrepareTree(TBaseIOInterface* iface, TDBStringCompare cmp) {
  if (!iface) QelDatabaseError(kErrInternal, "TIndexItem.Open", "IO Interface is unassigned");
  if (key_fields_.Count() == 0) QelDatabaseError(kErrInternal, "TIndexItem.Open", "KeyBuffers invalid");
  const int32_t d = KeyDataOffsetFor(key_fields_.Count());
  // Rebuilds the layout numbers from the key fields and compares them with the stored ones. It
  // also enforces the 500-byte key limit and a page size between 4096 and 65536. Any mismatch is
  // reported as corruption rather than trusted.
  if (key_data_offset_ != d ||
      maximum_key_size_ != kKeyHeaderSize + d + CalculateMaximumKeySize(key_fields_) ||
      maximum_key_size_ > kMaxKeySizeLimit || index_page_size_ < 4096 || index_page_size_ > 65536)
    QelDatabaseError(kErrCorruption, "TIndexItem.Open",
                     Format("Definition of index %s is damaged", {index_name_}));
  key_fields_.SetDataOffset(d);
  tree_.Close();
  tree_.SetKeyFields(key_fields_);
  tree_.SetMaximumKeySize(maximum_key_size_);
  tree_.SetIndexKeyType(index_key_type_);
  tree_.SetDBStringCompare(cmp);
  // The tree receives pointers to root_ and depth_, so tree changes land in this item.
  // WriteIndexHeaders later copies them into the table header.
  tree_.ConnectToIFace(iface, index_page_size_, &root_, &depth_);
  // The temporary key buffer is zero-filled and one byte longer than the largest key.
  temp_key_.assign(maximum_key_size_ + 1, 0);
  tree_.Open();
  open_ = true;
}

void TIndexItem::Open(TBaseIOInterface* iface, TDBStringCompare cmp) {
  if (!iface) QelDatabaseError(kErrInternal, "TIndexItem.Open", "IO Interface is unassigned");
  // Open needs an existing tree. CreateIndex goes straight to PrepareTree because it is the call
  // that makes one.
  if (root_ == 0 || depth_ == 0) QelDatabaseError(kErrInternal, "TIndexItem.Open", "Not initialized");
  PrepareTree(iface, cmp);
}

void TIndexItem::Close() {
  tree_.Close();
  open_ = false;
}

void TIndexItem::CreateIndex(TBaseIOInterface* iface, TDBStringCompare cmp) {
  PrepareTree(iface, cmp);
  tree_.CreateTree();
}

void TIndexItem::EmptyIndex() {
  tree_.EmptyTree(false);
}

void TIndexItem::DeleteIndex() {
  tree_.EmptyTree(true);
}

void TIndexItem::CreateKeyBuffer(const uint8_t* recBuf, const TFieldComparisonFlags* flags) {
  tree_.ConstructKeyBufFromRecBuf(recBuf, flags);
}

void TIndexItem::CreateTempKeyBuffer(uint8_t* keyBuf, const uint8_t* recBuf,
                                     const TFieldComparisonFlags* flags) {
  tree_.ConstructTempKeyBufFromRecBuf(recBuf, keyBuf, flags);
}

void TIndexItem::CopyKeyBuffer(const uint8_t* keyBuf, const TFieldComparisonFlags* flags) {
  tree_.ConstructKeyBufFromKeyBuf(keyBuf, flags);
}

int TIndexItem::CompareKeyBuffers(const uint8_t* key1, const uint8_t* key2,
                                  const TFieldComparisonFlags* flags1, const TFieldComparisonFlags* flags2,
                                  int fieldCount) const {
  return tree_.Layout().Compare(fieldCount, flags1, flags2, key1, key2);
}

int TIndexItem::CompareKeyToCurrentKey(const TFieldComparisonFlags* flags, const uint8_t* key) const {
  return tree_.CompareKeyToCurrentKeyBuf(flags, key);
}

int TIndexItem::FullIndexSearch(TIndexSearchType searchType) {
  return tree_.IndexSearch(searchType);
}

int TIndexItem::PartialIndexSearch(TIndexSearchType searchType, const TSearchModifier& modifier) {
  return tree_.IndexSearch(searchType, modifier);
}

// Only one loop runs, chosen by the sign of n, and it stops at the first failed step. Example: n =
// 3 with two keys left after the current one returns 2; n = -1 at the first key returns 0.
int32_t TIndexItem::MoveBy(int32_t n) {
  int32_t moved = 0;
  while (n > 0 && tree_.NextRecord()) {
    --n;
    ++moved;
  }
  while (n < 0 && tree_.PriorRecord()) {
    ++n;
    --moved;
  }
  return moved;
}

// ---- TIndexManager ----

TIndexManager::TIndexManager() = default;
TIndexManager::~TIndexManager() = default;

// Picks only the key fields whose index name matches this item, case-insensitively. A string key
// needs a positive size-marker offset. An empty result is caught later, when PrepareTree refuses
// the item.
void TIndexManager::CopyKeyFieldsFor(TIndexItem& item, const TKeyFields& keyFields, const char* place) {
  item.KeyFields().Clear();
  for (int i = 0; i < keyFields.Count(); ++i) {
    const TKeyFieldItem* k = keyFields.GetItems(i);
    if (!AnsiSameText(k->GetIndexName(), item.GetIndexName())) continue;
    if (k->GetDataType() == ftString && k->GetSizeMarkerOffset() <= 0)
      QelDatabaseError(kErrInternal, place, "KeyBuffers invalid");
    item.KeyFields().Add()->Assign(*k);
  }
}

// Replaces every item, in definition order. AssignKeyFields then throws if a key field names no
// index or if an index ends up with no key fields.
void TIndexManager::Define(const TInternalIndexDefs& defs, const TKeyFields& keyFields) {
  items_.clear();
  for (int i = 0; i < defs.Count(); ++i) {
    auto item = std::make_unique<TIndexItem>();
    item->Assign(*defs.GetItems(i));
    items_.push_back(std::move(item));
  }
  AssignKeyFields(keyFields);
}

void TIndexManager::Open() {
  if (!str_cmp_) QelDatabaseError(kErrInternal, "TIndexManager.Open", "Sort function not assinged");
  // Roots and depths must be loaded from the header before each item opens, since TIndexItem::Open
  // rejects a zero root or depth. The visible count is rebuilt from scratch.
  ReadIndexHeaders(true);
  visible_count_ = 0;
  for (auto& it : items_) {
    it->Open(iface_, str_cmp_);
    if (!it->GetHidden()) ++visible_count_;
  }
}

void TIndexManager::Close() {
  for (auto& it : items_) it->Close();
}

void TIndexManager::ReadIndexHeaders(bool invalidate) {
  if (!header_) QelDatabaseError(kErrNotInitialized, "TIndexManager.ReadIndexHeaders");
  // A change count different from the last one seen means another cursor wrote since, so cached
  // pages are dropped even when invalidate is false.
  if (header_->GetLocalChangeCount() != seen_changes_) invalidate = true;
  seen_changes_ = header_->GetLocalChangeCount();
  for (auto& it : items_) {
    if (invalidate) it->InvalidateInternalBuffers();
    // The header slot is the index's IndexSequence, not its position in items_.
    it->SetRoot(header_->GetIndexRoot(it->GetIndexSequence()));
    it->SetDepth(header_->GetIndexDepth(it->GetIndexSequence()));
  }
}

void TIndexManager::WriteIndexHeaders() {
  if (!header_) QelDatabaseError(kErrNotInitialized, "TIndexManager.WriteIndexHeaders");
  for (auto& it : items_) {
    header_->SetIndexRoot(it->GetIndexSequence(), it->GetRoot());
    // Depth is stored in the header as 16 bits.
    header_->SetIndexDepth(it->GetIndexSequence(), static_cast<uint16_t>(it->GetDepth()));
  }
  // This manager's own trees hold what they wrote; the other cursors' do not.
  const bool current = header_->GetLocalChangeCount() == seen_changes_;
  header_->NoteLocalChange();
  // A manager that was up to date moves to the new count, so its next read does not drop caches
  // needlessly. One that had missed another cursor's change stays behind. Example: seen 5, count 5
  // → count 6, seen 6; seen 4, count 5 → count 6, seen stays 4, so the next read invalidates.
  if (current) seen_changes_ = header_->GetLocalChangeCount();
}

void TIndexManager::CreateIndexes() {
  std::vector<TIndexItem*> order;
  for (auto& it : items_) order.push_back(it.get());
  // Trees are created in IndexSequence order; stable_sort keeps items with equal sequences in
  // their stored order.
  std::stable_sort(order.begin(), order.end(), [](TIndexItem* a, TIndexItem* b) {
    return a->GetIndexSequence() < b->GetIndexSequence();
  });
  for (TIndexItem* it : order) it->CreateIndex(iface_, str_cmp_);
  WriteIndexHeaders();
}

void TIndexManager::AddIndex(const TInternalIndexDef& def, const TKeyFields& keyFields) {
  // FindIndex falls back to a case-insensitive match, so a name differing only in case is a
  // duplicate.
  if (FindIndex(def.GetIndexName()))
    QelDatabaseError(kErrIndexExists, "TIndexManager.AddIndex", "aInternalIndexDef.IndexName");
  // Refreshing first picks up other cursors' header changes before the new tree allocates pages.
  ReadIndexHeaders(true);
  auto item = std::make_unique<TIndexItem>();
  item->Assign(def);
  CopyKeyFieldsFor(*item, keyFields, "TIndexManager.AddIndex");
  item->CreateIndex(iface_, str_cmp_);
  items_.push_back(std::move(item));
  // Hidden indexes are not counted as visible.
  if (!items_.back()->GetHidden()) ++visible_count_;
  WriteIndexHeaders();
}

void TIndexManager::DropIndex(const std::string& name) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const auto& p) { return AnsiSameText(p->GetIndexName(), name); });
  if (it == items_.end()) QelDatabaseError(kErrNoSuchIndex, "TIndexManager.DropIndex", name);
  ReadIndexHeaders(true);
  // The old count is taken before erasing. The header slot numbered oldCount - 1 is zeroed, and
  // then WriteIndexHeaders rewrites the slots of the remaining items by their IndexSequence.
  const int oldCount = Count();
  (*it)->DeleteIndex();
  if (!(*it)->GetHidden()) --visible_count_;
  items_.erase(it);
  header_->SetIndexRoot(oldCount - 1, 0);
  header_->SetIndexDepth(oldCount - 1, 0);
  WriteIndexHeaders();
}

void TIndexManager::EmptyIndex(const std::string& name) {
  TIndexItem* item = FindIndex(name);
  if (!item) QelDatabaseError(kErrNoSuchIndex, "TIndexManager.EmptyIndex", name);
  // The header is read before the tree is emptied and written after, like every other change to
  // the trees.
  ReadIndexHeaders(true);
  item->EmptyIndex();
  WriteIndexHeaders();
}

void TIndexManager::AssignKeyFields(const TKeyFields& keyFields) {
  // Every list is cleared first, so calling this again does not duplicate key fields.
  for (auto& it : items_) it->KeyFields().Clear();
  for (int i = 0; i < keyFields.Count(); ++i) {
    const TKeyFieldItem* k = keyFields.GetItems(i);
    TIndexItem* item = FindIndex(k->GetIndexName());
    if (!item) QelDatabaseError(kErrNoSuchIndex, "TIndexManager.AssignKeyFields", k->GetIndexName());
    if (k->GetDataType() == ftString && k->GetSizeMarkerOffset() <= 0)
      QelDatabaseError(kErrInternal, "TIndexManager.AssignKeyFields", "KeyBuffers invalid");
    item->KeyFields().Add()->Assign(*k);
  }
  // Every index must end with at least one key field.
  for (auto& it : items_)
    if (it->KeyFields().Count() == 0)
      QelDatabaseError(kErrInternal, "TIndexManager.AssignKeyFields", "KeyBuffers invalid");
}

// Items are copied deeply, including roots, depths and key fields. The header, store and compare
// function are shared pointers. seen_changes_ is not copied, so this manager keeps its own count.
void TIndexManager::Assign(const TIndexManager& src) {
  if (&src == this) return;
  items_.clear();
  for (const auto& s : src.items_) {
    auto item = std::make_unique<TIndexItem>();
    item->Assign(*s);
    items_.push_back(std::move(item));
  }
  header_ = src.header_;
  iface_ = src.iface_;
  str_cmp_ = src.str_cmp_;
  current_index_name_ = src.current_index_name_;
  visible_count_ = src.visible_count_;
}

TIndexItem* TIndexManager::FindIndex(const std::string& name) const {
  // Index names are unique regardless of case: the exact spelling, which the
  // cursor's own index name always has, needs no collation.
  for (const auto& it : items_)
    if (it->GetIndexName() == name) return it.get();
  // Second pass, taken only when no exact spelling matched.
  for (const auto& it : items_)
    if (AnsiSameText(it->GetIndexName(), name)) return it.get();
  return nullptr;
}

TIndexItem* TIndexManager::CurrentIndex() const {
  TIndexItem* item = FindIndex(current_index_name_);
  // Throws instead of returning nullptr.
  if (!item) QelDatabaseError(kErrNoSuchIndex, "TIndexManager.CurrentIndex", current_index_name_);
  return item;
}

// Returns the first index whose leading visible key fields match names in order; extra trailing
// key fields are allowed. Example: {"A"} matches an index on (A, B). An empty list matches the
// first index. With caseSensitive set, any case-insensitive matched field disqualifies the index.
TIndexItem* TIndexManager::FindIndexForFields(const std::vector<std::string>& names,
                                              bool caseSensitive) const {
  for (const auto& it : items_) {
    const TKeyFields& kf = it->KeyFields();
    if (kf.Count() < static_cast<int>(names.size())) continue;
    bool ok = true;
    for (size_t i = 0; ok && i < names.size(); ++i) {
      const TKeyFieldItem* k = kf.GetItems(static_cast<int>(i));
      ok = !k->GetHidden() && AnsiSameText(k->GetFieldName(), names[i]);
      if (ok && caseSensitive && k->GetCaseInsensitive()) ok = false;
    }
    if (ok) return it.get();
  }
  return nullptr;
}

void TIndexManager::InvalidateInternalBuffers() {
  // Drops cached pages in every tree without reading the header.
  for (auto& it : items_) it->InvalidateInternalBuffers();
}

}  // namespace qel
