/*
 * Turns four bytes of the device descriptor into text by way of packed BCD; out stays untouched
 * until every check has passed.
 */
#include "token/serial_number.h"

#include "token/device_channel.h"
#include "token/encodings.h"
#include "token/zq_result.h"

int32_t ZQ_ReadSerialNumber(DEVHANDLE handle, char out[kSerialNumberSize]) {
  if (out == nullptr) return kZqTokenFail;
  uint8_t descriptor[kDeviceDescriptorSize];
  uint32_t length = 0;
  if (ZQ_ReadDescriptor(handle, descriptor, &length) != kZqOk) return kZqTokenFail;
  int32_t at = DeviceDescriptor_FindTail(descriptor, length, 4);
  if (at < 0) return kZqTokenFail;
  uint8_t bcd[4];
  // 1234567890 gives the BCD bytes 34 56 78 90.
  Dword_ToBcd(descriptor + at, 4, sizeof bcd, bcd);
  Bytes_ToHex(bcd, out, sizeof bcd);
  return kZqOk;
}
