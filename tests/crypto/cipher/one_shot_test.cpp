// The one-shot routines and triple DES: one probe a message, the pieces by family and form,
// padding added and read, the IV rule of CBC, the algorithm identifiers by family, triple DES
// against OpenSSL's DES-EDE and DES-EDE3 ECB, and the imported-key decryption a block at a time.
#include "crypto/cipher/one_shot.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "cipher_chip.h"
#include "crypto/cipher/cipher_dispatch.h"
#include "crypto/cipher/imported_key.h"
#include "crypto/cipher/triple_des.h"
#include "services/devices/device_connect.h"
#include "skf.h"

namespace {

const Bytes kKey = Sequence(16, 0x30);
const Bytes kIv = Sequence(16, 0xB0);
constexpr uint8_t kFill = 0xEE;

// The bytes of a message, never null (an empty message still has its place).
const uint8_t *At(const Bytes &b) {
  static const uint8_t kNothing = 0;
  return b.empty() ? &kNothing : b.data();
}

Bytes Slice(const Bytes &b, size_t at, size_t n) {
  return Bytes(b.begin() + at, b.begin() + at + n);
}

Bytes EvpEcb(const EVP_CIPHER *cipher, bool encrypt, const Bytes &key, const Bytes &data) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

class OneShotTest : public ::testing::Test {
 protected:
  void Install(bool extended, uint32_t max_apdu_len = 2048) {
    chip_.extended = extended;
    CipherChip_Install(chip_, max_apdu_len);
  }
  int32_t Encrypt(uint32_t alg, uint32_t padding, const Bytes &in, Bytes *out,
                  const Bytes &iv = kIv, uint32_t iv_len = 16) {
    out->assign(in.size() + 32, kFill);
    uint32_t len = 0;
    const int32_t r = ZQ_SymEncrypt(dev_, alg, padding, kKey.data(), 16, iv.data(), iv_len, At(in),
                                    static_cast<uint32_t>(in.size()), out->data(), &len);
    if (r == 0) out->resize(len);
    return r;
  }
  int32_t Decrypt(uint32_t alg, uint32_t padding, const Bytes &in, Bytes *out,
                  uint32_t *kept = nullptr) {
    out->assign(in.size() + 16, kFill);
    uint32_t len = 0;
    const int32_t r = ZQ_SymDecrypt(dev_, alg, padding, kKey.data(), 16, kIv.data(), 16, At(in),
                                    static_cast<uint32_t>(in.size()), out->data(), &len);
    if (kept != nullptr) *kept = len;
    if (r == 0) out->resize(in.size());
    return r;
  }
  size_t CountProbes() const {
    size_t n = 0;
    for (const Bytes &c : Token().commands) n += c == ProbeCommand();
    return n;
  }
  // The data sizes of the cipher commands sent, and their P2.
  std::vector<size_t> Pieces(uint8_t *p2 = nullptr) const {
    std::vector<size_t> sizes;
    for (const Bytes &c : Token().commands) {
      CipherCommand parsed;
      if (c == ProbeCommand() || !CipherCommand_Parse(c, &parsed)) continue;
      sizes.push_back(parsed.data.size());
      if (p2 != nullptr) *p2 = parsed.p2;
    }
    return sizes;
  }

  CipherChip chip_;
  DEVHANDLE dev_ = ScriptedHandle();
};

// SM4 on the token equals OpenSSL's SM4 with PKCS#7, in ECB and CBC, for lengths around the
// block and the pieces; decryption gives the message back and answers its length.
TEST_F(OneShotTest, Sm4EqualsOpenSslWithAndWithoutPadding) {
  for (bool extended : {true, false}) {
    for (uint32_t alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
      const bool cbc = alg == SGD_SM4_CBC;
      for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 80u, 81u, 255u, 2000u, 4100u}) {
        SCOPED_TRACE(std::to_string(len) + " bytes, " + (cbc ? "CBC" : "ECB") +
                     (extended ? ", extended" : ", short"));
        Install(extended);
        const Bytes plain = Sequence(len, static_cast<uint8_t>(len));
        Bytes cipher, back;
        ASSERT_EQ(Encrypt(alg, 1, plain, &cipher), 0);
        EXPECT_EQ(cipher, Sm4(true, cbc, kKey, kIv, Pkcs7(plain)));
        uint32_t kept = 0;
        ASSERT_EQ(Decrypt(alg, 1, cipher, &back, &kept), 0);
        EXPECT_EQ(kept, len);
        EXPECT_EQ(Slice(back, 0, len), plain);
        EXPECT_EQ(CountProbes(), 2u) << "one probe a message";
        if (len % 16 != 0) continue;
        ASSERT_EQ(Encrypt(alg, 0, plain, &cipher), 0);
        EXPECT_EQ(cipher, Sm4(true, cbc, kKey, kIv, plain));
        ASSERT_EQ(Decrypt(alg, 0, cipher, &back, &kept), 0);
        EXPECT_EQ(kept, len);
        EXPECT_EQ(back, plain);
      }
    }
  }
}

