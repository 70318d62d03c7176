// The table half of the integrity check: header maps, table headers, records,
// large values and every index of every table, after the storage half.
#include "tables/qeltables_check.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "storage/qeldisk_diskmgr.h"
#include "storage/qeldisk_map.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_tablestore.h"
#include "tables/qeltablemgrunit_catalog.h"

namespace qel {

namespace {

// Offsets into the global header, read through GlobalInterfaceGetHdrItem. Each gives the first
// block of a free chain: table headers, system headers and index pages.
constexpr std::uint32_t kTableHeadersFirstEmptyOffset = 28;
constexpr std::uint32_t kSystemHeadersFirstEmptyOffset = 32;
constexpr std::uint32_t kIndexesFirstEmptyOffset = 36;

// One run of the check over a database.
class Checker {
 public:
  // Holds references only. Every finding of the run is appended to the caller's `findings`.
  Checker(TDiskMgr& disk, TTableCatalog& catalog, TCheckFindings& findings)
      : disk_(disk), catalog_(catalog), findings_(findings) {}

  // Storage first, then header chains and maps, then each table, then index pages and page owners.
  // The last two checks need every table walked, because index_pages_, tables_ and flags_ fill up
  // as tables are checked.
  void Run();

 private:
  // A live record: its image, and how many times each index holds it.
  struct Live {
    // A copy of the whole record block. It is kept so blob chains and index keys can be checked
    // against it after the block buffer is reused.
    std::vector<std::uint8_t> image;
    // One counter per index, sized in CheckTable once the index count is known. A healthy record
    // ends with every counter at 1.
    std::vector<int> seen;
  };
  // A leaf's own address and the next and prior links stored in its page. They are compared after
  // the walk against the order in which the walk met the leaves.
  struct Leaf {
    std::uint32_t address, next, prior;
  };
  // State shared by every node of one index walk.
  struct IndexWalk {
    TIndexItem* item;
    int fieldCount;
    std::uint32_t keyBytes;  // padded size of a copied key
    // The previous leaf key. It carries across leaves, so key order is checked over the whole
    // index and not only within one node.
    std::vector<std::uint8_t> lastKey;
    bool haveLast = false;
    // Leaves in left-to-right tree order, because WalkNode recurses depth-first and appends a leaf
    // only after its keys.
    std::vector<Leaf> leaves;
    // The slot of Live::seen that this index increments.
    int indexNo;
  };

  // Appends a finding with the address it concerns; 0 when there is no single address.
  void Add(std::uint32_t address, const std::string& text) { findings_.push_back({address, text}); }
  // A table's access flags become known only when CheckTable registers the table. Before that, and
  // for unknown owners, the flags read as 0.
  std::uint32_t FlagsOf(std::uint16_t owner) const {
    auto it = flags_.find(owner);
    return it == flags_.end() ? 0 : it->second;
  }
  void CheckHeaderMaps(const std::set<std::uint32_t>& freeHeaders);
  void CheckTable(const std::string& name, TTableDef& def, TTableStore& store);
  void CheckRecords(const std::string& name, TTableDef& def, TTableStore& store, std::uint16_t owner);
  void CheckBlobs(const std::string& name, TTableDef& def, TTableStore& store, std::uint16_t owner);
  void CheckIndex(const std::string& name, TTableStore& store, int i, std::uint16_t owner);
  // Walks the subtree at `address` (level 1 = root); returns its record count
  // and copies its first key into `firstKey` (empty for an empty node).
  std::int64_t WalkNode(const std::string& where, IndexWalk& w, std::uint32_t address, int level, int depth,
                        std::uint16_t owner, std::vector<std::uint8_t>& firstKey);

