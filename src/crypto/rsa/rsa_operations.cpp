#include "crypto/rsa/rsa_operations.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "crypto/rsa/rsa_padding.h"
#include "platform/secret.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/zq_result.h"

namespace {

// The byte of the block that the public key is tried on before a private operation.
constexpr uint8_t kProbeByte = 0x01;

int32_t LoadPublic(DEVHANDLE dev, const RsaPublicRecord &pub) {
  return RsaCard_LoadPublic(dev, pub.bits, pub.n, pub.e);
}

// The private operation with the selected file; the result as the data of its type 02 block when
// it is one, else raw.
int32_t PrivateResult(DEVHANDLE dev, uint32_t k, const uint8_t *in, uint8_t *out,
                      uint32_t *out_len) {
  SecretBytes<kRsaMaxLen> raw;
  if (RsaCard_PrivateOp(dev, k, in, raw.data()) != 0) return kZqFail;
  if (Pkcs1_UnpadEncrypt(out, out_len, raw.data(), k, k) == 0) return 0;
  memcpy(out, raw.data(), k);
  *out_len = k;
  return 0;
}

// The private operation of the container's 001D (sign nonzero) or 001B on a cipher text of one
// number of the key's size (a longer one is refused, not cut): len result bytes into block.
int32_t ContainerPrivateOp(DEVHANDLE dev, int32_t sign, const uint8_t *cipher, uint32_t len,
                           uint8_t block[kRsaMaxLen]) {
  if (cipher == nullptr || (len != Rsa_KeyBytes(kRsaBits1024) && len != kRsaMaxLen)) return kZqFail;
  if (!CardStep_SelectEf(dev, sign != 0 ? kFidRsaSignPrivate : kFidRsaEncPrivate)) return kZqFail;
  return RsaCard_PrivateOp(dev, len, cipher, block);
}

// Overwrites the five private parts of the selected scratch file with random values, or with
// zeros when no random values can be had; a part the chip refuses does not keep the others from
// being overwritten. Its failure leaves the operation's outcome as it was.
void ScrubPrivateParts(DEVHANDLE dev, uint32_t bits) {
  SecretValue<RsaPrivateRecord> junk;
  junk.value.bits = bits;
  uint8_t *parts[] = {junk.value.p, junk.value.q, junk.value.qinv, junk.value.dp, junk.value.dq};
  for (uint8_t *part : parts) {
    if (RAND_priv_bytes(part, kRsaMaxHalfLen) == 1) continue;
    for (uint8_t *drawn : parts) Secret_Wipe(drawn, kRsaMaxHalfLen);
    break;
  }
  (void)RsaCard_OverwritePrivateParts(dev, junk.value);
}

}  // namespace

int32_t ZQ_RsaSignData(DEVHANDLE dev, uint32_t key_type, const uint8_t *data, uint32_t len,
                       uint8_t *out, uint32_t *out_len) {
  if (key_type != kKeyTypeRsa1024 && key_type != kKeyTypeRsa2048) return kZqFail;
  const uint32_t k = Rsa_KeyBytes(key_type == kKeyTypeRsa1024 ? kRsaBits1024 : kRsaBits2048);
  SecretBytes<kRsaMaxLen> block;
  if (Pkcs1_PadSign(block.data(), data, len, k) != 0) return kZqFail;
  if (!CardStep_SelectEf(dev, kFidRsaSignPrivate)) return kZqFail;
  if (RsaCard_PrivateOp(dev, k, block.data(), out) != 0) return kZqFail;
  *out_len = k;
  return 0;
}

int32_t ZQ_PrivateRsaDecrypt(DEVHANDLE dev, int32_t sign, const uint8_t *cipher, uint32_t len,
                             uint8_t *out, uint32_t *out_len) {
  SecretBytes<kRsaMaxLen> block;
  if (ContainerPrivateOp(dev, sign, cipher, len, block.data()) != 0) return kZqFail;
  return Pkcs1_UnpadEncrypt(out, out_len, block.data(), len, len);
}

