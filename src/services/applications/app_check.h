// Checking, on the token, that an application handle still names an application.
#ifndef ZERB_SERVICES_APP_CHECK_H
#define ZERB_SERVICES_APP_CHECK_H

#include <cstdint>

#include "skf.h"

// Reads the DevDirRecord (SELECT MF, EF 0xEF01) under the caller's hold of the machine-wide mutex
// and checks that the entry of application number app_number (1..8) is in use, so that a handle
// left from a deleted application works on nothing in its left-over directory. Answers SAR_OK
// with the entry's CreateFileRights in *rights (may be null); SAR_APPLICATION_NOT_EXISTS when
// the entry is free or lies outside the record; SAR_FAIL when the record cannot be read. MF EF01
// stays selected.
ULONG AppEntry_Check(DEVHANDLE dev, uint32_t app_number, uint32_t *rights);

#endif
