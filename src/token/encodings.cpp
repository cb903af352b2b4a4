/*
 * Converts binary values to packed decimal or hexadecimal digits, using no state beyond the
 * arguments.
 */
#include "token/encodings.h"

#include <cstring>

#include "token/zq_result.h"

int32_t Dword_ToBcd(const uint8_t *in, int32_t in_len, int32_t out_len, uint8_t *out) {
  if (in == nullptr || out == nullptr || in_len < 1 || in_len > 4 || out_len < 1) {
    return kZqTokenFail;
  }
  uint32_t value = 0;
  for (int32_t i = in_len - 1; i >= 0; --i) value = (value << 8) | in[i];
  // Five bytes hold the 10 digits of the largest 32-bit value. They are filled from the last
  // backwards: input D2 04 is 1234 and gives 00 00 00 12 34, of which an out_len of 2 keeps 12 34.
  uint8_t packed[5];
  for (int k = 4; k >= 0; --k) {
    uint8_t low = static_cast<uint8_t>(value % 10);
    value /= 10;
    uint8_t high = static_cast<uint8_t>(value % 10);
    value /= 10;
    packed[k] = static_cast<uint8_t>(16 * high + low);
  }
  if (out_len <= 5) {
    memcpy(out, packed + 5 - out_len, static_cast<size_t>(out_len));
    return kZqOk;
  }
  memset(out, 0, static_cast<size_t>(out_len - 5));
  memcpy(out + out_len - 5, packed, sizeof packed);
  return kZqOk;
}

// The caller's out must have room for 2 x count + 1 characters.
int32_t Bytes_ToHex(const uint8_t *bytes, char *out, int32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (out == nullptr) return 0;
  if (count <= 0 || bytes == nullptr) {
    out[0] = '\0';
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out[2 * count] = '\0';
  return 2 * count;
}
