/*
 * Recomputes one side of an SM2 key agreement from raw byte strings, using OpenSSL big numbers and
 * curve points. Oracle_AgreedKey first checks the key sizes, then derives a scalar and a shared
 * point, and feeds that point's coordinates with both sides' Oracle_Z values to Kdf. Each OpenSSL
 * object sits in a unique_ptr with its matching free function, so the early returns release what
 * was made before them. Nothing is kept between calls.
 */
#include "agreement_oracle.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

namespace {

using Group = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using Point = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
using Num = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Num NewNum() {
  return Num(BN_new(), BN_free);
}

Num NumOf(const BYTE *bytes, size_t len) {
  return Num(BN_bin2bn(bytes, static_cast<int>(len), nullptr), BN_free);
}

// Pads with leading zeros: the value 1 becomes 31 zero bytes and 01. A shorter form would shift
// everything behind it in the hash input.
Bytes Bytes32(const BIGNUM *bn) {
  Bytes out(32);
  BN_bn2binpad(bn, out.data(), 32);
  return out;
}

Group Sm2Group() {
  return Group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
}

// Reads X at offset 0 and Y at offset 32, so xy must hold 64 bytes. Coordinates that are not on
// the curve are recorded as a test failure, but the caller carries on.
Point PointOf(const EC_GROUP *group, const Bytes &xy, BN_CTX *ctx) {
  Point point(EC_POINT_new(group), EC_POINT_free);
  Num x = NumOf(xy.data(), 32);
  Num y = NumOf(xy.data() + 32, 32);
  EXPECT_EQ(EC_POINT_set_affine_coordinates(group, point.get(), x.get(), y.get(), ctx), 1);
  return point;
}

// x̄ = 2^127 + (x mod 2^127) of a point's X coordinate.
Num Reduced(const Bytes &xy) {
  Num x = NumOf(xy.data(), 32);
  // For a number already shorter than 127 bits this call returns 0 and leaves it unchanged, which
  // is the wanted value. With x = 5 the result is 2^127 + 5.
  BN_mask_bits(x.get(), 127);
  BN_set_bit(x.get(), 127);
  return x;
}

Bytes Sm3(const Bytes &data) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr);
  return out;
}

// KDF of GM/T 0003: SM3(z || ct) for ct = 1, 2, ... (32-bit, high byte first), cut to len.
Bytes Kdf(const Bytes &z, size_t len) {
  Bytes out;
  // Each turn adds 32 bytes: len 48 takes two turns and drops the last 16 bytes, len 0 takes none
  // and gives an empty result.
  for (uint32_t ct = 1; out.size() < len; ++ct) {
    Bytes block = z;
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<BYTE>(ct >> shift));
    const Bytes h = Sm3(block);
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(len);
  return out;
}

}  // namespace

Bytes Oracle_Z(const Bytes &id, const Bytes &pub) {
  Group group = Sm2Group();
  Ctx ctx(BN_CTX_new(), BN_CTX_free);
  Num p = NewNum(), a = NewNum(), b = NewNum(), gx = NewNum(), gy = NewNum();
  EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), ctx.get());
  EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), gx.get(),
                                  gy.get(), ctx.get());
  // The ID's length counts in bits, in two bytes with the high one first: an ID of 16 bytes gives
  // 128, written 00 80.
  const size_t entl = id.size() * 8;
  Bytes data = {static_cast<BYTE>(entl >> 8), static_cast<BYTE>(entl)};
  data.insert(data.end(), id.begin(), id.end());
  for (const BIGNUM *n : {a.get(), b.get(), gx.get(), gy.get()}) {
    const Bytes v = Bytes32(n);
    data.insert(data.end(), v.begin(), v.end());
  }
  data.insert(data.end(), pub.begin(), pub.end());
  return Sm3(data);
}

Bytes Oracle_AgreedKey(const AgreementSide &own, const AgreementSide &peer, bool own_is_sponsor,
                       size_t len) {
  for (const Bytes *key : {&own.d, &own.temp_d, &peer.pub, &peer.temp_pub, &own.temp_pub}) {
    // Comparing addresses tells the private keys, 32 bytes, from the public ones, 64 bytes.
    const size_t want = key == &own.d || key == &own.temp_d ? 32u : 64u;
    if (key->size() != want) {
      ADD_FAILURE() << "a key of " << key->size() << " bytes";
      return {};
    }
  }
  Group group = Sm2Group();
  Ctx ctx(BN_CTX_new(), BN_CTX_free);
  Num order = NewNum();
  EC_GROUP_get_order(group.get(), order.get(), ctx.get());
  // t = (d + x̄·r) mod n
  Num t = NewNum();
  Num d = NumOf(own.d.data(), 32);
  Num r = NumOf(own.temp_d.data(), 32);
  Num x_own = Reduced(own.temp_pub);
  BN_mod_mul(t.get(), x_own.get(), r.get(), order.get(), ctx.get());
  BN_mod_add(t.get(), t.get(), d.get(), order.get(), ctx.get());
  // U = t·(P + x̄_peer·R)
  Point peer_pub = PointOf(group.get(), peer.pub, ctx.get());
  Point peer_temp = PointOf(group.get(), peer.temp_pub, ctx.get());
  Num x_peer = Reduced(peer.temp_pub);
  Point sum(EC_POINT_new(group.get()), EC_POINT_free);
  // The null argument leaves out the generator term, so this is only x̄_peer·R_peer.
  EC_POINT_mul(group.get(), sum.get(), nullptr, peer_temp.get(), x_peer.get(), ctx.get());
  EC_POINT_add(group.get(), sum.get(), sum.get(), peer_pub.get(), ctx.get());
  Point u(EC_POINT_new(group.get()), EC_POINT_free);
  EC_POINT_mul(group.get(), u.get(), nullptr, sum.get(), t.get(), ctx.get());
  // The point at infinity has no affine coordinates to hash.
  if (EC_POINT_is_at_infinity(group.get(), u.get())) return {};
  Num xu = NewNum(), yu = NewNum();
  EC_POINT_get_affine_coordinates(group.get(), u.get(), xu.get(), yu.get(), ctx.get());
  const Bytes z_own = Oracle_Z(own.id, own.pub);
  const Bytes z_peer = Oracle_Z(peer.id, peer.pub);
  Bytes z = Bytes32(xu.get());
  const Bytes y = Bytes32(yu.get());
  z.insert(z.end(), y.begin(), y.end());
  // Both sides must hash the same bytes, so the order follows the roles and not who computes: a
  // responder puts its peer's Z first.
  const Bytes &z_a = own_is_sponsor ? z_own : z_peer;
  const Bytes &z_b = own_is_sponsor ? z_peer : z_own;
  z.insert(z.end(), z_a.begin(), z_a.end());
  z.insert(z.end(), z_b.begin(), z_b.end());
  return Kdf(z, len);
}
