// The session-key exports that make a key, set it up and run whole messages: SKF_SetSymmKey
// wraps a caller's 16-byte key; SKF_EncryptInit and SKF_DecryptInit store the padding type and
// the IV (and start a message in parts afresh); SKF_Encrypt and SKF_Decrypt run a whole message
// from the key's IV without changing the key.
//
// Where an output comes with its length pointer, the value behind it is the output's size: a
// result that does not fit answers SAR_BUFFER_TOO_SMALL with the length needed and changes
// nothing; a null output asks for the length.
#include <cstring>

#include "crypto/cipher/cipher_dispatch.h"
#include "crypto/cipher/cipher_key.h"
#include "crypto/cipher/export_steps.h"
#include "crypto/cipher/one_shot.h"
#include "platform/app_mutex.h"
#include "platform/secret.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"
#include "token/serial_number.h"

namespace {

ULONG SetSymmKeyChecked(DEVHANDLE dev, const BYTE *key, ULONG alg_id, HANDLE *out) {
  if (dev == nullptr) return SAR_INVALIDHANDLEERR;
  if (key == nullptr || out == nullptr || !SymAlg_IsCallerKeyAlg(alg_id)) {
    return SAR_INVALIDPARAMERR;
  }
  const HANDLE handle = SessionKey_Make(alg_id, key, kSessionKeyUsedSize, dev);
  if (handle == nullptr) return SAR_FAIL;
  *out = handle;
  return SAR_OK;
}

// Both Init exports: the parameters replace the padding type and the IV, and the message in
// parts starts afresh. An IV longer than the key holds is refused.
ULONG InitChecked(HANDLE handle, const BLOCKCIPHERPARAM &param, bool check_device) {
  if (!Handle_IsLive<SessionKeyObject>(handle)) return SAR_INVALIDHANDLEERR;
  if (param.IVLen > kSessionKeyIvSize) return SAR_INVALIDPARAMERR;
  auto reset = [&](SessionKeyObject *key) -> ULONG {
    key->PaddingType = param.PaddingType;
    key->IVLen = param.IVLen;
    memset(key->IV, 0, sizeof key->IV);
    memcpy(key->IV, param.IV, param.IVLen);
    key->BufferedLen = 0;
    key->FinalDone = 0;
    memset(key->PendingBlock, 0, sizeof key->PendingBlock);
    return SAR_OK;
  };
  // The decryption's Init takes no mutex and asks nothing of the device. It takes the process's
  // turn lock, which the other calls on keys hold throughout, so that none of them stores the
  // key it started from over the new parameters.
  if (!check_device) {
    const AppMutexTurns turns;
    if (!turns.held()) return SAR_FAIL;
    return Handle_Change<SessionKeyObject>(handle, reset);
  }
  // The encryption's Init reads the serial number only to see that the device still answers.
  return CipherExport_Change(handle, [&](SessionKeyObject *key) -> ULONG {
    char serial[kSerialNumberSize];
    if (ZQ_ReadSerialNumber(key->Dev, serial) != 0) return SAR_FAIL;
    return reset(key);
  });
}

// The message of a request under the mutex into out, which holds size bytes: the length written
// on success.
ULONG MessageLocked(const SessionKeyObject &key, const CipherRequest &request, BYTE *out,
                    uint32_t size, ULONG *out_len) {
  return CipherExport_Locked(key, [&]() -> ULONG {
    uint32_t written = 0;
    if (Cipher_Message(request, {out, size, &written, nullptr}) != 0) return SAR_FAIL;
    *out_len = written;
    return SAR_OK;
  });
}

ULONG EncryptChecked(HANDLE handle, const BYTE *data, ULONG len, BYTE *out, ULONG *out_len) {
  if (data == nullptr || len == 0 || out_len == nullptr) return SAR_INVALIDPARAMERR;
  if (len > kCipherMaxLen) return SAR_INDATALENERR;
  SecretValue<SessionKeyObject> key;
  SymAlg alg;
  const ULONG loaded = CipherExport_Load(handle, CipherUse::kMessage, &key.value, &alg);
  if (loaded != SAR_OK) return loaded;
  uint32_t needed = 0;
  if (ZQ_SymEncryptedLength(key.value.AlgID, key.value.PaddingType, len, &needed) != 0) {
    return SAR_FAIL;
  }
  ULONG code = SAR_OK;
  if (!OutputBuffer_Fits(kOutputExact, needed, out, out_len, &code)) return code;
  const CipherRequest request =
      Cipher_MessageRequest(key.value, alg, CipherDirection::kEncrypt, {data, len});
  return MessageLocked(key.value, request, out, needed, out_len);
}

// A decryption whose length is known before it runs: the input's.
ULONG DecryptWhole(const SessionKeyObject &key, const CipherRequest &request, BYTE *out,
                   ULONG *out_len) {
  ULONG code = SAR_OK;
  if (!OutputBuffer_Fits(kOutputExact, request.in.len, out, out_len, &code)) return code;
  return MessageLocked(key, request, out, request.in.len, out_len);
}

// A decryption that removes padding: its length is known once it has run, so it runs into a
// buffer of the call and only the kept bytes reach the caller. A size query answers the input's
// length, which the result never exceeds.
ULONG DecryptUnpadded(const SessionKeyObject &key, const CipherRequest &request, BYTE *out,
                      ULONG *out_len) {
  const uint32_t len = request.in.len;
  if (len == 0) return SAR_FAIL;
  if (out == nullptr) {
    *out_len = len;
    return SAR_OK;
  }
  return CipherExport_Locked(key, [&]() -> ULONG {
    SecretHeap plain(len);
    uint32_t kept = 0;
    if (!plain.ok()) return SAR_FAIL;
    if (Cipher_Message(request, {plain.data(), len, &kept, nullptr}) != 0) return SAR_FAIL;
    return OutputBuffer_Deliver(kOutputExact, plain.data(), kept, out, out_len);
  });
}

ULONG DecryptChecked(HANDLE handle, const BYTE *data, ULONG len, BYTE *out, ULONG *out_len) {
  if (handle == nullptr) return SAR_INVALIDHANDLEERR;
  if (data == nullptr || out_len == nullptr) return SAR_INVALIDPARAMERR;
  if (len > kCipherMaxLen) return SAR_INDATALENERR;
  SecretValue<SessionKeyObject> key;
  SymAlg alg;
  const ULONG loaded = CipherExport_Load(handle, CipherUse::kMessage, &key.value, &alg);
  if (loaded != SAR_OK) return loaded;
  const CipherRequest request =
      Cipher_MessageRequest(key.value, alg, CipherDirection::kDecrypt, {data, len});
  const bool unpads = key.value.PaddingType != 0 && alg.family != SymFamily::kTripleDes;
  return unpads ? DecryptUnpadded(key.value, request, out, out_len)
                : DecryptWhole(key.value, request, out, out_len);
}

}  // namespace

