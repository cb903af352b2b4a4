/*
 * Checks MD5 against known digests and against OpenSSL, then its helper routines on their own.
 * Each message of the OpenSSL comparison is hashed in one call and again through init, updates in
 * random pieces and final; both ways must give the same digest. The lengths sit around the padding
 * and block limits, where buffering is most likely to go wrong.
 */
#include "algorithms/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "hash_test_support.h"

namespace {

using hash_test::Bytes;

TEST(MD5Digest, ReferenceSuiteWritesSixteenBytes) {
  struct Case {
    std::string message;
    const char *digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) {
    const auto data = Bytes(c.message);
    const auto digest = hash_test::GuardedOutput(
        16, [&](uint8_t *out) { MD5Digest(data.data(), uint32_t(data.size()), out); });
    EXPECT_EQ(HexText(digest), c.digest) << '"' << c.message << '"';
  }
}

TEST(MD5, MatchesOpenSslAroundBlockBoundaries) {
  for (size_t len : hash_test::BoundaryLengths()) {
    SCOPED_TRACE("length " + std::to_string(len));
    const auto data = hash_test::RandomBytes(len, uint32_t(len) + 200);
    const auto expected = HexText(hash_test::EvpDigest(EVP_md5(), data));

    std::vector<uint8_t> digest(16);
    MD5Digest(data.data(), uint32_t(data.size()), digest.data());
    EXPECT_EQ(HexText(digest), expected);

    // Each seed cuts the message at other places. FeedInPieces ends with an update of length 0,
    // which must change nothing; for the empty message that is the only update.
    for (uint32_t seed : {7u, 8u, 9u}) {
      MD5Context ctx;
      MD5Init(&ctx);
      hash_test::FeedInPieces(data, seed,
                              [&](const uint8_t *p, uint32_t n) { MD5Update(&ctx, p, n); });
      MD5Final(digest.data(), &ctx);
      EXPECT_EQ(HexText(digest), expected) << "pieces with seed " << seed;
    }
  }
}

TEST(MD5, FinalWritesTheDigestOnlyAndWipesTheContext) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  const auto digest = hash_test::GuardedOutput(16, [&](uint8_t *out) { MD5Final(out, &ctx); });
  EXPECT_EQ(HexText(digest), "900150983cd24fb0d6963f7d28e17f72");
  // Looks at the whole structure, not only the digest state, so nothing of the message may stay in
  // it.
  EXPECT_TRUE(hash_test::AllZero(&ctx, sizeof ctx));
}

TEST(MD5, WordsAreLittleEndian) {
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  uint32_t words[2] = {0, 0};
  // The length counts bytes, not words: 8 fills both words.
  MD5Decode(words, bytes, 8);
  EXPECT_EQ(words[0], 0x04030201u);
  EXPECT_EQ(words[1], 0x08070605u);
  uint8_t back[8] = {0};
  MD5Encode(back, words, 8);
  EXPECT_EQ(HexText(back, 8), "0102030405060708");
}

TEST(MD5, MemsetAndMemcpyStayWithinTheirLength) {
  uint8_t buf[4] = {1, 2, 3, 4};
  MD5Memset(buf, 0xEE, 0);
  EXPECT_EQ(HexText(buf, 4), "01020304");
  // Starts at index 1, so the bytes on both sides, 01 and 04, must survive.
  MD5Memset(buf + 1, 0xEE, 2);
  EXPECT_EQ(HexText(buf, 4), "01eeee04");
  const uint8_t src[4] = {9, 8, 7, 6};
  // One byte short of the buffer: the last 04 has to stay.
  MD5Memcpy(buf, src, 3);
  EXPECT_EQ(HexText(buf, 4), "09080704");
}

}  // namespace
