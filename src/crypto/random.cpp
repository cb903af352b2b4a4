// SKF_GenRandom: the token's random bytes, as many as asked for; the host adds nothing.
#include "crypto/random.h"

#include <cstring>

#include "crypto/locked_step.h"
#include "skf.h"
#include "token/card_commands.h"
#include "token/log.h"

namespace {

// Room for anything a short answer can carry, so that a long answer is told from a whole one.
constexpr uint32_t kAnswerArea = 256;

// One GET CHALLENGE whose answer is whole: 8 bytes and 9000.
bool Challenge(DEVHANDLE dev, uint8_t out[kChallengeSize]) {
  uint8_t answer[kAnswerArea];
  uint16_t status = 0;
  const int32_t n = ZQ_GetChallenge(dev, kChallengeSize, answer, sizeof answer, &status);
  const bool whole = n == static_cast<int32_t>(kChallengeSize) && status == 0x9000;
  if (whole) memcpy(out, answer, kChallengeSize);
  explicit_bzero(answer, sizeof answer);
  return whole;
}

ULONG GenRandomLocked(DEVHANDLE dev, BYTE *out, ULONG len) {
  ZQ_SelectFile(dev, 0x00, 0x00, 0, nullptr, nullptr);
  if (TokenRandom_Fill(dev, out, len) != 0) return SAR_FAIL;
  WriteLogHex(out, len);
  return SAR_OK;
}

}  // namespace

int32_t TokenRandom_Fill(DEVHANDLE dev, uint8_t *out, uint32_t len) {
  uint8_t piece[kChallengeSize];
  int32_t result = 0;
  // Counted down, so that no offset can wrap near 4 GiB.
  for (uint32_t left = len; left > 0;) {
    const uint32_t n = left < kChallengeSize ? left : kChallengeSize;
    if (!Challenge(dev, piece)) {
      result = -1;
      break;
    }
    memcpy(out + (len - left), piece, n);
    left -= n;
  }
  explicit_bzero(piece, sizeof piece);
  return result;
}

extern "C" ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
  WriteLog("SKF_GenRandom begin, hDev=%p, ulRandomLen=%u", hDev, ulRandomLen);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pbRandom == nullptr && ulRandomLen > 0) return SAR_INVALIDPARAMERR;
  return Crypto_Locked([&] { return GenRandomLocked(hDev, pbRandom, ulRandomLen); });
}
