// SHA-1 (FIPS 180) for the digest exports, computed by OpenSSL's libcrypto.
#ifndef ZERB_ALGORITHMS_SHA1_H
#define ZERB_ALGORITHMS_SHA1_H

#include <cstdint>

// Hashes one whole message into output (at least 20 bytes) and stores 20 in *output_len.
// Returns 0, or -1 with output and *output_len untouched when the digest cannot be computed.
int32_t Sha1Digest(const uint8_t *data, uint32_t len, uint8_t *output, uint32_t *output_len);

#endif
