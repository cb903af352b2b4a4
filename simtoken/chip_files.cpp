// The file system commands: SELECT, READ BINARY, UPDATE BINARY, CREATE FILE, DELETE FILE and
// the erasure of a DF (BF CE).
#include <cstring>

#include "chip.h"

namespace simtoken {

// Handlers for SELECT, binary access, creation, deletion and erasure, all working on one node tree
// and on two ids in the volatile state: the current DF and the current EF. SELECT and CREATE FILE
// set these ids, and the binary commands then act on the current EF. Each handler checks its
// parameters and lengths first; creation, deletion and erasure then require ext_auth before they
// touch the tree. Code that changes nodes or their data sets tree_changed, while a selection
// changes volatile state only.
constexpr uint16_t kDfeaFid = 0xDFEA;
constexpr uint16_t kIndexFid = 0xEF02;
constexpr uint32_t kIndexSize = 1536;
constexpr uint32_t kIndexRecord = 1040;

static uint16_t fid_of(const uint8_t *p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

static Node *current_ef(Chip &chip) {
  return chip.vol->current_ef == 0 ? nullptr : tree_node(*chip.tree, chip.vol->current_ef);
}

static bool is_dir(const Node &n) {
  return n.type == kTypeMf || n.type == kTypeDf;
}

// The MF's EF01 takes the whole device directory record written into it.
static bool grows(const Node &ef) {
  return ef.fid == kDirFid && ef.parent == kMfId;
}

uint16_t cmd_select(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p2 != 0x00) return kSwWrongP1P2;
  VolatileState &v = *chip.vol;
  if (a.p1 == 0x00) {
    // P1 00 goes back to the MF with no body or with the MF's own FID. Two other bytes answer not
    // found, and any other length is a length error.
    bool names_mf = a.lc == 2 && fid_of(a.data) == kMfFid;
    if (!apdu_no_body(a) && !names_mf) return a.lc == 2 ? kSwNotFound : kSwWrongLength;
    v.current_df = kMfId;
    v.current_ef = 0;
    return kSwOk;
  }
  if (a.p1 != 0x01 && a.p1 != 0x02) return kSwWrongP1P2;
  if (a.lc != 2) return kSwWrongLength;
  Node *n = tree_child(*chip.tree, v.current_df, fid_of(a.data));
  // A file of the wrong kind counts as not found. P1 02 also selects key files, which
  // binary_target refuses later.
  if (n == nullptr || is_dir(*n) != (a.p1 == 0x01)) return kSwNotFound;
  if (a.p1 == 0x01) {
    v.current_df = n->id;
    // The old EF belongs to the directory just left, so it must not stay current.
    v.current_ef = 0;
  } else {
    v.current_ef = n->id;
  }
  return kSwOk;
}

// The current transparent EF, or the status that says why there is none.
static uint16_t binary_target(Chip &chip, Node **ef) {
  *ef = current_ef(chip);
  if (*ef == nullptr) return kSwNoCurrentEf;
  if ((*ef)->type != kTypeEf) return kSwIncompatibleFile;
  return kSwOk;
}

uint16_t cmd_read_binary(Chip &chip, const Apdu &a, Bytes *resp) {
  if (a.lc != 0 || !a.has_le) return kSwWrongLength;
  Node *ef = nullptr;
  uint16_t sw = binary_target(chip, &ef);
  if (sw != kSwOk) return sw;
  uint32_t offset = (static_cast<uint32_t>(a.p1) << 8) | a.p2;
  uint32_t size = static_cast<uint32_t>(ef->data.size());
  if (offset > size) return kSwOffset;
  // The check above keeps this subtraction from wrapping. With 100 bytes of data, offset 90 and Le
  // 32, n is 10 and the answer ends with kSwEndOfFile; offset 100 gives no bytes and the same
  // status.
  uint32_t n = size - offset < a.le ? size - offset : a.le;
  resp->assign(ef->data.begin() + offset, ef->data.begin() + offset + n);
  return n < a.le ? kSwEndOfFile : kSwOk;
}

uint16_t cmd_update_binary(Chip &chip, const Apdu &a, Bytes *) {
  if (a.lc == 0 || a.has_le) return kSwWrongLength;
  Node *ef = nullptr;
  uint16_t sw = binary_target(chip, &ef);
  if (sw != kSwOk) return sw;
  uint32_t offset = (static_cast<uint32_t>(a.p1) << 8) | a.p2;
  uint32_t end = offset + a.lc;
  // For a file that cannot grow the limit is its present size, so the resize below happens only in
  // the directory file.
  uint32_t limit = grows(*ef) ? kDirMaxSize : static_cast<uint32_t>(ef->data.size());
  if (offset > limit) return kSwOffset;
  if (end > limit) return kSwNoSpace;
  if (end > ef->data.size()) {
    // Growing comes before the compare and copy, which need the whole range to exist. Writing 4
    // bytes at offset 20 of a 10-byte file makes it 24 bytes long, with FF in bytes 10 to 19.
    ef->data.resize(end, 0xFF);
    chip.tree_changed = true;
  }
  // Rewriting identical bytes succeeds without marking the tree as changed.
  if (memcmp(ef->data.data() + offset, a.data, a.lc) == 0) return kSwOk;
  memcpy(ef->data.data() + offset, a.data, a.lc);
  chip.tree_changed = true;
  return kSwOk;
}

// Length of the CREATE FILE data for each file type; 0 for a type the chip does not know.
static uint32_t control_length(uint8_t type) {
  switch (type) {
    case kTypeMf:
      return 11;
    case kTypeDf:
    case kTypeEf:
      return 13;
    case kTypeKeyFile:
      return 8;
    case kTypeRsaPublic:
    case kTypeSm2Public:
      return 14;
    case kTypeRsaPrivate:
    case kTypeSm2Private:
      return 10;
    default:
      return 0;
  }
}

static bool is_rsa_key_file(uint8_t type) {
  return type == kTypeRsaPublic || type == kTypeRsaPrivate;
}

static Node new_node(uint32_t parent, uint16_t fid, uint8_t type, const uint8_t *control,
                     uint32_t control_len, uint32_t size) {
  Node n{};
  n.parent = parent;
  n.fid = fid;
  n.type = type;
  // The creation data are kept whole, FID included, because later code reads fields from them,
  // such as the RSA size byte.
  n.control.assign(control, control + control_len);
  n.size = size;
  n.data.assign(size, 0xFF);
  return n;
}

// The sub-directory DFEA that the chip gives a new application DF, with an empty file index.
static void add_dfea(Chip &chip, uint32_t app) {
  static const uint8_t df_control[13] = {0xDF, 0xEA, 0x1C, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0x0F};
  // Bytes 2 and 3, 06 00, are the size 1536 and must agree with kIndexSize; the bytes not listed
  // are zero.
  static const uint8_t ef_control[13] = {0xEF, 0x02, 0x06, 0x00};
  uint32_t dfea = tree_add(*chip.tree, new_node(app, kDfeaFid, kTypeDf, df_control, 13, 0));
  Node index = new_node(dfea, kIndexFid, kTypeEf, ef_control, 13, kIndexSize);
  // The length goes in high byte first: 1040 is stored as 04 10. Zeros then fill bytes 2 to 1041,
  // and the remaining 494 bytes keep their FF.
  index.data[0] = kIndexRecord >> 8;
  index.data[1] = kIndexRecord & 0xFF;
  memset(index.data.data() + 2, 0, kIndexRecord);
  tree_add(*chip.tree, std::move(index));
}

static bool is_app_dir(Chip &chip, uint32_t id) {
  Node *n = tree_node(*chip.tree, id);
  return n != nullptr && n->type == kTypeDf && n->parent == kMfId;
}

// Creating the MF again replaces the whole tree; the chip keeps its device key.
static uint16_t create_mf(Chip &chip, const Apdu &a) {
  // Checked before the clear, so a wrong FID leaves the existing tree intact.
  if (fid_of(a.data) != kMfFid) return kSwWrongData;
  Tree &t = *chip.tree;
  t.nodes.clear();
  Node mf = new_node(0, kMfFid, kTypeMf, a.data, a.lc, 0);
  // This node bypasses tree_add, so its id is set by hand; lookups and parent tests rely on kMfId.
  mf.id = kMfId;
  t.nodes.push_back(std::move(mf));
  chip.vol->current_df = kMfId;
  chip.vol->current_ef = 0;
  chip.tree_changed = true;
  return kSwOk;
}

uint16_t cmd_create_file(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p1 != 0x00 || control_length(a.p2) == 0) return kSwWrongP1P2;
  if (a.lc != control_length(a.p2) || a.has_le) return kSwWrongLength;
  if (!chip.vol->ext_auth) return kSwSecurity;
  if (a.p2 == kTypeMf) return create_mf(chip, a);
  if (is_rsa_key_file(a.p2) && rsa_key_bytes(Bytes(a.data, a.data + a.lc)) == 0)
    return kSwWrongData;
  uint16_t fid = fid_of(a.data);
  if (fid == kMfFid) return kSwWrongData;
  VolatileState &v = *chip.vol;
  if (tree_child(*chip.tree, v.current_df, fid) != nullptr) return kSwExists;
  // Only a transparent EF declares a size, in bytes 2 and 3; other types start with empty data.
  uint32_t size = a.p2 == kTypeEf ? fid_of(a.data + 2) : 0;
  // Room for three nodes is required whatever the type, since an application DF may bring DFEA and
  // its index along.
  if (chip.tree->nodes.size() + 3 > kMaxNodes) return kSwNoSpace;
  if (tree_free_space(*chip.tree, *chip.cfg) < size + kFileOverhead) return kSwNoSpace;
  uint32_t id = tree_add(*chip.tree, new_node(v.current_df, fid, a.p2, a.data, a.lc, size));
  chip.tree_changed = true;
  if (a.p2 != kTypeDf) {
    v.current_ef = id;
    return kSwOk;
  }
  // This test needs current_df to be still the parent, so it must run before the new DF becomes
  // current.
  if (chip.cfg->dfea && v.current_df == kMfId) add_dfea(chip, id);
  v.current_df = id;
  v.current_ef = 0;
  return kSwOk;
}

