#include "services/handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Sample {
  uint32_t id;
  uint8_t key[16];
};

TEST(Handles, CreatedHandleIsFoundOnlyAsItsOwnKind) {
  void *h = Handle_Create(kApplicationHandle, sizeof(Sample));
  ASSERT_NE(h, nullptr);
  Sample copy = {7, {1}};
  ASSERT_EQ(Handle_Read(h, kApplicationHandle, &copy, sizeof(copy)), 0);
  EXPECT_EQ(copy.id, 0u) << "objects start zero-filled";
  EXPECT_EQ(copy.key[0], 0u);
  Sample untouched = {7, {1}};
  EXPECT_EQ(Handle_Read(h, kContainerHandle, &untouched, sizeof(untouched)), -1);
  EXPECT_EQ(Handle_Read(h, kApplicationHandle, &untouched, sizeof(untouched) - 1), -1);
  EXPECT_EQ(untouched.id, 7u);
  EXPECT_EQ(Handle_Destroy(h, kApplicationHandle), 0);
}

TEST(Handles, ValuesNeverHandedOutAreRefusedWithoutDereference) {
  Sample on_stack = {};
  const void *garbage[] = {nullptr, &on_stack, reinterpret_cast<void *>(uintptr_t{0x10}),
                           reinterpret_cast<void *>(~uintptr_t{0})};
  for (const void *value : garbage) {
    Sample out = {};
    EXPECT_EQ(Handle_Read(value, kApplicationHandle, &out, sizeof(out)), -1);
    EXPECT_EQ(Handle_Destroy(const_cast<void *>(value), kApplicationHandle), -1);
  }
}

TEST(Handles, ClosedHandleIsRefusedAndClosingTwiceFails) {
  void *h = Handle_Create(kContainerHandle, sizeof(Sample));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Handle_Destroy(h, kApplicationHandle), -1) << "wrong kind closes nothing";
  Sample out = {};
  EXPECT_EQ(Handle_Read(h, kContainerHandle, &out, sizeof(out)), 0);
  EXPECT_EQ(Handle_Destroy(h, kContainerHandle), 0);
  EXPECT_EQ(Handle_Read(h, kContainerHandle, &out, sizeof(out)), -1);
  EXPECT_EQ(Handle_Destroy(h, kContainerHandle), -1);
}

TEST(Handles, ThreadsCreateAndDestroyConcurrently) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        void *h = Handle_Create(kDigestHandle, sizeof(Sample));
        Sample out = {};
        ASSERT_EQ(Handle_Read(h, kDigestHandle, &out, sizeof(out)), 0);
        ASSERT_EQ(Handle_Destroy(h, kDigestHandle), 0);
      }
    });
  }
  for (std::thread &t : threads) t.join();
}

}  // namespace
