// Published test vectors and the stored-form rules of the engine's hashing,
// ciphers and checksum.
#include "storage/qelcrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qel {
namespace {

std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Reads two hex digits per byte. A trailing odd digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// The standard digest text of a stored digest (each 32-bit group reversed).
std::string StandardHex(const TSha1Digest& d) {
  // The stored digest keeps each of the five words with its bytes reversed. Swapping each group of
  // four back gives the usual order, so stored 36 3e 99 a9 becomes a9993e36.
  std::uint8_t std_order[20];
  for (int w = 0; w < 5; ++w) {
    for (int n = 0; n < 4; ++n) std_order[4 * w + n] = d[4 * w + 3 - n];
  }
  return ToHex(std_order, 20);
}

TEST(Sha1, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
       "mnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    // Whole, and in uneven pieces that cross the 64-byte block edges.
    TSha1Stream whole;
    whole.Write(c.message.data(), static_cast<int>(c.message.size()));
    TSha1Digest d1;
    whole.GetDigest(d1);
    EXPECT_EQ(StandardHex(d1), c.digest) << c.message.size();

    TSha1Stream pieces;
    std::size_t pos = 0, step = 1;
    while (pos < c.message.size()) {
      const std::size_t n = std::min(step, c.message.size() - pos);
      pieces.Write(c.message.data() + pos, static_cast<int>(n));
      pos += n;
      // Piece sizes run 1, 4, 13, 40, 121 and so on, so piece edges fall at many offsets inside
      // the 64-byte blocks. Both digests must still agree.
      step = step * 3 + 1;
    }
    TSha1Digest d2;
    pieces.GetDigest(d2);
    EXPECT_EQ(d1, d2);
  }
}

TEST(Sha1, StoredFormReversesEachWord) {
  TSha1Digest d;
  GetSHA1FromString("abc", d);
  // Standard digest a9993e36 4706816a ...: stored as 36 3e 99 a9, 6a 81 06 47, ...
  EXPECT_EQ(ToHex(d.data(), 20), "363e99a96a81064771253eba6cc250789dd8d09c");
  TSha1Stream s;
  s.Write("abc", 3);
  EXPECT_EQ(s.GetDigestString(), std::string(reinterpret_cast<const char*>(d.data()), 20));
}

