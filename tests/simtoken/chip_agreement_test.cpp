// The chip's SM2 key agreement 80 42, with OpenSSL's EC_POINT arithmetic and SM3 as the
// independent computation: two tokens as sponsor and responder agree on one key, which is the
// key of the GM/T 0003 exchange; IDs and roles change it; the layout, lengths, curve checks and
// access conditions of the command; the answer through GET RESPONSE.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <memory>

#include "chip_key_support.h"

namespace {

const char kOrder[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
// a || b || xG || yG of the recommended curve, written out rather than taken from OpenSSL.
const char kCurveParams[] =
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

struct PointFree {
  void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;

const EC_GROUP *group() {
  static EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_sm2);
  return g;
}

Bytes bytes32(const BIGNUM *v) {
  Bytes b(32);
  EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
  return b;
}

Point point(const Bytes &xy) {
  Point p(EC_POINT_new(group()));
  Bytes enc = cat(Bytes{0x04}, xy);
  EXPECT_EQ(EC_POINT_oct2point(group(), p.get(), enc.data(), enc.size(), nullptr), 1);
  return p;
}

Bytes coordinates(const EC_POINT *p) {
  Bn x(BN_new());
  Bn y(BN_new());
  EXPECT_EQ(EC_POINT_get_affine_coordinates(group(), p, x.get(), y.get(), nullptr), 1);
  return cat(bytes32(x.get()), bytes32(y.get()));
}

Bytes times_g(const BIGNUM *k) {
  Point p(EC_POINT_new(group()));
  EXPECT_EQ(EC_POINT_mul(group(), p.get(), k, nullptr, nullptr, nullptr), 1);
  return coordinates(p.get());
}

struct Pair {
  Bytes d;
  Bytes pub;  // X || Y
};

Pair openssl_pair() {
  Bn n = bn(Hex(kOrder));
  Bn d(BN_new());
  EXPECT_EQ(BN_rand_range(d.get(), n.get()), 1);
  if (BN_is_zero(d.get())) BN_one(d.get());
  return Pair{bytes32(d.get()), times_g(d.get())};
}

Bytes sm3(const Bytes &m) {
  uint8_t out[32];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), out, &n, EVP_sm3(), nullptr), 1);
  return Bytes(out, out + n);
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xP || yP).
Bytes user_hash(const Bytes &id, const Bytes &pub) {
  size_t bits = id.size() * 8;
  Bytes entl{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  return sm3(cat(cat(cat(entl, id), Hex(kCurveParams)), pub));
}

Bytes kdf(const Bytes &z, size_t n) {
  Bytes out;
  for (uint32_t ct = 1; out.size() < n; ++ct)
    out = cat(out, sm3(cat(z, Bytes{static_cast<uint8_t>(ct >> 24), static_cast<uint8_t>(ct >> 16),
                                    static_cast<uint8_t>(ct >> 8), static_cast<uint8_t>(ct)})));
  out.resize(n);
  return out;
}

// 2^127 + (x mod 2^127): the low 16 bytes of X with their top bit set.
Bn x_bar(const Bytes &xy) {
  Bytes low = part(xy, 16, 16);
  low[0] |= 0x80;
  return bn(low);
}

// One party: its token (the container current), static pair, temporary pair and ID. The static
// private key is known to the test only when the test wrote it.
struct Party {
  void *h;
  Pair key;
  Pair temp;
  Bytes id;
};

// The exchange as the test computes it: U = t P' + (t x2-bar) R' with t = (d + x1-bar r) mod n,
// K = KDF(xU || yU || Z_A || Z_B).
Bytes expected_key(const Party &own, const Party &peer, bool sponsor, size_t n) {
  BN_CTX *ctx = BN_CTX_new();
  Bn order = bn(Hex(kOrder));
  Bn t(BN_new());
  Bn tx(BN_new());
  EXPECT_EQ(BN_mod_mul(t.get(), x_bar(own.temp.pub).get(), bn(own.temp.d).get(), order.get(), ctx),
            1);
  EXPECT_EQ(BN_mod_add(t.get(), t.get(), bn(own.key.d).get(), order.get(), ctx), 1);
  EXPECT_EQ(BN_mod_mul(tx.get(), t.get(), x_bar(peer.temp.pub).get(), order.get(), ctx), 1);
  Point a(EC_POINT_new(group()));
  Point b(EC_POINT_new(group()));
  EXPECT_EQ(EC_POINT_mul(group(), a.get(), nullptr, point(peer.key.pub).get(), t.get(), ctx), 1);
  EXPECT_EQ(EC_POINT_mul(group(), b.get(), nullptr, point(peer.temp.pub).get(), tx.get(), ctx), 1);
  EXPECT_EQ(EC_POINT_add(group(), a.get(), a.get(), b.get(), ctx), 1);
  BN_CTX_free(ctx);
  Bytes z_own = user_hash(own.id, own.key.pub);
  Bytes z_peer = user_hash(peer.id, peer.key.pub);
  Bytes z = cat(coordinates(a.get()), sponsor ? cat(z_own, z_peer) : cat(z_peer, z_own));
  return kdf(z, n);
}

struct Fields {
  uint8_t tag;
  uint8_t role;
  uint8_t key_len;
  Bytes own_id;
  Bytes peer_id;
  Bytes peer_temp;
  Bytes peer_pub;
  Bytes own_temp_x;
  Bytes own_temp_d;
};

Fields fields_of(const Party &own, const Party &peer, bool sponsor, uint8_t key_len = 16) {
  return Fields{0x01,         static_cast<uint8_t>(sponsor ? 0x00 : 0x01),
                key_len,      own.id,
                peer.id,      peer.temp.pub,
                peer.key.pub, part(own.temp.pub, 0, 32),
                own.temp.d};
}

Bytes data_of(const Fields &f) {
  Bytes d = cat(cat(cat(Bytes{f.tag}, u16(f.own_id.size())), u16(f.peer_id.size())),
                Bytes{f.role, f.key_len});
  for (const Bytes *b :
       {&f.own_id, &f.peer_id, &f.peer_temp, &f.peer_pub, &f.own_temp_x, &f.own_temp_d})
    d = cat(d, *b);
  return d;
}

// 80 42 P1 P2, extended Lc, the data, no Le.
Bytes command(const Bytes &data, const char *p1p2 = "0A0B") {
  return cat(cat(cat(Hex(std::string("8042") + p1p2), Bytes{0x00}), u16(data.size())), data);
}

// The command, and while it answers 61xx the GET RESPONSEs that fetch its answer.
Reply fetch(void *h, const Bytes &cmd, uint16_t *first_sw = nullptr) {
  Reply r = send_apdu(h, cmd);
  if (first_sw != nullptr) *first_sw = r.sw;
  for (int i = 0; i < 8 && (r.sw >> 8) == 0x61 && r.data.empty(); ++i)
    r = send_apdu(h, Bytes{0x00, 0xC0, 0x00, 0x00, static_cast<uint8_t>(r.sw)});
  return r;
}

Reply agree(const Party &own, const Party &peer, bool sponsor, uint8_t key_len = 16) {
  return fetch(own.h, command(data_of(fields_of(own, peer, sponsor, key_len))));
}

class ChipAgreement : public ChipKeyTest {
 protected:
  // A token with the MF scratch files 0005 and 0006 and an application AD01 (user PIN
  // kCardPin) holding a container DF11 with its exchange key files 000A and 000B; DF11 is left
  // current, its PIN not verified.
  void *make_token(const std::string &name, const std::string &options = "") {
    void *h = create_open(name, options);
    EXPECT_EQ(authenticate(h), 0x9000);
    make_sm2_container(h);
    return h;
  }

  // EXTERNAL AUTHENTICATE, also on the kinds that hand the challenge out through 61xx.
  uint16_t authenticate(void *h) {
    Reply c = fetch(h, Hex("0084000008"));
    EXPECT_EQ(c.data.size(), 8u);
    if (c.data.size() != 8) return c.sw;
    const uint8_t key[8] = ZERB_EXT_AUTH_KEY_INIT;
    uint8_t crypt[8];
    test_des(key, c.data.data(), crypt, true);
    return send_apdu(h, cat(Hex("0082000008"), Bytes(crypt, crypt + 8))).sw;
  }

  void write_pair(void *h, const char *pub_fid, const char *priv_fid, const Pair &p) {
    ASSERT_EQ(select(h, pub_fid), 0x9000);
    ASSERT_EQ(send_apdu(h, cat(Hex("8036200040"), p.pub)).sw, 0x9000);
    ASSERT_EQ(select(h, priv_fid), 0x9000);
    ASSERT_EQ(send_apdu(h, cat(Hex("8036A00120"), p.d)).sw, 0x9000);
  }

  // A party whose static pair the test wrote and whose temporary pair OpenSSL made.
  Party written_party(const std::string &name, const Bytes &id, const std::string &options = "") {
    Party p{make_token(name, options), openssl_pair(), openssl_pair(), id};
    EXPECT_EQ(verify_pin(p.h), 0x9000);
    write_pair(p.h, "000A", "000B", p.key);
    return p;
  }

  // A party whose static and temporary pairs the chip generated (its static d stays inside).
  Party chip_party(const std::string &name, const Bytes &id) {
    Party p{make_token(name), Pair{}, Pair{}, id};
    EXPECT_EQ(verify_pin(p.h), 0x9000);
    EXPECT_EQ(apdu(p.h, "80324A0B00").sw, 0x9000);
    EXPECT_EQ(select(p.h, "000A"), 0x9000);
    p.key.pub = apdu(p.h, "8034200040").data;
    EXPECT_EQ(apdu(p.h, "8032C08000").sw, 0x9000);
    p.temp.pub = apdu(p.h, "8034000040").data;
    p.temp.d = apdu(p.h, "8034000120").data;
    EXPECT_EQ(p.temp.pub.size(), 64u);
    EXPECT_EQ(p.temp.d.size(), 32u);
    return p;
  }
};

TEST_F(ChipAgreement, SponsorAndResponderAgreeOnTheKeyOfTheExchange) {
  Party a = chip_party("A", Bytes{'a', 'l', 'i', 'c', 'e'});
  Party b = written_party("B", random_bytes(18));
  for (uint8_t n : {16, 1, 31, 32, 33, 64, 100, 255}) {
    uint16_t first = 0;
    Reply ka = fetch(a.h, command(data_of(fields_of(a, b, true, n))), &first);
    EXPECT_EQ(first, 0x6100 | n) << +n;  // no Le: the key comes through GET RESPONSE
    ASSERT_EQ(ka.sw, 0x9000) << +n;
    Reply kb = agree(b, a, false, n);
    ASSERT_EQ(kb.sw, 0x9000) << +n;
    EXPECT_EQ(ka.data.size(), n);
    EXPECT_EQ(ka.data, kb.data) << +n;
    EXPECT_EQ(kb.data, expected_key(b, a, false, n)) << +n;
  }
  // The other way round: B the sponsor, checked against the computation from B's side.
  Reply kb = agree(b, a, true);
  Reply ka = agree(a, b, false);
  ASSERT_EQ(kb.sw, 0x9000);
  EXPECT_EQ(kb.data, ka.data);
  EXPECT_EQ(kb.data, expected_key(b, a, true, 16));
  // Both with pairs the test wrote, each side checked, and empty IDs (ENTL 0).
  Party c = written_party("C", Bytes());
  Party d = written_party("D", Bytes());
  Reply kc = agree(c, d, true, 32);
  ASSERT_EQ(kc.sw, 0x9000);
  EXPECT_EQ(kc.data, expected_key(c, d, true, 32));
  EXPECT_EQ(agree(d, c, false, 32).data, kc.data);
}

TEST_F(ChipAgreement, AnotherIdKeyOrRoleGivesAnotherKey) {
  Party a = written_party("A", random_bytes(16));
  Party b = written_party("B", random_bytes(18));
  Reply right = agree(b, a, false);
  ASSERT_EQ(right.sw, 0x9000);
  ASSERT_EQ(agree(a, b, true).data, right.data);
  Party a_id = a;
  a_id.id = flipped(a.id, 15);
  Party a_short = a;
  a_short.id = part(a.id, 0, 15);
  Party a_temp = a;
  a_temp.temp = openssl_pair();
  Party a_key = a;
  a_key.key = openssl_pair();
  struct Case {
    const char *what;
    const Party &own;
    const Party &peer;
    bool sponsor;
  };
  const Case cases[] = {
      {"the responder with a wrong sponsor ID", b, a_id, false},
      {"the responder with a shorter sponsor ID", b, a_short, false},
      {"the responder taking the sponsor's role", b, a, true},
      {"the sponsor taking the responder's role", a, b, false},
      {"another temporary key of the sponsor", b, a_temp, false},
      {"another static key of the sponsor", b, a_key, false},
  };
  for (const Case &k : cases) {
    Reply r = agree(k.own, k.peer, k.sponsor);
    ASSERT_EQ(r.sw, 0x9000) << k.what;
    EXPECT_EQ(r.data.size(), 16u) << k.what;
    EXPECT_NE(r.data, right.data) << k.what;
  }
}

TEST_F(ChipAgreement, TheResponderCommandOfIds16And18) {
  Party a = written_party("A", random_bytes(18));  // the sponsor
  Party b = written_party("B", random_bytes(16));
  Bytes data = data_of(fields_of(b, a, false));
  Bytes cmd = command(data);
  ASSERT_EQ(cmd.size(), 240u);
  EXPECT_EQ(HexText(part(cmd, 0, 14), true),
            "80420A0B0000E901001000120110");  // L 00E9; 01, 16, 18, responder, 16
  EXPECT_EQ(part(cmd, 14, 16), b.id);
  EXPECT_EQ(part(cmd, 30, 18), a.id);
  EXPECT_EQ(part(cmd, 48, 64), a.temp.pub);
  EXPECT_EQ(part(cmd, 112, 64), a.key.pub);
  EXPECT_EQ(part(cmd, 176, 32), part(b.temp.pub, 0, 32));
  EXPECT_EQ(part(cmd, 208, 32), b.temp.d);
  Reply r = fetch(b.h, cmd);
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, expected_key(b, a, false, 16));
  EXPECT_EQ(agree(a, b, true).data, r.data);
}

