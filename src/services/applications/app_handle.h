// The application handle: the record behind HAPPLICATION, made by creating or opening an
// application and given to the PIN, file and container exports.
#ifndef ZERB_SERVICES_APP_HANDLE_H
#define ZERB_SERVICES_APP_HANDLE_H

#include <cstdint>

#include "skf.h"

struct AppHandle {
  uint32_t AppFid;    // the application directory 0xAD01..0xAD08; low four bits: its number
  uint32_t Reserved;  // always 0
  DEVHANDLE Dev;      // the device the handle was made on
};

// Registers a new handle for the application directory app_fid on dev: the handle, or null when
// no memory can be had.
HAPPLICATION AppHandle_Make(uint16_t app_fid, DEVHANDLE dev);

// A copy of the record behind a live application handle: true, or false when handle was never
// handed out or was closed (nothing behind it is read then).
bool AppHandle_Get(HAPPLICATION handle, AppHandle *out);

// AppHandle_Get, and the application number (1..8) of the record's directory: false when handle
// is not a live application handle or its directory is none of 0xAD01..0xAD08.
bool AppHandle_GetNumbered(HAPPLICATION handle, AppHandle *out, uint32_t *app_number);

// Closes a live handle: wiped, freed and gone from the registry. False when it is not one.
bool AppHandle_Close(HAPPLICATION handle);

#endif
