// The signer's Z value of the SM2 signature (GM/T 0003.2): the hash of the signer's ID and public
// key that an SM2 signature covers before the message.
#ifndef ZERB_CRYPTO_DIGEST_SM2_Z_H
#define ZERB_CRYPTO_DIGEST_SM2_Z_H

#include <cstdint>

constexpr uint32_t kSm2ValueSize = 32;
// ENTL, the ID's length in bits, has two bytes: an ID holds at most 8191 bytes.
constexpr uint32_t kSm2IdMax = 8191;

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) over the whole id_len bytes of id (1 to
// kSm2IdMax; the caller checks), with the coefficients and base point of the SM2 recommended
// curve and the public key (x, y).
void Sm2Z_Compute(const uint8_t *id, uint32_t id_len, const uint8_t x[kSm2ValueSize],
                  const uint8_t y[kSm2ValueSize], uint8_t z[kSm2ValueSize]);

#endif
