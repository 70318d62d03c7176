// TCollection / TCollectionItem: an ordered list of owned items of one class,
// each with an ID that never changes and is never reused within its collection.
//
// Items:
//   1. A collection owns its items and frees them in Delete, Clear and its
//      destructor. Deleting an item directly (`delete item`) removes it from
//      its collection first.
//   2. An item is made by the collection's item class (a factory) in Add and
//      Insert, and receives the ID NextID, which then grows by one. An item
//      moved to another collection (SetCollection) gets an ID there.
//   3. Index is the item's position; setting it moves the item.
//
// Notifications (virtual, for descendants):
//   Notify(item, cnAdded)       after an item joined (Add, Insert, SetCollection)
//   Notify(item, cnDeleting)    before Delete / Clear frees an item
//   Notify(item, cnExtracting)  before an item leaves (also while being freed)
//   Update(item)                after a change; item == nullptr when the whole
//                               collection changed (items added, removed or
//                               moved). Not called while an update bracket
//                               (BeginUpdate ... EndUpdate) is open; the
//                               outermost EndUpdate calls Update(nullptr).
// Delete and Clear notify before freeing, so Notify sees the item whole. An
// item freed directly (`delete item`) is notified from ~TCollectionItem, when
// only its TCollectionItem part is left; a descendant whose collection must
// see it whole leaves in its own destructor (SetCollection(nullptr)). During
// the collection's own destruction no notification is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

class TCollection;
class TCollectionItem;

// Makes a new, unattached item of the collection's item class.
using TCollectionItemClass = std::function<std::unique_ptr<TCollectionItem>()>;

template <class T>
TCollectionItemClass CollectionItemClass() {
  return [] { return std::make_unique<T>(); };
}

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class QEL_API TCollectionItem : public TObject {
 public:
  TCollectionItem() = default;
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* GetCollection() const { return collection_; }
  // Moves the item out of its collection (nullptr: the caller then owns it)
  // and into `collection`, which takes ownership.
  void SetCollection(TCollection* collection);
  int GetID() const { return id_; }
  int GetIndex() const;  // -1 when not in a collection
  // Raises EListError "List index out of bounds (<n>)" outside 0..Count-1.
  void SetIndex(int index);
  // The class name unless a descendant names its items otherwise.
  virtual std::string GetDisplayName() const;
  virtual void SetDisplayName(const std::string& name);
  // The collection (the owner of an item).
  TCollection* GetOwner() const { return collection_; }

  // Copies `source`'s properties. Here: raises EConvertError
  // "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TCollectionItem& source);

 protected:
  // Tells the collection of a change of this item (or of all items).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class QEL_API TCollection : public TObject {
 public:
  explicit TCollection(TCollectionItemClass itemClass, TObject* owner = nullptr);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError "List index out of bounds (<n>)".
  TCollectionItem* GetItems(int index) const;
  // Assigns `source` to the item at `index`.
  void SetItems(int index, const TCollectionItem& source);
  TCollectionItem* operator[](int index) const { return GetItems(index); }

  TCollectionItem* Add();
  // 0 <= index <= Count, else EListError before anything is made.
  TCollectionItem* Insert(int index);
  void Delete(int index);
  virtual void Clear();
  // nullptr when no item has that ID.
  TCollectionItem* FindItemID(int id) const;
  int GetNextID() const { return next_id_; }

  void BeginUpdate();
  void EndUpdate();
  int GetUpdateCount() const { return update_count_; }

  // Replaces the items by copies of `source`'s (each new item Assigns from the
  // source item).
  virtual void Assign(const TCollection& source);

  const TCollectionItemClass& GetItemClass() const { return item_class_; }
  TObject* GetOwner() const { return owner_; }
  void SetOwner(TObject* owner) { owner_ = owner; }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 protected:
  virtual void Update(TCollectionItem* item);
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  // Update(nullptr) unless an update bracket is open.
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  [[noreturn]] static void IndexError(int index);

  TCollectionItemClass item_class_;
  TObject* owner_;
  std::vector<TCollectionItem*> items_;
  std::unordered_map<int, TCollectionItem*> by_id_;
  int next_id_ = 0;
  int update_count_ = 0;
  bool destroying_ = false;
};

}  // namespace qel
