/*
 * Runs both directions through one OpenSSL routine, which checks lengths and pointers, sets up a
 * new context for each call and succeeds only when as many bytes come out as went in.
 */
#include "crypto/cipher/triple_des.h"

#include <openssl/evp.h>

#include "crypto/cipher/cipher_key.h"
#include "platform/secret.h"

namespace {

int32_t Run(bool encrypt, uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
            const uint8_t *key, uint32_t key_len) {
  if (out_len == nullptr || key == nullptr || len % kDesBlock != 0 || len > kCipherMaxLen) return 0;
  // Empty input succeeds before in and out are looked at, so both may be null here.
  if (len == 0) {
    *out_len = 0;
    return 1;
  }
  if (in == nullptr || out == nullptr) return 0;
  const EVP_CIPHER *cipher = key_len == kTwoKeyDesSize ? EVP_des_ede_ecb() : EVP_des_ede3_ecb();
  EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr || cipher == nullptr) return 0;
  // Padding is switched off before any data: left on, encryption would add a block of 8 bytes to
  // aligned input.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return 0;
  }
  int updated = 0;
  int finished = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &updated, in, static_cast<int>(len)) != 1) return 0;
  // A failure from here on can leave bytes in out, though out_len stays unwritten.
  if (EVP_CipherFinal_ex(ctx.get(), out + updated, &finished) != 1) return 0;
  if (static_cast<uint32_t>(updated) != len || finished != 0) return 0;
  *out_len = len;
  return 1;
}

}  // namespace

int32_t DesEcb_Encrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len) {
  return Run(true, out, out_len, in, len, key, key_len);
}

int32_t DesEcb_Decrypt(uint8_t *out, uint32_t *out_len, const uint8_t *in, uint32_t len,
                       const uint8_t *key, uint32_t key_len) {
  return Run(false, out, out_len, in, len, key, key_len);
}
