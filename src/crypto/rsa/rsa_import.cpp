// SKF_ImportRSAKeyPair: an exchange pair made outside the token goes into a container that holds
// an RSA signature pair. The session key comes wrapped with the signature public key and is
// unwrapped on the token; the private key comes as DER encrypted under it, decrypted on the host
// (SM4-ECB) or through the token's block cipher, read in place, checked to be one key, and written
// into 001A and 001B.
#include "crypto/rsa/rsa_import.h"

#include <cstring>
#include <initializer_list>

#include "algorithms/sm4.h"
#include "crypto/cipher/imported_key.h"
#include "crypto/base/key_prologue.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_operations.h"
#include "crypto/rsa/rsa_pair_check.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/log.h"
#include "token/zq_result.h"

namespace {

const KeyPrologue kImportOpening = {kNeedRsaKey, kNeedSignKey, nullptr, kPinMapThenCache};

// The encrypted private key holds at most this many bytes.
constexpr uint32_t kMaxEncryptedKey = 2048;
constexpr uint32_t kSm4KeyLen = 16;
constexpr uint32_t kPaddingRemoved = 1;
constexpr uint32_t kPaddingKept = 0;

// The next INTEGER of the key into the first width bytes of field, right-aligned; false when it
// is longer.
bool PutNumber(DerReader *key, uint8_t *field, uint32_t width) {
  DerReader number = {};
  if (!Der_NextUnsigned(key, width, &number)) return false;
  memcpy(field + width - number.left, number.at, number.left);
  return true;
}

// The bits of a number most significant byte first, without leading zero bytes.
uint32_t BitsOf(const DerReader &number) {
  if (number.left == 0) return 0;
  uint32_t bits = number.left * 8;
  for (uint8_t top = number.at[0]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1)) {
    --bits;
  }
  return bits;
}

// The content of an RSAPrivateKey into the record: version 0, then n of exactly 1024 or 2048
// bits, e of 4 bytes at most, d of k, p, q, dp, dq and qinv of k / 2, and nothing more.
bool ReadKey(DerReader key, RsaPrivateRecord *out) {
  DerReader version = {};
  DerReader n = {};
  if (!Der_NextUnsigned(&key, 1, &version) || version.left != 0) return false;
  if (!Der_NextUnsigned(&key, kRsaMaxLen, &n)) return false;
  const uint32_t bits = BitsOf(n);
  if (!Rsa_BitsSupported(bits)) return false;
  const uint32_t k = Rsa_KeyBytes(bits);
  const uint32_t half = k / 2;
  out->bits = bits;
  memcpy(out->n, n.at, k);
  return PutNumber(&key, out->e, kRsaExponentLen) && PutNumber(&key, out->d, k) &&
         PutNumber(&key, out->p, half) && PutNumber(&key, out->q, half) &&
         PutNumber(&key, out->dp, half) && PutNumber(&key, out->dq, half) &&
         PutNumber(&key, out->qinv, half) && key.left == 0;
}

// The private key decrypted under the session key and decoded into pair: SM4-ECB on the host
// with its padding removed; any other algorithm through the token's block cipher with the padding
// removed and, when that fails or what is left is no key, kept (a key that came without padding
// may end in a byte that reads as a padding length).
bool DecryptPrivateKey(DEVHANDLE dev, ULONG alg, const uint8_t *key, uint32_t key_len,
                       const BYTE *in, ULONG len, RsaPrivateRecord *pair) {
  SecretBytes<kMaxEncryptedKey> der;
  uint32_t der_len = 0;
  if (alg == SGD_SM4_ECB) {
    return SM4EcbDecrypt(in, static_cast<int32_t>(len), key, der.data(), &der_len, 1) == 0 &&
           RsaKey_FromDer(der.data(), der_len, pair) == 0;
  }
  for (const uint32_t padding : {kPaddingRemoved, kPaddingKept}) {
    if (ZQ_DecryptImportedKey(dev, alg, padding, key, key_len, in, len, der.data(), &der_len) ==
            0 &&
        RsaKey_FromDer(der.data(), der_len, pair) == 0) {
      return true;
    }
  }
  return false;
}

ULONG ImportLocked(ConTarget *target, ULONG alg, const BYTE *wrapped, ULONG wrapped_len,
                   const BYTE *encrypted, ULONG encrypted_len) {
  const ULONG opened = KeyPrologue_Run(target, kImportOpening);
  if (opened != SAR_OK) return opened;
  const DEVHANDLE dev = target->con.Dev;
  // The session key: zeros behind it up to the 16 bytes SM4 reads.
  SecretBytes<kRsaMaxLen> key;
  uint32_t key_len = 0;
  if (ZQ_PrivateRsaDecrypt(dev, 1, wrapped, wrapped_len, key.data(), &key_len) != 0) {
    return SAR_FAIL;
  }
  static_assert(kRsaMaxLen >= kSm4KeyLen, "SM4 reads 16 key bytes");
  if (encrypted_len > kMaxEncryptedKey) return SAR_FAIL;
  SecretValue<RsaPrivateRecord> pair;
  if (!DecryptPrivateKey(dev, alg, key.data(), key_len, encrypted, encrypted_len, &pair.value)) {
    return SAR_FAIL;
  }
  // The exchange pair has the size of the container's signature pair.
  ConEntry &entry = ConTarget_Entry(target);
  const uint32_t bits = Load32Le(entry.KeyType) == kKeyTypeRsa1024 ? kRsaBits1024 : kRsaBits2048;
  if (pair.value.bits != bits) return SAR_FAIL;
  if (ZQ_ImportRsaKeyPair(dev, pair.value) != 0) return SAR_FAIL;
  Store32Le(entry.EncKeyPresent, 1);
  return KeyPrologue_SaveEntry(*target);
}

}  // namespace

int32_t RsaKey_FromDer(const uint8_t *der, uint32_t len, RsaPrivateRecord *record) {
  if (der == nullptr) return kZqFail;
  // Bytes behind the structure (a padding the decryption kept) are not looked at.
  DerReader all = {der, len};
  DerReader key = {};
  if (!Der_Next(&all, kDerSequence, &key)) return kZqFail;
  SecretValue<RsaPrivateRecord> decoded;
  if (!ReadKey(key, &decoded.value) || !RsaPair_IsWhole(decoded.value)) return kZqFail;
  *record = decoded.value;
  return 0;
}

extern "C" ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE *pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE *pbEncryptedData,
                                      ULONG ulEncryptedDataLen) {
  WriteLog("SKF_ImportRSAKeyPair begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pbWrappedKey == nullptr || pbEncryptedData == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] {
    return ImportLocked(&target, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData,
                        ulEncryptedDataLen);
  });
}
