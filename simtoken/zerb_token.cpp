// zerb-token: makes, lists, shows and removes simulated tokens, and sets their fault plan
// and trace.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "token_store.h"

using namespace simtoken;

namespace {

const char kUsage[] =
    "usage: zerb-token COMMAND ...\n"
    "  create NAME [options]   make a token (see below)\n"
    "  remove NAME             pull the token for good: delete its file\n"
    "  list                    the tokens of the token directory\n"
    "  show NAME               kind, state, file tree, sizes, records and counters\n"
    "  insert NAME             put a pulled token back (a fresh power-up)\n"
    "  fault NAME fail K SW    the K-th next command is not run and answers SW (hex)\n"
    "  fault NAME short K N    the K-th next command answers only N bytes, with 9000\n"
    "  fault NAME pull K       the token is pulled after the K-th next command\n"
    "  fault NAME stall K MS   the K-th next command waits MS ms before it commits\n"
    "  fault NAME clear|show   drop or list the faults that wait\n"
    "  trace NAME on|off|show|clear\n"
    "create options:\n"
    "  --ext-auth accept|refuse   EXTERNAL AUTHENTICATE takes the configured key (accept)\n"
    "  --device-key TEXT          device key text, first 16 bytes (1234567812345678)\n"
    "  --pin-mode plain|00|08     PIN mode: plain, or encrypted with mode byte 00 or 08\n"
    "  --extended yes|no          extended-length commands (yes)\n"
    "  --max-apdu N               MaxApduLen that ZQ_GetReaderInfo reports (2048)\n"
    "  --card-info9 HH            byte 9 of the card information, hex (30)\n"
    "  --total-space N            total space in bytes, at most 262143 (131072)\n"
    "  --serial N                 serial number, 0 to 4294967295 (derived from NAME)\n"
    "  --descriptor HEX           the whole descriptor, 7 to 32 bytes with a zero byte\n"
    "                             followed by at least 6 more\n"
    "  --descriptor-df            byte 12 of the descriptor reads DF\n"
    "  --delete-file yes|no       DELETE FILE works, or answers 6D00 (yes)\n"
    "  --dfea                     application DFs that the chip makes get a DF DFEA\n"
    "  --get-response ROUNDS      responses come through 61xx and ROUNDS GET RESPONSEs\n"
    "  --sm2-order new|old|both   the cipher-text order of SM2 decryption: C1 C3 C2,\n"
    "                             C1 C2 C3 or either (new)\n"
    "  --replace                  replace a token of the same name\n";

// Returns 1, the exit status for a failed command, so a caller can report and leave in one
// statement; main keeps 2 for wrong usage.
int fail(const std::string &message) {
  fprintf(stderr, "zerb-token: %s\n", message.c_str());
  return 1;
}

bool parse_u32(const char *text, uint32_t min, uint32_t max, uint32_t *out) {
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  // The whole text has to be a number: end catches an empty text and trailing characters, errno a
  // value beyond 64 bits. strtoull accepts a minus sign and wraps, so "-18446744073709551615"
  // would read as 1; hence the test of the first character. The output is written last, so a
  // refused text leaves it alone.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < min || v > max)
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool parse_hex(const std::string &text, std::vector<uint8_t> *out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char *end = nullptr;
    long v = strtol(pair, &end, 16);
    // strtol would also take a sign or a space before a digit, so "+5" would pass as 05 without
    // the test of the first character; *end catches a bad second one, as in "5G".
    if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool yes_no(const std::string &v, uint8_t *out) {
  if (v != "yes" && v != "no") return false;
  *out = v == "yes";
  return true;
}

// A 32-bit FNV-1a hash of the name, so the same name gets the same serial number each time;
// different names can collide. The remainder keeps it to eight decimal digits: "a" hashes to
// 3826002220 and gives 26002220.
uint32_t serial_of(const std::string &name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h % 100000000u;
}

bool descriptor_ok(const std::vector<uint8_t> &d) {
  if (d.size() < 7 || d.size() > 32) return false;
  // The first zero byte alone decides. The 13-byte descriptor that build_descriptor makes has it
  // at index 6, and 6 + 6 < 13 leaves just the six bytes needed; with 12 bytes it would be
  // refused.
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i] == 0) return i + 6 < d.size();
  return false;
}

// What the create options say before anything is written. cfg goes into the token's header as it
// is, while the serial number and descriptor_df reach it through the descriptor that
// build_descriptor puts there.
struct CreateOptions {
  TokenConfig cfg;
  uint8_t device_key[16];
  bool replace;
  bool serial_given;
  uint32_t serial;
  std::vector<uint8_t> descriptor;
  bool descriptor_df;
};

void default_options(const std::string &name, CreateOptions *o) {
  memset(&o->cfg, 0, sizeof o->cfg);
  o->cfg.accepts_ext_auth_key = 1;
  o->cfg.pin_mode = 0x01;
  o->cfg.extended = 1;
  o->cfg.delete_supported = 1;
  o->cfg.card_info9 = 0x30;
  o->cfg.max_apdu_len = 2048;
  o->cfg.total_space = 131072;
  memset(o->device_key, 0, 16);
  memcpy(o->device_key, "1234567812345678", 16);
  o->replace = false;
  o->serial_given = false;
  o->serial = serial_of(name);
  o->descriptor.clear();
  o->descriptor_df = false;
}

// One option with its value; false with a message on a bad one.
bool apply_option(const std::string &opt, const std::string &v, CreateOptions *o,
                  std::string *err) {
  // Some fields are set before the value is known to be good. That does no harm because cmd_create
  // gives up on false, before a token is made.
  TokenConfig &c = o->cfg;
  std::vector<uint8_t> bytes;
  bool ok = true;
  if (opt == "--ext-auth") {
    ok = v == "accept" || v == "refuse";
    c.accepts_ext_auth_key = v == "accept";
  } else if (opt == "--device-key") {
    // A shorter key text is filled up with zero bytes and a longer one cut: "abc" gives three
    // characters and 13 zeros.
    memset(o->device_key, 0, 16);
    memcpy(o->device_key, v.data(), v.size() < 16 ? v.size() : 16);
  } else if (opt == "--pin-mode") {
    ok = v == "plain" || v == "00" || v == "08";
    c.pin_mode = v == "plain" ? 0x01 : v == "08" ? 0x08 : 0x00;
  } else if (opt == "--extended") {
    ok = yes_no(v, &c.extended);
  } else if (opt == "--max-apdu") {
    ok = parse_u32(v.c_str(), 64, 65535, &c.max_apdu_len);
  } else if (opt == "--card-info9") {
    ok = parse_hex(v, &bytes) && bytes.size() == 1;
    if (ok) c.card_info9 = bytes[0];
  } else if (opt == "--total-space") {
    ok = parse_u32(v.c_str(), 0, 0x3FFFF, &c.total_space);
  } else if (opt == "--serial") {
    ok = o->serial_given = parse_u32(v.c_str(), 0, 0xFFFFFFFFu, &o->serial);
  } else if (opt == "--descriptor") {
    ok = parse_hex(v, &o->descriptor) && descriptor_ok(o->descriptor);
  } else if (opt == "--delete-file") {
    ok = yes_no(v, &c.delete_supported);
  } else if (opt == "--sm2-order") {
    ok = v == "new" || v == "old" || v == "both";
    c.sm2_order = v == "old" ? kSm2OrderOld : v == "both" ? kSm2OrderBoth : kSm2OrderNew;
  } else if (opt == "--get-response") {
    // The count is parsed into 32 bits and then narrowed to the field; the limit of 16 keeps the
    // cast from losing bits.
    uint32_t rounds = 0;
    ok = parse_u32(v.c_str(), 0, 16, &rounds);
    c.get_response_rounds = static_cast<uint8_t>(rounds);
  } else {
    *err = "unknown option " + opt;
    return false;
  }
  if (!ok) *err = "bad value for " + opt + ": " + v;
  return ok;
}

// The descriptor: "ZERB" 01 02, a zero byte, the serial number least significant byte first,
// then 01 and E0 (DF with --descriptor-df) as bytes 11 and 12.
void build_descriptor(CreateOptions *o) {
  // An empty descriptor stands for none given. Serial number 12345678 is 0x00BC614E, so bytes 7 to
  // 10 become 4E 61 BC 00; a given descriptor is kept and the serial number plays no part.
  if (o->descriptor.empty()) {
    uint32_t s = o->serial;
    o->descriptor = {'Z',
                     'E',
                     'R',
                     'B',
                     0x01,
                     0x02,
                     0x00,
                     static_cast<uint8_t>(s),
                     static_cast<uint8_t>(s >> 8),
                     static_cast<uint8_t>(s >> 16),
                     static_cast<uint8_t>(s >> 24),
                     0x01,
                     0xE0};
  }
  if (o->descriptor_df && o->descriptor.size() > 12) o->descriptor[12] = 0xDF;
  o->cfg.descriptor_len = static_cast<uint8_t>(o->descriptor.size());
  memcpy(o->cfg.descriptor, o->descriptor.data(), o->descriptor.size());
}

int cmd_create(int argc, char **argv) {
  if (argc < 1) return fail("create needs a NAME");
  std::string name = argv[0];
  CreateOptions o;
  default_options(name, &o);
  std::string err;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    // Options without a value are matched first, so they may stand last on the line; the others
    // take the next argument with ++i.
    if (opt == "--replace") {
      o.replace = true;
    } else if (opt == "--descriptor-df") {
      o.descriptor_df = true;
    } else if (opt == "--dfea") {
      o.cfg.dfea = 1;
    } else if (i + 1 >= argc) {
      return fail("option " + opt + " needs a value");
    } else if (!apply_option(opt, argv[++i], &o, &err)) {
      return fail(err);
    }
  }
  // Both checks need to see whether --descriptor was given, so they come before build_descriptor,
  // which fills an empty descriptor. After it, every --serial would look like a clash.
  if (o.serial_given && !o.descriptor.empty())
    return fail("--serial and --descriptor exclude each other");
  if (o.descriptor_df && !o.descriptor.empty() && o.descriptor.size() < 13)
    return fail("--descriptor-df needs a descriptor of at least 13 bytes");
  build_descriptor(&o);
  if (!token_create(name, o.cfg, o.device_key, o.replace, &err)) return fail(name + ": " + err);
  return 0;
}

