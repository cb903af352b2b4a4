#include "algorithms/sm3.h"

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
  SM3Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  EXPECT_EQ(ctx.count[0], 16u);
  EXPECT_EQ(ctx.count[1], 6u);
}

}  // namespace
