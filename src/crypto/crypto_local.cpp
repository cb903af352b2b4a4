#include "crypto/crypto_local.h"

#include <cstring>

#include "token/apdu_exchange.h"

bool Card_Done(int32_t result, uint16_t status) {
  return result >= 0 && status == kSwSuccess;
}

bool Card_Whole(int32_t result, uint16_t status, uint32_t expected) {
  return Card_Done(result, status) && static_cast<uint32_t>(result) == expected;
}

void Secret_Wipe(void *bytes, size_t size) {
  explicit_bzero(bytes, size);
}