// Runs fn on the token's header (and tree when asked) under its lock; commits when fn says so.
template <typename Fn>
int with_token(const std::string &name, bool load, Fn fn) {
  int fd = token_open(name);
  if (fd < 0) return fail(name + ": no such token");
  Header hdr;
  Tree tree;
  int page = 0;
  int rc = 0;
  if (!token_lock(fd, true) || !header_load(fd, &hdr, &page) ||
      (load && !tree_load(fd, hdr, &tree))) {
    rc = fail(name + ": the token file cannot be read");
  } else {
    bool tree_changed = false;
    bool header_changed = false;
    const VolatileState before = hdr.vol;
    rc = fn(hdr, tree, &header_changed, &tree_changed);
    if (rc == 0 && (header_changed || tree_changed) &&
        !token_commit(fd, &hdr, &page, tree_changed ? &tree : nullptr, 0, before))
      rc = fail(name + ": the token file cannot be written");
  }
  token_unlock(fd);
  close(fd);
  return rc;
}

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

const char *type_name(uint8_t type) {
  switch (type) {
    case kTypeMf:
      return "MF";
    case kTypeDf:
      return "DF";
    case kTypeEf:
      return "EF";
    case kTypeKeyFile:
      return "key file";
    case kTypeRsaPublic:
      return "RSA public key file";
    case kTypeRsaPrivate:
      return "RSA private key file";
    case kTypeSm2Public:
      return "SM2 public key file";
    case kTypeSm2Private:
      return "SM2 private key file";
    default:
      return "file";
  }
}

