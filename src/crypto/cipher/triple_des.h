// Triple DES in ECB on the host, through OpenSSL: two-key (K1 K2 K1) for a 16-byte key, three-key
// over the first 24 bytes of the key for any other key length. No padding is added or removed:
// every 8-byte block comes back as 8 bytes. The key buffer must hold 16 bytes for a two-key
// key and 24 otherwise.
#ifndef ZERB_CRYPTO_CIPHER_TRIPLE_DES_H
#define ZERB_CRYPTO_CIPHER_TRIPLE_DES_H

#include <cstdint>

constexpr uint32_t kDesBlock = 8;
constexpr uint32_t kTwoKeyDesSize = 16;
constexpr uint32_t kThreeKeyDesSize = 24;

// len bytes (a multiple of 8, up to 2^31 - 64) of in to out, which holds len bytes and may be in
// itself; *out_len receives len. 1, or 0 for a length that is not a multiple of 8, a null
// pointer, or a failure of any OpenSSL step (out_len then unwritten).
int32_t DesEcb_Encrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len);
int32_t DesEcb_Decrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len);

#endif
