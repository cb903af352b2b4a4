// The symmetric algorithm identifiers that session keys carry, and what runs for each: the
// token's SM1, SSF33 or SM4 in ECB or CBC (a MAC identifier runs its algorithm's CBC), or triple
// DES in software for the vendor value 1. Every cipher path asks here; an identifier that is not
// found is refused.
#ifndef ZERB_CRYPTO_BASE_SYMMETRIC_ALGS_H
#define ZERB_CRYPTO_BASE_SYMMETRIC_ALGS_H

#include <cstdint>

enum class SymFamily : uint8_t { kSm1, kSsf33, kSm4, kTripleDes };
enum class SymMode : uint8_t { kEcb, kCbc };

struct SymAlg {
  SymFamily family;
  SymMode mode;
  // The token's algorithm byte (00 SSF33, 01 SM1, 02 SM4); the CBC mode byte adds 0x80. Unused
  // for triple DES.
  uint8_t token_alg;
};

constexpr uint8_t kTokenAlgSsf33 = 0x00;
constexpr uint8_t kTokenAlgSm1 = 0x01;
constexpr uint8_t kTokenAlgSm4 = 0x02;
constexpr uint8_t kTokenCbcFlag = 0x80;

// What alg_id runs as: true with *out filled, or false for an identifier outside the SM1, SSF33
// and SM4 identifiers (ECB, CBC, MAC) and the vendor triple-DES value.
bool SymAlg_Find(uint32_t alg_id, SymAlg *out);

// The nine identifiers that a caller's own key may carry (SKF_SetSymmKey): the ECB, CBC and MAC
// identifiers of SM1, SSF33 and SM4; not triple DES.
bool SymAlg_IsCallerKeyAlg(uint32_t alg_id);

// The token's P2 for this algorithm's mode: the algorithm byte, or the mode byte in CBC.
inline uint8_t SymAlg_TokenByte(const SymAlg &alg) {
  return alg.mode == SymMode::kCbc ? static_cast<uint8_t>(alg.token_alg | kTokenCbcFlag)
                                   : alg.token_alg;
}

#endif
