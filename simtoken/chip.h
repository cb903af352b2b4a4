// The virtual chip: its file tree, its keys, its volatile state and the command set.
#ifndef SIMTOKEN_CHIP_H
#define SIMTOKEN_CHIP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apdu.h"

namespace simtoken {

using Bytes = std::vector<uint8_t>;

// File types, numbered as CREATE FILE names them in P2.
enum FileType : uint8_t {
  kTypeMf = 0x00,
  kTypeDf = 0x01,
  kTypeEf = 0x03,
  kTypeKeyFile = 0x0B,
  kTypeRsaPublic = 0x10,
  kTypeRsaPrivate = 0x11,
  kTypeSm2Public = 0x18,
  kTypeSm2Private = 0x19,
};

// Status words of the chip.
enum : uint16_t {
  kSwOk = 0x9000,
  kSwEndOfFile = 0x6282,
  kSwAuthFailed = 0x6300,
  kSwWrongLength = 0x6700,
  kSwIncompatibleFile = 0x6981,
  kSwSecurity = 0x6982,
  kSwBlocked = 0x6983,
  kSwConditions = 0x6985,
  kSwNoCurrentEf = 0x6986,
  kSwWrongData = 0x6A80,
  kSwNotFound = 0x6A82,
  kSwNoSpace = 0x6A84,
  kSwWrongP1P2 = 0x6A86,
  kSwNoKey = 0x6A88,
  kSwExists = 0x6A89,
  kSwOffset = 0x6B00,
  kSwUnknownIns = 0x6D00,
  kSwUnknownCla = 0x6E00,
  kSwFailure = 0x6F00,
};

constexpr uint32_t kMfId = 1;  // node id of the MF
constexpr uint16_t kMfFid = 0x3F00;
constexpr uint16_t kDirFid = 0xEF01;  // the MF's EF01 grows to take what is written into it
constexpr uint32_t kDirMaxSize = 4096;
constexpr size_t kMaxNodes = 2048;
constexpr uint32_t kFileOverhead = 32;  // what a file costs of the space besides its contents

struct UserPin {
  uint8_t present;
  uint8_t card_pin[6];
  uint8_t max_tries;
  uint8_t tries_left;
};

struct AdminKey {
  uint8_t id;
  uint8_t max_tries;
  uint8_t tries_left;
  uint8_t key[16];
};

struct Node {
  uint32_t id;      // unique in the tree, never reused
  uint32_t parent;  // node id, 0 for the MF
  uint16_t fid;
  uint8_t type;
  Bytes control;                     // the CREATE FILE data as sent
  uint32_t size;                     // declared size of a transparent EF
  Bytes data;                        // contents of a transparent EF
  UserPin user_pin;                  // key file: the user PIN record
  std::vector<AdminKey> admin_keys;  // key file: administrator key records
};

// The lasting part of the chip.
struct Tree {
  uint32_t next_id;
  uint8_t device_key[16];
  std::vector<Node> nodes;  // nodes[0] is the MF
  Bytes pending;            // a response held back for GET RESPONSE
};

// The cipher-text order that SM2 decryption takes, chosen at creation.
enum Sm2Order : uint8_t {
  kSm2OrderNew = 0,   // C1 || C3 || C2
  kSm2OrderOld = 1,   // C1 || C2 || C3
  kSm2OrderBoth = 2,  // either: C1 || C3 || C2 is tried first
};

// The token's kind, chosen at creation.
struct TokenConfig {
  uint8_t accepts_ext_auth_key;  // EXTERNAL AUTHENTICATE takes DES under the configured key
  uint8_t pin_mode;              // byte 1 of the PIN-mode answer; 00 and 08 ask for encryption
  uint8_t extended;              // extended-length commands are taken
  uint8_t delete_supported;      // 0: DELETE FILE answers 6D00
  uint8_t dfea;                  // a DF made in the MF also gets a DF DFEA
  uint8_t card_info9;            // byte 9 of the card information
  uint8_t get_response_rounds;   // 0: responses come at once; n: 61xx, then n GET RESPONSEs
  uint8_t sm2_order;             // Sm2Order of SM2 decryption
  uint8_t descriptor_len;
  uint8_t descriptor[32];  // as ZQ_GetDescriptor reports it
  uint32_t max_apdu_len;
  uint32_t total_space;
};

enum TempRsa : uint8_t { kTempRsaNone = 0, kTempRsa1024 = 1, kTempRsa2048 = 2 };

// The volatile part of the chip, cleared by a reset.
struct VolatileState {
  uint32_t current_df;  // node id
  uint32_t current_ef;  // node id, 0 for none
  uint32_t pin_app;     // the DF whose user PIN was verified, 0 for none
  uint8_t challenge[8];
  uint8_t challenge_len;   // 0: none, or used up by the command it served
  uint8_t ext_auth;        // an EXTERNAL AUTHENTICATE passed since the reset
  uint8_t pending_rounds;  // GET RESPONSE rounds that answer 61xx once more
  uint8_t temp_pair;       // a temporary SM2 pair was generated since the reset
  uint8_t temp_public[64];
  uint8_t temp_private[32];
  uint8_t temp_rsa;            // TempRsa: the temporary RSA pair generated since the reset
  uint8_t temp_rsa_pair[900];  // e, n, p, q, qinv, dp, dq, most significant byte first
};

// One command's view of the chip.
struct Chip {
  Tree *tree;
  VolatileState *vol;
  const TokenConfig *cfg;
  bool tree_changed;  // set by every command that changes the tree
};

// Runs one command; the response is at most what its Le asks for. Returns the status word.
uint16_t chip_execute(Chip &chip, const uint8_t *cmd, size_t len, Bytes *resp);

// Power-on state: the MF selected, no challenge, no security state, no response held back.
void chip_reset(Chip &chip);

// A token from the factory: an MF holding nothing but its device key.
void chip_factory_tree(Tree *tree, const uint8_t device_key[16]);

// The six bytes after the first zero byte of the descriptor (byte 12 taken as E0 where the
// descriptor text reports DF), as the PIN cryptograms use them. False when there are none.
bool chip_descriptor_bytes(const TokenConfig &cfg, uint8_t d[6]);

// Tree access (chip_tree.cpp).
Node *tree_node(Tree &tree, uint32_t id);
Node *tree_child(Tree &tree, uint32_t parent, uint16_t fid);
uint32_t tree_add(Tree &tree, Node node);
void tree_remove(Tree &tree, uint32_t id);           // the node and everything under it
void tree_remove_children(Tree &tree, uint32_t id);  // everything under the node
bool tree_is_within(Tree &tree, uint32_t id, uint32_t ancestor);  // id == ancestor or below
uint32_t tree_app_of(Tree &tree, uint32_t id);  // the DF in the MF on the path to id, or 0
uint32_t tree_used_space(const Tree &tree);
uint32_t tree_free_space(const Tree &tree, const TokenConfig &cfg);
void tree_serialize(const Tree &tree, Bytes *out);
bool tree_parse(const uint8_t *data, size_t len, Tree *tree);

// Keys of the MF serve anyone; those of another DF need the user PIN of its application
// verified to be generated, written or used privately (chip_sm2.cpp, for SM2 and RSA alike).
bool chip_may_use_keys_of(Chip &chip, uint32_t dir);

// An SM2 key file (public or private) holds its key (chip_sm2.cpp).
bool sm2_file_holds_key(const Node &file);

// RSA key files (chip_rsa.cpp): the key's k in bytes that the creation data name in their size
// byte (00: 1024 bits, 01: 2048 bits), 0 for another value; whether every part is written.
uint32_t rsa_key_bytes(const Bytes &control);
bool rsa_file_holds_key(const Node &file);

// Command handlers (chip_files.cpp, chip_security.cpp, chip_cipher.cpp, chip_sm2.cpp,
// chip_agreement.cpp, chip_rsa.cpp).
uint16_t cmd_select(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_read_binary(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_update_binary(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_create_file(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_delete_file(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_erase_df(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_get_challenge(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_external_auth(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_write_key(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_write_key_mac(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_verify(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_change_pin(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_pin_mode(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_ecb(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_cbc(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_generate(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_read(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_write(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_encrypt(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_decrypt(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_sign(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_verify(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_sm2_agree(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_rsa_generate(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_rsa_read(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_rsa_write(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_rsa_private(Chip &chip, const Apdu &apdu, Bytes *resp);
uint16_t cmd_rsa_public(Chip &chip, const Apdu &apdu, Bytes *resp);

}  // namespace simtoken

#endif
