// SKF_GenRandom: the token's random bytes, as many as asked for; the host adds nothing.
#include "crypto/random.h"

#include <cstring>

#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/layout/card_steps.h"
#include "skf.h"
#include "token/card_commands.h"
#include "token/log.h"
#include "token/zq_result.h"

namespace {

// One GET CHALLENGE whose answer is whole: 8 bytes and 9000.
bool Challenge(DEVHANDLE dev, uint8_t out[kChallengeSize]) {
  return ZQ_GetChallenge(dev, kChallengeSize, Answer::Exactly(out, kChallengeSize)).ok();
}

ULONG GenRandomLocked(DEVHANDLE dev, BYTE *out, ULONG len) {
  // The answer is not looked at.
  CardStep_SelectMf(dev);
  if (TokenRandom_Fill(dev, out, len) != 0) return SAR_FAIL;
  WriteLogHex(out, len);
  return SAR_OK;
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

extern "C" ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
  WriteLog("SKF_GenRandom begin, hDev=%p, ulRandomLen=%u", hDev, ulRandomLen);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pbRandom == nullptr && ulRandomLen > 0) return SAR_INVALIDPARAMERR;
  // Each GET CHALLENGE stands alone: other exports get their turns during a long call.
  return ExportFrame_Locked([&] {
    const AppMutexTurns turns;
    return GenRandomLocked(hDev, pbRandom, ulRandomLen);
  });
}
