// The library's own key exports: a temporary SM2 pair of the token handed to the caller in the
// clear, the kind of key a container holds, and five decryptions with a container's private key.
// The five decryptions share one road (handle, arguments, the key-operation opening, the token's
// operation, the answer); where they differ is the one table below.
#include <cstring>

#include "crypto/base/blobs.h"
#include "crypto/base/key_prologue.h"
#include "crypto/rsa/rsa_operations.h"
#include "crypto/sm2/sm2_card.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/layout/card_steps.h"
#include "services/output_buffer.h"
#include "skf.h"
#include "token/log.h"
#include "token/zq_result.h"

namespace {

// Every plaintext and RSA result fits 256 bytes; a longer RSA input is refused unread.
constexpr ULONG kMaxResult = 256;
constexpr ULONG kMaxRsaInput = 256;

enum DecryptExport : uint8_t {
  kPrvKeyDecrypt,
  kEccDecryptEx,
  kPriRsaDecrypt,
  kPrvRsaKeyDecrypt,
  kRsaDecryptEx,
};

// The container's key and what the token does with the input: an SM2 cipher record; a raw RSA
// private-key operation; the same with the PKCS#1 type 2 block removed.
enum DecryptKind : uint8_t { kSm2Cipher, kRsaRaw, kRsaPkcs1 };
// Which value of the key argument selects the signature pair (any other, the exchange pair).
enum KeyArgument : uint8_t { kSignWhenTwo, kSignWhenNonzero };
// What a null output buffer asks for: the whole operation, then its length plus one; or 256,
// answered before the lock and without a command.
enum NullOutput : uint8_t { kRunThenLengthPlusOne, kAnswer256Unsent };

struct DecryptVariant {
  const char *name;
  DecryptKind kind;
  KeyArgument key;
  ProloguePin pin;
  NullOutput null_output;
};

// The differences of the five decryptions. The argument checks run in the same order for all
// (handle, length pointer, RSA input length, null output where it is answered at once, input
// pointer); SM2 keys need an SM2 container, RSA keys any other.
constexpr DecryptVariant kDecrypts[] = {
    {"SKF_PrvKeyDecrypt", kSm2Cipher, kSignWhenTwo, kPinCacheOnly, kRunThenLengthPlusOne},
    {"SKFEX_ECCDecrypt", kSm2Cipher, kSignWhenTwo, kPinCacheOnly, kAnswer256Unsent},
    {"SKF_PriRsaDecrypt", kRsaRaw, kSignWhenNonzero, kPinMapThenCache, kRunThenLengthPlusOne},
    {"SKF_PrvRsaKeyDecrypt", kRsaRaw, kSignWhenTwo, kPinMapThenCache, kRunThenLengthPlusOne},
    {"SKFEX_RSADecrypt", kRsaPkcs1, kSignWhenTwo, kPinCacheOnly, kAnswer256Unsent},
};
static_assert(sizeof kDecrypts / sizeof kDecrypts[0] == kRsaDecryptEx + 1, "one row per export");

// SKF_GetRsaType reads the entry only: no key asked, no PIN.
const KeyPrologue kTypeOpening = {kAnyKeyType, kNoKeyFlag, nullptr, kNoPin};

KeyPrologue OpeningOf(const DecryptVariant &v) {
  return {v.kind == kSm2Cipher ? kNeedSm2Key : kNeedNonSm2Key, kNoKeyFlag, nullptr, v.pin};
}

int32_t SignFlagOf(KeyArgument key, ULONG argument) {
  return (key == kSignWhenTwo ? argument == 2 : argument != 0) ? 1 : 0;
}

struct DecryptCall {
  int32_t sign;
  const void *input;  // the ECCCIPHERBLOB, or the RSA input of input_len bytes
  ULONG input_len;
  BYTE *out;
  ULONG *out_len;
};

// The SM2 record as the token's C1 || C2 || C3, its CipherLen bounded before anything is read.
int32_t DecryptSm2(DEVHANDLE dev, const DecryptCall &call, uint8_t *plain, uint32_t *plain_len) {
  uint8_t wire[kSm2MaxDecryptCipher];
  uint32_t wire_len = 0;
  const ECCCIPHERBLOB &cipher = *static_cast<const ECCCIPHERBLOB *>(call.input);
  if (!EccCipherBlob_ToWire(cipher, kSm2MaxDecryptPlain, wire, &wire_len)) return kZqFail;
  return ZQ_PrivateEccDecrypt(dev, call.sign, wire, wire_len, plain, plain_len);
}

int32_t DecryptOnToken(DecryptKind kind, DEVHANDLE dev, const DecryptCall &call, uint8_t *result,
                       uint32_t *result_len) {
  if (kind == kSm2Cipher) return DecryptSm2(dev, call, result, result_len);
  // The RSA input, at most 256 bytes, in a zero-filled block of 256: the token routine reads
  // nothing beyond it, and takes 128 or 256 bytes only.
  SecretBytes<kMaxRsaInput> block;
  memcpy(block.data(), call.input, call.input_len);
  if (kind == kRsaRaw) {
    return ZQ_PrivateRsaDecryptRaw(dev, call.sign, block.data(), call.input_len, result,
                                   result_len);
  }
  return ZQ_PrivateRsaDecrypt(dev, call.sign, block.data(), call.input_len, result, result_len);
}

ULONG DecryptLocked(const DecryptVariant &v, ConTarget *target, const DecryptCall &call) {
  const ULONG opened = KeyPrologue_Run(target, OpeningOf(v));
  if (opened != SAR_OK) return opened;
  SecretBytes<kMaxResult> result;
  uint32_t len = 0;
  if (DecryptOnToken(v.kind, target->con.Dev, call, result.data(), &len) != 0) return SAR_FAIL;
  return OutputBuffer_Deliver(kOutputPlusOneSizeUnread, result.data(), len, call.out, call.out_len);
}

ULONG Decrypt(DecryptExport which, HCONTAINER handle, ULONG key_argument, const void *input,
              ULONG input_len, BYTE *out, ULONG *out_len) {
  const DecryptVariant &v = kDecrypts[which];
  WriteLog("%s begin", v.name);
  ConTarget target;
  if (!ConTarget_FromHandle(handle, &target)) return SAR_INVALIDHANDLEERR;
  if (out_len == nullptr || input_len > kMaxRsaInput) return SAR_INVALIDPARAMERR;
  if (out == nullptr && v.null_output == kAnswer256Unsent) {
    *out_len = kMaxResult;
    return SAR_OK;
  }
  if (input == nullptr) return SAR_INVALIDPARAMERR;
  const DecryptCall call = {SignFlagOf(v.key, key_argument), input, input_len, out, out_len};
  const ULONG result = ExportFrame_Locked([&] { return DecryptLocked(v, &target, call); });
  return WriteLogEnd(v.name, result);
}

ULONG GetTypeLocked(ConTarget *target, ULONG *key_type) {
  const ULONG opened = KeyPrologue_Run(target, kTypeOpening);
  if (opened != SAR_OK) return opened;
  *key_type = Load32Le(ConTarget_Entry(target).KeyType);
  return SAR_OK;
}

// A temporary pair of the token, generated in the MF and read out whole (the chip keeps another
// in its place); the caller's buffers are written only when both halves came.
ULONG GenExtLocked(DEVHANDLE dev, BYTE *pub, ULONG *pub_len, BYTE *priv, ULONG *priv_len) {
  // The answer is not looked at.
  static_cast<void>(CardStep_SelectMf(dev));
  uint8_t q[kSm2PublicLen];
  SecretBytes<kSm2PrivateLen> d;
  uint32_t q_len = 0;
  uint32_t d_len = 0;
  if (ZQ_TakeTempEccKeyPair(dev, q, &q_len, d.data(), &d_len) != 0) return SAR_FAIL;
  OutputBuffer_Deliver(kOutputPlusOneSizeUnread, q, kSm2PublicLen, pub, pub_len);
  return OutputBuffer_Deliver(kOutputPlusOneSizeUnread, d.data(), kSm2PrivateLen, priv, priv_len);
}

}  // namespace

