// Single DES against published answers and OpenSSL's DES (legacy provider), and the DES MAC
// against its definition and against OpenSSL's DES in CBC.
#include "algorithms/des.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hash_test_support.h"

namespace {

using hash_test::RandomBytes;

// Hands over only the key's address, so a 16-byte MAC key works here too: single DES takes its
// first eight bytes, K1.
std::string Encrypted(const std::vector<uint8_t> &in, const std::vector<uint8_t> &key) {
  uint8_t out[8];
  DesEncrypt(in.data(), out, key.data());
  return HexText(out, 8);
}

std::string Decrypted(const std::vector<uint8_t> &in, const std::vector<uint8_t> &key) {
  uint8_t out[8];
  DesDecrypt(in.data(), out, key.data());
  return HexText(out, 8);
}

// OpenSSL's single DES lives in the legacy provider, loaded into a library context of our own.
class OpenSslDes : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. When the provider does not load, both ciphers
  // stay null, and SetUp turns that into a skip rather than a failure.
  static void SetUpTestSuite() {
    libctx_ = OSSL_LIB_CTX_new();
    legacy_ = OSSL_PROVIDER_load(libctx_, "legacy");
    if (legacy_ != nullptr) {
      ecb_ = EVP_CIPHER_fetch(libctx_, "DES-ECB", nullptr);
      cbc_ = EVP_CIPHER_fetch(libctx_, "DES-CBC", nullptr);
    }
  }
  static void TearDownTestSuite() {
    // Ciphers go first, then the provider they came from, then the context that holds both. The
    // OpenSSL free calls accept null, so a suite that was skipped is cleaned up the same way.
    EVP_CIPHER_free(ecb_);
    EVP_CIPHER_free(cbc_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    OSSL_LIB_CTX_free(libctx_);
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so Run is not reached with a null cipher.
    if (ecb_ == nullptr || cbc_ == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider has no DES";
  }

  // Encrypts (or decrypts) whole blocks without padding.
  static std::vector<uint8_t> Run(EVP_CIPHER *cipher, const uint8_t *key, const uint8_t *iv,
                                  const std::vector<uint8_t> &in, bool encrypt) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // One spare block for the cipher calls to write into; the resize below cuts the vector to the
    // bytes really produced.
    std::vector<uint8_t> out(in.size() + 8);
    int len = 0;
    int final_len = 0;
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr), 1);
    // Must come after the init, which gives the context its cipher, and before any data. With
    // padding on, encryption would append a block and decryption would check and strip the last
    // one. With it off, the input must be a multiple of 8 bytes or the final call fails.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, in.data(), int(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + len, &final_len), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(len + final_len));
    return out;
  }

  static OSSL_LIB_CTX *libctx_;
  static OSSL_PROVIDER *legacy_;
  static EVP_CIPHER *ecb_;
  static EVP_CIPHER *cbc_;
};

OSSL_LIB_CTX *OpenSslDes::libctx_ = nullptr;
OSSL_PROVIDER *OpenSslDes::legacy_ = nullptr;
EVP_CIPHER *OpenSslDes::ecb_ = nullptr;
EVP_CIPHER *OpenSslDes::cbc_ = nullptr;

TEST(Des, PublishedAnswers) {
  struct Case {
    const char *key;
    const char *plain;
    const char *cipher;
  } cases[] = {
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // "Now is t"
      {"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
      {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
      {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
  };
  // Each row is checked in both directions. In the key 0101010101010101 only parity bits are set,
  // so its 56 effective bits are all zero; 8001010101010101 sets a single effective bit.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("key ") + c.key + " plain " + c.plain);
    std::vector<uint8_t> key = Hex(c.key);
    EXPECT_EQ(Encrypted(Hex(c.plain), key), c.cipher);
    EXPECT_EQ(Decrypted(Hex(c.cipher), key), c.plain);
  }
}

TEST(Des, ParityBitsAreIgnored) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    std::vector<uint8_t> key = RandomBytes(8, seed);
    std::vector<uint8_t> flipped = key;
    std::vector<uint8_t> mask = RandomBytes(8, seed + 1000);
    // The lowest bit of each key byte is its parity bit. Masking with 1 limits the change to those
    // bits, so the 56 bits that DES uses stay equal.
    for (size_t i = 0; i < 8; ++i) flipped[i] ^= mask[i] & 1;
    flipped[0] ^= 1;  // at least one parity bit differs
    std::vector<uint8_t> block = RandomBytes(8, seed + 2000);
    EXPECT_EQ(Encrypted(block, key), Encrypted(block, flipped));
    EXPECT_EQ(Decrypted(block, key), Decrypted(block, flipped));
  }
}

