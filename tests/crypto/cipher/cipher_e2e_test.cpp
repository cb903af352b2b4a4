// The session-key exports on the simulated token: SM4 on the token at several reader sizes and
// without extended commands, and on the host once a token that takes the configured key has set
// bQIRM; OpenSSL's SM4 as the oracle, SM1 and SSF33 (stand-ins on the simulated chip) round
// trips, and the chip's trace for the pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher_chip.h"
#include "services/devices/device_connect.h"
#include "sim_tokens.h"
#include "skf.h"

namespace {

const Bytes kKey = Sequence(16, 0x52);
const Bytes kIv = Sequence(16, 0x90);

BLOCKCIPHERPARAM Param(uint32_t padding) {
  BLOCKCIPHERPARAM p = {};
  memcpy(p.IV, kIv.data(), 16);
  p.IVLen = 16;
  p.PaddingType = padding;
  return p;
}

Bytes Slice(const Bytes &b, size_t at, size_t n) {
  return Bytes(b.begin() + at, b.begin() + at + n);
}

class CipherOnSimToken : public SimTokens {
 protected:
  void Connect(bool accepting, const std::vector<std::string> &options) {
    Create("T", accepting, options);
    ASSERT_EQ(SKF_ConnectDev(Text("T"), &dev_), SAR_OK);
  }
  void TearDown() override {
    for (HANDLE h : keys_) SKF_CloseHandle(h);
    if (dev_ != nullptr) SKF_DisConnectDev(dev_);
    SimTokens::TearDown();
  }
  HANDLE Key(uint32_t alg) {
    HANDLE h = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(dev_, const_cast<BYTE *>(kKey.data()), alg, &h), SAR_OK);
    keys_.push_back(h);
    return h;
  }
  Bytes EncryptOnce(HANDLE h, Bytes data, size_t room) {
    Bytes out(room);
    ULONG len = static_cast<ULONG>(room);
    EXPECT_EQ(SKF_Encrypt(h, data.data(), static_cast<ULONG>(data.size()), out.data(), &len),
              SAR_OK);
    out.resize(len);
    return out;
  }
  Bytes DecryptOnce(HANDLE h, Bytes data) {
    Bytes out(data.size());
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_Decrypt(h, data.data(), static_cast<ULONG>(data.size()), out.data(), &len),
              SAR_OK);
    out.resize(len);
    return out;
  }
  // In two Updates (first bytes, then the rest) and a Final.
  Bytes EncryptParts(HANDLE h, Bytes data, size_t first) {
    Bytes out(data.size() + 16);
    ULONG a = static_cast<ULONG>(out.size()), b = 0, c = 16;
    EXPECT_EQ(SKF_EncryptUpdate(h, data.data(), static_cast<ULONG>(first), out.data(), &a), SAR_OK);
    b = static_cast<ULONG>(out.size() - a);
    EXPECT_EQ(SKF_EncryptUpdate(h, data.data() + first, static_cast<ULONG>(data.size() - first),
                                out.data() + a, &b),
              SAR_OK);
    c = static_cast<ULONG>(out.size() - a - b);
    EXPECT_EQ(SKF_EncryptFinal(h, out.data() + a + b, &c), SAR_OK);
    out.resize(a + b + c);
    return out;
  }
  Bytes DecryptParts(HANDLE h, Bytes data, size_t first) {
    Bytes out(data.size());
    ULONG a = static_cast<ULONG>(out.size()), b = 0, c = 0;
    EXPECT_EQ(SKF_DecryptUpdate(h, data.data(), static_cast<ULONG>(first), out.data(), &a), SAR_OK);
    b = static_cast<ULONG>(out.size() - a);
    EXPECT_EQ(SKF_DecryptUpdate(h, data.data() + first, static_cast<ULONG>(data.size() - first),
                                out.data() + a, &b),
              SAR_OK);
    c = static_cast<ULONG>(out.size() - a - b);
    EXPECT_EQ(SKF_DecryptFinal(h, out.data() + a + b, &c), SAR_OK);
    out.resize(a + b + c);
    return out;
  }
  size_t CipherCommands() const {
    const std::vector<std::string> sent = Commands("T");
    return CountPrefix(sent, "80F3") + CountPrefix(sent, "80F1");
  }

  DEVHANDLE dev_ = nullptr;
  std::vector<HANDLE> keys_;
};

struct ReaderKind {
  const char *name;
  std::vector<std::string> options;
  // The cipher commands of 240 bytes of ECB through an Update, and the prefix of the first.
  size_t ecb_commands;
  const char *ecb_prefix;
};

class TokenPath : public CipherOnSimToken, public ::testing::WithParamInterface<ReaderKind> {
 protected:
  void SetUp() override {
    CipherOnSimToken::SetUp();
    // bQIRM belongs to the process and the library never clears it: the token path starts from
    // a process in which no token that takes the configured key was connected.
    bQIRM.store(0);
    Connect(false, GetParam().options);
    ASSERT_EQ(bQIRM.load(), 0);
  }
};

