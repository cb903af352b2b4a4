#include "services/pins/pin_rules.h"

#include <cstring>

#include "services/pins/access_state.h"

namespace {

size_t MeasuredLen(const char *pin) {
  return pin == nullptr ? 0 : strnlen(pin, kPinMaxLen + 1);
}

}  // namespace

bool PinText_LenInRange(const char *pin) {
  const size_t len = MeasuredLen(pin);
  return len >= kPinMinLen && len <= kPinMaxLen;
}

bool PinText_FitsCommands(const char *pin) {
  return MeasuredLen(pin) <= kPinMaxLen;
}

bool AdminPinText_Passes(const char *pin) {
  return PinText_LenInRange(pin) || AdminPin_IsBuiltIn(pin);
}
