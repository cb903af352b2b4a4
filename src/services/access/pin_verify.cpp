#include "services/access/pin_verify.h"

#include <string.h>

#include "platform/secret.h"
#include "services/pins/pin_commands.h"
#include "services/access/pin_prompt.h"
#include "services/pins/shared_maps.h"
#include "token/zq_result.h"
#include "zerb_settings.h"

namespace {

constexpr int32_t kRejected = -1;
constexpr int32_t kNoPin = -2;
// The working copy sent to the token, and the PIN obtained from the map or the prompt.
constexpr size_t kWorkingCopySize = kInteractivePinMax + 1;
constexpr size_t kObtainedPinSize = 64;

bool IsSentinel(const char *pin) {
  static const uint8_t kSentinel[] = ZERB_SENTINEL_PIN_INIT;
  return strnlen(pin, sizeof kSentinel + 1) == sizeof kSentinel &&
         memcmp(pin, kSentinel, sizeof kSentinel) == 0;
}

// ZQ_VerifyUserPin on a fresh working copy of pin.
int32_t VerifyCopy(DEVHANDLE dev, const char *pin) {
  size_t len = strnlen(pin, kWorkingCopySize);
  if (len == kWorkingCopySize) return kZqPinFail;
  SecretArray<char, kWorkingCopySize> copy;
  memcpy(copy.data(), pin, len);
  return ZQ_VerifyUserPin(dev, copy.data());
}

// A PIN given directly: no prompt and no message box.
int32_t VerifyGivenPin(DEVHANDLE dev, const char *pin, uint32_t *tries) {
  int32_t result = VerifyCopy(dev, pin);
  if (result == kZqOk) return kZqOk;
  if (result == kZqPinFail) return kNoPin;
  *tries = result > 0 ? static_cast<uint32_t>(result) : 0;
  return kRejected;
}

// The PIN shared in the map, else the one typed at the prompt: 0, or -1 when none.
int32_t ObtainPin(char pin[kObtainedPinSize]) {
  if (GetPin_FromMap(pin) == 0) return 0;
  return GetPin_FromDlg(pin);
}

// Verifies the obtained PIN; after each rejection the user may type another one. A rejected PIN
// from the map has been cleared from it by then, so the next one comes from the prompt.
int32_t VerifyWithRetries(DEVHANDLE dev, char pin[kObtainedPinSize], uint32_t *tries) {
  for (;;) {
    int32_t result = VerifyCopy(dev, pin);
    if (result == kZqOk) return kZqOk;
    if (result == kZqPinFail) return kNoPin;
    if (result == kPinBlocked) {
      *tries = 0;
      ShowBlockedMessage();
      return kRejected;
    }
    *tries = static_cast<uint32_t>(result);
    if (!ShowRetryMessage(*tries)) return kRejected;
    if (GetPin_FromDlg(pin) != 0) return kNoPin;
  }
}

}  // namespace

int32_t VerifyPin_Interactive(DEVHANDLE dev, const char *pin, uint32_t *tries) {
  if (pin == nullptr || tries == nullptr) return kNoPin;
  if (!IsSentinel(pin)) return VerifyGivenPin(dev, pin, tries);
  SecretArray<char, kObtainedPinSize> obtained;
  return ObtainPin(obtained.data()) == 0 ? VerifyWithRetries(dev, obtained.data(), tries) : kNoPin;
}
