// The security commands: GET CHALLENGE, EXTERNAL AUTHENTICATE, WRITE KEY (plain and under a
// MAC), the PIN mode, VERIFY, CHANGE PIN and RELOAD PIN.
#include <openssl/crypto.h>

#include <cstring>

#include "chip.h"
#include "sim_crypto.h"
#include "zerb_settings.h"

namespace simtoken {

constexpr uint16_t kKeyFileFid = 0x0014;
constexpr uint8_t kAdminKeyId = 0x01;

static const uint8_t kExtAuthKey[8] = ZERB_EXT_AUTH_KEY_INIT;

static bool same(const uint8_t *a, const uint8_t *b, size_t n) {
  return CRYPTO_memcmp(a, b, n) == 0;
}

static uint16_t tries_status(uint8_t left) {
  return static_cast<uint16_t>(0x63C0 | (left > 15 ? 15 : left));
}

// The key file 0014 of the nearest DF on the way from the current DF up to the MF.
static Node *pin_key_file(Chip &chip) {
  uint32_t id = chip.vol->current_df;
  for (size_t depth = 0; id != 0 && depth < kMaxNodes; ++depth) {
    Node *kf = tree_child(*chip.tree, id, kKeyFileFid);
    if (kf != nullptr && kf->type == kTypeKeyFile) return kf;
    Node *dir = tree_node(*chip.tree, id);
    if (dir == nullptr) return nullptr;
    id = dir->parent;
  }
  return nullptr;
}

static AdminKey *admin_key(Node *kf, uint8_t id) {
  for (AdminKey &k : kf->admin_keys)
    if (k.id == id) return &k;
  return nullptr;
}

static bool encrypted_pin_mode(const TokenConfig &cfg) {
  return cfg.pin_mode == 0x00 || cfg.pin_mode == 0x08;
}

bool chip_descriptor_bytes(const TokenConfig &cfg, uint8_t d[6]) {
  uint8_t desc[32];
  memcpy(desc, cfg.descriptor, sizeof desc);
  if (desc[12] == 0xDF) desc[12] = 0xE0;
  for (size_t i = 0; i + 6 < cfg.descriptor_len; ++i) {
    if (desc[i] != 0) continue;
    memcpy(d, desc + i + 1, 6);
    return true;
  }
  return false;
}

// A challenge serves the one command that proves something with it (EXTERNAL AUTHENTICATE, an
// encrypted VERIFY or CHANGE PIN, the key rewrite under a MAC): that command takes it out of the
// volatile state, whether it then passes or not, so no cryptogram is accepted twice.
static bool take_challenge(Chip &chip, uint8_t c[8]) {
  VolatileState &v = *chip.vol;
  if (v.challenge_len == 0) return false;
  memcpy(c, v.challenge, 8);
  OPENSSL_cleanse(v.challenge, sizeof v.challenge);
  v.challenge_len = 0;
  return true;
}

// K2 of the encrypted PIN commands: DES of the block d0..d5, c[y], c[z], all XOR c[x], under
// the key made of the card PIN, c3 and c4.
static bool pin_session_key(const Chip &chip, const uint8_t c[8], const uint8_t pin[6], int x,
                            int y, int z, uint8_t k2[8]) {
  uint8_t d[6];
  if (!chip_descriptor_bytes(*chip.cfg, d)) return false;
  uint8_t block[8];
  for (int i = 0; i < 6; ++i) block[i] = d[i] ^ c[x];
  block[6] = c[y] ^ c[x];
  block[7] = c[z] ^ c[x];
  uint8_t k1[8];
  memcpy(k1, pin, 6);
  k1[6] = c[3];
  k1[7] = c[4];
  des_encrypt(k1, block, k2);
  return true;
}

uint16_t cmd_get_challenge(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.p1 != 0x00 || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc != 0 || !a.has_le || (a.le != 4 && a.le != 8)) return kSwWrongLength;
  VolatileState &v = *chip.vol;
  uint8_t c[8] = {0};
  if (!random_bytes(c, a.le)) return kSwFailure;
  memcpy(v.challenge, c, 8);
  v.challenge_len = static_cast<uint8_t>(a.le);
  resp->assign(c, c + a.le);
  return kSwOk;
}

