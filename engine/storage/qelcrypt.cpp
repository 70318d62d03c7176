// SHA-1, the Blowfish cipher and its modes, the light cipher and CRC-32.
#include "storage/qelcrypt.h"

#include <cstring>

#include "storage/qelcrypt_blowfish_tables.h"

namespace qel {

// Each enumerator has its own case. Any value outside the enumeration, for example one cast from a
// stored integer, falls through to "None".
std::string_view EncryptionLevelName(TEncryptionLevel level) {
  switch (level) {
    case encNone:
      return "None";
    case encWeak:
      return "Weak";
    case encStrong:
      return "Strong";
  }
  return "None";
}

namespace {

// n must lie in 1..31, because n = 0 would shift by 32. The shown callers pass only 1, 5 and 30.
inline std::uint32_t Rol(std::uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

inline std::uint32_t LoadBE(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

inline void StoreBE(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// Used only to write the digest in the stored form, where each chaining word is little-endian.
inline void StoreLE(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------
// SHA-1

TSha1Stream::TSha1Stream() {
  Initialize();
}

// Besides loading the standard chaining values, it clears pos_ and blocks_ so that the length
// counted for padding starts again at zero.
void TSha1Stream::Initialize() {
  blocks_ = 0;
  pos_ = 0;
  std::memset(block_, 0, sizeof block_);
  h_[0] = 0x67452301;
  h_[1] = 0xEFCDAB89;
  h_[2] = 0x98BADCFE;
  h_[3] = 0x10325476;
  h_[4] = 0xC3D2E1F0;
}

// Expands the 16 big-endian words of block_ to 80. It then runs the four 20-round stages, each
// with its own function and constant, and adds the result into h_.
void TSha1Stream::Compress() {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE(block_ + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    std::uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

// Each 64th byte completes a block, which is compressed at once. blocks_ counts these blocks for
// the length that GetDigest appends.
void TSha1Stream::AddByte(std::uint8_t b) {
  block_[pos_++] = b;
  if (pos_ == 64) {
    Compress();
    ++blocks_;
    pos_ = 0;
  }
}

// A negative count answers 0. A null buffer with a positive count answers count but hashes
// nothing.
std::int64_t TSha1Stream::Write(const void* buffer, std::int64_t count) {
  if (count < 1 || buffer == nullptr) return count < 0 ? 0 : count;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  for (std::int64_t i = 0; i < count; ++i) AddByte(p[i]);
  return count;
}

// Bytes 01 02 03 04 in memory are hashed as 04 03 02 01, so a little-endian integer enters the
// hash in big-endian order.
std::int64_t TSha1Stream::WriteBigEndian(const void* buffer, std::int64_t count) {
  if (count < 1 || buffer == nullptr) return count < 0 ? 0 : count;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  for (std::int64_t i = count - 1; i >= 0; --i) AddByte(p[i]);
  return count;
}

std::int64_t TSha1Stream::Read(void*, std::int64_t) {
  return 0;
}

std::int64_t TSha1Stream::Seek(std::int64_t, TSeekOrigin) {
  return 0;
}

void TSha1Stream::GetDigest(TSha1Digest& digest) {
  // The length is taken before padding adds bytes. For "abc", pos_ is 3 and blocks_ is 0, giving
  // 24 bits.
  const std::uint64_t bitLength = (blocks_ * 64 + std::uint64_t(pos_)) * 8;
  AddByte(0x80);
  while (pos_ != 56) AddByte(0);
  for (int i = 7; i >= 0; --i) AddByte(std::uint8_t(bitLength >> (8 * i)));
  for (int i = 0; i < 5; ++i) StoreLE(digest.data() + 4 * i, h_[i]);
  Initialize();
}

std::string TSha1Stream::GetDigestString() {
  TSha1Digest d;
  GetDigest(d);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

void GetSHA1FromString(std::string_view s, TSha1Digest& digest) {
  // An empty string yields 20 zero bytes, not the SHA-1 digest of empty input.
  if (s.empty()) {
    digest.fill(0);
    return;
  }
  TSha1Stream stream;
  for (char c : s) stream.AddByte(static_cast<std::uint8_t>(c));
  stream.GetDigest(digest);
}

// ---------------------------------------------------------------------------
// Blowfish

namespace {

inline std::uint32_t F(const TBlowfishData& d, std::uint32_t x) {
  return ((d.SBoxes[0][x >> 24] + d.SBoxes[1][(x >> 16) & 0xFF]) ^ d.SBoxes[2][(x >> 8) & 0xFF]) +
         d.SBoxes[3][x & 0xFF];
}

// Runs two rounds per pass for 16 rounds. Writing xr to l and xl to r undoes the swap of the last
// round.
void EncryptWords(const TBlowfishData& d, std::uint32_t& l, std::uint32_t& r) {
  std::uint32_t xl = l, xr = r;
  for (int i = 0; i < 16; i += 2) {
    xl ^= d.PBoxes[i];
    xr ^= F(d, xl);
    xr ^= d.PBoxes[i + 1];
    xl ^= F(d, xr);
  }
  xl ^= d.PBoxes[16];
  xr ^= d.PBoxes[17];
  l = xr;
  r = xl;
}

// The same rounds as EncryptWords with the P entries taken in reverse order (17 down to 2, then 1
// and 0), so that it inverts EncryptWords.
void DecryptWords(const TBlowfishData& d, std::uint32_t& l, std::uint32_t& r) {
  std::uint32_t xl = l, xr = r;
  for (int i = 17; i > 1; i -= 2) {
    xl ^= d.PBoxes[i];
    xr ^= F(d, xl);
    xr ^= d.PBoxes[i - 1];
    xl ^= F(d, xr);
  }
  xl ^= d.PBoxes[1];
  xr ^= d.PBoxes[0];
  l = xr;
  r = xl;
}

void EncryptBlock(const TBlowfishData& d, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t l = LoadBE(in), r = LoadBE(in + 4);
  EncryptWords(d, l, r);
  StoreBE(out, l);
  StoreBE(out + 4, r);
}

void DecryptBlock(const TBlowfishData& d, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t l = LoadBE(in), r = LoadBE(in + 4);
  DecryptWords(d, l, r);
  StoreBE(out, l);
  StoreBE(out + 4, r);
}

}  // namespace

bool BlowfishInit(TBlowfishData& data, const void* key, int keyBits, const void* iv) {
  if (keyBits <= 0 || keyBits > kBlowfishMaxKeyBytes * 8 || keyBits % 8 != 0 || key == nullptr) {
    return false;
  }
  const auto* k = static_cast<const std::uint8_t*>(key);
  const int keyLen = keyBits / 8;
  std::memcpy(data.PBoxes, kBlowfishInitP, sizeof data.PBoxes);
  std::memcpy(data.SBoxes, kBlowfishInitS, sizeof data.SBoxes);
  // The key bytes are used cyclically. A 3-byte key k0 k1 k2 gives the words k0k1k2k0, then
  // k1k2k0k1, and so on.
  int j = 0;
  for (int i = 0; i < 18; ++i) {
    std::uint32_t w = 0;
    for (int n = 0; n < 4; ++n) {
      w = (w << 8) | k[j];
      j = (j + 1) % keyLen;
    }
    data.PBoxes[i] ^= w;
  }
  // Encrypts the running block 9 times for P and 512 times for S, each time under tables already
  // changed. The order of P first, then S, box by box, is part of the key schedule.
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptWords(data, l, r);
    data.PBoxes[i] = l;
    data.PBoxes[i + 1] = r;
  }
  for (auto& box : data.SBoxes) {
    for (int i = 0; i < 256; i += 2) {
      EncryptWords(data, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  if (iv != nullptr) {
    std::memcpy(data.InitBlock, iv, 8);
  } else {
    std::uint8_t ones[8];
    std::memset(ones, 0xFF, sizeof ones);
    // Without an iv, the vector depends on the key, because it is computed after the schedule.
    EncryptBlock(data, ones, data.InitBlock);
  }
  BlowfishReset(data);
  return true;
}

// Leaves the tables unusable, so BlowfishInit must run again before any other call.
void BlowfishBurn(TBlowfishData& data) {
  std::memset(&data, 0xFF, sizeof data);
}

void BlowfishReset(TBlowfishData& data) {
  std::memcpy(data.LastBlock, data.InitBlock, 8);
}

void BlowfishEncryptECB(const TBlowfishData& data, const void* in, void* out) {
  EncryptBlock(data, static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out));
}

void BlowfishDecryptECB(const TBlowfishData& data, const void* in, void* out) {
  DecryptBlock(data, static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out));
}

void BlowfishEncryptCBC(TBlowfishData& data, const void* in, void* out, std::uint32_t size) {
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  std::uint32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint8_t block[8];
    // The plaintext bytes are read into block before dst is written, which lets in and out be the
    // same buffer.
    for (int n = 0; n < 8; ++n) block[n] = src[i + n] ^ data.LastBlock[n];
    EncryptBlock(data, block, dst + i);
    std::memcpy(data.LastBlock, dst + i, 8);
  }
  // A tail is enciphered with the encrypted feedback register, and LastBlock is not advanced. With
  // size 13, one block is chained and 5 bytes are XORed.
  if (i < size) {
    std::uint8_t pad[8];
    EncryptBlock(data, data.LastBlock, pad);
    for (std::uint32_t n = 0; i + n < size; ++n) dst[i + n] = src[i + n] ^ pad[n];
  }
}

void BlowfishDecryptCBC(TBlowfishData& data, const void* in, void* out, std::uint32_t size) {
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  std::uint32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint8_t cipher[8], plain[8];
    // The ciphertext is kept before dst is written, because with in equal to out it is needed as
    // the next feedback value.
    std::memcpy(cipher, src + i, 8);
    DecryptBlock(data, cipher, plain);
    for (int n = 0; n < 8; ++n) dst[i + n] = plain[n] ^ data.LastBlock[n];
    std::memcpy(data.LastBlock, cipher, 8);
  }
  if (i < size) {
    std::uint8_t pad[8];
    // Produces the same pad as the encrypting tail, so the XOR inverts it.
    EncryptBlock(data, data.LastBlock, pad);
    for (std::uint32_t n = 0; i + n < size; ++n) dst[i + n] = src[i + n] ^ pad[n];
  }
}

void BlowfishEncryptCFB(TBlowfishData& data, const void* in, void* out, std::uint32_t size) {
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  // One block encryption per byte. The register always holds the last eight ciphertext bytes,
  // shifted in one at a time.
  for (std::uint32_t i = 0; i < size; ++i) {
    std::uint8_t pad[8];
    EncryptBlock(data, data.LastBlock, pad);
    const std::uint8_t c = src[i] ^ pad[0];
    dst[i] = c;
    std::memmove(data.LastBlock, data.LastBlock + 1, 7);
    data.LastBlock[7] = c;
  }
}

void BlowfishDecryptCFB(TBlowfishData& data, const void* in, void* out, std::uint32_t size) {
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  for (std::uint32_t i = 0; i < size; ++i) {
    std::uint8_t pad[8];
    EncryptBlock(data, data.LastBlock, pad);
    // The ciphertext byte is saved before dst is written, which keeps the register equal to the
    // one on the encrypting side even when in equals out.
    const std::uint8_t c = src[i];
    dst[i] = c ^ pad[0];
    std::memmove(data.LastBlock, data.LastBlock + 1, 7);
    data.LastBlock[7] = c;
  }
}

std::string DeriveBlowfishKey(std::string_view password) {
  if (password.size() <= std::size_t(kBlowfishMaxKeyBytes)) return std::string(password);
  TSha1Digest stored;
  GetSHA1FromString(password, stored);
  // Takes 56 − 20 = 36 bytes of the password. A 60-byte password gives 36 + 20 = 56 bytes.
  std::string key(password.substr(0, kBlowfishMaxKeyBytes - kSha1DigestSize));
  // Standard digest byte order: the stored form reverses each 32-bit word.
  for (int w = 0; w < 5; ++w) {
    // Reverses each stored word back to standard order: stored 36 3e 99 a9 becomes a9 99 3e 36.
    for (int n = 3; n >= 0; --n) key.push_back(static_cast<char>(stored[4 * w + n]));
  }
  return key;
}

// ---------------------------------------------------------------------------
// Light cipher and CRC-32

void XORCryptBuf(const void* source, void* dest, const void* key, std::uint32_t size, std::uint32_t keyLen,
                 std::uint32_t param) {
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(dest);
  // With no key, the bytes are copied, and memmove allows the buffers to overlap.
  if (keyLen == 0 || key == nullptr) {
    if (src != dst) std::memmove(dst, src, size);
    return;
  }
  const auto* k = static_cast<const std::uint8_t*>(key);
  // Masking with 0x64 keeps bits 2, 5 and 6, so step is one of 1, 5, 33, 37, 65, 69, 97 or 101.
  // With step 5 and keyLen 71, the key positions are 0, 5, …, 70, then 4.
  const std::uint32_t step = (param & 0x64) + 1;
  std::uint32_t pos = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    dst[i] = src[i] ^ k[pos];
    pos = (pos + step) % keyLen;
  }
}

namespace {

// Slicing by 8: v[0] is the byte-wise table; v[k][i] is the CRC of byte i
// followed by k zero bytes, so that eight bytes are folded per step.
struct CrcTable {
  std::uint32_t v[8][256];
  // A constexpr constructor, so the whole table is computed at compile time.
  constexpr CrcTable() : v() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
      v[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      // Shifting the CRC of byte i with k − 1 zeros through one more zero byte gives the CRC with
      // k zeros.
      for (int k = 1; k < 8; ++k) v[k][i] = (v[k - 1][i] >> 8) ^ v[0][v[k - 1][i] & 0xFF];
    }
  }
};

constexpr CrcTable kCrcTable;

}  // namespace

std::uint32_t CalcCRC(const void* buffer, std::uint32_t size) {
  // For an empty buffer the result is 0, which is also the standard CRC-32 of no bytes. A null
  // buffer gives 0 as well.
  if (size == 0 || buffer == nullptr) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const auto& t = kCrcTable.v;
  std::uint32_t crc = 0xFFFFFFFFu;
  std::uint32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // Only the first four bytes of each group mix with the running CRC, read as a little-endian
    // word. They are followed by 7 to 4 further bytes, hence t[7] to t[4]. The last four bytes use
    // t[3] to t[0].
    const std::uint32_t lo = crc ^ (std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8 |
                                    std::uint32_t(p[i + 2]) << 16 | std::uint32_t(p[i + 3]) << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[i + 4]] ^ t[2][p[i + 5]] ^ t[1][p[i + 6]] ^ t[0][p[i + 7]];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  // The final complement gives the standard value, for example CBF43926 in hexadecimal for
  // "123456789".
  return ~crc;
}

}  // namespace qel
