// The hash exports: SKF_DigestInit makes a digest object on the host; SKF_Digest, SKF_DigestUpdate
// and SKF_DigestFinal hash on the host while they hold the machine-wide mutex, after one SELECT MF
// whose answer does not matter. Where a length pointer comes with an output buffer it holds the
// buffer's size: a digest that does not fit answers SAR_BUFFER_TOO_SMALL with the length needed,
// and nothing changes. A handle whose digest was handed out answers SAR_FAIL from then on.
#include "crypto/digest/digest_object.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/layout/card_steps.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"

namespace {

// step(object) on the object behind a live hash handle with a device, after the SELECT MF that
// every hashing call sends (its answer is not looked at); the object is stored when step answers
// SAR_OK. Under the caller's hold of the mutex.
template <typename Step>
ULONG ChangeObject(HANDLE handle, Step &&step) {
  return Handle_Change<DigestObject>(handle, [&](DigestObject *object) -> ULONG {
    if (object->Dev == nullptr) return SAR_INVALIDHANDLEERR;
    CardStep_SelectMf(object->Dev);
    return step(object);
  });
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

// A digest finished within a call, handed to the caller once the delivered object is stored.
struct Finished {
  SecretBytes<kDigestMaxSize> digest;
  uint32_t length = 0;
};

ULONG Finish(DigestObject *object, Finished *finished) {
  finished->length = DigestObject_Finish(object, finished->digest.data());
  return finished->length == 0 ? SAR_FAIL : SAR_OK;
}

// The call's answer: the finished digest to the caller when the object was stored; nothing more
// for a size query or a failure.
ULONG HandOver(ULONG changed, const Finished &finished, BYTE *out, ULONG *out_len) {
  if (changed != SAR_OK || finished.length == 0) return changed;
  return OutputBuffer_Deliver(kOutputExact, finished.digest.data(), finished.length, out, out_len);
}

ULONG DigestLocked(HANDLE handle, const BYTE *data, ULONG len, BYTE *out, ULONG *out_len) {
  Finished finished;
  const ULONG changed = ChangeObject(handle, [&](DigestObject *object) -> ULONG {
    // A size query hashes nothing: the length and one more byte.
    ULONG code = SAR_OK;
    if (!DigestFits(*object, kOutputPlusOne, out, out_len, &code)) return code;
    // SHA-1 and SHA-256 cover this call's data alone; SM3 covers Z and every update before.
    if (DigestObject_RestartSha(object) != 0 || DigestObject_Feed(object, data, len) != 0) {
      return SAR_FAIL;
    }
    return Finish(object, &finished);
  });
  return HandOver(changed, finished, out, out_len);
}

ULONG UpdateLocked(HANDLE handle, const BYTE *data, ULONG len) {
  return ChangeObject(handle, [&](DigestObject *object) -> ULONG {
    if (LengthToDeliver(*object) == 0) return SAR_FAIL;
    if (DigestObject_Feed(object, data, len) != 0) return SAR_FAIL;
    object->Updated = 1;
    return SAR_OK;
  });
}

ULONG FinalLocked(HANDLE handle, BYTE *out, ULONG *out_len) {
  Finished finished;
  const ULONG changed = ChangeObject(handle, [&](DigestObject *object) -> ULONG {
    if (object->Updated == 0) return SAR_FAIL;
    // A size query leaves the state, so that the next call delivers.
    ULONG code = SAR_OK;
    if (!DigestFits(*object, kOutputExact, out, out_len, &code)) return code;
    return Finish(object, &finished);
  });
  return HandOver(changed, finished, out, out_len);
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