TEST_F(ChipAgreement, LengthsAndData) {
  Party a = written_party("A", random_bytes(16), "--max-apdu 65535");
  Party b = written_party("B", random_bytes(18));
  Fields good = fields_of(a, b, true);
  Bytes data = data_of(good);
  Pair kg = openssl_pair();
  // R' = k G and P' = -(x2-bar k) G: P' + x2-bar R' is the point at infinity, and so is U.
  Bn k = bn(kg.d);
  Bn order = bn(Hex(kOrder));
  Bn m(BN_new());
  BN_CTX *ctx = BN_CTX_new();
  ASSERT_EQ(BN_mod_mul(m.get(), x_bar(kg.pub).get(), k.get(), order.get(), ctx), 1);
  ASSERT_EQ(BN_sub(m.get(), order.get(), m.get()), 1);
  BN_CTX_free(ctx);
  Fields infinity = good;
  infinity.peer_temp = kg.pub;
  infinity.peer_pub = times_g(m.get());
  Fields tag = good;
  tag.tag = 0x02;
  Fields role = good;
  role.role = 0x02;
  Fields no_key = good;
  no_key.key_len = 0;
  Fields temp_off = good;
  temp_off.peer_temp = flipped(good.peer_temp, 63);
  Fields pub_off = good;
  pub_off.peer_pub = flipped(good.peer_pub, 63);
  Fields temp_zero = good;
  temp_zero.peer_temp = Bytes(64, 0);
  Fields x_wrong = good;
  x_wrong.own_temp_x = flipped(good.own_temp_x, 31);
  Fields d_zero = good;
  d_zero.own_temp_d = Bytes(32, 0);
  Fields d_order = good;
  d_order.own_temp_d = Hex(kOrder);
  Fields long_id = good;
  long_id.own_id = Bytes(8192, 'i');
  Fields longest_id = good;
  longest_id.own_id = Bytes(8191, 'i');
  struct Case {
    const char *what;
    Bytes cmd;
    uint16_t sw;
  };
  const Case cases[] = {
      {"one byte short", command(part(data, 0, data.size() - 1)), 0x6700},
      {"one byte over", command(cat(data, Bytes{0})), 0x6700},
      {"no data", Hex("80420A0B"), 0x6700},
      {"the fixed part alone", command(part(data, 0, 199)), 0x6700},
      {"less than the fixed part", command(Bytes(198, 0)), 0x6700},
      {"own ID length one more", command(flipped(data, 2)), 0x6700},
      {"peer ID length 256 more", command(flipped(data, 3)), 0x6700},
      {"with Le", cat(command(data), Hex("0010")), 0x6700},
      {"with Le 0000", cat(command(data), Hex("0000")), 0x6700},
      {"key length 0", command(data_of(no_key)), 0x6700},
      {"an ID of 8192 bytes", command(data_of(long_id)), 0x6700},
      {"tag 02", command(data_of(tag)), 0x6A80},
      {"role 02", command(data_of(role)), 0x6A80},
      {"peer temporary key off the curve", command(data_of(temp_off)), 0x6A80},
      {"peer public key off the curve", command(data_of(pub_off)), 0x6A80},
      {"peer temporary key all zero", command(data_of(temp_zero)), 0x6A80},
      {"own temporary X not that of d", command(data_of(x_wrong)), 0x6A80},
      {"own temporary d = 0", command(data_of(d_zero)), 0x6A80},
      {"own temporary d = n", command(data_of(d_order)), 0x6A80},
      {"U at infinity", command(data_of(infinity)), 0x6A80},
      {"P1 P2 name no files", command(data, "0C0D"), 0x6A82},
      {"P1 P2 the other way round", command(data, "0B0A"), 0x6981},
      {"P1 P2 both the public file", command(data, "0A0A"), 0x6981},
  };
  for (const Case &c : cases) {
    Reply r = send_apdu(a.h, c.cmd);
    EXPECT_EQ(r.sw, c.sw) << c.what;
    EXPECT_TRUE(r.data.empty()) << c.what;
    EXPECT_EQ(apdu(a.h, "00C0000010").sw, 0x6985) << c.what;  // nothing held back
  }
  // The longest ID that ENTL holds is taken; so is the short form.
  Reply r = fetch(a.h, command(data_of(longest_id)));
  EXPECT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, expected_key(Party{a.h, a.key, a.temp, longest_id.own_id}, b, true, 16));
  Bytes short_form = cat(cat(Hex("80420A0B"), u8(data.size())), data);
  EXPECT_EQ(fetch(a.h, short_form).data, expected_key(a, b, true, 16));
}

