/*
 * Checks the SM3 routines by running SM3Init, SM3Update and SM3Final in that order and comparing
 * digests with fixed values and with OpenSSL's. Messages go in whole and in pieces, since the cuts
 * must not change the digest. The plain tests use whichever form is active, while the Sm3Forms
 * suite holds the routines to one form through SM3UseForm. That choice outlasts a test, so the
 * fixture has to undo it.
 */
#include "algorithms/sm3.h"
#include "algorithms/sm3_forms.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "hash_test_support.h"

namespace {

using hash_test::Bytes;

std::vector<uint8_t> Sm3(const std::vector<uint8_t> &data) {
  SM3Context ctx;
  SM3Init(&ctx);
  // The length is narrowed to 32 bits, so a message must stay below 4 GiB. An empty vector may
  // pass a null pointer with length 0.
  SM3Update(&ctx, data.data(), uint32_t(data.size()));
  std::vector<uint8_t> digest(32);
  SM3Final(&ctx, digest.data());
  return digest;
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Sm3, StandardExamples) {
  EXPECT_EQ(HexText(Sm3(Bytes("abc"))),
            "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  // 16 times 4 bytes fill one 64-byte block exactly, so the padding takes a second block of its
  // own.
  EXPECT_EQ(HexText(Sm3(Bytes(Repeat("abcd", 16)))),
            "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(Sm3, MatchesOpenSslAroundBlockBoundaries) {
  for (size_t len : hash_test::BoundaryLengths()) {
    SCOPED_TRACE("length " + std::to_string(len));
    const auto data = hash_test::RandomBytes(len, uint32_t(len) + 1);
    const auto expected = hash_test::EvpDigest(EVP_sm3(), data);
    EXPECT_EQ(HexText(Sm3(data)), HexText(expected));
    for (uint32_t seed : {7u, 8u, 9u}) {
      SM3Context ctx;
      SM3Init(&ctx);
      hash_test::FeedInPieces(data, seed,
                              [&](const uint8_t *p, uint32_t n) { SM3Update(&ctx, p, n); });
      std::vector<uint8_t> digest(32);
      SM3Final(&ctx, digest.data());
      EXPECT_EQ(HexText(digest), HexText(expected)) << "pieces with seed " << seed;
    }
  }
}

TEST(Sm3, FinalWritesTheDigestOnlyAndWipesTheContext) {
  SM3Context ctx;
  SM3Init(&ctx);
  SM3Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  const auto digest = hash_test::GuardedOutput(32, [&](uint8_t *out) { SM3Final(&ctx, out); });
  EXPECT_EQ(HexText(digest), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  EXPECT_TRUE(hash_test::AllZero(&ctx, sizeof ctx));
}

// The round constants live in the context, so a spent context hashes no more SM3 until SM3Init
// fills them again; SM3Init needs nothing else from the context it is given.
TEST(Sm3, SpentContextNeedsInit) {
  const auto expected = Sm3(Bytes("abc"));
  SM3Context ctx;
  // With every byte set beforehand, a field that SM3Init left alone would spoil the digest.
  memset(&ctx, 0xFF, sizeof ctx);
  SM3Init(&ctx);
  SM3Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  std::vector<uint8_t> digest(32);
  SM3Final(&ctx, digest.data());
  EXPECT_EQ(HexText(digest), HexText(expected));

  SM3Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  SM3Final(&ctx, digest.data());
  EXPECT_NE(HexText(digest), HexText(expected));

  SM3Init(&ctx);
  SM3Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  SM3Final(&ctx, digest.data());
  EXPECT_EQ(HexText(digest), HexText(expected));
}

TEST(Sm3, BitCountCarriesIntoTheHighHalf) {
  SM3Context ctx;
  SM3Init(&ctx);
  ctx.count[0] = 0xFFFFFFF8;  // one byte short of 2^29 bytes
  ctx.count[1] = 5;
  // Three bytes add 24 bits: 0xFFFFFFF8 + 24 = 0x100000010, which leaves 16 in the low half and
  // carries 5 to 6.
  SM3Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  EXPECT_EQ(ctx.count[0], 16u);
  EXPECT_EQ(ctx.count[1], 6u);
}

// The parameter is an id and not a form pointer, so a form the processor lacks still has a named
// test to skip.
enum class SM3FormId { kPortable, kVector };

const SM3Form *FormOf(SM3FormId id) {
  return id == SM3FormId::kVector ? SM3VectorForm() : SM3PortableForm();
}

std::string FormName(const testing::TestParamInfo<SM3FormId> &info) {
  return info.param == SM3FormId::kVector ? "Vector" : "Portable";
}

// Runs a test with the routines held to one form (skipped where the processor lacks it), and lets
// them choose again afterwards.
class Sm3Forms : public testing::TestWithParam<SM3FormId> {
 protected:
  void SetUp() override {
    const SM3Form *form = FormOf(GetParam());
    // The skip returns from SetUp here. Going on with null would let the routines choose for
    // themselves, and the test would run another form under this name.
    if (form == nullptr) GTEST_SKIP() << "this processor lacks AVX-512 VL or BMI2";
    SM3UseForm(form);
    ASSERT_EQ(SM3ActiveForm(), form);
  }
  void TearDown() override { SM3UseForm(nullptr); }
};

INSTANTIATE_TEST_SUITE_P(Each, Sm3Forms, testing::Values(SM3FormId::kPortable, SM3FormId::kVector),
                         FormName);

// The digest of the message fed in pieces whose sizes run through the cycle given.
std::string InPieces(const std::vector<uint8_t> &data, const std::vector<size_t> &sizes) {
  SM3Context ctx;
  SM3Init(&ctx);
  hash_test::FeedInCycle(data, sizes, [&](const uint8_t *p, uint32_t n) { SM3Update(&ctx, p, n); });
  std::vector<uint8_t> digest(32);
  SM3Final(&ctx, digest.data());
  return HexText(digest);
}

TEST_P(Sm3Forms, EveryLengthUpTo300MatchesOpenSsl) {
  const auto message = hash_test::RandomBytes(300, 303);
  // Starts at the empty message and crosses 55 to 56 bytes, where the 0x80 byte and the eight-byte
  // length stop fitting in the same block.
  for (size_t len = 0; len <= message.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    const std::vector<uint8_t> data(message.begin(), message.begin() + long(len));
    const auto expected = HexText(hash_test::EvpDigest(EVP_sm3(), data));
    EXPECT_EQ(HexText(Sm3(data)), expected);
    // The first pieces end at 1, 4, 67 and 196 bytes, so the third completes a block begun by
    // earlier ones and leaves 3 bytes over.
    EXPECT_EQ(InPieces(data, {1, 3, 63, 129, 7, 65}), expected) << "in odd pieces";
    // The first size runs from 1 to 7 and shifts the 64-byte piece off the block boundary; the 0
    // asks for an empty piece.
    EXPECT_EQ(InPieces(data, {len % 7 + 1, 64, 0, 131}), expected) << "in other pieces";
  }
}

TEST_P(Sm3Forms, OneMebibyteMatchesOpenSsl) {
  const auto data = hash_test::RandomBytes(1 << 20, 1025);
  const auto expected = HexText(hash_test::EvpDigest(EVP_sm3(), data));
  EXPECT_EQ(HexText(Sm3(data)), expected);
  // After the 1-byte piece, 323 bytes complete a block with 63, then give four whole blocks and 4
  // bytes over.
  EXPECT_EQ(InPieces(data, {1, 64 * 5 + 3, 7, 64 * 40 + 1, 127, 65535}), expected) << "in pieces";
}

TEST(Sm3FormChoice, TheVectorFormWhereTheProcessorHasIt) {
  SM3UseForm(nullptr);
  const SM3Form *vector = SM3VectorForm();
  // Forms are compared by address, so each getter has to return the same pointer on every call.
  EXPECT_EQ(SM3ActiveForm(), vector != nullptr ? vector : SM3PortableForm());
}

}  // namespace
