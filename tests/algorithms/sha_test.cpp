/*
 * Checks SHA-1 and SHA-256 against published example digests and against OpenSSL, both in one call
 * and through Init, Update and Final with the message cut at varying places. Outputs often sit
 * between guard bytes, so a write outside the digest fails as well. The parameterized tests hold
 * SHA-256 to one form at a time through a setting that lies outside any context, which is why the
 * fixture resets it after each test. The last test checks which form is picked when none is set.
 */
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "algorithms/sha256_forms.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "hash_test_support.h"

namespace {

using hash_test::Bytes;

// These 56 bytes fit one block, but the padding byte and the 8-byte length do not (56 + 1 + 8 =
// 65), so the padding spills into a second block.
const std::string kTwoBlockMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
const std::string kMillionA(1000000, 'a');

// Refers to its message instead of copying it, so the strings must outlive the table.
struct Example {
  const std::string &message;
  const char *sha1;
  const char *sha256;
};

const std::string kEmpty;
const std::string kAbc = "abc";

const Example kExamples[] = {
    {kEmpty, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {kTwoBlockMessage, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Digest, StandardExamplesWithLength32) {
  for (const auto &ex : kExamples) {
    SCOPED_TRACE("message of " + std::to_string(ex.message.size()) + " bytes");
    const auto data = Bytes(ex.message);
    uint32_t out_len = 0;
    const auto digest = hash_test::GuardedOutput(32, [&](uint8_t *out) {
      EXPECT_EQ(Sha256Digest(data.data(), uint32_t(data.size()), out, &out_len), 0);
    });
    EXPECT_EQ(HexText(digest), ex.sha256);
    EXPECT_EQ(out_len, 32u);
  }
}

TEST(Sha1Digest, StandardExamplesWithLength20) {
  for (const auto &ex : kExamples) {
    SCOPED_TRACE("message of " + std::to_string(ex.message.size()) + " bytes");
    const auto data = Bytes(ex.message);
    uint32_t out_len = 0;
    const auto digest = hash_test::GuardedOutput(20, [&](uint8_t *out) {
      EXPECT_EQ(Sha1Digest(data.data(), uint32_t(data.size()), out, &out_len), 0);
    });
    EXPECT_EQ(HexText(digest), ex.sha1);
    EXPECT_EQ(out_len, 20u);
  }
}

// Null data is accepted when the length is 0, and the digest is still written in full.
TEST(Sha1Digest, EmptyMessageWithoutData) {
  uint8_t out[20];
  uint32_t out_len = 0;
  ASSERT_EQ(Sha1Digest(nullptr, 0, out, &out_len), 0);
  EXPECT_EQ(HexText(out, sizeof out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(out_len, 20u);
}

TEST(Sha256, MatchesOpenSslAroundBlockBoundaries) {
  for (size_t len : hash_test::BoundaryLengths()) {
    SCOPED_TRACE("length " + std::to_string(len));
    // The seed follows from the length, so a failing length fails again with the same bytes.
    const auto data = hash_test::RandomBytes(len, uint32_t(len) + 100);
    const auto expected = HexText(hash_test::EvpDigest(EVP_sha256(), data));

    std::vector<uint8_t> digest(32);
    uint32_t out_len = 0;
    Sha256Digest(data.data(), uint32_t(data.size()), digest.data(), &out_len);
    EXPECT_EQ(HexText(digest), expected);

    for (uint32_t seed : {7u, 8u, 9u}) {
      Sha256Context ctx;
      Sha256Init(&ctx);
      // The seed moves the cuts between pieces. A closing call of length 0 is made even for the
      // empty message, so Update runs at least once.
      hash_test::FeedInPieces(data, seed,
                              [&](const uint8_t *p, uint32_t n) { Sha256Update(&ctx, p, n); });
      Sha256Final(digest.data(), &ctx);
      EXPECT_EQ(HexText(digest), expected) << "pieces with seed " << seed;
    }
  }
}

TEST(Sha1, InPartsMatchesOpenSslAroundBlockBoundaries) {
  for (size_t len : hash_test::BoundaryLengths()) {
    SCOPED_TRACE("length " + std::to_string(len));
    const auto data = hash_test::RandomBytes(len, uint32_t(len) + 200);
    const auto expected = HexText(hash_test::EvpDigest(EVP_sha1(), data));
    for (uint32_t seed : {7u, 8u, 9u}) {
      Sha1Context ctx;
      ASSERT_EQ(Sha1Init(&ctx), 0);
      // An ASSERT inside the lambda leaves only the lambda; the test goes on to the digest
      // comparison.
      hash_test::FeedInPieces(
          data, seed, [&](const uint8_t *p, uint32_t n) { ASSERT_EQ(Sha1Update(&ctx, p, n), 0); });
      // Sha1Final takes the context first, whereas Sha256Final takes the output first.
      const auto digest =
          hash_test::GuardedOutput(20, [&](uint8_t *out) { ASSERT_EQ(Sha1Final(&ctx, out), 0); });
      EXPECT_EQ(HexText(digest), expected) << "pieces with seed " << seed;
      // Sha1Final is expected to zero the whole context, so it needs Sha1Init before further use.
      EXPECT_TRUE(hash_test::AllZero(&ctx, sizeof ctx)) << "state left behind";
    }
  }
}

// A state copied byte for byte, as a digest object held in the handle registry is, goes on where
// the original stood.
TEST(Sha1, StateCopiedWholeContinues) {
  const auto data = hash_test::RandomBytes(300, 5);
  Sha1Context first;
  Sha1Init(&first);
  // 130 bytes are two blocks and 2 bytes over, so the copy has to carry a partly filled block as
  // well as the hash state.
  Sha1Update(&first, data.data(), 130);
  Sha1Context copy;
  memcpy(&copy, &first, sizeof copy);
  // Wiping the original shows that the copy does not lean on it, for instance through a pointer
  // into its buffer.
  explicit_bzero(&first, sizeof first);
  Sha1Update(&copy, data.data() + 130, 170);
  uint8_t out[20];
  ASSERT_EQ(Sha1Final(&copy, out), 0);
  EXPECT_EQ(HexText(out, sizeof out), HexText(hash_test::EvpDigest(EVP_sha1(), data)));
}

TEST(Sha256, FinalWritesTheDigestOnly) {
  Sha256Context ctx;
  Sha256Init(&ctx);
  Sha256Update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3);
  const auto digest = hash_test::GuardedOutput(32, [&](uint8_t *out) { Sha256Final(out, &ctx); });
  EXPECT_EQ(HexText(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

enum class Sha256FormId { kPortable, kSha };

// Null for kSha when the processor lacks the instructions.
const Sha256Form *FormOf(Sha256FormId id) {
  return id == Sha256FormId::kSha ? Sha256ShaForm() : Sha256PortableForm();
}

std::string FormName(const testing::TestParamInfo<Sha256FormId> &info) {
  return info.param == Sha256FormId::kSha ? "Sha" : "Portable";
}

// Runs a test with the routines held to one form (skipped where the processor lacks it), and lets
// them choose again afterwards.
class Sha256Forms : public testing::TestWithParam<Sha256FormId> {
 protected:
  void SetUp() override {
    const Sha256Form *form = FormOf(GetParam());
    // Null has to stop here: given to Sha256UseForm it would mean free choice, and the test would
    // pass without running the form it names.
    if (form == nullptr) GTEST_SKIP() << "this processor lacks the SHA-256 instructions";
    Sha256UseForm(form);
    ASSERT_EQ(Sha256ActiveForm(), form);
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so no form stays set for later
  // tests.
  void TearDown() override { Sha256UseForm(nullptr); }
};

INSTANTIATE_TEST_SUITE_P(Each, Sha256Forms,
                         testing::Values(Sha256FormId::kPortable, Sha256FormId::kSha), FormName);

std::string OneCall(const std::vector<uint8_t> &data, size_t len) {
  std::vector<uint8_t> digest(32);
  uint32_t out_len = 0;
  Sha256Digest(data.data(), uint32_t(len), digest.data(), &out_len);
  return HexText(digest);
}

// The digest of the message fed in pieces whose sizes run through the cycle given.
std::string InPieces(const std::vector<uint8_t> &data, const std::vector<size_t> &sizes) {
  Sha256Context ctx;
  Sha256Init(&ctx);
  hash_test::FeedInCycle(data, sizes,
                         [&](const uint8_t *p, uint32_t n) { Sha256Update(&ctx, p, n); });
  std::vector<uint8_t> digest(32);
  Sha256Final(digest.data(), &ctx);
  return HexText(digest);
}

TEST_P(Sha256Forms, EveryLengthUpTo300MatchesOpenSsl) {
  const auto message = hash_test::RandomBytes(300, 301);
  for (size_t len = 0; len <= message.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    // An exact-size copy, so that AddressSanitizer can notice a read past the message's end.
    const std::vector<uint8_t> data(message.begin(), message.begin() + long(len));
    const auto expected = HexText(hash_test::EvpDigest(EVP_sha256(), data));
    EXPECT_EQ(OneCall(data, len), expected);
    // The running totals 1, 4, 67, 196, 203, 268 never fall on a multiple of 64, so partial blocks
    // are carried from call to call.
    EXPECT_EQ(InPieces(data, {1, 3, 63, 129, 7, 65}), expected) << "in odd pieces";
    // The first size varies from 1 to 7 with the length. For 300 (300 % 7 + 1 = 7) the pieces are
    // 7, 64, 0, 131, 7, 64, 0 and 27, with an empty call in mid-message.
    EXPECT_EQ(InPieces(data, {len % 7 + 1, 64, 0, 131}), expected) << "in other pieces";
  }
}

TEST_P(Sha256Forms, OneMebibyteMatchesOpenSsl) {
  const auto data = hash_test::RandomBytes(1 << 20, 1024);
  const auto expected = HexText(hash_test::EvpDigest(EVP_sha256(), data));
  EXPECT_EQ(OneCall(data, data.size()), expected);
  // Sizes such as 323 and 2561 put several whole blocks into one call while earlier bytes are
  // still waiting, so the blocks start at uneven addresses within the message.
  EXPECT_EQ(InPieces(data, {1, 64 * 5 + 3, 7, 64 * 40 + 1, 127, 65535}), expected) << "in pieces";
}

TEST(Sha256FormChoice, TheSha256InstructionsWhereTheProcessorHasThem) {
  // Clears any form held before, so that the routines' own choice is what gets compared.
  Sha256UseForm(nullptr);
  const Sha256Form *sha = Sha256ShaForm();
  EXPECT_EQ(Sha256ActiveForm(), sha != nullptr ? sha : Sha256PortableForm());
}

}  // namespace
