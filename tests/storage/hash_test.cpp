// The shared hash containers: hash values, capacity, equal keys.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/qelcommon_containers.h"

namespace qel {
namespace {

// Lists the values of every entry GetPossibleMatchList yields for the key, in the order the hash
// gives them.
std::vector<std::intptr_t> Matches(const TQelBaseHash& h, const std::string& key) {
  TList list;
  h.GetPossibleMatchList(key.data(), static_cast<int>(key.size()), list);
  std::vector<std::intptr_t> v;
  for (void* p : list) v.push_back(PtrToInt(p));
  return v;
}

int Len(const std::string& s) {
  return static_cast<int>(s.size());
}

void ExpectStop(const std::function<void()>& op, const std::string& message) {
  try {
    op();
    ADD_FAILURE() << "no consistency stop: " << message;
  } catch (const EAssertionFailed& e) {
    // rfind at position 0 is a prefix test: the stop message must begin with the expected text
    // followed by " (", and whatever follows is not checked.
    EXPECT_EQ(e.Message().rfind(message + " (", 0), 0u) << e.Message();
  }
}

TEST(TQelBaseHash, HashOfRotatesAndXors) {
  struct Case {
    std::vector<unsigned char> key;
    std::uint32_t hash;
  };
  std::vector<unsigned char> wrap(17, 0);
  wrap[0] = 3;  // 16 rotations by 2 bring the two bits round again
  std::vector<unsigned char> top(16, 0);
  top[0] = 3;
  // From 0, each byte rotates the 32-bit hash left by 2 and then XORs the byte in. In 16 bytes the
  // first byte turns 15 times, which lifts the value 3 into bits 30 and 31, giving 0xC0000000. A
  // 17th byte completes 32 bits of rotation, so the value is 3 again.
  const std::vector<Case> cases = {
      {{}, 0}, {{'A'}, 0x41}, {{'A', 'B'}, (0x41u << 2) ^ 0x42u}, {top, 0xC0000000u}, {wrap, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQelBaseHash::HashOf(c.key.data(), static_cast<int>(c.key.size())), c.hash);
}

TEST(TQelBaseHash, CreationAndCapacityStops) {
  // A third argument larger than the first stops creation.
  ExpectStop([] { TQelBaseHash h(10, 8, 11); }, "Hash key max is greater than hash size");
  // With a third argument of 2, two adds fill the hash. Deleting one frees room for the next add.
  TQelBaseHash h(4, 4, 2);
  h.Add("a", 1, 1);
  h.Add("b", 1, 2);
  EXPECT_TRUE(h.CheckHashFull());
  ExpectStop([&] { h.Add("c", 1, 3); }, "BaseHash is full");
  h.Delete("a", 1);
  EXPECT_FALSE(h.CheckHashFull());
  h.Add("c", 1, 3);
  EXPECT_EQ(h.ValueOf("c", 1), 3);
  EXPECT_EQ(h.Count(), 2);
  // "12345" is longer than the 4-byte key size, so Add stops.
  ExpectStop([&] { TQelBaseHash(8, 4, 8).Add("12345", 5, 0); }, "Hash key length out of range");
}

TEST(TQelBaseHash, EqualKeysStayApartNewestFirst) {
  TQelBaseHash h(16, 8, 16);
  h.Add("key", 3, 10);
  h.Add("key", 3, 20);
  h.Add("other", 5, 30);
  EXPECT_EQ(h.Count(), 3);
  // Equal keys stay as separate entries. Lookups give the newest first, and Delete removes only
  // that newest one.
  EXPECT_EQ(h.ValueOf("key", 3), 20);
  EXPECT_EQ(Matches(h, "key"), (std::vector<std::intptr_t>{20, 10}));
  h.Delete("key", 3);  // the newest goes first
  EXPECT_EQ(h.ValueOf("key", 3), 10);
  EXPECT_TRUE(h.DeleteEntry("other", 5, 30));
  // DeleteEntry removes only an entry whose value also matches, and returns false when none does.
  // Deleting an absent key changes nothing.
  EXPECT_FALSE(h.DeleteEntry("key", 3, 99));
  h.Delete("absent", 6);
  EXPECT_EQ(h.Count(), 1);
}

TEST(TQelBaseHash, KeyMatchRules) {
  // With 8 buckets "AB" (hash 0x146) and "ABF" (hash 0x55E) share bucket 6,
  // so a search for "AB" meets the newer "ABF" first.
  ASSERT_EQ(TQelBaseHash::HashOf("AB", 2) % 8, TQelBaseHash::HashOf("ABF", 3) % 8);
  TQelBaseHash h(8, 4, 8);
  h.Add("AB", 2, 1);    // stored as A B 0 0
  h.Add("ABF", 3, 2);   // stored as A B F 0
  h.Add("WXYZ", 4, 3);  // a full slot
  struct Case {
    std::string key;
    std::int32_t value;
  };
  // Keys are compared against zero-padded slots. A shorter key matches only where the stored byte
  // after it is zero, a longer key never matches, and "A" matches neither entry because both
  // continue after 'A'.
  const std::vector<Case> cases = {
      {"AB", 1},                   // shorter than the slot: "ABF" has 'F' after "AB", "AB" has 0
      {"ABF", 2},    {"WXYZ", 3},  // exactly the key size
      {"WXYZ!", -1},               // longer than the key size never matches
      {"A", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(h.ValueOf(c.key.data(), Len(c.key)), c.value) << c.key;
  // The match list applies the same rule, so "ABF" is left out although it shares the bucket.
  EXPECT_EQ(Matches(h, "AB"), (std::vector<std::intptr_t>{1}));
}

TEST(TQelBaseHash, ReusedSlotsForgetTheirOldKey) {
  TQelBaseHash h(4, 8, 1);  // one slot, reused every time
  h.Add("ABCDEFGH", 8, 1);
  h.Delete("ABCDEFGH", 8);
  h.Add("AB", 2, 2);
  EXPECT_EQ(h.ValueOf("AB", 2), 2);
  // The 8-byte key is deleted before the 2-byte key reuses its slot. If the old bytes C..H stayed,
  // "AB" would miss (the byte after it would not be zero) and "ABCDEFGH" would wrongly find 2.
  EXPECT_EQ(h.ValueOf("ABCDEFGH", 8), -1);
}

TEST(TQelBaseHash, ClearedOrEmptyHashHoldsNothing) {
  TQelBaseHash h(8, 4, 8);
  h.Add("a", 1, 1);
  h.Clear();
  EXPECT_EQ(h.ValueOf("a", 1), -1);
  EXPECT_TRUE(Matches(h, "a").empty());
  // After Clear the hash holds nothing, yet it reports itself full, so the next Add stops. Delete
  // on it is harmless.
  EXPECT_TRUE(h.CheckHashFull());
  ExpectStop([&] { h.Add("a", 1, 1); }, "BaseHash is full");
  h.Delete("a", 1);
  // A hash made with zero size answers every lookup with -1 and an empty list.
  TQelBaseHash none(0, 4, 0);
  EXPECT_EQ(none.ValueOf("a", 1), -1);
  EXPECT_TRUE(Matches(none, "a").empty());
}

TEST(TQelBaseHash, AgreesWithASimpleModel) {
  // A few buckets so that chains are long; keys of 0..3 bytes from a small
  // alphabet so that they collide and repeat.
  std::mt19937 rng(5);
  const int capacity = 64;
  TQelBaseHash h(capacity, 3, capacity);
  std::vector<std::pair<std::string, std::int32_t>> model;  // newest first
  // Mirrors the key rule: the stored key is padded with zeros to 3 bytes. An empty key therefore
  // matches only stored empty keys.
  auto matches = [](const std::string& stored, const std::string& key) {
    std::string padded = stored;
    padded.resize(3, '\0');
    if (key.size() > 3) return false;
    return padded.compare(0, key.size(), key) == 0 && (key.size() == 3 || padded[key.size()] == '\0');
  };
  for (int step = 0; step < 20000; ++step) {
    std::string key;
    const int len = static_cast<int>(rng() % 4);
    for (int i = 0; i < len; ++i) key += static_cast<char>('a' + rng() % 3);
    const int op = static_cast<int>(rng() % 3);
    // Adds are skipped once the model reaches capacity, so the hash never hits its full stop.
    if (op == 0 && static_cast<int>(model.size()) < capacity) {
      h.Add(key.data(), Len(key), step);
      model.insert(model.begin(), {key, step});
    } else if (op == 1) {
      h.Delete(key.data(), Len(key));
      // Removes the first, and therefore newest, matching entry, as Delete does.
      for (auto it = model.begin(); it != model.end(); ++it)
        if (matches(it->first, key)) {
          model.erase(it);
          break;
        }
    }
    std::vector<std::intptr_t> expected;
    for (const auto& [k, v] : model)
      if (matches(k, key)) expected.push_back(v);
    // Every step checks the whole match list, ValueOf (the newest value or -1), and Count.
    ASSERT_EQ(Matches(h, key), expected) << "step " << step;
    ASSERT_EQ(h.ValueOf(key.data(), Len(key)),
              expected.empty() ? -1 : static_cast<std::int32_t>(expected[0]));
    ASSERT_EQ(h.Count(), static_cast<int>(model.size()));
  }
}

// ---------------------------------------------------------- THashCollection

class TPage : public THashCollectionItem {
 public:
  // The address each page was added under, so a lookup can be checked against the page it returns.
  std::uint32_t address = 0;
};

class TOtherItem : public TCollectionItem {};

// Builds the 8 key bytes through a temporary page, so the tests hash exactly as AddPage does.
THashCollectionItem::THashKey KeyOf(std::uint32_t a, std::uint32_t b) {
  TPage p;
  p.SetHashFromInts(a, b);
  return p.GetHashKey();
}

TPage* AddPage(THashCollection& c, std::uint32_t address) {
  auto* p = static_cast<TPage*>(c.Add());
  p->address = address;
  p->SetHashFromInts(0, address);
  // The key is set from (0, address) before AddHashKey reads its bytes, and is registered under
  // the item's ID.
  c.AddHashKey(p->GetHashKey().data(), p->GetID());
  return p;
}

TEST(THashCollection, KeysAreLittleEndianPairs) {
  TPage p;
  EXPECT_FALSE(p.GetIsHashed());
  p.SetHashFromInts(0x04030201u, 0x08070605u);
  EXPECT_TRUE(p.GetIsHashed());
  const unsigned char expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each 32-bit value is stored little-endian, the first value before the second.
  EXPECT_EQ(std::memcmp(p.GetHashKey().data(), expected, 8), 0);
  const unsigned char other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  p.SetHashKey(other);
  EXPECT_EQ(std::memcmp(p.GetHashKey().data(), other, 8), 0);
}

TEST(THashCollection, FindsItemsByKey) {
  THashCollection c(CollectionItemClass<TPage>());
  for (std::uint32_t a = 0; a < 50; ++a) AddPage(c, a * 4096);
  for (std::uint32_t a = 0; a < 50; ++a) {
    auto* p = static_cast<TPage*>(c.FindHashKey(KeyOf(0, a * 4096).data()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->address, a * 4096);
  }
  EXPECT_EQ(c.FindHashKey(KeyOf(0, 1).data()), nullptr);
  auto* p = c.GetHashItems(7);
  // Unhashing item 7 leaves it in the collection but removes its key, leaving 49 entries.
  c.DeleteHashKey(p);
  EXPECT_FALSE(p->GetIsHashed());
  EXPECT_EQ(c.FindHashKey(KeyOf(0, 7 * 4096).data()), nullptr);
  EXPECT_EQ(c.GetHash().Count(), 49);
}

TEST(THashCollection, RebuildsAFullHash) {
  struct Case {
    int items;
    int capacity_after;
  };
  // Each case fills the hash to its 1000 capacity with repeats of the first key. The add that
  // finds it full rebuilds it with one entry per item: 10 to 500 items keep 1000 buckets, and 600
  // items give 1200.
  for (const Case& c : {Case{10, 1000}, Case{499, 1000}, Case{500, 1000}, Case{600, 1200}}) {
    THashCollection coll(CollectionItemClass<TPage>());
    for (int i = 0; i < c.items; ++i) AddPage(coll, static_cast<std::uint32_t>(i) * 4096);
    // Add the first item's key again and again until 1000 keys fill the hash.
    auto* first = coll.GetHashItems(0);
    while (!coll.GetHash().CheckHashFull()) coll.AddHashKey(first->GetHashKey().data(), first->GetID());
    EXPECT_EQ(coll.GetHash().GetCapacity(), 1000);
    EXPECT_EQ(coll.GetHash().Count(), 1000);
    coll.AddHashKey(first->GetHashKey().data(), first->GetID());  // the add that finds it full
    EXPECT_EQ(coll.GetHash().GetCapacity(), c.capacity_after) << c.items << " items";
    EXPECT_EQ(coll.GetHash().GetBucketCount(), c.capacity_after);
    // The repeats of the first item's key collapse to one entry, so the count equals the number of
    // items.
    EXPECT_EQ(coll.GetHash().Count(), c.items);  // one entry per hashed item
    for (int i = 0; i < coll.Count(); ++i) {
      auto* p = static_cast<TPage*>(coll.GetItems(i));
      EXPECT_EQ(coll.FindHashKey(p->GetHashKey().data()), p);
    }
  }
}

TEST(THashCollection, ItemsLeavingTheCollectionLeaveTheHash) {
  THashCollection c(CollectionItemClass<TPage>());
  TPage* a = AddPage(c, 1);
  TPage* b = AddPage(c, 2);
  TPage* d = AddPage(c, 3);
  AddPage(c, 4);
  // Deleting by index, deleting the object itself, and DeleteHashedItem each remove the key,
  // leaving only page 4 hashed.
  c.Delete(a->GetIndex());
  delete b;
  c.DeleteHashedItem(d->GetIndex());
  for (std::uint32_t gone : {1u, 2u, 3u}) EXPECT_EQ(c.FindHashKey(KeyOf(0, gone).data()), nullptr) << gone;
  EXPECT_EQ(c.GetHash().Count(), 1);
  // Clear empties the items and the hash together.
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.GetHash().Count(), 0);
  EXPECT_EQ(c.FindHashKey(KeyOf(0, 4).data()), nullptr);
}

TEST(THashCollection, RemovingAStaleItemKeepsTheLiveOne) {
  // Two pages with the same key: an emptied page still hashed under an
  // address, and the page that now holds that address. Taking the stale
  // page away must not unhash the live one.
  THashCollection c(CollectionItemClass<TPage>());
  TPage* stale = AddPage(c, 8192);
  TPage* live = AddPage(c, 8192);
  EXPECT_EQ(c.FindHashKey(KeyOf(0, 8192).data()), live);  // newest first
  // DeleteHashKey removes the entry pointing at this item, not the newest entry with the same key.
  c.DeleteHashKey(stale);
  EXPECT_EQ(c.FindHashKey(KeyOf(0, 8192).data()), live);
  c.DeleteHashKey(live);
  EXPECT_EQ(c.FindHashKey(KeyOf(0, 8192).data()), nullptr);
}

TEST(THashCollection, RefusesItemsOfAnotherClass) {
  THashCollection c(CollectionItemClass<TOtherItem>());
  // A collection built for an item class that is not a THashCollectionItem stops on Add and stays
  // empty.
  ExpectStop([&] { c.Add(); }, "Hash collection item of wrong class");
  EXPECT_EQ(c.Count(), 0);
  c.SetUseHashSearch(true);
  EXPECT_TRUE(c.GetUseHashSearch());
}

}  // namespace
}  // namespace qel
