// The RSA exports: a temporary pair generated on the token and handed out whole, a container's
// signature pair generated and used there, and verification, session-key export and the raw
// operations with keys the caller supplies, which the chip uses in the scratch key files of the
// MF. Only 1024-bit and 2048-bit keys exist for the chip: every size that enters is one of them.
#include <cstring>

#include "crypto/base/blobs.h"
#include "crypto/base/session_key.h"
#include "crypto/base/key_prologue.h"
#include "crypto/base/token_random.h"
#include "crypto/rsa/rsa_card.h"
#include "crypto/rsa/rsa_operations.h"
#include "crypto/rsa/rsa_pair_check.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/layout/card_steps.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"

namespace {

int32_t CreateKeyFiles1024(DEVHANDLE dev) {
  return ZQ_CreateRsaKeyFiles(dev, kRsaBits1024);
}
int32_t CreateKeyFiles2048(DEVHANDLE dev) {
  return ZQ_CreateRsaKeyFiles(dev, kRsaBits2048);
}

// A container without a key gets RSA key files of the size asked for; one with a key must hold a
// pair of that size.
const KeyPrologue kGenerate1024 = {kNeedRsa1024, kNoKeyFlag, CreateKeyFiles1024, kPinMapThenCache};
const KeyPrologue kGenerate2048 = {kNeedRsa2048, kNoKeyFlag, CreateKeyFiles2048, kPinMapThenCache};
const KeyPrologue kSignOpening = {kNeedRsaKey, kNeedSignKey, nullptr, kPinMapThenCache};

// The session key that SKF_RSAExportSessionKey makes.
constexpr uint32_t kSessionKeyLen = kSessionKeyUsedSize;

// The operations with a caller's key work in the MF; its SELECT is not looked at.
void EnterMf(DEVHANDLE dev) {
  (void)CardStep_SelectMf(dev);
}

ULONG GenExtLocked(DEVHANDLE dev, ULONG bits, RSAPRIVATEKEYBLOB *blob) {
  EnterMf(dev);
  SecretValue<RsaPrivateRecord> pair;
  if (ZQ_TakeExtRsaKey(dev, bits, &pair.value) != 0) return SAR_FAIL;
  pair.value.bits = bits;
  // The chip keeps d: it is made on the host from a pair whose primes are its modulus.
  if (!RsaPair_CompletePrivateExponent(&pair.value)) return SAR_FAIL;
  RsaPrivateBlob_FromRecord(pair.value, bits, blob);
  return SAR_OK;
}

ULONG GenerateLocked(ConTarget *target, ULONG bits, RSAPUBLICKEYBLOB *blob) {
  const ULONG opened =
      KeyPrologue_Run(target, bits == kRsaBits1024 ? kGenerate1024 : kGenerate2048);
  if (opened != SAR_OK) return opened;
  RsaPublicRecord pub = {};
  if (ZQ_GenContainerRsaKey(target->con.Dev, bits, 1, &pub) != 0) return SAR_FAIL;
  RsaPublicBlob_FromRecord(pub, bits, blob);
  ConEntry &entry = ConTarget_Entry(target);
  Store32Le(entry.KeyType, bits == kRsaBits1024 ? kKeyTypeRsa1024 : kKeyTypeRsa2048);
  Store32Le(entry.SignKeyPresent, 1);
  return KeyPrologue_SaveEntry(*target);
}

ULONG SignLocked(ConTarget *target, const BYTE *data, ULONG len, BYTE *sig, ULONG *sig_len) {
  const ULONG opened = KeyPrologue_Run(target, kSignOpening);
  if (opened != SAR_OK) return opened;
  const uint32_t key_type = Load32Le(ConTarget_Entry(target).KeyType);
  uint8_t signature[kRsaMaxLen];
  uint32_t signature_len = 0;
  if (ZQ_RsaSignData(target->con.Dev, key_type, data, len, signature, &signature_len) != 0) {
    return SAR_FAIL;
  }
  return OutputBuffer_Deliver(kOutputPlusOne, signature, signature_len, sig, sig_len);
}

ULONG VerifyLocked(DEVHANDLE dev, const RSAPUBLICKEYBLOB &blob, const BYTE *data, ULONG len,
                   const BYTE *sig, ULONG sig_len) {
  EnterMf(dev);
  // A key of another size never verifies.
  if (!Rsa_BitsSupported(blob.BitLen)) return SAR_FAIL;
  RsaPublicRecord pub = {};
  RsaPublicBlob_ToRecord(blob, &pub);
  return ZQ_RsaVerify(dev, pub, data, len, sig, sig_len) == 0 ? SAR_OK : SAR_FAIL;
}

// Sixteen random bytes of the token, wrapped under the caller's key and kept as a session key. A
// size query, or a buffer too small, makes no key: its wrapped form would never reach the caller.
ULONG ExportSessionKeyLocked(DEVHANDLE dev, ULONG alg, const RSAPUBLICKEYBLOB &blob, BYTE *out,
                             ULONG *out_len, HANDLE *session) {
  EnterMf(dev);
  if (!Rsa_BitsSupported(blob.BitLen)) return SAR_MODULUSLENERR;
  const uint32_t k = Rsa_KeyBytes(blob.BitLen);
  ULONG answer = SAR_OK;
  if (!OutputBuffer_Fits(kOutputPlusOne, k, out, out_len, &answer)) return answer;
  SecretBytes<kSessionKeyLen> key;
  if (TokenRandom_Fill(dev, key.data(), key.size()) != 0) return SAR_FAIL;
  RsaPublicRecord pub = {};
  RsaPublicBlob_ToRecord(blob, &pub);
  uint8_t wrapped[kRsaMaxLen];
  uint32_t wrapped_len = 0;
  if (ZQ_RsaExportSessionKey(dev, pub, key.data(), key.size(), wrapped, &wrapped_len) != 0) {
    return SAR_FAIL;
  }
  const HANDLE made = SessionKey_Make(alg, key.data(), key.size(), dev);
  if (made == nullptr) return SAR_FAIL;
  *session = made;
  return OutputBuffer_Deliver(kOutputPlusOne, wrapped, wrapped_len, out, out_len);
}

ULONG ExtPublicLocked(DEVHANDLE dev, const RSAPUBLICKEYBLOB &blob, const BYTE *in, ULONG len,
                      BYTE *out, ULONG *out_len) {
  EnterMf(dev);
  if (!Rsa_BitsSupported(blob.BitLen)) return SAR_MODULUSLENERR;
  if (len > Rsa_KeyBytes(blob.BitLen)) return SAR_INDATALENERR;
  RsaPublicRecord pub = {};
  RsaPublicBlob_ToRecord(blob, &pub);
  SecretBytes<kRsaMaxLen> result;
  uint32_t result_len = 0;
  if (ZQ_ExtRsaPubKeyOperation(dev, pub, in, len, result.data(), &result_len) != 0) {
    return SAR_FAIL;
  }
  return OutputBuffer_Deliver(kOutputPlusOne, result.data(), result_len, out, out_len);
}

ULONG ExtPrivateLocked(DEVHANDLE dev, const RsaPrivateRecord &pair, const BYTE *in, ULONG len,
                       BYTE *out, ULONG *out_len) {
  EnterMf(dev);
  if (!Rsa_BitsSupported(pair.bits)) return SAR_MODULUSLENERR;
  SecretBytes<kRsaMaxLen> result;
  uint32_t result_len = 0;
  if (ZQ_ExtRsaPriKeyOperation(dev, pair, in, len, result.data(), &result_len) != 0) {
    return SAR_FAIL;
  }
  return OutputBuffer_Deliver(kOutputPlusOne, result.data(), result_len, out, out_len);
}

}  // namespace