// The device-key cryptogram: the SSF33 encryption of challenge || 8 zero bytes, folded.
static bool device_cryptogram(const Chip &chip, const uint8_t c[8], uint8_t out[8]) {
  uint8_t block[16] = {0};
  uint8_t r[16];
  memcpy(block, c, 8);
  if (!block_cipher(kAlgSsf33, false, true, chip.tree->device_key, nullptr, block, 16, r))
    return false;
  for (int i = 0; i < 8; ++i) out[i] = r[i] ^ r[i + 8];
  return true;
}

uint16_t cmd_external_auth(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p1 != 0x00 || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc != 8 || a.has_le) return kSwWrongLength;
  uint8_t c[8];
  if (!take_challenge(chip, c)) return kSwConditions;
  uint8_t expected[8];
  bool ok = false;
  if (chip.cfg->accepts_ext_auth_key) {
    des_encrypt(kExtAuthKey, c, expected);
    ok = same(expected, a.data, 8);
  }
  if (!ok && device_cryptogram(chip, c, expected)) ok = same(expected, a.data, 8);
  if (!ok) return kSwAuthFailed;
  chip.vol->ext_auth = 1;
  return kSwOk;
}

// The key file that WRITE KEY 80 D4 00 14 fills: 0014 selected, or 0014 of the current DF.
static Node *key_file_to_write(Chip &chip) {
  Node *ef = chip.vol->current_ef ? tree_node(*chip.tree, chip.vol->current_ef) : nullptr;
  if (ef != nullptr && ef->fid == kKeyFileFid && ef->type == kTypeKeyFile) return ef;
  Node *kf = tree_child(*chip.tree, chip.vol->current_df, kKeyFileFid);
  return kf != nullptr && kf->type == kTypeKeyFile ? kf : nullptr;
}

static uint16_t write_key_record(Chip &chip, const Apdu &a) {
  if (a.lc != 0x10 && a.lc != 0x18) return kSwWrongLength;
  if (!chip.vol->ext_auth) return kSwSecurity;
  Node *kf = key_file_to_write(chip);
  if (kf == nullptr) return kSwNotFound;
  const uint8_t *d = a.data;
  if (a.lc == 0x10) {  // user PIN record: 1F 00 1A 01 0F 0F, tries, 00, card PIN, FF FF
    if (d[0] != 0x1F) return kSwWrongData;
    kf->user_pin.present = 1;
    memcpy(kf->user_pin.card_pin, d + 8, 6);
    kf->user_pin.max_tries = kf->user_pin.tries_left = d[6];
  } else {  // administrator key record: 01, key id, 00 00 00 00, tries, 00, 16-byte key
    if (d[0] != 0x01) return kSwWrongData;
    AdminKey *k = admin_key(kf, d[1]);
    if (k == nullptr) {
      kf->admin_keys.push_back(AdminKey{d[1], 0, 0, {0}});
      k = &kf->admin_keys.back();
    }
    k->max_tries = k->tries_left = d[6];
    memcpy(k->key, d + 8, 16);
  }
  chip.tree_changed = true;
  return kSwOk;
}

uint16_t cmd_write_key(Chip &chip, const Apdu &a, Bytes *) {
  if (a.has_le) return kSwWrongLength;
  if (a.p1 == 0x00 && a.p2 == 0x14) return write_key_record(chip, a);
  if (a.p1 != 0x01 || a.p2 != 0x00) return kSwWrongP1P2;
  // The device key record: 00 00 00 and the 16-byte key.
  if (a.lc != 0x13) return kSwWrongLength;
  if (!chip.vol->ext_auth) return kSwSecurity;
  if (chip.vol->current_df != kMfId) return kSwConditions;
  memcpy(chip.tree->device_key, a.data + 3, 16);
  chip.tree_changed = true;
  return kSwOk;
}