bool is_rsa_key_file(uint8_t type) {
  return type == kTypeRsaPublic || type == kTypeRsaPrivate;
}

bool is_sm2_key_file(uint8_t type) {
  return type == kTypeSm2Public || type == kTypeSm2Private;
}

// An RSA key file is written part by part: it holds a key once every part is in.
void show_rsa_file(const Node &n) {
  printf(", %u bits, %s", rsa_key_bytes(n.control) * 8,
         rsa_file_holds_key(n) ? "holds a key"
         : n.data.empty()      ? "empty"
                               : "partly written");
}

const char *sm2_order_name(uint8_t order) {
  switch (order) {
    case kSm2OrderNew:
      return "C1 || C3 || C2 (new)";
    case kSm2OrderOld:
      return "C1 || C2 || C3 (old)";
    default:
      return "either, C1 || C3 || C2 first (both)";
  }
}

std::string node_label(Tree &tree, uint32_t id) {
  std::string path;
  // Climbs from the node to the root and puts each identifier in front, giving a path such as
  // "3F00/DF01". Id 0 ends the climb, and for a start at 0 the path is empty; the depth limit ends
  // it too if parent links ever form a ring.
  for (size_t depth = 0; id != 0 && depth < kMaxNodes; ++depth) {
    Node *n = tree_node(tree, id);
    if (n == nullptr) return "?";
    char fid[8];
    snprintf(fid, sizeof fid, "%04X", n->fid);
    path = path.empty() ? fid : std::string(fid) + "/" + path;
    id = n->parent;
  }
  return path;
}

