// SKF_Transmit: one command APDU passed to the token unchanged, its response handed back with the
// status word behind it, low byte first.
#include <stdlib.h>
#include <string.h>

#include "platform/secret.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/apdu_exchange.h"
#include "token/log.h"

namespace {

// The response area: the exchange fails a response that does not fit it.
constexpr uint32_t kResponseArea = 40960;

// Sends the command under the caller's lock and answers the caller.
ULONG TransmitOnCard(DEVHANDLE dev, const BYTE *command, ULONG command_len, BYTE *out,
                     ULONG *out_len) {
  static_assert(kResponseArea <= kExchangeArea, "response area");
  // On the heap, as the exchange's own area: callers' threads may have small stacks.
  constexpr size_t kAreaSize = kResponseArea;
  // Responses may carry keys.
  SecretHeap response(kAreaSize);
  if (!response.ok()) return SAR_FAIL;
  uint16_t status = 0;
  const int32_t n = ZQ_Application_Manager(dev, static_cast<uint16_t>(command_len), command,
                                           response.data(), kAreaSize, &status);
  ULONG result = SAR_OK;
  if (n < 0) {
    result = SAR_FAIL;
  } else if (*out_len < static_cast<ULONG>(n) + 2) {
    result = SAR_BUFFER_TOO_SMALL;
  } else {
    memcpy(out, response.data(), static_cast<size_t>(n));
    out[n] = static_cast<BYTE>(status & 0xFF);
    out[n + 1] = static_cast<BYTE>(status >> 8);
    *out_len = static_cast<ULONG>(n) + 2;
  }
  return result;
}

}  // namespace

extern "C" ULONG SKF_Transmit(DEVHANDLE hDev, BYTE *pbCommand, ULONG ulCommandLen, BYTE *pbData,
                              ULONG *pulDataLen) {
  WriteLog("SKF_Transmit begin, hDev=%p", hDev);
  if (hDev == nullptr || pbCommand == nullptr || pbData == nullptr || pulDataLen == nullptr) {
    return SAR_INVALIDHANDLEERR;
  }
  if (ulCommandLen == 0 || ulCommandLen > kMaxCommandLen) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked(
      [&] { return TransmitOnCard(hDev, pbCommand, ulCommandLen, pbData, pulDataLen); });
}
