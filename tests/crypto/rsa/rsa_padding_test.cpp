// PKCS#1 v1.5 blocks: what is built for the largest data of each key size, and the strict checks
// of removal (byte 0, the block type, the filler, the separator's place), which no raw result of
// the chip or forged signature passes by accident.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/rsa/rsa_padding.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Data(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0x30 + i);
  return out;
}

// 00 type, filler, 00 at separator, then data up to k bytes.
Bytes Block(uint32_t k, uint8_t type, uint8_t filler, uint32_t separator) {
  Bytes block(k, filler);
  block[0] = 0x00;
  block[1] = type;
  block[separator] = 0x00;
  for (uint32_t i = separator + 1; i < k; ++i) block[i] = static_cast<uint8_t>(i);
  return block;
}

TEST(Pkcs1Pad, LargestDataOfEachSizeGetsEightFillerBytes) {
  for (const uint32_t k : {128u, 256u}) {
    SCOPED_TRACE(k);
    const Bytes data = Data(k - 11);
    Bytes block(k, 0xEE);
    ASSERT_EQ(Pkcs1_PadSign(block.data(), data.data(), k - 11, k), 0);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 11),
              (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(Bytes(block.begin() + 11, block.end()), data);
    // One byte more does not fit, and nothing is written.
    const Bytes more = Data(k - 10);
    Bytes untouched(k, 0xEE);
    EXPECT_EQ(Pkcs1_PadSign(untouched.data(), more.data(), k - 10, k), -1);
    EXPECT_EQ(Pkcs1_PadEncrypt(untouched.data(), more.data(), k - 10, k), -1);
    EXPECT_EQ(untouched, Bytes(k, 0xEE));
  }
}

TEST(Pkcs1Pad, EncryptionFillerIsNonzeroAndFresh) {
  const Bytes data = Data(16);
  Bytes first(128), second(128);
  ASSERT_EQ(Pkcs1_PadEncrypt(first.data(), data.data(), 16, 128), 0);
  ASSERT_EQ(Pkcs1_PadEncrypt(second.data(), data.data(), 16, 128), 0);
  EXPECT_EQ(first[0], 0x00);
  EXPECT_EQ(first[1], 0x02);
  for (size_t i = 2; i < 128 - 17; ++i) EXPECT_NE(first[i], 0x00) << i;
  EXPECT_EQ(first[128 - 17], 0x00);
  EXPECT_EQ(Bytes(first.end() - 16, first.end()), data);
  EXPECT_NE(first, second);
  uint32_t len = 0;
  Bytes out(128);
  ASSERT_EQ(Pkcs1_UnpadEncrypt(out.data(), &len, first.data(), 128, 128), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + len), data);
}

TEST(Pkcs1Pad, SizesOutsideTheBuffersAreRefused) {
  Bytes block(1024, 0xEE);
  const Bytes data = Data(1);
  uint32_t len = 77;
  for (const uint32_t k : {0u, 2u, 10u, 257u, 512u, 1024u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Pkcs1_PadSign(block.data(), data.data(), 0, k), -1);
    EXPECT_EQ(Pkcs1_PadEncrypt(block.data(), data.data(), 0, k), -1);
    EXPECT_EQ(Pkcs1_UnpadSign(block.data(), &len, block.data(), k, k), -1);
    EXPECT_EQ(Pkcs1_UnpadEncrypt(block.data(), &len, block.data(), k, k), -1);
  }
  EXPECT_EQ(block, Bytes(1024, 0xEE));
  EXPECT_EQ(len, 77u);
  // A data length with the top bit set is too long, never negative.
  EXPECT_EQ(Pkcs1_PadSign(block.data(), data.data(), 0x80000000u, 128), -1);
  EXPECT_EQ(Pkcs1_PadSign(block.data(), data.data(), 0xFFFFFFFFu, 256), -1);
  // The smallest block carries no data.
  ASSERT_EQ(Pkcs1_PadSign(block.data(), nullptr, 0, 11), 0);
  ASSERT_EQ(Pkcs1_UnpadSign(block.data() + 100, &len, block.data(), 11, 11), 0);
  EXPECT_EQ(len, 0u);
}

