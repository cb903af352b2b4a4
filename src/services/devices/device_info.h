// The token as a whole: its label and its device information.
#ifndef ZERB_SERVICES_DEVICE_INFO_H
#define ZERB_SERVICES_DEVICE_INFO_H

#include <cstdint>

#include "token/card_commands.h"

// Of the card information (kCardInfoSize bytes), total space: 65536 x (c[7] AND 3) + 256 x c[5] +
// c[6].
uint32_t CardInfo_TotalSpace(const uint8_t c[kCardInfoSize]);
// Free space: 65536 x ((c[7] >> 4) AND 3) + 256 x c[13] + c[14], less the 256 bytes the chip
// keeps for itself; 0 when the counter is below them.
uint32_t CardInfo_FreeSpace(const uint8_t c[kCardInfoSize]);

#endif
