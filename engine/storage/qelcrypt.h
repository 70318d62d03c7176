// Hashing, ciphers and checksums of the engine: a SHA-1 hash stream, the
// Blowfish block cipher (ECB, CBC and 8-bit CFB), the light repeating-key
// cipher of weakly enciphered tables and CRC-32.
//
// None of these routines raises. They are pure computations on the caller's
// buffers; a TSha1Stream or TBlowfishData belongs to one owner at a time.
//
// Stored digest form. GetDigest stores the five SHA-1 chaining words H0..H4
// each as a little-endian 32-bit integer, so every group of four digest bytes
// is the byte reverse of the usual digest text:
//   standard digest of "abc":  a9 99 3e 36  47 06 81 6a ...
//   stored digest of "abc":    36 3e 99 a9  6a 81 06 47 ...
// The security header and the user password table hold digests in this form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/streams.h"
#include "storage/qelcommon_types.h"

namespace qel {

// "None", "Weak", "Strong".
std::string_view EncryptionLevelName(TEncryptionLevel level);

// Built-in keys. They are settings with fixed defaults, the same in every
// program that shares database files (a database stores pages enciphered with
// them), and are no secret:
// - the light cipher (weakly enciphered tables, enciphered table names) is
//   obfuscation, not protection: anyone with this source can read such pages;
// - the default strong key is used when a database is encrypted without a
//   password, so such a database is not protected either.
// The file layer takes them as settings (TDiskMgr::SetLightCipherKey,
// TDiskMgr::SetDefaultCryptKey) whose defaults are these values.
inline constexpr std::string_view kQelDefaultLightCipherKey =
    "Qel light page cipher: obfuscation only, never protection. Key 1.0 #071";
inline constexpr std::string_view kQelDefaultStrongCipherKey = "QelDefaultKey1";
static_assert(kQelDefaultLightCipherKey.size() == 71);
static_assert(kQelDefaultStrongCipherKey.size() == 14);

// ---------------------------------------------------------------------------
// SHA-1 (FIPS 180-1)

inline constexpr int kSha1DigestSize = 20;
using TSha1Digest = std::array<std::uint8_t, kSha1DigestSize>;

// A write-only stream that hashes whatever is written to it.
class TSha1Stream : public TStream {
 public:
  TSha1Stream();

  // Hashes `count` bytes (nothing when count < 1); returns count.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Hashes the `count` bytes in reverse order (last byte first).
  std::int64_t WriteBigEndian(const void* buffer, std::int64_t count);
  void AddByte(std::uint8_t b);
  // Nothing can be read back.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Moves nothing; answers 0.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Changes nothing.
  void SetSize(std::int64_t) override {}

  // Finishes the hash, stores it in the stored digest form (see above) and
  // starts over.
  void GetDigest(TSha1Digest& digest);
  // The same 20 bytes as a string.
  std::string GetDigestString();

  void Clear() { Initialize(); }
  void Initialize();

 private:
  void Compress();

  std::uint64_t blocks_ = 0;  // completed 64-byte blocks
  int pos_ = 0;               // bytes in block_
  std::uint8_t block_[64] = {};
  std::uint32_t h_[5] = {};
};

// 20 zero bytes when `s` is empty, else the stored digest of the bytes of `s`.
void GetSHA1FromString(std::string_view s, TSha1Digest& digest);

// ---------------------------------------------------------------------------
// Blowfish (Schneier 1993): 64-bit blocks read as two big-endian words,
// 16 rounds, keys of 8..448 bits in whole bytes.

struct TBlowfishData {
  std::uint8_t InitBlock[8];  // initial vector
  std::uint8_t LastBlock[8];  // feedback register of CBC and CFB
  std::uint32_t SBoxes[4][256];
  std::uint32_t PBoxes[18];
};

inline constexpr int kBlowfishMaxKeyBytes = 56;

// Runs the key schedule. Does nothing and answers false unless
// 0 < keyBits <= 448 and keyBits is a multiple of 8. The initial vector is
// `iv` (8 bytes) when given, else the encryption of eight 0xFF bytes; the
// feedback register starts equal to it.
bool BlowfishInit(TBlowfishData& data, const void* key, int keyBits, const void* iv);
// Fills the whole state with 0xFF bytes.
void BlowfishBurn(TBlowfishData& data);
// Copies the initial vector into the feedback register.
void BlowfishReset(TBlowfishData& data);
void BlowfishEncryptECB(const TBlowfishData& data, const void* in, void* out);
void BlowfishDecryptECB(const TBlowfishData& data, const void* in, void* out);
// CBC over `size` bytes; a final partial block of n bytes is XORed with the
// first n bytes of the encrypted feedback register. in and out may be equal.
void BlowfishEncryptCBC(TBlowfishData& data, const void* in, void* out, std::uint32_t size);
void BlowfishDecryptCBC(TBlowfishData& data, const void* in, void* out, std::uint32_t size);
// 8-bit cipher feedback over `size` bytes. in and out may be equal.
void BlowfishEncryptCFB(TBlowfishData& data, const void* in, void* out, std::uint32_t size);
void BlowfishDecryptCFB(TBlowfishData& data, const void* in, void* out, std::uint32_t size);

// The Blowfish key of a database password. A password of 1..56 bytes is the
// key as it stands. A longer one (the database accepts up to 100 characters)
// becomes its first 36 bytes followed by the 20 bytes of the standard SHA-1
// digest of the whole password: 56 bytes, so that every accepted password
// keys the cipher. An empty password gives an empty key.
std::string DeriveBlowfishKey(std::string_view password);

// ---------------------------------------------------------------------------
// Light cipher: step = (param AND 0x64) + 1, k = 0; for each byte i:
// dest[i] = source[i] XOR key[k], k = (k + step) mod keyLen. Its own inverse.
// source and dest may be equal. With keyLen 0 the bytes are copied.
void XORCryptBuf(const void* source, void* dest, const void* key, std::uint32_t size, std::uint32_t keyLen,
                 std::uint32_t param);

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial 0xFFFFFFFF, final
// complement); 0 for an empty buffer.
std::uint32_t CalcCRC(const void* buffer, std::uint32_t size);

}  // namespace qel
