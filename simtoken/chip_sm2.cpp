// The SM2 commands, short and extended: key generation 80 32, reading 80 34 and writing 80 36
// keys, encryption 80 38, decryption 80 3A, signature 80 3C and verification 80 3E. Keys live
// in the SM2 key files of any DF (type 18 public X || Y, type 19 private d; empty until a key
// is generated or written) and in the temporary pair, which lasts until the reset. Keys of the
// MF serve anyone; using a private key of another DF, and generating or writing keys there,
// needs the user PIN of the DF's application verified. A private key is never read out.
#include <openssl/crypto.h>

#include <cstring>

#include "chip.h"
#include "sim_sm2.h"

namespace simtoken {

constexpr uint8_t kSelectedKey = 0x40;  // P1 of the key operations: the selected file's key
constexpr uint32_t kMaxDigest = 255;    // digest bytes that a signature or verification takes
constexpr uint32_t kMaxPlain = 256;     // plaintext bytes of an encryption or decryption

bool chip_may_use_keys_of(Chip &chip, uint32_t dir) {
  if (dir == kMfId) return true;
  uint32_t pin = chip.vol->pin_app;
  return pin != 0 && tree_app_of(*chip.tree, pin) == tree_app_of(*chip.tree, dir);
}

bool sm2_file_holds_key(const Node &file) {
  size_t len = file.type == kTypeSm2Public ? kSm2PublicLen : kSm2PrivateLen;
  return file.data.size() == len;
}

// An answer of n bytes must fit the command's Le.
static bool answer_fits(const Apdu &a, uint32_t n) {
  return a.has_le && a.le >= n;
}

// The selected file, when it is an SM2 key file of that type.
static uint16_t selected_key_file(Chip &chip, uint8_t type, Node **file) {
  *file = chip.vol->current_ef ? tree_node(*chip.tree, chip.vol->current_ef) : nullptr;
  if (*file == nullptr) return kSwNoCurrentEf;
  if ((*file)->type != type) return kSwIncompatibleFile;
  return kSwOk;
}

// The selected key file of that type, allowed in the security state and holding its key.
static uint16_t key_to_use(Chip &chip, uint8_t type, Node **file) {
  uint16_t sw = selected_key_file(chip, type, file);
  if (sw != kSwOk) return sw;
  if (type == kTypeSm2Private && !chip_may_use_keys_of(chip, (*file)->parent)) return kSwSecurity;
  if (!sm2_file_holds_key(**file)) return kSwNoKey;
  return kSwOk;
}

static uint16_t generate_temporary(Chip &chip) {
  uint8_t d[kSm2PrivateLen];
  uint8_t q[kSm2PublicLen];
  bool ok = sm2_generate(d, q);
  VolatileState &v = *chip.vol;
  if (ok) {
    memcpy(v.temp_private, d, sizeof d);
    memcpy(v.temp_public, q, sizeof q);
    v.temp_pair = 1;
  }
  OPENSSL_cleanse(d, sizeof d);
  return ok ? kSwOk : kSwFailure;
}

// Into the files 00xx of the current DF: the public one 40 + xx in P1, the private one in P2.
static uint16_t generate_in_dir(Chip &chip, const Apdu &a) {
  uint32_t dir = chip.vol->current_df;
  Node *pub = tree_child(*chip.tree, dir, a.p1 & 0x3F);
  Node *priv = tree_child(*chip.tree, dir, a.p2);
  if (pub == nullptr || priv == nullptr) return kSwNotFound;
  if (pub->type != kTypeSm2Public || priv->type != kTypeSm2Private) return kSwIncompatibleFile;
  if (!chip_may_use_keys_of(chip, dir)) return kSwSecurity;
  uint8_t d[kSm2PrivateLen];
  uint8_t q[kSm2PublicLen];
  bool ok = sm2_generate(d, q);
  if (ok) {
    pub->data.assign(q, q + sizeof q);
    priv->data.assign(d, d + sizeof d);
    chip.tree_changed = true;
  }
  OPENSSL_cleanse(d, sizeof d);
  return ok ? kSwOk : kSwFailure;
}

// 80 32 40+xx yy 00: a pair into files 00xx and 00yy; 80 32 C0 80 00: the temporary pair.
uint16_t cmd_sm2_generate(Chip &chip, const Apdu &a, Bytes *) {
  bool temporary = a.p1 == 0xC0 && a.p2 == 0x80;
  if (!temporary && (a.p1 & 0xC0) != 0x40) return kSwWrongP1P2;
  if (!apdu_no_body(a)) return kSwWrongLength;
  return temporary ? generate_temporary(chip) : generate_in_dir(chip, a);
}

static uint16_t read_selected(Chip &chip, Bytes *resp) {
  Node *file = nullptr;
  uint16_t sw = selected_key_file(chip, kTypeSm2Public, &file);
  if (sw == kSwIncompatibleFile && file->type == kTypeSm2Private) return kSwSecurity;
  if (sw != kSwOk) return sw;
  if (!sm2_file_holds_key(*file)) return kSwNoKey;
  *resp = file->data;
  return kSwOk;
}

// 80 34 20 00 40: the selected public key; 80 34 00 00 40 / 00 01 20: the temporary pair.
uint16_t cmd_sm2_read(Chip &chip, const Apdu &a, Bytes *resp) {
  uint16_t which = static_cast<uint16_t>((a.p1 << 8) | a.p2);
  if (which != 0x2000 && which != 0x0000 && which != 0x0001) return kSwWrongP1P2;
  uint32_t n = which == 0x0001 ? kSm2PrivateLen : kSm2PublicLen;
  if (a.lc != 0 || !answer_fits(a, n)) return kSwWrongLength;
  if (which == 0x2000) return read_selected(chip, resp);
  const VolatileState &v = *chip.vol;
  if (!v.temp_pair) return kSwConditions;
  const uint8_t *key = which == 0x0000 ? v.temp_public : v.temp_private;
  resp->assign(key, key + n);
  return kSwOk;
}

// 80 36 20 00 40 X || Y into the selected public file; 80 36 A0 01 20 d into the private one.
uint16_t cmd_sm2_write(Chip &chip, const Apdu &a, Bytes *) {
  bool pub = a.p1 == 0x20 && a.p2 == 0x00;
  if (!pub && (a.p1 != 0xA0 || a.p2 != 0x01)) return kSwWrongP1P2;
  if (a.lc != (pub ? kSm2PublicLen : kSm2PrivateLen) || a.has_le) return kSwWrongLength;
  Node *file = nullptr;
  uint16_t sw = selected_key_file(chip, pub ? kTypeSm2Public : kTypeSm2Private, &file);
  if (sw != kSwOk) return sw;
  if (!chip_may_use_keys_of(chip, file->parent)) return kSwSecurity;
  if (!(pub ? sm2_public_valid(a.data) : sm2_private_valid(a.data))) return kSwWrongData;
  file->data.assign(a.data, a.data + a.lc);
  chip.tree_changed = true;
  return kSwOk;
}

// 80 3C 40 00 Lc e Le: r || s of the digest e (1 to 255 bytes) under the selected private key.
uint16_t cmd_sm2_sign(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.p1 != kSelectedKey || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc == 0 || a.lc > kMaxDigest || !answer_fits(a, kSm2SignatureLen)) return kSwWrongLength;
  Node *file = nullptr;
  uint16_t sw = key_to_use(chip, kTypeSm2Private, &file);
  if (sw != kSwOk) return sw;
  resp->resize(kSm2SignatureLen);
  if (sm2_sign(file->data.data(), a.data, a.lc, resp->data())) return kSwOk;
  resp->clear();
  return kSwFailure;
}