int32_t ZQ_PrivateRsaDecryptRaw(DEVHANDLE dev, int32_t sign, const uint8_t *cipher, uint32_t len,
                                uint8_t *out, uint32_t *out_len) {
  SecretBytes<kRsaMaxLen> block;
  if (ContainerPrivateOp(dev, sign, cipher, len, block.data()) != 0) return kZqFail;
  memcpy(out, block.data(), len);
  *out_len = len;
  return 0;
}

int32_t ZQ_RsaVerify(DEVHANDLE dev, const RsaPublicRecord &pub, const uint8_t *data, uint32_t len,
                     const uint8_t *sig, uint32_t sig_len) {
  const uint32_t k = Rsa_KeyBytes(pub.bits);
  if (LoadPublic(dev, pub) != 0) return kZqFail;
  if (sig == nullptr || sig_len != k || (data == nullptr && len > 0)) return kZqFail;
  uint8_t block[kRsaMaxLen];
  if (RsaCard_PublicOp(dev, k, sig, block) != 0) return kZqFail;
  uint8_t signed_data[kRsaMaxLen];
  uint32_t signed_len = 0;
  if (Pkcs1_UnpadSign(signed_data, &signed_len, block, k, k) != 0) return kZqFail;
  if (signed_len != len) return kZqFail;
  return len == 0 || CRYPTO_memcmp(signed_data, data, len) == 0 ? kZqOk : kZqFail;
}

int32_t ZQ_RsaExportSessionKey(DEVHANDLE dev, const RsaPublicRecord &pub, const uint8_t *data,
                               uint32_t len, uint8_t *out, uint32_t *out_len) {
  const uint32_t k = Rsa_KeyBytes(pub.bits);
  if (LoadPublic(dev, pub) != 0) return kZqFail;
  SecretBytes<kRsaMaxLen> block;
  if (Pkcs1_PadEncrypt(block.data(), data, len, k) != 0) return kZqFail;
  if (RsaCard_PublicOp(dev, k, block.data(), out) != 0) return kZqFail;
  *out_len = k;
  return 0;
}

int32_t ZQ_ExtRsaPubKeyOperation(DEVHANDLE dev, const RsaPublicRecord &pub, const uint8_t *in,
                                 uint32_t len, uint8_t *out, uint32_t *out_len) {
  const uint32_t k = Rsa_KeyBytes(pub.bits);
  if (LoadPublic(dev, pub) != 0) return kZqFail;
  if (len > k || (in == nullptr && len > 0)) return kZqFail;
  SecretBytes<kRsaMaxLen> block;
  if (len > 0) memcpy(block.data(), in, len);
  if (RsaCard_PublicOp(dev, k, block.data(), out) != 0) return kZqFail;
  *out_len = k;
  return 0;
}

int32_t ZQ_ExtRsaPriKeyOperation(DEVHANDLE dev, const RsaPrivateRecord &pair, const uint8_t *in,
                                 uint32_t len, uint8_t *out, uint32_t *out_len) {
  const uint32_t k = Rsa_KeyBytes(pair.bits);
  if (in == nullptr || len != k) return kZqFail;
  if (RsaCard_LoadPublic(dev, pair.bits, pair.n, pair.e) != 0) return kZqFail;
  uint8_t probe[kRsaMaxLen];
  memset(probe, kProbeByte, k);
  uint8_t dropped[kRsaMaxLen];
  if (RsaCard_PublicOp(dev, k, probe, dropped) != 0) return kZqFail;
  const uint16_t fid = pair.bits == kRsaBits1024 ? kFidRootRsa1024Private : kFidRootRsa2048Private;
  if (!CardStep_SelectEf(dev, fid)) return kZqFail;
  int32_t result = kZqFail;
  if (RsaCard_WritePrivateParts(dev, pair) == 0) result = PrivateResult(dev, k, in, out, out_len);
  ScrubPrivateParts(dev, pair.bits);
  return result;
}
