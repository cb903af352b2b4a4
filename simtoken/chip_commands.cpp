// The chip's command dispatch: classes and instructions, the length rules that every command
// shares, GET RESPONSE, the card information, and the reset.
#include <cstring>

#include "chip.h"

namespace simtoken {

using Handler = uint16_t (*)(Chip &, const Apdu &, Bytes *);

static uint16_t cmd_card_info(Chip &chip, const Apdu &a, Bytes *resp);

// A command of the set; the bulk ciphers answer at once even on a token that holds responses
// back for GET RESPONSE, so that each piece comes back whole in its own exchange.
struct Command {
  uint8_t cla;
  uint8_t ins;
  Handler run;
  bool at_once;
};

static const Command kCommands[] = {
    {0x00, 0xA4, cmd_select, false},
    {0x00, 0xB0, cmd_read_binary, false},
    {0x00, 0xD6, cmd_update_binary, false},
    {0x00, 0x84, cmd_get_challenge, false},
    {0x00, 0x82, cmd_external_auth, false},
    {0x00, 0x20, cmd_verify, false},
    {0x80, 0xE0, cmd_create_file, false},
    {0x80, 0xE4, cmd_delete_file, false},
    {0x80, 0xD4, cmd_write_key, false},
    {0x84, 0xD4, cmd_write_key_mac, false},
    {0x80, 0x5E, cmd_change_pin, false},
    {0x80, 0x22, cmd_pin_mode, false},
    {0x80, 0xF3, cmd_ecb, true},
    {0x80, 0xF1, cmd_cbc, true},
    {0xBF, 0xCE, cmd_erase_df, false},
    {0xBF, 0xC8, cmd_card_info, false},
    {0x80, 0x32, cmd_sm2_generate, false},
    {0x80, 0x34, cmd_sm2_read, false},
    {0x80, 0x36, cmd_sm2_write, false},
    {0x80, 0x38, cmd_sm2_encrypt, false},
    {0x80, 0x3A, cmd_sm2_decrypt, false},
    {0x80, 0x3C, cmd_sm2_sign, false},
    {0x80, 0x3E, cmd_sm2_verify, false},
    {0x80, 0x42, cmd_sm2_agree, false},
    {0x80, 0xD0, cmd_rsa_generate, false},
    {0x80, 0xD8, cmd_rsa_read, false},
    {0x80, 0xD2, cmd_rsa_write, false},
    {0x80, 0xF8, cmd_rsa_private, false},
    {0x80, 0xF6, cmd_rsa_public, false},
};

static bool known_class(uint8_t cla) {
  return cla == 0x00 || cla == 0x80 || cla == 0x84 || cla == 0xBF;
}

static const Command *find_command(uint8_t cla, uint8_t ins) {
  for (const Command &c : kCommands)
    if (c.cla == cla && c.ins == ins) return &c;
  return nullptr;
}

constexpr uint32_t kSpaceMask = 0x3FFFF;  // the card information carries 18 bits of space

static uint16_t cmd_card_info(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.p1 != 0x00 || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc != 0 || !a.has_le || (a.le != 15 && a.le != 256)) return kSwWrongLength;
  uint32_t total = chip.cfg->total_space & kSpaceMask;
  uint32_t free_space = tree_free_space(*chip.tree, *chip.cfg) & kSpaceMask;
  *resp = Bytes(15, 0);
  Bytes &c = *resp;
  c[0] = 'Z';
  c[1] = 'E';
  c[2] = 'R';
  c[3] = 'B';
  c[4] = 0x01;
  c[5] = static_cast<uint8_t>(total >> 8);
  c[6] = static_cast<uint8_t>(total);
  c[7] = static_cast<uint8_t>(((total >> 16) & 3) | (((free_space >> 16) & 3) << 4));
  c[9] = chip.cfg->card_info9;
  c[13] = static_cast<uint8_t>(free_space >> 8);
  c[14] = static_cast<uint8_t>(free_space);
  return kSwOk;
}

static uint16_t more_data(const Bytes &pending) {
  return static_cast<uint16_t>(0x6100 | (pending.size() & 0xFF));
}

static uint16_t get_response(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.p1 != 0x00 || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc != 0 || !a.has_le) return kSwWrongLength;
  Bytes &pending = chip.tree->pending;
  if (pending.empty()) return kSwConditions;
  if (chip.vol->pending_rounds > 0) {
    --chip.vol->pending_rounds;
    return more_data(pending);
  }
  size_t n = pending.size() < a.le ? pending.size() : a.le;
  resp->assign(pending.begin(), pending.begin() + n);
  pending.erase(pending.begin(), pending.begin() + n);
  chip.tree_changed = true;
  if (pending.empty()) return kSwOk;
  return more_data(pending);
}

