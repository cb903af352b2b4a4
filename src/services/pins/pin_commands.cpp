#include "services/pins/pin_commands.h"

#include <string.h>

#include "algorithms/des.h"
#include "algorithms/md5.h"
#include "services/pins/shared_maps.h"
#include "platform/secret.h"
#include "token/apdu_exchange.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/card_pin.h"
#include "token/device_channel.h"
#include "token/zq_result.h"
#include "zerb_settings.h"

namespace {

// A PIN text of ZQ_ChangeUserPin and ChangePin_User: up to 31 bytes in a 32-byte buffer.
constexpr size_t kPinTextArea = 32;
constexpr uint8_t kPinSeparator = 0xFF;
// ChangePin_User's buffer: 32 separator bytes, then zeros.
constexpr size_t kChangeArea = 128;
constexpr uint32_t kDescriptorTail = 6;

// The PIN result of a PIN command: its status read by the one PIN reading, or -1000 when nothing
// came back.
int32_t PinResult(const CardResult &sent) {
  return sent.answered() ? Sw_PinResult(sent.sw, kPinBlocked) : kZqPinFail;
}

// The tries out-parameter of a PIN result: x for x tries left, 0 when blocked, else unchanged.
void StoreTries(int32_t result, uint32_t *tries) {
  if (result > 0) *tries = static_cast<uint32_t>(result);
  if (result == kPinBlocked) *tries = 0;
}

// The encrypted form when the mode query answers 9000 with 2 bytes, the second 00 or 08; anything
// else, a failed query included, means the plain form.
bool TokenWantsEncryptedPin(DEVHANDLE dev) {
  uint8_t mode[2] = {};
  return ZQ_GetPinMode(dev, Answer::Exactly(mode, sizeof mode)).ok() &&
         (mode[1] == 0x00 || mode[1] == 0x08);
}

// The challenge c0..c7 and the descriptor bytes d0..d5 that key an encrypted user-PIN command.
struct PinChallenge {
  uint8_t c[8];
  uint8_t d[kDescriptorTail];
};

using CardPinBytes = SecretBytes<kCardPinSize + 1>;
using DesBlock = SecretBytes<8>;
using AdminKey = SecretBytes<kAdminPinKeySize>;
using PinText = SecretArray<char, kPinTextArea>;

// GET CHALLENGE for le bytes into out: true only when all of them came with 9000. A PIN proved over
// a short answer would be refused and spend one of the token's tries.
bool GetWholeChallenge(DEVHANDLE dev, uint8_t le, uint8_t *out) {
  return ZQ_GetChallenge(dev, le, Answer::Exactly(out, le)).ok();
}

// 0, or -1000 when GET CHALLENGE or the descriptor read fails.
int32_t ReadPinChallenge(DEVHANDLE dev, PinChallenge *out) {
  memset(out, 0, sizeof *out);
  if (!GetWholeChallenge(dev, sizeof out->c, out->c)) return kZqPinFail;
  // d0..d5 follow the first zero byte of the descriptor in a zero-filled area, so a descriptor
  // without one takes them from the fill.
  uint8_t area[kDeviceDescriptorSize + 1 + kDescriptorTail] = {};
  uint32_t length = 0;
  if (ZQ_ReadDescriptor(dev, area, &length) != kZqOk) return kZqPinFail;
  int32_t at = DeviceDescriptor_FindTail(area, sizeof area, kDescriptorTail);
  if (at < 0) return kZqPinFail;
  memcpy(out->d, area + at, kDescriptorTail);
  return kZqOk;
}

// K2 := DES(B, K1) with B = d0..d5, c[a], c[b], each XOR c[m], and K1 = CardPin, c3, c4.
void PinSessionKey(const PinChallenge &ch, const uint8_t card_pin[kCardPinSize], int m, int a,
                   int b, DesBlock *k2) {
  DesBlock block;
  for (uint32_t i = 0; i < kDescriptorTail; ++i) block[i] = ch.d[i] ^ ch.c[m];
  block[6] = ch.c[a] ^ ch.c[m];
  block[7] = ch.c[b] ^ ch.c[m];
  DesBlock k1;
  memcpy(k1.data(), card_pin, kCardPinSize);
  k1[6] = ch.c[3];
  k1[7] = ch.c[4];
  DesEncrypt(block.data(), k2->data(), k1.data());
}

// VERIFY 00 20 01 00 08 with the challenge encrypted under the session key.
CardResult SendVerifyEncrypted(DEVHANDLE dev, const uint8_t card_pin[kCardPinSize]) {
  SecretValue<PinChallenge> ch;
  if (ReadPinChallenge(dev, &ch.value) != kZqOk) return CardResult_Failed(kZqPinFail);
  DesBlock k2;
  PinSessionKey(ch.value, card_pin, 2, 0, 1, &k2);
  DesBlock cryptogram;
  DesEncrypt(ch.value.c, cryptogram.data(), k2.data());
  return ZQ_VerifyPinEnc(dev, 0x01, cryptogram.size(), cryptogram.data());
}

// Sends VERIFY in the form the token asks for.
CardResult SendVerify(DEVHANDLE dev, const char *pin) {
  bool encrypted = TokenWantsEncryptedPin(dev);
  CardPinBytes card_pin;
  Pin_ToCardPin(pin, card_pin.data());
  return encrypted ? SendVerifyEncrypted(dev, card_pin.data())
                   : ZQ_VerifyPin(dev, 0x00, kCardPinSize, card_pin.data());
}

// CHANGE PIN 80 5E 81 00 10: old CardPin, FF, new CardPin, FF FF FF in two blocks under the
// session key.
CardResult SendChangeEncrypted(DEVHANDLE dev, const uint8_t old_cp[kCardPinSize],
                               const uint8_t new_cp[kCardPinSize]) {
  SecretValue<PinChallenge> ch;
  if (ReadPinChallenge(dev, &ch.value) != kZqOk) return CardResult_Failed(kZqPinFail);
  DesBlock k2;
  PinSessionKey(ch.value, old_cp, 5, 6, 7, &k2);
  SecretBytes<16> plain;
  memset(plain.data(), kPinSeparator, plain.size());
  memcpy(plain.data(), old_cp, kCardPinSize);
  memcpy(plain.data() + kCardPinSize + 1, new_cp, kCardPinSize);
  SecretBytes<16> data;
  DesEncrypt(plain.data(), data.data(), k2.data());
  DesEncrypt(plain.data() + 8, data.data() + 8, k2.data());
  return ZQ_ChangePinEnc(dev, 0x81, 0x00, data.size(), data.data());
}

// CHANGE PIN 80 5E 01 00 0D: old CardPin, FF, new CardPin.
CardResult SendChangePlain(DEVHANDLE dev, const uint8_t old_cp[kCardPinSize],
                           const uint8_t new_cp[kCardPinSize]) {
  SecretBytes<2 * kCardPinSize + 1> data;
  memcpy(data.data(), old_cp, kCardPinSize);
  data[kCardPinSize] = kPinSeparator;
  memcpy(data.data() + kCardPinSize + 1, new_cp, kCardPinSize);
  return ZQ_ChangePin(dev, 0x00, data.size(), data.data());
}

CardResult SendChange(DEVHANDLE dev, const char *old_pin, const char *new_pin) {
  bool encrypted = TokenWantsEncryptedPin(dev);
  CardPinBytes old_cp;
  CardPinBytes new_cp;
  Pin_ToCardPin(old_pin, old_cp.data());
  Pin_ToCardPin(new_pin, new_cp.data());
  return encrypted ? SendChangeEncrypted(dev, old_cp.data(), new_cp.data())
                   : SendChangePlain(dev, old_cp.data(), new_cp.data());
}

// Copies len bytes into a zero-filled PIN text; false when they do not fit with a NUL.
bool TakePinText(const uint8_t *bytes, size_t len, char text[kPinTextArea]) {
  memset(text, 0, kPinTextArea);
  if (len >= kPinTextArea) return false;
  memcpy(text, bytes, len);
  return true;
}

// The answer of ChangePin_User and ZQ_UnblockPin: -1 for a rejected or blocked PIN, with the
// tries stored; 0 and -1000 as they are.
int32_t RejectionWithTries(int32_t result, uint32_t *tries) {
  StoreTries(result, tries);
  return result > 0 ? kPinBlocked : result;
}

// WRITE KEY 84 D4 01 14 17: 01 01 00, the new key, and the MAC of the challenge (the initial
// value), the command header, its data and padding under the old key.
CardResult SendAdminKeyRewrite(DEVHANDLE dev, const uint8_t challenge[8],
                               const uint8_t old_key[kAdminPinKeySize],
                               const uint8_t new_key[kAdminPinKeySize]) {
  static const uint8_t kKeyHead[3] = {0x01, 0x01, 0x00};
  constexpr uint32_t kMacLen = 4;
  ApduWriter command({0x84, 0xD4, 0x01, 0x14}, ApduForm::kShort,
                     sizeof kKeyHead + kAdminPinKeySize + kMacLen);
  command.Data(kKeyHead, sizeof kKeyHead);
  command.Data(new_key, kAdminPinKeySize);
  // The MAC covers the command as formed so far: its 24 bytes of header, Lc and data.
  constexpr uint32_t kCovered = 24;
  if (command.size() != kCovered) return CardResult_Failed(kZqPinFail);
  SecretBytes<8 + kCovered + 8> mac_input;
  memcpy(mac_input.data(), challenge, 8);
  memcpy(mac_input.data() + 8, command.bytes(), kCovered);
  mac_input[8 + kCovered] = 0x80;
  SecretBytes<8> mac;
  if (DesMac(mac_input.data(), mac_input.size(), mac.data(), old_key, 0) != 0) {
    return CardResult_Failed(kZqPinFail);
  }
  command.Data(mac.data(), kMacLen);
  return Card_Send(dev, command, Answer::Discard());
}

}  // namespace

