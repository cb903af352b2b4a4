#include "crypto/cipher/imported_key.h"

#include "crypto/cipher/bulk_cipher.h"
#include "crypto/cipher/cipher_key.h"
#include "crypto/cipher/triple_des.h"
#include "crypto/base/symmetric_algs.h"
#include "token/zq_result.h"

namespace {

int32_t OnToken(DEVHANDLE dev, uint8_t alg, const uint8_t *key, const uint8_t *in, uint32_t len,
                uint8_t *out) {
  for (uint32_t at = 0; at < len; at += kCipherBlock) {
    uint32_t n = 0;
    if (ZQ_EcbDecrypt(dev, key, in + at, kCipherBlock, out + at, &n, alg) != 0) return kZqFail;
  }
  return 0;
}

}  // namespace

int32_t ZQ_DecryptImportedKey(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                              uint32_t key_len, const uint8_t *in, uint32_t len, uint8_t *out,
                              uint32_t *out_len) {
  SymAlg alg;
  if (key == nullptr || in == nullptr || out == nullptr || out_len == nullptr) return kZqFail;
  if (!SymAlg_Find(alg_id, &alg) || len > kCipherMaxLen) return kZqFail;
  const CipherKey k(key, key_len);
  if (alg.family == SymFamily::kTripleDes) {
    return DesEcb_Decrypt(out, out_len, in, len, k.bytes.data(), key_len) ? kZqOk : kZqFail;
  }
  if (len % kCipherBlock != 0 || (padding != 0 && len == 0)) return kZqFail;
  if (OnToken(dev, alg.token_alg, k.bytes.data(), in, len, out) != 0) return kZqFail;
  uint32_t written = len;
  if (padding != 0 && !Padding_KeptLength(out, len, &written)) return kZqFail;
  *out_len = written;
  return 0;
}
