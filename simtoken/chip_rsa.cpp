// The RSA commands, short and extended: key generation 80 D0, reading 80 D8 and writing 80 D2
// key parts, the raw private operation 80 F8 and the raw public operation 80 F6, no padding.
// Keys live in the RSA key files of any DF (type 10 public: e and n; type 11 private: p, q,
// qinv, dp and dq; the size byte of the creation data says 1024 or 2048 bits; empty until a
// key is generated or written part by part) and in the temporary pair, which lasts until the
// reset. Numbers travel least significant byte first; the chip keeps them the other way round.
// Keys of the MF serve anyone; using a private key of another DF, and generating or writing
// keys there, needs the user PIN of the DF's application verified. Private parts never come
// out of a key file.
#include <cstring>

#include "chip.h"
#include "sim_crypto.h"
#include "sim_rsa.h"

namespace simtoken {

constexpr uint8_t kSelectedKey = 0x40;  // P1 of the operations: the selected file's key
constexpr uint8_t kLongKey = 0x40;      // in P1 of a generation: 2048 bits
constexpr uint8_t kTemporary = 0x80;    // in P1 of a generation: the temporary pair
constexpr uint8_t kFidBits = 0x3F;      // in P1 of a generation: the public file's FID
constexpr size_t kShortKey = 128;       // k of a 1024-bit key
constexpr size_t kSizeByte = 2;         // offset of the key size in the creation data
static_assert(sizeof(VolatileState::temp_rsa_pair) == kRsaMaxPairLen, "a 2048-bit pair fits");

uint32_t rsa_key_bytes(const Bytes &control) {
  if (control.size() <= kSizeByte) return 0;
  if (control[kSizeByte] == 0x00) return kShortKey;
  return control[kSizeByte] == 0x01 ? kRsaMaxLen : 0;
}

static bool is_public(const Node &file) {
  return file.type == kTypeRsaPublic;
}

// A key file holds the parts first .. last of a pair, behind a byte that marks those written.
static RsaPart first_part(const Node &file) {
  return is_public(file) ? kRsaE : kRsaP;
}

static RsaPart last_part(const Node &file) {
  return is_public(file) ? kRsaN : kRsaDq;
}

static bool part_of(const Node &file, uint8_t part) {
  return part >= first_part(file) && part <= last_part(file);
}

static uint8_t full_mask(const Node &file) {
  uint8_t mask = 0;
  for (int part = first_part(file); part <= last_part(file); ++part) mask |= 1u << part;
  return mask;
}

static size_t file_data_len(const Node &file, size_t k) {
  return 1 + rsa_part_offset(last_part(file), k) + rsa_part_len(last_part(file), k) -
         rsa_part_offset(first_part(file), k);
}

// The parts written into the file; none while its data are not in the layout for its size.
static uint8_t written_parts(const Node &file) {
  size_t k = rsa_key_bytes(file.control);
  if (k == 0 || file.data.size() != file_data_len(file, k)) return 0;
  return file.data[0] & full_mask(file);
}

static bool has_part(const Node &file, RsaPart part) {
  return (written_parts(file) & (1u << part)) != 0;
}

bool rsa_file_holds_key(const Node &file) {
  return written_parts(file) == full_mask(file);
}

// Where a part of the file's key lies in its data.
static size_t part_index(const Node &file, RsaPart part) {
  size_t k = rsa_key_bytes(file.control);
  return 1 + rsa_part_offset(part, k) - rsa_part_offset(first_part(file), k);
}

static const uint8_t *part_in_file(const Node &file, RsaPart part) {
  return file.data.data() + part_index(file, part);
}

// Puts a part into the file, given most significant byte first.
static void put_part(Chip &chip, Node &file, RsaPart part, const uint8_t *value) {
  size_t k = rsa_key_bytes(file.control);
  if (file.data.size() != file_data_len(file, k)) file.data.assign(file_data_len(file, k), 0);
  memcpy(file.data.data() + part_index(file, part), value, rsa_part_len(part, k));
  file.data[0] |= static_cast<uint8_t>(1u << part);
  chip.tree_changed = true;
}

static void reverse_copy(const uint8_t *from, size_t n, uint8_t *to) {
  for (size_t i = 0; i < n; ++i) to[i] = from[n - 1 - i];
}

// The selected file, when it is an RSA key file of that type.
static uint16_t selected_key_file(Chip &chip, uint8_t type, Node **file) {
  *file = chip.vol->current_ef ? tree_node(*chip.tree, chip.vol->current_ef) : nullptr;
  if (*file == nullptr) return kSwNoCurrentEf;
  if ((*file)->type != type || rsa_key_bytes((*file)->control) == 0) return kSwIncompatibleFile;
  return kSwOk;
}

// The selected key file of that type, allowed in the security state and holding its key.
static uint16_t key_to_use(Chip &chip, uint8_t type, Node **file) {
  uint16_t sw = selected_key_file(chip, type, file);
  if (sw != kSwOk) return sw;
  if (type == kTypeRsaPrivate && !chip_may_use_keys_of(chip, (*file)->parent)) return kSwSecurity;
  if (!rsa_file_holds_key(**file)) return kSwNoKey;
  return kSwOk;
}

static size_t temporary_k(const VolatileState &v) {
  return v.temp_rsa == kTempRsa2048 ? kRsaMaxLen : kShortKey;
}

static uint16_t generate_temporary(Chip &chip, size_t k) {
  Secret pair(rsa_pair_len(k));
  if (!rsa_generate(k, pair.b.data())) return kSwFailure;
  VolatileState &v = *chip.vol;
  OPENSSL_cleanse(v.temp_rsa_pair, sizeof v.temp_rsa_pair);
  memcpy(v.temp_rsa_pair, pair.b.data(), pair.b.size());
  v.temp_rsa = k == kRsaMaxLen ? kTempRsa2048 : kTempRsa1024;
  return kSwOk;
}

// Into the files 00xx (public, P1 & 3F) and 00yy (private, P2) of the current DF; both must
// have been created for the size asked for.
static uint16_t generate_in_dir(Chip &chip, const Apdu &a, size_t k) {
  uint32_t dir = chip.vol->current_df;
  Node *pub = tree_child(*chip.tree, dir, a.p1 & kFidBits);
  Node *priv = tree_child(*chip.tree, dir, a.p2);
  if (pub == nullptr || priv == nullptr) return kSwNotFound;
  if (pub->type != kTypeRsaPublic || priv->type != kTypeRsaPrivate ||
      rsa_key_bytes(pub->control) != k || rsa_key_bytes(priv->control) != k)
    return kSwIncompatibleFile;
  if (!chip_may_use_keys_of(chip, dir)) return kSwSecurity;
  Secret pair(rsa_pair_len(k));
  if (!rsa_generate(k, pair.b.data())) return kSwFailure;
  for (int part = kRsaE; part <= kRsaDq; ++part) {
    RsaPart p = static_cast<RsaPart>(part);
    put_part(chip, part_of(*pub, p) ? *pub : *priv, p, pair.b.data() + rsa_part_offset(p, k));
  }
  return kSwOk;
}

// 80 D0 xx yy 00 (xx + 40 for 2048 bits): a pair into files 00xx and 00yy; 80 D0 80 80 00 and
// C0 80 00: the temporary pair of 1024 or 2048 bits.
uint16_t cmd_rsa_generate(Chip &chip, const Apdu &a, Bytes *) {
  bool temporary = (a.p1 & kTemporary) != 0;
  if (temporary && ((a.p1 & kFidBits) != 0 || a.p2 != 0x80)) return kSwWrongP1P2;
  if (!apdu_no_body(a)) return kSwWrongLength;
  size_t k = (a.p1 & kLongKey) ? kRsaMaxLen : kShortKey;
  return temporary ? generate_temporary(chip, k) : generate_in_dir(chip, a, k);
}

// The answer carries the number least significant byte first, zero-padded to Le, which must be
// at least the part's width and at most the widest number.
static uint16_t answer_number(const Apdu &a, const uint8_t *value, size_t len, Bytes *resp) {
  if (a.le < len || a.le > kRsaMaxLen) return kSwWrongLength;
  resp->assign(a.le, 0);
  reverse_copy(value, len, resp->data());
  return kSwOk;
}

static uint16_t read_selected(Chip &chip, const Apdu &a, RsaPart part, Bytes *resp) {
  Node *file = nullptr;
  uint16_t sw = selected_key_file(chip, kTypeRsaPublic, &file);
  if (sw == kSwIncompatibleFile && file->type == kTypeRsaPrivate) return kSwSecurity;
  if (sw != kSwOk) return sw;
  if (!has_part(*file, part)) return kSwNoKey;
  size_t k = rsa_key_bytes(file->control);
  return answer_number(a, part_in_file(*file, part), rsa_part_len(part, k), resp);
}

static uint16_t read_temporary(Chip &chip, const Apdu &a, RsaPart part, Bytes *resp) {
  const VolatileState &v = *chip.vol;
  if (v.temp_rsa == 0) return kSwConditions;
  size_t k = temporary_k(v);
  return answer_number(a, v.temp_rsa_pair + rsa_part_offset(part, k), rsa_part_len(part, k), resp);
}

// 80 D8 20 01 / 02 Le: e or n of the selected public file; 80 D8 00 01 .. 07 Le: e, n, p, q,
// qinv, dp or dq of the temporary pair.
uint16_t cmd_rsa_read(Chip &chip, const Apdu &a, Bytes *resp) {
  bool temporary = a.p1 == 0x00;
  if (!temporary && a.p1 != 0x20) return kSwWrongP1P2;
  if (a.p2 < kRsaE || a.p2 > (temporary ? kRsaDq : kRsaN)) return kSwWrongP1P2;
  if (a.lc != 0 || !a.has_le) return kSwWrongLength;
  RsaPart part = static_cast<RsaPart>(a.p2);
  return temporary ? read_temporary(chip, a, part, resp) : read_selected(chip, a, part, resp);
}

// 80 D2 20 01 / 02 Lc value: e or n into the selected public file; 80 D2 A0 03 .. 07 Lc value:
// p, q, qinv, dp or dq into the selected private file. Lc is the part's width for the file.
uint16_t cmd_rsa_write(Chip &chip, const Apdu &a, Bytes *) {
  bool pub = a.p1 == 0x20;
  if (!pub && a.p1 != 0xA0) return kSwWrongP1P2;
  if (pub ? (a.p2 < kRsaE || a.p2 > kRsaN) : (a.p2 < kRsaP || a.p2 > kRsaDq)) return kSwWrongP1P2;
  if (a.lc == 0 || a.has_le) return kSwWrongLength;
  Node *file = nullptr;
  uint16_t sw = selected_key_file(chip, pub ? kTypeRsaPublic : kTypeRsaPrivate, &file);
  if (sw != kSwOk) return sw;
  RsaPart part = static_cast<RsaPart>(a.p2);
  if (a.lc != rsa_part_len(part, rsa_key_bytes(file->control))) return kSwWrongLength;
  if (!chip_may_use_keys_of(chip, file->parent)) return kSwSecurity;
  Secret value(a.lc);
  reverse_copy(a.data, a.lc, value.b.data());
  put_part(chip, *file, part, value.b.data());
  return kSwOk;
}

// 80 F8 / F6 40 00 Lc input Le, Lc = k and Le at least k: the raw operation with the key of the
// selected private or public file; an input not below n answers 6A80.
static uint16_t operate(Chip &chip, const Apdu &a, uint8_t type, Bytes *resp) {
  if (a.p1 != kSelectedKey || a.p2 != 0x00) return kSwWrongP1P2;
  Node *file = nullptr;
  uint16_t sw = key_to_use(chip, type, &file);
  if (sw != kSwOk) return sw;
  size_t k = rsa_key_bytes(file->control);
  if (a.lc != k || !a.has_le || a.le < k) return kSwWrongLength;
  Secret in(k);
  Secret out(k);
  reverse_copy(a.data, k, in.b.data());
  RsaStatus st = type == kTypeRsaPublic
                     ? rsa_public(part_in_file(*file, kRsaE), part_in_file(*file, kRsaN), k,
                                  in.b.data(), out.b.data())
                     : rsa_private(part_in_file(*file, kRsaP), k, in.b.data(), out.b.data());
  if (st != kRsaOk) return st == kRsaRejected ? kSwWrongData : kSwFailure;
  resp->resize(k);
  reverse_copy(out.b.data(), k, resp->data());
  return kSwOk;
}

uint16_t cmd_rsa_private(Chip &chip, const Apdu &a, Bytes *resp) {
  return operate(chip, a, kTypeRsaPrivate, resp);
}

uint16_t cmd_rsa_public(Chip &chip, const Apdu &a, Bytes *resp) {
  return operate(chip, a, kTypeRsaPublic, resp);
}

}  // namespace simtoken
