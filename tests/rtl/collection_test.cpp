// Collections: items, ownership, notifications and growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/collection.h"

namespace qel {
namespace {

// Adds a name to the base item. SetName calls Changed(false), so the owning collection's Update
// receives this item, which is where the test's "update A" comes from. Assign copies only from
// another TNamedItem. Any other source goes to the base Assign, which the last test shows raising
// EConvertError with both class names.
class TNamedItem : public TCollectionItem {
 public:
  std::string GetName() const { return name_; }
  void SetName(const std::string& n) {
    name_ = n;
    Changed(false);
  }
  // An empty name falls back to the base display name. For an item with no name of its own, as
  // TOtherItem shows, that is the class name.
  std::string GetDisplayName() const override {
    return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
  }
  void Assign(const TCollectionItem& source) override {
    if (auto* s = dynamic_cast<const TNamedItem*>(&source)) {
      name_ = s->name_;
      return;
    }
    TCollectionItem::Assign(source);
  }

 private:
  std::string name_;
};

// An item class that adds nothing. It checks the class-name display name and that Assign between
// different item classes is refused.
class TOtherItem : public TCollectionItem {};

// Records every notification; Notify reads the item's name, which needs the
// item whole.
class TRecordingCollection : public TCollection {
 public:
  TRecordingCollection() : TCollection(CollectionItemClass<TNamedItem>()) {}
  std::vector<std::string> log;

 protected:
  void Update(TCollectionItem* item) override {
    // A null item stands for a change to the whole collection. The static_cast holds only because
    // this collection's item class is TNamedItem.
    log.push_back(item ? "update " + static_cast<TNamedItem*>(item)->GetName() : "update all");
  }
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    // Indexed by the action's numeric value, so the names must follow the order of
    // TCollectionNotification's values.
    const char* names[] = {"added", "extracting", "deleting"};
    // This is a dynamic_cast, not a static one. When an item is freed directly, the TNamedItem
    // part is already gone by the time Notify runs, so the cast yields null and the log shows "?".
    auto* named = dynamic_cast<TNamedItem*>(item);
    log.push_back(std::string(names[static_cast<int>(action)]) + " " + (named ? named->GetName() : "?"));
  }
};

// The name is set only after Add returns, so an "added" notification always logs an empty name, as
// in "added " below.
TNamedItem* AddNamed(TCollection& c, const std::string& name) {
  auto* item = static_cast<TNamedItem*>(c.Add());
  item->SetName(name);
  return item;
}

std::vector<std::string> Names(const TCollection& c) {
  std::vector<std::string> v;
  for (auto* item : c) v.push_back(static_cast<TNamedItem*>(item)->GetName());
  return v;
}

// IDs come from a counter that neither Delete nor Clear resets. After deleting ID 0 the next item
// gets 2, and after Clear it gets 3.
TEST(TCollection, IdsAreNeverReused) {
  TCollection c(CollectionItemClass<TNamedItem>());
  TNamedItem* a = AddNamed(c, "a");
  TNamedItem* b = AddNamed(c, "b");
  EXPECT_EQ(a->GetID(), 0);
  EXPECT_EQ(b->GetID(), 1);
  c.Delete(0);
  TNamedItem* d = AddNamed(c, "d");
  EXPECT_EQ(d->GetID(), 2);
  EXPECT_EQ(c.GetNextID(), 3);
  EXPECT_EQ(c.FindItemID(0), nullptr);
  EXPECT_EQ(c.FindItemID(1), b);
  EXPECT_EQ(c.FindItemID(2), d);
  EXPECT_EQ(c.FindItemID(-1), nullptr);
  c.Clear();
  EXPECT_EQ(c.FindItemID(1), nullptr);
  EXPECT_EQ(AddNamed(c, "e")->GetID(), 3);
}

// Insert accepts any index from 0 to Count, so Insert(5) on five items appends. Insert(7) is
// refused with EListError, and nothing is added.
TEST(TCollection, IndexMovesItemsAndInsertPlaces) {
  TCollection c(CollectionItemClass<TNamedItem>());
  for (const char* n : {"a", "b", "c", "d"}) AddNamed(c, n);
  auto* d = static_cast<TNamedItem*>(c[3]);
  d->SetIndex(0);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"d", "a", "b", "c"}));
  EXPECT_EQ(d->GetIndex(), 0);
  d->SetIndex(3);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_THROW(d->SetIndex(4), EListError);
  static_cast<TNamedItem*>(c.Insert(1))->SetName("x");
  static_cast<TNamedItem*>(c.Insert(5))->SetName("end");
  EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "x", "b", "c", "d", "end"}));
  try {
    c.Insert(7);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (7)");
  }
  EXPECT_EQ(c.Count(), 6);  // the refused insert made nothing
  EXPECT_THROW(c.GetItems(6), EListError);
  EXPECT_THROW(c.Delete(-1), EListError);
}

