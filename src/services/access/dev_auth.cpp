// Device authentication: SKF_DevAuth proves the device key with the caller's cryptogram, and
// SKF_ChangeDevAuthKey replaces that key on the device that last passed it.
#include <cstring>

#include "platform/secret.h"
#include "services/pins/access_state.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "services/export_frame.h"
#include "platform/secret.h"
#include "skf.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/log.h"

namespace {

constexpr ULONG kDevAuthDataLen = 16;
constexpr ULONG kDeviceKeyMaxLen = sizeof(DeviceKeyRecord::Key);
constexpr uint32_t kCryptogramLen = 8;

// WRITE KEY 80 D4 01 00 13 with the DeviceKeyRecord: 00 00 00, the key bytes, zero-padded to 16.
// The chip takes it once an external authentication passed: the configured key's when the token
// accepts it, else the device-key authentication that the caller passed before.
ULONG WriteDeviceKey(DEVHANDLE dev, const BYTE *key, ULONG key_len) {
  SecretValue<DeviceKeyRecord> record;
  if (key_len > 0) memcpy(record.value.Key, key, key_len);
  ZQ_AuthDir(dev);
  return CardStep_WriteDeviceKey(dev, record.value) ? SAR_OK : SAR_FAIL;
}

// EXTERNAL AUTHENTICATE with the caller's 16 bytes folded to 8: byte i is data[i] XOR data[i+8].
bool ExternalAuthWithCallerData(DEVHANDLE dev, const BYTE data[kDevAuthDataLen]) {
  SecretBytes<kCryptogramLen> cryptogram;
  for (uint32_t i = 0; i < kCryptogramLen; ++i) cryptogram[i] = data[i] ^ data[i + kCryptogramLen];
  return ZQ_ExternalAuth(dev, 0x00, cryptogram.data()).ok();
}

}  // namespace

extern "C" ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE *pbKeyValue, ULONG ulKeyLen) {
  WriteLog("SKF_ChangeDevAuthKey begin, hDev=%p", hDev);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (!DevAuthState_IsDone(hDev)) return SAR_FAIL;
  if (pbKeyValue == nullptr && ulKeyLen > 0) return SAR_INVALIDPARAMERR;
  const ULONG result = ExportFrame_Locked([&] {
    CardStep_SelectMf(hDev);
    return ulKeyLen > kDeviceKeyMaxLen ? SAR_INDATALENERR
                                       : WriteDeviceKey(hDev, pbKeyValue, ulKeyLen);
  });
  return WriteLogEnd("SKF_ChangeDevAuthKey", result);
}

extern "C" ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE *pbAuthData, ULONG ulLen) {
  WriteLog("SKF_DevAuth begin, hDev=%p", hDev);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pbAuthData == nullptr) return SAR_INVALIDPARAMERR;
  if (ulLen != kDevAuthDataLen) return SAR_INDATALENERR;
  const ULONG result = ExportFrame_Locked([&] {
    CardStep_SelectMf(hDev);
    // Only the token's acceptance of the caller's cryptogram authenticates the device.
    const bool passed = ExternalAuthWithCallerData(hDev, pbAuthData);
    if (passed) {
      DevAuthState_Set(hDev);
    } else {
      DevAuthState_Clear();
    }
    return passed ? SAR_OK : SAR_FAIL;
  });
  return WriteLogEnd("SKF_DevAuth", result);
}
