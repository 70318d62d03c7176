// The fixed regions of a database file, the global header and the security
// header: reading, writing and bounds.
#include "storage/qeldisk_header.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"

namespace qel {

// The size must be set first; a size of zero raises an internal error instead of building an empty
// image.
void TGlobalHdr::Initialize() {
  if (hdr_size_ == 0)
    QelDatabaseError(kErrInternal, "TGlobalHdr.Initialize", "Unable to initialize header - size not set");
  // The image starts all zero and both flags are cleared, so a fresh image is neither due for
  // writing nor taken as read from disk.
  image_.assign(hdr_size_, 0);
  dirty_ = false;
  header_valid_ = false;
}

std::uint32_t TGlobalHdr::GetHdrTDBUInt(std::uint32_t offset) const {
  // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap past the check; with a
  // 128-byte image, offset 124 is the last one that passes.
  QEL_ASSERT(std::uint64_t(offset) + 4 <= image_.size(), "Global header item beyond the header");
  return GetLE32(image_.data() + offset);
}

void TGlobalHdr::SetHdrTDBUInt(std::uint32_t value, std::uint32_t offset) {
  QEL_ASSERT(std::uint64_t(offset) + 4 <= image_.size(), "Global header item beyond the header");
  // Storing the value already held leaves dirty_ untouched, so a no-op store never causes a header
  // write.
  if (GetLE32(image_.data() + offset) == value) return;
  PutLE32(image_.data() + offset, value);
  dirty_ = true;
}

std::uint32_t TGlobalHdr::GlobalInterfaceGetHdrItem(std::uint32_t offset) const {
  // Unlike GetHdrTDBUInt, this checks at run time and also rejects offset 0; for a 128-byte image,
  // offsets 1 to 124 pass and 125 fails.
  if (offset == 0 || std::uint64_t(offset) + 4 > image_.size()) {
    QelDatabaseError(kErrInternal, "TGlobalHdr.GlobalInterfaceGetHdrItem",
                     "DB Header. Item offset is out of range");
  }
  return GetHdrTDBUInt(offset);
}

void TGlobalHdr::GlobalInterfaceSetHdrItem(std::uint32_t offset, std::uint32_t value) {
  if (offset == 0 || std::uint64_t(offset) + 4 > image_.size()) {
    QelDatabaseError(kErrInternal, "TGlobalHdr.GlobalInterfaceSetHdrItem",
                     "DB Header. Item offset is out of range");
  }
  SetHdrTDBUInt(value, offset);
}

void TSecurityHeader::Encode(std::uint8_t out[kSecurityHeaderSize]) {
  // Zeroing first keeps the checksum field (bytes 36..39) at zero while the CRC is computed, which
  // is the form Decode rebuilds before comparing.
  std::memset(out, 0, kSecurityHeaderSize);
  PutLE32(out, RecSize);
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof TimeWritten);
  // The double is stored by its bit pattern, low word at 4 and high word at 8.
  std::memcpy(&bits, &TimeWritten, sizeof bits);
  PutLE32(out + 4, static_cast<std::uint32_t>(bits));
  PutLE32(out + 8, static_cast<std::uint32_t>(bits >> 32));
  PutLE16(out + 12, Word1);
  PutLE16(out + 14, Word2);
  std::memcpy(out + 16, Digest.data(), Digest.size());
  // The checksum is also kept in CRC, so the struct agrees with the bytes just written.
  CRC = CalcCRC(out, kSecurityHeaderSize);
  PutLE32(out + 36, CRC);
}

bool TSecurityHeader::Decode(const std::uint8_t in[kSecurityHeaderSize]) {
  RecSize = GetLE32(in);
  const std::uint64_t bits = std::uint64_t(GetLE32(in + 4)) | (std::uint64_t(GetLE32(in + 8)) << 32);
  std::memcpy(&TimeWritten, &bits, sizeof bits);
  Word1 = GetLE16(in + 12);
  Word2 = GetLE16(in + 14);
  std::memcpy(Digest.data(), in + 16, Digest.size());
  CRC = GetLE32(in + 36);
  // The check runs on a copy whose stored checksum is zeroed, mirroring Encode; the fields are
  // filled in even when the check fails.
  std::uint8_t copy[kSecurityHeaderSize];
  std::memcpy(copy, in, kSecurityHeaderSize);
  PutLE32(copy + 36, 0);
  return CalcCRC(copy, kSecurityHeaderSize) == CRC;
}

double QelNowAsDateTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // tm_gmtoff is the local offset from UTC in seconds; adding it turns the UTC second count into
  // local time.
  localtime_r(&t, &local);
  const double seconds =
      double(t) + double(local.tm_gmtoff) +
      double(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000) /
          1000.0;
  // Seconds become days, and adding 25569 moves the origin from 1970-01-01 to 1899-12-30. Example:
  // t = 86400 at offset 0 gives 1 + 25569 = 25570.
  return seconds / 86400.0 + 25569.0;
}

}  // namespace qel
