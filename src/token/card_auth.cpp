#include "token/card_auth.h"

#include <string.h>

#include "algorithms/des.h"
#include "platform/secret.h"
#include "token/apdu_exchange.h"
#include "token/card_commands.h"
#include "token/zq_result.h"
#include "zerb_settings.h"

namespace {

const uint8_t kExtAuthKey[8] = ZERB_EXT_AUTH_KEY_INIT;
constexpr uint32_t kChallengeLen = 8;
constexpr uint32_t kKeyBlockLen = 16;

using Challenge = SecretBytes<kChallengeLen>;
using Cryptogram = SecretBytes<8>;

// A cryptogram over a short answer would only spend one of the chip's tries: it must be whole.
bool GetChallenge8(DEVHANDLE handle, Challenge *challenge) {
  return ZQ_GetChallenge(handle, kChallengeLen, Answer::Exactly(challenge->data(), kChallengeLen))
      .ok();
}

int32_t ExternalAuthenticate(DEVHANDLE handle, const Cryptogram &cryptogram) {
  return ZQ_ExternalAuth(handle, 0x00, cryptogram.data()).ok() ? kZqOk : kZqFail;
}

// 80 F3 00 00 20, key block, challenge, 8 zero bytes, Le 10: the chip's block cipher (algorithm
// 00, ECB encryption) with the key in the command. Writes its 16-byte answer.
bool EncryptWithKeyOnChip(DEVHANDLE handle, const SecretBytes<kKeyBlockLen> &key_block,
                          const Challenge &challenge, SecretBytes<16> *answer) {
  static const uint8_t kZeros[8] = {};
  ApduWriter command({0x80, 0xF3, 0x00, 0x00}, ApduForm::kShort, 0x20);
  command.Data(key_block.data(), kKeyBlockLen);
  command.Data(challenge.data(), kChallengeLen);
  command.Data(kZeros, sizeof kZeros);
  command.Le(0x10);
  return Card_Send(handle, command, Answer::Exactly(answer->data(), answer->size())).ok();
}

// The first 4 bytes of the single-DES encryption of CardPin || 80 00 under K1 = the XOR of the
// key's halves: DesMac over 8 zero bytes (the starting value) and that block.
bool ReloadPinMac(const uint8_t card_pin[6], const uint8_t admin_key[16], SecretBytes<8> *mac) {
  // DesMac takes K1 || K2; its single-DES form uses K1 only.
  SecretBytes<16> mac_key;
  for (int i = 0; i < 8; ++i) mac_key[i] = admin_key[i] ^ admin_key[8 + i];
  SecretBytes<16> mac_input;
  memcpy(mac_input.data() + 8, card_pin, 6);
  mac_input[14] = 0x80;
  return DesMac(mac_input.data(), mac_input.size(), mac->data(), mac_key.data(), 1) == 0;
}

}  // namespace

int32_t ZQ_AuthDir(DEVHANDLE handle) {
  Challenge challenge;
  if (!GetChallenge8(handle, &challenge)) return kZqFail;
  Cryptogram cryptogram;
  DesEncrypt(challenge.data(), cryptogram.data(), kExtAuthKey);
  return ExternalAuthenticate(handle, cryptogram);
}

int32_t ZQ_DevAuthByKey(DEVHANDLE handle, const char *key_text) {
  if (key_text == nullptr) return kZqFail;
  Challenge challenge;
  if (!GetChallenge8(handle, &challenge)) return kZqFail;
  SecretBytes<kKeyBlockLen> key_block;
  memcpy(key_block.data(), key_text, strnlen(key_text, kKeyBlockLen));
  SecretBytes<16> answer;
  if (!EncryptWithKeyOnChip(handle, key_block, challenge, &answer)) return kZqFail;
  Cryptogram cryptogram;
  for (int i = 0; i < 8; ++i) cryptogram[i] = answer[i] ^ answer[i + 8];
  return ExternalAuthenticate(handle, cryptogram);
}

int32_t ZQ_ReloadPin(DEVHANDLE handle, const uint8_t card_pin[6], const uint8_t admin_key[16]) {
  if (card_pin == nullptr || admin_key == nullptr) return kZqPinFail;
  SecretBytes<8> mac;
  if (!ReloadPinMac(card_pin, admin_key, &mac)) return kZqPinFail;
  // RELOAD PIN 80 5E 00 00 0A: the new CardPin and the MAC's first 4 bytes.
  ApduWriter command({0x80, 0x5E, 0x00, 0x00}, ApduForm::kShort, 0x0A);
  command.Data(card_pin, 6);
  command.Data(mac.data(), 4);
  const CardResult sent = Card_Send(handle, command, Answer::Discard());
  // A blocked key answers -1.
  return sent.answered() ? Sw_PinResult(sent.sw, kZqFail) : kZqPinFail;
}
