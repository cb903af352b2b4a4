#include "crypto/rsa/rsa_pair_check.h"

#include <openssl/bn.h>

#include "platform/secret.h"

namespace {

// A number of the secure heap (or of the plain one, where there is none), cleared when freed and
// used in constant time.
BignumPtr SecretNumber() {
  BignumPtr bn(BN_secure_new());
  if (bn) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

BignumPtr SecretNumber(const uint8_t *bytes, uint32_t len) {
  BignumPtr bn = SecretNumber();
  if (!bn || BN_bin2bn(bytes, static_cast<int>(len), bn.get()) == nullptr) return BignumPtr();
  return bn;
}

// The pair's numbers, and the lcm of p - 1 and q - 1 where it is needed.
struct PairNumbers {
  BignumPtr n, e, d, p, q, dp, dq, qinv;
  BignumPtr p1, q1, lambda;
  BnCtxPtr ctx;
};

bool Load(const RsaPrivateRecord &pair, PairNumbers *k) {
  const uint32_t len = Rsa_KeyBytes(pair.bits);
  const uint32_t half = len / 2;
  k->n = SecretNumber(pair.n, len);
  k->e = SecretNumber(pair.e, kRsaExponentLen);
  k->d = SecretNumber(pair.d, len);
  k->p = SecretNumber(pair.p, half);
  k->q = SecretNumber(pair.q, half);
  k->dp = SecretNumber(pair.dp, half);
  k->dq = SecretNumber(pair.dq, half);
  k->qinv = SecretNumber(pair.qinv, half);
  k->ctx.reset(BN_CTX_secure_new());
  return k->n && k->e && k->d && k->p && k->q && k->dp && k->dq && k->qinv && k->ctx;
}

bool PrimesMakeModulus(PairNumbers *k) {
  const BignumPtr product = SecretNumber();
  return product && BN_mul(product.get(), k->p.get(), k->q.get(), k->ctx.get()) == 1 &&
         BN_cmp(product.get(), k->n.get()) == 0;
}

// p - 1, q - 1 and lambda = (p - 1)(q - 1) / gcd(p - 1, q - 1).
bool Lcm(PairNumbers *k) {
  k->p1 = SecretNumber();
  k->q1 = SecretNumber();
  k->lambda = SecretNumber();
  const BignumPtr gcd = SecretNumber(), product = SecretNumber();
  return k->p1 && k->q1 && k->lambda && gcd && product &&
         BN_sub(k->p1.get(), k->p.get(), BN_value_one()) == 1 &&
         BN_sub(k->q1.get(), k->q.get(), BN_value_one()) == 1 &&
         BN_gcd(gcd.get(), k->p1.get(), k->q1.get(), k->ctx.get()) == 1 &&
         BN_mul(product.get(), k->p1.get(), k->q1.get(), k->ctx.get()) == 1 &&
         BN_div(k->lambda.get(), nullptr, product.get(), gcd.get(), k->ctx.get()) == 1;
}

// a mod m = want.
bool Remainder(const BIGNUM *a, const BIGNUM *m, const BIGNUM *want, BN_CTX *ctx) {
  const BignumPtr r = SecretNumber();
  return r && BN_nnmod(r.get(), a, m, ctx) == 1 && BN_cmp(r.get(), want) == 0;
}

// a b mod m = 1.
bool InverseOf(const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) {
  const BignumPtr r = SecretNumber();
  return r && BN_mod_mul(r.get(), a, b, m, ctx) == 1 && BN_is_one(r.get());
}

}  // namespace

bool RsaPair_PrimesMakeModulus(const RsaPrivateRecord &pair) {
  PairNumbers k;
  return Load(pair, &k) && PrimesMakeModulus(&k);
}

bool RsaPair_IsWhole(const RsaPrivateRecord &pair) {
  PairNumbers k;
  if (!Load(pair, &k) || !PrimesMakeModulus(&k) || !Lcm(&k)) return false;
  BN_CTX *ctx = k.ctx.get();
  return Remainder(k.d.get(), k.p1.get(), k.dp.get(), ctx) &&
         Remainder(k.d.get(), k.q1.get(), k.dq.get(), ctx) &&
         InverseOf(k.q.get(), k.qinv.get(), k.p.get(), ctx) &&
         InverseOf(k.e.get(), k.d.get(), k.lambda.get(), ctx);
}

bool RsaPair_CompletePrivateExponent(RsaPrivateRecord *pair) {
  PairNumbers k;
  if (!Load(*pair, &k) || !PrimesMakeModulus(&k) || !Lcm(&k)) return false;
  const BignumPtr d = SecretNumber();
  if (!d || BN_mod_inverse(d.get(), k.e.get(), k.lambda.get(), k.ctx.get()) == nullptr) {
    return false;
  }
  const int len = static_cast<int>(Rsa_KeyBytes(pair->bits));
  return BN_bn2binpad(d.get(), pair->d, len) == len;
}
