// SHA-1 (FIPS 180) for the digest exports, computed by OpenSSL's libcrypto: in one call, and in
// parts over a state of plain words that a digest object can hold and copy whole.
#ifndef ZERB_ALGORITHMS_SHA1_H
#define ZERB_ALGORITHMS_SHA1_H

#include <cstdint>

// Hashes one whole message into output (at least 20 bytes) and stores 20 in *output_len.
// Returns 0, or -1 with output and *output_len untouched when the digest cannot be computed.
int32_t Sha1Digest(const uint8_t *data, uint32_t len, uint8_t *output, uint32_t *output_len);

// The running state of a SHA-1 in parts: OpenSSL's state as plain words.
struct Sha1Context {
  uint32_t words[24];
};

// Each returns 0, or -1 when OpenSSL fails. Sha1Final writes the 20-byte digest and zeroes the
// whole context (also on failure, with output untouched then).
int32_t Sha1Init(Sha1Context *ctx);
int32_t Sha1Update(Sha1Context *ctx, const uint8_t *data, uint32_t len);
int32_t Sha1Final(Sha1Context *ctx, uint8_t output[20]);

#endif
