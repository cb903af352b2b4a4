// The rule that every key and cryptographic export applies to the caller's output buffers, in one
// place.
#ifndef ZERB_CRYPTO_CRYPTO_LOCAL_H
#define ZERB_CRYPTO_CRYPTO_LOCAL_H

#include <cstdint>

#include "skf.h"

// Hands a result of len bytes to the caller's buffer out, whose size is *size: a null out asks
// for the length, answered as len + 1; a buffer too small is left untouched and *size := len
// (SAR_BUFFER_TOO_SMALL); otherwise the bytes are copied and *size := len.
ULONG Crypto_Deliver(const uint8_t *result, uint32_t len, BYTE *out, ULONG *size);

// The same rule before a result exists: true when a result of len bytes will go to out; else
// false with *size and *code set as Crypto_Deliver answers a null or small buffer.
bool Crypto_OutputFits(uint32_t len, const BYTE *out, ULONG *size, ULONG *code);

#endif
