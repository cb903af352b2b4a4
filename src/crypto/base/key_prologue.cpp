#include "crypto/base/key_prologue.h"

#include "platform/secret.h"
#include "services/pins/access_state.h"
#include "services/access/rights_check.h"
#include "services/pins/shared_maps.h"
#include "services/layout/layout.h"
#include "token/zq_result.h"

namespace {

// The application number whose cache slot a PIN found in PinMap goes to, whatever the
// container's application.
constexpr uint32_t kMapPinApp = 1;

bool KeyTypeFits(PrologueKeyType need, uint32_t key_type) {
  switch (need) {
    case kAnyKeyType:
      return true;
    case kNeedSm2Key:
      return key_type == kKeyTypeSm2;
    case kNeedRsaKey:
      return key_type == kKeyTypeRsa1024 || key_type == kKeyTypeRsa2048;
    case kNeedSomeKey:
      return key_type != kKeyTypeNone;
    case kNeedNonSm2Key:
      return key_type != kKeyTypeSm2;
    case kNeedRsa1024:
      return key_type == kKeyTypeRsa1024;
    case kNeedRsa2048:
      return key_type == kKeyTypeRsa2048;
  }
  return false;
}

bool KeyFlagSet(PrologueKeyFlag need, const ConEntry &entry) {
  switch (need) {
    case kNoKeyFlag:
      return true;
    case kNeedSignKey:
      return Load32Le(entry.SignKeyPresent) != 0;
    case kNeedEncKey:
      return Load32Le(entry.EncKeyPresent) != 0;
  }
  return false;
}

ULONG CheckEntry(ConTarget *target, const KeyPrologue &variant) {
  const ConEntry &entry = ConTarget_Entry(target);
  const uint32_t key_type = Load32Le(entry.KeyType);
  if (key_type == kKeyTypeNone && variant.make_key_files != nullptr) {
    return variant.make_key_files(target->con.Dev) == 0 ? SAR_OK : SAR_FAIL;
  }
  if (!KeyTypeFits(variant.key_type, key_type)) return SAR_FAIL;
  return KeyFlagSet(variant.key_flag, entry) ? SAR_OK : SAR_FAIL;
}

// A PIN in PinMap goes to the cache slot of application number 1; an empty map means logged
// out; a missing map leaves the cache to decide.
ULONG TakeMapPin(DEVHANDLE dev) {
  SecretArray<char, kPinMapLen> pin;
  const int32_t found = GetPin_FromMap(pin.data());
  if (found == 0) PinCache_Store(UserPinCache, dev, kMapPinApp, pin.data());
  return found == kZqFail ? SAR_USER_NOT_LOGGED_IN : SAR_OK;
}

}  // namespace

ULONG KeyPrologue_LoginPin(DEVHANDLE dev, uint32_t app_number, ProloguePin pin) {
  if (pin == kNoPin) return SAR_OK;
  if (pin == kPinMapThenCache) {
    const ULONG map = TakeMapPin(dev);
    if (map != SAR_OK) return map;
  }
  // The cache slot of the container's application, verified on the token; a PIN the token
  // rejects leaves the slot, as for the storage rights.
  return Rights_Check(dev, app_number, kRightsUserPin);
}

ULONG KeyPrologue_Run(ConTarget *target, const KeyPrologue &variant) {
  const ULONG loaded = ConTarget_Load(target);
  if (loaded != SAR_OK) return loaded;
  if (!ConTarget_SelectDir(*target)) return SAR_FAIL;
  const ULONG entry = CheckEntry(target, variant);
  if (entry != SAR_OK) return entry;
  return KeyPrologue_LoginPin(target->con.Dev, target->app_number, variant.pin);
}

ULONG KeyPrologue_SaveEntry(const ConTarget &target) {
  return ConTarget_SaveRecord(target) ? SAR_OK : SAR_FAIL;
}
