#include "crypto/sm2/sm2_card.h"

#include <openssl/rand.h>

#include <cstring>

#include "platform/secret.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/zq_result.h"

namespace {

// In P1 of a generation: 40 over the low byte of the public file's FID (P2: the private file's),
// or over the temporary pair.
constexpr uint8_t kGenerateBase = 0x40;

// P2 of the reads and writes.
enum Sm2Part : uint8_t {
  kPartPublic = 0x00,   // X || Y
  kPartPrivate = 0x01,  // d
};

// n - 2 for the SM2 curve order n: a private key d lies in 1..n-2.
constexpr uint8_t kOrderMinus2[kSm2PrivateLen] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x21};
// Random 32 bytes fall outside 1..n-2 about once in 2^32 draws.
constexpr int kRandomKeyDraws = 8;

bool WritePublic(DEVHANDLE dev, const uint8_t *pub, uint32_t pub_len) {
  if (pub == nullptr || pub_len != kSm2PublicLen) return false;
  return ZQ_ImportEccKey(dev, kPublicFilePart, kPartPublic, pub_len, pub).ok();
}

bool WritePrivate(DEVHANDLE dev, const uint8_t *priv, uint32_t priv_len) {
  if (priv == nullptr || priv_len != kSm2PrivateLen) return false;
  return ZQ_ImportEccKey(dev, kPrivateFilePart, kPartPrivate, priv_len, priv).ok();
}

// 80 34 P1 P2 Le: exactly n bytes into out.
bool ReadKey(DEVHANDLE dev, uint8_t p1, uint8_t p2, uint8_t *out, uint32_t n) {
  // The length travels in one byte. The callers here ask for 64 or 32, which fit; 256 would be cut
  // to 0.
  return ZQ_ExportEccKey(dev, p1, p2, static_cast<uint8_t>(n), Answer::Exactly(out, n)).ok();
}

bool ReadSelectedPublic(DEVHANDLE dev, uint8_t pub[kSm2PublicLen]) {
  return ReadKey(dev, kPublicFilePart, kPartPublic, pub, kSm2PublicLen);
}

// Signs with the selected private key.
int32_t SignSelected(DEVHANDLE dev, const uint8_t *digest, uint32_t digest_len, uint8_t *sig,
                     uint32_t *len) {
  if (digest == nullptr || digest_len == 0 || digest_len > kSm2MaxDigest) return kZqFail;
  uint8_t answer[kSm2SignatureLen];
  if (!ZQ_EccSign(dev, kSelectedKey, digest_len, digest, Answer::Exactly(answer, sizeof answer))
           .ok()) {
    return kZqFail;
  }
  if (sig != nullptr) memcpy(sig, answer, kSm2SignatureLen);
  *len = kSm2SignatureLen;
  return 0;
}

// Must hold before DecryptSelected runs, which subtracts 96 without a check of its own: a shorter
// cipher text would wrap the unsigned length round to a huge value.
bool DecryptLenFits(const uint8_t *cipher, uint32_t cipher_len) {
  return cipher != nullptr && cipher_len > kSm2CipherExtra && cipher_len <= kSm2MaxDecryptCipher;
}

// Decrypts with the selected private key: C1 || C3 || C2 first, then the order given.
int32_t DecryptSelected(DEVHANDLE dev, const uint8_t *cipher, uint32_t cipher_len, uint8_t *out,
                        uint32_t *len) {
  const uint32_t plain_len = cipher_len - kSm2CipherExtra;
  SecretBytes<kSm2MaxDecryptPlain> answer;
  const Answer whole = Answer::Exactly(answer.data(), plain_len);
  if (!ZQ_EccDecrypt(dev, kSelectedKey, cipher_len, cipher, whole).ok() &&
      !ZQ_EccDecryptOld(dev, kSelectedKey, cipher_len, cipher, whole).ok()) {
    return kZqFail;
  }
  if (out != nullptr) memcpy(out, answer.data(), plain_len);
  *len = plain_len;
  return 0;
}

