#include "crypto/crypto_local.h"

#include "token/apdu_exchange.h"

bool Card_Done(int32_t result, uint16_t status) {
  return result >= 0 && status == kSwSuccess;
}

bool Card_Whole(int32_t result, uint16_t status, uint32_t expected) {
  return Card_Done(result, status) && static_cast<uint32_t>(result) == expected;
}
