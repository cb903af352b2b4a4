// The PIN transformation: the token stores and checks a user PIN only as its 6-byte CardPin,
// each of its 12 nibbles a decimal digit.
#ifndef ZERB_TOKEN_CARD_PIN_H
#define ZERB_TOKEN_CARD_PIN_H

#include <cstdint>

constexpr uint32_t kCardPinSize = 6;

// Turns the PIN text (its first 16 characters; null counts as empty) into the CardPin and a
// seventh byte 0: single DES under the setting ZERB_CARD_PIN_KEY_SHORT for up to 8 characters,
// under a key derived with ZERB_CARD_PIN_KEY_LONG for longer PINs.
void Pin_ToCardPin(const char *pin, uint8_t out[kCardPinSize + 1]);

#endif
