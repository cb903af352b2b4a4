/*
 * Runs whole 8-byte blocks through triple DES in ECB with OpenSSL. Both entries pack their
 * arguments into a request for TripleDes_Run, which checks pointers and lengths before RunCipher,
 * as RunCipher tests neither. Each run makes its own cipher context, so no state passes between
 * calls.
 */
#include "crypto/cipher/triple_des.h"

#include <openssl/evp.h>

#include "crypto/cipher/cipher_key.h"
#include "platform/secret.h"

namespace {

// A request of the entries: triple DES in ECB, to an output of the input's length.
CipherRequest EntryRequest(CipherDirection direction, const uint8_t *in, uint32_t len,
                           const uint8_t *key, uint32_t key_len) {
  const SymAlg alg = {SymFamily::kTripleDes, SymMode::kEcb, 0};
  return {nullptr, direction, alg, 0, {key, key_len}, {nullptr, 0}, 0, {in, len}};
}

// The OpenSSL steps over the checked input: every block comes back whole, nothing padded.
bool RunCipher(const CipherRequest &r, uint8_t *out) {
  const bool two_key = r.key.len == kTwoKeyDesSize;
  const EVP_CIPHER *cipher = two_key ? EVP_des_ede_ecb() : EVP_des_ede3_ecb();
  const int encrypt = r.direction == CipherDirection::kEncrypt ? 1 : 0;
  EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr || cipher == nullptr) return false;
  // Padding is on by default in OpenSSL: encrypting 16 bytes would then write 24, past an output
  // of 16.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, r.key.data, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return false;
  }
  int updated = 0;
  int finished = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &updated, r.in.data, static_cast<int>(r.in.len)) != 1) {
    return false;
  }
  if (EVP_CipherFinal_ex(ctx.get(), out + updated, &finished) != 1) return false;
  // A failure here or in the final step can leave bytes in out, though *written stays unset.
  return static_cast<uint32_t>(updated) == r.in.len && finished == 0;
}

}  // namespace

bool TripleDes_Run(const CipherRequest &request, const CipherOutput &out) {
  const uint32_t len = request.in.len;
  if (out.written == nullptr || request.key.data == nullptr) return false;
  // The upper bound also keeps the length within the int that EVP_CipherUpdate takes.
  if (len % kDesBlock != 0 || len > kCipherMaxLen) return false;
  // Empty input succeeds with *written = 0 and may come with null data pointers, but still needs a
  // key pointer.
  if (len > 0) {
    if (request.in.data == nullptr || out.data == nullptr || out.size < len) return false;
    if (!RunCipher(request, out.data)) return false;
  }
  *out.written = len;
  return true;
}

int32_t DesEcb_Encrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len) {
  const CipherRequest r = EntryRequest(CipherDirection::kEncrypt, in, len, key, key_len);
  // The output size is stated as len, not measured: the caller must provide that many bytes.
  return TripleDes_Run(r, {out, len, out_len, nullptr}) ? 1 : 0;
}

int32_t DesEcb_Decrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len) {
  const CipherRequest r = EntryRequest(CipherDirection::kDecrypt, in, len, key, key_len);
  return TripleDes_Run(r, {out, len, out_len, nullptr}) ? 1 : 0;
}
