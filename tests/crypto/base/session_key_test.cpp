// The session-key object: what a maker leaves in it, and its handle looked up by kind only.
#include "crypto/base/session_key.h"

#include <gtest/gtest.h>

#include <cstring>

#include "services/handles.h"

namespace {

const DEVHANDLE kDev = reinterpret_cast<DEVHANDLE>(0x5A5A);

bool AllZero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// A new object holds the algorithm, the key bytes and the device; the cipher state is zero.
TEST(SessionKey, MakerLeavesAlgorithmKeyAndDeviceAndZeroState) {
  for (uint32_t key_len : {16u, 5u, 0u, 24u, 256u}) {
    SCOPED_TRACE("key of " + std::to_string(key_len) + " bytes");
    uint8_t key[256];
    for (uint32_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i + 1);
    HANDLE h = SessionKey_Make(SGD_SM4_CBC, key, key_len, kDev);
    ASSERT_NE(h, nullptr);
    SessionKeyObject object;
    memset(&object, 0xEE, sizeof object);
    ASSERT_TRUE(Handle_Get(h, &object));
    EXPECT_EQ(object.AlgID, static_cast<uint32_t>(SGD_SM4_CBC));
    EXPECT_EQ(memcmp(object.KeyValue, key, key_len), 0);
    EXPECT_TRUE(AllZero(object.KeyValue + key_len, sizeof object.KeyValue - key_len))
        << "a short key leaves the rest zero";
    EXPECT_EQ(object.Dev, kDev);
    EXPECT_EQ(object.PaddingType, 0u);
    EXPECT_EQ(object.IVLen, 0u);
    EXPECT_TRUE(AllZero(object.IV, sizeof object.IV));
    EXPECT_EQ(object.BufferedLen, 0u);
    EXPECT_EQ(object.FinalDone, 0u);
    EXPECT_TRUE(AllZero(object.PendingBlock, sizeof object.PendingBlock));
    EXPECT_EQ(Handle_Destroy(h, kSessionKeyHandle), 0);
  }
}

TEST(SessionKey, KeyThatDoesNotFitIsRefused) {
  uint8_t key[300] = {0};
  EXPECT_EQ(SessionKey_Make(SGD_SM4_ECB, key, 257, kDev), nullptr);
  EXPECT_EQ(SessionKey_Make(SGD_SM4_ECB, key, 0xFFFFFFFF, kDev), nullptr);
  EXPECT_EQ(SessionKey_Make(SGD_SM4_ECB, nullptr, 16, kDev), nullptr);
}

TEST(SessionKey, ChangesAreWrittenBackToALiveHandleOnly) {
  const uint8_t key[16] = {9};
  HANDLE h = SessionKey_Make(SGD_SM1_ECB, key, sizeof key, kDev);
  ASSERT_NE(h, nullptr);
  auto change = [](SessionKeyObject *object) -> ULONG {
    object->BufferedLen = 7;
    object->IVLen = 16;
    return SAR_OK;
  };
  ASSERT_EQ(Handle_Change<SessionKeyObject>(h, change), SAR_OK);
  SessionKeyObject again;
  ASSERT_TRUE(Handle_Get(h, &again));
  EXPECT_EQ(again.BufferedLen, 7u);
  EXPECT_EQ(again.IVLen, 16u);
  ASSERT_EQ(Handle_Destroy(h, kSessionKeyHandle), 0);
  EXPECT_EQ(Handle_Change<SessionKeyObject>(h, change), SAR_INVALIDHANDLEERR);
  EXPECT_FALSE(Handle_Get(h, &again));
}

// A handle of another kind, or a value never handed out, reaches no session key.
TEST(SessionKey, OtherKindsAndStrangeValuesAreRefused) {
  uint8_t record[sizeof(SessionKeyObject)] = {0};
  HANDLE digest = Handle_Create(kDigestHandle, record, sizeof record);
  ASSERT_NE(digest, nullptr);
  SessionKeyObject object;
  memset(&object, 0xEE, sizeof object);
  const HANDLE values[] = {digest, nullptr, kDev, &object, reinterpret_cast<HANDLE>(1)};
  for (HANDLE value : values) {
    EXPECT_FALSE(Handle_Get(value, &object));
    EXPECT_FALSE(Handle_IsLive<SessionKeyObject>(value));
    EXPECT_EQ(Handle_Change<SessionKeyObject>(value, [](SessionKeyObject *) { return SAR_OK; }),
              SAR_INVALIDHANDLEERR);
  }
  EXPECT_EQ(object.AlgID, 0xEEEEEEEEu) << "nothing read out";
  EXPECT_EQ(Handle_Destroy(digest, kDigestHandle), 0);
}

}  // namespace
