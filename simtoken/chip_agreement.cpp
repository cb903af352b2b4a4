// The SM2 key agreement 80 42 P1 P2 (GM/T 0003 key exchange, no confirmation hashes): the own
// static pair is that of the files 00P1 (public) and 00P2 (private) of the current DF, 0A and 0B
// in a container; the command brings the IDs, the peer's keys and the own temporary pair, and
// the answer is the agreed key, which a command without Le hands out through 61xx and GET
// RESPONSE.
#include <openssl/crypto.h>

#include <cstring>

#include "chip.h"
#include "sim_sm2.h"

namespace simtoken {

constexpr uint8_t kAgreementTag = 0x01;  // the first data byte
constexpr uint8_t kRoleSponsor = 0x00;
constexpr uint8_t kRoleResponder = 0x01;
constexpr uint32_t kHeadLen = 7;    // tag, own and peer ID lengths, role, key length
constexpr uint32_t kKeysLen = 192;  // peer temporary and static keys, own temporary X and d

// The data: 01, own ID length (2), peer ID length (2), role, key length, own ID, peer ID, the
// peer's temporary public key (64), the peer's public key (64), the X of the own temporary
// public key (32) and the own temporary private key (32).
struct AgreementData {
  uint8_t tag;
  uint8_t role;
  uint8_t key_len;
  const uint8_t *own_id;
  uint32_t own_id_len;
  const uint8_t *peer_id;
  uint32_t peer_id_len;
  const uint8_t *peer_temp;
  const uint8_t *peer_pub;
  const uint8_t *own_temp_x;
  const uint8_t *own_temp_d;
};

static uint32_t be16(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

// Splits the data; 6700 unless the lengths add up, the IDs fit ENTL and a key is asked for.
static uint16_t parse_data(const Apdu &a, AgreementData *out) {
  if (a.has_le || a.lc < kHeadLen + kKeysLen) return kSwWrongLength;
  const uint8_t *p = a.data;
  AgreementData d{};
  d.tag = p[0];
  d.own_id_len = be16(p + 1);
  d.peer_id_len = be16(p + 3);
  d.role = p[5];
  d.key_len = p[6];
  if (a.lc != kHeadLen + kKeysLen + d.own_id_len + d.peer_id_len) return kSwWrongLength;
  if (d.own_id_len > kSm2MaxIdLen || d.peer_id_len > kSm2MaxIdLen || d.key_len == 0)
    return kSwWrongLength;
  d.own_id = p + kHeadLen;
  d.peer_id = d.own_id + d.own_id_len;
  d.peer_temp = d.peer_id + d.peer_id_len;
  d.peer_pub = d.peer_temp + kSm2PublicLen;
  d.own_temp_x = d.peer_pub + kSm2PublicLen;
  d.own_temp_d = d.own_temp_x + kSm2PrivateLen;
  *out = d;
  return kSwOk;
}

// The static pair 00P1 / 00P2 of the current DF, allowed in the security state and holding keys.
static uint16_t static_pair(Chip &chip, const Apdu &a, const Node **pub, const Node **priv) {
  uint32_t dir = chip.vol->current_df;
  *pub = tree_child(*chip.tree, dir, a.p1);
  *priv = tree_child(*chip.tree, dir, a.p2);
  if (*pub == nullptr || *priv == nullptr) return kSwNotFound;
  if ((*pub)->type != kTypeSm2Public || (*priv)->type != kTypeSm2Private)
    return kSwIncompatibleFile;
  if (!chip_may_use_keys_of(chip, dir)) return kSwSecurity;
  if (!sm2_file_holds_key(**pub) || !sm2_file_holds_key(**priv)) return kSwNoKey;
  return kSwOk;
}

// Z of both sides, the sponsor's in z_a.
static bool user_hashes(const AgreementData &d, const Node &own_pub, uint8_t z_a[32],
                        uint8_t z_b[32]) {
  bool own_first = d.role == kRoleSponsor;
  uint8_t *own_z = own_first ? z_a : z_b;
  uint8_t *peer_z = own_first ? z_b : z_a;
  return sm2_user_hash(d.own_id, d.own_id_len, own_pub.data.data(), own_z) &&
         sm2_user_hash(d.peer_id, d.peer_id_len, d.peer_pub, peer_z);
}

// 80 42 P1 P2 Lc data, no Le: the agreed key of the asked length.
uint16_t cmd_sm2_agree(Chip &chip, const Apdu &a, Bytes *resp) {
  AgreementData d;
  uint16_t sw = parse_data(a, &d);
  if (sw != kSwOk) return sw;
  const Node *pub = nullptr;
  const Node *priv = nullptr;
  sw = static_pair(chip, a, &pub, &priv);
  if (sw != kSwOk) return sw;
  if (d.tag != kAgreementTag || (d.role != kRoleSponsor && d.role != kRoleResponder))
    return kSwWrongData;
  uint8_t z_a[32];
  uint8_t z_b[32];
  if (!user_hashes(d, *pub, z_a, z_b)) return kSwFailure;
  Sm2Agreement in{priv->data.data(), d.own_temp_d, d.own_temp_x, d.peer_pub, d.peer_temp, z_a, z_b};
  resp->resize(d.key_len);
  Sm2Status st = sm2_agree(in, resp->data(), d.key_len);
  if (st == kSm2Ok) return kSwOk;
  resp->clear();
  return st == kSm2Rejected ? kSwWrongData : kSwFailure;
}

}  // namespace simtoken
