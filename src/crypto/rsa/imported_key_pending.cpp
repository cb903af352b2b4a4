// Stands in for the imported-key decryption of the cipher routines until they join the library:
// every algorithm but SM4-ECB, which the key-pair import decrypts on the host, is refused.
#include "crypto/cipher/imported_key.h"

int32_t ZQ_DecryptImportedKey(DEVHANDLE, uint32_t, uint32_t, const uint8_t *, uint32_t,
                              const uint8_t *, uint32_t, uint8_t *, uint32_t *) {
  return -1;
}