extern "C" ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey) {
  WriteLog("SKF_SetSymmKey begin, hDev=%p, ulAlgID=%x", hDev, ulAlgID);
  return WriteLogEnd("SKF_SetSymmKey", SetSymmKeyChecked(hDev, pbKey, ulAlgID, phKey));
}

extern "C" ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  WriteLog("SKF_EncryptInit begin, hKey=%p, bPadding=%x", hKey, EncryptParam.PaddingType);
  return WriteLogEnd("SKF_EncryptInit", InitChecked(hKey, EncryptParam, true));
}

extern "C" ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  WriteLog("SKF_DecryptInit begin, hKey=%p, bPadding=%x", hKey, DecryptParam.PaddingType);
  return WriteLogEnd("SKF_DecryptInit", InitChecked(hKey, DecryptParam, false));
}

extern "C" ULONG SKF_Encrypt(HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData,
                             ULONG *pulEncryptedLen) {
  WriteLog("SKF_Encrypt begin, hKey=%p, ulDataLen=%x", hKey, ulDataLen);
  return WriteLogEnd("SKF_Encrypt",
                     EncryptChecked(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen));
}

extern "C" ULONG SKF_Decrypt(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen, BYTE *pbData,
                             ULONG *pulDataLen) {
  WriteLog("SKF_Decrypt begin, hKey=%p, ulEncryptedLen=%x", hKey, ulEncryptedLen);
  return WriteLogEnd("SKF_Decrypt",
                     DecryptChecked(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen));
}
