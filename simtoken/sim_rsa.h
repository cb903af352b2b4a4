// RSA with OpenSSL's key generation and BIGNUM arithmetic: key pairs with e = 65537, the raw
// public operation and the raw private operation by the Chinese remainder theorem (no private
// exponent is ever used). Numbers are big-endian strings of a fixed width; a key of k bytes
// keeps e in 4 bytes, n in k bytes and the CRT parts in k / 2 bytes each.
#ifndef SIMTOKEN_SIM_RSA_H
#define SIMTOKEN_SIM_RSA_H

#include <cstddef>
#include <cstdint>

namespace simtoken {

// The parts of a key pair, numbered as the RSA key commands number them (P2).
enum RsaPart : uint8_t {
  kRsaE = 1,
  kRsaN = 2,
  kRsaP = 3,
  kRsaQ = 4,
  kRsaQinv = 5,
  kRsaDp = 6,
  kRsaDq = 7,
};

constexpr size_t kRsaExponentLen = 4;
constexpr size_t kRsaMaxLen = 256;  // k of a 2048-bit key
constexpr size_t kRsaMaxPairLen = kRsaExponentLen + kRsaMaxLen + 5 * (kRsaMaxLen / 2);

// A pair lies in one buffer as e, n, p, q, qinv, dp, dq: a part's width and offset for k.
size_t rsa_part_len(RsaPart part, size_t k);
size_t rsa_part_offset(RsaPart part, size_t k);
size_t rsa_pair_len(size_t k);

enum RsaStatus : uint8_t {
  kRsaOk = 0,
  kRsaRejected = 1,  // the input is not below n, or the parts make no key
  kRsaError = 2,     // OpenSSL failed
};

// A new pair of 8k bits with e = 65537 into pair (rsa_pair_len(k) bytes).
bool rsa_generate(size_t k, uint8_t *pair);

// in^e mod n, k bytes each way.
RsaStatus rsa_public(const uint8_t e[4], const uint8_t *n, size_t k, const uint8_t *in,
                     uint8_t *out);

// in^d mod pq from crt = p, q, qinv, dp, dq (k / 2 bytes each), k bytes each way.
RsaStatus rsa_private(const uint8_t *crt, size_t k, const uint8_t *in, uint8_t *out);

}  // namespace simtoken

#endif
