// TCollection and TCollectionItem (contracts in collection.h).
#include "platform/rtl/collection.h"

#include <algorithm>

namespace qel {

// ---------------------------------------------------------- TCollectionItem

TCollectionItem::~TCollectionItem() {
  // The item leaves through RemoveItem, so the collection still sends cnExtracting and Changed
  // unless it is being destroyed itself.
  if (collection_) collection_->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
  // Moving to the same collection, or from nullptr to nullptr, does nothing, so the item keeps its
  // ID.
  if (collection == collection_) return;
  if (collection_) collection_->RemoveItem(this);
  // InsertItem gives the item a fresh ID from the target's NextID. With nullptr the item stays
  // unattached, because RemoveItem already cleared collection_.
  if (collection) collection->InsertItem(this);
}

int TCollectionItem::GetIndex() const {
  if (!collection_) return -1;
  const auto& items = collection_->items_;
  // This is a linear search, so GetIndex, SetIndex and Insert cost O(Count).
  const auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int index) {
  const int cur = GetIndex();
  // An unattached item, or a move to its own position, is ignored and sends no Update.
  if (cur < 0 || cur == index) return;
  auto& items = collection_->items_;
  if (index < 0 || index >= static_cast<int>(items.size())) TCollection::IndexError(index);
  // After the erase, inserting at `index` puts the item exactly there. For example, [A,B,C] with A
  // moved to 2 becomes [B,C] and then [B,C,A].
  items.erase(items.begin() + cur);
  items.insert(items.begin() + index, this);
  // Other items shift as well, so the change is reported for the whole collection as
  // Update(nullptr).
  Changed(true);
}

std::string TCollectionItem::GetDisplayName() const {
  return ClassName();
}

void TCollectionItem::SetDisplayName(const std::string&) {
  Changed(false);
}

void TCollectionItem::Assign(const TCollectionItem& source) {
  throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

void TCollectionItem::Changed(bool allItems) {
  // While an update bracket is open this sends nothing; the outermost EndUpdate reports the change
  // instead.
  if (collection_ && collection_->update_count_ == 0) collection_->Update(allItems ? nullptr : this);
}

// -------------------------------------------------------------- TCollection

TCollection::TCollection(TCollectionItemClass itemClass, TObject* owner)
    : item_class_(std::move(itemClass)), owner_(owner) {}

TCollection::~TCollection() {
  destroying_ = true;
  for (TCollectionItem* item : items_) {
    // collection_ is cleared before the delete so that ~TCollectionItem does not call RemoveItem
    // and erase from items_ while the loop walks it.
    item->collection_ = nullptr;
    delete item;
  }
}

void TCollection::IndexError(int index) {
  throw EListError(Format("List index out of bounds (%d)", {index}));
}

TCollectionItem* TCollection::GetItems(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)];
}

void TCollection::SetItems(int index, const TCollectionItem& source) {
  GetItems(index)->Assign(source);
}

void TCollection::InsertItem(TCollectionItem* item) {
  // Nothing changes until both containers hold the item. The list grows
  // geometrically, so that n additions copy O(n) pointers in all.
  if (items_.size() == items_.capacity()) items_.reserve(std::max<std::size_t>(16, items_.capacity() * 2));
  // next_id_ advances only after both containers hold the item, so a failed emplace uses up no ID.
  const int id = next_id_;
  by_id_.emplace(id, item);
  items_.push_back(item);
  ++next_id_;
  item->collection_ = this;
  item->id_ = id;
  // Notify runs once the item is fully attached. If it throws, Add's unique_ptr frees the item,
  // and the item's destructor detaches it.
  Notify(item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // cnExtracting is sent before removal, so Notify can still find the item's index.
  if (!destroying_) Notify(item, TCollectionNotification::cnExtracting);
  // The last item is the common case: Clear removes items from the end.
  if (!items_.empty() && items_.back() == item)
    items_.pop_back();
  else
    items_.erase(std::find(items_.begin(), items_.end(), item));
  // next_id_ is not lowered, so a removed item's ID is never handed out again.
  by_id_.erase(item->id_);
  item->collection_ = nullptr;
  if (!destroying_) Changed();
}

TCollectionItem* TCollection::Add() {
  std::unique_ptr<TCollectionItem> item = item_class_();
  QEL_ASSERT(item != nullptr, "Collection item class made no item");
  // Once inserted the collection owns the item; should a notification fail,
  // freeing the item removes it again.
  InsertItem(item.get());
  return item.release();
}

TCollectionItem* TCollection::Insert(int index) {
  // The range is checked before Add, so a bad index makes no item. Index == Count is allowed, and
  // SetIndex then returns early because the item is already there.
  if (index < 0 || index > Count()) IndexError(index);
  TCollectionItem* item = Add();
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = GetItems(index);
  // Delete sends cnDeleting and then cnExtracting, both before the free. RemoveItem clears
  // collection_, so the delete does not remove the item twice.
  Notify(item, TCollectionNotification::cnDeleting);
  RemoveItem(item);
  delete item;
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // The bracket folds the Changed call of each Delete into the single one made by EndUpdate.
  BeginUpdate();
  try {
    while (!items_.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

void TCollection::BeginUpdate() {
  ++update_count_;
}

void TCollection::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored.
  if (update_count_ <= 0) return;
  --update_count_;
  Changed();
}

void TCollection::Changed() {
  if (update_count_ == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Assign(const TCollection& source) {
  // Without this check, Clear would empty the source before it is copied.
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    // The base TCollectionItem::Assign throws. On a throw, the items copied so far stay and the
    // bracket is still closed.
    for (const TCollectionItem* item : source.items_) Add()->Assign(*item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace qel
