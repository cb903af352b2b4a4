/*
 * Checks that ExportFrame_Locked runs a step under the library's mutex, hands back the step's code
 * and frees the mutex afterwards. A second thread probes the mutex, inside the step and after it.
 * For a busy mutex, a holder process takes it first and has to be killed before the next probe.
 */
#include "services/export_frame.h"

#include <gtest/gtest.h>

#include <thread>

#include "lock_holder.h"
#include "zerb_settings.h"

namespace {

// Whether another thread takes the library's mutex within 100 ms (and gives it back).
bool OtherThreadGets() {
  bool got = false;
  std::thread([&] {
    void *h = AppMutex_LockFile(ZERB_MUTEX_PATH, 100);
    got = h != nullptr;
    if (h != nullptr) AppMutex_Unlock(h);
  }).join();
  return got;
}

TEST(ExportFrame, HoldsTheMutexAcrossTheStepAndGivesItBackOnEveryCode) {
  for (ULONG code : {ULONG{SAR_OK}, ULONG{SAR_FAIL}, ULONG{SAR_INVALIDHANDLEERR}}) {
    bool held_inside = false;
    const ULONG result = ExportFrame_Locked([&] {
      // Asked while the step is still running; the probe thread is joined before the step returns
      // its code.
      held_inside = !OtherThreadGets();
      return code;
    });
    EXPECT_EQ(result, code);
    EXPECT_TRUE(held_inside) << code;
    EXPECT_TRUE(OtherThreadGets()) << code;
  }
}

TEST(ExportFrame, AMutexHeldElsewhereFailsWithoutRunningTheStep) {
  const pid_t holder = LockHolder_Start();
  ASSERT_GT(holder, 0);
  bool ran = false;
  const ULONG result = ExportFrame_Locked([&] {
    ran = true;
    return SAR_OK;
  });
  LockHolder_Kill(holder);
  EXPECT_EQ(result, SAR_FAIL);
  EXPECT_FALSE(ran);
  // With the holder gone, this shows that the failed call left the mutex free.
  EXPECT_TRUE(OtherThreadGets());
}

}  // namespace
