// The device serial number: 8 decimal characters derived from the device descriptor.
#ifndef ZERB_TOKEN_SERIAL_NUMBER_H
#define ZERB_TOKEN_SERIAL_NUMBER_H

#include <cstdint>

#include "token/token_library.h"

constexpr uint32_t kSerialNumberSize = 9;

// Writes the low 8 decimal digits of the little-endian number in the 4 descriptor bytes that
// follow its first zero byte, and a NUL: 0, or -300 when the descriptor cannot be read or holds
// no such 4 bytes.
int32_t ZQ_ReadSerialNumber(DEVHANDLE handle, char out[kSerialNumberSize]);

#endif
