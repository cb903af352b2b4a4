// The session-key exports in parts. SKF_EncryptUpdate sends the whole blocks of the held and new
// bytes through and holds the rest (0 to 15 bytes); SKF_EncryptFinal pads the held bytes into a
// last block and ends the encryption (an Update then fails until the next Init).
// SKF_DecryptUpdate always holds back the last block (1 to 16 bytes), which SKF_DecryptFinal
// decrypts and unpads. In CBC the Update calls carry the chain on in the key's IV.
//
// The value behind a length pointer that comes with an output is the output's size; a result
// that does not fit answers SAR_BUFFER_TOO_SMALL with the length needed, and a call that fails
// leaves the key as it was. The Final calls change nothing but the encryption's end. Every call
// works on the key under the machine-wide mutex and the process's turn lock (the mutex goes to
// other processes between the pieces of a long call, never to this process's other calls on
// keys), so that calls on one key from several threads follow one another and none loses or
// repeats a byte.
#include "crypto/cipher/cipher_dispatch.h"
#include "crypto/cipher/cipher_key.h"
#include "crypto/cipher/export_steps.h"
#include "crypto/cipher/pending_block.h"
#include "platform/secret.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"

namespace {

// What an Update does with the key as it stands: true when it runs, with the split of the held
// and new bytes and room in out for the whole ones. false with *code the answer: SAR_FAIL for an
// encryption that has had its Final, SAR_INDATALENERR for held and new bytes beyond the limit,
// else the output rule's answer (a size query, a buffer too small).
bool PlanUpdate(const SessionKeyObject &key, CipherDirection direction, ULONG len, const BYTE *out,
                ULONG *out_len, PendingSplit *split, ULONG *code) {
  const bool encrypts = direction == CipherDirection::kEncrypt;
  if (encrypts && key.FinalDone != 0) {
    *code = SAR_FAIL;
    return false;
  }
  const bool splits =
      encrypts ? Pending_SplitEncrypt(key, len, split) : Pending_SplitDecrypt(key, len, split);
  if (!splits) {
    *code = SAR_INDATALENERR;
    return false;
  }
  return OutputBuffer_Fits(kOutputExact, split->whole, out, out_len, code);
}

// The answers an Update gives before the lock, from a look at the key as it stands: the handle,
// the algorithm, the arguments and the plan. true when the Update goes on under the lock; false
// with *code the answer.
bool CheckUpdate(HANDLE handle, CipherDirection direction, const BYTE *data, ULONG len,
                 const BYTE *out, ULONG *out_len, SymAlg *alg, ULONG *code) {
  SecretValue<SessionKeyObject> look;
  *code = CipherExport_Load(handle, CipherUse::kParts, &look.value, alg);
  if (*code != SAR_OK) return false;
  *code = SAR_INVALIDPARAMERR;
  if (data == nullptr || out_len == nullptr) return false;
  *code = SAR_INDATALENERR;
  if (len > kCipherMaxLen) return false;
  PendingSplit split;
  return PlanUpdate(look.value, direction, len, out, out_len, &split, code);
}

// Runs the split's whole bytes (the held ones, then the new) into out, holds the rest and carries
// the chain on in the key.
ULONG RunUpdate(SessionKeyObject *key, const SymAlg &alg, CipherDirection direction,
                const BYTE *data, const PendingSplit &split, BYTE *out) {
  // Without held bytes the whole blocks are the caller's data as they stand.
  const bool joins = key->BufferedLen > 0 && split.whole > 0;
  SecretHeap joined(joins ? split.whole : 0);
  if (!joined.ok()) return SAR_FAIL;
  const uint8_t *whole = joins ? joined.data() : data;
  Pending_Take(key, data, split, joins ? joined.data() : nullptr);
  if (split.whole == 0) return SAR_OK;
  // The request reads the IV before the chain's next one is written over it.
  const CipherRequest request = Cipher_PartsRequest(*key, alg, direction, {whole, split.whole});
  uint32_t written = 0;
  if (Cipher_Blocks(request, {out, split.whole, &written, key->IV}) != 0) return SAR_FAIL;
  return SAR_OK;
}

// An Update in either direction. The answers given without the lock come from a look at the key;
// under the lock the plan is made again on the key as the call before left it, and the key is
// stored when the call succeeds.
ULONG UpdateChecked(HANDLE handle, CipherDirection direction, const BYTE *data, ULONG len,
                    BYTE *out, ULONG *out_len) {
  SymAlg alg;
  ULONG answer = SAR_OK;
  if (!CheckUpdate(handle, direction, data, len, out, out_len, &alg, &answer)) return answer;
  uint32_t produced = 0;
  const ULONG result = CipherExport_Change(handle, [&](SessionKeyObject *key) -> ULONG {
    PendingSplit split;
    ULONG code = SAR_OK;
    if (!PlanUpdate(*key, direction, len, out, out_len, &split, &code)) return code;
    produced = split.whole;
    return RunUpdate(key, alg, direction, data, split, out);
  });
  if (result == SAR_OK) *out_len = produced;
  return result;
}

// The last block of an encryption: with padding the held bytes padded into one block, without
// padding nothing (held bytes then fail). A size query ends the encryption too.
ULONG EncryptFinalStep(SessionKeyObject *key, const SymAlg &alg, BYTE *out, ULONG *out_len) {
  SecretBytes<kSessionKeyBlockSize> block;
  uint32_t length = 0;
  if (key->PaddingType != 0) {
    if (!Pending_PaddedBlock(*key, block.data())) return SAR_FAIL;
    length = kSessionKeyBlockSize;
  } else if (key->BufferedLen != 0) {
    return SAR_FAIL;
  }
  // A buffer too small changes nothing.
  ULONG code = SAR_OK;
  const bool fits = OutputBuffer_Fits(kOutputExact, length, out, out_len, &code);
  if (code != SAR_OK) return code;
  if (fits && length > 0) {
    const CipherRequest request =
        Cipher_PartsRequest(*key, alg, CipherDirection::kEncrypt, {block.data(), length});
    uint32_t written = 0;
    if (Cipher_Blocks(request, {out, length, &written, nullptr}) != 0) return SAR_FAIL;
  }
  key->FinalDone = 1;
  *out_len = length;
  return SAR_OK;
}

// The held-back block decrypted and, with padding, unpadded by its last byte. The key does not
// change, so a second call answers the same.
ULONG DecryptFinalStep(const SessionKeyObject &key, const SymAlg &alg, BYTE *out, ULONG *out_len) {
  if (key.BufferedLen % kSessionKeyBlockSize != 0) return SAR_FAIL;
  SecretBytes<kSessionKeyBlockSize> plain;
  uint32_t length = key.BufferedLen;
  const CipherRequest request =
      Cipher_PartsRequest(key, alg, CipherDirection::kDecrypt, {key.PendingBlock, length});
  uint32_t written = 0;
  if (length > 0 &&
      Cipher_Blocks(request, {plain.data(), kSessionKeyBlockSize, &written, nullptr}) != 0) {
    return SAR_FAIL;
  }
  if (key.PaddingType != 0 && !Padding_KeptLength(plain.data(), length, &length)) return SAR_FAIL;
  return OutputBuffer_Deliver(kOutputExact, plain.data(), length, out, out_len);
}

// A Final: the handle, the algorithm and the length pointer before the lock, then step(key, alg)
// under it on the key as the call before left it.
template <typename Step>
ULONG FinalChecked(HANDLE handle, const ULONG *out_len, Step step) {
  SymAlg alg;
  {
    SecretValue<SessionKeyObject> look;
    const ULONG loaded = CipherExport_Load(handle, CipherUse::kParts, &look.value, &alg);
    if (loaded != SAR_OK) return loaded;
  }
  if (out_len == nullptr) return SAR_INVALIDPARAMERR;
  return CipherExport_Change(handle, [&](SessionKeyObject *key) { return step(key, alg); });
}

}  // namespace

