// SM3 hash (GB/T 32905) in three steps over a caller-owned context.
#ifndef ZERB_ALGORITHMS_SM3_H
#define ZERB_ALGORITHMS_SM3_H

#include <cstdint>

struct SM3Context {
  uint32_t state[8];   // chaining words A..H, host order
  uint32_t count[2];   // message length in bits: low half, high half
  uint32_t t[64];      // round constants T0..T63, written by SM3Init
  uint8_t buffer[64];  // input not yet compressed: (count[0] / 8) % 64 bytes
};
static_assert(sizeof(SM3Context) == 360, "SM3Context is 360 bytes");

void SM3Init(SM3Context *ctx);
void SM3Update(SM3Context *ctx, const uint8_t *data, uint32_t len);
// Writes the 32-byte digest and zeroes the whole context.
void SM3Final(SM3Context *ctx, uint8_t digest[32]);

#endif
