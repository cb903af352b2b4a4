#include "crypto/base/session_key.h"

#include <cstring>

#include "platform/secret.h"

HANDLE SessionKey_Make(uint32_t alg_id, const uint8_t *key, uint32_t key_len, DEVHANDLE dev) {
  if (key_len > kSessionKeyValueSize || (key == nullptr && key_len > 0)) return nullptr;
  SecretValue<SessionKeyObject> object;
  object.value.AlgID = alg_id;
  if (key_len > 0) memcpy(object.value.KeyValue, key, key_len);
  object.value.Dev = dev;
  return Handle_Create(kSessionKeyHandle, &object.value, sizeof object.value);
}