  TDiskMgr& disk_;
  TTableCatalog& catalog_;
  TCheckFindings& findings_;
  // The page ownership map returned by CheckStorage; every owner and usage test goes through it.
  TPageOwners owners_;
  std::map<std::uint16_t, std::uint32_t> flags_;
  std::set<std::uint16_t> tables_;
  // Start addresses of every index node reached, across all tables. A node reached from two trees
  // is reported at the second reach.
  std::set<std::uint32_t> index_pages_;
  // Live records of the table being checked only, keyed by block address. It is cleared at the
  // start of each table.
  std::map<std::uint32_t, Live> live_;
  // Cleared when an index's page size differs from the storage page size. Node addresses then need
  // not match page addresses, so Run stops reporting pages "in no tree".
  bool index_pages_whole_ = true;
};

void Checker::Run() {
  owners_ = CheckStorage(disk_, findings_);
  // A storage check that yields no pages leaves nothing for the table checks to stand on.
  if (owners_.PageCount() == 0) return;
  const auto flagsOf = [this](std::uint16_t owner) { return FlagsOf(owner); };
  // Only the table-header chain's set is kept, for CheckHeaderMaps. The system-header chain
  // contributes findings only.
  const std::set<std::uint32_t> freeHeaders =
      CheckFreeChain(disk_, owners_, disk_.GlobalInterfaceGetHdrItem(kTableHeadersFirstEmptyOffset),
                     kTableHeaderSize, 0, kUsageSystem, flagsOf, "table headers", findings_);
  CheckFreeChain(disk_, owners_, disk_.GlobalInterfaceGetHdrItem(kSystemHeadersFirstEmptyOffset),
                 kTableHeaderSize, 0, kUsageSystem, flagsOf, "system headers", findings_);
  CheckHeaderMaps(freeHeaders);

  // The two master tables come first and are checked through their own definitions, not through
  // the listing they provide.
  for (bool systemSet : {false, true}) {
    TTableDef& def = catalog_.MasterDef(systemSet);
    CheckTable(def.GetTableName(), def, catalog_.MasterStore(systemSet));
  }
  for (bool systemSet : {false, true}) {
    std::vector<std::string> names;
    try {
      // On failure `names` stays empty, so that set is skipped after one finding.
      names = catalog_.TableNames(systemSet);
    } catch (...) {
      Add(0, std::string(systemSet ? "system" : "user") +
                 " master table cannot be listed: " + CheckErrorReason());
    }
    for (const std::string& name : names) {
      std::unique_ptr<TCatalogTable> table;
      try {
        // A table that cannot be opened never reaches CheckTable. Its pages are therefore absent
        // from tables_ and are also reported by the owner loop below.
        table = catalog_.OpenTable(name);
      } catch (...) {
        Add(0, "table " + name + " cannot be opened: " + CheckErrorReason());
        continue;
      }
      // Memory tables are skipped and not registered in tables_.
      if (table->Def().GetMemory()) continue;
      CheckTable(name, table->Def(), table->Store());
    }
  }

  // Index pages: reached by one tree or free. The chain is shared by every
  // table, so a free page may carry any owner.
  const std::set<std::uint32_t> freeIndex = CheckFreeChain(
      disk_, owners_, disk_.GlobalInterfaceGetHdrItem(kIndexesFirstEmptyOffset), owners_.PageSize(),
      TPageOwners::kAnyOwner, kUsageIndex, flagsOf, "index pages", findings_);
  // Each index page must be exactly one of reached by a tree or free.
  for (std::uint32_t page : owners_.PagesWithUsage(kUsageIndex)) {
    const bool reached = index_pages_.count(page) != 0;
    const bool free = freeIndex.count(page) != 0;
    if (reached && free) Add(page, "an index page is both in a tree and on the free chain");
    if (!reached && !free && index_pages_whole_) Add(page, "an index page is in no tree and not free");
  }
  for (std::uint16_t usage : {kUsageIndex, kUsageRecords, kUsageBlob}) {
    for (std::uint32_t page : owners_.PagesWithUsage(usage)) {
      // The page's owner is its ownership entry shifted right by four bits.
      const std::uint16_t owner = owners_.EntryAt(page) >> 4;
      if (tables_.count(owner) == 0)
        Add(page, Format("the page belongs to table id %u, which is no table", {unsigned(owner)}));
    }
  }
}

// For each table id in the user and system header maps, its header must lie in system pages and
// must not be on the table-header free chain. A manager with no header map is skipped.
void Checker::CheckHeaderMaps(const std::set<std::uint32_t>& freeHeaders) {
  for (TDiskTableDefMgr* mgr : {&catalog_.UserMgr(), &catalog_.SystemMgr()}) {
    TTableHeaderMgr* headers = mgr->GetHeaderMgr();
    if (!headers) continue;
    std::vector<std::uint32_t> ids;
    try {
      ids = headers->ListTableIDs();
    } catch (...) {
      Add(headers->GetBaseAddress(), "the table header map cannot be read: " + CheckErrorReason());
      continue;
    }
    for (std::uint32_t id : ids) {
      int pos = -1;
      std::uint32_t address = 0;
      try {
        address = headers->FindTableHeaderInMap(id, pos);
      } catch (...) {
        Add(headers->GetBaseAddress(), "the table header map cannot be read: " + CheckErrorReason());
        // A failed lookup abandons the rest of that map; the next map is still checked.
        break;
      }
      if (!owners_.Owns(address, kTableHeaderSize, 0, kUsageSystem))
        Add(address, Format("the header of table id %u lies outside the system pages", {id}));
      if (freeHeaders.count(address) != 0)
        Add(address, Format("the header of table id %u is on the free chain", {id}));
    }
  }
}

void Checker::CheckTable(const std::string& name, TTableDef& def, TTableStore& store) {
  // Owner and flags are registered before the open test. A table that is not open still has its
  // pages counted as belonging to a table.
  const auto owner = static_cast<std::uint16_t>(def.GetTableID());
  tables_.insert(owner);
  flags_[owner] = AccessFlagsFor(def.GetEncryptionLevel());
  TTableHeader* header = def.GetTableHeader();
  if (!header || !store.IsOpen()) {
    Add(0, "table " + name + " is not open");
    return;
  }
  try {
    header->ReadHeader();
  } catch (...) {
    Add(header->GetBaseAddress(), "table " + name + ": the header cannot be read: " + CheckErrorReason());
    return;
  }
  // Records are read first because the blob and index checks look up live_.
  live_.clear();
  CheckRecords(name, def, store, owner);
  bool blobs = false;
  // Blob chains are checked only when some field is a blob and the definition has a blob
  // interface.
  for (int f = 0; f < store.Fields().Count(); ++f) blobs = blobs || store.Fields().GetIndex(f)->IsBlob();
  if (blobs && def.GetBlobInterface()) CheckBlobs(name, def, store, owner);
  try {
    store.Indexes().ReadIndexHeaders(true);
  } catch (...) {
    Add(header->GetBaseAddress(),
        "table " + name + ": the index roots cannot be read: " + CheckErrorReason());
    return;
  }
  const int count = store.Indexes().Count();
  // `seen` is sized here, after ReadIndexHeaders succeeds, so a table whose roots cannot be read
  // gets no per-record index findings.
  for (auto& [address, live] : live_) live.seen.assign(count, 0);
  for (int i = 0; i < count; ++i) CheckIndex(name, store, i, owner);
  for (auto& [address, live] : live_) {
    for (int i = 0; i < count; ++i) {
      // Example: a record held twice by one index gets seen 2 and one finding. A record missing
      // from it gets 0.
      if (live.seen[i] != 1)
        Add(address, Format("table %s: the record is in index %s %d times",
                            {name, store.Indexes().GetItems(i)->GetIndexName(), live.seen[i]}));
    }
  }
}

// Every records-usage block of this table is read. Each must be either a live record of this table
// or on its free chain, never both.
void Checker::CheckRecords(const std::string& name, TTableDef& def, TTableStore& store, std::uint16_t owner) {
  TBaseIOInterface* io = def.GetRecordInterface();
  const std::uint32_t size = io->GetBlockSize();
  const std::string what = "table " + name + " records";
  const std::vector<std::uint32_t> blocks =
      FixedBlocksOf(owners_, size, owner, kUsageRecords, what, findings_);
  const std::set<std::uint32_t> free = CheckFreeChain(
      disk_, owners_, def.GetTableHeader()->GetRecordFirstEmpty(), size, owner, kUsageRecords,
      [this](std::uint16_t o) { return FlagsOf(o); }, what, findings_);
  const std::set<std::uint32_t> blockSet(blocks.begin(), blocks.end());
  // A free-chain entry that is not one of the table's record blocks is reported separately from
  // the per-block test.
  for (std::uint32_t address : free)
    if (blockSet.count(address) == 0) Add(address, what + ": a free block is not a record block");
  const std::uint32_t mark = TableMark(owner);
  std::vector<std::uint8_t> image(size);
  for (std::uint32_t address : blocks) {
    try {
      io->ReadBlock(address, size, image.data());
    } catch (...) {
      Add(address, what + ": the block cannot be read: " + CheckErrorReason());
      continue;
    }
    const bool live =
        image[kRecStatusOffset] == kRecStatusLive && GetLE32(image.data() + kRecTableMarkOffset) == mark;
    const bool isFree = free.count(address) != 0;
    if (live && isFree) Add(address, what + ": a live record is on the free chain");
    if (!live && !isFree) Add(address, what + ": the block is neither a live record nor free");
    if (!live) continue;
    try {
      // Only records that pass CheckRecordImage are kept. Keys pointing at a failed record are
      // then reported as pointing at no live record.
      store.Records().CheckRecordImage(image.data(), address);
    } catch (...) {
      Add(address, what + ": " + CheckErrorReason());
      continue;
    }
    live_[address].image = image;
  }
}

// A blob block holds the next block's address in bytes 0–3 and its byte count in bytes 4–7,
// followed by data. A block of 8 bytes or fewer therefore holds no data.
void Checker::CheckBlobs(const std::string& name, TTableDef& def, TTableStore& store, std::uint16_t owner) {
  TBaseIOInterface* io = def.GetBlobInterface();
  const std::uint32_t size = io->GetBlockSize();
  const std::string what = "table " + name + " large values";
  if (size <= 8) {
    Add(0, what + ": the block size is too small");
    return;
  }
  const std::vector<std::uint32_t> blocks = FixedBlocksOf(owners_, size, owner, kUsageBlob, what, findings_);
  const std::set<std::uint32_t> blockSet(blocks.begin(), blocks.end());
  const std::set<std::uint32_t> free = CheckFreeChain(
      disk_, owners_, def.GetTableHeader()->GetBlobFirstEmpty(), size, owner, kUsageBlob,
      [this](std::uint16_t o) { return FlagsOf(o); }, what, findings_);
  // `used` spans every record and field of the table, so two values sharing a block are caught as
  // well as a chain looping on itself.
  std::set<std::uint32_t> used;
  const TInternalFields& fields = store.Fields();
  std::vector<std::uint8_t> block(size);
  for (auto& [address, live] : live_) {
    for (int f = 0; f < fields.Count(); ++f) {
      const TInternalFieldItem* field = fields.GetIndex(f);
      if (!field->IsBlob()) continue;
      const std::int64_t offset = field->GetDataOffset();
      // The field's reference, made of the head block address then the total length, must lie
      // within the record image; otherwise the field is skipped.
      if (offset < 0 || offset + kBlobRefSize > std::int64_t(live.image.size())) continue;
      std::uint32_t next = GetLE32(live.image.data() + offset);
      const std::uint32_t length = GetLE32(live.image.data() + offset + 4);
      std::uint64_t total = 0;
      // A chain ends at address 0. A value with head 0 and length 0 passes with no blocks.
      while (next != 0) {
        if (blockSet.count(next) == 0) {
          Add(next, what + ": a chain of record " + std::to_string(address) + " leaves the table's pages");
          break;
        }
        if (free.count(next) != 0) Add(next, what + ": a block in use is on the free chain");
        if (!used.insert(next).second) {
          Add(next, what + ": a block is used twice (or a chain meets itself)");
          break;
        }
        try {
          io->ReadBlock(next, size, block.data());
        } catch (...) {
          Add(next, what + ": the block cannot be read: " + CheckErrorReason());
          break;
        }
        const std::uint32_t bytes = GetLE32(block.data() + 4);
        // Example: with 1024-byte blocks at most 1016 data bytes fit, so a count of 1017 stops the
        // walk.
        if (bytes > size - 8) {
          Add(next, what + ": the block's byte count is out of range");
          break;
        }
        total += bytes;
        next = GetLE32(block.data());
      }
      // Example: blocks counting 1016 and 484 give 1500, which must equal the record's length. A
      // walk cut short also shows up here as a shortfall.
      if (total != length)
        Add(address, Format("%s: field %s holds %s bytes, the record says %u",
                            {what, field->GetFieldName(), std::to_string(total), length}));
    }
  }
  // A blob block that is neither reached by any chain nor free is reported.
  for (std::uint32_t address : blocks)
    if (used.count(address) == 0 && free.count(address) == 0)
      Add(address, what + ": the block is neither in use nor free");
}

void Checker::CheckIndex(const std::string& name, TTableStore& store, int i, std::uint16_t owner) {
  TIndexItem* item = store.Indexes().GetItems(i);
  const std::string where = "table " + name + " index " + item->GetIndexName();
  // keyBytes is the longest key plus 16 spare bytes. Every key copy is zero-filled to that size
  // before comparisons or key building use it.
  IndexWalk w{item,
              item->KeyFields().Count(),
              static_cast<std::uint32_t>(item->GetMaximumKeySize()) + 16,
              {},
              false,
              {},
              i};
  if (item->GetIndexPageSize() != owners_.PageSize()) index_pages_whole_ = false;
  const std::uint32_t root = item->GetRoot();
  const int depth = item->GetDepth();
  // The depth is bounded before walking. Because a leaf is required exactly at level == depth, the
  // recursion cannot go deeper than this.
  if (depth < 1 || depth > kMaxTreeDepth) {
    Add(root, where + Format(": the depth %d is out of range", {depth}));
    return;
  }
  std::vector<std::uint8_t> first;
  const std::int64_t count = WalkNode(where, w, root, 1, depth, owner, first);
  (void)count;
  // Leaves linked both ways, in the order the tree holds them.
  for (std::size_t k = 0; k < w.leaves.size(); ++k) {
    const Leaf& leaf = w.leaves[k];
    // The first leaf's prior link and the last leaf's next link must be 0.
    const std::uint32_t next = k + 1 < w.leaves.size() ? w.leaves[k + 1].address : 0;
    const std::uint32_t prior = k > 0 ? w.leaves[k - 1].address : 0;
    if (leaf.next != next) Add(leaf.address, where + ": the leaf's next link is wrong");
    if (leaf.prior != prior) Add(leaf.address, where + ": the leaf's prior link is wrong");
  }
}

// Ownership and the reached-once test come before reading. A node reached twice returns 0, so a
// cycle cannot recurse forever.
std::int64_t Checker::WalkNode(const std::string& where, IndexWalk& w, std::uint32_t address, int level,
                               int depth, std::uint16_t owner, std::vector<std::uint8_t>& firstKey) {
  firstKey.clear();
  const std::uint32_t pageSize = w.item->GetIndexPageSize();
  if (!owners_.Owns(address, pageSize, owner, kUsageIndex)) {
    Add(address, where + ": a node lies outside the table's index pages");
    return 0;
  }
  if (!index_pages_.insert(address).second) {
    Add(address, where + ": a node is reached twice");
    return 0;
  }
  std::vector<std::uint8_t> page(pageSize);
  try {
    disk_.ReadCustomSize(address, pageSize, owner, FlagsOf(owner) | kAccessCached, page.data());
  } catch (...) {
    Add(address, where + ": the node cannot be read: " + CheckErrorReason());
    return 0;
  }
  // Bytes 0–3 are nonzero in a leaf, and bytes 4–7 give the key bytes used. In a leaf, bytes 8 and
  // 12 hold the next and prior links.
  const bool leaf = GetLE32(page.data()) != 0;
  const std::uint32_t used = GetLE32(page.data() + 4);
  // Leaves must sit exactly at the deepest level, and branch nodes only above it.
  if (leaf != (level == depth)) {
    Add(address, where + Format(": the node type does not match its level %d of %d", {level, depth}));
    return 0;
  }
  if (used > pageSize - kNodeHeaderSize) {
    Add(address, where + ": the node's used bytes are out of range");
    return 0;
  }
  // Below the root a node is never empty (a walk stops at it).
  if (level > 1 && used == 0) {
    Add(address, where + ": a node below the root is empty");
    return 0;
  }
  const bool fixed = w.item->GetIndexKeyType() == ikFixed;
  const std::uint32_t maxKey = static_cast<std::uint32_t>(w.item->GetMaximumKeySize());
  if (maxKey < kKeyHeaderSize) {
    Add(address, where + ": the index's key size is out of range");
    return 0;
  }
  std::int64_t records = 0;
  std::vector<std::uint8_t> key(w.keyBytes), built(w.keyBytes), childFirst;
  const std::uint8_t* keys = page.data() + kNodeHeaderSize;
  for (std::uint32_t off = 0; off < used;) {
    // Fixed keys all take the maximum size. Variable keys start with their own 16-bit length.
    const std::uint32_t len = fixed ? maxKey : GetLE16(keys + off);
    if (len < kKeyHeaderSize || len > maxKey || off + len > used) {
      Add(address, where + Format(": a key at offset %u has a length out of range", {off}));
      // The count so far is returned, so the parent also reports a count mismatch for this child.
      return records;
    }
    // Zero-filling keeps bytes of the previous, longer key from leaking into this one.
    std::fill(key.begin(), key.end(), 0);
    std::copy_n(keys + off, len, key.begin());
    off += len;
    // The node's first key goes back to the parent, which compares it with its entry for this
    // child.
    if (firstKey.empty()) firstKey = key;
    if (leaf) {
      try {
        if (w.haveLast && w.item->CompareKeyBuffers(w.lastKey.data(), key.data()) > 0)
          Add(address, where + ": keys are out of order");
      } catch (...) {
        Add(address, where + ": a key cannot be compared: " + CheckErrorReason());
      }
      w.lastKey = key;
      w.haveLast = true;
      ++records;
      const std::uint32_t recAddr = GetLE32(key.data() + kKeyAddrOffset);
      auto it = live_.find(recAddr);
      if (it == live_.end()) {
        Add(address, where + Format(": a key points at %u, which is no live record", {recAddr}));
        // The key still counts toward the node's record total.
        continue;
      }
      ++it->second.seen[w.indexNo];
      try {
        std::fill(built.begin(), built.end(), 0);
        // The key is rebuilt from the record image. A different result means the stored key no
        // longer matches the record's field values.
        w.item->CreateTempKeyBuffer(built.data(), it->second.image.data());
        if (w.item->CompareKeyBuffers(built.data(), key.data()) != 0)
          Add(address, where + Format(": the key of record %u differs from the record", {recAddr}));
      } catch (...) {
        Add(address, where + ": a key cannot be compared: " + CheckErrorReason());
      }
    } else {
      const std::uint32_t child = GetLE32(key.data() + kKeyAddrOffset);
      // A branch entry holds a child address and a signed count of records under it.
      const std::int64_t stated = static_cast<std::int32_t>(GetLE32(key.data() + kKeyCountOffset));
      const std::int64_t below = WalkNode(where, w, child, level + 1, depth, owner, childFirst);
      if (below != stated)
        Add(address, where + Format(": an entry counts %s records, its child holds %s",
                                    {std::to_string(stated), std::to_string(below)}));
      // Example: a child leaf holding 3 keys whose first key is K needs an entry with count 3 and
      // key K. An empty child leaves childFirst empty, and the key test is skipped.
      if (!childFirst.empty()) {
        try {
          if (w.item->CompareKeyBuffers(childFirst.data(), key.data()) != 0)
            Add(address, where + ": an entry's key differs from its child's first key");
        } catch (...) {
          Add(address, where + ": a key cannot be compared: " + CheckErrorReason());
        }
      }
      records += below;
    }
  }
  // Appended after the node's keys are processed, which keeps w.leaves in tree order.
  if (leaf) w.leaves.push_back(Leaf{address, GetLE32(page.data() + 8), GetLE32(page.data() + 12)});
  return records;
}

}  // namespace

// Both the file and the catalog must be open, or an error is raised instead of a finding.
TCheckFindings CheckDatabase(TDiskMgr& disk, TTableCatalog& catalog) {
  if (!disk.IsOpen()) QelDatabaseError(kErrNotInitialized, "CheckDatabase", "The database file is not open");
  if (!catalog.IsOpen()) QelDatabaseError(kErrNotInitialized, "CheckDatabase", "The catalog is not open");
  TCheckFindings findings;
  // A header lock already held by the caller is used as it is and not released here.
  const bool hadHeader = disk.GetHeaderLocked() || disk.GetHeaderWriteLocked();
  if (!hadHeader) {
    try {
      disk.SetHeaderReadLock();
    } catch (const EQelDatabaseError& e) {
      // Only damage (8451) becomes a finding, and the check stops. Other lock failures propagate
      // to the caller.
      if (e.GetErrorCode() != 8451) throw;  // a lock that cannot be had is no finding
      findings.push_back({kGlobalHeaderAddress, "the global header is damaged: " + e.GetCustomMsg()});
      return findings;
    }
  }
  try {
    // Any error escaping the run is added as a last finding; the findings gathered before it are
    // kept.
    Checker(disk, catalog, findings).Run();
  } catch (...) {
    findings.push_back({0, "the check stopped: " + CheckErrorReason()});
  }
  if (!hadHeader) {
    try {
      // Released only when taken above. A failed release is ignored so the findings still return.
      disk.ReleaseHeaderLock();
    } catch (...) {
    }
  }
  return findings;
}

// One line per finding, "address: text". An empty list gives an empty string.
std::string FindingsText(const TCheckFindings& findings) {
  std::string text;
  for (const TCheckFinding& f : findings) text += std::to_string(f.Address) + ": " + f.Text + "\n";
  return text;
}

}  // namespace qel
