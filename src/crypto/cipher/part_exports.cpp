// The session-key exports in parts. SKF_EncryptUpdate sends the whole blocks of the held and new
// bytes through and holds the rest (0 to 15 bytes); SKF_EncryptFinal pads the held bytes into a
// last block and ends the encryption (an Update then fails until the next Init).
// SKF_DecryptUpdate always holds back the last block (1 to 16 bytes), which SKF_DecryptFinal
// decrypts and unpads. In CBC the Update calls carry the chain on in the key's IV.
//
// The value behind a length pointer that comes with an output is the output's size; a result
// that does not fit answers SAR_BUFFER_TOO_SMALL with the length needed, and a call that fails
// leaves the key as it was. The Final calls change nothing but the encryption's end.
#include <cstring>

#include "crypto/cipher/cipher_dispatch.h"
#include "crypto/cipher/cipher_key.h"
#include "crypto/cipher/export_steps.h"
#include "crypto/cipher/pending_block.h"
#include "platform/secret.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"

namespace {

bool Chained(const SymAlg &alg) {
  return alg.mode == SymMode::kCbc;
}

// The common start of an Update: the key of a live handle, its arguments and its split.
ULONG StartUpdate(HANDLE handle, const BYTE *data, ULONG len, const ULONG *out_len,
                  SessionKeyObject *key, SymAlg *alg) {
  const ULONG loaded = CipherExport_Load(handle, CipherUse::kParts, key, alg);
  if (loaded != SAR_OK) return loaded;
  if (data == nullptr || out_len == nullptr) return SAR_INVALIDPARAMERR;
  if (len > kCipherMaxLen) return SAR_INDATALENERR;
  return SAR_OK;
}

// Runs the split's whole bytes (the held ones, then the new) into out and, on success, stores
// the key with the rest held and the chain carried on.
ULONG RunUpdate(HANDLE handle, SessionKeyObject *key, const SymAlg &alg, CipherDirection direction,
                const BYTE *data, const PendingSplit &split, BYTE *out, ULONG *out_len) {
  // Without held bytes the whole blocks are the caller's data as they stand.
  const bool joins = key->BufferedLen > 0 && split.whole > 0;
  SecretHeap joined(joins ? split.whole : 0);
  if (!joined.ok()) return SAR_FAIL;
  const uint8_t *whole = joins ? joined.data() : data;
  Pending_Take(key, data, split, joins ? joined.data() : nullptr);
  uint8_t iv[kCipherIvSize];
  memcpy(iv, key->IV, sizeof iv);
  if (split.whole > 0 && Cipher_Blocks(*key, alg, direction, whole, split.whole, out, iv) != 0) {
    return SAR_FAIL;
  }
  if (Chained(alg)) memcpy(key->IV, iv, sizeof iv);
  if (!SessionKey_Put(handle, *key)) return SAR_INVALIDHANDLEERR;
  *out_len = split.whole;
  return SAR_OK;
}

// An Update in either direction; an encryption that has had its Final takes no more data.
ULONG UpdateChecked(HANDLE handle, CipherDirection direction, const BYTE *data, ULONG len,
                    BYTE *out, ULONG *out_len) {
  SecretValue<SessionKeyObject> key;
  SymAlg alg;
  const ULONG started = StartUpdate(handle, data, len, out_len, &key.value, &alg);
  if (started != SAR_OK) return started;
  const bool encrypts = direction == CipherDirection::kEncrypt;
  if (encrypts && key.value.FinalDone != 0) return SAR_FAIL;
  PendingSplit split;
  const bool splits = encrypts ? Pending_SplitEncrypt(key.value, len, &split)
                               : Pending_SplitDecrypt(key.value, len, &split);
  if (!splits) return SAR_INDATALENERR;
  ULONG code = SAR_OK;
  if (!OutputBuffer_Fits(kOutputExact, split.whole, out, out_len, &code)) return code;
  return CipherExport_Locked(key.value, [&] {
    return RunUpdate(handle, &key.value, alg, direction, data, split, out, out_len);
  });
}

// The last block of an encryption: with padding the held bytes padded into one block, without
// padding nothing (held bytes then fail). A size query ends the encryption too.
ULONG EncryptFinalLocked(HANDLE handle, SessionKeyObject *key, const SymAlg &alg, BYTE *out,
                         ULONG *out_len) {
  SecretBytes<kSessionKeyBlockSize> block;
  uint32_t length = 0;
  if (key->PaddingType != 0) {
    if (!Pending_PaddedBlock(*key, block.data())) return SAR_FAIL;
    length = kSessionKeyBlockSize;
  } else if (key->BufferedLen != 0) {
    return SAR_FAIL;
  }
  // A size query ends the encryption too; a buffer too small changes nothing.
  ULONG code = SAR_OK;
  const bool fits = OutputBuffer_Fits(kOutputExact, length, out, out_len, &code);
  if (code != SAR_OK) return code;
  if (fits && length > 0) {
    uint8_t iv[kCipherIvSize];
    memcpy(iv, key->IV, sizeof iv);
    if (Cipher_Blocks(*key, alg, CipherDirection::kEncrypt, block.data(), length, out, iv) != 0) {
      return SAR_FAIL;
    }
  }
  key->FinalDone = 1;
  if (!SessionKey_Put(handle, *key)) return SAR_INVALIDHANDLEERR;
  *out_len = length;
  return SAR_OK;
}

// The held-back block decrypted and, with padding, unpadded by its last byte. The key does not
// change, so a second call answers the same.
ULONG DecryptFinalLocked(const SessionKeyObject &key, const SymAlg &alg, BYTE *out,
                         ULONG *out_len) {
  if (key.BufferedLen % kSessionKeyBlockSize != 0) return SAR_FAIL;
  SecretBytes<kSessionKeyBlockSize> plain;
  uint8_t iv[kCipherIvSize];
  memcpy(iv, key.IV, sizeof iv);
  uint32_t length = key.BufferedLen;
  if (length > 0 && Cipher_Blocks(key, alg, CipherDirection::kDecrypt, key.PendingBlock, length,
                                  plain.data(), iv) != 0) {
    return SAR_FAIL;
  }
  if (key.PaddingType != 0 && !Padding_KeptLength(plain.data(), length, &length)) return SAR_FAIL;
  return OutputBuffer_Deliver(kOutputExact, plain.data(), length, out, out_len);
}

template <typename Step>
ULONG FinalChecked(HANDLE handle, const ULONG *out_len, Step step) {
  SecretValue<SessionKeyObject> key;
  SymAlg alg;
  const ULONG loaded = CipherExport_Load(handle, CipherUse::kParts, &key.value, &alg);
  if (loaded != SAR_OK) return loaded;
  if (out_len == nullptr) return SAR_INVALIDPARAMERR;
  return CipherExport_Locked(key.value, [&] { return step(&key.value, alg); });
}

}  // namespace

