// The settings that the generated header renders: a build that keeps the defaults has those of
// this project's simulated tokens, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zerb_settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SettingsTest, DefaultsAreThoseOfTheSimulatedTokens) {
#ifndef ZERB_DEFAULT_SETTINGS
  GTEST_SKIP() << "this build sets its own values";
#else
  const uint8_t ext_auth_key[] = ZERB_EXT_AUTH_KEY_INIT;
  const uint8_t sentinel[] = ZERB_SENTINEL_PIN_INIT;
  EXPECT_EQ(Bytes(ext_auth_key, ext_auth_key + sizeof ext_auth_key),
            (Bytes{0x1D, 0xFF, 0x42, 0x9B, 0x41, 0x36, 0x7A, 0xA2}));
  EXPECT_EQ(std::string(ZERB_CARD_PIN_KEY_SHORT), "g1ZcacbG");
  EXPECT_EQ(std::string(ZERB_CARD_PIN_KEY_LONG), "M3xzC8Es");
  EXPECT_EQ(std::string(ZERB_ADMIN_PIN_VALUE), "lrhkw");
  EXPECT_EQ(ZERB_ADMIN_PIN_KEY_FILL, 0xA8);
  EXPECT_EQ(Bytes(sentinel, sentinel + sizeof sentinel),
            (Bytes{0x05, 0x11, '3', '3', '5', '3', '7', '4', '2', '7'}));
#endif
}

}  // namespace
