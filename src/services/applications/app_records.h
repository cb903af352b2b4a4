// Reading and writing the device directory and the application records on the token, under the
// caller's hold of the machine-wide mutex. Every reader fills a zero-filled record and stores the
// length read, which must be one that the record's form allows (layout.h); every writer writes
// back that length.
#ifndef ZERB_SERVICES_APP_RECORDS_H
#define ZERB_SERVICES_APP_RECORDS_H

#include <cstdint>

#include "services/layout/layout.h"
#include "token/token_library.h"

// SELECT MF (answer not looked at), SELECT EF 0xEF01, read the DevDirRecord.
bool DevDirRecord_Load(DEVHANDLE dev, DevDirRecord *record, uint32_t *length);
// Writes the DevDirRecord into the EF selected now.
bool DevDirRecord_Save(DEVHANDLE dev, const DevDirRecord *record, uint32_t length);

// SELECT MF (answer not looked at), the application directory and its EF 0xEF01, then read the
// AppInfoRecord.
bool AppInfoRecord_Load(DEVHANDLE dev, uint16_t app_fid, AppInfoRecord *record, uint32_t *length);
// SELECT EF 0xEF01 of the current application directory again and write the record.
bool AppInfoRecord_Save(DEVHANDLE dev, const AppInfoRecord *record, uint32_t length);
// Writes the record into the EF selected now.
bool AppInfoRecord_Write(DEVHANDLE dev, const AppInfoRecord *record, uint32_t length);

#endif
