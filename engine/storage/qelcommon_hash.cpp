// TQelBaseHash and THashCollection (contracts in qelcommon_containers.h).
//
// Layout of TQelBaseHash: buckets_[b] is the slot at the head of bucket b's
// chain (-1: empty); entries_[s].next links the chain; the key of slot s is
// key_store_[s * KeySize, (s + 1) * KeySize); free_slots_[0..free_top_] is the
// stack of unused slots, its top handed out first.
#include <cstring>
#include <limits>

#include "storage/qelcommon_containers.h"

namespace qel {

// ------------------------------------------------------------- TQelBaseHash

TQelBaseHash::TQelBaseHash(int bucketCount, int keySize, int capacity) {
  // Every size must be non-negative, and a table with slots needs buckets: capacity > 0 forces
  // bucketCount > 0, so BucketOf never takes a modulo by zero once Add's fullness check has
  // passed.
  QEL_ASSERT(bucketCount >= 0 && keySize >= 0 && capacity >= 0, "Hash size out of range");
  QEL_ASSERT(bucketCount >= capacity, "Hash key max is greater than hash size");
  // Keeps capacity * keySize, the size of key_store_, well inside size_t, with a factor-of-two
  // margin.
  QEL_ASSERT(keySize == 0 || static_cast<size_t>(capacity) <=
                                 std::numeric_limits<size_t>::max() / 2 / static_cast<size_t>(keySize),
             "Hash size out of range");
  buckets_.assign(static_cast<size_t>(bucketCount), -1);
  entries_.resize(static_cast<size_t>(capacity));
  key_store_.assign(static_cast<size_t>(capacity) * static_cast<size_t>(keySize), 0);
  free_slots_.resize(static_cast<size_t>(capacity));
  // Fills the stack in descending order so the top holds slot 0: capacity 3 gives [2, 1, 0], and
  // Add hands out slots 0, 1, 2 in turn.
  for (int k = 0; k < capacity; ++k) free_slots_[static_cast<size_t>(k)] = capacity - 1 - k;
  free_top_ = capacity - 1;
  capacity_ = capacity;
  key_size_ = keySize;
}

std::uint32_t TQelBaseHash::HashOf(const void* key, int length) {
  const auto* p = static_cast<const unsigned char*>(key);
  std::uint32_t h = 0;
  // Rotates the hash left by 2 bits, then XORs in the next byte: bytes {1, 2} give 1, then 4 ^ 2 =
  // 6. An empty key hashes to 0.
  for (int i = 0; i < length; ++i) h = ((h << 2) | (h >> 30)) ^ p[i];
  return h;
}

int TQelBaseHash::BucketOf(const void* key, int length) const {
  // Callers must ensure buckets_ is non-empty. The lookup paths check this, and Add relies on its
  // fullness assert.
  return static_cast<int>(HashOf(key, length) % static_cast<std::uint32_t>(buckets_.size()));
}

bool TQelBaseHash::Matches(std::int32_t slot, const unsigned char* key, int length) const {
  // A key is shorter than key_size_ only when it was zero-padded by Add. It matches when its bytes
  // agree and the stored byte after them is zero: stored "ab" padded to 8 bytes matches a lookup
  // of "ab" with length 2.
  if (length > key_size_) return false;
  const unsigned char* stored =
      key_store_.data() + static_cast<size_t>(slot) * static_cast<size_t>(key_size_);
  if (std::memcmp(stored, key, static_cast<size_t>(length)) != 0) return false;
  return length == key_size_ || stored[length] == 0;
}

void TQelBaseHash::Add(const void* key, int length, std::int32_t data) {
  // No duplicate check: the same key may be added many times, each in its own slot.
  QEL_ASSERT(free_top_ >= 0, "BaseHash is full");
  QEL_ASSERT(length >= 0 && length <= key_size_, "Hash key length out of range");
  const std::int32_t slot = free_slots_[static_cast<size_t>(free_top_)];
  unsigned char* stored = key_store_.data() + static_cast<size_t>(slot) * static_cast<size_t>(key_size_);
  if (length > 0) std::memcpy(stored, key, static_cast<size_t>(length));
  // A slot may be reused: the rest of it must read as the key's end.
  std::memset(stored + length, 0, static_cast<size_t>(key_size_ - length));
  // Hashes only the given length bytes, not the padding, so a lookup with the same length lands in
  // the same bucket.
  const int bucket = BucketOf(key, length);
  Entry& e = entries_[static_cast<size_t>(slot)];
  e.data = data;
  // Pushes onto the head of the chain, so lookups find the most recently added of duplicate keys
  // first.
  e.next = buckets_[static_cast<size_t>(bucket)];
  buckets_[static_cast<size_t>(bucket)] = slot;
  --free_top_;
  ++count_;
}

template <class Accept>
bool TQelBaseHash::Unlink(const void* key, int length, Accept accept) {
  if (buckets_.empty() || length < 0 || length > key_size_) return false;
  const auto* k = static_cast<const unsigned char*>(key);
  // Walks the address of each link, so removing the chain head and removing an interior entry are
  // the same assignment.
  std::int32_t* link = &buckets_[static_cast<size_t>(BucketOf(key, length))];
  while (*link >= 0) {
    const std::int32_t slot = *link;
    Entry& e = entries_[static_cast<size_t>(slot)];
    // Removes only the first entry both matched and accepted, then returns at once.
    if (Matches(slot, k, length) && accept(e)) {
      *link = e.next;
      e.next = -1;
      // The freed slot goes to the top of the stack, so the next Add reuses it.
      free_slots_[static_cast<size_t>(++free_top_)] = slot;
      --count_;
      return true;
    }
    link = &e.next;
  }
  return false;
}

void TQelBaseHash::Delete(const void* key, int length) {
  // Among duplicate keys this removes only the newest.
  Unlink(key, length, [](const Entry&) { return true; });
}

bool TQelBaseHash::DeleteEntry(const void* key, int length, std::int32_t data) {
  // Requires the stored data to equal `data` too, so among duplicate keys only the entry for that
  // id goes.
  return Unlink(key, length, [data](const Entry& e) { return e.data == data; });
}

std::int32_t TQelBaseHash::ValueOf(const void* key, int length) const {
  // -1 signals absence, including after Clear has emptied the buckets.
  if (buckets_.empty() || length < 0 || length > key_size_) return -1;
  const auto* k = static_cast<const unsigned char*>(key);
  for (std::int32_t s = buckets_[static_cast<size_t>(BucketOf(key, length))]; s >= 0;
       s = entries_[static_cast<size_t>(s)].next)
    if (Matches(s, k, length)) return entries_[static_cast<size_t>(s)].data;
  return -1;
}

void TQelBaseHash::GetPossibleMatchList(const void* key, int length, TList& list) const {
  if (buckets_.empty() || length < 0 || length > key_size_) return;
  const auto* k = static_cast<const unsigned char*>(key);
  for (std::int32_t s = buckets_[static_cast<size_t>(BucketOf(key, length))]; s >= 0;
       s = entries_[static_cast<size_t>(s)].next)
    if (Matches(s, k, length)) list.Add(IntToPtr(entries_[static_cast<size_t>(s)].data));
}

void TQelBaseHash::Clear() {
  // Releases all storage. Afterwards lookups return at once and Add fails its fullness assert;
  // key_size_ is kept.
  buckets_.clear();
  buckets_.shrink_to_fit();
  free_slots_.clear();
  free_slots_.shrink_to_fit();
  entries_.clear();
  entries_.shrink_to_fit();
  key_store_.clear();
  key_store_.shrink_to_fit();
  count_ = 0;
  free_top_ = -1;
  capacity_ = 0;
}

// ------------------------------------------------------- THashCollectionItem

THashCollectionItem::~THashCollectionItem() {
  SetCollection(nullptr);
}

void THashCollectionItem::SetHashKey(const void* key) {
  std::memcpy(hash_key_.data(), key, kHashKeySize);
}

void THashCollectionItem::SetHashFromInts(std::uint32_t a, std::uint32_t b) {
  for (int i = 0; i < 4; ++i) {
    // Writes `a` into bytes 0-3 and `b` into bytes 4-7, least significant first, whatever the host
    // byte order: a = 0x01020304 gives 04 03 02 01.
    hash_key_[static_cast<size_t>(i)] = static_cast<unsigned char>(a >> (8 * i));
    hash_key_[static_cast<size_t>(4 + i)] = static_cast<unsigned char>(b >> (8 * i));
  }
  // Marks the item hashed without adding it to the table, so the next ResetHash picks it up.
  is_hashed_ = true;
}

// ----------------------------------------------------------- THashCollection

THashCollection::THashCollection(TCollectionItemClass itemClass, TObject* owner)
    : TCollection(std::move(itemClass), owner),
      hash_(std::make_unique<TQelBaseHash>(kDefaultHashSize, THashCollectionItem::kHashKeySize,
                                           kDefaultHashSize)) {}

THashCollection::~THashCollection() = default;

THashCollectionItem* THashCollection::GetHashItems(int index) const {
  // Unchecked cast. Notify's assert on cnAdded is what keeps every item of this class.
  return static_cast<THashCollectionItem*>(GetItems(index));
}

void THashCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  TCollection::Notify(item, action);
  auto* hashed = dynamic_cast<THashCollectionItem*>(item);
  // Adding only checks the class; any other notification withdraws the item's key by its id.
  if (action == TCollectionNotification::cnAdded) {
    QEL_ASSERT(hashed != nullptr, "Hash collection item of wrong class");
    return;
  }
  if (hashed) DeleteHashKey(hashed);
}

