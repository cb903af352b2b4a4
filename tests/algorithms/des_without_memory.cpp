// DES when no memory can be had: this program puts a calloc of its own in front of the C
// library's, one that fails on demand and counts its calls, so that a DES that took working
// memory from the heap would show it (a failed block leaves its output unwritten).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "algorithms/des.h"

namespace {

std::atomic<bool> g_calloc_fails{false};
std::atomic<long> g_calloc_calls{0};

}  // namespace

// Built on malloc, which stays the C library's; refuses every request while g_calloc_fails.
extern "C" void *calloc(size_t count, size_t size) {
  g_calloc_calls.fetch_add(1);
  if (g_calloc_fails.load()) return nullptr;
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  void *p = malloc(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

namespace {

// Makes calloc fail for the life of a test.
class WithoutCalloc : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calloc_calls.store(0);
    g_calloc_fails.store(true);
  }
  void TearDown() override { g_calloc_fails.store(false); }
};

const uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
const uint8_t kPlain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kCipher[8] = {0x85, 0xe8, 0x13, 0x54, 0x0f, 0x0a, 0xb4, 0x05};

TEST_F(WithoutCalloc, BlocksAreStillRightAndTakeNoMemory) {
  uint8_t out[8] = {};
  DesEncrypt(kPlain, out, kKey);
  EXPECT_EQ(memcmp(out, kCipher, 8), 0);
  memset(out, 0, sizeof out);
  DesDecrypt(kCipher, out, kKey);
  EXPECT_EQ(memcmp(out, kPlain, 8), 0);
  EXPECT_EQ(g_calloc_calls.load(), 0);
}

// MAC algorithm 1 over eight zero bytes and one block is E_K1 of that block.
TEST_F(WithoutCalloc, MacIsStillRight) {
  uint8_t data[16] = {};
  memcpy(data + 8, kPlain, 8);
  uint8_t key[16] = {};
  memcpy(key, kKey, 8);
  uint8_t mac[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(DesMac(data, sizeof data, mac, key, 1), 0);
  EXPECT_EQ(memcmp(mac, kCipher, 4), 0);
  EXPECT_EQ(memcmp(mac + 4, "\0\0\0\0", 4), 0);
  EXPECT_EQ(g_calloc_calls.load(), 0);
}

}  // namespace
