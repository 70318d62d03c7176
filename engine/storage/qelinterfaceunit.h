// Storage interfaces: the only source of block addresses for every structure
// of the engine (system and table headers, records, index nodes, blobs). An
// interface hands out fixed-size blocks, reads and writes them, releases them
// and keeps the chain of released blocks for reuse.
//
// Free block (disk interface; a released block and every block of a spare run):
//
//   offset  width  field
//   0       8      zero
//   8       4      address of the next free run, 0 at the end of the chain
//   12      4      number of consecutive free blocks starting here (first block of a run)
//   16 ...         zero
//
// Interfaces in use:
//   interface            block size           usage  access flags       chain head kept in
//   system headers       256                  1      0                  global header offset 32
//   table headers        256                  1      0                  global header offset 28
//   index nodes          the node size        8      by encryption      global header offset 36
//   records of a table   the record size      9      by encryption      the table header
//   blobs of a table     the blob block size  10     by encryption      the table header
//
// Contract for a chain head kept in a table header: under the table's lock
// the owner loads the head (SetFirstEmpty) and sets SetFirstEmptyValid(true)
// before allocating or releasing, stores GetFirstEmpty back into the header
// afterwards, and sets SetFirstEmptyValid(false) when it releases the lock.
//
// Every free block read from the file is checked (address inside the file
// and past the fixed pages, zero prefix, run inside the file); a violation is
// corruption (8451).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"

namespace qel {

class TDiskMgr;

enum TIOMode { iomNone, iomMemory, iomDiskFixedSize, iomDiskVariableSize };

class TBaseIOInterface : public TObject {
 public:
  virtual void Open();
  virtual void Close() {}
  virtual void Empty(bool matchUsage);
  virtual std::uint32_t AllocateNewAddress(std::uint32_t size, const void* buffer);
  virtual void ReleaseBlock(std::uint32_t address, std::uint32_t size);
  virtual void WriteBlock(std::uint32_t address, std::uint32_t size, const void* buffer);
  // The caller changed the block handed out by ReadBlockByRef in place.
  virtual void WriteBlockByRef(std::uint32_t /*address*/, std::uint32_t /*size*/, const void* /*buffer*/) {}
  virtual void ReadBlock(std::uint32_t /*address*/, std::uint32_t /*size*/, void* /*buffer*/) {}
  // A pointer to the block's bytes, valid until the next call on the interface.
  virtual std::uint8_t* ReadBlockByRef(std::uint32_t /*address*/, std::uint32_t /*size*/) { return nullptr; }
  // When ReadBlockByRef can serve the block now: a counter that changes
  // whenever a pointer it handed out may stop showing the block's newest
  // bytes (the pointer must then be asked for again). nullptr: read by copy.
  virtual const std::uint64_t* ReadByRefGeneration(std::uint32_t /*address*/, std::uint32_t /*size*/) {
    return nullptr;
  }
  // A hint that the block at `address` of the file the interface sits on
  // (any owner's) will be read soon: its cached bytes are fetched towards
  // the processor. Reads nothing from the file and changes nothing.
  virtual void PrefetchBlock(std::uint32_t /*address*/) {}
  // Takes now the lock that giving blocks back will need, so that a change
  // that will give blocks back fails, while it can still be undone, when the
  // lock cannot be had. True when taken here: EndBlockReleases then gives it
  // up (after the blocks went back).
  virtual bool HoldBlockReleases() { return false; }
  virtual void EndBlockReleases() {}
  virtual void WriteBlockHeader(std::uint32_t address, std::uint32_t size, const void* buffer);
  virtual void ReadBlockHeader(std::uint32_t /*address*/, std::uint32_t /*size*/, void* /*buffer*/) {}
  virtual void ShowBlocks(std::vector<std::string>& /*strings*/) {}
  virtual void ListBlocks(std::vector<std::uint32_t>& /*list*/) {}
  virtual bool CheckPageValid(std::uint32_t /*address*/) { return false; }
  virtual void ShowStatus(std::vector<std::string>& /*strings*/) {}
  virtual std::uint32_t GetNextMemoryBlockAddress(std::uint32_t /*address*/) { return 0; }
  virtual bool CheckBlockAddressValid(std::uint32_t /*address*/) { return false; }
  virtual void NotifyPageChange(std::uint32_t /*tableId*/) {}

