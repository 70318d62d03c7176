// The database definition block: 254 bytes at address 0 of a database file,
// read and written through the disk manager's custom-size transfers.
//
//   offset  size  content (integers little-endian; strings UTF-16 code
//                 units, zero-terminated, cut to one unit below capacity)
//   0       2     format number, 1
//   2       62    database name, at most 29 characters
//   64      62    operating-system description of the creator
//   126     8     creation date-time (IEEE double, days since 1899-12-30)
//   134     62    owner, at most 29 characters
//   196     4     reserved, 0
//   200     4     default sort order (TSortOrder ordinal in the first byte)
//   204     42    version string "major.minor.format", at most 19 characters
//   246     4     security level: 0 none, 1 encrypted, 2 encrypted and secured
//   250     4     checksum
//
// The checksum is CalcCRC over 510 bytes: the bytes 0, 1, ..., 255 followed
// by the 254-byte block with its checksum field set to 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/collation.h"
#include "qelapi.h"

namespace qel {

inline constexpr std::uint32_t kDBDefinitionSize = 254;
inline constexpr int kDBDefinitionFormat = 1;
// The highest disk format this engine reads.
inline constexpr int kMaxDiskFormat = 2;

enum TQelSecurityLevel : std::int32_t { slNone = 0, slEncrypted = 1, slSecured = 2 };

struct QEL_API TQelDBDefinition {
  std::uint16_t Format = kDBDefinitionFormat;
  std::string Name;
  std::string OS;
  double Created = 0;
  std::string Owner;
  TSortOrder SortOrder = soANSI;
  std::string Version;
  std::int32_t SecurityLevel = slNone;

  // The image with its checksum.
  void Encode(std::uint8_t out[kDBDefinitionSize]) const;
  // Reads every field; false when the stored checksum does not match (the
  // fields are then left as they were).
  bool Decode(const std::uint8_t in[kDBDefinitionSize]);
  // Parts of Version ("1.43.02": 1, 43, 2); -1 when a part is missing or not
  // a number.
  int MajorVersion() const;
  int MinorVersion() const;
  int DiskFormat() const;
};

}  // namespace qel
