/*
 * Settles whether the result fits before any byte is copied, so none is delivered in part.
 */
#include "crypto/crypto_local.h"

#include <cstring>

bool Crypto_OutputFits(uint32_t len, const BYTE *out, ULONG *size, ULONG *code) {
  if (out == nullptr) {
    *size = len + 1;
    *code = SAR_OK;
    return false;
  }
  // Exactly len is enough, though a query answers 33 for 32 bytes.
  if (*size < len) {
    *size = len;
    *code = SAR_BUFFER_TOO_SMALL;
    return false;
  }
  return true;
}

ULONG Crypto_Deliver(const uint8_t *result, uint32_t len, BYTE *out, ULONG *size) {
  ULONG code = SAR_OK;
  if (!Crypto_OutputFits(len, out, size, &code)) return code;
  if (len > 0) memcpy(out, result, len);
  *size = len;
  return SAR_OK;
}