TEST(Des, InPlaceEqualsSeparateBuffers) {
  std::vector<uint8_t> key = RandomBytes(8, 1);
  std::vector<uint8_t> plain = RandomBytes(8, 2);
  uint8_t block[8];
  memcpy(block, plain.data(), 8);
  // Input and output are the same array, so a routine that wrote output before it had read the
  // whole block would fail here. The decryption below then works on the ciphertext left in place.
  DesEncrypt(block, block, key.data());
  EXPECT_EQ(HexText(block, 8), Encrypted(plain, key));
  DesDecrypt(block, block, key.data());
  EXPECT_EQ(HexText(block, 8), HexText(plain));
}

TEST_F(OpenSslDes, EncryptAndDecryptMatchOpenSsl) {
  for (uint32_t seed = 0; seed < 200; ++seed) {
    std::vector<uint8_t> key = RandomBytes(8, seed);
    // The offset keeps the block seeds (10000 to 10199) apart from the key seeds (0 to 199), so a
    // key and its block never come from the same sequence. The block is also decrypted as it
    // stands, not only as the result of an encryption.
    std::vector<uint8_t> block = RandomBytes(8, seed + 10000);
    EXPECT_EQ(Encrypted(block, key), HexText(Run(ecb_, key.data(), nullptr, block, true)));
    EXPECT_EQ(Decrypted(block, key), HexText(Run(ecb_, key.data(), nullptr, block, false)));
  }
}

// The MAC from its definition on top of our own block routines: the chain starts at the first
// block, runs single DES under K1, and ends with E_K1(D_K2(s)) unless single_des is set.
std::string MacByDefinition(const std::vector<uint8_t> &data, const uint8_t key[16],
                            bool single_des) {
  std::vector<uint8_t> padded = data;
  // Short data is filled with zeros to one block: 5 bytes gain three zeros, and empty data becomes
  // eight.
  if (padded.size() < 8) padded.resize(8, 0);
  uint8_t s[8];
  memcpy(s, padded.data(), 8);
  // Only whole blocks enter the chain. For 20 bytes the loop runs once, at 8, and bytes 16 to 19
  // are dropped. Data of fewer than 16 bytes skips the loop, so s is still the first block.
  for (size_t at = 8; at + 8 <= padded.size(); at += 8) {
    for (int i = 0; i < 8; ++i) s[i] ^= padded[at + size_t(i)];
    DesEncrypt(s, s, key);
  }
  if (!single_des) {
    // K2 is the second half of the 16-byte key. This step and the next make the ending a triple
    // DES of the last chain input, since the loop has already applied E_K1 to it.
    DesDecrypt(s, s, key + 8);
    DesEncrypt(s, s, key);
  }
  // The MAC is the first four bytes of s; the other four are returned as zeros.
  memset(s + 4, 0, 4);
  return HexText(s, 8);
}

std::string Mac(const std::vector<uint8_t> &data, const std::vector<uint8_t> &key,
                uint8_t single_des) {
  uint8_t out[8];
  // Prefilled so that bytes DesMac fails to write show up as a5 in the text, the zero half
  // included.
  memset(out, 0xA5, sizeof(out));
  EXPECT_EQ(DesMac(data.data(), int32_t(data.size()), out, key.data(), single_des), 0);
  return HexText(out, 8);
}

TEST(DesMac, PinReloadForm) {
  // Eight zero bytes as the initial value, then one block: E_K1(block) with the flag set.
  std::vector<uint8_t> key = RandomBytes(16, 7);
  // XOR with a zero first block changes nothing, so the cipher sees the second block as it is.
  std::vector<uint8_t> data(8, 0);
  std::vector<uint8_t> block = RandomBytes(8, 8);
  data.insert(data.end(), block.begin(), block.end());
  // Eight hexadecimal digits are the four MAC bytes; the literal stands for the four zero bytes
  // after them.
  EXPECT_EQ(Mac(data, key, 1), Encrypted(block, key).substr(0, 8) + "00000000");
}

