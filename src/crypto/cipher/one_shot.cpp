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

bool EncryptedLength(const SymAlg &alg, uint32_t padding, uint32_t len, uint32_t *out_len) {
  if (len > kCipherMaxLen) return false;
  const uint32_t block = IsTripleDes(alg) ? kDesBlock : kCipherBlock;
  if (padding != 0 && !IsTripleDes(alg)) {
    *out_len = (len / kCipherBlock + 1) * kCipherBlock;
    return true;
  }
  if (len % block != 0) return false;
  *out_len = len;
  return true;
}

// The message checks that come before anything is sent: pointers, and for the token paths the IV
// of CBC.
bool MessageTaken(const CipherRequest &r, const CipherOutput &out) {
  if (r.key.data == nullptr || r.in.data == nullptr) return false;
  if (out.data == nullptr || out.written == nullptr) return false;
  if (IsTripleDes(r.alg) || r.alg.mode == SymMode::kEcb) return true;
  return r.iv.data != nullptr && r.iv.len == kCipherIvSize;
}

// One probe for the message, then its pieces: extended commands of the reader's chunk, else
// single blocks, or pieces of 112 bytes for SM1-ECB and SSF33-ECB.
int32_t OnToken(const CipherRequest &r, const CipherOutput &out) {
  const bool wide = r.alg.mode == SymMode::kEcb && r.alg.family != SymFamily::kSm4;
  const BulkLink link = Bulk_Probe(r.dev, wide ? kShortEcbChunk : kShortBlockChunk);
  return Bulk_OneCall(r, link, out);
}

int32_t EncryptMessage(const CipherRequest &r, const CipherOutput &out) {
  uint32_t total = 0;
  if (!EncryptedLength(r.alg, r.padding, r.in.len, &total) || out.size < total) return kZqFail;
  if (IsTripleDes(r.alg)) return TripleDes_Run(r, out) ? kZqOk : kZqFail;
  if (r.padding == 0) return OnToken(r, out);
  // Padding goes on a copy of the message, so that the pieces are cut from the padded whole.
  SecretHeap padded(total);
  if (!padded.ok()) return kZqFail;
  memcpy(padded.data(), r.in.data, r.in.len);
  memset(padded.data() + r.in.len, static_cast<int>(total - r.in.len), total - r.in.len);
  CipherRequest whole = r;
  whole.in = {padded.data(), total};
  return OnToken(whole, out);
}

int32_t DecryptMessage(const CipherRequest &r, const CipherOutput &out) {
  const uint32_t len = r.in.len;
  if (len > kCipherMaxLen || out.size < len) return kZqFail;
  if (IsTripleDes(r.alg)) return TripleDes_Run(r, out) ? kZqOk : kZqFail;
  if (len % kCipherBlock != 0 || (r.padding != 0 && len == 0)) return kZqFail;
  uint32_t written = 0;
  if (OnToken(r, {out.data, out.size, &written, nullptr}) != 0) return kZqFail;
  if (r.padding != 0 && !Padding_KeptLength(out.data, written, &written)) return kZqFail;
  *out.written = written;
  return 0;
}

// The entries' request once the identifier is found, with the key in a key buffer of the call,
// into an output that holds what the core writes.
int32_t RunEntry(CipherRequest r, uint32_t alg_id, uint8_t *out, uint32_t *out_len) {
  uint32_t room = 0;
  if (r.key.data == nullptr || !SymAlg_Find(alg_id, &r.alg)) return kZqFail;
  const CipherKey k(r.key.data, r.key.len);
  r.key.data = k.bytes.data();
  r.p2 = SymAlg_TokenByte(r.alg);
  if (!OneShot_OutputLength(r, &room)) return kZqFail;
  return OneShot_Run(r, {out, room, out_len, nullptr});
}

}  // namespace

bool OneShot_OutputLength(const CipherRequest &request, uint32_t *len) {
  if (request.direction == CipherDirection::kEncrypt) {
    return EncryptedLength(request.alg, request.padding, request.in.len, len);
  }
  *len = request.in.len;
  return true;
}

int32_t OneShot_Run(const CipherRequest &request, const CipherOutput &out) {
  if (!MessageTaken(request, out)) return kZqFail;
  return request.direction == CipherDirection::kEncrypt ? EncryptMessage(request, out)
                                                        : DecryptMessage(request, out);
}

int32_t ZQ_SymEncryptedLength(uint32_t alg_id, uint32_t padding, uint32_t len, uint32_t *out_len) {
  SymAlg alg;
  if (!SymAlg_Find(alg_id, &alg)) return kZqFail;
  return EncryptedLength(alg, padding, len, out_len) ? kZqOk : kZqFail;
}

int32_t ZQ_SymEncrypt(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                      uint32_t key_len, const uint8_t *iv, uint32_t iv_len, const uint8_t *in,
                      uint32_t len, uint8_t *out, uint32_t *out_len) {
  const CipherBytes k = {key, key_len};
  return RunEntry({dev, CipherDirection::kEncrypt, {}, 0, k, {iv, iv_len}, padding, {in, len}},
                  alg_id, out, out_len);
}

int32_t ZQ_SymDecrypt(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                      uint32_t key_len, const uint8_t *iv, uint32_t iv_len, const uint8_t *in,
                      uint32_t len, uint8_t *out, uint32_t *out_len) {
  const CipherBytes k = {key, key_len};
  return RunEntry({dev, CipherDirection::kDecrypt, {}, 0, k, {iv, iv_len}, padding, {in, len}},
                  alg_id, out, out_len);
}