TEST_F(ChipAgreement, TheContainerPairNeedsTheUserPinAndAKey) {
  Party a = written_party("A", random_bytes(16));
  Party b = written_party("B", random_bytes(16));
  Bytes right = agree(a, b, true).data;
  ASSERT_EQ(right.size(), 16u);
  // After a reset: no PIN, and no temporary pair in the chip, which the command does not need.
  reset(a.h);
  to_container(a.h);
  EXPECT_EQ(agree(a, b, true).sw, 0x6982);
  EXPECT_EQ(apdu(a.h, "00C0000010").sw, 0x6985);
  EXPECT_NE(apdu(a.h, "0020000006000000000000").sw, 0x9000);
  EXPECT_EQ(agree(a, b, true).sw, 0x6982);
  ASSERT_EQ(verify_pin(a.h), 0x9000);
  EXPECT_EQ(agree(a, b, true).data, right);
  // The PIN of another application opens nothing in AD01.
  ASSERT_EQ(ext_auth(a.h), 0x9000);
  make_other_app(a.h);
  to_container(a.h);
  EXPECT_EQ(agree(a, b, true).sw, 0x6982);
  // Empty key files, in a container and in the MF; the MF scratch pair serves anyone.
  Party e{make_token("E"), openssl_pair(), openssl_pair(), random_bytes(16)};
  ASSERT_EQ(verify_pin(e.h), 0x9000);
  Bytes data = data_of(fields_of(e, b, true));
  EXPECT_EQ(send_apdu(e.h, command(data)).sw, 0x6A88);
  reset(e.h);
  EXPECT_EQ(send_apdu(e.h, command(data, "0506")).sw, 0x6A88);
  write_pair(e.h, "0005", "0006", e.key);
  Reply k = fetch(e.h, command(data, "0506"));
  EXPECT_EQ(k.sw, 0x9000);
  EXPECT_EQ(k.data, expected_key(e, b, true, 16));
}

