// Opening and closing a token, and the device lock functions, which lock nothing.
#include "services/devices/device_connect.h"

#include "platform/app_mutex.h"
#include "services/access/access_state.h"
#include "services/layout/card_steps.h"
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
  void *lock = AppMutex_Lock(kAppMutexName);
  if (lock == nullptr) {
    ZQ_Close(dev);
    return SAR_FAIL;
  }
  const bool connected = CheckNewConnection(dev);
  if (connected) {
    *phDev = dev;
    DevAuthState_Clear();
  } else {
    ZQ_Close(dev);
  }
  AppMutex_Unlock(lock);
  WriteLog("SKF_ConnectDev end %s", connected ? "ok" : "err");
  return connected ? SAR_OK : SAR_FAIL;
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
