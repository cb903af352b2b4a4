// The scratch private keys overwritten after an operation with a caller's key, against the
// scripted token: every one of the five RSA overwrites goes out whatever the chip answered the
// others, and a failing random source still overwrites (RSA with zeros, SM2 with the key 1).
// RAND_priv_bytes is wrapped (-Wl,--wrap) so that a test can make it fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/rsa/rsa_card.h"
#include "crypto/rsa/rsa_operations.h"
#include "crypto/sm2/sm2_card.h"
#include "scripted_token.h"

extern "C" int __real_RAND_priv_bytes(unsigned char *buf, int num);

namespace {

bool g_random_fails = false;

}  // namespace

extern "C" int __wrap_RAND_priv_bytes(unsigned char *buf, int num) {
  return g_random_fails ? 0 : __real_RAND_priv_bytes(buf, num);
}

namespace {

std::string HexOf(const Bytes &bytes) {
  return HexText(bytes, true);
}

class ScratchScrubTest : public ScriptedTokenTest {
 protected:
  // Every command answers 9000 and as many bytes as a short Le asks for, but the refused-th
  // (1-based), which answers 6581.
  void SetUp() override {
    ScriptedTokenTest::SetUp();
    g_random_fails = false;
    Token().respond = [this](const Bytes &apdu) -> ScriptedResponse {
      if (++count_ == refused_) return {{}, 0x6581};
      const bool op = apdu.size() > 5 && (apdu[1] == 0xF6 || apdu[1] == 0xF8 || apdu[1] == 0x3C);
      return {op ? Bytes(apdu.back(), 0x01) : Bytes(), 0x9000};
    };
  }
  void TearDown() override { g_random_fails = false; }

  std::vector<std::string> SentHex() const {
    std::vector<std::string> out;
    for (const Bytes &apdu : Sent()) out.push_back(HexOf(apdu));
    return out;
  }

  uint32_t count_ = 0;
  uint32_t refused_ = 0;
};

RsaPrivateRecord Pair1024() {
  RsaPrivateRecord pair = {};
  pair.bits = 1024;
  for (uint32_t i = 0; i < 128; ++i) pair.n[i] = static_cast<uint8_t>(0xC0 + i);
  pair.e[1] = 0x01;
  pair.e[3] = 0x01;
  for (uint8_t *part : {pair.p, pair.q, pair.qinv, pair.dp, pair.dq}) memset(part, 0x5A, 64);
  return pair;
}

// The RSA operation of 1024 bits: SELECT 0001, e, n, the trial, SELECT 0002, five parts, the
// operation, then the five overwrites as commands 12 to 16.
int32_t RunRsa(DEVHANDLE dev) {
  const Bytes in(128, 0x02);
  uint8_t out[256];
  uint32_t len = 0;
  return ZQ_ExtRsaPriKeyOperation(dev, Pair1024(), in.data(), 128, out, &len);
}

TEST_F(ScratchScrubTest, EveryRsaOverwriteGoesOutWhateverTheOthersGot) {
  for (uint32_t refused = 12; refused <= 16; ++refused) {
    SCOPED_TRACE(refused);
    ScriptedToken_Install();
    SetUp();
    refused_ = refused;
    EXPECT_EQ(RunRsa(handle_), 0);
    const auto sent = SentHex();
    ASSERT_EQ(sent.size(), 16u);
    for (size_t i = 11; i < 16; ++i) {
      EXPECT_EQ(sent[i].substr(0, 10), "80D2A00" + std::to_string(i - 8) + "40") << i;
      EXPECT_NE(sent[i], sent[i - 6]) << i;
    }
  }
}

TEST_F(ScratchScrubTest, WithoutRandomBytesTheRsaPartsAreOverwrittenWithZeros) {
  g_random_fails = true;
  EXPECT_EQ(RunRsa(handle_), 0);
  const auto sent = SentHex();
  ASSERT_EQ(sent.size(), 16u);
  for (size_t i = 11; i < 16; ++i) {
    EXPECT_EQ(sent[i], "80D2A00" + std::to_string(i - 8) + "40" + HexOf(Bytes(64, 0))) << i;
  }
}

TEST_F(ScratchScrubTest, WithoutRandomBytesTheSm2KeyIsOverwrittenWithOne) {
  const Bytes priv(32, 0x33), digest(32, 0x44);
  Bytes one(32, 0);
  one[31] = 1;
  const std::string overwrite = "8036A00120" + HexOf(one);
  uint32_t len = 0;
  g_random_fails = true;
  EXPECT_EQ(ZQ_ExtEccSign(handle_, priv.data(), 32, digest.data(), 32, nullptr, &len), 0);
  EXPECT_EQ(SentHex().back(), overwrite);
  ScriptedToken_ClearSent();
  // A decryption that the chip refuses in both orders.
  refused_ = count_ + 3;
  Bytes cipher(112, 0x07);
  EXPECT_EQ(ZQ_ExtEccDecrypt(handle_, priv.data(), 32, cipher.data(), 112, nullptr, &len), -1);
  const auto sent = SentHex();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent.back(), overwrite);
}

}  // namespace
