// The temporary private key of an agreement leaves memory wiped: every block freed while its
// handle is closed is searched for the key. The test program routes free() through a check of its
// own (linked with --wrap=free), which sees each block before it goes back.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "crypto/sm2/agreement.h"
#include "scripted_token.h"
#include "services/containers/con_handle.h"
#include "skf.h"

namespace {

const Bytes kTempPub = Sequence(64, 0x10);
const Bytes kTempPriv = Sequence(32, 0xC0);

struct FreeWatch {
  bool on = false;
  size_t blocks = 0;  // freed blocks large enough for an agreement object
  bool key_seen = false;
};
FreeWatch g_watch;

}  // namespace

extern "C" void __real_free(void *p);

extern "C" void __wrap_free(void *p) {
  if (g_watch.on && p != nullptr) {
    const size_t n = malloc_usable_size(p);
    if (n >= sizeof(AgreementObject)) {
      ++g_watch.blocks;
      if (memmem(p, n, kTempPriv.data(), kTempPriv.size()) != nullptr) g_watch.key_seen = true;
    }
  }
  __real_free(p);
}

namespace {

class AgreementWipeTest : public ScriptedTokenTest {
 protected:
  void Watch(const std::function<void()> &step) {
    g_watch = FreeWatch{};
    g_watch.on = true;
    step();
    g_watch.on = false;
  }
};

// The check finds a key in a block freed unwiped.
TEST_F(AgreementWipeTest, TheWatchSeesAKeyFreedUnwiped) {
  void *block = malloc(sizeof(AgreementObject));
  ASSERT_NE(block, nullptr);
  memset(block, 0, sizeof(AgreementObject));
  memcpy(static_cast<uint8_t *>(block) + offsetof(AgreementObject, TempPriKey), kTempPriv.data(),
         32);
  // Through a pointer the compiler cannot see through, so that the block is really freed.
  void (*volatile release)(void *) = free;
  Watch([&] { release(block); });
  EXPECT_EQ(g_watch.blocks, 1u);
  EXPECT_TRUE(g_watch.key_seen);
}

// The sponsor's first step keeps the token's temporary key behind the handle; closing the handle
// frees its object with the key wiped.
TEST_F(AgreementWipeTest, ClosingTheHandleWipesTheTemporaryKey) {
  HCONTAINER con = ConHandle_Make(0xDF11, handle_, "App", "Con");
  ASSERT_NE(con, nullptr);
  Answer({}, 0x9000);         // SELECT MF
  Answer({}, 0x9000);         // the temporary pair
  Answer(kTempPub, 0x9000);   // its public key
  Answer(kTempPriv, 0x9000);  // its private key
  ECCPUBLICKEYBLOB temp;
  BYTE id[16] = {1};
  HANDLE agreement = nullptr;
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(con, SGD_SM4_ECB, &temp, id, 16, &agreement), SAR_OK);
  AgreementObject object;
  ASSERT_TRUE(Agreement_Get(agreement, &object));
  ASSERT_EQ(Bytes(object.TempPriKey, object.TempPriKey + 32), kTempPriv);
  memset(&object, 0, sizeof object);
  Watch([&] { EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK); });
  EXPECT_GE(g_watch.blocks, 1u);
  EXPECT_FALSE(g_watch.key_seen);
  EXPECT_FALSE(Agreement_Get(agreement, &object));
  EXPECT_TRUE(ConHandle_Close(con));
}

}  // namespace