extern "C" ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB *pBlob) {
  WriteLog("SKF_GenExtRSAKey begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
  if (!Rsa_BitsSupported(ulBitsLen)) return SAR_RSAMODULUSLENERR;
  return ExportFrame_Locked([&] { return GenExtLocked(hDev, ulBitsLen, pBlob); });
}

extern "C" ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen,
                                   RSAPUBLICKEYBLOB *pBlob) {
  WriteLog("SKF_GenRSAKeyPair begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (!Rsa_BitsSupported(ulBitsLen)) return SAR_RSAMODULUSLENERR;
  if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return GenerateLocked(&target, ulBitsLen, pBlob); });
}

extern "C" ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                 BYTE *pbSignature, ULONG *pulSignLen) {
  WriteLog("SKF_RSASignData begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pbData == nullptr || pulSignLen == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked(
      [&] { return SignLocked(&target, pbData, ulDataLen, pbSignature, pulSignLen); });
}

extern "C" ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbData,
                               ULONG ulDataLen, BYTE *pbSignature, ULONG ulSignLen) {
  WriteLog("SKF_RSAVerify begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pRSAPubKeyBlob == nullptr || pbData == nullptr || pbSignature == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return VerifyLocked(hDev, *pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen);
  });
}

extern "C" ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                         RSAPUBLICKEYBLOB *pPubKey, BYTE *pbData, ULONG *pulDataLen,
                                         HANDLE *phSessionKey) {
  WriteLog("SKF_RSAExportSessionKey begin");
  // The container serves only for its device: no record is read and no PIN asked.
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pPubKey == nullptr || pulDataLen == nullptr || phSessionKey == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return ExportSessionKeyLocked(target.con.Dev, ulAlgId, *pPubKey, pbData, pulDataLen,
                                  phSessionKey);
  });
}

extern "C" ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob,
                                           BYTE *pbInput, ULONG ulInputLen, BYTE *pbOutput,
                                           ULONG *pulOutputLen) {
  WriteLog("SKF_ExtRSAPubKeyOperation begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pRSAPubKeyBlob == nullptr || pbInput == nullptr || pulOutputLen == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return ExtPublicLocked(hDev, *pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen);
  });
}

extern "C" ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB *pRSAPriKeyBlob,
                                           BYTE *pbInput, ULONG ulInputLen, BYTE *pbOutput,
                                           ULONG *pulOutputLen) {
  WriteLog("SKF_ExtRSAPriKeyOperation begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pRSAPriKeyBlob == nullptr || pbInput == nullptr || pulOutputLen == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  SecretValue<RsaPrivateRecord> pair;
  RsaPrivateBlob_ToRecord(*pRSAPriKeyBlob, &pair.value);
  // Primes that are not the modulus give a wrong result; a size the chip has not is answered
  // under the lock.
  if (Rsa_BitsSupported(pair.value.bits) && !RsaPair_PrimesMakeModulus(pair.value)) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return ExtPrivateLocked(hDev, pair.value, pbInput, ulInputLen, pbOutput, pulOutputLen);
  });
}