void show_node(Tree &tree, const Node &n, int depth) {
  printf("%*s%04X %s", 2 * depth, "", n.fid, type_name(n.type));
  if (n.type == kTypeEf) {
    printf(", %zu bytes", n.data.size());
    if (n.data.size() != n.size) printf(" (declared %u)", n.size);
    if (n.data.size() >= 2) {
      // The first two bytes are read as a big-endian record length: 00 10 in a 32-byte file gives
      // 16, and 16 + 2 fits. FFFF, or a length that runs past the data, is taken as no record.
      unsigned len = (n.data[0] << 8) | n.data[1];
      if (len != 0xFFFF && len + 2 <= n.data.size()) printf(", record %u bytes", len);
    }
  }
  if (is_sm2_key_file(n.type)) printf(", %s", n.data.empty() ? "empty" : "holds a key");
  if (is_rsa_key_file(n.type)) show_rsa_file(n);
  if (n.type == kTypeKeyFile) {
    if (n.user_pin.present)
      printf(", user PIN tries %u/%u", n.user_pin.tries_left, n.user_pin.max_tries);
    for (const AdminKey &k : n.admin_keys)
      printf(", administrator key %02X tries %u/%u", k.id, k.tries_left, k.max_tries);
  }
  printf("\n");
  // Children are found by scanning all nodes for this parent, so they print in the order the tree
  // stores them. Leaving out kMfId keeps the root from being printed under a node and the
  // recursion from starting over.
  for (const Node &c : tree.nodes)
    if (c.parent == n.id && c.id != kMfId) show_node(tree, c, depth + 1);
}

const char *fault_name(uint8_t kind) {
  switch (kind) {
    case kFaultFail:
      return "fail";
    case kFaultShort:
      return "short";
    case kFaultPull:
      return "pull";
    case kFaultStall:
      return "stall";
    default:
      return "none";
  }
}

void show_faults(const Header &hdr) {
  for (const Fault &f : hdr.faults) {
    if (f.kind == kFaultNone) continue;
    printf("fault: %s on command %u from now", fault_name(f.kind), f.countdown);
    if (f.kind == kFaultFail) printf(", status %04X", f.status);
    if (f.kind == kFaultShort) printf(", %u bytes", f.arg);
    if (f.kind == kFaultStall) printf(", %u ms", f.arg);
    printf("\n");
  }
}