TEST_F(OneShotTest, PaddingIsAWholeBlockOrTheRestOfOne) {
  Install(true);
  Bytes cipher;
  ASSERT_EQ(Encrypt(SGD_SM4_ECB, 1, Sequence(32, 1), &cipher), 0);
  ASSERT_EQ(cipher.size(), 48u);
  EXPECT_EQ(Slice(Sm4(false, false, kKey, {}, cipher), 32, 16), Bytes(16, 0x10));
  ASSERT_EQ(Encrypt(SGD_SM4_ECB, 1, Sequence(33, 1), &cipher), 0);
  ASSERT_EQ(cipher.size(), 48u);
  EXPECT_EQ(Slice(Sm4(false, false, kKey, {}, cipher), 33, 15), Bytes(15, 0x0F));
}

// Without extended commands: SM1-ECB and SSF33-ECB in pieces of 112 bytes, SM4-ECB and every
// CBC in single blocks; with them, the reader's chunk.
TEST_F(OneShotTest, PiecesFollowTheFamilyAndTheForm) {
  const struct {
    uint32_t alg;
    bool extended;
    uint8_t p2;
    std::vector<size_t> pieces;
  } cases[] = {
      {SGD_SM1_ECB, false, 0x01, {112, 112, 16}},
      {SGD_SSF33_ECB, false, 0x00, {112, 112, 16}},
      {SGD_SM4_ECB, false, 0x02, std::vector<size_t>(15, 16)},
      {SGD_SM1_CBC, false, 0x81, std::vector<size_t>(15, 16)},
      {SGD_SSF33_CBC, false, 0x80, std::vector<size_t>(15, 16)},
      {SGD_SM4_CBC, true, 0x82, {80, 80, 80}},
      {SGD_SM1_ECB, true, 0x01, {80, 80, 80}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("algorithm " + std::to_string(c.alg) + (c.extended ? ", extended" : ", short"));
    Install(c.extended, 134);
    Bytes cipher, back;
    const Bytes plain = Sequence(240, 2);
    ASSERT_EQ(Encrypt(c.alg, 0, plain, &cipher), 0);
    uint8_t p2 = 0;
    EXPECT_EQ(Pieces(&p2), c.pieces);
    EXPECT_EQ(p2, c.p2);
    ASSERT_EQ(Decrypt(c.alg, 0, cipher, &back), 0);
    EXPECT_EQ(back, plain) << "SM1 and SSF33 come back through their stand-ins";
  }
}

// Every identifier runs its own family: the MAC identifiers their algorithm's CBC; identifiers
// outside the table are refused before anything is sent.
TEST_F(OneShotTest, IdentifiersRunTheirFamilyAndOthersAreRefused) {
  const struct {
    uint32_t alg;
    uint8_t p2;
  } families[] = {{SGD_SM1_ECB, 0x01},   {SGD_SM1_CBC, 0x81},   {SGD_SM1_MAC, 0x81},
                  {SGD_SSF33_ECB, 0x00}, {SGD_SSF33_CBC, 0x80}, {SGD_SSF33_MAC, 0x80},
                  {SGD_SM4_ECB, 0x02},   {SGD_SM4_CBC, 0x82},   {SGD_SM4_MAC, 0x82}};
  for (const auto &f : families) {
    Install(true);
    Bytes cipher;
    ASSERT_EQ(Encrypt(f.alg, 0, Sequence(32, 1), &cipher), 0) << f.alg;
    uint8_t p2 = 0xFF;
    Pieces(&p2);
    EXPECT_EQ(p2, f.p2) << "algorithm " << f.alg;
  }
  for (uint32_t alg : {0u, 2u, 0x103u, 0x301u, 0x402u | 0x1000u, 0xFFFFFFFFu}) {
    Install(true);
    Bytes out;
    EXPECT_EQ(Encrypt(alg, 0, Sequence(32, 1), &out), -1) << alg;
    EXPECT_EQ(Decrypt(alg, 0, Sequence(32, 1), &out), -1) << alg;
    uint32_t len = 0;
    EXPECT_EQ(ZQ_SymEncryptedLength(alg, 0, 32, &len), -1);
    EXPECT_TRUE(Token().commands.empty()) << alg;
  }
}

// Without padding a length that is not whole blocks is refused unsent (it would go to the token
// as a partial block); CBC needs an IV of 16 bytes; decryption with padding needs data.
TEST_F(OneShotTest, LengthAndIvRulesComeBeforeAnythingIsSent) {
  Install(true);
  Bytes out;
  EXPECT_EQ(Encrypt(SGD_SM4_ECB, 0, Sequence(17, 1), &out), -1);
  EXPECT_EQ(Encrypt(SGD_SM1_CBC, 0, Sequence(33, 1), &out), -1);
  EXPECT_EQ(Decrypt(SGD_SM4_ECB, 0, Sequence(20, 1), &out), -1);
  EXPECT_EQ(Decrypt(SGD_SM4_ECB, 1, Bytes(), &out), -1);
  EXPECT_EQ(Encrypt(SGD_SM4_CBC, 1, Sequence(16, 1), &out, kIv, 8), -1);
  EXPECT_EQ(Encrypt(SGD_SM4_CBC, 1, Sequence(16, 1), &out, kIv, 32), -1);
  EXPECT_TRUE(Token().commands.empty());
  uint32_t len = 0;
  EXPECT_EQ(ZQ_SymEncryptedLength(SGD_SM4_ECB, 0, 17, &len), -1);
  EXPECT_EQ(ZQ_SymEncryptedLength(SGD_SM4_ECB, 1, 0x7FFFFFC1, &len), -1);
  ASSERT_EQ(ZQ_SymEncryptedLength(SGD_SM4_ECB, 1, 0x7FFFFFBF, &len), 0);
  EXPECT_EQ(len, 0x7FFFFFC0u);
  // ECB ignores the IV.
  EXPECT_EQ(Encrypt(SGD_SM4_ECB, 1, Sequence(16, 1), &out, kIv, 0), 0);
}

// A message whose result has no room in the output goes nowhere, on the token (not even the
// probe is sent), in triple DES and in SM4 in software; with the room it needs it runs.
TEST_F(OneShotTest, AMessageWithoutRoomForItsResultIsRefusedUnsent) {
  const Bytes data = Sequence(32, 1);
  const SymAlg sm4 = {SymFamily::kSm4, SymMode::kEcb, kTokenAlgSm4};
  const SymAlg des = {SymFamily::kTripleDes, SymMode::kEcb, 0};
  const struct {
    const char *what;
    SymAlg alg;
    bool encrypt;
    uint32_t padding;
    bool software;
    uint32_t room, needed;
  } cases[] = {{"token, padded encryption", sm4, true, 1, false, 32, 48},
               {"token, decryption", sm4, false, 0, false, 16, 32},
               {"triple DES", des, true, 0, false, 24, 32},
               {"software, padded encryption", sm4, true, 1, true, 32, 48},
               {"software, decryption", sm4, false, 0, true, 16, 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Install(true);
    bQIRM.store(c.software ? 1 : 0);
    const CipherDirection direction =
        c.encrypt ? CipherDirection::kEncrypt : CipherDirection::kDecrypt;
    const CipherRequest r = {dev_,
                             direction,
                             c.alg,
                             SymAlg_TokenByte(c.alg),
                             {kKey.data(), 16},
                             {kIv.data(), 16},
                             c.padding,
                             {data.data(), 32}};
    Bytes out(64, kFill);
    uint32_t written = 12345;
    EXPECT_EQ(Cipher_Message(r, {out.data(), c.room, &written, nullptr}), -1);
    EXPECT_EQ(written, 12345u);
    EXPECT_EQ(out, Bytes(64, kFill));
    EXPECT_TRUE(Token().commands.empty());
    EXPECT_EQ(Cipher_Message(r, {out.data(), c.needed, &written, nullptr}), 0);
    EXPECT_EQ(written, c.needed);
  }
  bQIRM.store(0);
}

// The padding count is the last plain byte, not compared with the bytes before it: 0x11 fails,
// 0x00 keeps everything, 0x10 drops the block.
TEST_F(OneShotTest, PaddingCountIsTheLastPlainByte) {
  const struct {
    uint8_t last;
    int32_t result;
    uint32_t kept;
  } cases[] = {{0x11, -1, 0}, {0xFF, -1, 0}, {0x00, 0, 32}, {0x10, 0, 16}, {0x01, 0, 31}};
  for (const auto &c : cases) {
    Install(true);
    Bytes plain = Sequence(32, 1);
    plain.back() = c.last;
    const Bytes cipher = Sm4(true, false, kKey, {}, plain);
    Bytes back;
    uint32_t kept = 0;
    ASSERT_EQ(Decrypt(SGD_SM4_ECB, 1, cipher, &back, &kept), c.result) << int(c.last);
    if (c.result == 0) {
      EXPECT_EQ(kept, c.kept);
      EXPECT_EQ(back, plain) << "the output keeps the padding bytes";
    }
  }
}

TEST(TripleDes, EqualsOpenSslDesEdeAndDesEde3Ecb) {
  const Bytes key24 = Sequence(24, 0x41);
  const Bytes key16(key24.begin(), key24.begin() + 16);
  for (size_t len : {0u, 8u, 16u, 24u, 1024u}) {
    const Bytes plain = Sequence(len, 3);
    for (bool two_key : {true, false}) {
      SCOPED_TRACE(std::to_string(len) + (two_key ? " bytes, two keys" : " bytes, three keys"));
      const Bytes &key = two_key ? key16 : key24;
      const EVP_CIPHER *c = two_key ? EVP_des_ede_ecb() : EVP_des_ede3_ecb();
      Bytes cipher(len, kFill), back(len, kFill);
      uint32_t n = 99;
      ASSERT_EQ(DesEcb_Encrypt(cipher.data(), &n, plain.data(), static_cast<uint32_t>(len),
                               key24.data(), static_cast<uint32_t>(key.size())),
                1);
      EXPECT_EQ(n, len);
      EXPECT_EQ(cipher, EvpEcb(c, true, key, plain));
      ASSERT_EQ(DesEcb_Decrypt(back.data(), &n, cipher.data(), static_cast<uint32_t>(len),
                               key24.data(), static_cast<uint32_t>(key.size())),
                1);
      EXPECT_EQ(back, plain);
    }
  }
  Bytes out(16);
  uint32_t n = 0;
  EXPECT_EQ(DesEcb_Encrypt(out.data(), &n, key24.data(), 12, key24.data(), 16), 0);
  EXPECT_EQ(DesEcb_Decrypt(out.data(), &n, key24.data(), 7, key24.data(), 16), 0);
  EXPECT_EQ(DesEcb_Encrypt(out.data(), &n, nullptr, 8, key24.data(), 16), 0);
}

// Triple DES in one call: two-key ECB whatever the padding type and the IV, nothing sent.
TEST_F(OneShotTest, TripleDesRunsOnTheHostInOneCall) {
  Install(true);
  const Bytes plain = Sequence(16, 0x61);
  for (uint32_t padding : {0u, 1u}) {
    Bytes cipher, back;
    ASSERT_EQ(Encrypt(SKF_ALG_VENDOR_3DES, padding, plain, &cipher, kIv, 3), 0);
    EXPECT_EQ(cipher, EvpEcb(EVP_des_ede_ecb(), true, kKey, plain));
    uint32_t kept = 0;
    ASSERT_EQ(Decrypt(SKF_ALG_VENDOR_3DES, padding, cipher, &back, &kept), 0);
    EXPECT_EQ(kept, 16u);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(Encrypt(SKF_ALG_VENDOR_3DES, padding, Sequence(12, 1), &cipher), -1);
  }
  EXPECT_TRUE(Token().commands.empty());
}

// A wrapped key decrypted on the token a block at a time, each block after its own probe, with
// the family's ECB algorithm byte whatever the mode; triple DES on the host by the key length.
TEST_F(OneShotTest, ImportedKeyIsDecryptedBlockByBlock) {
  const struct {
    uint32_t alg;
    uint8_t p2;
  } cases[] = {{SGD_SM4_ECB, 0x02},
               {SGD_SM4_CBC, 0x02},
               {SGD_SM1_ECB, 0x01},
               {SGD_SM1_MAC, 0x01},
               {SGD_SSF33_CBC, 0x00}};
  const Bytes plain = Sequence(64, 0x21);
  for (const auto &c : cases) {
    Install(true);
    // The family's ECB: OpenSSL for SM4, the chip's stand-ins for SM1 and SSF33.
    Bytes cipher = Sm4(true, false, kKey, {}, plain);
    uint32_t n = 0;
    if (c.p2 != 0x02) {
      const uint32_t ecb = c.p2 == 0x01 ? SGD_SM1_ECB : SGD_SSF33_ECB;
      ASSERT_EQ(ZQ_SymEncrypt(dev_, ecb, 0, kKey.data(), 16, nullptr, 0, plain.data(), 64,
                              cipher.data(), &n),
                0);
    }
    ScriptedToken_ClearSent();
    Bytes back(64, kFill);
    ASSERT_EQ(
        ZQ_DecryptImportedKey(dev_, c.alg, 0, kKey.data(), 16, cipher.data(), 64, back.data(), &n),
        0);
    EXPECT_EQ(back, plain) << c.alg;
    EXPECT_EQ(n, 64u);
    ASSERT_EQ(Token().commands.size(), 8u);
    for (size_t i = 0; i < 8; i += 2) {
      EXPECT_EQ(Token().commands[i], ProbeCommand());
      CipherCommand parsed;
      ASSERT_TRUE(CipherCommand_Parse(Token().commands[i + 1], &parsed));
      EXPECT_EQ(parsed.ins, 0xF3);
      EXPECT_EQ(parsed.p1, 0x01);
      EXPECT_EQ(parsed.p2, c.p2) << c.alg;
      EXPECT_EQ(parsed.data, Slice(cipher, i * 8, 16));
    }
  }
}

TEST_F(OneShotTest, ImportedKeyPaddingAndRefusals) {
  Install(true);
  Bytes plain = Sequence(32, 1);
  plain.back() = 0x04;
  const Bytes cipher = Sm4(true, false, kKey, {}, plain);
  Bytes back(32);
  uint32_t n = 0;
  ASSERT_EQ(ZQ_DecryptImportedKey(dev_, SGD_SM4_ECB, 1, kKey.data(), 16, cipher.data(), 32,
                                  back.data(), &n),
            0);
  EXPECT_EQ(n, 28u);
  plain.back() = 0x11;
  const Bytes bad = Sm4(true, false, kKey, {}, plain);
  EXPECT_EQ(
      ZQ_DecryptImportedKey(dev_, SGD_SM4_ECB, 1, kKey.data(), 16, bad.data(), 32, back.data(), &n),
      -1);
  ScriptedToken_ClearSent();
  EXPECT_EQ(ZQ_DecryptImportedKey(dev_, SGD_SM4_ECB, 1, kKey.data(), 16, cipher.data(), 0,
                                  back.data(), &n),
            -1);
  EXPECT_EQ(ZQ_DecryptImportedKey(dev_, SGD_SM4_ECB, 0, kKey.data(), 16, cipher.data(), 20,
                                  back.data(), &n),
            -1);
  EXPECT_EQ(
      ZQ_DecryptImportedKey(dev_, 0x103, 0, kKey.data(), 16, cipher.data(), 32, back.data(), &n),
      -1);
  EXPECT_TRUE(Token().commands.empty());
}

TEST_F(OneShotTest, ImportedKeyTripleDesTakesTheKeyLength) {
  Install(true);
  const Bytes key = Sequence(64, 0x51);
  const Bytes plain = Sequence(16, 0x71);
  for (uint32_t key_len : {16u, 24u, 64u, 100u}) {
    const Bytes used(key.begin(), key.begin() + (key_len == 16 ? 16 : 24));
    const Bytes cipher =
        EvpEcb(key_len == 16 ? EVP_des_ede_ecb() : EVP_des_ede3_ecb(), true, used, plain);
    Bytes padded_key = key;
    padded_key.resize(std::max<size_t>(key_len, 64), 0);
    Bytes back(16, kFill);
    uint32_t n = 0;
    ASSERT_EQ(ZQ_DecryptImportedKey(dev_, SKF_ALG_VENDOR_3DES, 1, padded_key.data(), key_len,
                                    cipher.data(), 16, back.data(), &n),
              0)
        << key_len;
    EXPECT_EQ(back, plain) << key_len;
    EXPECT_EQ(n, 16u) << "no padding removed";
    EXPECT_EQ(ZQ_DecryptImportedKey(dev_, SKF_ALG_VENDOR_3DES, 0, padded_key.data(), key_len,
                                    cipher.data(), 12, back.data(), &n),
              -1);
  }
  EXPECT_TRUE(Token().commands.empty());
}

}  // namespace
