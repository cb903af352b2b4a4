// SKF_GenRandom: the token's random bytes, as many as asked for; the host adds nothing.
#include "crypto/base/token_random.h"

#include "services/export_frame.h"
#include "services/layout/card_steps.h"
#include "skf.h"
#include "token/log.h"

namespace {

ULONG GenRandomLocked(DEVHANDLE dev, BYTE *out, ULONG len) {
  // The answer is not looked at.
  CardStep_SelectMf(dev);
  if (TokenRandom_Fill(dev, out, len) != 0) return SAR_FAIL;
  WriteLogHex(out, len);
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
  WriteLog("SKF_GenRandom begin, hDev=%p, ulRandomLen=%u", hDev, ulRandomLen);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pbRandom == nullptr && ulRandomLen > 0) return SAR_INVALIDPARAMERR;
  // Each GET CHALLENGE stands alone: other exports get their turns during a long call.
  return ExportFrame_LockedWithTurns([&] { return GenRandomLocked(hDev, pbRandom, ulRandomLen); });
}
