// Checking, on the token, that an application handle still names an application.
#ifndef ZERB_SERVICES_APP_CHECK_H
#define ZERB_SERVICES_APP_CHECK_H

#include <cstdint>

#include "skf.h"

// Under the caller's hold of the machine-wide mutex: SELECT MF and EF 0xEF01, then reads the
// stored length of the DevDirRecord and the entry of application number app_number (1..8), not
// the rest of the record. Checks that the entry lies whole within the record, is in use and,
// when name is given, holds that name, so that a handle left from a deleted application works
// neither on its left-over directory nor on an application that took its entry since. Answers
// SAR_OK with the entry's CreateFileRights in *rights (may be null); SAR_APPLICATION_NOT_EXISTS
// when the entry is free, holds another name or lies outside the record; SAR_FAIL when the
// record cannot be read. MF EF01 stays selected.
ULONG AppEntry_Check(DEVHANDLE dev, uint32_t app_number, const char *name, uint32_t *rights);

#endif
