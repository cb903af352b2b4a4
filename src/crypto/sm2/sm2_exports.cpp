// The SM2 exports: a container's pairs generated on the token and its signature key used there;
// verification, encryption, decryption and signature with keys the caller supplies, which the
// chip uses in the scratch key files of the MF; and a session key of the token's random bytes
// handed out encrypted under the caller's key. Nothing is hashed here: the data signed and
// verified is the caller's digest.
#include <cstring>

#include "crypto/base/blobs.h"
#include "crypto/base/session_key.h"
#include "crypto/base/key_prologue.h"
#include "crypto/base/token_random.h"
#include "crypto/sm2/session_alg.h"
#include "crypto/sm2/sm2_card.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/layout/card_steps.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"
#include "token/zq_result.h"

namespace {

// The digest that the container and external signatures take.
constexpr ULONG kDigestLen = 32;

// Generation asks for no existing key, as it is about to make one, and hands the opening
// ZQ_CreateEccKeyFiles. Signing below asks for the signature key instead and has nothing to
// create. Both log in with the same PIN mode.
const KeyPrologue kGenerateOpening = {kNeedSm2Key, kNoKeyFlag, ZQ_CreateEccKeyFiles,
                                      kPinMapThenCache};
const KeyPrologue kSignOpening = {kNeedSm2Key, kNeedSignKey, nullptr, kPinMapThenCache};

// The pair an algorithm asks for: 1 the signature pair, 0 the exchange pair, -1 none.
int32_t PairOf(ULONG alg) {
  // The result goes straight to the chip call as its pair selector. SGD_SM2_3 gives 0, which is a
  // valid answer, so a caller has to test for a negative value and not for zero.
  if (alg == SGD_SM2 || alg == SGD_SM2_1) return 1;
  if (alg == SGD_SM2_3) return 0;
  return kZqFail;
}

// Runs inside ExportFrame_Locked, like the other helpers named Locked here. The prologue comes
// first, so its error wins over an unknown algorithm. The chip then makes the pair and gives back
// only the public key, which fills the caller's blob before the container's entry is marked and
// saved.
ULONG GenerateLocked(ConTarget *target, ULONG alg, ECCPUBLICKEYBLOB *blob) {
  const ULONG opened = KeyPrologue_Run(target, kGenerateOpening);
  if (opened != SAR_OK) return opened;
  const int32_t sign = PairOf(alg);
  if (sign < 0) return SAR_FAIL;
  uint8_t pub[kSm2PublicLen];
  uint32_t len = 0;
  if (ZQ_GenContainerEccKey(target->con.Dev, sign, pub, &len) != 0) return SAR_FAIL;
  // The blob is filled before the entry is saved, so when the save fails the caller gets that
  // error with the new public key already in the blob.
  EccPublicBlob_FromWire(pub, blob);
  ConEntry &entry = ConTarget_Entry(target);
  // Only the flag of the pair just made is set, and only after the chip has succeeded. The other
  // flag keeps its value, so generating an exchange pair does not unmark a signature pair: with
  // SGD_SM2_3, sign is 0 and EncKeyPresent alone becomes 1.
  Store32Le(sign != 0 ? entry.SignKeyPresent : entry.EncKeyPresent, 1);
  Store32Le(entry.KeyType, kKeyTypeSm2);
  return KeyPrologue_SaveEntry(*target);
}

// The digest carries no length because the export has already insisted on exactly kDigestLen
// bytes. The signature is first received in a local buffer, so the caller's blob stays untouched
// when the prologue or the chip fails.
ULONG SignLocked(ConTarget *target, const BYTE *digest, ECCSIGNATUREBLOB *signature) {
  const ULONG opened = KeyPrologue_Run(target, kSignOpening);
  if (opened != SAR_OK) return opened;
  uint8_t rs[kSm2SignatureLen];
  uint32_t len = 0;
  if (ZQ_EccSignData(target->con.Dev, digest, kDigestLen, rs, &len) != 0) return SAR_FAIL;
  EccSignature_FromWire(rs, signature);
  return SAR_OK;
}

// The operations with a caller's key work in the MF; its SELECT is not looked at.
void EnterMf(DEVHANDLE dev) {
  CardStep_SelectMf(dev);
}

// Serves both verify exports, which differ in the data lengths they let through. Any non-zero
// answer of the token becomes SAR_FAIL, so a caller cannot tell a signature that does not match
// from a command that failed.
ULONG VerifyLocked(DEVHANDLE dev, const ECCPUBLICKEYBLOB &pub, const BYTE *data, ULONG len,
                   const ECCSIGNATUREBLOB &signature) {
  EnterMf(dev);
  uint8_t key[kSm2PublicLen];
  uint8_t rs[kSm2SignatureLen];
  EccPublicBlob_ToWire(pub, key);
  EccSignature_ToWire(signature, rs);
  return ZQ_ExtEccVerify(dev, key, sizeof key, data, len, rs, sizeof rs) == 0 ? SAR_OK : SAR_FAIL;
}

ULONG EncryptLocked(DEVHANDLE dev, const ECCPUBLICKEYBLOB &pub, const BYTE *plain, ULONG len,
                    ECCCIPHERBLOB *cipher) {
  EnterMf(dev);
  uint8_t key[kSm2PublicLen];
  EccPublicBlob_ToWire(pub, key);
  uint8_t wire[kSm2MaxEncryptPlain + kSm2CipherExtra];
  uint32_t wire_len = 0;
  if (ZQ_ExtEccEncrypt(dev, key, sizeof key, plain, len, wire, &wire_len) != 0) return SAR_FAIL;
  EccCipherBlob_FromWire(wire, wire_len, cipher);
  return SAR_OK;
}

ULONG DecryptLocked(DEVHANDLE dev, const ECCPRIVATEKEYBLOB &priv, const ECCCIPHERBLOB &cipher,
                    BYTE *out, ULONG *len) {
  EnterMf(dev);
  // The key's declared size is checked before any of its bytes are converted, and a mismatch is
  // reported as a length error, unlike the plain SAR_FAIL of the later steps.
  if (priv.BitLen != kSm2BitLen) return SAR_INDATALENERR;
  uint8_t wire[kSm2MaxDecryptCipher];
  uint32_t wire_len = 0;
  // The conversion is given the longest plain text the chip decrypts as its limit, which keeps a
  // length claimed by the caller's blob from overrunning wire.
  if (!EccCipherBlob_ToWire(cipher, kSm2MaxDecryptPlain, wire, &wire_len)) return SAR_FAIL;
  SecretBytes<kSm2PrivateLen> d;
  EccPrivateBlob_ToWire(priv, d.data());
  SecretBytes<kSm2MaxDecryptPlain> plain;
  uint32_t plain_len = 0;
  if (ZQ_ExtEccDecrypt(dev, d.data(), d.size(), wire, wire_len, plain.data(), &plain_len) != 0) {
    return SAR_FAIL;
  }
  // The plain text's length is known only now, so the caller's buffer is judged after the token
  // has done the whole decryption. A call refused here has still cost a full run.
  return OutputBuffer_Deliver(kOutputPlusOne, plain.data(), plain_len, out, len);
}

// Unlike SignLocked this runs no prologue: the private key comes from the caller, so no container
// entry is consulted and no PIN is asked for here.
ULONG ExtSignLocked(DEVHANDLE dev, const ECCPRIVATEKEYBLOB &priv, const BYTE *digest,
                    ECCSIGNATUREBLOB *signature) {
  EnterMf(dev);
  SecretBytes<kSm2PrivateLen> d;
  EccPrivateBlob_ToWire(priv, d.data());
  uint8_t rs[kSm2SignatureLen];
  uint32_t len = 0;
  if (ZQ_ExtEccSign(dev, d.data(), d.size(), digest, kDigestLen, rs, &len) != 0) return SAR_FAIL;
  EccSignature_FromWire(rs, signature);
  return SAR_OK;
}

// Sixteen random bytes of the token, encrypted under the caller's key and kept as a session key.
ULONG ExportSessionKeyLocked(DEVHANDLE dev, ULONG alg, const ECCPUBLICKEYBLOB &pub,
                             ECCCIPHERBLOB *cipher, HANDLE *session) {
  EnterMf(dev);
  SecretBytes<kSessionKeyUsedSize> key;
  if (TokenRandom_Fill(dev, key.data(), key.size()) != 0) return SAR_FAIL;
  uint8_t wire_key[kSm2PublicLen];
  EccPublicBlob_ToWire(pub, wire_key);
  uint8_t wire[kSessionKeyUsedSize + kSm2CipherExtra];
  uint32_t wire_len = 0;
  if (ZQ_ExtEccEncrypt(dev, wire_key, sizeof wire_key, key.data(), key.size(), wire, &wire_len) !=
      0) {
    return SAR_FAIL;
  }
  // The session object is made only once the encryption has succeeded, so no earlier failure
  // leaves a handle to release. The same key bytes go into the cipher and into the object.
  const HANDLE made = SessionKey_Make(alg, key.data(), key.size(), dev);
  if (made == nullptr) return SAR_FAIL;
  // Both outputs are written after the last step that can return an error, so the caller's cipher
  // blob and session handle are left alone on failure.
  EccCipherBlob_FromWire(wire, wire_len, cipher);
  *session = made;
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob) {
  WriteLog("SKF_GenECCKeyPair begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return GenerateLocked(&target, ulAlgId, pBlob); });
}

extern "C" ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                 PECCSIGNATUREBLOB pSignature) {
  WriteLog("SKF_ECCSignData begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  // The length is tested before the pointers: a null pbData with 20 bytes gives SAR_INDATALENERR,
  // with 32 bytes SAR_INVALIDPARAMERR.
  if (ulDataLen != kDigestLen) return SAR_INDATALENERR;
  if (pbData == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return SignLocked(&target, pbData, pSignature); });
}

extern "C" ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                               ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  WriteLog("SKF_ECCVerify begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pECCPubKeyBlob == nullptr || pbData == nullptr || pSignature == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  if (ulDataLen == 0) return SAR_INVALIDPARAMERR;
  // This export takes from 1 to kSm2MaxVerifyData bytes, where SKF_ExtECCVerify takes exactly 32.
  // Zero counts as a bad parameter, too much as a bad length.
  if (ulDataLen > kSm2MaxVerifyData) return SAR_INDATALENERR;
  return ExportFrame_Locked(
      [&] { return VerifyLocked(hDev, *pECCPubKeyBlob, pbData, ulDataLen, *pSignature); });
}

extern "C" ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                   BYTE *pbPlainText, ULONG ulPlainTextLen,
                                   PECCCIPHERBLOB pCipherText) {
  WriteLog("SKF_ExtECCEncrypt begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pECCPubKeyBlob == nullptr || pbPlainText == nullptr || pCipherText == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return EncryptLocked(hDev, *pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText);
  });
}

