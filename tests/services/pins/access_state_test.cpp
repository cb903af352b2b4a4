#include "services/pins/access_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zerb_settings.h"

namespace {

void *const kDevA = reinterpret_cast<void *>(0x100001234);
void *const kDevB = reinterpret_cast<void *>(0x200001234);  // same low 32 bits as kDevA

class AccessStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PinCache_ClearAll();
    DevAuthState_Clear();
  }
  void TearDown() override { SetUp(); }

  // The PIN cached for dev and app, or "" when the slot counts as empty.
  static std::string Cached(PinCacheName cache, void *dev, uint32_t app) {
    char out[kPinCacheSlotLen];
    memset(out, 0x7F, sizeof(out));
    const int32_t result = PinCache_Read(cache, dev, app, out);
    if (result != 0) {
      for (char c : out) EXPECT_EQ(c, 0);
      return "";
    }
    return std::string(out, strnlen(out, sizeof(out)));
  }
};

TEST_F(AccessStateTest, ApplicationOneKeepsItsSlotWhileTheOthersShareOne) {
  ASSERT_EQ(PinCache_Store(UserPinCache, kDevA, 1, "111111"), 0);
  ASSERT_EQ(PinCache_Store(UserPinCache, kDevA, 2, "222222"), 0);
  EXPECT_EQ(Cached(UserPinCache, kDevA, 1), "111111");
  EXPECT_EQ(Cached(UserPinCache, kDevA, 2), "222222");

  ASSERT_EQ(PinCache_Store(UserPinCache, kDevA, 3, "333333"), 0);
  EXPECT_EQ(Cached(UserPinCache, kDevA, 3), "333333");
  EXPECT_EQ(Cached(UserPinCache, kDevA, 2), "");  // replaced, and not handed to application 2
  EXPECT_EQ(Cached(UserPinCache, kDevA, 1), "111111");
  EXPECT_EQ(Cached(UserPinCache, kDevA, 8), "");
}

TEST_F(AccessStateTest, SlotReadForAnotherDeviceCountsAsEmpty) {
  ASSERT_EQ(PinCache_Store(AdminPinCache, kDevA, 1, "admin1"), 0);
  EXPECT_EQ(Cached(AdminPinCache, kDevB, 1), "");
  EXPECT_EQ(Cached(AdminPinCache, nullptr, 1), "");
  EXPECT_EQ(Cached(AdminPinCache, kDevA, 1), "admin1");
}

TEST_F(AccessStateTest, UserAndAdministratorCachesAreSeparate) {
  ASSERT_EQ(PinCache_Store(UserPinCache, kDevA, 2, "user22"), 0);
  ASSERT_EQ(PinCache_Store(AdminPinCache, kDevA, 2, "admin2"), 0);
  EXPECT_EQ(Cached(UserPinCache, kDevA, 2), "user22");
  EXPECT_EQ(Cached(AdminPinCache, kDevA, 2), "admin2");

  PinCache_Clear(UserPinCache, 5);  // slot 1, whoever filled it
  EXPECT_EQ(Cached(UserPinCache, kDevA, 2), "");
  EXPECT_EQ(Cached(AdminPinCache, kDevA, 2), "admin2");
}

TEST_F(AccessStateTest, ClearAllEmptiesEverySlot) {
  PinCache_Store(UserPinCache, kDevA, 1, "u1pin1");
  PinCache_Store(UserPinCache, kDevA, 2, "u2pin2");
  PinCache_Store(AdminPinCache, kDevA, 1, "a1pin1");
  PinCache_Store(AdminPinCache, kDevA, 2, "a2pin2");
  PinCache_ClearAll();
  for (PinCacheName cache : {UserPinCache, AdminPinCache}) {
    EXPECT_EQ(Cached(cache, kDevA, 1), "");
    EXPECT_EQ(Cached(cache, kDevA, 2), "");
  }
}

TEST_F(AccessStateTest, PinMustFitTheSlotWithItsNul) {
  const std::string longest(31, 'p'), too_long(32, 'q');
  ASSERT_EQ(PinCache_Store(UserPinCache, kDevA, 1, longest.c_str()), 0);
  EXPECT_EQ(Cached(UserPinCache, kDevA, 1), longest);
  EXPECT_EQ(PinCache_Store(UserPinCache, kDevA, 1, too_long.c_str()), -1);
  EXPECT_EQ(Cached(UserPinCache, kDevA, 1), "");  // the earlier PIN does not survive
  EXPECT_EQ(PinCache_Store(UserPinCache, kDevA, 1, nullptr), -1);
}

TEST_F(AccessStateTest, ShorterPinLeavesNothingOfTheLongerOne) {
  PinCache_Store(UserPinCache, kDevA, 1, "0123456789abcdef");
  PinCache_Store(UserPinCache, kDevA, 1, "xyz123");
  char out[kPinCacheSlotLen];
  ASSERT_EQ(PinCache_Read(UserPinCache, kDevA, 1, out), 0);
  EXPECT_STREQ(out, "xyz123");
  for (size_t i = 6; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST_F(AccessStateTest, DeviceAuthenticationRemembersOneWholeHandle) {
  EXPECT_FALSE(DevAuthState_IsDone(kDevA));
  DevAuthState_Set(kDevA);
  EXPECT_TRUE(DevAuthState_IsDone(kDevA));
  EXPECT_FALSE(DevAuthState_IsDone(kDevB));  // equal low 32 bits are not the same device

  DevAuthState_Set(kDevB);
  EXPECT_FALSE(DevAuthState_IsDone(kDevA));
  EXPECT_TRUE(DevAuthState_IsDone(kDevB));

  DevAuthState_Clear();
  EXPECT_FALSE(DevAuthState_IsDone(kDevB));

  DevAuthState_Set(nullptr);
  EXPECT_FALSE(DevAuthState_IsDone(nullptr));
}

TEST_F(AccessStateTest, BuiltInAdministratorValueIsComparedAsAWholeText) {
  const std::string value = ZERB_ADMIN_PIN_VALUE;
  EXPECT_TRUE(AdminPin_IsBuiltIn(value.c_str()));
  EXPECT_FALSE(AdminPin_IsBuiltIn(value.substr(0, value.size() - 1).c_str()));
  EXPECT_FALSE(AdminPin_IsBuiltIn((value + "x").c_str()));
  std::string upper = value;
  upper[0] = static_cast<char>(toupper(upper[0]));
  EXPECT_FALSE(AdminPin_IsBuiltIn(upper.c_str()));
  EXPECT_FALSE(AdminPin_IsBuiltIn(""));
  EXPECT_FALSE(AdminPin_IsBuiltIn(nullptr));
}

// Stores of two PINs of different lengths meet clears and reads from other threads; every read
// finds one of the two PINs whole, or nothing.
TEST_F(AccessStateTest, ClearRacingStoresNeverLeavesPartOfAPin) {
  const std::string pin_a(16, 'A'), pin_b(10, 'B');
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0}, seen{0};

  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      PinCache_Store(UserPinCache, kDevA, 2, (i & 1) ? pin_a.c_str() : pin_b.c_str());
    }
  });
  std::thread clearer([&] {
    while (!stop) {
      PinCache_Clear(UserPinCache, 2);
      PinCache_ClearAll();
    }
  });
  std::thread reader([&] {
    while (!stop) {
      const std::string pin = Cached(UserPinCache, kDevA, 2);
      if (!pin.empty()) ++seen;
      if (!pin.empty() && pin != pin_a && pin != pin_b) ++torn;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  writer.join();
  clearer.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
