#include "crypto/base/token_random.h"

#include <cstring>

#include "platform/app_mutex.h"
#include "platform/secret.h"
#include "token/card_commands.h"
#include "token/zq_result.h"

namespace {

// One GET CHALLENGE whose answer is whole: 8 bytes and 9000.
bool Challenge(DEVHANDLE dev, uint8_t out[kChallengeSize]) {
  return ZQ_GetChallenge(dev, kChallengeSize, Answer::Exactly(out, kChallengeSize)).ok();
}

}  // namespace

int32_t TokenRandom_Fill(DEVHANDLE dev, uint8_t *out, uint32_t len) {
  SecretBytes<kChallengeSize> piece;
  int32_t result = 0;
  // Counted down, so that no offset can wrap near 4 GiB.
  for (uint32_t left = len; left > 0;) {
    const uint32_t n = left < kChallengeSize ? left : kChallengeSize;
    if (!AppMutex_TakeTurn() || !Challenge(dev, piece.data())) {
      result = kZqFail;
      break;
    }
    memcpy(out + (len - left), piece.data(), n);
    left -= n;
  }
  return result;
}
