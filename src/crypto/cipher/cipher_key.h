// What the cipher routines share: the longest message they take, the key buffer of a call, and
// the reading of PKCS#7 padding.
#ifndef ZERB_CRYPTO_CIPHER_CIPHER_KEY_H
#define ZERB_CRYPTO_CIPHER_CIPHER_KEY_H

#include <cstdint>

#include "platform/secret.h"

// The longest message (and the longest sum of held and new bytes) that the cipher exports and
// routines take.
constexpr uint32_t kCipherMaxLen = 0x7FFFFFC0;
constexpr uint32_t kCipherKeyArea = 64;

// A caller's key in a zero-filled buffer of the call, wiped on every way out: key_len bytes, at
// most 64 (the token paths read 16 bytes of it, triple DES 16 or 24).
struct CipherKey {
  CipherKey(const uint8_t *key, uint32_t key_len);
  SecretBytes<kCipherKeyArea> bytes;
};

// The plain length that PKCS#7 padding leaves of len decrypted bytes: len - p, p being the last
// byte. The padding bytes are not compared and p = 0 removes nothing. false for no bytes at all
// or p above 16.
bool Padding_KeptLength(const uint8_t *plain, uint32_t len, uint32_t *kept);

#endif
