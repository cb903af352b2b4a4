#include "services/access/rights_check.h"

#include <cstring>

#include "platform/secret.h"
#include "services/pins/access_state.h"
#include "services/pins/pin_commands.h"
#include "services/access/pin_verify.h"

namespace {

// VerifyPin_Interactive: -1 is a rejected or blocked PIN, -2 a PIN that could not be had or a
// token failure.
constexpr int32_t kUserPinRejected = -1;
// ZQ_VerifyAdminPin: the most tries that a rejection reports.
constexpr int32_t kAdminTriesMax = 15;

ULONG CheckUserPin(DEVHANDLE dev, uint32_t app_number, const char *pin) {
  uint32_t tries = 0;
  const int32_t result = VerifyPin_Interactive(dev, pin, &tries);
  if (result == 0) return SAR_OK;
  if (result == kUserPinRejected) PinCache_Clear(UserPinCache, app_number);
  return SAR_PIN_INCORRECT;
}

// ZQ_VerifyAdminPin: 1..15 tries left and -1 blocked are rejections; -1000 and every other
// failure say nothing of the PIN.
ULONG CheckAdminPin(DEVHANDLE dev, uint32_t app_number, const char *pin) {
  uint32_t tries = 0;
  const int32_t result = ZQ_VerifyAdminPin(dev, pin, &tries);
  if (result == 0) return SAR_OK;
  if (result == kPinBlocked || (result > 0 && result <= kAdminTriesMax)) {
    PinCache_Clear(AdminPinCache, app_number);
  }
  return SAR_PIN_INCORRECT;
}

}  // namespace

bool Rights_AskForPin(uint32_t rights) {
  return rights == kRightsUserPin || rights == kRightsAdminPin;
}

ULONG Rights_Check(DEVHANDLE dev, uint32_t app_number, uint32_t rights) {
  if (!Rights_AskForPin(rights)) return SAR_OK;
  const PinCacheName cache = rights == kRightsUserPin ? UserPinCache : AdminPinCache;
  SecretArray<char, kPinCacheSlotLen> pin;
  if (PinCache_Read(cache, dev, app_number, pin.data()) != 0) return SAR_USER_NOT_LOGGED_IN;
  return cache == UserPinCache ? CheckUserPin(dev, app_number, pin.data())
                               : CheckAdminPin(dev, app_number, pin.data());
}
