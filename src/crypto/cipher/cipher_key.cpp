/*
 * Copies a caller's key into a buffer of fixed size and works out from the last decrypted byte how
 * much of a message is plain text.
 */
#include "crypto/cipher/cipher_key.h"

#include <cstring>

#include "crypto/cipher/bulk_cipher.h"

CipherKey::CipherKey(const uint8_t *key, uint32_t key_len) {
  const uint32_t n = key_len < kCipherKeyArea ? key_len : kCipherKeyArea;
  if (key != nullptr && n > 0) memcpy(bytes.data(), key, n);
}

bool Padding_KeptLength(const uint8_t *plain, uint32_t len, uint32_t *kept) {
  if (len == 0) return false;
  const uint8_t p = plain[len - 1];
  // With len 32, a last byte of 5 keeps 27 bytes, 16 keeps 16, and 17 is refused.
  if (p > kCipherBlock || p > len) return false;
  *kept = len - p;
  return true;
}