void show_config(const TokenConfig &c, const Tree &tree) {
  uint8_t d[6] = {0};
  chip_descriptor_bytes(c, d);
  // Puts the serial number together from its least significant byte up: 4E 61 BC 00 gives
  // 12345678. The last byte is widened first because shifting it by 24 as an int could overflow.
  uint32_t serial = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
  printf("external authentication with the configured key: %s\n",
         c.accepts_ext_auth_key ? "accepted" : "refused");
  bool enc = c.pin_mode == 0x00 || c.pin_mode == 0x08;
  printf("PIN mode: %s (mode byte %02X)\n", enc ? "encrypted" : "plain", c.pin_mode);
  printf("extended-length commands: %s; MaxApduLen %u\n", c.extended ? "yes" : "no",
         c.max_apdu_len);
  // Eight digits are shown, so a larger serial number loses its leading ones: 4294967295 prints as
  // 94967295.
  printf("serial number: %08u; descriptor %s\n", serial % 100000000u,
         hex(c.descriptor, c.descriptor_len).c_str());
  printf("card information byte 9: %02X\n", c.card_info9);
  printf("space: total %u, used %u, free %u\n", c.total_space, tree_used_space(tree),
         tree_free_space(tree, c));
  printf("DELETE FILE: %s\n", c.delete_supported ? "supported" : "answers 6D00");
  printf("DF DFEA in new application DFs: %s\n", c.dfea ? "yes" : "no");
  if (c.get_response_rounds == 0)
    printf("GET RESPONSE: responses come at once\n");
  else
    printf("GET RESPONSE: 61xx, data after %u round(s)\n", c.get_response_rounds);
  printf("SM2 decryption order: %s\n", sm2_order_name(c.sm2_order));
}

int cmd_show(const std::string &name) {
  // The tree is loaded for the sizes and the file list. Both change flags stay false, so showing a
  // token never writes to it.
  return with_token(name, true, [&](Header &hdr, Tree &tree, bool *, bool *) {
    printf("token %s\n", name.c_str());
    show_config(hdr.config, tree);
    const VolatileState &v = hdr.vol;
    printf("state: %s, insertion %u\n", hdr.pulled ? "pulled" : "inserted", hdr.insertion);
    printf("selection: DF %s", node_label(tree, v.current_df).c_str());
    if (v.current_ef) printf(", file %s", node_label(tree, v.current_ef).c_str());
    printf("\nchallenge: %s\n",
           v.challenge_len ? (v.challenge_len == 4 ? "4 bytes" : "8 bytes") : "none");
    printf("external authentication: %s\n", v.ext_auth ? "passed" : "not passed");
    printf("user PIN verified: %s\n", v.pin_app ? node_label(tree, v.pin_app).c_str() : "no");
    printf("temporary SM2 pair: %s\n", v.temp_pair ? "present" : "none");
    printf("temporary RSA pair: %s\n", v.temp_rsa == kTempRsa2048   ? "2048 bits"
                                       : v.temp_rsa == kTempRsa1024 ? "1024 bits"
                                                                    : "none");
    printf("trace: %s\n", hdr.trace ? "on" : "off");
    show_faults(hdr);
    printf("files (device key held by the MF):\n");
    show_node(tree, tree.nodes[0], 1);
    return 0;
  });
}

int cmd_list() {
  // token_names gives names without their state, so a pulled token is recognised by being in the
  // first list and not the second. A file whose header cannot be read is in neither.
  std::vector<std::string> all = token_names(false);
  std::vector<std::string> inserted = token_names(true);
  for (const std::string &n : all) {
    bool in = false;
    for (const std::string &i : inserted) in = in || i == n;
    printf("%s%s\n", n.c_str(), in ? "" : " (pulled)");
  }
  return 0;
}

int cmd_insert(const std::string &name) {
  return with_token(name, true, [](Header &hdr, Tree &tree, bool *hc, bool *tc) {
    // A token already inserted is left alone: a new insertion number would cut off sessions that
    // are open.
    if (!hdr.pulled) return 0;
    hdr.pulled = 0;
    // Sessions opened before the pull carry the old number, so lock_session keeps answering
    // kSwRemoved to them and they have to open again.
    ++hdr.insertion;
    Chip chip{&tree, &hdr.vol, &hdr.config, false};
    // The reset is given the tree as well as the volatile state, which is why the tree was loaded;
    // waiting faults stay in the header.
    chip_reset(chip);
    *hc = true;
    *tc = chip.tree_changed;
    return 0;
  });
}

