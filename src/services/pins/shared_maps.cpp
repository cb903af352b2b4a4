#include "services/pins/shared_maps.h"

#include <cstring>

#include "platform/secret.h"
#include "platform/shared_memory.h"

int32_t GetPin_FromMap(char out[kPinMapLen]) {
  SharedMemory map = {};
  if (SharedMemory_Open(kPinMapName, kPinMapLen, &map) != 0) return -2;
  // The other component may write while we read: take one copy and judge only that.
  SecretArray<char, kPinMapLen> pin;
  memcpy(pin.data(), map.Bytes, kPinMapLen);
  SharedMemory_Close(&map);
  const size_t len = strnlen(pin.data(), kPinMapLen);
  if (len == 0 || len >= kPinMapLen) return -1;
  memcpy(out, pin.data(), len + 1);
  return 0;
}

int32_t SetPin_ToMap(const char *pin) {
  if (pin == nullptr) return -1;
  const size_t len = strnlen(pin, kPinMapLen);
  if (len >= kPinMapLen) return -1;
  SharedMemory map = {};
  if (SharedMemory_Open(kPinMapName, kPinMapLen, &map) != 0) return -1;
  memset(map.Bytes, 0, kPinMapLen);
  memcpy(map.Bytes, pin, len);
  SharedMemory_Close(&map);
  return 0;
}

// The empty PIN: 32 zero bytes.
int32_t ClearPin_ToMap() {
  return SetPin_ToMap("");
}

int32_t ClearKeyInfo_ToMap() {
  SharedMemory map = {};
  if (SharedMemory_Open(kKeyInfoMapName, kKeyInfoMapLen, &map) != 0) return -1;
  memset(map.Bytes, 0, kKeyInfoMapLen);
  memset(map.Bytes, 0xFF, 8);
  SharedMemory_Close(&map);
  return 0;
}
