// Table headers and the table header maps.
//
// Table header map: 8192 bytes read and written whole, at 1 * 4096 (system
// tables, identifiers 1024..2023) or 3 * 4096 (user tables, 1..1000):
//   0      8000  1000 pairs of uint32 (table identifier, header address),
//                packed at the front; the first pair with identifier 0 ends the list
//   8000   192   zero
//
// Table header block, HeaderSize (= 256) bytes, little-endian:
//   offset  size  name
//   0       4     TableID
//   4       4     ModifiedFlag       +1 on every WriteHeader (change counter)
//   8       4     HeaderSize         256
//   12      4     RecordFirstEmpty   head of the record store's free chain
//   16      4     RecordAutoIncVal   highest auto-increment value issued or stored
//   20      4     LogicalRecordNo    last logical record number issued
//   24      4     BlobFirstEmpty     head of the large-value store's free chain
//   28      4     Generator1
//   32      4     Generator2
//   36      4     IndexCount         index slots that follow (at most 34)
//   40      4     InternalGenerator
//   44      4     reserved
//   48+6i   4     root address of index i
//   52+6i   2     depth of index i
//
// Everything read from a map or a header block is bounded before use: a header
// size other than 256, an index count that does not fit, or a map pair outside
// its set is corruption (8451).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "tables/qeltables_common.h"

namespace qel {

inline constexpr uint32_t kTableHeaderSize = 256;
inline constexpr uint32_t kHeaderMapSize = 8192;
inline constexpr int kHeaderMapPairs = 1000;
inline constexpr int kMaxIndexSlots = 34;
inline constexpr uint32_t kSystemHeaderMapAddress = 1 * 4096;
inline constexpr uint32_t kUserHeaderMapAddress = 3 * 4096;
inline constexpr uint32_t kSystemTableIDBase = 1024;
inline constexpr uint32_t kUserTableIDBase = 1;

// 48 + 6 * indexCount rounded up to 256; anything but 256 is refused.
uint32_t CalculateTableHeaderSize(int indexCount);

class TTableHeaderMgr;

// One open table header, shared by every cursor of the table in the process.
class TTableHeader : public TObject {
 public:
  TTableHeader(TTableHeaderMgr* owner, uint32_t headerSize);

  uint32_t GetTableID() const { return Get32(0); }
  void SetTableID(uint32_t v) { Set32(0, v); }
  uint32_t GetModifiedFlag() const { return Get32(4); }
  void SetModifiedFlag(uint32_t v) { Set32(4, v); }
  uint32_t GetHeaderSize() const { return Get32(8); }
  void SetHeaderSize(uint32_t v) { Set32(8, v); }
  uint32_t GetRecordFirstEmpty() const { return Get32(12); }
  void SetRecordFirstEmpty(uint32_t v) { Set32(12, v); }
  uint32_t GetRecordAutoIncVal() const { return Get32(16); }
  void SetRecordAutoIncVal(uint32_t v) { Set32(16, v); }
  uint32_t GetLogicalRecordNo() const { return Get32(20); }
  void SetLogicalRecordNo(uint32_t v) { Set32(20, v); }
  uint32_t GetBlobFirstEmpty() const { return Get32(24); }
  void SetBlobFirstEmpty(uint32_t v) { Set32(24, v); }
  uint32_t GetGenerator1() const { return Get32(28); }
  void SetGenerator1(uint32_t v) { Set32(28, v); }
  uint32_t GetGenerator2() const { return Get32(32); }
  void SetGenerator2(uint32_t v) { Set32(32, v); }
  uint32_t GetIndexCount() const { return Get32(36); }
  void SetIndexCount(uint32_t v) { Set32(36, v); }
  uint32_t GetInternalGenerator() const { return Get32(40); }
  void SetInternalGenerator(uint32_t v) { Set32(40, v); }
  // Slot i must lie in 0 .. IndexCount-1 (else 8581 "Table header: ...").
  uint32_t GetIndexRoot(int i) const;
  void SetIndexRoot(int i, uint32_t addr);
  uint16_t GetIndexDepth(int i) const;
  void SetIndexDepth(int i, uint16_t depth);

