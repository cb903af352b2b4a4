#include "token/card_pin.h"

#include <string.h>

#include "algorithms/des.h"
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
  uint8_t p[kPinChars] = {};
  size_t len = pin != nullptr ? strnlen(pin, kPinChars) : 0;
  if (len > 0) memcpy(p, pin, len);
  uint8_t block[8];
  uint8_t key[8];
  if (len <= 8) {
    memcpy(block, p, 8);
    memcpy(key, kCardPinKeyShort, 8);
  } else {
    memset(key, 0, sizeof key);
    DesEncrypt(p, key, reinterpret_cast<const uint8_t *>(kCardPinKeyLong));
    for (int i = 0; i < 8; ++i) block[i] = p[8 + i] ^ key[7 - i];
  }
  uint8_t d[8] = {};
  DesEncrypt(block, d, key);
  for (uint32_t i = 0; i < kCardPinSize; ++i) {
    out[i] =
        static_cast<uint8_t>(DecimalNibble(d[i + 1] >> 4) << 4 | DecimalNibble(d[i + 1] & 0x0F));
  }
  out[kCardPinSize] = 0;
  explicit_bzero(p, sizeof p);
  explicit_bzero(block, sizeof block);
  explicit_bzero(key, sizeof key);
  explicit_bzero(d, sizeof d);
}
