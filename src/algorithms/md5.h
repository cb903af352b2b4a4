// MD5 (RFC 1321), the reference routines and a one-shot digest.
#ifndef ZERB_ALGORITHMS_MD5_H
#define ZERB_ALGORITHMS_MD5_H

#include <cstdint>

struct MD5Context {
  uint32_t state[4];  // A, B, C, D
  uint32_t count[2];  // bits, low half first
  uint8_t buffer[64];
};
static_assert(sizeof(MD5Context) == 88, "MD5Context is 88 bytes");

void MD5Init(MD5Context *ctx);
void MD5Update(MD5Context *ctx, const uint8_t *input, uint32_t len);
// Writes the 16-byte digest and zeroes the context.
void MD5Final(uint8_t digest[16], MD5Context *ctx);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
void MD5Encode(uint8_t *output, const uint32_t *input, uint32_t len);
void MD5Decode(uint32_t *output, const uint8_t *input, uint32_t len);
void MD5Memcpy(uint8_t *dst, const uint8_t *src, uint32_t len);
void MD5Memset(uint8_t *dst, int value, uint32_t len);
void MD5Digest(const uint8_t *data, uint32_t len, uint8_t digest[16]);

#endif
