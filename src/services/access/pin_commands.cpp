#include "services/access/pin_commands.h"

#include <string.h>

#include "algorithms/des.h"
#include "algorithms/md5.h"
#include "services/access/shared_maps.h"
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

// The PIN result of a PIN command's status word.
int32_t PinResult(uint16_t status) {
  if (status == kSwSuccess) return kZqOk;
  if (status == 0x63C0 || status == 0x6983 || status == 0x9303) return kPinBlocked;
  if ((status & 0xFFF0) == 0x63C0) return status & 0x0F;
  return kZqPinFail;
}

// The tries out-parameter of a PIN result: x for x tries left, 0 when blocked, else unchanged.
void StoreTries(int32_t result, uint32_t *tries) {
  if (result > 0) *tries = static_cast<uint32_t>(result);
  if (result == kPinBlocked) *tries = 0;
}

// The encrypted form when the mode query answers 9000 with a second byte of 00 or 08; anything
// else, a failed query included, means the plain form.
bool TokenWantsEncryptedPin(DEVHANDLE dev) {
  uint8_t mode[2] = {};
  uint16_t status = 0;
  int32_t n = ZQ_GetPinMode(dev, mode, sizeof mode, &status);
  return n >= 2 && status == kSwSuccess && (mode[1] == 0x00 || mode[1] == 0x08);
}

// The challenge c0..c7 and the descriptor bytes d0..d5 that key an encrypted user-PIN command.
struct PinChallenge {
  uint8_t c[8];
  uint8_t d[kDescriptorTail];
};

// GET CHALLENGE for le bytes into out: true only when all of them came with 9000. A PIN proved over
// a short answer would be refused and spend one of the token's tries.
bool GetWholeChallenge(DEVHANDLE dev, uint8_t le, uint8_t *out) {
  uint16_t status = 0;
  const int32_t got = ZQ_GetChallenge(dev, le, out, le, &status);
  return got == le && status == kSwSuccess;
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
                   int b, uint8_t k2[8]) {
  uint8_t block[8];
  for (uint32_t i = 0; i < kDescriptorTail; ++i) block[i] = ch.d[i] ^ ch.c[m];
  block[6] = ch.c[a] ^ ch.c[m];
  block[7] = ch.c[b] ^ ch.c[m];
  uint8_t k1[8];
  memcpy(k1, card_pin, kCardPinSize);
  k1[6] = ch.c[3];
  k1[7] = ch.c[4];
  memset(k2, 0, 8);
  DesEncrypt(block, k2, k1);
  explicit_bzero(block, sizeof block);
  explicit_bzero(k1, sizeof k1);
}

// VERIFY 00 20 01 00 08 with the challenge encrypted under the session key.
int32_t SendVerifyEncrypted(DEVHANDLE dev, const uint8_t card_pin[kCardPinSize], uint16_t *status) {
  PinChallenge ch;
  if (ReadPinChallenge(dev, &ch) != kZqOk) return kZqPinFail;
  uint8_t k2[8];
  PinSessionKey(ch, card_pin, 2, 0, 1, k2);
  uint8_t cryptogram[8] = {};
  DesEncrypt(ch.c, cryptogram, k2);
  int32_t sent = ZQ_VerifyPinEnc(dev, 0x01, sizeof cryptogram, cryptogram, status);
  explicit_bzero(k2, sizeof k2);
  explicit_bzero(cryptogram, sizeof cryptogram);
  explicit_bzero(&ch, sizeof ch);
  return sent;
}

// Sends VERIFY in the form the token asks for: negative when nothing came back.
int32_t SendVerify(DEVHANDLE dev, const char *pin, uint16_t *status) {
  bool encrypted = TokenWantsEncryptedPin(dev);
  uint8_t card_pin[kCardPinSize + 1];
  Pin_ToCardPin(pin, card_pin);
  int32_t sent = encrypted ? SendVerifyEncrypted(dev, card_pin, status)
                           : ZQ_VerifyPin(dev, 0x00, kCardPinSize, card_pin, status);
  explicit_bzero(card_pin, sizeof card_pin);
  return sent;
}

