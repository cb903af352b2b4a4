// DES takes no memory from the heap, so no allocation failure can spoil a block. This program
// puts a calloc of its own in front of the C library's, one that fails on demand and counts its
// calls (a DES that took its working memory from calloc would leave its output unwritten). Under
// AddressSanitizer, whose allocator must stay whole, the sanitizer's allocation hook counts every
// allocation instead, and calloc keeps working.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "algorithms/des.h"

namespace {

std::atomic<bool> g_calloc_fails{false};
std::atomic<long> g_allocations{0};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {

void CountAllocation(const volatile void *, size_t) {
  g_allocations.fetch_add(1);
}

void IgnoreFree(const volatile void *) {}

const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);

}  // namespace
#else
// Built on malloc, which stays the C library's; refuses every request while g_calloc_fails.
extern "C" void *calloc(size_t count, size_t size) {
  g_allocations.fetch_add(1);
  if (g_calloc_fails.load()) return nullptr;
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  void *p = malloc(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}
#endif

namespace {

// Makes calloc fail while the DES routines run, and counts what they asked for.
class WithoutCalloc : public ::testing::Test {
 protected:
  void Begin() {
    g_allocations.store(0);
    g_calloc_fails.store(true);
  }
  long End() {
    g_calloc_fails.store(false);
    return g_allocations.load();
  }
};

const uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
const uint8_t kPlain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kCipher[8] = {0x85, 0xe8, 0x13, 0x54, 0x0f, 0x0a, 0xb4, 0x05};

TEST_F(WithoutCalloc, BlocksAreStillRightAndTakeNoMemory) {
  uint8_t encrypted[8] = {};
  uint8_t decrypted[8] = {};
  Begin();
  DesEncrypt(kPlain, encrypted, kKey);
  DesDecrypt(kCipher, decrypted, kKey);
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(memcmp(encrypted, kCipher, 8), 0);
  EXPECT_EQ(memcmp(decrypted, kPlain, 8), 0);
}

// MAC algorithm 1 over eight zero bytes and one block is E_K1 of that block.
TEST_F(WithoutCalloc, MacIsStillRight) {
  uint8_t data[16] = {};
  memcpy(data + 8, kPlain, 8);
  uint8_t key[16] = {};
  memcpy(key, kKey, 8);
  uint8_t mac[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  Begin();
  const int32_t result = DesMac(data, sizeof data, mac, key, 1);
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(memcmp(mac, kCipher, 4), 0);
  EXPECT_EQ(memcmp(mac + 4, "\0\0\0\0", 4), 0);
}

}  // namespace
