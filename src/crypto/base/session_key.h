// The session key: a host object behind a session-key HANDLE, made by the exports that set,
// generate, agree or import a key and used by the cipher exports. Its value is a handle of the
// registry, looked up by kind (Handle_Get, Handle_Change); the object itself stays in the registry
// and is handed out only as a copy, which its holder wipes.
#ifndef ZERB_CRYPTO_BASE_SESSION_KEY_H
#define ZERB_CRYPTO_BASE_SESSION_KEY_H

#include <cstdint>

#include "services/handles.h"
#include "skf.h"

constexpr uint32_t kSessionKeyValueSize = 256;
// Every cipher path reads this many key bytes, and this many IV bytes in CBC.
constexpr uint32_t kSessionKeyUsedSize = 16;
constexpr uint32_t kSessionKeyIvSize = 32;
constexpr uint32_t kSessionKeyBlockSize = 16;

struct SessionKeyObject {
  static constexpr HandleKind kHandleKind = kSessionKeyHandle;  // the handles it lives behind
  uint32_t AlgID;        // GM/T 0006 identifier, or SKF_ALG_VENDOR_3DES
  uint32_t PaddingType;  // 0: none; any other value: PKCS#7 to 16 bytes (set by the Init exports)
  uint8_t KeyValue[kSessionKeyValueSize];  // the key bytes; no key length is kept
  uint32_t IVLen;                          // IV bytes stored by the last Init
  uint8_t IV[kSessionKeyIvSize];
  uint32_t BufferedLen;  // bytes held in PendingBlock between multi-part calls
  uint32_t FinalDone;    // set by the encryption's final call
  uint8_t PendingBlock[kSessionKeyBlockSize];
  DEVHANDLE Dev;  // the device the key was made on
};

// Registers a new session key: an all-zero object with alg_id, the key_len bytes of key at the
// start of KeyValue (a key of fewer than 16 bytes leaves the rest zero) and dev. Returns the
// handle, or null when key_len is above kSessionKeyValueSize, key is null with key_len above 0, or
// no memory can be had. The caller's key bytes are not kept anywhere else.
HANDLE SessionKey_Make(uint32_t alg_id, const uint8_t *key, uint32_t key_len, DEVHANDLE dev);

#endif