  // Reads the block at BaseAddress. When the change counter moved, this is
  // the first read, or the disk manager rolled a transaction back since the
  // last read, the header interface is told NotifyPageChange(TableID), so
  // that clean cached pages of the table are fetched again; the page cache
  // never drops a dirty page for this. Raises 8451 when the block read is not
  // a header of this size.
  void ReadHeader();
  // ModifiedFlag + 1, writes the block, clears Dirty.
  void WriteHeader();
  void ResetHeaderSize(uint32_t size, bool clear);
  void ClearHeader();

  uint32_t GetBaseAddress() const { return base_address_; }
  void SetBaseAddress(uint32_t v) { base_address_ = v; }
  bool GetDirty() const { return dirty_; }
  void SetDirty(bool v) { dirty_ = v; }
  int32_t GetUserCount() const { return user_count_; }
  void SetUserCount(int32_t v) { user_count_ = v; }
  uint32_t GetBufferSize() const { return static_cast<uint32_t>(buffer_.size()); }
  // In memory only: counts the changes of the table's pages made through this
  // shared header object (by any cursor of the process) and the reads that
  // found the change counter moved, so that a cursor can tell that the pages
  // it cached may be stale.
  uint64_t GetLocalChangeCount() const { return local_changes_; }
  void NoteLocalChange() { ++local_changes_; }
  const uint8_t* GetBuffer() const { return buffer_.data(); }
  void DebugDumpStatus(std::vector<std::string>& lines) const;

 private:
  uint32_t Get32(uint32_t offset) const;
  void Set32(uint32_t offset, uint32_t v);
  void CheckSlot(int i) const;

  TTableHeaderMgr* owner_;
  std::vector<uint8_t> buffer_;
  uint32_t base_address_ = 0;
  int32_t user_count_ = 0;
  bool dirty_ = false;
  uint64_t local_changes_ = 1;
  uint64_t rollbacks_seen_ = 0;  // TDiskMgr::GetRollbackCount at the last read
};

// The map of one set of tables and its open headers.
class TTableHeaderMgr : public TObject {
 public:
  TTableHeaderMgr() = default;
  ~TTableHeaderMgr() override;

  void SetBaseAddress(uint32_t v) { base_address_ = v; }
  uint32_t GetBaseAddress() const { return base_address_; }
  void SetBaseTableID(uint32_t v) { base_table_id_ = v; }
  uint32_t GetBaseTableID() const { return base_table_id_; }
  // `iface` (not owned) stores the map and the header blocks.
  void Open(TBaseIOInterface* iface);
  // Writes every dirty header and frees them all.
  void Close();
  TBaseIOInterface* GetInterface() const { return iface_; }

  // New table with `indexCount` index slots; returns its identifier.
  // 9601 when the set is full.
  uint32_t AddTable(int indexCount);
  // 8579 "Delete table" when not in the map.
  void DeleteTable(uint32_t tableID);
  // Shared header of the table (UserCount + 1); 8581 when not in the map.
  TTableHeader* OpenTable(uint32_t tableID);
  // UserCount - 1; at 0 the header is written when dirty and freed.
  void CloseTable(TTableHeader* header);
  TTableHeader* FindHdrItemByID(uint32_t tableID) const;
  // Address of the table's header, 0 when not in the map; `pos` = pair index.
  uint32_t FindTableHeaderInMap(uint32_t tableID, int& pos);
  // HeaderSize stored in the block at `address` (bounded: 8451 unless 256).
  uint32_t ReadHeaderSize(uint32_t address);
  // The identifiers in the map, in map order.
  std::vector<uint32_t> ListTableIDs();
  void DebugDumpAllHeaders(std::vector<std::string>& lines) const;
  int OpenHeaderCount() const { return static_cast<int>(headers_.size()); }

 private:
  void ReadMap();
  void WriteMap();
  void CheckMapBase(const char* place) const;
  uint32_t MapID(int pair) const;
  uint32_t MapAddr(int pair) const;

  TBaseIOInterface* iface_ = nullptr;
  uint32_t base_address_ = 0;
  uint32_t base_table_id_ = 0;
  std::vector<uint8_t> map_ = std::vector<uint8_t>(kHeaderMapSize, 0);
  std::vector<std::unique_ptr<TTableHeader>> headers_;
};

}  // namespace qel