  void SetDiskMgr(TDiskMgr* mgr) { disk_mgr_ = mgr; }
  TDiskMgr* GetDiskMgr() const { return disk_mgr_; }
  void SetBlockSize(std::uint32_t size) { block_size_ = size; }
  std::uint32_t GetBlockSize() const { return block_size_; }
  void SetTableID(std::uint16_t id) { table_id_ = id; }
  std::uint16_t GetTableID() const { return table_id_; }
  void SetUsage(std::uint16_t usage) { usage_ = usage; }
  std::uint16_t GetUsage() const { return usage_; }
  std::uint16_t GetMapEntry() const { return map_entry_; }
  void SetFirstEmpty(std::uint32_t address) { first_empty_ = address; }
  std::uint32_t GetFirstEmpty() const { return first_empty_; }
  void SetFirstEmptyValid(bool valid) { first_empty_valid_ = valid; }
  bool GetFirstEmptyValid() const { return first_empty_valid_; }
  void SetGlobalFirstEmptyOffset(std::uint32_t offset) { global_first_empty_offset_ = offset; }
  std::uint32_t GetGlobalFirstEmptyOffset() const { return global_first_empty_offset_; }
  void SetAccessFlags(std::uint32_t flags) { access_flags_ = flags; }
  std::uint32_t GetAccessFlags() const { return access_flags_; }
  void SetIOMode(TIOMode mode) { io_mode_ = mode; }
  TIOMode GetIOMode() const { return io_mode_; }
  void SetDebugStrings(std::vector<std::string>* strings) { debug_strings_ = strings; }

 protected:
  TDiskMgr* disk_mgr_ = nullptr;
  std::uint32_t block_size_ = 0;
  std::uint16_t table_id_ = 0;
  std::uint16_t usage_ = 0;
  std::uint16_t map_entry_ = 0;
  std::uint32_t first_empty_ = 0;
  bool first_empty_valid_ = false;
  std::uint32_t global_first_empty_offset_ = 0;
  std::uint32_t access_flags_ = 0;
  TIOMode io_mode_ = iomNone;
  std::vector<std::string>* debug_strings_ = nullptr;
};

// Blocks inside pages of the database file.
class TDiskIOInterface : public TBaseIOInterface {
 public:
  TDiskIOInterface() { io_mode_ = iomDiskFixedSize; }

  // Needs the disk manager, the usage and a block size of at least 16 (8581).
  void Open() override;
  void Close() override { work_.clear(); }
  // Frees every page of the owner and makes the head invalid; a chain kept
  // in the global header loses the runs that lay in those pages.
  void Empty(bool matchUsage) override;
  std::uint32_t AllocateNewAddress(std::uint32_t size, const void* buffer) override;
  void ReleaseBlock(std::uint32_t address, std::uint32_t size) override;
  void WriteBlock(std::uint32_t address, std::uint32_t size, const void* buffer) override;
  void WriteBlockByRef(std::uint32_t address, std::uint32_t size, const void* buffer) override;
  void ReadBlock(std::uint32_t address, std::uint32_t size, void* buffer) override;
  std::uint8_t* ReadBlockByRef(std::uint32_t address, std::uint32_t size) override;
  const std::uint64_t* ReadByRefGeneration(std::uint32_t address, std::uint32_t size) override;
  void PrefetchBlock(std::uint32_t address) override;
  // The header's write lock, for an interface whose free chain lives in the
  // global header.
  bool HoldBlockReleases() override;
  void EndBlockReleases() override;
  void WriteBlockHeader(std::uint32_t address, std::uint32_t size, const void* buffer) override;
  void ReadBlockHeader(std::uint32_t address, std::uint32_t size, void* buffer) override;
  void ListBlocks(std::vector<std::uint32_t>& list) override;
  void NotifyPageChange(std::uint32_t tableId) override;

  std::uint32_t GetGlobalFirstEmpty();
  void SetGlobalFirstEmpty(std::uint32_t address);

 private:
  // Header lock and head loading around one allocation or release.
  class ChainScope;
  bool hold_had_read_ = false;  // HoldBlockReleases found the header read-locked
  // Reads and checks the free block at `address`: its next run and count.
  void ReadFreeBlock(std::uint32_t address, std::uint32_t& next, std::uint32_t& count);
  void WriteFreeBlock(std::uint32_t address, std::uint32_t next, std::uint32_t count);
  [[noreturn]] void ChainDamaged(std::uint32_t address, const char* what) const;

  std::vector<std::uint8_t> work_;
};

// Blocks on the heap, for in-memory tables. An address is a number handed
// out in allocation order (never reused), so walking the addresses in order
// walks the blocks in the order they were allocated.
class TMemoryIOInterface : public TBaseIOInterface {
 public:
  TMemoryIOInterface() { io_mode_ = iomMemory; }
  ~TMemoryIOInterface() override;

