// Small card steps that the device services share.
#ifndef ZERB_SERVICES_CARD_STEPS_H
#define ZERB_SERVICES_CARD_STEPS_H

#include <cstdint>

#include "services/layout/layout.h"
#include "token/token_library.h"

// SELECT MF (00 A4 00 00 00): true when the token answers 9000.
bool CardStep_SelectMf(DEVHANDLE dev);
// SELECT of the DF fid under the current DF (00 A4 01 00 02 fid): true on 9000.
bool CardStep_SelectDf(DEVHANDLE dev, uint16_t fid);
// SELECT of the EF fid in the current DF (00 A4 02 00 02 fid): true when the token answers 9000.
bool CardStep_SelectEf(DEVHANDLE dev, uint16_t fid);
// CREATE FILE (80 E0 00 Type Len Data) in the current DF: true when the token answers 9000. The
// new file is left selected.
bool CardStep_CreateFile(DEVHANDLE dev, const CreateFileData &file);
// WRITE KEY 80 D4 01 00 13 of the device-authentication key in the MF: true on 9000.
bool CardStep_WriteDeviceKey(DEVHANDLE dev, const DeviceKeyRecord &record);

#endif
