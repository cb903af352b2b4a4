/*
 * Reduces a PIN text to packed decimal digits with one DES encryption whose result is folded to
 * digits. Up to 8 characters, the PIN itself is the block, under a fixed key. For a longer PIN the
 * first 8 characters are encrypted to give the key, and the rest, mixed with that key, form the
 * block.
 */
#include "token/card_pin.h"

#include <string.h>

#include "algorithms/des.h"
#include "platform/secret.h"
#include "zerb_settings.h"

static constexpr size_t kPinChars = 16;
static const char kCardPinKeyShort[] = ZERB_CARD_PIN_KEY_SHORT;
static const char kCardPinKeyLong[] = ZERB_CARD_PIN_KEY_LONG;
static_assert(sizeof kCardPinKeyShort == 9 && sizeof kCardPinKeyLong == 9, "DES keys of 8 bytes");

// A nibble of 10 to 15 is lowered by 6 (A to F become 4 to 9).
static uint8_t DecimalNibble(uint8_t nibble) {
  return nibble > 9 ? nibble - 6 : nibble;
}

void Pin_ToCardPin(const char *pin, uint8_t out[kCardPinSize + 1]) {
  SecretBytes<kPinChars> p;
  size_t len = pin != nullptr ? strnlen(pin, kPinChars) : 0;
  if (len > 0) memcpy(p.data(), pin, len);
  SecretBytes<8> block;
  SecretBytes<8> key;
  if (len <= 8) {
    memcpy(block.data(), p.data(), 8);
    memcpy(key.data(), kCardPinKeyShort, 8);
  } else {
    DesEncrypt(p.data(), key.data(), reinterpret_cast<const uint8_t *>(kCardPinKeyLong));
    for (int i = 0; i < 8; ++i) block[i] = p[8 + i] ^ key[7 - i];
  }
  SecretBytes<8> d;
  DesEncrypt(block.data(), d.data(), key.data());
  // Bytes 1 to 6 of the DES result are used, 0 and 7 dropped; 0xB7 becomes 0x57.
  for (uint32_t i = 0; i < kCardPinSize; ++i) {
    out[i] =
        static_cast<uint8_t>(DecimalNibble(d[i + 1] >> 4) << 4 | DecimalNibble(d[i + 1] & 0x0F));
  }
  out[kCardPinSize] = 0;
}