static uint16_t refuse_admin_key(Chip &chip, AdminKey *k) {
  --k->tries_left;
  chip.tree_changed = true;
  return tries_status(k->tries_left);
}

// 84 D4 01 14 17: 01, key id, 00, the new 16-byte key and a MAC (algorithm 3 under the
// current key) over the challenge as initial value, the header, the data and the padding.
uint16_t cmd_write_key_mac(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p1 != 0x01 || a.p2 != 0x14) return kSwWrongP1P2;
  if (a.lc != 0x17 || a.has_le) return kSwWrongLength;
  uint8_t c[8];
  const bool challenged = take_challenge(chip, c);
  Node *kf = pin_key_file(chip);
  AdminKey *k = kf == nullptr ? nullptr : admin_key(kf, a.data[1]);
  if (k == nullptr) return kSwNoKey;
  if (k->tries_left == 0) return kSwBlocked;
  if (!challenged) return kSwConditions;
  uint8_t msg[32] = {a.cla, a.ins, a.p1, a.p2, static_cast<uint8_t>(a.lc)};
  memcpy(msg + 5, a.data, 19);
  msg[24] = 0x80;
  uint8_t mac[4];
  des_mac(k->key, k->key + 8, c, msg, sizeof msg, mac);
  if (!same(mac, a.data + 19, 4)) return refuse_admin_key(chip, k);
  memcpy(k->key, a.data + 3, 16);
  k->tries_left = k->max_tries;
  chip.tree_changed = true;
  return kSwOk;
}

uint16_t cmd_pin_mode(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.p1 != 0x01 || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc != 0 || !a.has_le || (a.le != 2 && a.le != 256)) return kSwWrongLength;
  *resp = {0x01, chip.cfg->pin_mode};
  return kSwOk;
}

// Counts a user-PIN check: success restores the tries, failure takes one and ends the
// verified state.
static uint16_t pin_outcome(Chip &chip, Node *kf, bool ok) {
  UserPin &pin = kf->user_pin;
  if (ok) {
    if (pin.tries_left != pin.max_tries) chip.tree_changed = true;
    pin.tries_left = pin.max_tries;
    return kSwOk;
  }
  --pin.tries_left;
  chip.vol->pin_app = 0;
  chip.tree_changed = true;
  return tries_status(pin.tries_left);
}

// The user PIN that VERIFY and CHANGE PIN address, or the status that refuses the command. An
// encrypted command takes the challenge into c, whatever the outcome.
static uint16_t user_pin_target(Chip &chip, bool encrypted, Node **kf, uint8_t c[8]) {
  const bool challenged = encrypted && take_challenge(chip, c);
  *kf = pin_key_file(chip);
  if (*kf == nullptr || !(*kf)->user_pin.present) return kSwNoKey;
  if (encrypted != encrypted_pin_mode(*chip.cfg)) return kSwConditions;
  if ((*kf)->user_pin.tries_left == 0) return kSwBlocked;
  if (encrypted && !challenged) return kSwConditions;
  return kSwOk;
}

uint16_t cmd_verify(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p2 != 0x00 || (a.p1 != 0x00 && a.p1 != 0x01)) return kSwWrongP1P2;
  bool encrypted = a.p1 == 0x01;
  if (a.lc != (encrypted ? 8u : 6u) || a.has_le) return kSwWrongLength;
  Node *kf = nullptr;
  uint8_t c[8];
  uint16_t sw = user_pin_target(chip, encrypted, &kf, c);
  if (sw != kSwOk) return sw;
  const uint8_t *stored = kf->user_pin.card_pin;
  bool ok = false;
  if (!encrypted) {
    ok = same(stored, a.data, 6);
  } else {
    uint8_t k2[8];
    uint8_t expected[8];
    if (!pin_session_key(chip, c, stored, 2, 0, 1, k2)) return kSwFailure;
    des_encrypt(k2, c, expected);
    ok = same(expected, a.data, 8);
  }
  sw = pin_outcome(chip, kf, ok);
  if (ok) chip.vol->pin_app = kf->parent;
  return sw;
}