INSTANTIATE_TEST_SUITE_P(
    Readers, TokenPath,
    ::testing::Values(ReaderKind{"Max134", {"--max-apdu", "134"}, 3, "80F30002000060"},
                      ReaderKind{"Max261", {"--max-apdu", "261"}, 2, "80F300020000E0"},
                      ReaderKind{"Max2048", {"--max-apdu", "2048"}, 1, "80F30002000100"},
                      ReaderKind{"ShortOnly", {"--extended", "no"}, 3, "80F3000280"}),
    [](const ::testing::TestParamInfo<ReaderKind> &info) { return info.param.name; });

TEST_P(TokenPath, Sm4EqualsOpenSsl) {
  for (uint32_t alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
    const bool cbc = alg == SGD_SM4_CBC;
    HANDLE h = Key(alg);
    for (size_t len : {16u, 33u, 240u, 1000u}) {
      SCOPED_TRACE(std::to_string(len) + (cbc ? " bytes CBC" : " bytes ECB"));
      const Bytes plain = Sequence(len, static_cast<uint8_t>(len));
      const Bytes cipher = Sm4(true, cbc, kKey, kIv, Pkcs7(plain));
      ASSERT_EQ(SKF_EncryptInit(h, Param(1)), SAR_OK);
      EXPECT_EQ(EncryptOnce(h, plain, cipher.size()), cipher);
      EXPECT_EQ(EncryptParts(h, plain, len / 2 + 1), cipher);
      ASSERT_EQ(SKF_DecryptInit(h, Param(1)), SAR_OK);
      EXPECT_EQ(DecryptOnce(h, cipher), plain);
      EXPECT_EQ(DecryptParts(h, cipher, 17), plain);
    }
  }
}

TEST_P(TokenPath, Sm1AndSsf33RoundTrip) {
  for (uint32_t alg : {SGD_SM1_ECB, SGD_SM1_CBC, SGD_SSF33_ECB, SGD_SSF33_CBC, SGD_SM1_MAC}) {
    SCOPED_TRACE(alg);
    HANDLE h = Key(alg);
    const Bytes plain = Sequence(250, 7);
    ASSERT_EQ(SKF_EncryptInit(h, Param(1)), SAR_OK);
    const Bytes once = EncryptOnce(h, plain, 256);
    ASSERT_EQ(once.size(), 256u);
    EXPECT_NE(Slice(once, 0, 16), Slice(plain, 0, 16));
    EXPECT_EQ(EncryptParts(h, plain, 100), once) << "in parts as in one call";
    ASSERT_EQ(SKF_DecryptInit(h, Param(1)), SAR_OK);
    EXPECT_EQ(DecryptOnce(h, once), plain);
    EXPECT_EQ(DecryptParts(h, once, 200), plain);
  }
}

// The pieces follow the reader: the chip's trace holds one command a chunk.
TEST_P(TokenPath, PiecesFollowTheReader) {
  HANDLE h = Key(SGD_SM4_ECB);
  ASSERT_EQ(SKF_EncryptInit(h, Param(0)), SAR_OK);
  ClearTrace("T");
  Bytes data = Sequence(240, 1);
  Bytes out(240);
  ULONG len = 240;
  ASSERT_EQ(SKF_EncryptUpdate(h, data.data(), 240, out.data(), &len), SAR_OK);
  EXPECT_EQ(out, Sm4(true, false, kKey, {}, data));
  const std::vector<std::string> sent = Commands("T");
  ASSERT_EQ(sent.size(), 1 + GetParam().ecb_commands) << "the probe, then the pieces";
  EXPECT_TRUE(StartsWith(sent[0], "80F30000000020"));
  EXPECT_TRUE(StartsWith(sent[1], GetParam().ecb_prefix)) << sent[1];
}

// Once a token that takes the configured key is connected, SM4 runs on the host: OpenSSL's
// cipher text without a cipher command; SM1 still goes to the token.
TEST_F(CipherOnSimToken, Sm4RunsOnTheHostOnceBqirmIsSet) {
  Connect(true, {});
  ASSERT_EQ(bQIRM.load(), 1);
  ClearTrace("T");
  for (uint32_t alg : {SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM4_MAC}) {
    const bool ecb = alg == SGD_SM4_ECB;
    HANDLE h = Key(alg);
    const Bytes plain = Sequence(1000, 3);
    const Bytes cipher = Sm4(true, !ecb, kKey, kIv, Pkcs7(plain));
    ASSERT_EQ(SKF_EncryptInit(h, Param(1)), SAR_OK);
    EXPECT_EQ(EncryptOnce(h, plain, cipher.size()), cipher);
    EXPECT_EQ(EncryptParts(h, plain, 31), cipher);
    ASSERT_EQ(SKF_DecryptInit(h, Param(1)), SAR_OK);
    EXPECT_EQ(DecryptOnce(h, cipher), plain);
    EXPECT_EQ(DecryptParts(h, cipher, 500), plain);
  }
  EXPECT_EQ(CipherCommands(), 0u);
  HANDLE sm1 = Key(SGD_SM1_ECB);
  EXPECT_EQ(EncryptOnce(sm1, Sequence(32, 1), 32).size(), 32u);
  EXPECT_EQ(CipherCommands(), 2u) << "the probe and one piece";
}

}  // namespace
