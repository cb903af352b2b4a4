// SKF_ImportECCKeyPair: an SM2 exchange pair made outside the token, brought in an enveloped key
// record. The token unwraps the session key with the container's signature private key; the
// private key is decrypted under it on the host or on the token, by the record's algorithm and
// form; and only a private key that belongs to the record's public key is written into the
// container's exchange key files and recorded in its entry.
#include <openssl/obj_mac.h>

#include <cstddef>
#include <cstring>

#include "algorithms/sm4.h"
#include "crypto/base/blobs.h"
#include "crypto/cipher/imported_key.h"
#include "crypto/base/key_prologue.h"
#include "crypto/sm2/sm2_card.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/log.h"

namespace {

// The enveloped key record as this export reads it: the algorithm, the encrypted private key,
// the public key's two values and the session key's cipher record with its C2 at the end.
static_assert(offsetof(ENVELOPEDKEYBLOB, ulSymmAlgID) == 4, "ulSymmAlgID");
static_assert(offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey) == 12, "cbEncryptedPriKey");
static_assert(sizeof(ENVELOPEDKEYBLOB::cbEncryptedPriKey) == 64, "cbEncryptedPriKey size");
static_assert(offsetof(ENVELOPEDKEYBLOB, PubKey) == 76, "PubKey");
static_assert(offsetof(ENVELOPEDKEYBLOB, PubKey) + offsetof(ECCPUBLICKEYBLOB, XCoordinate) + 32 ==
                  112,
              "PubKey X");
static_assert(offsetof(ENVELOPEDKEYBLOB, PubKey) + offsetof(ECCPUBLICKEYBLOB, YCoordinate) + 32 ==
                  176,
              "PubKey Y");
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208, "ECCCipherBlob");
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, HASH) == 336,
              "HASH");
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, CipherLen) == 368,
              "CipherLen");
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher) == 372,
              "Cipher");

constexpr uint32_t kEncryptedKeyLen = 64;
constexpr uint32_t kHalf = 32;
constexpr uint32_t kSm4KeyLen = 16;
// The symmetric identifier that the short form decrypts on the host.
constexpr ULONG kHostEcb = SGD_SM4_ECB;
// The session key unwrapped with the signature private key (000D).
constexpr int32_t kSignatureKey = 1;

// The container needs its SM2 signature pair; the PIN is asked for after the envelope's cipher
// length has been checked.
const KeyPrologue kImportOpening = {kNeedSm2Key, kNeedSignKey, nullptr, kNoPin};

// The short form: the first half of the encrypted key is all zero and the second is d under ECB.
bool IsShortForm(const uint8_t encrypted[kEncryptedKeyLen]) {
  for (uint32_t i = 0; i < kHalf; ++i) {
    if (encrypted[i] != 0) return false;
  }
  return true;
}

// d out of the envelope under the session key (key_len bytes of key, zero to the 256 bytes of
// its buffer), without padding removal. False when a decryption fails or answers another
// length.
bool DecryptPrivateKey(DEVHANDLE dev, const ENVELOPEDKEYBLOB &env, const uint8_t *key,
                       uint32_t key_len, uint8_t d[kSm2PrivateLen]) {
  const uint8_t *encrypted = env.cbEncryptedPriKey;
  const uint32_t alg = env.ulSymmAlgID;
  uint32_t len = 0;
  if (!IsShortForm(encrypted)) {
    // Whatever the algorithm, the 64 bytes are decrypted whole and d is the second half.
    SecretBytes<kEncryptedKeyLen> plain;
    if (ZQ_DecryptImportedKey(dev, alg, 0, key, key_len, encrypted, kEncryptedKeyLen, plain.data(),
                              &len) != 0 ||
        len != kEncryptedKeyLen) {
      return false;
    }
    memcpy(d, plain.data() + kHalf, kSm2PrivateLen);
    return true;
  }
  const uint8_t *second = encrypted + kHalf;
  if (alg == kHostEcb) {
    return SM4EcbDecrypt(second, kHalf, key, d, &len, 0) == 0 && len == kSm2PrivateLen;
  }
  return ZQ_DecryptImportedKey(dev, alg, 0, key, key_len, second, kHalf, d, &len) == 0 &&
         len == kSm2PrivateLen;
}

