// Small card steps that the device services share.
#ifndef ZERB_SERVICES_CARD_STEPS_H
#define ZERB_SERVICES_CARD_STEPS_H

#include <cstdint>

#include "token/token_library.h"

// A card step succeeded: the exchange worked and the token answered 9000.
bool CardStep_Succeeded(int32_t result, uint16_t status);
// SELECT MF (00 A4 00 00 00): true when the token answers 9000.
bool CardStep_SelectMf(DEVHANDLE dev);
// SELECT of the EF fid in the current DF (00 A4 02 00 02 fid): true when the token answers 9000.
bool CardStep_SelectEf(DEVHANDLE dev, uint16_t fid);

#endif