// Takes the first free slot, which may be one that a fired fault left. When all are in use the
// nonzero result keeps with_token from committing, even though the caller has set the header flag.
int add_fault(Header &hdr, const Fault &f) {
  for (Fault &slot : hdr.faults) {
    if (slot.kind != kFaultNone) continue;
    slot = f;
    return 0;
  }
  return fail("no room for another fault; clear them first");
}

int cmd_fault(const std::string &name, int argc, char **argv) {
  if (argc < 1) return fail("fault needs fail, short, pull, stall, clear or show");
  std::string what = argv[0];
  if (what == "show")
    return with_token(name, false, [](Header &hdr, Tree &, bool *, bool *) {
      show_faults(hdr);
      return 0;
    });
  if (what == "clear")
    return with_token(name, false, [](Header &hdr, Tree &, bool *hc, bool *) {
      memset(hdr.faults, 0, sizeof hdr.faults);
      *hc = true;
      return 0;
    });
  Fault f{};
  std::vector<uint8_t> sw;
  // pull has a count and no further argument, the others need both. The count starts at 1, the
  // very next command, because count_faults subtracts before it compares and a 0 would wrap round.
  bool needs_arg = what != "pull";
  if (argc < (needs_arg ? 3 : 2) || !parse_u32(argv[1], 1, 1000000000u, &f.countdown))
    return fail("fault " + what + ": bad or missing count");
  if (what == "fail") {
    f.kind = kFaultFail;
    if (!parse_hex(argv[2], &sw) || sw.size() != 2) return fail("fault fail: SW is 4 hex digits");
    f.status = static_cast<uint16_t>((sw[0] << 8) | sw[1]);
  } else if (what == "short") {
    f.kind = kFaultShort;
    if (!parse_u32(argv[2], 0, 65535, &f.arg)) return fail("fault short: bad byte count");
  } else if (what == "pull") {
    f.kind = kFaultPull;
  } else if (what == "stall") {
    f.kind = kFaultStall;
    // The token stays locked for the whole wait, so the limit of ten minutes also bounds how long
    // one such fault holds others up.
    if (!parse_u32(argv[2], 1, 600000, &f.arg)) return fail("fault stall: bad time");
  } else {
    return fail("unknown fault " + what);
  }
  return with_token(name, false, [&](Header &hdr, Tree &, bool *hc, bool *) {
    *hc = true;
    return add_fault(hdr, f);
  });
}

int cmd_trace(const std::string &name, const std::string &what) {
  std::string path = trace_path(name);
  // The switch lives in the token's header, so it also holds for processes that already have the
  // token open; they read it with their next command. The trace file itself is not touched.
  if (what == "on" || what == "off")
    return with_token(name, false, [&](Header &hdr, Tree &, bool *hc, bool *) {
      hdr.trace = what == "on";
      *hc = true;
      return 0;
    });
  if (what == "clear") {
    // A trace that does not exist counts as cleared. The switch stays as it was, so with tracing
    // on the next command starts a new file.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(name + ": cannot clear");
    return 0;
  }
  if (what != "show") return fail("trace takes on, off, show or clear");
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return errno == ENOENT ? 0 : fail(name + ": cannot read the trace");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
  fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string cmd = argv[1];
  // list takes no name and create checks its own, so both come before the tests that the other
  // commands share.
  if (cmd == "list") return cmd_list();
  if (cmd == "create") return cmd_create(argc - 2, argv + 2);
  if (argc < 3) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string name = argv[2];
  // The name becomes part of a path, so a slash or a leading dot is refused before use.
  if (!token_name_ok(name)) return fail("invalid token name " + name);
  if (cmd == "remove") return token_remove(name) ? 0 : fail(name + ": cannot remove");
  if (cmd == "show") return cmd_show(name);
  if (cmd == "insert") return cmd_insert(name);
  if (cmd == "fault") return cmd_fault(name, argc - 3, argv + 3);
  if (cmd == "trace" && argc == 4) return cmd_trace(name, argv[3]);
  fputs(kUsage, stderr);
  return 2;
}