TEST(DesMac, ShortDataChainsNothing) {
  std::vector<uint8_t> key = RandomBytes(16, 9);
  std::vector<uint8_t> k1(key.begin(), key.begin() + 8);
  std::vector<uint8_t> k2(key.begin() + 8, key.end());
  // These lengths hold at most one whole block, so there is nothing to chain: below 8 the data is
  // padded, and from 9 to 15 the tail is ignored.
  for (size_t n : {0, 1, 5, 8, 9, 15}) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::vector<uint8_t> data = RandomBytes(n, uint32_t(n) + 50);
    std::vector<uint8_t> first = data;
    // Pads or cuts as needed: 5 bytes gain three zeros, 15 lose seven.
    first.resize(8, 0);
    EXPECT_EQ(Mac(data, key, 1), HexText(first.data(), 4) + "00000000");
    // With the flag clear only the ending runs, E_K1(D_K2(first)), without a block encryption
    // before it.
    std::vector<uint8_t> d = Hex(Decrypted(first, k2));
    EXPECT_EQ(Mac(data, key, 0), Encrypted(d, k1).substr(0, 8) + "00000000");
  }
}

TEST(DesMac, BytesAfterTheLastBlockDoNotCount) {
  std::vector<uint8_t> key = RandomBytes(16, 10);
  std::vector<uint8_t> data = RandomBytes(20, 11);
  std::vector<uint8_t> first16(data.begin(), data.begin() + 16);
  // 20 bytes are two blocks and a tail of four, so both calls must give the MAC of the first 16
  // bytes.
  for (uint8_t flag : {0, 1}) EXPECT_EQ(Mac(data, key, flag), Mac(first16, key, flag));
}

TEST(DesMac, EqualHalvesMakeBothFormsAgree) {
  std::vector<uint8_t> key = RandomBytes(8, 12);
  key.insert(key.end(), key.begin(), key.end());
  std::vector<uint8_t> data = RandomBytes(40, 13);
  // When K1 equals K2, the closing E_K1 undoes D_K2 and s comes out unchanged, which is the result
  // with the flag set.
  EXPECT_EQ(Mac(data, key, 0), Mac(data, key, 1));
}

TEST(DesMac, MatchesDefinitionOverAllLengths) {
  std::vector<uint8_t> key = RandomBytes(16, 14);
  // 128 is the longest length DesMac takes; LengthOutsideTheBufferIsRefused begins at 129.
  for (size_t n = 0; n <= 128; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::vector<uint8_t> data = RandomBytes(n, uint32_t(n) + 300);
    // 0x80 shows that any nonzero flag selects single DES, not just 1 or the lowest bit.
    for (uint8_t flag : {0, 1, 0x80}) {
      EXPECT_EQ(Mac(data, key, flag), MacByDefinition(data, key.data(), flag != 0));
    }
  }
}

// OpenSSL's DES-CBC with the first block as IV gives the chain; its last block is s.
TEST_F(OpenSslDes, MacMatchesOpenSslCbc) {
  // All multiples of 8, because Run takes whole blocks only; 16 leaves a single block after the
  // IV, the shortest chain.
  for (size_t n : {16, 40, 64, 128}) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::vector<uint8_t> key = RandomBytes(16, uint32_t(n));
    std::vector<uint8_t> data = RandomBytes(n, uint32_t(n) + 1);
    std::vector<uint8_t> rest(data.begin() + 8, data.end());
    std::vector<uint8_t> chain = Run(cbc_, key.data(), data.data(), rest, true);
    std::vector<uint8_t> s(chain.end() - 8, chain.end());
    EXPECT_EQ(Mac(data, key, 1), HexText(s.data(), 4) + "00000000");
    // The closing steps are rebuilt from OpenSSL's ECB, K2 starting at byte 8, so no routine under
    // test helps to make the expected value.
    std::vector<uint8_t> d = Run(ecb_, key.data() + 8, nullptr, s, false);
    std::vector<uint8_t> e = Run(ecb_, key.data(), nullptr, d, true);
    EXPECT_EQ(Mac(data, key, 0), HexText(e.data(), 4) + "00000000");
  }
}

TEST(DesMac, LengthOutsideTheBufferIsRefused) {
  std::vector<uint8_t> key = RandomBytes(16, 15);
  std::vector<uint8_t> data = RandomBytes(256, 16);
  // Covers negative lengths and both ends of int32_t, and the first values over the limit: 129
  // breaks it by one byte, 136 by a whole block.
  for (int32_t n : {-1, -8, INT_MIN, 129, 136, INT_MAX}) {
    SCOPED_TRACE("length " + std::to_string(n));
    uint8_t out[8];
    memset(out, 0xA5, sizeof(out));
    EXPECT_EQ(DesMac(data.data(), n, out, key.data(), 0), -1);
    // A refused call must leave the output as it was, so the caller's prefill is still there.
    EXPECT_EQ(HexText(out, 8), "a5a5a5a5a5a5a5a5");
  }
}

}  // namespace
