// Random bytes from the token's GET CHALLENGE, for SKF_GenRandom and the session keys.
#ifndef ZERB_CRYPTO_BASE_TOKEN_RANDOM_H
#define ZERB_CRYPTO_BASE_TOKEN_RANDOM_H

#include <cstdint>

#include "token/token_library.h"

constexpr uint32_t kChallengeSize = 8;

// Fills the len bytes at out with the token's random bytes, one GET CHALLENGE 00 84 00 00 08 per
// 8 bytes or part of them, under the caller's hold of the machine-wide mutex, given back between
// pieces for other exports' turns when the caller allows it (AppMutexTurns). Every answer must be
// exactly 8 bytes with status 9000. Returns 0, or -1 at the first answer that is not (or when the
// mutex cannot be taken back after a turn), with the bytes of the earlier answers left in out and
// nothing written at or after the failed piece.
int32_t TokenRandom_Fill(DEVHANDLE dev, uint8_t *out, uint32_t len);

#endif
