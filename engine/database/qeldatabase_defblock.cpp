// Encoding and decoding of the database definition block (layout in
// qeldatabase_defblock.h).
#include "database/qeldatabase_defblock.h"

#include <cstring>
#include <string_view>

#include "platform/rtl/coding.h"
#include "platform/rtl/utf8.h"
#include "storage/qelcrypt.h"

namespace qel {

namespace {

// Each string field ends where the next one begins. For example, 2 + 62 = 64 for the name, 134 +
// 62 = 196 for the owner before the reserved bytes, and 204 + 42 = 246 for the version.
constexpr std::uint32_t kOffName = 2, kOffOS = 64, kOffCreated = 126, kOffOwner = 134, kOffSort = 200,
                        kOffVersion = 204, kOffSecurity = 246, kOffChecksum = 250;

// Writes `text` as UTF-16 into `capacity` bytes: at most capacity/2 - 1 units
// and a terminating 0 (a surrogate pair is never split).
void PutString(std::uint8_t* out, std::uint32_t capacity, const std::string& text) {
  // Zeroing the whole field supplies the terminating 0 unit and pads the unused bytes.
  std::memset(out, 0, capacity);
  std::u16string units = Utf8ToUtf16(text);
  const std::size_t maxUnits = capacity / 2 - 1;
  if (units.size() > maxUnits) {
    units.resize(maxUnits);
    // A cut that would leave a high surrogate at the end drops it, so no half of a pair is stored.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
}

// Reads up to the first 0 unit, never past `capacity` bytes.
std::string GetString(const std::uint8_t* in, std::uint32_t capacity) {
  std::u16string units;
  // The i + 1 < capacity test keeps both bytes of a unit inside the field. A field with no 0 unit
  // is read to its end.
  for (std::uint32_t i = 0; i + 1 < capacity; i += 2) {
    const char16_t u = static_cast<char16_t>(in[i] | (in[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16ToUtf8(units);
}

// The checksum field is zeroed in the copy, so Encode can compute it before storing it and Decode
// can recompute it over an image that already holds it.
std::uint32_t Checksum(const std::uint8_t block[kDBDefinitionSize]) {
  std::uint8_t buf[256 + kDBDefinitionSize];
  for (int i = 0; i < 256; ++i) buf[i] = static_cast<std::uint8_t>(i);
  std::memcpy(buf + 256, block, kDBDefinitionSize);
  std::memset(buf + 256 + kOffChecksum, 0, 4);
  return CalcCRC(buf, sizeof buf);
}

// For "1.43.02" with index 1, start moves past the first dot to 2, end is 4, and the result is 43.
// An empty part, a non-digit or more than 6 digits gives -1.
int VersionPart(const std::string& version, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = version.find('.', start);
    if (start == std::string::npos) return -1;
    ++start;
  }
  std::size_t end = version.find('.', start);
  if (end == std::string::npos) end = version.size();
  if (end == start || end - start > 6) return -1;
  int v = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (version[i] < '0' || version[i] > '9') return -1;
    v = v * 10 + (version[i] - '0');
  }
  return v;
}

}  // namespace

// The initial zeroing also keeps the reserved bytes at 0. The checksum is written last because it
// covers every other field.
void TQelDBDefinition::Encode(std::uint8_t out[kDBDefinitionSize]) const {
  std::memset(out, 0, kDBDefinitionSize);
  PutLE16(out, Format);
  PutString(out + kOffName, 62, Name);
  PutString(out + kOffOS, 62, OS);
  std::uint64_t bits;
  // The double's bit pattern is stored as two little-endian halves, low half first.
  std::memcpy(&bits, &Created, 8);
  PutLE32(out + kOffCreated, static_cast<std::uint32_t>(bits));
  PutLE32(out + kOffCreated + 4, static_cast<std::uint32_t>(bits >> 32));
  PutString(out + kOffOwner, 62, Owner);
  out[kOffSort] = static_cast<std::uint8_t>(SortOrder);
  PutString(out + kOffVersion, 42, Version);
  PutLE32(out + kOffSecurity, static_cast<std::uint32_t>(SecurityLevel));
  PutLE32(out + kOffChecksum, Checksum(out));
}

bool TQelDBDefinition::Decode(const std::uint8_t in[kDBDefinitionSize]) {
  // The checksum is checked before any field is assigned, which is why a mismatch leaves the
  // object unchanged.
  if (GetLE32(in + kOffChecksum) != Checksum(in)) return false;
  Format = GetLE16(in);
  Name = GetString(in + kOffName, 62);
  OS = GetString(in + kOffOS, 62);
  const std::uint64_t bits =
      std::uint64_t(GetLE32(in + kOffCreated)) | (std::uint64_t(GetLE32(in + kOffCreated + 4)) << 32);
  std::memcpy(&Created, &bits, 8);
  Owner = GetString(in + kOffOwner, 62);
  // Any stored byte other than soASCII reads as soANSI.
  SortOrder = in[kOffSort] == soASCII ? soASCII : soANSI;
  Version = GetString(in + kOffVersion, 42);
  SecurityLevel = static_cast<std::int32_t>(GetLE32(in + kOffSecurity));
  return true;
}

int TQelDBDefinition::MajorVersion() const {
  return VersionPart(Version, 0);
}
int TQelDBDefinition::MinorVersion() const {
  return VersionPart(Version, 1);
}
int TQelDBDefinition::DiskFormat() const {
  return VersionPart(Version, 2);
}

}  // namespace qel
