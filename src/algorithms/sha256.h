// SHA-256 (FIPS 180-2): one-shot and in parts.
#ifndef ZERB_ALGORITHMS_SHA256_H
#define ZERB_ALGORITHMS_SHA256_H

#include <cstdint>

#pragma pack(push, 4)
struct Sha256Context {
  uint64_t bit_count;  // bits compressed so far
  uint32_t state[8];   // H0..H7, host order
  uint32_t fill;       // bytes held in buffer, 0..63 between calls
  uint8_t buffer[64];
};
#pragma pack(pop)
static_assert(sizeof(Sha256Context) == 108, "Sha256Context is 108 bytes");

// Hashes one whole message into output (32 bytes) and stores 32 in *output_len. Returns 0.
int32_t Sha256Digest(const uint8_t *data, uint32_t len, uint8_t *output, uint32_t *output_len);
void Sha256Init(Sha256Context *ctx);
void Sha256Update(Sha256Context *ctx, const uint8_t *data, uint32_t len);
void Sha256Final(uint8_t output[32], Sha256Context *ctx);
void Sha256Transform(uint32_t state[8], const uint8_t block[64]);

#endif
