// The fixed regions of a database file, the global header and the security
// header.
//
// File layout (all integers little-endian; an address is an unsigned 32-bit
// byte offset, so the file never exceeds 4 GiB; page n starts at n * PageSize):
//
//   address          length          content
//   0                254             database definition block (database component)
//   254              514             zero
//   768              40              security header (below)
//   808              216             zero
//   1024             128             global header (below)
//   1152             PageSize-1152   zero
//   1 * PageSize     8192            system table header map
//   3 * PageSize     8192            user table header map
//   5 * PageSize     PageSize        map page 0 (qeldisk_map.h)
//   6 * PageSize ... data pages and further map pages, allocated through the map
//
// Global header, 128 bytes at address 1024 (unsigned 32-bit fields):
//
//   offset  field                    meaning
//   0       reserved                 16 zero bytes
//   16      FirstMapPageEmpty        first map page whose free chain is not empty; 0 = none
//   20      FirstMapPage             address of map page 0 (always 5 * PageSize)
//   24      MapPageCount             number of map pages
//   28      TableHeadersFirstEmpty   free-block chain head of the table-header blocks
//   32      SystemHeadersFirstEmpty  free-block chain head of the system-header blocks
//   36      IndexesFirstEmpty        free-block chain head of index pages (all tables)
//   40      GlobalDBGenerator        database-wide generator value
//   44      reserved                 84 zero bytes
//
// Security header, 40 bytes at address 768, present when the database is
// encrypted:
//
//   offset  width  field
//   0       4      record size, always 40
//   4       8      time written (IEEE double, days since 1899-12-30)
//   12      2      1
//   14      2      1
//   16      20     SHA-1 digest of the database password, stored form (qelcrypt.h)
//   36      4      CRC-32 of the 40 bytes with this field set to 0
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/coding.h"
#include "platform/rtl/object.h"
#include "storage/qelcrypt.h"

namespace qel {

inline constexpr std::uint32_t kDefaultPageSize = 4096;
inline constexpr std::uint32_t kSecurityHeaderAddress = 768;
inline constexpr std::uint32_t kSecurityHeaderSize = 40;
inline constexpr std::uint32_t kGlobalHeaderAddress = 1024;
inline constexpr std::uint32_t kGlobalHeaderSize = 128;
// Pages 0..4 are the fixed regions; page 5 is map page 0.
inline constexpr std::uint32_t kFirstMapPageNumber = 5;

// The in-memory image of the global header.
class TGlobalHdr : public TObject {
 public:
  static constexpr std::uint32_t kFirstMapPageEmptyOffset = 16;
  static constexpr std::uint32_t kFirstMapPageOffset = 20;
  static constexpr std::uint32_t kMapPageCountOffset = 24;
  static constexpr std::uint32_t kTableHeadersFirstEmptyOffset = 28;
  static constexpr std::uint32_t kSystemHeadersFirstEmptyOffset = 32;
  static constexpr std::uint32_t kIndexesFirstEmptyOffset = 36;
  static constexpr std::uint32_t kGlobalDBGeneratorOffset = 40;

  // Allocates and zeroes the image; 8581 "Unable to initialize header - size
  // not set" when the size is 0.
  void Initialize();

  std::uint32_t GetHdrSize() const { return hdr_size_; }
  void SetHdrSize(std::uint32_t size) { hdr_size_ = size; }
  std::uint32_t GetBaseAddress() const { return base_address_; }
  void SetBaseAddress(std::uint32_t address) { base_address_ = address; }
  std::uint8_t* GetBuffer() { return image_.data(); }
  const std::uint8_t* GetBuffer() const { return image_.data(); }
  bool GetDirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }
  bool GetHeaderValid() const { return header_valid_; }
  void SetHeaderValid(bool valid) { header_valid_ = valid; }

  // A 32-bit item at `offset`. REQUIRES: the item lies within the image.
  std::uint32_t GetHdrTDBUInt(std::uint32_t offset) const;
  // Stores the item; marks the image dirty only when the value changes.
  void SetHdrTDBUInt(std::uint32_t value, std::uint32_t offset);

  // The item at `offset` (1..HdrSize-4); any other offset fails with 8581
  // "DB Header. Item offset is out of range".
  std::uint32_t GlobalInterfaceGetHdrItem(std::uint32_t offset) const;
  void GlobalInterfaceSetHdrItem(std::uint32_t offset, std::uint32_t value);

  std::uint32_t GetFirstMapPageEmpty() const { return GetHdrTDBUInt(kFirstMapPageEmptyOffset); }
  void SetFirstMapPageEmpty(std::uint32_t v) { SetHdrTDBUInt(v, kFirstMapPageEmptyOffset); }
  std::uint32_t GetFirstMapPage() const { return GetHdrTDBUInt(kFirstMapPageOffset); }
  void SetFirstMapPage(std::uint32_t v) { SetHdrTDBUInt(v, kFirstMapPageOffset); }
  std::uint32_t GetMapPageCount() const { return GetHdrTDBUInt(kMapPageCountOffset); }
  void SetMapPageCount(std::uint32_t v) { SetHdrTDBUInt(v, kMapPageCountOffset); }
  std::uint32_t GetTableHeadersFirstEmpty() const { return GetHdrTDBUInt(kTableHeadersFirstEmptyOffset); }
  void SetTableHeadersFirstEmpty(std::uint32_t v) { SetHdrTDBUInt(v, kTableHeadersFirstEmptyOffset); }
  std::uint32_t GetSystemHeadersFirstEmpty() const { return GetHdrTDBUInt(kSystemHeadersFirstEmptyOffset); }
  void SetSystemHeadersFirstEmpty(std::uint32_t v) { SetHdrTDBUInt(v, kSystemHeadersFirstEmptyOffset); }
  std::uint32_t GetIndexesFirstEmpty() const { return GetHdrTDBUInt(kIndexesFirstEmptyOffset); }
  void SetIndexesFirstEmpty(std::uint32_t v) { SetHdrTDBUInt(v, kIndexesFirstEmptyOffset); }
  std::uint32_t GetGlobalDBGenerator() const { return GetHdrTDBUInt(kGlobalDBGeneratorOffset); }
  void SetGlobalDBGenerator(std::uint32_t v) { SetHdrTDBUInt(v, kGlobalDBGeneratorOffset); }

 private:
  std::uint32_t hdr_size_ = kGlobalHeaderSize;
  std::uint32_t base_address_ = kGlobalHeaderAddress;
  std::vector<std::uint8_t> image_;
  bool dirty_ = false;
  bool header_valid_ = false;
};

// The security header's fields.
struct TSecurityHeader {
  std::uint32_t RecSize = kSecurityHeaderSize;
  double TimeWritten = 0;
  std::uint16_t Word1 = 1;
  std::uint16_t Word2 = 1;
  TSha1Digest Digest{};
  std::uint32_t CRC = 0;

  // The 40-byte image with the checksum computed and stored (also into CRC).
  void Encode(std::uint8_t out[kSecurityHeaderSize]);
  // Reads the fields; true when the stored checksum matches the bytes.
  bool Decode(const std::uint8_t in[kSecurityHeaderSize]);
};

// The current local time as days since 1899-12-30.
double QelNowAsDateTime();

}  // namespace qel