TEST(Sha1, EmptyStringHelperGivesZerosButEmptyStreamHashes) {
  TSha1Digest d;
  d.fill(0xAA);
  // The string helper gives an all-zero digest for empty input. A stream with no writes gives the
  // standard empty-input digest instead.
  GetSHA1FromString("", d);
  EXPECT_EQ(d, TSha1Digest{});
  TSha1Stream s;
  s.GetDigest(d);
  EXPECT_EQ(StandardHex(d), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, DigestStartsOverAndBigEndianWriteReverses) {
  TSha1Stream s;
  s.Write("junk", 4);
  TSha1Digest junk, d;
  // GetDigest starts the stream over, so "junk" has no effect on the next digest.
  s.GetDigest(junk);
  // WriteBigEndian hashes the bytes in reverse order, so "cba" gives the digest of "abc".
  s.WriteBigEndian("cba", 3);
  s.GetDigest(d);
  EXPECT_EQ(StandardHex(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
  s.Write("ab", 2);
  // Clear drops the pending "ab", and the three AddByte calls hash "abc" one byte at a time.
  s.Clear();
  s.AddByte('a');
  s.AddByte('b');
  s.AddByte('c');
  s.GetDigest(d);
  EXPECT_EQ(StandardHex(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // After GetDigest the stream has nothing left to read.
  EXPECT_EQ(s.Read(d.data(), 20), 0);
}

TEST(Blowfish, PublishedEcbVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
      {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
  };
  for (const auto& c : cases) {
    TBlowfishData bf;
    auto key = FromHex(c.key);
    // The key length is given in bits: 8 hex bytes make 64. Each case also decrypts the cipher
    // text back to the plain block.
    ASSERT_TRUE(BlowfishInit(bf, key.data(), 64, nullptr));
    auto plain = FromHex(c.plain);
    std::uint8_t out[8], back[8];
    BlowfishEncryptECB(bf, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << c.key;
    BlowfishDecryptECB(bf, out, back);
    EXPECT_EQ(ToHex(back, 8), c.plain) << c.key;
  }
}

TEST(Blowfish, PublishedTextKeyVectors) {
  struct Case {
    std::string key;
    std::string plainHex;
    const char* cipher;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", ToHex(reinterpret_cast<const std::uint8_t*>("BLOWFISH"), 8),
       "324ed0fef413a203"},
      {"Who is John Galt?", "fedcba9876543210", "cc91732b8022f684"},
  };
  for (const auto& c : cases) {
    TBlowfishData bf;
    // A text key is passed as its length in bytes times 8.
    ASSERT_TRUE(BlowfishInit(bf, c.key.data(), static_cast<int>(c.key.size() * 8), nullptr));
    auto plain = FromHex(c.plainHex);
    std::uint8_t out[8];
    BlowfishEncryptECB(bf, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << c.key;
  }
}

TEST(Blowfish, PublishedCbcVectorAndPartialTail) {
  auto key = FromHex("0123456789abcdeff0e1d2c3b4a59687");
  auto iv = FromHex("fedcba9876543210");
  // 28 characters plus the terminating zero make 29 bytes. The first call enciphers only 24 bytes,
  // three whole blocks.
  const char text[] = "7654321 Now is the time for ";  // 28 bytes + the zero: 29
  TBlowfishData bf;
  ASSERT_TRUE(BlowfishInit(bf, key.data(), 128, iv.data()));
  std::uint8_t out[29];
  BlowfishEncryptCBC(bf, text, out, 24);
  EXPECT_EQ(ToHex(out, 24), "6b77b4d63006dee605b156e27403979358deb9e7154616d9");

  // Full blocks plus a 5-byte tail round-trip, in place.
  BlowfishReset(bf);
  // BlowfishReset returns the chaining state to the start, so encryption and decryption begin
  // alike. 29 bytes are 3 blocks plus a 5-byte tail, which must change and come back in place.
  std::uint8_t buf[29];
  std::memcpy(buf, text, 29);
  BlowfishEncryptCBC(bf, buf, buf, 29);
  EXPECT_NE(std::memcmp(buf + 24, text + 24, 5), 0);
  BlowfishReset(bf);
  BlowfishDecryptCBC(bf, buf, buf, 29);
  EXPECT_EQ(std::memcmp(buf, text, 29), 0);
}

TEST(Blowfish, CfbIsByteFeedbackAndResetRestartsEachPage) {
  const std::string key = "page key";
  TBlowfishData bf;
  ASSERT_TRUE(BlowfishInit(bf, key.data(), 64, nullptr));
  // Without an initial vector it is the encryption of eight 0xFF bytes.
  std::uint8_t ones[8], iv[8];
  std::memset(ones, 0xFF, 8);
  BlowfishEncryptECB(bf, ones, iv);
  // Init without an initial vector leaves InitBlock equal to the ECB encryption of eight 0xFF
  // bytes.
  EXPECT_EQ(std::memcmp(bf.InitBlock, iv, 8), 0);

  // First byte: plain XOR first byte of E(IV); second: XOR first byte of
  // E(IV shifted left by one with the first cipher byte appended).
  const std::uint8_t plain[2] = {0x41, 0x42};
  std::uint8_t cipher[2];
  BlowfishEncryptCFB(bf, plain, cipher, 2);
  std::uint8_t e[8];
  BlowfishEncryptECB(bf, iv, e);
  EXPECT_EQ(cipher[0], plain[0] ^ e[0]);
  std::uint8_t reg[8];
  // The feedback register drops its first byte and takes the new cipher byte last, so the feedback
  // moves one byte at a time.
  std::memcpy(reg, iv + 1, 7);
  reg[7] = cipher[0];
  BlowfishEncryptECB(bf, reg, e);
  EXPECT_EQ(cipher[1], plain[1] ^ e[0]);

  // Two equal pages give equal cipher text when the register is reset
  // between them, and decipher back.
  std::vector<std::uint8_t> page(4096);
  // Without a reset, the second page would go on from the register left by the first, and c1 and
  // c2 would differ.
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> c1(4096), c2(4096), back(4096);
  BlowfishReset(bf);
  BlowfishEncryptCFB(bf, page.data(), c1.data(), 4096);
  BlowfishReset(bf);
  BlowfishEncryptCFB(bf, page.data(), c2.data(), 4096);
  EXPECT_EQ(c1, c2);
  EXPECT_NE(c1, page);
  BlowfishReset(bf);
  BlowfishDecryptCFB(bf, c1.data(), back.data(), 4096);
  EXPECT_EQ(back, page);
}

TEST(Blowfish, KeyLengthsAcceptedAndRejected) {
  struct Case {
    int bits;
    bool accepted;
  };
  // Accepted lengths run from 8 to 448 bits in steps of 8. So 0, 456, -8 and 12 are refused.
  const Case cases[] = {{0, false}, {8, true}, {448, true}, {456, false}, {-8, false}, {12, false}};
  const std::string key(64, 'k');
  for (const auto& c : cases) {
    TBlowfishData bf;
    BlowfishBurn(bf);
    // The data is burned first, so a refused init can be shown to leave every byte unchanged.
    TBlowfishData before = bf;
    EXPECT_EQ(BlowfishInit(bf, key.data(), c.bits, nullptr), c.accepted) << c.bits;
    EXPECT_EQ(std::memcmp(&bf, &before, sizeof bf) == 0, !c.accepted) << c.bits;
  }
}

TEST(Blowfish, EveryAcceptedPasswordKeysTheCipher) {
  // 1..56 bytes are used as they stand; longer ones become 56 bytes that
  // still depend on every character.
  EXPECT_EQ(DeriveBlowfishKey("secret"), "secret");
  // A 56-byte password is kept as it stands, and an empty one gives an empty key.
  EXPECT_EQ(DeriveBlowfishKey(std::string(56, 'x')), std::string(56, 'x'));
  EXPECT_EQ(DeriveBlowfishKey(""), "");
  const std::string a = std::string(99, 'p') + "A";
  const std::string b = std::string(99, 'p') + "B";
  const std::string ka = DeriveBlowfishKey(a), kb = DeriveBlowfishKey(b);
  EXPECT_EQ(ka.size(), 56u);
  EXPECT_NE(ka, kb);
  EXPECT_EQ(ka, DeriveBlowfishKey(a));
  // A 100-byte password becomes 56 bytes. Its first 36 bytes are kept, the rest still changes with
  // the last character, and the same input always gives the same key.
  EXPECT_EQ(ka.substr(0, 36), a.substr(0, 36));
  TBlowfishData bf;
  EXPECT_TRUE(BlowfishInit(bf, ka.data(), static_cast<int>(ka.size() * 8), nullptr));
}

TEST(LightCipher, StepsByTableIdAndIsItsOwnInverse) {
  const std::string key(kQelDefaultLightCipherKey);
  std::vector<std::uint8_t> page(4096);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  struct Case {
    std::uint32_t tableId;
    std::uint32_t step;
  };
  // The key index advances by 1 plus the table id's bits 2, 5 and 6 (values 4, 32 and 64), taken
  // modulo 71. So 100 and 2047 both have all three bits and step by 101, while 3 has none and
  // steps by 1.
  const Case cases[] = {{0, 1}, {4, 5}, {32, 33}, {36, 37}, {64, 65}, {100, 101}, {3, 1}, {2047, 101}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(4096), back(4096);
    XORCryptBuf(page.data(), out.data(), key.data(), 4096, 71, c.tableId);
    std::uint32_t k = 0;
    for (std::size_t i = 0; i < 300; ++i) {
      ASSERT_EQ(out[i], page[i] ^ static_cast<std::uint8_t>(key[k])) << c.tableId << " " << i;
      k = (k + c.step) % 71;
    }
    // XOR with the same key stream twice restores the page.
    XORCryptBuf(out.data(), back.data(), key.data(), 4096, 71, c.tableId);
    EXPECT_EQ(back, page);
  }
  // Table ids with equal bits 2, 5 and 6 encipher alike.
  std::vector<std::uint8_t> a(4096), b(4096);
  // Ids 1 and 3 have none of the three bits, so they encipher alike. Id 4 has bit 2 set and
  // enciphers differently.
  XORCryptBuf(page.data(), a.data(), key.data(), 4096, 71, 1);
  XORCryptBuf(page.data(), b.data(), key.data(), 4096, 71, 3);
  EXPECT_EQ(a, b);
  XORCryptBuf(page.data(), b.data(), key.data(), 4096, 71, 4);
  EXPECT_NE(a, b);
}

TEST(Crc32, PublishedVectors) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"a", 0xE8B7BE43u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalcCRC(c.text.data(), static_cast<std::uint32_t>(c.text.size())), c.crc) << c.text;
  }
}

// Every length and alignment agrees with the bit-at-a-time definition (the
// routine folds eight bytes at a time and finishes byte by byte).
TEST(Crc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  const auto bitwise = [](const std::uint8_t* p, std::uint32_t n) {
    // Starts from all ones, uses the reflected polynomial 0xEDB88320 one bit at a time, and
    // inverts the result.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    return ~c;
  };
  // Eight spare bytes let every offset 0..7 still cover 4096 bytes.
  std::vector<std::uint8_t> bytes(4096 + 8);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    // A fixed linear congruential fill, so every run checks the same bytes.
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  for (std::uint32_t offset = 0; offset < 8; ++offset) {
    // Lengths 1..70 cover tails shorter than eight bytes as well as runs over several eight-byte
    // steps, each tried at all eight alignments.
    for (std::uint32_t n = 1; n <= 70; ++n) {
      ASSERT_EQ(CalcCRC(bytes.data() + offset, n), bitwise(bytes.data() + offset, n)) << offset << " " << n;
    }
    ASSERT_EQ(CalcCRC(bytes.data() + offset, 4096), bitwise(bytes.data() + offset, 4096)) << offset;
  }
}

}  // namespace
}  // namespace qel
