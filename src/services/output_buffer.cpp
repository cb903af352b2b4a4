#include "services/output_buffer.h"

#include <cstring>

bool OutputBuffer_Fits(const OutputForm &form, uint32_t len, const BYTE *out, ULONG *size,
                       ULONG *code) {
  if (out == nullptr) {
    *size = form.query == OutputQuery::kLengthPlusOne ? len + 1 : len;
    *code = SAR_OK;
    return false;
  }
  if (form.too_small != OutputShort::kSizeUnread && *size < len) {
    if (form.too_small == OutputShort::kLengthNeeded) *size = len;
    *code = SAR_BUFFER_TOO_SMALL;
    return false;
  }
  return true;
}

ULONG OutputBuffer_Deliver(const OutputForm &form, const uint8_t *result, uint32_t len, BYTE *out,
                           ULONG *size) {
  ULONG code = SAR_OK;
  if (!OutputBuffer_Fits(form, len, out, size, &code)) return code;
  if (len > 0) memcpy(out, result, len);
  *size = len;
  return SAR_OK;
}