void AdminPinKey_Make(const char *pin, uint8_t key[kAdminPinKeySize]) {
  SecretBytes<kAdminPinKeySize> block;
  memset(block.data(), ZERB_ADMIN_PIN_KEY_FILL, block.size());
  if (pin != nullptr) memcpy(block.data(), pin, strnlen(pin, block.size()));
  MD5Digest(block.data(), block.size(), key);
}

int32_t ZQ_VerifyUserPin(DEVHANDLE dev, const char *pin) {
  if (pin == nullptr) return kZqPinFail;
  // A failed exchange leaves the PIN map alone.
  const CardResult sent = SendVerify(dev, pin);
  if (!sent.answered()) return kZqPinFail;
  const int32_t result = PinResult(sent);
  if (result == kZqOk) SetPin_ToMap(pin);
  if (result > 0 || result == kZqPinFail) ClearPin_ToMap();
  return result;
}

int32_t ZQ_ChangeUserPin(DEVHANDLE dev, int32_t len, const uint8_t *data) {
  if (data == nullptr || len < 0) return kZqPinFail;
  const size_t n = static_cast<size_t>(len);
  const void *separator = memchr(data, kPinSeparator, n);
  const size_t old_len = separator != nullptr ? static_cast<const uint8_t *>(separator) - data : n;
  const size_t new_len = old_len < n ? n - old_len - 1 : 0;
  PinText old_pin;
  PinText new_pin;
  if (!TakePinText(data, old_len, old_pin.data()) ||
      !TakePinText(data + n - new_len, new_len, new_pin.data())) {
    return kZqPinFail;
  }
  const int32_t result = PinResult(SendChange(dev, old_pin.data(), new_pin.data()));
  if (result == kZqOk) ClearPin_ToMap();
  return result;
}

