// Helpers shared by the hash tests: seeded random messages, OpenSSL's digests as the
// reference, feeding a message in random-sized pieces and guard bytes around an output.
#ifndef ZERB_TESTS_ALGORITHMS_HASH_TEST_SUPPORT_H
#define ZERB_TESTS_ALGORITHMS_HASH_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hex.h"

namespace hash_test {

inline std::vector<uint8_t> Bytes(const std::string &s) {
  return {s.begin(), s.end()};
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(byte(rng));
  return v;
}

// Message lengths on both sides of the padding limit (56) and of one and two blocks, and longer.
inline const std::vector<size_t> &BoundaryLengths() {
  static const std::vector<size_t> lengths = {0,   1,   55,  56,  57,  63,   64,      65,
                                              119, 120, 127, 128, 129, 1000, 4096 + 7};
  return lengths;
}

inline std::vector<uint8_t> EvpDigest(const EVP_MD *md, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

// Calls update(pointer, length) over the whole message in random pieces of 0 to 130 bytes; about
// one call in six has length 0.
template <typename Update>
void FeedInPieces(const std::vector<uint8_t> &data, uint32_t seed, Update update) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> size(0, 130);
  std::uniform_int_distribution<int> empty(0, 5);
  size_t at = 0;
  while (at < data.size()) {
    size_t n = empty(rng) == 0 ? 0 : size(rng);
    if (n > data.size() - at) n = data.size() - at;
    update(data.data() + at, uint32_t(n));
    at += n;
  }
  update(data.data() + at, 0);
}

// Calls update(pointer, length) over the whole message in pieces whose sizes run through the
// cycle given, the last one cut short.
template <typename Update>
void FeedInCycle(const std::vector<uint8_t> &data, const std::vector<size_t> &sizes,
                 Update update) {
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    update(data.data() + at, uint32_t(n));
    at += n;
  }
}

// Runs write(out) on n bytes between guard bytes, checks that the guards are untouched and returns
// the n bytes.
template <typename Write>
std::vector<uint8_t> GuardedOutput(size_t n, Write write) {
  constexpr size_t kGuard = 16;
  constexpr uint8_t kGuardByte = 0xA5;
  std::vector<uint8_t> buf(n + 2 * kGuard, kGuardByte);
  write(buf.data() + kGuard);
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buf[i], kGuardByte) << "byte written " << kGuard - i << " before the output";
    EXPECT_EQ(buf[kGuard + n + i], kGuardByte) << "byte written " << i << " past the output";
  }
  return {buf.begin() + kGuard, buf.begin() + kGuard + n};
}

// True when all n bytes at p are zero.
inline bool AllZero(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

}  // namespace hash_test

#endif
