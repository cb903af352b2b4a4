#include "sim_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

// Single DES comes from OpenSSL's low-level interface, which OpenSSL 3 marks deprecated; it
// needs no provider, so the chip works without the legacy module installed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>

namespace simtoken {

static void des_block(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], int enc) {
  DES_cblock k;
  DES_key_schedule schedule;
  memcpy(k, key, 8);
  // The unchecked form tests neither parity nor weak keys, so any 8 bytes work as a key.
  DES_set_key_unchecked(&k, &schedule);
  // Going through local blocks lets in and out be the same buffer, as des_mac uses them.
  DES_cblock src;
  DES_cblock dst;
  memcpy(src, in, 8);
  DES_ecb_encrypt(&src, &dst, &schedule, enc);
  memcpy(out, dst, 8);
}
#pragma GCC diagnostic pop

void des_encrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
  des_block(key, in, out, 1);
}

void des_decrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
  des_block(key, in, out, 0);
}

void des_mac(const uint8_t key1[8], const uint8_t *key2, const uint8_t iv[8], const uint8_t *data,
             size_t len, uint8_t mac[4]) {
  uint8_t s[8];
  memcpy(s, iv, 8);
  // CBC chaining: each block is XORed into the state before encryption. With len 0 and no key2 the
  // result is the first 4 bytes of iv.
  for (size_t off = 0; off + 8 <= len; off += 8) {
    for (int i = 0; i < 8; ++i) s[i] ^= data[off + i];
    des_encrypt(key1, s, s);
  }
  // With the last encryption of the loop, this makes the final block pass through encrypt,
  // decrypt, encrypt under key1, key2, key1.
  if (key2 != nullptr) {
    des_decrypt(key2, s, s);
    des_encrypt(key1, s, s);
  }
  memcpy(mac, s, 4);
}

// Key tweaks of the stand-ins: the stand-in of an algorithm is AES-128 under key XOR tweak.
static const uint8_t kSm1Tweak[16] = {0x53, 0x4D, 0x31, 0x2D, 0x53, 0x54, 0x41, 0x4E,
                                      0x44, 0x2D, 0x49, 0x4E, 0x2D, 0x5A, 0x45, 0x52};
static const uint8_t kSsf33Tweak[16] = {0x53, 0x53, 0x46, 0x33, 0x33, 0x2D, 0x53, 0x54,
                                        0x41, 0x4E, 0x44, 0x2D, 0x49, 0x4E, 0x5A, 0x52};

static const EVP_CIPHER *cipher_of(CipherAlg alg, bool cbc) {
  if (alg == kAlgSm4) return cbc ? EVP_sm4_cbc() : EVP_sm4_ecb();
  return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
}

bool block_cipher(CipherAlg alg, bool cbc, bool encrypt, const uint8_t key[16], const uint8_t *iv,
                  const uint8_t *in, size_t len, uint8_t *out) {
  uint8_t k[16];
  memcpy(k, key, 16);
  if (alg != kAlgSm4) {
    const uint8_t *tweak = alg == kAlgSm1 ? kSm1Tweak : kSsf33Tweak;
    for (int i = 0; i < 16; ++i) k[i] ^= tweak[i];
  }
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  int n = 0;
  int tail = 0;
  // With padding off the output is as long as the input, and the final call fails when len is not
  // a multiple of 16.
  bool ok = EVP_CipherInit_ex(ctx, cipher_of(alg, cbc), nullptr, k, cbc ? iv : nullptr,
                              encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len)) == 1 &&
            EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && static_cast<size_t>(n + tail) == len;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(k, sizeof k);
  return ok;
}

bool random_bytes(uint8_t *out, size_t len) {
  return RAND_bytes(out, static_cast<int>(len)) == 1;
}

}  // namespace simtoken
