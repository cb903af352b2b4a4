#include "algorithms/sha1.h"

#include <openssl/evp.h>

#include <cstring>

int32_t Sha1Digest(const uint8_t *data, uint32_t len, uint8_t *output, uint32_t *output_len) {
  uint8_t value[EVP_MAX_MD_SIZE] = {0};
  unsigned int value_len = 0;
  if (EVP_Digest(data, len, value, &value_len, EVP_sha1(), nullptr) != 1 || value_len != 20) {
    return -1;
  }
  memcpy(output, value, value_len);
  *output_len = value_len;
  return 0;
}