extern "C" ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                   BYTE *pbEncryptedData, ULONG *pulEncryptedLen) {
  WriteLog("SKF_EncryptUpdate begin, hKey=%p, ulDataLen=%x", hKey, ulDataLen);
  return WriteLogEnd("SKF_EncryptUpdate",
                     UpdateChecked(hKey, CipherDirection::kEncrypt, pbData, ulDataLen,
                                   pbEncryptedData, pulEncryptedLen));
}

extern "C" ULONG SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData, ULONG *pulEncryptedDataLen) {
  WriteLog("SKF_EncryptFinal begin, hKey=%p", hKey);
  return WriteLogEnd(
      "SKF_EncryptFinal",
      FinalChecked(hKey, pulEncryptedDataLen, [&](SessionKeyObject *key, const SymAlg &alg) {
        return EncryptFinalStep(key, alg, pbEncryptedData, pulEncryptedDataLen);
      }));
}

extern "C" ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                   BYTE *pbData, ULONG *pulDataLen) {
  WriteLog("SKF_DecryptUpdate begin, hKey=%p, ulEncryptedLen=%x", hKey, ulEncryptedLen);
  return WriteLogEnd("SKF_DecryptUpdate",
                     UpdateChecked(hKey, CipherDirection::kDecrypt, pbEncryptedData, ulEncryptedLen,
                                   pbData, pulDataLen));
}

extern "C" ULONG SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData, ULONG *pulDecryptedDataLen) {
  WriteLog("SKF_DecryptFinal begin, hKey=%p", hKey);
  return WriteLogEnd(
      "SKF_DecryptFinal",
      FinalChecked(hKey, pulDecryptedDataLen, [&](SessionKeyObject *key, const SymAlg &alg) {
        return DecryptFinalStep(*key, alg, pbDecryptedData, pulDecryptedDataLen);
      }));
}
