// Little-endian access to byte images: every integer the engine stores in a file
// is read and written through these.
// REQUIRES: `p` points at 2 (LE16) or 4 (LE32) readable (writable) bytes.
#pragma once

#include <cstdint>

namespace qel {

inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
inline std::uint16_t GetLE16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}
inline void PutLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

}  // namespace qel
