#include "crypto/cipher/one_shot.h"

#include <cstring>

#include "crypto/cipher/bulk_cipher.h"
#include "crypto/cipher/cipher_key.h"
#include "crypto/cipher/triple_des.h"
#include "crypto/base/symmetric_algs.h"
#include "platform/secret.h"
#include "token/zq_result.h"

namespace {

bool IsTripleDes(const SymAlg &alg) {
  return alg.family == SymFamily::kTripleDes;
}

// The message checks that come before anything is sent: pointers, the algorithm, and for the
// token paths the IV of CBC.
bool MessageTaken(uint32_t alg_id, const uint8_t *key, const uint8_t *iv, uint32_t iv_len,
                  const uint8_t *in, const uint8_t *out, const uint32_t *out_len, SymAlg *alg) {
  if (key == nullptr || in == nullptr || out == nullptr || out_len == nullptr) return false;
  if (!SymAlg_Find(alg_id, alg)) return false;
  if (IsTripleDes(*alg) || alg->mode == SymMode::kEcb) return true;
  return iv != nullptr && iv_len == kCipherIvSize;
}

// One probe for the message: extended commands of the reader's chunk, else single blocks, or
// pieces of 112 bytes for SM1-ECB and SSF33-ECB.
BulkLink ProbeFor(DEVHANDLE dev, const SymAlg &alg) {
  const bool wide = alg.mode == SymMode::kEcb && alg.family != SymFamily::kSm4;
  return Bulk_Probe(dev, wide ? kShortEcbChunk : kShortBlockChunk);
}

int32_t OnToken(DEVHANDLE dev, CipherDirection direction, const SymAlg &alg, const uint8_t *key,
                const uint8_t *iv, const uint8_t *in, uint32_t len, uint8_t *out,
                uint32_t *out_len) {
  const BulkLink link = ProbeFor(dev, alg);
  const uint8_t p2 = SymAlg_TokenByte(alg);
  const int32_t n = static_cast<int32_t>(len);
  const bool encrypt = direction == CipherDirection::kEncrypt;
  if (alg.mode == SymMode::kEcb) {
    return encrypt ? ZQEX_SM1Encrypt(dev, link.extended, link.chunk, key, in, n, out, out_len, p2)
                   : ZQEX_SM1Decrypt(dev, link.extended, link.chunk, key, in, n, out, out_len, p2);
  }
  return encrypt
             ? ZQEX_SM1EncryptCbc(dev, link.extended, link.chunk, key, iv, in, n, out, out_len, p2)
             : ZQEX_SM1DecryptCbc(dev, link.extended, link.chunk, key, iv, in, n, out, out_len, p2);
}

}  // namespace

int32_t ZQ_SymEncryptedLength(uint32_t alg_id, uint32_t padding, uint32_t len, uint32_t *out_len) {
  SymAlg alg;
  if (!SymAlg_Find(alg_id, &alg) || len > kCipherMaxLen) return kZqFail;
  if (IsTripleDes(alg)) {
    if (len % kDesBlock != 0) return kZqFail;
    *out_len = len;
    return 0;
  }
  if (padding != 0) {
    *out_len = (len / kCipherBlock + 1) * kCipherBlock;
    return 0;
  }
  if (len % kCipherBlock != 0) return kZqFail;
  *out_len = len;
  return 0;
}

int32_t ZQ_SymEncrypt(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                      uint32_t key_len, const uint8_t *iv, uint32_t iv_len, const uint8_t *in,
                      uint32_t len, uint8_t *out, uint32_t *out_len) {
  SymAlg alg;
  uint32_t total = 0;
  if (!MessageTaken(alg_id, key, iv, iv_len, in, out, out_len, &alg)) return kZqFail;
  if (ZQ_SymEncryptedLength(alg_id, padding, len, &total) != 0) return kZqFail;
  const CipherKey k(key, key_len);
  if (IsTripleDes(alg))
    return DesEcb_Encrypt(out, out_len, in, len, k.bytes.data(), key_len) ? kZqOk : kZqFail;
  // Padding goes on a copy of the message, so that the pieces are cut from the padded whole.
  const uint8_t *whole = in;
  SecretHeap padded(padding != 0 ? total : 0);
  if (padding != 0) {
    if (!padded.ok()) return kZqFail;
    memcpy(padded.data(), in, len);
    memset(padded.data() + len, static_cast<int>(total - len), total - len);
    whole = padded.data();
  }
  return OnToken(dev, CipherDirection::kEncrypt, alg, k.bytes.data(), iv, whole, total, out,
                 out_len);
}

int32_t ZQ_SymDecrypt(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                      uint32_t key_len, const uint8_t *iv, uint32_t iv_len, const uint8_t *in,
                      uint32_t len, uint8_t *out, uint32_t *out_len) {
  SymAlg alg;
  if (!MessageTaken(alg_id, key, iv, iv_len, in, out, out_len, &alg)) return kZqFail;
  if (len > kCipherMaxLen) return kZqFail;
  const CipherKey k(key, key_len);
  if (IsTripleDes(alg))
    return DesEcb_Decrypt(out, out_len, in, len, k.bytes.data(), key_len) ? kZqOk : kZqFail;
  if (len % kCipherBlock != 0 || (padding != 0 && len == 0)) return kZqFail;
  uint32_t written = 0;
  if (OnToken(dev, CipherDirection::kDecrypt, alg, k.bytes.data(), iv, in, len, out, &written) !=
      0) {
    return kZqFail;
  }
  if (padding != 0 && !Padding_KeptLength(out, written, &written)) return kZqFail;
  *out_len = written;
  return 0;
}