static uint16_t set_user_pin(Chip &chip, Node *kf, const uint8_t new_pin[6]) {
  memcpy(kf->user_pin.card_pin, new_pin, 6);
  kf->user_pin.tries_left = kf->user_pin.max_tries;
  chip.tree_changed = true;
  return kSwOk;
}

// 80 5E 01 00 0D: old card PIN, FF, new card PIN.
static uint16_t change_plain(Chip &chip, const Apdu &a) {
  Node *kf = nullptr;
  uint8_t unused[8];
  uint16_t sw = user_pin_target(chip, false, &kf, unused);
  if (sw != kSwOk) return sw;
  if (a.data[6] != 0xFF) return kSwWrongData;
  if (!same(kf->user_pin.card_pin, a.data, 6)) return pin_outcome(chip, kf, false);
  return set_user_pin(chip, kf, a.data + 7);
}

// 80 5E 81 00 10: old PIN, FF, new PIN, FF FF FF encrypted in two DES blocks under K2.
static uint16_t change_encrypted(Chip &chip, const Apdu &a) {
  Node *kf = nullptr;
  uint8_t c[8];
  uint16_t sw = user_pin_target(chip, true, &kf, c);
  if (sw != kSwOk) return sw;
  uint8_t k2[8];
  uint8_t p[16];
  if (!pin_session_key(chip, c, kf->user_pin.card_pin, 5, 6, 7, k2)) return kSwFailure;
  des_decrypt(k2, a.data, p);
  des_decrypt(k2, a.data + 8, p + 8);
  static const uint8_t kTail[3] = {0xFF, 0xFF, 0xFF};
  bool ok = same(kf->user_pin.card_pin, p, 6) && p[6] == 0xFF && same(p + 13, kTail, 3);
  if (!ok) return pin_outcome(chip, kf, false);
  return set_user_pin(chip, kf, p + 7);
}

// 80 5E 00 00 0A: the new card PIN and the first 4 bytes of its DES encryption (with 80 00)
// under the halves of administrator key 01 XORed together.
static uint16_t reload_pin(Chip &chip, const Apdu &a) {
  Node *kf = pin_key_file(chip);
  AdminKey *k = kf == nullptr ? nullptr : admin_key(kf, kAdminKeyId);
  if (k == nullptr || !kf->user_pin.present) return kSwNoKey;
  if (k->tries_left == 0) return kSwBlocked;
  uint8_t k1[8];
  for (int i = 0; i < 8; ++i) k1[i] = k->key[i] ^ k->key[i + 8];
  uint8_t block[8] = {0};
  memcpy(block, a.data, 6);
  block[6] = 0x80;
  static const uint8_t kZero[8] = {0};
  uint8_t mac[4];
  des_mac(k1, nullptr, kZero, block, 8, mac);
  if (!same(mac, a.data + 6, 4)) return refuse_admin_key(chip, k);
  k->tries_left = k->max_tries;
  return set_user_pin(chip, kf, a.data);
}

uint16_t cmd_change_pin(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p2 != 0x00) return kSwWrongP1P2;
  uint32_t want = a.p1 == 0x00 ? 0x0A : a.p1 == 0x01 ? 0x0D : a.p1 == 0x81 ? 0x10 : 0;
  if (want == 0) return kSwWrongP1P2;
  if (a.lc != want || a.has_le) return kSwWrongLength;
  if (a.p1 == 0x00) return reload_pin(chip, a);
  return a.p1 == 0x01 ? change_plain(chip, a) : change_encrypted(chip, a);
}

}  // namespace simtoken