// 80 3E 40 00 Lc e || r || s: 9000 when the selected public key verifies it, else 6A80.
uint16_t cmd_sm2_verify(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p1 != kSelectedKey || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc <= kSm2SignatureLen || a.lc > kSm2SignatureLen + kMaxDigest || a.has_le)
    return kSwWrongLength;
  Node *file = nullptr;
  uint16_t sw = key_to_use(chip, kTypeSm2Public, &file);
  if (sw != kSwOk) return sw;
  uint32_t e_len = a.lc - kSm2SignatureLen;
  Sm2Status st = sm2_verify(file->data.data(), a.data, e_len, a.data + e_len);
  if (st == kSm2Error) return kSwFailure;
  return st == kSm2Ok ? kSwOk : kSwWrongData;
}

// 80 38 40 00 Lc M Le: C1 || C2 || C3 of M (1 to 256 bytes) under the selected public key.
uint16_t cmd_sm2_encrypt(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.p1 != kSelectedKey || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc == 0 || a.lc > kMaxPlain || !answer_fits(a, a.lc + kSm2CipherExtra))
    return kSwWrongLength;
  Node *file = nullptr;
  uint16_t sw = key_to_use(chip, kTypeSm2Public, &file);
  if (sw != kSwOk) return sw;
  resp->resize(a.lc + kSm2CipherExtra);
  if (sm2_encrypt(file->data.data(), a.data, a.lc, resp->data())) return kSwOk;
  resp->clear();
  return kSwFailure;
}

static Sm2Status decrypt_as(const Node &file, const Apdu &a, bool c3_first, uint8_t *m) {
  uint32_t n = a.lc - kSm2CipherExtra;
  const uint8_t *c2 = a.data + (c3_first ? 96 : 64);
  const uint8_t *c3 = a.data + (c3_first ? 64 : 64 + n);
  return sm2_decrypt(file.data.data(), a.data, c2, n, c3, m);
}

// 80 3A 40 00 Lc cipher Le: the plaintext under the selected private key, the cipher text in
// the order of the token's kind (C1 || C3 || C2, C1 || C2 || C3 or either).
uint16_t cmd_sm2_decrypt(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.p1 != kSelectedKey || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc <= kSm2CipherExtra || a.lc > kMaxPlain + kSm2CipherExtra ||
      !answer_fits(a, a.lc - kSm2CipherExtra))
    return kSwWrongLength;
  Node *file = nullptr;
  uint16_t sw = key_to_use(chip, kTypeSm2Private, &file);
  if (sw != kSwOk) return sw;
  resp->resize(a.lc - kSm2CipherExtra);
  uint8_t order = chip.cfg->sm2_order;
  Sm2Status st = kSm2Rejected;
  if (order != kSm2OrderOld) st = decrypt_as(*file, a, true, resp->data());
  if (st == kSm2Rejected && order != kSm2OrderNew) st = decrypt_as(*file, a, false, resp->data());
  if (st == kSm2Ok) return kSwOk;
  resp->clear();
  return st == kSm2Rejected ? kSwWrongData : kSwFailure;
}

}  // namespace simtoken