static void drop_pending(Chip &chip) {
  if (!chip.tree->pending.empty()) chip.tree_changed = true;
  chip.tree->pending.clear();
  chip.vol->pending_rounds = 0;
}

// A successful answer that one 61xx can announce.
static bool may_hold(uint16_t sw, const Bytes &resp) {
  return sw == kSwOk && !resp.empty() && resp.size() <= 256;
}

// A response of up to 256 bytes is held back on tokens that answer through 61xx, and on every
// token for a command sent without Le (as T=0 answers a command that has both data and answer).
static uint16_t hold_back(Chip &chip, Bytes *resp) {
  chip.tree->pending.swap(*resp);
  resp->clear();
  uint8_t rounds = chip.cfg->get_response_rounds;
  chip.vol->pending_rounds = static_cast<uint8_t>(rounds > 0 ? rounds - 1 : 0);
  chip.tree_changed = true;
  return more_data(chip.tree->pending);
}

// The selection must name files that exist; a damaged state falls back to the MF.
static void check_selection(Chip &chip) {
  VolatileState &v = *chip.vol;
  Node *df = tree_node(*chip.tree, v.current_df);
  if (df == nullptr || (df->type != kTypeMf && df->type != kTypeDf)) {
    v.current_df = kMfId;
    v.current_ef = 0;
  }
  Node *ef = v.current_ef ? tree_node(*chip.tree, v.current_ef) : nullptr;
  if (ef == nullptr || ef->parent != v.current_df) v.current_ef = 0;
}

// A verified user PIN holds until another application becomes current.
static void check_pin_state(Chip &chip) {
  VolatileState &v = *chip.vol;
  if (v.pin_app == 0) return;
  if (tree_node(*chip.tree, v.pin_app) == nullptr) {
    v.pin_app = 0;
    return;
  }
  uint32_t app = tree_app_of(*chip.tree, v.current_df);
  if (app != 0 && app != tree_app_of(*chip.tree, v.pin_app)) v.pin_app = 0;
}

static uint16_t dispatch(Chip &chip, const Apdu &a, const Command *command, Bytes *resp) {
  if (a.extended && (!chip.cfg->extended || a.length > chip.cfg->max_apdu_len))
    return kSwWrongLength;
  if (!known_class(a.cla)) return kSwUnknownCla;
  if (command == nullptr) return kSwUnknownIns;
  return command->run(chip, a, resp);
}

uint16_t chip_execute(Chip &chip, const uint8_t *cmd, size_t len, Bytes *resp) {
  resp->clear();
  check_selection(chip);
  Apdu a;
  bool parsed = apdu_parse(cmd, len, &a);
  if (parsed && a.cla == 0x00 && a.ins == 0xC0) return get_response(chip, a, resp);
  drop_pending(chip);
  if (!parsed) return kSwWrongLength;
  const Command *command = find_command(a.cla, a.ins);
  uint16_t sw = dispatch(chip, a, command, resp);
  check_pin_state(chip);
  if (!a.has_le && may_hold(sw, *resp)) return hold_back(chip, resp);
  size_t allowed = a.has_le ? a.le : 0;
  if (resp->size() > allowed) resp->resize(allowed);
  bool at_once = command != nullptr && command->at_once;
  if (chip.cfg->get_response_rounds > 0 && !at_once && may_hold(sw, *resp))
    return hold_back(chip, resp);
  return sw;
}

void chip_reset(Chip &chip) {
  drop_pending(chip);
  VolatileState &v = *chip.vol;
  memset(&v, 0, sizeof v);
  v.current_df = kMfId;
}

void chip_factory_tree(Tree *tree, const uint8_t device_key[16]) {
  static const uint8_t kMfControl[11] = {0x3F, 0x00, 0x10, 0, 0, 0, 0, 0x08, 0, 0, 0};
  *tree = Tree{};
  Node mf{};
  mf.id = kMfId;
  mf.fid = kMfFid;
  mf.type = kTypeMf;
  mf.control.assign(kMfControl, kMfControl + sizeof kMfControl);
  tree->nodes.push_back(std::move(mf));
  tree->next_id = kMfId + 1;
  memcpy(tree->device_key, device_key, 16);
}

}  // namespace simtoken
