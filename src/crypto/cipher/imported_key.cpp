#include "crypto/cipher/imported_key.h"

#include "crypto/cipher/bulk_cipher.h"
#include "crypto/cipher/cipher_key.h"
#include "crypto/cipher/triple_des.h"
#include "crypto/base/symmetric_algs.h"
#include "token/zq_result.h"

namespace {

// Every block through the multi-part core on its own, each with its own probe.
int32_t OnToken(const CipherRequest &r, uint8_t *out) {
  for (uint32_t at = 0; at < r.in.len; at += kCipherBlock) {
    CipherRequest block = r;
    block.in = {r.in.data + at, kCipherBlock};
    uint32_t n = 0;
    if (Bulk_MultiPart(block, {out + at, kCipherBlock, &n, nullptr}) != 0) return kZqFail;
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
  // Whatever the identifier's mode, the token decrypts in ECB with its family's byte.
  const SymAlg ecb = {alg.family, SymMode::kEcb, alg.token_alg};
  const CipherRequest r = {dev,
                           CipherDirection::kDecrypt,
                           ecb,
                           alg.token_alg,
                           {k.bytes.data(), key_len},
                           {nullptr, 0},
                           0,
                           {in, len}};
  if (alg.family == SymFamily::kTripleDes) {
    return TripleDes_Run(r, {out, len, out_len, nullptr}) ? kZqOk : kZqFail;
  }
  if (len % kCipherBlock != 0 || (padding != 0 && len == 0)) return kZqFail;
  if (OnToken(r, out) != 0) return kZqFail;
  uint32_t written = len;
  if (padding != 0 && !Padding_KeptLength(out, len, &written)) return kZqFail;
  *out_len = written;
  return 0;
}
