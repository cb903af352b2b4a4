/*
 * Generates RSA pairs into one flat buffer and runs the raw public and private operations on
 * big-endian strings of fixed width. The part functions define the buffer's layout, which
 * generation writes through and the private operation relies on for its run of five CRT parts.
 * Each operation draws its numbers from a Work object, loads them, checks that the input is below
 * the modulus, computes and stores the result padded to k bytes. No padding scheme is applied
 * here.
 */
#include "sim_rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace simtoken {

namespace {

constexpr unsigned long kPublicExponent = 65537;

// One operation's numbers, from a secure context; they are wiped when it ends.
struct Work {
  BN_CTX *ctx = nullptr;
  Work() {
    ctx = BN_CTX_secure_new();
    if (ctx != nullptr) BN_CTX_start(ctx);
  }
  ~Work() {
    if (ctx == nullptr) return;
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  Work(const Work &) = delete;
  Work &operator=(const Work &) = delete;
  // Once BN_CTX_get has failed, later calls on the context fail too, so callers test just the last
  // number they draw.
  BIGNUM *num() { return ctx != nullptr ? BN_CTX_get(ctx) : nullptr; }
};

bool load(BIGNUM *v, const uint8_t *bytes, size_t len) {
  return v != nullptr && BN_bin2bn(bytes, static_cast<int>(len), v) != nullptr;
}

bool store(const BIGNUM *v, uint8_t *out, size_t len) {
  // Pads with leading zeros to exactly len bytes, and fails when the value needs more.
  return BN_bn2binpad(v, out, static_cast<int>(len)) == static_cast<int>(len);
}

// A parameter of the generated key into its field of the pair.
bool export_part(const EVP_PKEY *key, const char *name, uint8_t *pair, RsaPart part, size_t k) {
  // The null pointer makes OpenSSL allocate the number, which then belongs to this function. It
  // may be a secret part, so it is cleared when freed.
  BIGNUM *v = nullptr;
  bool ok = EVP_PKEY_get_bn_param(key, name, &v) == 1 &&
            store(v, pair + rsa_part_offset(part, k), rsa_part_len(part, k));
  BN_clear_free(v);
  return ok;
}

// An odd modulus above 1, as the exponentiation in constant time needs.
bool usable_prime(const BIGNUM *p) {
  return BN_is_odd(p) && !BN_is_one(p);
}

// (x mod m)^d mod m, the exponent and the modulus handled as secrets.
bool exp_mod(Work &w, BIGNUM *r, const BIGNUM *x, BIGNUM *d, BIGNUM *m) {
  // x can be twice as long as m, and the exponentiation needs a base already reduced below the
  // modulus.
  BIGNUM *t = w.num();
  if (t == nullptr) return false;
  BN_set_flags(d, BN_FLG_CONSTTIME);
  BN_set_flags(m, BN_FLG_CONSTTIME);
  return BN_nnmod(t, x, m, w.ctx) == 1 &&
         BN_mod_exp_mont_consttime(r, t, d, m, w.ctx, nullptr) == 1;
}

}  // namespace

size_t rsa_part_len(RsaPart part, size_t k) {
  if (part == kRsaE) return kRsaExponentLen;
  return part == kRsaN ? k : k / 2;
}

size_t rsa_part_offset(RsaPart part, size_t k) {
  if (part == kRsaE) return 0;
  if (part == kRsaN) return kRsaExponentLen;
  // The five CRT parts follow n in the order of their enum values. For k = 256, dq starts at 4 +
  // 256 + 4 * 128 = 772 and the pair is 900 bytes long.
  return kRsaExponentLen + k + (part - kRsaP) * (k / 2);
}

size_t rsa_pair_len(size_t k) {
  return rsa_part_offset(kRsaDq, k) + k / 2;
}

bool rsa_generate(size_t k, uint8_t *pair) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM *e = BN_new();
  EVP_PKEY *key = nullptr;
  bool ok = ctx != nullptr && e != nullptr && BN_set_word(e, kPublicExponent) == 1 &&
            EVP_PKEY_keygen_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(8 * k)) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 && EVP_PKEY_generate(ctx, &key) == 1;
  // The first factor must land in p, since coefficient 1 is the inverse of q mod p and exponent 1
  // is d mod p - 1. After a failure the pair may be partly written.
  ok = ok && export_part(key, OSSL_PKEY_PARAM_RSA_E, pair, kRsaE, k) &&
       export_part(key, OSSL_PKEY_PARAM_RSA_N, pair, kRsaN, k) &&
       export_part(key, OSSL_PKEY_PARAM_RSA_FACTOR1, pair, kRsaP, k) &&
       export_part(key, OSSL_PKEY_PARAM_RSA_FACTOR2, pair, kRsaQ, k) &&
       export_part(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, pair, kRsaQinv, k) &&
       export_part(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, pair, kRsaDp, k) &&
       export_part(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, pair, kRsaDq, k);
  EVP_PKEY_free(key);
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

