// SKF_ImportRSAKeyPair: an exchange pair made outside the token goes into a container that holds
// an RSA signature pair. The session key comes wrapped with the signature public key and is
// unwrapped on the token; the private key comes as DER encrypted under it, decrypted on the host
// (SM4-ECB) or through the token's block cipher, checked, and written into 001A and 001B.
#include "crypto/rsa/rsa_import.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <initializer_list>

#include "algorithms/sm4.h"
#include "crypto/cipher/imported_key.h"
#include "crypto/key_prologue.h"
#include "crypto/rsa/rsa_operations.h"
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

BignumPtr KeyNumber(const EVP_PKEY *pkey, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return BignumPtr();
  return BignumPtr(bn);
}

// A number into exactly len bytes, most significant first; false when it is longer.
bool PutNumber(const BIGNUM *bn, uint8_t *field, uint32_t len) {
  return BN_bn2binpad(bn, field, static_cast<int>(len)) == static_cast<int>(len);
}

// The key's numbers into the record: false, with the record half written, when one does not fit
// or the two primes are not the whole modulus.
bool FillRecord(const EVP_PKEY *pkey, RsaPrivateRecord *out) {
  const BignumPtr n = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_N);
  const BignumPtr e = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_E);
  const BignumPtr d = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_D);
  const BignumPtr p = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
  const BignumPtr q = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
  const BignumPtr dp = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  const BignumPtr dq = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  const BignumPtr qinv = KeyNumber(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  if (!n || !e || !d || !p || !q || !dp || !dq || !qinv) return false;
  const uint32_t bits = static_cast<uint32_t>(BN_num_bits(n.get()));
  if (!Rsa_BitsSupported(bits)) return false;
  const BnCtxPtr ctx(BN_CTX_new());
  const BignumPtr product(BN_new());
  if (!ctx || !product || BN_mul(product.get(), p.get(), q.get(), ctx.get()) != 1 ||
      BN_cmp(product.get(), n.get()) != 0) {
    return false;
  }
  const uint32_t k = Rsa_KeyBytes(bits);
  const uint32_t half = k / 2;
  out->bits = bits;
  return PutNumber(n.get(), out->n, k) && PutNumber(e.get(), out->e, kRsaExponentLen) &&
         PutNumber(d.get(), out->d, k) && PutNumber(p.get(), out->p, half) &&
         PutNumber(q.get(), out->q, half) && PutNumber(dp.get(), out->dp, half) &&
         PutNumber(dq.get(), out->dq, half) && PutNumber(qinv.get(), out->qinv, half);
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
  if (der == nullptr || len == 0 || len > static_cast<uint32_t>(LONG_MAX)) return kZqFail;
  const unsigned char *cursor = der;
  const EvpPkeyPtr pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(len)));
  if (!pkey) return kZqFail;
  SecretValue<RsaPrivateRecord> decoded;
  if (!FillRecord(pkey.get(), &decoded.value)) return kZqFail;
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
