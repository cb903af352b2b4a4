// Triple DES in ECB on the host, through OpenSSL: two-key (K1 K2 K1) for a 16-byte key, three-key
// over the first 24 bytes of the key for any other key length. No padding is added or removed:
// every 8-byte block comes back as 8 bytes. The key buffer must hold 16 bytes for a two-key
// key and 24 otherwise.
#ifndef ZERB_CRYPTO_CIPHER_TRIPLE_DES_H
#define ZERB_CRYPTO_CIPHER_TRIPLE_DES_H

#include <cstdint>

#include "crypto/cipher/cipher_request.h"

constexpr uint32_t kDesBlock = 8;
constexpr uint32_t kTwoKeyDesSize = 16;
constexpr uint32_t kThreeKeyDesSize = 24;

// The request's input (a multiple of 8, up to 2^31 - 64) in its direction to the output, which
// holds as many bytes and may be the input itself; *written receives the length. The key's length
// chooses two-key (16) or three-key triple DES; the IV, the padding and the device are not read.
// false for a length that is not a multiple of 8 or does not fit, a null pointer, or a failure of
// any OpenSSL step (*written then unwritten).
bool TripleDes_Run(const CipherRequest &request, const CipherOutput &out);

// The entries over it: 1, or 0.
int32_t DesEcb_Encrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len);
int32_t DesEcb_Decrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len);

#endif
