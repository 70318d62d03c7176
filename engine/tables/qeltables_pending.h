// Stand-ins for pieces of the platform that are still being built elsewhere
// (field type ordinals, the fixed collation, the storage interfaces). Each
// block names the header that will replace it; the table layer includes only
// this file for them, so that the switch is made in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/object.h"

namespace qel {

// ---- replaced by platform/db/fieldtypes.h -------------------------------
// The framework's field type ordinals; the stored ones are written to disk.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};
// The framework's name of a type ("String", "Integer", ...).
std::string PendingFieldTypeName(int type);

// ---- replaced by platform/rtl/collation.h ---------------------------------
// (string 1, string 2, length 1, length 2, case-insensitive, prefix-only)
using TDBStringCompare = int (*)(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                                 bool prefixOnly);
int PendingANSICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                              bool prefixOnly);
int PendingASCIICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                               bool prefixOnly);
// Locale-aware case-insensitive equality of names.
bool PendingAnsiSameText(std::string_view a, std::string_view b);

}  // namespace qel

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
