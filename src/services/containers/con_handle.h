// The container handle: the record behind HCONTAINER, made by creating or opening a container and
// given to the certificate and key exports.
#ifndef ZERB_SERVICES_CON_HANDLE_H
#define ZERB_SERVICES_CON_HANDLE_H

#include <cstdint>

#include "services/applications/app_handle.h"
#include "services/handles.h"
#include "services/layout/layout.h"
#include "skf.h"

struct ConHandle {
  static constexpr HandleKind kHandleKind = kContainerHandle;  // the handles it lives behind
  uint32_t ConFid;    // the container directory; bits 4..7: application number, low four - 1: slot
  uint32_t Reserved;  // always 0
  DEVHANDLE Dev;      // copied from the application handle the container was made or opened on
  // The name the slot held when the handle was made: a slot that holds another name, or none,
  // no longer belongs to the handle.
  char ConName[sizeof(ConEntry::ConName)];
  // Copied from the application handle: an application that took the entry of the one the
  // container was made or opened in since does not own the container.
  char AppName[sizeof(AppHandle::AppName)];
};

// Registers a new handle, whole, for the container con_fid named name in the application app_name
// on dev (con_fid 0: none yet, a handle that every export refuses until ConHandle_Set gives it
// one): the handle, or null when no memory can be had or a name does not fit.
HCONTAINER ConHandle_Make(uint16_t con_fid, DEVHANDLE dev, const char *app_name, const char *name);

// Replaces the record of a live handle, under the registry's lock, with the one ConHandle_Make
// would make of these values: false when handle is not a live container handle or a name does
// not fit (the record stays then).
bool ConHandle_Set(HCONTAINER handle, uint16_t con_fid, DEVHANDLE dev, const char *app_name,
                   const char *name);

// Closes a live handle: wiped, freed and gone from the registry. False when it is not one.
bool ConHandle_Close(HCONTAINER handle);

#endif
