// SM2 on its recommended curve, with OpenSSL's EC and BIGNUM arithmetic and its SM3: key
// pairs, signatures of a given digest, public-key encryption and key exchange (GM/T 0003). Numbers
// and coordinates are 32-byte big-endian strings.
#ifndef SIMTOKEN_SIM_SM2_H
#define SIMTOKEN_SIM_SM2_H

#include <cstddef>
#include <cstdint>

namespace simtoken {

constexpr size_t kSm2PublicLen = 64;     // X || Y
constexpr size_t kSm2PrivateLen = 32;    // d
constexpr size_t kSm2SignatureLen = 64;  // r || s
constexpr size_t kSm2CipherExtra = 96;   // C1 (X || Y) and C3 around C2
constexpr size_t kSm2MaxIdLen = 8191;    // the longest user ID whose bit length fits ENTL

enum Sm2Status : uint8_t {
  kSm2Ok = 0,
  kSm2Rejected = 1,  // the input is no valid signature or cipher text
  kSm2Error = 2,     // OpenSSL failed
};

// A point on the curve other than the point at infinity.
bool sm2_public_valid(const uint8_t pub[64]);

// A private key in 1 .. n-2.
bool sm2_private_valid(const uint8_t d[32]);

bool sm2_generate(uint8_t d[32], uint8_t pub[64]);

// Signs the digest e, taken as a big-endian integer of any length (it is not hashed).
bool sm2_sign(const uint8_t d[32], const uint8_t *e, size_t e_len, uint8_t sig[64]);
Sm2Status sm2_verify(const uint8_t pub[64], const uint8_t *e, size_t e_len, const uint8_t sig[64]);

// Encrypts n bytes (at least 1) into C1 || C2 || C3, n + 96 bytes.
bool sm2_encrypt(const uint8_t pub[64], const uint8_t *m, size_t n, uint8_t *out);

// Decrypts C2 (n bytes, at least 1) into m; rejected when C1 is not on the curve or C3 is
// not the hash of the result, and m is then left zero.
Sm2Status sm2_decrypt(const uint8_t d[32], const uint8_t c1[64], const uint8_t *c2, size_t n,
                      const uint8_t c3[32], uint8_t *m);

// Z = SM3(ENTL || ID || a || b || xG || yG || xP || yP) of a user with that ID (at most
// kSm2MaxIdLen bytes) and public key P.
bool sm2_user_hash(const uint8_t *id, size_t id_len, const uint8_t pub[64], uint8_t z[32]);

// One side of a key exchange: its static private key d, its temporary private key r and the X
// of r G, the peer's static and temporary public keys, and the user hashes of the sponsor
// (Z_A) and the responder (Z_B). Each pointer is to 32 or 64 bytes.
struct Sm2Agreement {
  const uint8_t *d;
  const uint8_t *r;
  const uint8_t *own_temp_x;
  const uint8_t *peer_pub;
  const uint8_t *peer_temp;
  const uint8_t *z_a;
  const uint8_t *z_b;
};

// K = KDF(xU || yU || Z_A || Z_B) of key_len bytes (at least 1), U = t (P + x2-bar R) with the
// peer's P and R and t = (d + x1-bar r) mod n, x-bar = 2^127 + (x mod 2^127). Rejected when a
// peer point is not on the curve, r is outside 1 .. n-2 or r G has another X, or U is the point
// at infinity; the key is then left zero.
Sm2Status sm2_agree(const Sm2Agreement &in, uint8_t *key, size_t key_len);

}  // namespace simtoken

#endif
