// The two exports that serve a container of either family, chosen by its KeyType: the public key
// of its signature or exchange pair, read from the token without a login, and a session key that a
// peer wrapped with the exchange public key, unwrapped on the token by the exchange private key.
#include <cstddef>
#include <cstring>

#include "crypto/base/blobs.h"
#include "crypto/base/session_key.h"
#include "crypto/base/key_prologue.h"
#include "crypto/rsa/rsa_card.h"
#include "crypto/rsa/rsa_operations.h"
#include "crypto/sm2/sm2_card.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"
#include "token/zq_result.h"

namespace {

const KeyPrologue kExportSignKey = {kNeedSomeKey, kNeedSignKey, nullptr, kNoPin};
const KeyPrologue kExportEncKey = {kNeedSomeKey, kNeedEncKey, nullptr, kNoPin};
const KeyPrologue kUnwrapOpening = {kNeedSomeKey, kNeedEncKey, nullptr, kPinMapThenCache};

// An SM2 wrapped key: the ECCCIPHERBLOB head and at most 256 bytes of C2, of which the token's
// encryption produces at most 160.
constexpr uint32_t kEccCipherHead = offsetof(ECCCIPHERBLOB, Cipher);
constexpr uint32_t kSm2WrappedMax = kEccCipherHead + kSm2MaxDecryptPlain;
constexpr uint32_t kSm2WrappedCipherMax = kSm2MaxEncryptPlain;
static_assert(kSm2WrappedMax == 420, "the head of the blob and 256 bytes of cipher text");

ULONG ExportSm2Locked(DEVHANDLE dev, int32_t sign, BYTE *out, ULONG *len) {
  uint8_t pub[kSm2PublicLen];
  uint32_t pub_len = 0;
  if (ZQ_ExportEccPublicKey(dev, sign, pub, &pub_len) != 0) return SAR_FAIL;
  ECCPUBLICKEYBLOB blob;
  EccPublicBlob_FromWire(pub, &blob);
  // The size of an SM2 record is answered as it is.
  if (out == nullptr) {
    *len = sizeof blob;
    return SAR_OK;
  }
  return OutputBuffer_Deliver(kOutputPlusOne, reinterpret_cast<const uint8_t *>(&blob), sizeof blob,
                              out, len);
}

ULONG ExportRsaLocked(DEVHANDLE dev, uint32_t key_type, int32_t sign, BYTE *out, ULONG *len) {
  RsaPublicRecord pub = {};
  if (ZQ_ExportRsaPublicKey(dev, key_type, sign, &pub) != 0) return SAR_FAIL;
  RSAPUBLICKEYBLOB blob;
  RsaPublicBlob_FromRecord(pub, pub.bits, &blob);
  return OutputBuffer_Deliver(kOutputPlusOne, reinterpret_cast<const uint8_t *>(&blob), sizeof blob,
                              out, len);
}

ULONG ExportLocked(ConTarget *target, BOOL sign, BYTE *out, ULONG *len) {
  const ULONG opened = KeyPrologue_Run(target, sign != 0 ? kExportSignKey : kExportEncKey);
  if (opened != SAR_OK) return opened;
  const uint32_t key_type = Load32Le(ConTarget_Entry(target).KeyType);
  const int32_t pair = sign != 0 ? 1 : 0;
  if (key_type == kKeyTypeSm2) return ExportSm2Locked(target->con.Dev, pair, out, len);
  return ExportRsaLocked(target->con.Dev, key_type, pair, out, len);
}

// The wrapped key as an ECCCIPHERBLOB of len bytes, bounded before anything is read from it:
// its head, and its CipherLen bytes of C2 within len, 160 at most.
int32_t UnwrapSm2(DEVHANDLE dev, const BYTE *wrapped, ULONG len, uint8_t *key, uint32_t *key_len) {
  if (len < kEccCipherHead || len > kSm2WrappedMax) return kZqFail;
  // Words, so that the record is aligned.
  SecretArray<uint32_t, kSm2WrappedMax / sizeof(uint32_t)> area;
  memcpy(area.data(), wrapped, len);
  const ECCCIPHERBLOB *blob = reinterpret_cast<const ECCCIPHERBLOB *>(area.data());
  const uint32_t cipher_len = blob->CipherLen;
  if (cipher_len > kSm2WrappedCipherMax || cipher_len > len - kEccCipherHead) return kZqFail;
  uint8_t wire[kSm2WrappedCipherMax + kSm2CipherExtra];
  uint32_t wire_len = 0;
  if (!EccCipherBlob_ToWire(*blob, kSm2WrappedCipherMax, wire, &wire_len)) return kZqFail;
  return ZQ_PrivateEccDecrypt(dev, 0, wire, wire_len, key, key_len);
}

ULONG ImportSessionKeyLocked(ConTarget *target, ULONG alg, const BYTE *wrapped, ULONG len,
                             HANDLE *key_handle) {
  const ULONG opened = KeyPrologue_Run(target, kUnwrapOpening);
  if (opened != SAR_OK) return opened;
  const DEVHANDLE dev = target->con.Dev;
  SecretBytes<kSessionKeyValueSize> key;
  uint32_t key_len = 0;
  const int32_t unwrapped = Load32Le(ConTarget_Entry(target).KeyType) == kKeyTypeSm2
                                ? UnwrapSm2(dev, wrapped, len, key.data(), &key_len)
                                : ZQ_PrivateRsaDecrypt(dev, 0, wrapped, len, key.data(), &key_len);
  if (unwrapped != 0) return SAR_FAIL;
  // A key shorter than the 16 bytes that the ciphers read is followed by zeros.
  const HANDLE made = SessionKey_Make(alg, key.data(), key_len, dev);
  if (made == nullptr) return SAR_FAIL;
  *key_handle = made;
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob,
                                     ULONG *pulBlobLen) {
  WriteLog("SKF_ExportPublicKey begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return ExportLocked(&target, bSignFlag, pbBlob, pulBlobLen); });
}

extern "C" ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE *pbWrapedData,
                                      ULONG ulWrapedLen, HANDLE *phKey) {
  WriteLog("SKF_ImportSessionKey begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pbWrapedData == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked(
      [&] { return ImportSessionKeyLocked(&target, ulAlgId, pbWrapedData, ulWrapedLen, phKey); });
}