int32_t ChangePin_User(DEVHANDLE dev, const char *old_pin, const char *new_pin, uint32_t *tries) {
  if (old_pin == nullptr || new_pin == nullptr || tries == nullptr) return kZqPinFail;
  const size_t old_len = strnlen(old_pin, kPinTextArea);
  const size_t new_len = strnlen(new_pin, kPinTextArea);
  if (old_len >= kPinTextArea || new_len >= kPinTextArea ||
      memchr(old_pin, kPinSeparator, old_len) != nullptr) {
    return kZqPinFail;
  }
  SecretBytes<kChangeArea> buffer;
  memset(buffer.data(), kPinSeparator, kPinTextArea);
  memcpy(buffer.data(), old_pin, old_len);
  memcpy(buffer.data() + old_len + 1, new_pin, new_len);
  const int32_t result =
      ZQ_ChangeUserPin(dev, static_cast<int32_t>(old_len + new_len + 1), buffer.data());
  return RejectionWithTries(result, tries);
}

int32_t ZQ_ChangeAdminPin(DEVHANDLE dev, const char *old_pin, const char *new_pin,
                          uint32_t *tries) {
  if (old_pin == nullptr || new_pin == nullptr || tries == nullptr) return kZqPinFail;
  AdminKey old_key;
  AdminKey new_key;
  AdminPinKey_Make(old_pin, old_key.data());
  AdminPinKey_Make(new_pin, new_key.data());
  // Four challenge bytes; the other four of the initial value stay zero.
  SecretBytes<8> challenge;
  if (!GetWholeChallenge(dev, 4, challenge.data())) return kZqPinFail;
  const int32_t result =
      PinResult(SendAdminKeyRewrite(dev, challenge.data(), old_key.data(), new_key.data()));
  StoreTries(result, tries);
  return result;
}

int32_t ZQ_VerifyAdminPin(DEVHANDLE dev, const char *pin, uint32_t *tries) {
  return ZQ_ChangeAdminPin(dev, pin, pin, tries);
}

int32_t ZQ_UnblockPin(DEVHANDLE dev, const char *admin_pin, const char *new_user_pin,
                      uint32_t *tries) {
  if (admin_pin == nullptr || new_user_pin == nullptr || tries == nullptr) return kZqPinFail;
  CardPinBytes card_pin;
  Pin_ToCardPin(new_user_pin, card_pin.data());
  AdminKey admin_key;
  AdminPinKey_Make(admin_pin, admin_key.data());
  return RejectionWithTries(ZQ_ReloadPin(dev, card_pin.data(), admin_key.data()), tries);
}
