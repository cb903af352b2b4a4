// Opening and closing a token, and the device lock functions, which lock nothing.
#include "services/devices/device_connect.h"

#include "services/pins/access_state.h"
#include "services/layout/card_steps.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/card_auth.h"
#include "token/device_channel.h"
#include "token/log.h"

std::atomic<uint8_t> bQIRM{0};

namespace {

// The card steps of a connection, under the lock: the MF must answer; the external
// authentication only decides bQIRM.
bool CheckNewConnection(DEVHANDLE dev) {
  if (!CardStep_SelectMf(dev)) return false;
  if (ZQ_AuthDir(dev) == 0) bQIRM.store(1);
  return true;
}

}  // namespace

extern "C" ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev) {
  WriteLog("SKF_ConnectDev begin");
  if (szName == nullptr || phDev == nullptr || !ReaderName_Fits(szName)) {
    return SAR_INVALIDPARAMERR;
  }
  DEVHANDLE dev = ZQ_OpenByPath(szName);
  if (dev == nullptr) return SAR_FAIL;
  const ULONG result = ExportFrame_Locked([&] {
    if (!CheckNewConnection(dev)) return SAR_FAIL;
    *phDev = dev;
    DevAuthState_Clear();
    return SAR_OK;
  });
  // Without the mutex, as after a failed check, the device is given back.
  if (result != SAR_OK) ZQ_Close(dev);
  return WriteLogEnd("SKF_ConnectDev", result);
}

extern "C" ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  WriteLog("SKF_DisConnectDev begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  CloseDevice(hDev);
  DevAuthState_Clear();
  return SAR_OK;
}

extern "C" ULONG SKF_LockDev(DEVHANDLE, ULONG) {
  return SAR_OK;
}

extern "C" ULONG SKF_UnlockDev(DEVHANDLE) {
  return SAR_OK;
}
