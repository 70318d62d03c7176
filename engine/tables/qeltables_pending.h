// Stand-in for the storage interfaces while they are being built elsewhere;
// the table layer includes only this file for them, so that the switch to the
// real header is made in one place. Also brings in the field types and the
// collation the table layer uses everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fieldtypes.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/object.h"


namespace qel {

// ---- replaced by storage/qelinterfaceunit*.h -------------------------------
// A source of fixed-size blocks (records, index nodes, headers, blob blocks).
// Addresses are positions in the interface's address space; 0 means none.
enum TIOMode { iomNone, iomMemory, iomDiskFixedSize, iomDiskVariableSize };

class TBaseIOInterface : public TObject {
 public:
  ~TBaseIOInterface() override = default;
  virtual void Open() {}
  virtual void Close() {}
  virtual void Empty(bool matchUsage) = 0;
  virtual uint32_t AllocateNewAddress(uint32_t size, const void* buffer) = 0;
  virtual void ReleaseBlock(uint32_t address, uint32_t size) = 0;
  virtual void WriteBlock(uint32_t address, uint32_t size, const void* buffer) = 0;
  virtual void ReadBlock(uint32_t address, uint32_t size, void* buffer) = 0;
  virtual void WriteBlockHeader(uint32_t address, uint32_t size, const void* buffer) {
    WriteBlock(address, size, buffer);
  }
  virtual void ReadBlockHeader(uint32_t address, uint32_t size, void* buffer) { ReadBlock(address, size, buffer); }
  virtual uint32_t GetNextMemoryBlockAddress(uint32_t) { return 0; }
  virtual void NotifyPageChange(uint16_t) {}

  uint32_t GetBlockSize() const { return block_size_; }
  void SetBlockSize(uint32_t v) { block_size_ = v; }
  uint16_t GetTableID() const { return table_id_; }
  void SetTableID(uint16_t v) { table_id_ = v; }
  uint16_t GetUsage() const { return usage_; }
  void SetUsage(uint16_t v) { usage_ = v; }
  uint32_t GetFirstEmpty() const { return first_empty_; }
  void SetFirstEmpty(uint32_t v) { first_empty_ = v; }
  bool GetFirstEmptyValid() const { return first_empty_valid_; }
  void SetFirstEmptyValid(bool v) { first_empty_valid_ = v; }
  uint32_t GetGlobalFirstEmptyOffset() const { return global_first_empty_offset_; }
  void SetGlobalFirstEmptyOffset(uint32_t v) { global_first_empty_offset_ = v; }
  uint32_t GetAccessFlags() const { return access_flags_; }
  void SetAccessFlags(uint32_t v) { access_flags_ = v; }
  TIOMode GetIOMode() const { return io_mode_; }
  void SetIOMode(TIOMode v) { io_mode_ = v; }

 private:
  uint32_t block_size_ = 0;
  uint16_t table_id_ = 0;
  uint16_t usage_ = 0;
  uint32_t first_empty_ = 0;
  bool first_empty_valid_ = false;
  uint32_t global_first_empty_offset_ = 0;
  uint32_t access_flags_ = 0;
  TIOMode io_mode_ = iomNone;
};

}  // namespace qel
