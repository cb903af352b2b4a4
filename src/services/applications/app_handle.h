// The application handle: the record behind HAPPLICATION, made by creating or opening an
// application and given to the PIN, file and container exports.
#ifndef ZERB_SERVICES_APP_HANDLE_H
#define ZERB_SERVICES_APP_HANDLE_H

#include <cstdint>

#include "services/handles.h"
#include "services/layout/layout.h"
#include "skf.h"

struct AppHandle {
  static constexpr HandleKind kHandleKind = kApplicationHandle;  // the handles it lives behind
  uint32_t AppFid;    // the application directory 0xAD01..0xAD08; low four bits: its number
  uint32_t Reserved;  // always 0
  DEVHANDLE Dev;      // the device the handle was made on
  // The name the entry held when the handle was made: an entry that holds another name, or
  // none, no longer belongs to the handle. Room for the longest name an entry can hold.
  char AppName[sizeof(AppEntry::AppName) + 1];
};

// Registers a new handle, whole, for the application named name in directory app_fid on dev
// (app_fid 0: none yet, a handle that every export refuses until AppHandle_Set gives it one).
// The handle, or null when no memory can be had or the name does not fit.
HAPPLICATION AppHandle_Make(uint16_t app_fid, DEVHANDLE dev, const char *name);

// Replaces the record of a live handle, under the registry's lock, with the one AppHandle_Make
// would make of these values: false when handle is not a live application handle or the name
// does not fit (the record stays then).
bool AppHandle_Set(HAPPLICATION handle, uint16_t app_fid, DEVHANDLE dev, const char *name);

// Closes a live handle: wiped, freed and gone from the registry. False when it is not one.
bool AppHandle_Close(HAPPLICATION handle);

#endif
