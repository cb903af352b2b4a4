// Reaching the application of an application handle on the token: the road of every export that
// takes an HAPPLICATION (PINs, containers, files).
#ifndef ZERB_SERVICES_APP_TARGET_H
#define ZERB_SERVICES_APP_TARGET_H

#include <cstdint>

#include "services/applications/app_handle.h"
#include "skf.h"

struct AppTarget {
  DEVHANDLE dev;     // the handle's device; may be null, which each export refuses in its place
  uint16_t app_fid;  // AD0n
  uint32_t number;   // 1..8, the low four bits of app_fid
  char name[sizeof(AppHandle::AppName)];  // the application the handle was made for
};

// Before the mutex: a copy of what the handle names. False (the caller answers
// SAR_INVALIDHANDLEERR) when handle is not a live application handle or its directory is none
// of 0xAD01..0xAD08.
bool AppTarget_FromHandle(HAPPLICATION handle, AppTarget *target);

// Under the caller's hold of the machine-wide mutex: the application's entry must still be in
// use and hold the handle's name (AppEntry_Check). SAR_OK with the entry's create rights in
// *rights (may be null); SAR_APPLICATION_NOT_EXISTS; SAR_FAIL. MF EF01 stays selected.
ULONG AppTarget_Check(const AppTarget &target, uint32_t *rights);

#endif
