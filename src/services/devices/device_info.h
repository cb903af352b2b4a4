// The token as a whole: its label and its device information.
#ifndef ZERB_SERVICES_DEVICE_INFO_H
#define ZERB_SERVICES_DEVICE_INFO_H

#include <cstdint>

// The answer of the card-information command BF C8 00 00 0F.
constexpr uint32_t kCardInfoLen = 15;

// Total space: 65536 x (c[7] AND 3) + 256 x c[5] + c[6].
uint32_t CardInfo_TotalSpace(const uint8_t c[kCardInfoLen]);
// Free space: 65536 x ((c[7] >> 4) AND 3) + 256 x c[13] + c[14], less the 256 bytes the chip
// keeps for itself; 0 when the counter is below them.
uint32_t CardInfo_FreeSpace(const uint8_t c[kCardInfoLen]);

#endif
