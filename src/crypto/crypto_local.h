// The rule that every key and cryptographic routine applies to the token's answers, in one place.
#ifndef ZERB_CRYPTO_CRYPTO_LOCAL_H
#define ZERB_CRYPTO_CRYPTO_LOCAL_H

#include <cstdint>

// A card command succeeded: the exchange worked and the token answered 9000.
bool Card_Done(int32_t result, uint16_t status);

// A card command succeeded with an answer of exactly expected bytes. The caller receives into
// room for one byte more, so that a longer answer shows as such; a short or long answer is a
// failure, never a value with stale bytes.
bool Card_Whole(int32_t result, uint16_t status, uint32_t expected);

#endif