RsaStatus rsa_public(const uint8_t e[4], const uint8_t *n, size_t k, const uint8_t *in,
                     uint8_t *out) {
  Work w;
  BIGNUM *en = w.num();
  BIGNUM *nn = w.num();
  BIGNUM *x = w.num();
  BIGNUM *y = w.num();
  if (y == nullptr || !load(en, e, kRsaExponentLen) || !load(nn, n, k) || !load(x, in, k))
    return kRsaError;
  // Values from n upwards have no distinct result mod n, so they are refused instead of being
  // reduced.
  if (BN_cmp(x, nn) >= 0) return kRsaRejected;
  if (BN_mod_exp(y, x, en, nn, w.ctx) != 1 || !store(y, out, k)) return kRsaError;
  return kRsaOk;
}

// crt points at p, not at the start of the pair. A small example is p = 11, q = 5, qinv = 9, dp =
// 7, dq = 3 and x = 2: m1 = 7, m2 = 3, h = 9 * (7 - 3) mod 11 = 3, and the result is 3 + 5 * 3 =
// 18. With e = 3, 18^3 mod 55 gives 2 again.
RsaStatus rsa_private(const uint8_t *crt, size_t k, const uint8_t *in, uint8_t *out) {
  size_t half = k / 2;
  Work w;
  BIGNUM *p = w.num();
  BIGNUM *q = w.num();
  BIGNUM *qinv = w.num();
  BIGNUM *dp = w.num();
  BIGNUM *dq = w.num();
  BIGNUM *n = w.num();
  BIGNUM *x = w.num();
  BIGNUM *m1 = w.num();
  BIGNUM *m2 = w.num();
  BIGNUM *h = w.num();
  if (h == nullptr || !load(p, crt, half) || !load(q, crt + half, half) ||
      !load(qinv, crt + 2 * half, half) || !load(dp, crt + 3 * half, half) ||
      !load(dq, crt + 4 * half, half) || !load(x, in, k))
    return kRsaError;
  if (!usable_prime(p) || !usable_prime(q)) return kRsaRejected;
  // n is not among the CRT parts, so it is rebuilt here for the range check.
  if (BN_mul(n, p, q, w.ctx) != 1) return kRsaError;
  if (BN_cmp(x, n) >= 0) return kRsaRejected;
  // m2 + q (qinv (m1 - m2) mod p), with m1 = x^dp mod p and m2 = x^dq mod q
  bool ok = exp_mod(w, m1, x, dp, p) && exp_mod(w, m2, x, dq, q) &&
            BN_mod_sub(h, m1, m2, p, w.ctx) == 1 && BN_mod_mul(h, h, qinv, p, w.ctx) == 1 &&
            BN_mul(h, h, q, w.ctx) == 1 && BN_add(h, h, m2) == 1 && store(h, out, k);
  return ok ? kRsaOk : kRsaError;
}

}  // namespace simtoken