// A random private key in 1..n-2 from OpenSSL's generator.
bool RandomPrivateKey(uint8_t d[kSm2PrivateLen]) {
  static const uint8_t kZero[kSm2PrivateLen] = {};
  for (int i = 0; i < kRandomKeyDraws; ++i) {
    // A failing generator ends the loop at once; the remaining draws are meant for values out of
    // range.
    if (RAND_priv_bytes(d, kSm2PrivateLen) != 1) break;
    // Both numbers are 32 bytes long with the most significant byte first, so memcmp orders them
    // as numbers.
    if (memcmp(d, kOrderMinus2, kSm2PrivateLen) <= 0 && memcmp(d, kZero, kSm2PrivateLen) != 0) {
      return true;
    }
  }
  // On failure d is cleared, so a rejected draw is not left in the caller's buffer.
  Secret_Wipe(d, kSm2PrivateLen);
  return false;
}

// Overwrites the selected private key file (MF 0006) with a random key, or with the key 1 when no
// random key can be had. Its failure leaves the operation's outcome as it was.
void ScrubScratchPrivate(DEVHANDLE dev) {
  SecretBytes<kSm2PrivateLen> d;
  if (!RandomPrivateKey(d.data())) d.data()[kSm2PrivateLen - 1] = 1;
  WritePrivate(dev, d.data(), d.size());
}

// A new temporary pair of the chip's own, in place of the one there.
bool GenerateTemporary(DEVHANDLE dev) {
  return ZQ_GenEccKeyPair(dev, kGenerateBase | kTemporaryPair, kTemporaryPair).ok();
}

}  // namespace

int32_t ZQ_CreateEccKeyFiles(DEVHANDLE dev) {
  if (ZQ_AuthDir(dev) != 0) return kZqFail;
  static const uint16_t kFiles[] = {kFidSm2EncPublic, kFidSm2EncPrivate, kFidSm2SignPublic,
                                    kFidSm2SignPrivate};
  for (const uint16_t fid : kFiles) {
    if (CardStep_SelectEf(dev, fid)) continue;
    const bool is_public = fid == kFidSm2EncPublic || fid == kFidSm2SignPublic;
    const CreateFileData file =
        is_public ? CreateFileData_Sm2Public(fid) : CreateFileData_Sm2Private(fid);
    if (!CardStep_CreateFile(dev, file)) return kZqFail;
  }
  return 0;
}

int32_t ZQ_GenContainerEccKey(DEVHANDLE dev, int32_t sign, uint8_t pub[kSm2PublicLen],
                              uint32_t *len) {
  const uint16_t pub_fid = sign != 0 ? kFidSm2SignPublic : kFidSm2EncPublic;
  const uint16_t priv_fid = sign != 0 ? kFidSm2SignPrivate : kFidSm2EncPrivate;
  const uint8_t p1 = static_cast<uint8_t>(kGenerateBase | pub_fid);
  if (!ZQ_GenEccKeyPair(dev, p1, static_cast<uint8_t>(priv_fid)).ok()) return kZqFail;
  if (!CardStep_SelectEf(dev, pub_fid) || !ReadSelectedPublic(dev, pub)) return kZqFail;
  *len = kSm2PublicLen;
  return 0;
}

int32_t ZQ_EccSignData(DEVHANDLE dev, const uint8_t *digest, uint32_t digest_len, uint8_t *sig,
                       uint32_t *len) {
  if (!CardStep_SelectEf(dev, kFidSm2SignPrivate)) return kZqFail;
  return SignSelected(dev, digest, digest_len, sig, len);
}

int32_t ZQ_ExtEccVerify(DEVHANDLE dev, const uint8_t *pub, uint32_t pub_len, const uint8_t *data,
                        uint32_t data_len, const uint8_t *sig, uint32_t sig_len) {
  if (data == nullptr || data_len == 0 || data_len > kSm2MaxVerifyData) return kZqFail;
  if (sig == nullptr || sig_len != kSm2SignatureLen) return kZqFail;
  if (!CardStep_SelectEf(dev, kFidRootSm2Public) || !WritePublic(dev, pub, pub_len)) return kZqFail;
  return ZQ_EccVerify(dev, kSelectedKey, data_len, data, sig_len, sig).ok() ? kZqOk : kZqFail;
}

