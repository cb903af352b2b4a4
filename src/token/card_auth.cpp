#include "token/card_auth.h"

#include <string.h>

#include "algorithms/des.h"
#include "token/apdu_exchange.h"
#include "token/card_commands.h"
#include "token/zq_result.h"
#include "zerb_settings.h"

static const uint8_t kExtAuthKey[8] = ZERB_EXT_AUTH_KEY_INIT;

static bool Succeeded(int32_t result, uint16_t status) {
  return result >= 0 && status == kSwSuccess;
}

// A cryptogram over a short answer would only spend one of the chip's tries: it must be whole.
static bool AnsweredInFull(int32_t result, uint16_t status, int32_t expected) {
  return Succeeded(result, status) && result == expected;
}

static int32_t GetChallenge8(DEVHANDLE handle, uint8_t challenge[8]) {
  uint16_t status = 0;
  memset(challenge, 0, 8);
  int32_t result = ZQ_GetChallenge(handle, 8, challenge, 8, &status);
  return AnsweredInFull(result, status, 8) ? kZqOk : kZqFail;
}

static int32_t ExternalAuthenticate(DEVHANDLE handle, const uint8_t cryptogram[8]) {
  uint16_t status = 0;
  int32_t result = ZQ_ExternalAuth(handle, 0x00, cryptogram, &status);
  return Succeeded(result, status) ? kZqOk : kZqFail;
}

int32_t ZQ_AuthDir(DEVHANDLE handle) {
  uint8_t challenge[8];
  if (GetChallenge8(handle, challenge) != kZqOk) return kZqFail;
  uint8_t cryptogram[8] = {};
  DesEncrypt(challenge, cryptogram, kExtAuthKey);
  int32_t result = ExternalAuthenticate(handle, cryptogram);
  explicit_bzero(cryptogram, sizeof cryptogram);
  return result;
}

// 80 F3 00 00 20, key block, challenge, 8 zero bytes, Le 10: the chip's block cipher (algorithm
// 00, ECB encryption) with the key in the command. Writes its 16-byte answer.
static int32_t EncryptWithKeyOnChip(DEVHANDLE handle, const uint8_t key_block[16],
                                    const uint8_t challenge[8], uint8_t answer[16]) {
  uint8_t command[38] = {0x80, 0xF3, 0x00, 0x00, 0x20};
  memcpy(command + 5, key_block, 16);
  memcpy(command + 21, challenge, 8);
  command[37] = 0x10;
  uint16_t status = 0;
  int32_t result = ZQ_Application_Manager(handle, sizeof command, command, answer, 16, &status);
  explicit_bzero(command, sizeof command);
  return AnsweredInFull(result, status, 16) ? kZqOk : kZqFail;
}

int32_t ZQ_DevAuthByKey(DEVHANDLE handle, const char *key_text) {
  if (key_text == nullptr) return kZqFail;
  uint8_t challenge[8];
  if (GetChallenge8(handle, challenge) != kZqOk) return kZqFail;
  uint8_t key_block[16] = {};
  memcpy(key_block, key_text, strnlen(key_text, sizeof key_block));
  uint8_t answer[16] = {};
  int32_t result = EncryptWithKeyOnChip(handle, key_block, challenge, answer);
  explicit_bzero(key_block, sizeof key_block);
  if (result == kZqOk) {
    uint8_t cryptogram[8];
    for (int i = 0; i < 8; ++i) cryptogram[i] = answer[i] ^ answer[i + 8];
    result = ExternalAuthenticate(handle, cryptogram);
    explicit_bzero(cryptogram, sizeof cryptogram);
  }
  explicit_bzero(answer, sizeof answer);
  return result;
}

// The token's answer to RELOAD PIN: 63Cx with x tries left, 63C0, 6983 and 9303 blocked.
static int32_t ReloadPinResult(uint16_t status) {
  if (status == kSwSuccess) return kZqOk;
  if (status == 0x63C0 || status == 0x6983 || status == 0x9303) return kZqFail;
  if ((status & 0xFFF0) == 0x63C0) return status & 0x0F;
  return kZqPinFail;
}

// The first 4 bytes of the single-DES encryption of CardPin || 80 00 under K1 = the XOR of the
// key's halves: DesMac over 8 zero bytes (the starting value) and that block.
static int32_t ReloadPinMac(const uint8_t card_pin[6], const uint8_t admin_key[16],
                            uint8_t mac[8]) {
  // DesMac takes K1 || K2; its single-DES form uses K1 only.
  uint8_t mac_key[16] = {};
  for (int i = 0; i < 8; ++i) mac_key[i] = admin_key[i] ^ admin_key[8 + i];
  uint8_t mac_input[16] = {};
  memcpy(mac_input + 8, card_pin, 6);
  mac_input[14] = 0x80;
  int32_t result = DesMac(mac_input, sizeof mac_input, mac, mac_key, 1);
  explicit_bzero(mac_key, sizeof mac_key);
  explicit_bzero(mac_input, sizeof mac_input);
  return result == 0 ? kZqOk : kZqFail;
}

int32_t ZQ_ReloadPin(DEVHANDLE handle, const uint8_t card_pin[6], const uint8_t admin_key[16]) {
  if (card_pin == nullptr || admin_key == nullptr) return kZqPinFail;
  uint8_t mac[8] = {};
  if (ReloadPinMac(card_pin, admin_key, mac) != kZqOk) return kZqPinFail;
  uint8_t command[15] = {0x80, 0x5E, 0x00, 0x00, 0x0A};
  memcpy(command + 5, card_pin, 6);
  memcpy(command + 11, mac, 4);
  explicit_bzero(mac, sizeof mac);
  uint16_t status = 0;
  int32_t sent = ZQ_Application_Manager(handle, sizeof command, command, nullptr, 0, &status);
  explicit_bzero(command, sizeof command);
  return sent < 0 ? kZqPinFail : ReloadPinResult(status);
}