void THashCollection::AddHashKey(const void* key, int id) {
  auto* item = static_cast<THashCollectionItem*>(FindItemID(id));
  if (hash_->CheckHashFull()) {
    // The rebuild re-adds every item already flagged as hashed. If this item has the same key, a
    // second Add would store a duplicate.
    ResetHash();
    // The rebuild added every hashed item: the item may be in already.
    if (item && item->GetIsHashed() && std::memcmp(item->GetHashKey().data(), key, 8) == 0) return;
  }
  // The key goes in even when no item has this id; only the flag depends on finding the item.
  hash_->Add(key, THashCollectionItem::kHashKeySize, id);
  if (item) item->SetIsHashed(true);
}

THashCollectionItem* THashCollection::FindHashKey(const void* key) const {
  const std::int32_t id = hash_->ValueOf(key, THashCollectionItem::kHashKeySize);
  // A negative value means the key is absent.
  if (id < 0) return nullptr;
  return static_cast<THashCollectionItem*>(FindItemID(id));
}

void THashCollection::DeleteHashKey(THashCollectionItem* item) {
  // Deletes by key and id, so other items sharing the key keep their entries.
  hash_->DeleteEntry(item->GetHashKey().data(), THashCollectionItem::kHashKeySize, item->GetID());
  item->SetIsHashed(false);
}

void THashCollection::DeleteHashedItem(int index) {
  DeleteHashKey(GetHashItems(index));
  Delete(index);
}

void THashCollection::ResetHash() {
  // Buckets and slots are sized alike: twice the item count once items reach half the default,
  // else the default, so a rebuild leaves at least half the slots free.
  const int size = Count() >= kDefaultHashSize / 2 ? 2 * Count() : kDefaultHashSize;
  auto fresh = std::make_unique<TQelBaseHash>(size, THashCollectionItem::kHashKeySize, size);
  for (int i = 0; i < Count(); ++i) {
    const THashCollectionItem* item = GetHashItems(i);
    if (item->GetIsHashed())
      fresh->Add(item->GetHashKey().data(), THashCollectionItem::kHashKeySize, item->GetID());
  }
  hash_ = std::move(fresh);
}

void THashCollection::Clear() {
  // Runs first, so Count() is 0 by then and ResetHash builds an empty default-size table.
  TCollection::Clear();
  ResetHash();
}

}  // namespace qel