TEST_F(ChipAgreement, TheKeyComesThroughGetResponseOnEveryKind) {
  struct Kind {
    const char *name;
    const char *options;
    int rounds;
  };
  const Kind kinds[] = {
      {"G1", "--get-response 1", 1},
      {"G3", "--get-response 3", 3},
      {"S", "--extended no", 1},
  };
  Party b = written_party("B", random_bytes(16));
  for (const Kind &kind : kinds) {
    Party a = written_party(kind.name, random_bytes(16), kind.options);
    Bytes data = data_of(fields_of(a, b, true));
    Bytes short_form = cat(cat(Hex("80420A0B"), u8(data.size())), data);
    Reply r = send_apdu(a.h, short_form);
    EXPECT_EQ(r.sw, 0x6110) << kind.name;
    EXPECT_TRUE(r.data.empty()) << kind.name;
    int rounds = 0;
    while (r.sw == 0x6110 && rounds++ < 5) r = apdu(a.h, "00C0000010");
    EXPECT_EQ(r.sw, 0x9000) << kind.name;
    EXPECT_EQ(r.data, expected_key(a, b, true, 16)) << kind.name;
    EXPECT_EQ(rounds, kind.rounds) << kind.name;
    EXPECT_EQ(apdu(a.h, "00C0000010").sw, 0x6985) << kind.name;
  }
  EXPECT_EQ(send_apdu(handles_.back(), command(Bytes(233, 0))).sw, 0x6700);  // no extended form
}

}  // namespace
