#include "platform/secret.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

// Storage for one object of T, built in place and destroyed by hand, so that its bytes can be
// looked at after the destructor has run. The destructor runs out of line and the barriers keep
// the compiler from treating the bytes of an ended object as dead: what is seen is what the
// destructor left.
template <typename T>
struct Inspectable {
  alignas(T) unsigned char storage[sizeof(T)];

  explicit Inspectable(unsigned char fill) { memset(storage, fill, sizeof storage); }
  T *Build() { return new (storage) T(); }
  __attribute__((noinline)) static void Destroy(T *object) {
    object->~T();
    asm volatile("" : : "r"(object) : "memory");
  }
  bool AllZero() const {
    asm volatile("" : : "r"(storage) : "memory");
    for (unsigned char b : storage) {
      if (b != 0) return false;
    }
    return true;
  }
};

struct Record {
  uint32_t id;
  char pin[17];
  uint8_t key[16];
};

TEST(SecretArray, StartsZeroAndIsWipedByItsDestructor) {
  Inspectable<SecretBytes<48>> area(0xEE);
  SecretBytes<48> *secret = area.Build();
  EXPECT_TRUE(area.AllZero());
  EXPECT_EQ(secret->size(), 48u);
  EXPECT_EQ(static_cast<void *>(secret->data()), static_cast<void *>(area.storage));
  memset(secret->data(), 0xA5, secret->size());
  (*secret)[47] = 0x5A;
  EXPECT_FALSE(area.AllZero());
  Inspectable<SecretBytes<48>>::Destroy(secret);
  EXPECT_TRUE(area.AllZero());
}

TEST(SecretArray, WipesWiderElementsWhole) {
  Inspectable<SecretArray<uint32_t, 6>> area(0x11);
  SecretArray<uint32_t, 6> *schedule = area.Build();
  EXPECT_TRUE(area.AllZero());
  for (size_t i = 0; i < schedule->size(); ++i) (*schedule)[i] = 0xDEADBEEFu;
  Inspectable<SecretArray<uint32_t, 6>>::Destroy(schedule);
  EXPECT_TRUE(area.AllZero());
}

TEST(SecretValue, StartsZeroAndIsWipedByItsDestructor) {
  Inspectable<SecretValue<Record>> area(0xC3);
  SecretValue<Record> *record = area.Build();
  EXPECT_TRUE(area.AllZero());
  record->value.id = 7;
  memcpy(record->value.pin, "12345678", 9);
  memset(record->value.key, 0x77, sizeof record->value.key);
  Inspectable<SecretValue<Record>>::Destroy(record);
  EXPECT_TRUE(area.AllZero());
}

TEST(SecretWipe, ClearsExactlyTheGivenBytesAndIgnoresNothing) {
  unsigned char bytes[8];
  memset(bytes, 0x9C, sizeof bytes);
  Secret_Wipe(bytes + 2, 4);
  const unsigned char expected[8] = {0x9C, 0x9C, 0, 0, 0, 0, 0x9C, 0x9C};
  EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
  Secret_Wipe(nullptr, 4);
  Secret_Wipe(bytes, 0);
  EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(SecretHeap, GivesAZeroBufferOfTheAskedSize) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{300}, size_t{65536}}) {
    SecretHeap heap(n);
    ASSERT_TRUE(heap.ok()) << n;
    ASSERT_NE(heap.data(), nullptr) << n;
    EXPECT_EQ(heap.size(), n);
    size_t nonzero = 0;
    for (size_t i = 0; i < n; ++i) nonzero += heap.data()[i] != 0;
    EXPECT_EQ(nonzero, 0u) << n;
    memset(heap.data(), 0x42, heap.size());
  }
}

TEST(OsslHolders, FreeWhatTheyHoldOnEveryWayOut) {
  // The sanitizer build's leak check fails this test when a holder does not free its object.
  BignumPtr secret(BN_new());
  ASSERT_TRUE(secret);
  ASSERT_EQ(BN_set_word(secret.get(), 0xC0FFEE), 1);
  BnCtxPtr ctx(BN_CTX_new());
  EvpMdCtxPtr md(EVP_MD_CTX_new());
  EvpCipherCtxPtr cipher(EVP_CIPHER_CTX_new());
  EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
  ASSERT_TRUE(ctx && md && cipher && group);
  EcPointPtr point(EC_POINT_new(group.get()));
  EvpPkeyCtxPtr pkey_ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  ASSERT_TRUE(point && pkey_ctx);
  EvpPkeyPtr key(EVP_PKEY_new());
  EXPECT_TRUE(key);
}

}  // namespace
