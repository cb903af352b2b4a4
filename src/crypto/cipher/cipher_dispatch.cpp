#include "crypto/cipher/cipher_dispatch.h"

#include <cstring>

#include "algorithms/sm4.h"
#include "crypto/cipher/one_shot.h"
#include "platform/secret.h"
#include "services/devices/device_connect.h"
#include "token/zq_result.h"

namespace {

int32_t Software(const uint8_t *key, const SymAlg &alg, CipherDirection direction,
                 const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, uint8_t iv[16],
                 int padding) {
  const int32_t n = static_cast<int32_t>(len);
  const bool encrypt = direction == CipherDirection::kEncrypt;
  if (alg.mode == SymMode::kEcb) {
    return encrypt ? SM4EcbEncrypt(in, n, key, out, out_len, padding)
                   : SM4EcbDecrypt(in, n, key, out, out_len, padding);
  }
  return encrypt ? SM4CbcEncrypt(in, n, iv, key, out, out_len, padding)
                 : SM4CbcDecrypt(in, n, iv, key, out, out_len, padding);
}

int32_t TokenBlocks(const SessionKeyObject &key, const SymAlg &alg, CipherDirection direction,
                    const uint8_t *in, uint32_t len, uint8_t *out, uint8_t iv[16]) {
  const int32_t n = static_cast<int32_t>(len);
  const uint8_t p2 = SymAlg_TokenByte(alg);
  const bool encrypt = direction == CipherDirection::kEncrypt;
  uint32_t written = 0;
  if (alg.mode == SymMode::kEcb) {
    return encrypt ? ZQ_EcbEncrypt(key.Dev, key.KeyValue, in, n, out, &written, p2)
                   : ZQ_EcbDecrypt(key.Dev, key.KeyValue, in, n, out, &written, p2);
  }
  if (!encrypt) return ZQ_CbcDecrypt(key.Dev, key.KeyValue, iv, in, n, out, &written, p2);
  if (ZQ_CbcEncrypt(key.Dev, key.KeyValue, iv, in, n, out, &written, p2) != 0) return kZqFail;
  if (len > 0) memcpy(iv, out + len - kCipherBlock, kCipherBlock);
  return 0;
}

}  // namespace

bool Cipher_InSoftware(const SymAlg &alg) {
  return alg.family == SymFamily::kSm4 && bQIRM.load() == 1;
}

int32_t Cipher_Blocks(const SessionKeyObject &key, const SymAlg &alg, CipherDirection direction,
                      const uint8_t *in, uint32_t len, uint8_t *out, uint8_t iv[16]) {
  if (alg.family == SymFamily::kTripleDes || len % kCipherBlock != 0) return kZqFail;
  if (!Cipher_InSoftware(alg)) return TokenBlocks(key, alg, direction, in, len, out, iv);
  uint32_t written = 0;
  return Software(key.KeyValue, alg, direction, in, len, out, &written, iv, 0);
}

int32_t Cipher_Message(const SessionKeyObject &key, const SymAlg &alg, CipherDirection direction,
                       const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len) {
  // The IV as the last Init stored it, at most 32 bytes, zero behind.
  SecretBytes<kSessionKeyIvSize> iv;
  const uint32_t iv_len = key.IVLen < kSessionKeyIvSize ? key.IVLen : kSessionKeyIvSize;
  memcpy(iv.data(), key.IV, iv_len);
  if (Cipher_InSoftware(alg)) {
    return Software(key.KeyValue, alg, direction, in, len, out, out_len, iv.data(),
                    key.PaddingType != 0 ? 1 : 0);
  }
  if (direction == CipherDirection::kEncrypt) {
    return ZQ_SymEncrypt(key.Dev, key.AlgID, key.PaddingType, key.KeyValue, kSessionKeyUsedSize,
                         iv.data(), key.IVLen, in, len, out, out_len);
  }
  return ZQ_SymDecrypt(key.Dev, key.AlgID, key.PaddingType, key.KeyValue, kSessionKeyUsedSize,
                       iv.data(), key.IVLen, in, len, out, out_len);
}