extern "C" ULONG SKF_GenExtEccKey(DEVHANDLE hDev, BYTE *pbPubKey, ULONG *pulPubKeyLen,
                                  BYTE *pbPriKey, ULONG *pulPriKeyLen) {
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pbPubKey == nullptr || pulPubKeyLen == nullptr || pbPriKey == nullptr ||
      pulPriKeyLen == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked(
      [&] { return GenExtLocked(hDev, pbPubKey, pulPubKeyLen, pbPriKey, pulPriKeyLen); });
}

extern "C" ULONG SKF_GetRsaType(HCONTAINER hContainer, ULONG *pulKeyType) {
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pulKeyType == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return GetTypeLocked(&target, pulKeyType); });
}

extern "C" ULONG SKF_PrvKeyDecrypt(HCONTAINER hContainer, DWORD dwKeySpec,
                                   PECCCIPHERBLOB pCipherText, BYTE *pbPlainText,
                                   ULONG *pulPlainTextLen) {
  return Decrypt(kPrvKeyDecrypt, hContainer, dwKeySpec, pCipherText, 0, pbPlainText,
                 pulPlainTextLen);
}

extern "C" ULONG SKFEX_ECCDecrypt(HCONTAINER hContainer, DWORD dwKeySpec,
                                  PECCCIPHERBLOB pCipherText, BYTE *pbPlainText,
                                  ULONG *pulPlainTextLen) {
  return Decrypt(kEccDecryptEx, hContainer, dwKeySpec, pCipherText, 0, pbPlainText,
                 pulPlainTextLen);
}

extern "C" ULONG SKF_PriRsaDecrypt(HCONTAINER hContainer, BOOL bSign, BYTE *pbInput,
                                   ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen) {
  return Decrypt(kPriRsaDecrypt, hContainer, static_cast<ULONG>(bSign), pbInput, ulInputLen,
                 pbOutput, pulOutputLen);
}

extern "C" ULONG SKF_PrvRsaKeyDecrypt(HCONTAINER hContainer, DWORD dwKeySpec, BYTE *pbInput,
                                      ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen) {
  return Decrypt(kPrvRsaKeyDecrypt, hContainer, dwKeySpec, pbInput, ulInputLen, pbOutput,
                 pulOutputLen);
}

extern "C" ULONG SKFEX_RSADecrypt(HCONTAINER hContainer, BYTE *pbInput, ULONG ulInputLen,
                                  BYTE *pbOutput, ULONG *pulOutputLen, ULONG ulUsage) {
  return Decrypt(kRsaDecryptEx, hContainer, ulUsage, pbInput, ulInputLen, pbOutput, pulOutputLen);
}