struct UnpadCase {
  const char *name;
  Bytes block;
  uint32_t k;
  bool sign;     // type 01 removal, else type 02
  int32_t data;  // data length taken, or -1 for a refusal
};

std::vector<UnpadCase> UnpadCases() {
  auto with = [](Bytes block, size_t at, uint8_t value) {
    block[at] = value;
    return block;
  };
  return {
      {"SignSeparatorAt10", Block(128, 0x01, 0xFF, 10), 128, true, 117},
      {"SignSeparatorAt9", Block(128, 0x01, 0xFF, 9), 128, true, -1},
      {"SignSeparatorLast", Block(128, 0x01, 0xFF, 127), 128, true, 0},
      {"SignNoSeparator", Bytes{with(Block(128, 0x01, 0xFF, 127), 127, 0xFF)}, 128, true, -1},
      {"SignByte0Not00", with(Block(128, 0x01, 0xFF, 10), 0, 0x01), 128, true, -1},
      {"SignFillerNotFF", with(Block(128, 0x01, 0xFF, 20), 15, 0xFE), 128, true, -1},
      {"SignType02", Block(128, 0x02, 0x5A, 10), 128, true, -1},
      {"Sign2048SeparatorAt10", Block(256, 0x01, 0xFF, 10), 256, true, 245},
      {"Sign2048SeparatorAt9", Block(256, 0x01, 0xFF, 9), 256, true, -1},
      {"SignShortBlock", Block(127, 0x01, 0xFF, 10), 128, true, -1},
      {"EncryptSeparatorAt10", Block(128, 0x02, 0x5A, 10), 128, false, 117},
      {"EncryptSeparatorAt9", Block(128, 0x02, 0x5A, 9), 128, false, -1},
      {"EncryptZeroInFiller", with(Block(128, 0x02, 0x5A, 40), 6, 0x00), 128, false, -1},
      {"EncryptByte0Not00", with(Block(256, 0x02, 0x5A, 200), 0, 0x02), 256, false, -1},
      {"EncryptType01", Block(256, 0x01, 0xFF, 200), 256, false, -1},
      {"Encrypt2048SeparatorAt10", Block(256, 0x02, 0x5A, 10), 256, false, 245},
      {"Encrypt2048SeparatorAt9", Block(256, 0x02, 0x5A, 9), 256, false, -1},
  };
}

TEST(Pkcs1Unpad, OnlyWellFormedBlocksPass) {
  for (const UnpadCase &c : UnpadCases()) {
    SCOPED_TRACE(c.name);
    Bytes out(256, 0xEE);
    uint32_t len = 999;
    const uint32_t block_len = static_cast<uint32_t>(c.block.size());
    const int32_t result =
        c.sign ? Pkcs1_UnpadSign(out.data(), &len, c.block.data(), block_len, c.k)
               : Pkcs1_UnpadEncrypt(out.data(), &len, c.block.data(), block_len, c.k);
    if (c.data < 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(len, 999u);
      EXPECT_EQ(out, Bytes(256, 0xEE));
      continue;
    }
    ASSERT_EQ(result, 0);
    ASSERT_EQ(len, static_cast<uint32_t>(c.data));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(c.block.end() - len, c.block.end()));
  }
}

// Random results of the raw private operation, as a key of the wrong pair gives them: with byte 0
// unchecked about one in 700 would pass as a type 02 block; with every rule, one in about 180000.
TEST(Pkcs1Unpad, RandomResultsAlmostNeverPass) {
  std::mt19937 rng(20240601);
  int passed = 0;
  for (int i = 0; i < 70000; ++i) {
    Bytes block(128);
    for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
    Bytes out(128);
    uint32_t len = 0;
    if (Pkcs1_UnpadEncrypt(out.data(), &len, block.data(), 128, 128) == 0) ++passed;
  }
  EXPECT_LE(passed, 3);
}

}  // namespace
