// The hash exports: SKF_DigestInit makes a digest object on the host; SKF_Digest, SKF_DigestUpdate
// and SKF_DigestFinal hash on the host while they hold the machine-wide mutex, after one SELECT MF
// whose answer does not matter. Where a length pointer comes with an output buffer it holds the
// buffer's size: a digest that does not fit answers SAR_BUFFER_TOO_SMALL with the length needed,
// and nothing changes. A handle whose digest was handed out answers SAR_FAIL from then on.
#include "crypto/digest/digest_object.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/card_commands.h"
#include "token/log.h"

namespace {

// The object behind a live hash handle with a device, and the SELECT MF that every hashing call
// sends; the answer is not looked at. Under the caller's hold of the mutex.
ULONG LoadObject(HANDLE handle, DigestObject *object) {
  if (!Digest_Get(handle, object) || object->Dev == nullptr) return SAR_INVALIDHANDLEERR;
  static_cast<void>(ZQ_SelectFile(object->Dev, 0x00, 0x00, 0, nullptr));
  return SAR_OK;
}

// The digest length when the object can still deliver one, else 0.
uint32_t LengthToDeliver(const DigestObject &object) {
  return object.Delivered != 0 ? 0 : DigestAlg_Length(object.AlgID);
}

// Whether the object's digest goes to the caller's buffer under that form: false with *code
// SAR_FAIL when the object cannot deliver one, else as OutputBuffer_Fits answers.
bool DigestFits(const DigestObject &object, const OutputForm &form, const BYTE *out, ULONG *out_len,
                ULONG *code) {
  const uint32_t length = LengthToDeliver(object);
  if (length == 0) {
    *code = SAR_FAIL;
    return false;
  }
  return OutputBuffer_Fits(form, length, out, out_len, code);
}

// Finishes the hash, stores the delivered object and hands the digest to the caller.
ULONG Deliver(HANDLE handle, DigestObject *object, BYTE *out, ULONG *out_len) {
  SecretBytes<kDigestMaxSize> digest;
  const uint32_t length = DigestObject_Finish(object, digest.data());
  ULONG result = SAR_OK;
  if (length == 0) {
    result = SAR_FAIL;
  } else if (!Digest_Put(handle, *object)) {
    result = SAR_INVALIDHANDLEERR;
  } else {
    result = OutputBuffer_Deliver(kOutputExact, digest.data(), length, out, out_len);
  }
  return result;
}

ULONG DigestLocked(HANDLE handle, const BYTE *data, ULONG len, BYTE *out, ULONG *out_len) {
  SecretValue<DigestObject> object;
  const ULONG loaded = LoadObject(handle, &object.value);
  if (loaded != SAR_OK) return loaded;
  // A size query hashes nothing: the length and one more byte.
  ULONG code = SAR_OK;
  if (!DigestFits(object.value, kOutputPlusOne, out, out_len, &code)) return code;
  // SHA-1 and SHA-256 cover this call's data alone; SM3 covers Z and every update before.
  if (DigestObject_RestartSha(&object.value) != 0 ||
      DigestObject_Feed(&object.value, data, len) != 0) {
    return SAR_FAIL;
  }
  return Deliver(handle, &object.value, out, out_len);
}

ULONG UpdateLocked(HANDLE handle, const BYTE *data, ULONG len) {
  SecretValue<DigestObject> object;
  const ULONG loaded = LoadObject(handle, &object.value);
  if (loaded != SAR_OK) return loaded;
  if (LengthToDeliver(object.value) == 0) return SAR_FAIL;
  if (DigestObject_Feed(&object.value, data, len) != 0) return SAR_FAIL;
  object.value.Updated = 1;
  return Digest_Put(handle, object.value) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG FinalLocked(HANDLE handle, BYTE *out, ULONG *out_len) {
  SecretValue<DigestObject> object;
  const ULONG loaded = LoadObject(handle, &object.value);
  if (loaded != SAR_OK) return loaded;
  if (object.value.Updated == 0) return SAR_FAIL;
  // A size query leaves the state, so that the next call delivers.
  ULONG code = SAR_OK;
  if (!DigestFits(object.value, kOutputExact, out, out_len, &code)) return code;
  return Deliver(handle, &object.value, out, out_len);
}

}  // namespace

extern "C" ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey,
                                BYTE *pucID, ULONG ulIDLen, HANDLE *phHash) {
  WriteLog("SKF_DigestInit begin, hDev=%p, ulAlgID=%u", hDev, ulAlgID);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (phHash == nullptr) return SAR_INVALIDPARAMERR;
  // The ID's length in bits must fit ENTL's two bytes.
  if (ulAlgID == SGD_SM3 && pucID != nullptr && ulIDLen > kSm2IdMax) return SAR_INVALIDPARAMERR;
  SecretValue<DigestObject> object;
  if (DigestObject_Start(&object.value, hDev, ulAlgID, pPubKey, pucID, ulIDLen) != 0) {
    return SAR_FAIL;
  }
  const HANDLE handle = Digest_Register(object.value);
  if (handle == nullptr) return SAR_FAIL;
  *phHash = handle;
  return SAR_OK;
}

extern "C" ULONG SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData,
                            ULONG *pulHashLen) {
  WriteLog("SKF_Digest begin, hHash=%p, ulDataLen=%u", hHash, ulDataLen);
  if (pulHashLen == nullptr || pbData == nullptr) return SAR_INVALIDPARAMERR;
  if (ulDataLen == 0) return SAR_INDATALENERR;
  if (hHash == nullptr) return SAR_INVALIDHANDLEERR;
  return ExportFrame_Locked(
      [&] { return DigestLocked(hHash, pbData, ulDataLen, pbHashData, pulHashLen); });
}

extern "C" ULONG SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
  WriteLog("SKF_DigestUpdate begin, hHash=%p, ulDataLen=%u", hHash, ulDataLen);
  if (pbData == nullptr) return SAR_INVALIDPARAMERR;
  if (ulDataLen == 0) return SAR_INDATALENERR;
  if (hHash == nullptr) return SAR_INVALIDHANDLEERR;
  return ExportFrame_Locked([&] { return UpdateLocked(hHash, pbData, ulDataLen); });
}

extern "C" ULONG SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
  WriteLog("SKF_DigestFinal begin, hHash=%p", hHash);
  if (hHash == nullptr) return SAR_INVALIDHANDLEERR;
  if (pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return FinalLocked(hHash, pHashData, pulHashLen); });
}