int32_t ZQ_ExtEccEncrypt(DEVHANDLE dev, const uint8_t *pub, uint32_t pub_len, const uint8_t *plain,
                         uint32_t plain_len, uint8_t *out, uint32_t *len) {
  if (!CardStep_SelectEf(dev, kFidRootSm2Public) || !WritePublic(dev, pub, pub_len)) return kZqFail;
  if (plain == nullptr || plain_len == 0 || plain_len > kSm2MaxEncryptPlain) return kZqFail;
  SecretBytes<kSm2MaxDecryptPlain> input;
  memcpy(input.data(), plain, plain_len);
  const uint32_t cipher_len = plain_len + kSm2CipherExtra;
  uint8_t answer[kSm2MaxEncryptPlain + kSm2CipherExtra];
  if (!ZQ_EccEncrypt(dev, kSelectedKey, plain_len, input.data(),
                     Answer::Exactly(answer, cipher_len))
           .ok()) {
    return kZqFail;
  }
  if (out != nullptr) memcpy(out, answer, cipher_len);
  *len = cipher_len;
  return 0;
}

int32_t ZQ_ExtEccDecrypt(DEVHANDLE dev, const uint8_t *priv, uint32_t priv_len,
                         const uint8_t *cipher, uint32_t cipher_len, uint8_t *out, uint32_t *len) {
  if (!DecryptLenFits(cipher, cipher_len)) return kZqFail;
  if (!CardStep_SelectEf(dev, kFidRootSm2Private)) return kZqFail;
  int32_t result = kZqFail;
  if (WritePrivate(dev, priv, priv_len))
    result = DecryptSelected(dev, cipher, cipher_len, out, len);
  ScrubScratchPrivate(dev);
  return result;
}

int32_t ZQ_ExtEccSign(DEVHANDLE dev, const uint8_t *priv, uint32_t priv_len, const uint8_t *digest,
                      uint32_t digest_len, uint8_t *sig, uint32_t *len) {
  if (!CardStep_SelectEf(dev, kFidRootSm2Private)) return kZqFail;
  int32_t result = kZqFail;
  if (WritePrivate(dev, priv, priv_len)) result = SignSelected(dev, digest, digest_len, sig, len);
  ScrubScratchPrivate(dev);
  return result;
}

int32_t ZQ_PrivateEccDecrypt(DEVHANDLE dev, int32_t sign, const uint8_t *cipher,
                             uint32_t cipher_len, uint8_t *out, uint32_t *len) {
  if (!DecryptLenFits(cipher, cipher_len)) return kZqFail;
  if (!CardStep_SelectEf(dev, sign != 0 ? kFidSm2SignPrivate : kFidSm2EncPrivate)) return kZqFail;
  return DecryptSelected(dev, cipher, cipher_len, out, len);
}

int32_t ZQ_ImportEccKeyPair(DEVHANDLE dev, const uint8_t *pub, uint32_t pub_len,
                            const uint8_t *priv, uint32_t priv_len) {
  if (!CardStep_SelectEf(dev, kFidSm2EncPublic) || !WritePublic(dev, pub, pub_len)) return kZqFail;
  if (!CardStep_SelectEf(dev, kFidSm2EncPrivate) || !WritePrivate(dev, priv, priv_len))
    return kZqFail;
  return 0;
}

int32_t ZQ_ExportEccPublicKey(DEVHANDLE dev, int32_t sign, uint8_t pub[kSm2PublicLen],
                              uint32_t *len) {
  if (!CardStep_SelectEf(dev, sign != 0 ? kFidSm2SignPublic : kFidSm2EncPublic)) return kZqFail;
  if (!ReadSelectedPublic(dev, pub)) return kZqFail;
  *len = kSm2PublicLen;
  return 0;
}

int32_t ZQ_GenTempEccKeyPair(DEVHANDLE dev, uint8_t pub[kSm2PublicLen], uint32_t *pub_len,
                             uint8_t priv[kSm2PrivateLen], uint32_t *priv_len) {
  if (!GenerateTemporary(dev)) return kZqFail;
  if (!ReadKey(dev, kTemporaryPart, kPartPublic, pub, kSm2PublicLen)) return kZqFail;
  if (!ReadKey(dev, kTemporaryPart, kPartPrivate, priv, kSm2PrivateLen)) return kZqFail;
  *pub_len = kSm2PublicLen;
  *priv_len = kSm2PrivateLen;
  return 0;
}

int32_t ZQ_TakeTempEccKeyPair(DEVHANDLE dev, uint8_t pub[kSm2PublicLen], uint32_t *pub_len,
                              uint8_t priv[kSm2PrivateLen], uint32_t *priv_len) {
  const int32_t taken = ZQ_GenTempEccKeyPair(dev, pub, pub_len, priv, priv_len);
  if (!GenerateTemporary(dev)) return kZqFail;
  return taken;
}