  void Empty(bool matchUsage) override;
  std::uint32_t AllocateNewAddress(std::uint32_t size, const void* buffer) override;
  void ReleaseBlock(std::uint32_t address, std::uint32_t size) override;
  void WriteBlock(std::uint32_t address, std::uint32_t size, const void* buffer) override;
  void WriteBlockByRef(std::uint32_t /*address*/, std::uint32_t /*size*/, const void* /*buffer*/) override {}
  void ReadBlock(std::uint32_t address, std::uint32_t size, void* buffer) override;
  std::uint8_t* ReadBlockByRef(std::uint32_t address, std::uint32_t size) override;
  void WriteBlockHeader(std::uint32_t address, std::uint32_t size, const void* buffer) override;
  void ReadBlockHeader(std::uint32_t address, std::uint32_t size, void* buffer) override;
  void ListBlocks(std::vector<std::uint32_t>& list) override;
  bool CheckPageValid(std::uint32_t address) override { return blocks_.count(address) != 0; }
  std::uint32_t GetNextMemoryBlockAddress(std::uint32_t address) override;
  bool CheckBlockAddressValid(std::uint32_t address) override { return blocks_.count(address) != 0; }
  int GetBlockCount() const { return static_cast<int>(blocks_.size()); }

 private:
  std::vector<std::uint8_t>* Find(std::uint32_t address);
  [[noreturn]] void NotFound(std::uint32_t address, const char* place);

  std::map<std::uint32_t, std::vector<std::uint8_t>> blocks_;
  std::uint32_t next_address_ = 1;
};

// A value of any length as a chain of blocks on top of an interface.
//
// Blob block (BlobBlockSize bytes):
//   offset 0   4  address of the next block, 0 in the last
//   offset 4   4  number of data bytes in this block (<= BlobBlockSize - 8)
//   offset 8  ..  the data; unused bytes zero
//
// Chains read from the file are bounded: a byte count beyond the block, an
// address the interface does not know, or a chain that meets itself is
// corruption (8451).
class TBlobInterface : public TObject {
 public:
  void SetIOInterface(TBaseIOInterface* io) { io_ = io; }
  void SetBlobBlockSize(std::uint32_t size) { blob_block_size_ = size; }
  std::uint32_t GetBlobBlockSize() const { return blob_block_size_; }
  // Needs an interface and a block size above 8 (8581).
  void Open();
  void Close() { block_.clear(); }

  // Returns the first block's address (0 for an empty value).
  std::uint32_t InsertBlob(const void* data, std::uint32_t size);
  // Appends the value to `out`; returns its length.
  std::uint32_t ReadBlob(std::uint32_t first, std::vector<std::uint8_t>& out);
  // Rewrites the chain in place with the new value (not empty); returns the
  // first address, which does not change. The blocks a longer value needs are
  // taken before anything is written, so a failure to get them leaves the
  // stored value as it was.
  std::uint32_t EditBlob(std::uint32_t first, std::uint32_t oldSize, const void* data, std::uint32_t size);
  void DeleteBlob(std::uint32_t first);
  // Writes `size` bytes as a new chain; returns its first address. On a
  // failure the blocks already taken are given back.
  std::uint32_t WriteNewBlocks(const void* data, std::uint32_t size);

  // The same on streams: a value is the whole stream (WriteNewBlocks: its
  // last `size` bytes); ReadBlob writes the value at the stream's position.
  std::uint32_t InsertBlob(TStream& stream);
  std::uint32_t ReadBlob(std::uint32_t first, TStream& stream);
  std::uint32_t EditBlob(std::uint32_t first, std::uint32_t oldSize, TStream& stream);
  std::uint32_t WriteNewBlocks(std::uint32_t size, TStream& stream);

 private:
  // WriteNewBlocks, listing the blocks it took in `taken` (none after a failure).
  std::uint32_t WriteNewChain(const void* data, std::uint32_t size, std::vector<std::uint32_t>& taken);
  // Gives the blocks back, ignoring failures (they become lost space).
  void ReleaseQuietly(const std::vector<std::uint32_t>& blocks) noexcept;
  std::uint32_t DataPerBlock() const { return blob_block_size_ - 8; }
  // Reads the block and checks its fields; `seen` guards against cycles.
  void ReadChainBlock(std::uint32_t address, std::map<std::uint32_t, bool>& seen);
  [[noreturn]] void Damaged(std::uint32_t address, const char* what) const;

  TBaseIOInterface* io_ = nullptr;
  std::uint32_t blob_block_size_ = 0;
  std::vector<std::uint8_t> block_;
};

}  // namespace qel
