// Table headers (counters, slots, change counter) and the maps that issue table
// identifiers; decoding is bounded and damage is corruption.
#include "tables/qeldataunit_tableheader.h"

#include "storage/qelcommon_errorcodes.h"
#include "storage/qeldisk_diskmgr.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errors.h"
#include "storage/qelconsts.h"
#include "tables/qeldataunit_record.h"

namespace qel {

// A header has 48 fixed bytes, then 6 bytes per index: a 4-byte root at 48 + 6i and a 2-byte depth
// at 52 + 6i. The total is rounded up to a multiple of 256. For example, 10 indexes need 108
// bytes, which round to 256; 35 need 258, which round to 512. Any result other than
// kTableHeaderSize raises an assertion.
uint32_t CalculateTableHeaderSize(int indexCount) {
  // A negative index count is treated as 0.
  uint32_t used = 48 + 6 * static_cast<uint32_t>(std::max(indexCount, 0));
  uint32_t size = (used + 255) / 256 * 256;
  if (size != kTableHeaderSize) throw EAssertionFailed("Debug check -  header size <> 256");
  return size;
}

// ---- TTableHeader ----

TTableHeader::TTableHeader(TTableHeaderMgr* owner, uint32_t headerSize)
    : owner_(owner), buffer_(headerSize, 0) {}

uint32_t TTableHeader::Get32(uint32_t offset) const {
  if (offset + 4 > buffer_.size())
    QelDatabaseError(kErrInternal, "TTableHeader.GetHdrItem",
                     std::string("Table header: ") + std::string(SqelOffsetValueIsOutOfRange));
  return GetLE32(buffer_.data() + offset);
}

void TTableHeader::Set32(uint32_t offset, uint32_t v) {
  if (offset + 4 > buffer_.size())
    QelDatabaseError(kErrInternal, "TTableHeader.SetHdrItem",
                     std::string("Table header: ") + std::string(SqelOffsetValueIsOutOfRange));
  // Writing an unchanged value leaves dirty_ as it was, so it triggers no write-back on close.
  if (GetLE32(buffer_.data() + offset) == v) return;
  PutLE32(buffer_.data() + offset, v);
  dirty_ = true;
}

void TTableHeader::CheckSlot(int i) const {
  // A slot must be below IndexCount, and its six bytes, ending at 54 + 6i, must lie inside the
  // buffer. Slot 0, for example, needs 54 bytes.
  if (i < 0 || static_cast<uint32_t>(i) >= GetIndexCount() || 54u + 6u * i > buffer_.size())
    QelDatabaseError(kErrInternal, "TTableHeader.IndexSlot",
                     std::string("Table header: ") + std::string(SqelOffsetValueIsOutOfRange));
}

uint32_t TTableHeader::GetIndexRoot(int i) const {
  CheckSlot(i);
  return Get32(48 + 6 * i);
}

void TTableHeader::SetIndexRoot(int i, uint32_t addr) {
  CheckSlot(i);
  Set32(48 + 6 * i, addr);
}

uint16_t TTableHeader::GetIndexDepth(int i) const {
  CheckSlot(i);
  return GetLE16(buffer_.data() + 52 + 6 * i);
}

void TTableHeader::SetIndexDepth(int i, uint16_t depth) {
  CheckSlot(i);
  uint8_t* p = buffer_.data() + 52 + 6 * i;
  if (GetLE16(p) == depth) return;
  PutLE16(p, depth);
  dirty_ = true;
}

void TTableHeader::ReadHeader() {
  TBaseIOInterface* io = owner_ ? owner_->GetInterface() : nullptr;
  if (buffer_.empty() || !io) QelDatabaseError(kErrNotInitialized, "TTableHeader.ReadHeader");
  // The table id at offset 0 and the change counter at offset 4 are taken from the old contents
  // before they are replaced. On a first read from OpenTable the counter is still 0.
  const uint32_t remembered = GetLE32(buffer_.data() + 4);
  const uint32_t expectedID = GetLE32(buffer_.data());
  std::vector<uint8_t> fresh(buffer_.size());
  io->ReadBlock(base_address_, static_cast<uint32_t>(fresh.size()), fresh.data());
  const uint32_t size = GetLE32(fresh.data() + 8);
  const uint32_t count = GetLE32(fresh.data() + 36);
  // The size at offset 8 must equal this buffer's size, and the index count at 36 must fit. The
  // sum is computed in 64 bits so a huge count cannot wrap. A damaged block raises before the
  // swap, leaving the old contents and dirty flag as they were.
  if (size != buffer_.size() || 48 + 6ull * count > size ||
      (expectedID != 0 && GetLE32(fresh.data()) != expectedID))
    QelDatabaseError(kErrCorruption, "TTableHeader.ReadHeader",
                     Format("Table header at %u is damaged", {base_address_}));
  // A successful read replaces any unwritten changes in memory and clears dirty_.
  buffer_.swap(fresh);
  dirty_ = false;
  const uint32_t now = GetLE32(buffer_.data() + 4);
  // A rollback since the last read may have discarded a WriteHeader of this
  // process: the remembered counter is then one the file never held and
  // equal counters prove nothing.
  const TDiskMgr* disk = io->GetDiskMgr();
  const uint64_t rollbacks = disk ? disk->GetRollbackCount() : 0;
  const bool rolledBack = rollbacks != rollbacks_seen_;
  rollbacks_seen_ = rollbacks;
  // A nonzero counter that is unchanged since the last read, with no rollback in between, means no
  // page change needs to be reported. A remembered counter of 0, as on a first read, always
  // reports one.
  if (remembered != 0 && remembered == now && !rolledBack) return;
  NoteLocalChange();
  io->NotifyPageChange(GetTableID());
}

void TTableHeader::WriteHeader() {
  TBaseIOInterface* io = owner_ ? owner_->GetInterface() : nullptr;
  if (buffer_.empty() || !io) QelDatabaseError(kErrNotInitialized, "TTableHeader.WriteHeader");
  // The counter at offset 4 goes up on every write, so a header that remembered the previous value
  // sees a change on its next ReadHeader. A new header's first write stores 1.
  PutLE32(buffer_.data() + 4, GetLE32(buffer_.data() + 4) + 1);
  io->WriteBlock(base_address_, static_cast<uint32_t>(buffer_.size()), buffer_.data());
  dirty_ = false;
}

void TTableHeader::ResetHeaderSize(uint32_t size, bool clear) {
  std::vector<uint8_t> fresh(size, 0);
  // Without `clear`, the leading bytes up to the smaller of the two sizes are kept. Growing pads
  // with zeros and shrinking truncates.
  if (!clear) std::copy_n(buffer_.begin(), std::min<size_t>(size, buffer_.size()), fresh.begin());
  buffer_.swap(fresh);
  // The new size goes to offset 8, where ReadHeader and ReadHeaderSize read it.
  PutLE32(buffer_.data() + 8, size);
  dirty_ = true;
}

void TTableHeader::ClearHeader() {
  // The id, size and counter fields are cleared too.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  dirty_ = true;
}

void TTableHeader::DebugDumpStatus(std::vector<std::string>& lines) const {
  lines.push_back(Format("TableID %u ModifiedFlag %u HeaderSize %u IndexCount %u",
                         {GetTableID(), GetModifiedFlag(), GetHeaderSize(), GetIndexCount()}));
  lines.push_back(
      Format("RecordFirstEmpty %u BlobFirstEmpty %u LogicalRecordNo %u AutoInc %u",
             {GetRecordFirstEmpty(), GetBlobFirstEmpty(), GetLogicalRecordNo(), GetRecordAutoIncVal()}));
  // The loop is also bounded by the buffer size, so a count that outruns the buffer ends the dump
  // instead of raising from CheckSlot.
  for (uint32_t i = 0; i < GetIndexCount() && 54 + 6 * i <= buffer_.size(); ++i)
    lines.push_back(Format("Index %u Root %u Depth %u", {i, GetIndexRoot(i), GetIndexDepth(i)}));
}

// ---- TTableHeaderMgr ----

TTableHeaderMgr::~TTableHeaderMgr() {
  // Errors from writing back dirty headers are swallowed so the destructor does not throw.
  try {
    Close();
  } catch (...) {
  }
}

void TTableHeaderMgr::Open(TBaseIOInterface* iface) {
  // Close runs before the interface changes, so dirty headers are written through the old
  // interface.
  Close();
  iface_ = iface;
}

void TTableHeaderMgr::Close() {
  for (auto& h : headers_)
    if (h->GetDirty() && iface_) h->WriteHeader();
  headers_.clear();
}

void TTableHeaderMgr::CheckMapBase(const char* place) const {
  if (base_address_ == 0)
    QelDatabaseError(kErrInternal, place, "Base address of table header mapper has not been set");
  if (!iface_) QelDatabaseError(kErrNotInitialized, place);
}

uint32_t TTableHeaderMgr::MapID(int pair) const {
  // The map is an array of 8-byte pairs, each a 4-byte table id then a 4-byte header address. The
  // first id of 0 ends the used pairs.
  return GetLE32(map_.data() + 8 * pair);
}
uint32_t TTableHeaderMgr::MapAddr(int pair) const {
  return GetLE32(map_.data() + 8 * pair + 4);
}

void TTableHeaderMgr::ReadMap() {
  // The map is re-read from the store on every lookup rather than kept from an earlier read.
  iface_->ReadBlock(base_address_, kHeaderMapSize, map_.data());
  // Bound every used pair: identifiers of this set, non-zero addresses, unique.
  std::vector<bool> seen(kHeaderMapPairs, false);
  for (int i = 0; i < kHeaderMapPairs; ++i) {
    uint32_t id = MapID(i);
    if (id == 0) break;
    // An id must lie in [base_table_id_, base_table_id_ + kHeaderMapPairs), because id -
    // base_table_id_ indexes `seen` here and `used` in AddTable. A zero address or a repeated id
    // is also damage.
    if (id < base_table_id_ || id >= base_table_id_ + kHeaderMapPairs || MapAddr(i) == 0 ||
        seen[id - base_table_id_])
      QelDatabaseError(kErrCorruption, "TTableHeaderMgr.ReadMap",
                       Format("Table header map entry %d is damaged", {i}));
    seen[id - base_table_id_] = true;
  }
}

void TTableHeaderMgr::WriteMap() {
  iface_->WriteBlock(base_address_, kHeaderMapSize, map_.data());
}

uint32_t TTableHeaderMgr::AddTable(int indexCount) {
  CheckMapBase("TTableHeaderMgr.AddTable");
  ReadMap();
  // An address in the last pair means every pair is taken.
  if (MapAddr(kHeaderMapPairs - 1) != 0) QelDatabaseError(kErrTableLimit, "TTableHeaderMgr.AddTable");
  QEL_ASSERT(indexCount >= 0, "Negative index count");
  const uint32_t size = CalculateTableHeaderSize(indexCount);
  int slot = -1;
  std::vector<bool> used(kHeaderMapPairs, false);
  // The first pair with id 0 becomes the new slot, and the ids before it are marked as used.
  for (int i = 0; i < kHeaderMapPairs; ++i) {
    uint32_t id = MapID(i);
    if (id == 0) {
      slot = i;
      break;
    }
    used[id - base_table_id_] = true;
  }
  int k = 0;
  while (k < kHeaderMapPairs && used[k]) ++k;
  if (slot < 0 || k >= kHeaderMapPairs)
    QelDatabaseError(kErrTableLimit, "TTableHeaderMgr.AddTableHeaderToMap");
  const uint32_t id = base_table_id_ + k;
  TTableHeader hdr(this, size);
  hdr.SetHeaderSize(size);
  hdr.SetIndexCount(static_cast<uint32_t>(indexCount));
  hdr.SetTableID(id);
  std::vector<uint8_t> zeros(size, 0);
  iface_->SetFirstEmptyValid(false);
  // The block is allocated zero-filled, and the map is written before the header.
  const uint32_t addr = iface_->AllocateNewAddress(size, zeros.data());
  hdr.SetBaseAddress(addr);
  PutLE32(map_.data() + 8 * slot, id);
  PutLE32(map_.data() + 8 * slot + 4, addr);
  WriteMap();
  hdr.WriteHeader();
  return id;
}

void TTableHeaderMgr::DeleteTable(uint32_t tableID) {
  CheckMapBase("TTableHeaderMgr.DeleteTable");
  int pos = -1;
  const uint32_t addr = FindTableHeaderInMap(tableID, pos);
  if (addr == 0) QelDatabaseError(kErrObjectNotFound, "TTableHeaderMgr.DeleteTable", "Delete table");
  // The size is read from the block itself, and checked, before the block is released.
  const uint32_t size = ReadHeaderSize(addr);
  iface_->SetFirstEmptyValid(false);
  iface_->ReleaseBlock(addr, size);
  // The later pairs move down by one and the last pair is zeroed. This keeps the used pairs
  // contiguous, so loops that stop at id 0 still find them all.
  std::copy(map_.begin() + 8 * (pos + 1), map_.begin() + 8 * kHeaderMapPairs, map_.begin() + 8 * pos);
  std::fill(map_.begin() + 8 * (kHeaderMapPairs - 1), map_.begin() + 8 * kHeaderMapPairs, 0);
  WriteMap();
}

uint32_t TTableHeaderMgr::FindTableHeaderInMap(uint32_t tableID, int& pos) {
  CheckMapBase("TTableHeaderMgr.FindTableHeaderInMap");
  ReadMap();
  pos = -1;
  for (int i = 0; i < kHeaderMapPairs; ++i) {
    uint32_t id = MapID(i);
    // The search stops at the first id of 0. An absent table returns 0 with pos -1, which callers
    // treat as not found.
    if (id == 0) break;
    if (id == tableID) {
      pos = i;
      return MapAddr(i);
    }
  }
  return 0;
}

std::vector<uint32_t> TTableHeaderMgr::ListTableIDs() {
  CheckMapBase("TTableHeaderMgr.ListTableIDs");
  ReadMap();
  std::vector<uint32_t> ids;
  for (int i = 0; i < kHeaderMapPairs && MapID(i) != 0; ++i) ids.push_back(MapID(i));
  return ids;
}

uint32_t TTableHeaderMgr::ReadHeaderSize(uint32_t address) {
  uint8_t head[64] = {};
  // Only the first 64 bytes are read; the size is at offset 8.
  iface_->ReadBlockHeader(address, sizeof(head), head);
  uint32_t size = GetLE32(head + 8);
  if (size != kTableHeaderSize)
    QelDatabaseError(kErrCorruption, "TTableHeaderMgr.ReadHeaderSize",
                     Format("Invalid table header size %u", {size}));
  return size;
}

TTableHeader* TTableHeaderMgr::FindHdrItemByID(uint32_t tableID) const {
  for (const auto& h : headers_)
    if (h->GetTableID() == tableID) return h.get();
  return nullptr;
}

TTableHeader* TTableHeaderMgr::OpenTable(uint32_t tableID) {
  // An already open header is shared: its user count goes up and it is not re-read.
  if (TTableHeader* h = FindHdrItemByID(tableID)) {
    h->SetUserCount(h->GetUserCount() + 1);
    return h;
  }
  int pos = -1;
  const uint32_t addr = FindTableHeaderInMap(tableID, pos);
  if (addr == 0)
    QelDatabaseError(kErrInternal, "TTableHeaderMgr.OpenTable",
                     Format("The TableID could not be found: %u", {tableID}));
  const uint32_t size = ReadHeaderSize(addr);
  auto h = std::make_unique<TTableHeader>(this, size);
  h->SetBaseAddress(addr);
  h->SetTableID(tableID);
  // ReadHeader runs after SetTableID, so the id check compares against the requested id.
  h->ReadHeader();
  h->SetUserCount(1);
  h->SetDirty(false);
  headers_.push_back(std::move(h));
  return headers_.back().get();
}

void TTableHeaderMgr::CloseTable(TTableHeader* header) {
  if (!header) QelDatabaseError(kErrInternal, "TTableHeaderMgr.CloseTable", SqelObjectNotAssigned);
  // Each OpenTable needs one CloseTable; only the last one removes the header and writes it back.
  header->SetUserCount(header->GetUserCount() - 1);
  if (header->GetUserCount() > 0) return;
  auto it = std::find_if(headers_.begin(), headers_.end(), [&](const auto& p) { return p.get() == header; });
  // A header not held in this list is left alone.
  if (it == headers_.end()) return;
  // The header is taken out of the list and kept alive for the write-back. If WriteHeader raises,
  // the header is already removed and is destroyed.
  std::unique_ptr<TTableHeader> owned = std::move(*it);
  headers_.erase(it);
  if (owned->GetDirty()) owned->WriteHeader();
}

void TTableHeaderMgr::DebugDumpAllHeaders(std::vector<std::string>& lines) const {
  // Headers are dumped in the order they were opened.
  for (const auto& h : headers_) h->DebugDumpStatus(lines);
}

}  // namespace qel