// CHANGE PIN 80 5E 81 00 10: old CardPin, FF, new CardPin, FF FF FF in two blocks under the
// session key.
int32_t SendChangeEncrypted(DEVHANDLE dev, const uint8_t old_cp[kCardPinSize],
                            const uint8_t new_cp[kCardPinSize], uint16_t *status) {
  PinChallenge ch;
  if (ReadPinChallenge(dev, &ch) != kZqOk) return kZqPinFail;
  uint8_t k2[8];
  PinSessionKey(ch, old_cp, 5, 6, 7, k2);
  uint8_t plain[16];
  memset(plain, kPinSeparator, sizeof plain);
  memcpy(plain, old_cp, kCardPinSize);
  memcpy(plain + kCardPinSize + 1, new_cp, kCardPinSize);
  uint8_t data[16] = {};
  DesEncrypt(plain, data, k2);
  DesEncrypt(plain + 8, data + 8, k2);
  int32_t sent = ZQ_ChangePinEnc(dev, 0x81, 0x00, sizeof data, data, status);
  explicit_bzero(k2, sizeof k2);
  explicit_bzero(plain, sizeof plain);
  explicit_bzero(data, sizeof data);
  explicit_bzero(&ch, sizeof ch);
  return sent;
}

// CHANGE PIN 80 5E 01 00 0D: old CardPin, FF, new CardPin.
int32_t SendChangePlain(DEVHANDLE dev, const uint8_t old_cp[kCardPinSize],
                        const uint8_t new_cp[kCardPinSize], uint16_t *status) {
  uint8_t data[2 * kCardPinSize + 1];
  memcpy(data, old_cp, kCardPinSize);
  data[kCardPinSize] = kPinSeparator;
  memcpy(data + kCardPinSize + 1, new_cp, kCardPinSize);
  int32_t sent = ZQ_ChangePin(dev, 0x00, sizeof data, data, status);
  explicit_bzero(data, sizeof data);
  return sent;
}

int32_t SendChange(DEVHANDLE dev, const char *old_pin, const char *new_pin, uint16_t *status) {
  bool encrypted = TokenWantsEncryptedPin(dev);
  uint8_t old_cp[kCardPinSize + 1];
  uint8_t new_cp[kCardPinSize + 1];
  Pin_ToCardPin(old_pin, old_cp);
  Pin_ToCardPin(new_pin, new_cp);
  int32_t sent = encrypted ? SendChangeEncrypted(dev, old_cp, new_cp, status)
                           : SendChangePlain(dev, old_cp, new_cp, status);
  explicit_bzero(old_cp, sizeof old_cp);
  explicit_bzero(new_cp, sizeof new_cp);
  return sent;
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
int32_t SendAdminKeyRewrite(DEVHANDLE dev, const uint8_t challenge[8],
                            const uint8_t old_key[kAdminPinKeySize],
                            const uint8_t new_key[kAdminPinKeySize], uint16_t *status) {
  uint8_t command[28] = {0x84, 0xD4, 0x01, 0x14, 0x17, 0x01, 0x01, 0x00};
  memcpy(command + 8, new_key, kAdminPinKeySize);
  uint8_t mac_input[40] = {};
  memcpy(mac_input, challenge, 8);
  memcpy(mac_input + 8, command, 24);
  mac_input[32] = 0x80;
  uint8_t mac[8] = {};
  int32_t sent = kZqPinFail;
  if (DesMac(mac_input, sizeof mac_input, mac, old_key, 0) == 0) {
    memcpy(command + 24, mac, 4);
    sent = ZQ_Application_Manager(dev, sizeof command, command, nullptr, 0, status);
  }
  explicit_bzero(command, sizeof command);
  explicit_bzero(mac_input, sizeof mac_input);
  explicit_bzero(mac, sizeof mac);
  return sent;
}

}  // namespace