// Delete logs "deleting", then "extracting", then one "update all". Between BeginUpdate and
// EndUpdate the per-item updates from SetName and SetIndex are held back, and EndUpdate sends a
// single "update all".
TEST(TCollection, NotificationsSeeWholeItemsInOrder) {
  TRecordingCollection c;
  TNamedItem* a = AddNamed(c, "a");
  AddNamed(c, "b");
  c.log.clear();
  a->SetName("A");
  c.Delete(0);
  EXPECT_EQ(c.log, (std::vector<std::string>{"update A", "deleting A", "extracting A", "update all"}));

  c.log.clear();
  c.BeginUpdate();
  AddNamed(c, "c");
  static_cast<TNamedItem*>(c[0])->SetIndex(1);
  c.EndUpdate();
  EXPECT_EQ(c.log, (std::vector<std::string>{"added ", "update all"}));

  c.log.clear();
  delete c[0];  // freeing an item directly takes it out first
  EXPECT_EQ(c.Count(), 1);
  // By then only the TCollectionItem part is left of it.
  EXPECT_EQ(c.log, (std::vector<std::string>{"extracting ?", "update all"}));
}

// A moved item takes a new ID from the target's counter: 1 here, because "t0" already took 0.
// Detaching it with nullptr leaves it at index -1, owned by the caller.
TEST(TCollection, ItemsMoveBetweenCollections) {
  TCollection from(CollectionItemClass<TNamedItem>());
  TCollection to(CollectionItemClass<TNamedItem>());
  AddNamed(to, "t0");
  TNamedItem* item = AddNamed(from, "moving");
  item->SetCollection(&to);
  EXPECT_EQ(from.Count(), 0);
  EXPECT_EQ(item->GetCollection(), &to);
  EXPECT_EQ(item->GetOwner(), &to);
  EXPECT_EQ(item->GetID(), 1);
  EXPECT_EQ(to.FindItemID(1), item);
  item->SetCollection(nullptr);  // now the caller owns it
  EXPECT_EQ(to.Count(), 1);
  EXPECT_EQ(item->GetIndex(), -1);
  delete item;
}

// Assign drops b's existing items and copies a's through TNamedItem::Assign. SetItems assigns into
// the item already at that index.
TEST(TCollection, AssignCopiesItemsThroughTheirAssign) {
  TObject owner;
  TCollection a(CollectionItemClass<TNamedItem>(), &owner);
  EXPECT_EQ(a.GetOwner(), &owner);
  AddNamed(a, "one");
  AddNamed(a, "two");
  TCollection b(CollectionItemClass<TNamedItem>());
  AddNamed(b, "stale");
  b.Assign(a);
  EXPECT_EQ(Names(b), (std::vector<std::string>{"one", "two"}));
  b.SetItems(0, *a[1]);
  EXPECT_EQ(Names(b), (std::vector<std::string>{"two", "two"}));
  EXPECT_EQ(b[0]->GetDisplayName(), "two");

  TCollection other(CollectionItemClass<TOtherItem>());
  other.Add();
  EXPECT_EQ(other[0]->GetDisplayName(), "TOtherItem");
  try {
    b.Assign(other);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TOtherItem to a TNamedItem");
  }
}

}  // namespace
}  // namespace qel
