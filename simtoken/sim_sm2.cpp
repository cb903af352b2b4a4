/*
 * Implements SM2 on OpenSSL's curve arithmetic: key checks and generation, signatures over a given
 * digest, encryption, decryption, the user hash and key agreement. Each public function sets up a
 * Work object with scratch numbers and points, turns byte strings into checked scalars and points,
 * computes, and writes fixed-width big-endian results. Encryption, decryption and agreement derive
 * their key bytes from a shared point through the SM3 KDF. Where there is a status, Rejected means
 * that the input failed a check and Error that the computation could not be done. Only the curve
 * and its parameters outlive a call.
 */
#include "sim_sm2.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <vector>

#include "sim_crypto.h"

namespace simtoken {

namespace {

constexpr int kRetries = 32;  // new random numbers when one gives a degenerate result

// The curve, made once per process and kept.
const EC_GROUP *curve() {
  // A function-local static is initialised once even with several threads. A failure is kept as
  // well; Work then stays not ok.
  static const EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
  return group;
}

const BIGNUM *order() {
  return EC_GROUP_get0_order(curve());
}

// One operation's numbers and three points; the numbers are wiped when it ends.
struct Work {
  BN_CTX *ctx = nullptr;
  EC_POINT *p = nullptr;
  EC_POINT *q = nullptr;
  EC_POINT *u = nullptr;
  bool ok = false;
  Work() {
    ctx = BN_CTX_secure_new();
    if (ctx == nullptr || curve() == nullptr) return;
    BN_CTX_start(ctx);
    p = EC_POINT_new(curve());
    q = EC_POINT_new(curve());
    u = EC_POINT_new(curve());
    ok = p != nullptr && q != nullptr && u != nullptr;
  }
  ~Work() {
    EC_POINT_clear_free(p);
    EC_POINT_clear_free(q);
    EC_POINT_clear_free(u);
    if (ctx == nullptr) return;
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  Work(const Work &) = delete;
  Work &operator=(const Work &) = delete;
  // Returns null when the context, curve or points are missing, and keeps failing after the first
  // failure. Testing the last number drawn therefore covers the whole setup.
  BIGNUM *num() { return ok ? BN_CTX_get(ctx) : nullptr; }
};

// The point X || Y; false unless it lies on the curve.
bool to_point(Work &w, const uint8_t xy[64], EC_POINT *pt) {
  uint8_t enc[65];
  // 0x04 marks an uncompressed point, with both coordinates following in full.
  enc[0] = 0x04;
  memcpy(enc + 1, xy, 64);
  return EC_POINT_oct2point(curve(), pt, enc, sizeof enc, w.ctx) == 1 &&
         EC_POINT_is_on_curve(curve(), pt, w.ctx) == 1 && EC_POINT_is_at_infinity(curve(), pt) == 0;
}

// Fails for the point at infinity, which has no affine coordinates. Short coordinates get leading
// zeros.
bool from_point(Work &w, const EC_POINT *pt, uint8_t xy[64]) {
  BIGNUM *x = w.num();
  BIGNUM *y = w.num();
  return y != nullptr && EC_POINT_get_affine_coordinates(curve(), pt, x, y, w.ctx) == 1 &&
         BN_bn2binpad(x, xy, 32) == 32 && BN_bn2binpad(y, xy + 32, 32) == 32;
}

bool x_of(Work &w, const EC_POINT *pt, BIGNUM *x) {
  return EC_POINT_get_affine_coordinates(curve(), pt, x, nullptr, w.ctx) == 1;
}

// A random number in 1 .. n - 1 - fewer.
bool random_scalar(Work &w, BIGNUM *k, unsigned fewer) {
  // The draw gives 0 .. range - 1 and the added 1 shifts it off zero. If n were 11, fewer = 1
  // would make the range 9, the draw 0 .. 8 and the result 1 .. 9.
  BIGNUM *range = w.num();
  return range != nullptr && BN_copy(range, order()) != nullptr &&
         BN_sub_word(range, 1 + fewer) == 1 && BN_priv_rand_range(k, range) == 1 &&
         BN_add_word(k, 1) == 1;
}

// Accepts 1 .. n - 2. The value n - 1 is out because 1 + d would then be 0 mod n, and signing
// needs its inverse.
bool private_in_range(Work &w, const BIGNUM *d) {
  BIGNUM *limit = w.num();  // n - 1, the first value out of range
  return limit != nullptr && BN_copy(limit, order()) != nullptr && BN_sub_word(limit, 1) == 1 &&
         !BN_is_zero(d) && !BN_is_negative(d) && BN_cmp(d, limit) < 0;
}

// 1 .. n - 1, as r and s must be.
bool scalar_in_range(const BIGNUM *v) {
  return !BN_is_zero(v) && BN_cmp(v, order()) < 0;
}

struct Piece {
  const uint8_t *p;
  size_t n;
};

// SM3 of the pieces one after the other (empty ones are skipped).
bool sm3_of(const Piece *pieces, size_t count, uint8_t out[32]) {
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  if (md == nullptr) return false;
  unsigned int n = 0;
  bool ok = EVP_DigestInit_ex(md, EVP_sm3(), nullptr) == 1;
  for (size_t i = 0; ok && i < count; ++i)
    ok = pieces[i].n == 0 || EVP_DigestUpdate(md, pieces[i].p, pieces[i].n) == 1;
  ok = ok && EVP_DigestFinal_ex(md, out, &n) == 1 && n == 32;
  EVP_MD_CTX_free(md);
  return ok;
}

// SM3 of a || b || c (c may be empty).
bool sm3(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len, const uint8_t *c,
         size_t c_len, uint8_t out[32]) {
  const Piece pieces[] = {{a, a_len}, {b, b_len}, {c, c_len}};
  return sm3_of(pieces, 3, out);
}

// The key derivation function with SM3: n bytes from the shared value z.
bool kdf(const uint8_t *z, size_t z_len, uint8_t *out, size_t n) {
  uint8_t h[32];
  bool ok = true;
  uint32_t ct = 1;
  // Block ct is SM3(z || ct), with the counter big-endian and starting at 1. The last block is cut
  // to fit: n = 40 takes 32 bytes from counter 1 and 8 from counter 2.
  for (size_t off = 0; ok && off < n; off += 32, ++ct) {
    const uint8_t c[4] = {static_cast<uint8_t>(ct >> 24), static_cast<uint8_t>(ct >> 16),
                          static_cast<uint8_t>(ct >> 8), static_cast<uint8_t>(ct)};
    ok = sm3(z, z_len, c, 4, nullptr, 0, h);
    if (ok) memcpy(out + off, h, n - off < 32 ? n - off : 32);
  }
  OPENSSL_cleanse(h, sizeof h);
  return ok;
}

// a || b || xG || yG of the curve, as the user hash takes them; null when OpenSSL fails.
const uint8_t *curve_params() {
  static uint8_t params[128];
  // The lambda fills the buffer on the first call, and later calls reuse it. A failed first try is
  // remembered, so it is not repeated.
  static const bool ok = [] {
    Work w;
    BIGNUM *prime = w.num();
    BIGNUM *a = w.num();
    BIGNUM *b = w.num();
    return b != nullptr && EC_GROUP_get_curve(curve(), prime, a, b, w.ctx) == 1 &&
           BN_bn2binpad(a, params, 32) == 32 && BN_bn2binpad(b, params + 32, 32) == 32 &&
           from_point(w, EC_GROUP_get0_generator(curve()), params + 64);
  }();
  return ok ? params : nullptr;
}

// x-bar = 2^127 + (x mod 2^127) of a 32-byte coordinate.
bool x_bar(const uint8_t x[32], BIGNUM *out) {
  // The mask drops bit 127 and above before that bit is set, so the result is always exactly 128
  // bits long.
  return BN_bin2bn(x, 32, out) != nullptr && BN_mask_bits(out, 127) == 1 &&
         BN_set_bit(out, 127) == 1;
}

bool all_zero(const uint8_t *p, size_t n) {
  uint8_t acc = 0;
  // Reads all bytes with no early exit, so the time does not tell where the first nonzero byte is.
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

}  // namespace

bool sm2_public_valid(const uint8_t pub[64]) {
  Work w;
  return w.ok && to_point(w, pub, w.p);
}

bool sm2_private_valid(const uint8_t d[32]) {
  Work w;
  BIGNUM *dn = w.num();
  return dn != nullptr && BN_bin2bn(d, 32, dn) != nullptr && private_in_range(w, dn);
}

bool sm2_generate(uint8_t d[32], uint8_t pub[64]) {
  Work w;
  BIGNUM *dn = w.num();
  // The 1 leaves out n - 1, so the new key meets private_in_range.
  return dn != nullptr && random_scalar(w, dn, 1) &&
         EC_POINT_mul(curve(), w.p, dn, nullptr, nullptr, w.ctx) == 1 && from_point(w, w.p, pub) &&
         BN_bn2binpad(dn, d, 32) == 32;
}

bool sm2_sign(const uint8_t d[32], const uint8_t *e, size_t e_len, uint8_t sig[64]) {
  Work w;
  BIGNUM *dn = w.num();
  BIGNUM *en = w.num();
  BIGNUM *inv = w.num();  // (1 + d)^-1
  BIGNUM *k = w.num();
  BIGNUM *x = w.num();
  BIGNUM *r = w.num();
  BIGNUM *s = w.num();
  BIGNUM *t = w.num();
  // The range check comes before the inverse: with d in 1 .. n - 2, 1 + d is nonzero mod the prime
  // n and so can be inverted.
  if (t == nullptr || BN_bin2bn(d, 32, dn) == nullptr || !private_in_range(w, dn) ||
      BN_bin2bn(e, static_cast<int>(e_len), en) == nullptr || BN_copy(t, dn) == nullptr ||
      BN_add_word(t, 1) != 1 || BN_mod_inverse(inv, t, order(), w.ctx) == nullptr)
    return false;
  for (int i = 0; i < kRetries; ++i) {
    // A fresh k for each try; r = (e + x1) mod n with x1 from kG, while t = r + k is left
    // unreduced for the next test.
    if (!random_scalar(w, k, 0) || EC_POINT_mul(curve(), w.p, k, nullptr, nullptr, w.ctx) != 1 ||
        !x_of(w, w.p, x) || BN_mod_add(r, en, x, order(), w.ctx) != 1 || BN_add(t, r, k) != 1)
      return false;
    // r + k is at most 2n - 2, so n is its only multiple of n to test for. With k = -r, s would
    // come out as -r, and sm2_verify refuses r + s = 0.
    if (BN_is_zero(r) || BN_cmp(t, order()) == 0) continue;
    // s = (1 + d)^-1 (k - r d) mod n
    if (BN_mod_mul(t, r, dn, order(), w.ctx) != 1 || BN_mod_sub(t, k, t, order(), w.ctx) != 1 ||
        BN_mod_mul(s, inv, t, order(), w.ctx) != 1)
      return false;
    if (BN_is_zero(s)) continue;
    return BN_bn2binpad(r, sig, 32) == 32 && BN_bn2binpad(s, sig + 32, 32) == 32;
  }
  return false;
}

Sm2Status sm2_verify(const uint8_t pub[64], const uint8_t *e, size_t e_len, const uint8_t sig[64]) {
  Work w;
  BIGNUM *en = w.num();
  BIGNUM *r = w.num();
  BIGNUM *s = w.num();
  BIGNUM *t = w.num();
  BIGNUM *x = w.num();
  if (x == nullptr || BN_bin2bn(e, static_cast<int>(e_len), en) == nullptr ||
      BN_bin2bn(sig, 32, r) == nullptr || BN_bin2bn(sig + 32, 32, s) == nullptr)
    return kSm2Error;
  // The ranges are checked before any arithmetic, so that r + n, for example, does not pass as
  // another form of r.
  if (!to_point(w, pub, w.p) || !scalar_in_range(r) || !scalar_in_range(s)) return kSm2Rejected;
  if (BN_mod_add(t, r, s, order(), w.ctx) != 1) return kSm2Error;
  // With t = 0 the public key would drop out of the sum below.
  if (BN_is_zero(t)) return kSm2Rejected;
  // (x1, y1) = s G + t P
  if (EC_POINT_mul(curve(), w.q, s, w.p, t, w.ctx) != 1) return kSm2Error;
  if (EC_POINT_is_at_infinity(curve(), w.q) == 1) return kSm2Rejected;
  if (!x_of(w, w.q, x) || BN_mod_add(t, en, x, order(), w.ctx) != 1) return kSm2Error;
  // For a genuine signature s + (r + s) d = k, so the sum is the signer's kG and e + x1 gives r
  // again.
  return BN_cmp(t, r) == 0 ? kSm2Ok : kSm2Rejected;
}

// out takes n + 96 bytes: C1 at 0, C2 at 64 and C3 at 64 + n. C1 is written during the tries, so
// out may hold data even after a false return.
bool sm2_encrypt(const uint8_t pub[64], const uint8_t *m, size_t n, uint8_t *out) {
  Work w;
  BIGNUM *k = w.num();
  if (k == nullptr || n == 0 || !to_point(w, pub, w.p)) return false;
  Secret key_stream(n);
  uint8_t z[64];  // x2 || y2
  bool done = false;
  for (int i = 0; i < kRetries && !done; ++i) {
    // kG goes straight into out as C1, and w.q is then reused for the shared point kP, whose
    // coordinates feed the KDF.
    if (!random_scalar(w, k, 0) || EC_POINT_mul(curve(), w.q, k, nullptr, nullptr, w.ctx) != 1 ||
        !from_point(w, w.q, out) || EC_POINT_mul(curve(), w.q, nullptr, w.p, k, w.ctx) != 1 ||
        !from_point(w, w.q, z) || !kdf(z, sizeof z, key_stream.b.data(), n))
      break;
    // A key stream of zeros would leave the message in clear, so a new k is drawn. For a one-byte
    // message this happens about once in 256 tries.
    done = !all_zero(key_stream.b.data(), n);
  }
  if (done) {
    for (size_t i = 0; i < n; ++i) out[64 + i] = m[i] ^ key_stream.b[i];
    // C3 hashes x2 || M || y2, which is why z is passed as two halves around the message.
    done = sm3(z, 32, m, n, z + 32, 32, out + 64 + n);
  }
  OPENSSL_cleanse(z, sizeof z);
  return done;
}

Sm2Status sm2_decrypt(const uint8_t d[32], const uint8_t c1[64], const uint8_t *c2, size_t n,
                      const uint8_t c3[32], uint8_t *m) {
  // Cleared first, so every failure leaves zeros in m. The plaintext is built in a separate buffer
  // and copied only once C3 has matched.
  memset(m, 0, n);
  Work w;
  BIGNUM *dn = w.num();
  if (dn == nullptr || n == 0 || BN_bin2bn(d, 32, dn) == nullptr || !private_in_range(w, dn))
    return kSm2Error;
  // C1 comes from outside, so it must be shown to lie on the curve before d is multiplied with it.
  if (!to_point(w, c1, w.p)) return kSm2Rejected;
  Secret plain(n);
  uint8_t z[64];  // x2 || y2 = d C1
  uint8_t u[32];
  Sm2Status st = kSm2Error;
  if (EC_POINT_mul(curve(), w.q, nullptr, w.p, dn, w.ctx) == 1 && from_point(w, w.q, z) &&
      kdf(z, sizeof z, plain.b.data(), n)) {
    // sm2_encrypt never uses a key stream of zeros, so one here marks a bad cipher text.
    st = all_zero(plain.b.data(), n) ? kSm2Rejected : kSm2Ok;
    for (size_t i = 0; i < n; ++i) plain.b[i] ^= c2[i];
    if (st == kSm2Ok && !sm3(z, 32, plain.b.data(), n, z + 32, 32, u)) st = kSm2Error;
    // The comparison takes the same time wherever the bytes differ.
    if (st == kSm2Ok && CRYPTO_memcmp(u, c3, 32) != 0) st = kSm2Rejected;
  }
  if (st == kSm2Ok) memcpy(m, plain.b.data(), n);
  OPENSSL_cleanse(z, sizeof z);
  return st;
}

bool sm2_user_hash(const uint8_t *id, size_t id_len, const uint8_t pub[64], uint8_t z[32]) {
  const uint8_t *params = curve_params();
  if (params == nullptr || id_len > kSm2MaxIdLen) return false;
  // The hash starts with the length of the id in bits as two big-endian bytes: an id of 16 bytes
  // gives 128, so 00 80.
  size_t bits = id_len * 8;
  const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  const Piece pieces[] = {{entl, 2}, {id, id_len}, {params, 128}, {pub, 64}};
  return sm3_of(pieces, 4, z);
}

// Both sides reach the same point U: each multiplies its own t by the peer's P + x-bar R, which is
// the peer's t times G. The key is the KDF of U and the two user hashes, so both sides must pass
// z_a and z_b in the same order.
Sm2Status sm2_agree(const Sm2Agreement &in, uint8_t *key, size_t key_len) {
  memset(key, 0, key_len);
  Work w;
  BIGNUM *d = w.num();
  BIGNUM *r = w.num();
  BIGNUM *x = w.num();
  BIGNUM *t = w.num();
  if (t == nullptr || key_len == 0 || BN_bin2bn(in.d, 32, d) == nullptr ||
      !private_in_range(w, d) || BN_bin2bn(in.r, 32, r) == nullptr)
    return kSm2Error;
  // The peer's temporary point in p, its static point in q; the own temporary point, from r,
  // must have the X that was sent.
  uint8_t own_temp[64];
  if (!to_point(w, in.peer_temp, w.p) || !to_point(w, in.peer_pub, w.q) || !private_in_range(w, r))
    return kSm2Rejected;
  if (EC_POINT_mul(curve(), w.u, r, nullptr, nullptr, w.ctx) != 1 || !from_point(w, w.u, own_temp))
    return kSm2Error;
  // Compares just the X half, and so ties r to the temporary point that the peer was given.
  if (CRYPTO_memcmp(own_temp, in.own_temp_x, 32) != 0) return kSm2Rejected;
  // t = (d + x1-bar r) mod n
  if (!x_bar(own_temp, x) || BN_mod_mul(t, x, r, order(), w.ctx) != 1 ||
      BN_mod_add(t, t, d, order(), w.ctx) != 1)
    return kSm2Error;
  // U = t (P + x2-bar R) of the peer's points
  if (!x_bar(in.peer_temp, x) || EC_POINT_mul(curve(), w.u, nullptr, w.p, x, w.ctx) != 1 ||
      EC_POINT_add(curve(), w.u, w.q, w.u, w.ctx) != 1 ||
      EC_POINT_mul(curve(), w.p, nullptr, w.u, t, w.ctx) != 1)
    return kSm2Error;
  // w.p now holds U instead of the peer's temporary point. Infinity has no coordinates to derive a
  // key from.
  if (EC_POINT_is_at_infinity(curve(), w.p) == 1) return kSm2Rejected;
  uint8_t z[128];  // xU || yU || Z_A || Z_B
  Sm2Status st = kSm2Error;
  if (from_point(w, w.p, z)) {
    memcpy(z + 64, in.z_a, 32);
    memcpy(z + 96, in.z_b, 32);
    if (kdf(z, sizeof z, key, key_len)) st = kSm2Ok;
  }
  OPENSSL_cleanse(z, sizeof z);
  // The KDF may have written some blocks before it failed, so no partial key is left behind.
  if (st != kSm2Ok) OPENSSL_cleanse(key, key_len);
  return st;
}

}  // namespace simtoken