void AdminPinKey_Make(const char *pin, uint8_t key[kAdminPinKeySize]) {
  uint8_t block[kAdminPinKeySize];
  memset(block, ZERB_ADMIN_PIN_KEY_FILL, sizeof block);
  if (pin != nullptr) memcpy(block, pin, strnlen(pin, sizeof block));
  MD5Digest(block, sizeof block, key);
  explicit_bzero(block, sizeof block);
}

int32_t ZQ_VerifyUserPin(DEVHANDLE dev, const char *pin) {
  if (pin == nullptr) return kZqPinFail;
  uint16_t status = 0;
  if (SendVerify(dev, pin, &status) < 0) return kZqPinFail;
  int32_t result = PinResult(status);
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
  char old_pin[kPinTextArea];
  char new_pin[kPinTextArea];
  int32_t result = kZqPinFail;
  uint16_t status = 0;
  if (TakePinText(data, old_len, old_pin) && TakePinText(data + n - new_len, new_len, new_pin) &&
      SendChange(dev, old_pin, new_pin, &status) >= 0) {
    result = PinResult(status);
    if (result == kZqOk) ClearPin_ToMap();
  }
  explicit_bzero(old_pin, sizeof old_pin);
  explicit_bzero(new_pin, sizeof new_pin);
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
  uint8_t buffer[kChangeArea] = {};
  memset(buffer, kPinSeparator, kPinTextArea);
  memcpy(buffer, old_pin, old_len);
  memcpy(buffer + old_len + 1, new_pin, new_len);
  int32_t result = ZQ_ChangeUserPin(dev, static_cast<int32_t>(old_len + new_len + 1), buffer);
  explicit_bzero(buffer, sizeof buffer);
  return RejectionWithTries(result, tries);
}

int32_t ZQ_ChangeAdminPin(DEVHANDLE dev, const char *old_pin, const char *new_pin,
                          uint32_t *tries) {
  if (old_pin == nullptr || new_pin == nullptr || tries == nullptr) return kZqPinFail;
  uint8_t old_key[kAdminPinKeySize];
  uint8_t new_key[kAdminPinKeySize];
  AdminPinKey_Make(old_pin, old_key);
  AdminPinKey_Make(new_pin, new_key);
  // Four challenge bytes; the other four of the initial value stay zero.
  uint8_t challenge[8] = {};
  uint16_t status = 0;
  int32_t result = kZqPinFail;
  if (GetWholeChallenge(dev, 4, challenge) &&
      SendAdminKeyRewrite(dev, challenge, old_key, new_key, &status) >= 0) {
    result = PinResult(status);
    StoreTries(result, tries);
  }
  explicit_bzero(old_key, sizeof old_key);
  explicit_bzero(new_key, sizeof new_key);
  return result;
}

int32_t ZQ_VerifyAdminPin(DEVHANDLE dev, const char *pin, uint32_t *tries) {
  return ZQ_ChangeAdminPin(dev, pin, pin, tries);
}

int32_t ZQ_UnblockPin(DEVHANDLE dev, const char *admin_pin, const char *new_user_pin,
                      uint32_t *tries) {
  if (admin_pin == nullptr || new_user_pin == nullptr || tries == nullptr) return kZqPinFail;
  uint8_t card_pin[kCardPinSize + 1];
  Pin_ToCardPin(new_user_pin, card_pin);
  uint8_t admin_key[kAdminPinKeySize];
  AdminPinKey_Make(admin_pin, admin_key);
  int32_t result = ZQ_ReloadPin(dev, card_pin, admin_key);
  explicit_bzero(card_pin, sizeof card_pin);
  explicit_bzero(admin_key, sizeof admin_key);
  return RejectionWithTries(result, tries);
}