uint16_t cmd_delete_file(Chip &chip, const Apdu &a, Bytes *) {
  if (!chip.cfg->delete_supported) return kSwUnknownIns;
  if (a.p1 != 0x00 || a.p2 != 0x00) return kSwWrongP1P2;
  if (a.lc != 2 || a.has_le) return kSwWrongLength;
  if (!chip.vol->ext_auth) return kSwSecurity;
  Node *n = tree_child(*chip.tree, chip.vol->current_df, fid_of(a.data));
  if (n == nullptr) return kSwNotFound;
  // Cleared while n is still valid; afterwards the id would name a removed node.
  if (chip.vol->current_ef == n->id) chip.vol->current_ef = 0;
  tree_remove(*chip.tree, n->id);
  chip.tree_changed = true;
  return kSwOk;
}

uint16_t cmd_erase_df(Chip &chip, const Apdu &a, Bytes *) {
  if (a.p1 != 0x00 || a.p2 != 0x00) return kSwWrongP1P2;
  if (!apdu_no_body(a)) return kSwWrongLength;
  if (!chip.vol->ext_auth) return kSwSecurity;
  VolatileState &v = *chip.vol;
  tree_remove_children(*chip.tree, v.current_df);
  v.current_ef = 0;
  // The DF itself survives and stays current, so an application DF gets a fresh DFEA as it did at
  // creation. The MF and deeper DFs are left empty.
  if (chip.cfg->dfea && is_app_dir(chip, v.current_df)) add_dfea(chip, v.current_df);
  chip.tree_changed = true;
  return kSwOk;
}

}  // namespace simtoken