// True when d lies in 1..n-2 and d x G is the point X || Y of pub.
bool PairMatches(const uint8_t d[kSm2PrivateLen], const uint8_t pub[kSm2PublicLen]) {
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
  const BnCtxPtr ctx(BN_CTX_new());
  const BignumPtr k(BN_bin2bn(d, kSm2PrivateLen, nullptr));
  const BignumPtr limit(BN_new());
  const BignumPtr x(BN_new());
  const BignumPtr y(BN_new());
  if (!group || !ctx || !k || !limit || !x || !y) return false;
  const EcPointPtr point(EC_POINT_new(group.get()));
  if (!point) return false;
  // limit = n - 1: d must lie below it and above zero.
  if (BN_copy(limit.get(), EC_GROUP_get0_order(group.get())) == nullptr ||
      BN_sub_word(limit.get(), 1) != 1) {
    return false;
  }
  if (BN_is_zero(k.get()) || BN_cmp(k.get(), limit.get()) >= 0) return false;
  if (EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()) != 1) {
    return false;
  }
  uint8_t made[kSm2PublicLen];
  if (BN_bn2binpad(x.get(), made, kHalf) != static_cast<int>(kHalf) ||
      BN_bn2binpad(y.get(), made + kHalf, kHalf) != static_cast<int>(kHalf)) {
    return false;
  }
  return CRYPTO_memcmp(made, pub, kSm2PublicLen) == 0;
}

ULONG ImportLocked(ConTarget *target, const ENVELOPEDKEYBLOB &env) {
  const ULONG opened = KeyPrologue_Run(target, kImportOpening);
  if (opened != SAR_OK) return opened;
  const DEVHANDLE dev = target->con.Dev;
  // The session key's cipher, bounded to what the chip decrypts before any of it is read.
  uint8_t wire[kSm2MaxDecryptCipher];
  uint32_t wire_len = 0;
  if (!EccCipherBlob_ToWire(env.ECCCipherBlob, kSm2MaxDecryptPlain, wire, &wire_len)) {
    return SAR_FAIL;
  }
  const ULONG login = KeyPrologue_LoginPin(dev, target->app_number, kPinMapThenCache);
  if (login != SAR_OK) return login;
  SecretBytes<kSm2MaxDecryptPlain> session;
  static_assert(kSm2MaxDecryptPlain >= kSm4KeyLen, "the host key lies within the buffer");
  uint32_t session_len = 0;
  if (ZQ_PrivateEccDecrypt(dev, kSignatureKey, wire, wire_len, session.data(), &session_len) != 0) {
    return SAR_FAIL;
  }
  SecretBytes<kSm2PrivateLen> d;
  if (!DecryptPrivateKey(dev, env, session.data(), session_len, d.data())) return SAR_FAIL;
  uint8_t pub[kSm2PublicLen];
  EccPublicBlob_ToWire(env.PubKey, pub);
  // A key that is not the public key's (a wrong algorithm, session key or record) is never
  // written over the pair the container holds.
  if (!PairMatches(d.data(), pub)) return SAR_FAIL;
  if (ZQ_ImportEccKeyPair(dev, pub, sizeof pub, d.data(), d.size()) != 0) return SAR_FAIL;
  Store32Le(ConTarget_Entry(target).EncKeyPresent, 1);
  return KeyPrologue_SaveEntry(*target);
}

}  // namespace

extern "C" ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
  WriteLog("SKF_ImportECCKeyPair begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pEnvelopedKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return ImportLocked(&target, *pEnvelopedKeyBlob); });
}