extern "C" ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                   BYTE *pbEncryptedData, ULONG *pulEncryptedLen) {
  WriteLog("SKF_EncryptUpdate begin, hKey=%p, ulDataLen=%x", hKey, ulDataLen);
  return CipherExport_End("SKF_EncryptUpdate",
                          UpdateChecked(hKey, CipherDirection::kEncrypt, pbData, ulDataLen,
                                        pbEncryptedData, pulEncryptedLen));
}

extern "C" ULONG SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData, ULONG *pulEncryptedDataLen) {
  WriteLog("SKF_EncryptFinal begin, hKey=%p", hKey);
  return CipherExport_End(
      "SKF_EncryptFinal",
      FinalChecked(hKey, pulEncryptedDataLen, [&](SessionKeyObject *key, const SymAlg &alg) {
        return EncryptFinalLocked(hKey, key, alg, pbEncryptedData, pulEncryptedDataLen);
      }));
}

extern "C" ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                   BYTE *pbData, ULONG *pulDataLen) {
  WriteLog("SKF_DecryptUpdate begin, hKey=%p, ulEncryptedLen=%x", hKey, ulEncryptedLen);
  return CipherExport_End("SKF_DecryptUpdate",
                          UpdateChecked(hKey, CipherDirection::kDecrypt, pbEncryptedData,
                                        ulEncryptedLen, pbData, pulDataLen));
}

extern "C" ULONG SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData, ULONG *pulDecryptedDataLen) {
  WriteLog("SKF_DecryptFinal begin, hKey=%p", hKey);
  return CipherExport_End(
      "SKF_DecryptFinal",
      FinalChecked(hKey, pulDecryptedDataLen, [&](SessionKeyObject *key, const SymAlg &alg) {
        return DecryptFinalLocked(*key, alg, pbDecryptedData, pulDecryptedDataLen);
      }));
}