extern "C" ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,
                                   PECCCIPHERBLOB pCipherText, BYTE *pbPlainText,
                                   ULONG *pulPlainTextLen) {
  WriteLog("SKF_ExtECCDecrypt begin");
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  // pbPlainText is left out of this test and reaches OutputBuffer_Deliver as the caller gave it.
  if (pECCPriKeyBlob == nullptr || pCipherText == nullptr || pulPlainTextLen == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return DecryptLocked(hDev, *pECCPriKeyBlob, *pCipherText, pbPlainText, pulPlainTextLen);
  });
}

extern "C" ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob, BYTE *pbData,
                                ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  WriteLog("SKF_ExtECCSign begin");
  if (pSignature == nullptr || pECCPriKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0) {
    return SAR_INVALIDPARAMERR;
  }
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  // The handle is tested before the length here but after it in SKF_ExtECCVerify. With a null
  // device and 20 bytes of data this export answers SAR_INVALIDHANDLEERR and that one
  // SAR_INDATALENERR.
  if (ulDataLen != kDigestLen) return SAR_INDATALENERR;
  return ExportFrame_Locked(
      [&] { return ExtSignLocked(hDev, *pECCPriKeyBlob, pbData, pSignature); });
}

extern "C" ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                                  ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  WriteLog("SKF_ExtECCVerify begin");
  if (pbData == nullptr || pECCPubKeyBlob == nullptr || ulDataLen == 0 || pSignature == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  if (ulDataLen != kDigestLen) return SAR_INDATALENERR;
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  return ExportFrame_Locked(
      [&] { return VerifyLocked(hDev, *pECCPubKeyBlob, pbData, ulDataLen, *pSignature); });
}

extern "C" ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                         ECCPUBLICKEYBLOB *pPubKey, PECCCIPHERBLOB pData,
                                         HANDLE *phSessionKey) {
  WriteLog("SKF_ECCExportSessionKey begin");
  // The container serves only for its device: no record is read and no PIN asked.
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  // The algorithm is settled before the lock is taken, so a refused one costs no random bytes and
  // no work on the token.
  if (!Sm2SessionAlg_Allowed(ulAlgId)) return SAR_INVALIDPARAMERR;
  if (pPubKey == nullptr || pData == nullptr || phSessionKey == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return ExportSessionKeyLocked(target.con.Dev, ulAlgId, *pPubKey, pData, phSessionKey);
  });
}
