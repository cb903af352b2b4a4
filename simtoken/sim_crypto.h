// The chip's cryptography, all from OpenSSL: single DES and the DES MACs of the PIN and key
// commands, SM4, the SM1 and SSF33 stand-ins, and random bytes.
#ifndef SIMTOKEN_SIM_CRYPTO_H
#define SIMTOKEN_SIM_CRYPTO_H

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simtoken {

// Block-cipher algorithms as the cipher commands number them (P2 & 7F).
enum CipherAlg : uint8_t { kAlgSsf33 = 0x00, kAlgSm1 = 0x01, kAlgSm4 = 0x02 };

void des_encrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);
void des_decrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

// ISO/IEC 9797-1 MAC over whole 8-byte blocks, chained from the initial value iv. With
// key2 null it is MAC algorithm 1 under key1, otherwise MAC algorithm 3 with the final
// transformation under key2. Writes the first 4 bytes of the result.
void des_mac(const uint8_t key1[8], const uint8_t *key2, const uint8_t iv[8], const uint8_t *data,
             size_t len, uint8_t mac[4]);

// ECB or CBC over len bytes (a multiple of 16) with a 16-byte key; iv only for CBC. The SM1
// and SSF33 entries are stand-ins (keyed AES-128 with a distinct key tweak each), not the
// real algorithms. Returns false when OpenSSL fails.
bool block_cipher(CipherAlg alg, bool cbc, bool encrypt, const uint8_t key[16], const uint8_t *iv,
                  const uint8_t *in, size_t len, uint8_t *out);

bool random_bytes(uint8_t *out, size_t len);

// A buffer of key material that is wiped when it goes.
struct Secret {
  std::vector<uint8_t> b;
  explicit Secret(size_t n) : b(n, 0) {}
  ~Secret() { OPENSSL_cleanse(b.data(), b.size()); }
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
};

}  // namespace simtoken

#endif
