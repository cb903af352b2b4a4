// The chip's SM2 commands, with OpenSSL as the oracle: signatures and cipher texts go both ways
// between the chip and OpenSSL's SM2, the access conditions of container and scratch keys,
// private keys that never come out, the decryption orders, the temporary pair, and the lengths.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>

#include "chip_key_support.h"

namespace {

// The order n and the field prime p of the SM2 curve. The tests use them as bounds: r and s lie in
// 1 .. n-1, private keys in 1 .. n-2, and coordinates below p.
const char kOrder[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
const char kPrime[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";

// Pads on the left to 32 bytes. A number with leading zero bytes would otherwise come out shorter
// and shift whatever is appended after it.
Bytes bn_bytes(const BIGNUM *v) {
  Bytes b(32);
  EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
  return b;
}

// An OpenSSL SM2 key from X || Y and, when given, d.
Pkey sm2_key(const Bytes &pub, const Bytes &d = Bytes()) {
  // 04 marks an uncompressed point, the form in which OpenSSL takes X || Y.
  Bytes point = cat(Bytes{0x04}, pub);
  // Stays null when no d is given; that same test later selects between a public key and a key
  // pair.
  Bn priv(d.empty() ? nullptr : BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
  // The builder refers to point and priv instead of copying them, so both must live until
  // OSSL_PARAM_BLD_to_param has run.
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  if (priv) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY *key = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(
      EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params), 1);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(key);
}

struct Pair {
  Bytes pub;  // X || Y
  Bytes d;
};

Pair openssl_pair() {
  Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  // 65 bytes hold 04, X and Y; the leading 04 is dropped below, since the chip's commands use bare
  // X || Y.
  uint8_t point[65];
  size_t len = 0;
  EXPECT_EQ(
      EVP_PKEY_get_octet_string_param(k.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len),
      1);
  // Starting from null makes OpenSSL allocate the number, which is then ours to free.
  BIGNUM *d = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
  Pair p{Bytes(point + 1, point + 65), bn_bytes(d)};
  BN_clear_free(d);
  return p;
}

// d G, computed by OpenSSL.
Bytes public_of(const Bytes &d) {
  // Works out the public key independently of the chip, so that a d from the token can be checked
  // against its X || Y. d must be 32 bytes long.
  EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT *p = EC_POINT_new(g);
  Bn dn(BN_bin2bn(d.data(), 32, nullptr));
  Bn x(BN_new());
  Bn y(BN_new());
  EXPECT_EQ(EC_POINT_mul(g, p, dn.get(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EC_POINT_get_affine_coordinates(g, p, x.get(), y.get(), nullptr), 1);
  EC_POINT_free(p);
  EC_GROUP_free(g);
  return cat(bn_bytes(x.get()), bn_bytes(y.get()));
}

// e as an integer modulo n, in 32 bytes: what OpenSSL signs in its place.
Bytes reduced(const Bytes &e) {
  // The signature equation uses e modulo n only, so the reduced value has the same valid
  // signatures, and it fits the 32-byte digest OpenSSL expects. A 20-byte e comes back with 12
  // zero bytes in front, and e = n would give 32 zero bytes.
  Bn v(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr));
  BIGNUM *n = nullptr;
  BN_hex2bn(&n, kOrder);
  BN_CTX *ctx = BN_CTX_new();
  EXPECT_EQ(BN_nnmod(v.get(), v.get(), n, ctx), 1);
  BN_CTX_free(ctx);
  BN_free(n);
  return bn_bytes(v.get());
}

Bytes signature_der(const Bytes &rs) {
  ECDSA_SIG *sig = ECDSA_SIG_new();
  // The signature object takes over both numbers, so freeing sig frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
  unsigned char *der = nullptr;
  int len = i2d_ECDSA_SIG(sig, &der);
  // A failed encoding gives a negative length, which is turned into an empty result here.
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

// OpenSSL's SM2 verification of a 32-byte digest, taken as e.
bool openssl_verifies(const Bytes &pub, const Bytes &e32, const Bytes &rs) {
  Pkey key = sm2_key(pub);
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  Bytes der = signature_der(rs);
  // EVP_PKEY_verify returns 0 for a wrong signature and a negative value for other errors, so
  // comparing with 1 counts both as a refusal. No hash over an identity or the public key is
  // added: e32 is used as it stands.
  return EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e32.data(), e32.size()) == 1;
}

Bytes openssl_sign(const Pair &pair, const Bytes &e32) {
  Pkey key = sm2_key(pair.pub, pair.d);
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The longest encoding is 72 bytes: two integers of 33 bytes with two bytes of tag and length
  // each, inside a two-byte sequence header.
  uint8_t der[80];
  size_t len = sizeof der;
  EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), der, &len, e32.data(), e32.size()), 1);
  const unsigned char *p = der;
  ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  // DER integers vary in length, so r and s are brought back to 32 bytes each, the layout the chip
  // uses.
  Bytes rs = cat(bn_bytes(ECDSA_SIG_get0_r(sig)), bn_bytes(ECDSA_SIG_get0_s(sig)));
  ECDSA_SIG_free(sig);
  return rs;
}

// OpenSSL's SM2 cipher text is DER: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3,
// OCTET STRING C2 }. These convert it to and from C1 || C2 || C3.
void push_type(ASN1_SEQUENCE_ANY *seq, int type, void *value) {
  // Ownership moves along: the ASN1_TYPE takes the value and the stack takes the ASN1_TYPE, so
  // freeing the stack with ASN1_TYPE_free releases everything.
  ASN1_TYPE *t = ASN1_TYPE_new();
  ASN1_TYPE_set(t, type, value);
  sk_ASN1_TYPE_push(seq, t);
}

void push_integer(ASN1_SEQUENCE_ANY *seq, const Bytes &v) {
  // Passing through a number drops leading zero bytes, and the DER encoding adds one when the top
  // bit is set; copying the 32 bytes unchanged would not give a valid INTEGER in those cases.
  Bn b(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
  push_type(seq, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(b.get(), nullptr));
}

void push_octets(ASN1_SEQUENCE_ANY *seq, const Bytes &v) {
  ASN1_OCTET_STRING *o = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(o, v.data(), static_cast<int>(v.size()));
  push_type(seq, V_ASN1_OCTET_STRING, o);
}

Bytes cipher_der(const Bytes &c) {
  // C1 takes 64 bytes and C3 takes 32, the rest is C2; c must therefore hold at least 96 bytes. In
  // a 97-byte text C2 is byte 64 and C3 starts at 65.
  size_t n = c.size() - 96;
  ASN1_SEQUENCE_ANY *seq = sk_ASN1_TYPE_new_null();
  push_integer(seq, part(c, 0, 32));
  push_integer(seq, part(c, 32, 32));
  // C3 is pushed before C2, because the DER form has them in that order while the input has C2
  // first.
  push_octets(seq, part(c, 64 + n, 32));
  push_octets(seq, part(c, 64, n));
  unsigned char *der = nullptr;
  int len = i2d_ASN1_SEQUENCE_ANY(seq, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return out;
}

Bytes string_bytes(const ASN1_STRING *s) {
  return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

Bytes cipher_from_der(const Bytes &der) {
  // d2i moves the pointer it is given, so it works on a copy.
  const unsigned char *p = der.data();
  ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(seq, nullptr);
  if (seq == nullptr) return Bytes();
  Bytes c;
  // The coordinates are padded back to 32 bytes each; a short one would move C2 and C3 out of
  // place.
  for (int i = 0; i < 2; ++i) {
    Bn v(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr));
    c = cat(c, bn_bytes(v.get()));
  }
  Bytes c3 = string_bytes(sk_ASN1_TYPE_value(seq, 2)->value.octet_string);
  Bytes c2 = string_bytes(sk_ASN1_TYPE_value(seq, 3)->value.octet_string);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return cat(cat(c, c2), c3);
}

// C1 || C2 || C3 under pub, by OpenSSL.
Bytes openssl_encrypt(const Bytes &pub, const Bytes &m) {
  Pkey key = sm2_key(pub);
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The first call gives an upper bound for the DER length, the second the real one. Shorter
  // integers make the text shorter, hence the resize.
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, m.data(), m.size()), 1);
  Bytes der(len);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), der.data(), &len, m.data(), m.size()), 1);
  der.resize(len);
  return cipher_from_der(der);
}

// The plaintext of C1 || C2 || C3 by OpenSSL; false when OpenSSL refuses it.
bool openssl_decrypt(const Pair &pair, const Bytes &c, Bytes *m) {
  Pkey key = sm2_key(pair.pub, pair.d);
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  Bytes der = cipher_der(c);
  size_t len = 0;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1)
    return false;
  // m is set to len zero bytes before the second call, so after a refusal there it no longer holds
  // its old content.
  m->assign(len, 0);
  if (EVP_PKEY_decrypt(ctx.get(), m->data(), &len, der.data(), der.size()) != 1) return false;
  m->resize(len);
  return true;
}

// C1 || C2 || C3 to C1 || C3 || C2.
Bytes c3_first(const Bytes &c) {
  // With n bytes of C2, C3 moves from offset 64 + n to 64 and C2 from 64 to 96. c must have at
  // least 96 bytes.
  size_t n = c.size() - 96;
  return cat(cat(part(c, 0, 64), part(c, 64 + n, 32)), part(c, 64, n));
}

// Short form: header, Lc and data when there is data, Le when asked (0 for none).
Bytes short_cmd(const char *header, const Bytes &data, size_t le) {
  // Lc is one byte, so data may have at most 255 bytes. Since le 0 means that Le is left out, a
  // real Le of 00 has to be appended by the caller.
  Bytes c = Hex(header);
  if (!data.empty()) c = cat(cat(c, u8(data.size())), data);
  if (le != 0) c = cat(c, u8(le));
  return c;
}

// Extended form: header, 00, Lc in two bytes and data when there is data, Le in two bytes.
Bytes ext_cmd(const char *header, const Bytes &data, size_t le) {
  // The 00 after the header marks the extended form and is not repeated before Le. For 97 data
  // bytes and Le 1 the command is the header, 00 00 61, the data and 00 01.
  Bytes c = cat(Hex(header), Bytes{0x00});
  if (!data.empty()) c = cat(cat(c, u16(data.size())), data);
  if (le != 0) c = cat(c, u16(le));
  return c;
}

// The command helpers do not select anything: they act on whatever file is current, so a test must
// select the right key file first. Public key files serve read_public, verify and encrypt, private
// ones sign and decrypt. They return the status unchecked, so refusals can be tested with them
// too.
class ChipSm2 : public ChipKeyTest {
 protected:
  // A token with the MF scratch files 0005 and 0006 and an application AD01 (user PIN
  // kCardPin) holding a container DF11 with its four SM2 key files; DF11 is left current.
  void *make_token(const std::string &name, const std::string &options = "") {
    void *h = create_open(name, options);
    EXPECT_EQ(ext_auth(h), 0x9000);
    make_sm2_container(h);
    // P2 18 creates a public key file and 19 a private one; here they are 000C and 000D, the
    // second pair of the container.
    run_steps(h, {
                     {"80E000180E000C010000000000000000000000", 0x9000, ""},
                     {"80E000190A000D0101000001000000", 0x9000, ""},
                 });
    return h;
  }

  // The pair into the selected-by-name files of the current DF.
  void write_pair(void *h, const char *pub_fid, const char *priv_fid, const Pair &p) {
    // The private file is left current, so a public-key command afterwards needs a new select. A
    // failing ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_EQ(select(h, pub_fid), 0x9000);
    ASSERT_EQ(send_apdu(h, short_cmd("80362000", p.pub, 0)).sw, 0x9000);
    ASSERT_EQ(select(h, priv_fid), 0x9000);
    ASSERT_EQ(send_apdu(h, short_cmd("8036A001", p.d, 0)).sw, 0x9000);
  }

  Reply read_public(void *h) { return send_apdu(h, Hex("8034200040")); }
  Reply sign(void *h, const Bytes &e) { return send_apdu(h, short_cmd("803C4000", e, 0x40)); }
  uint16_t verify(void *h, const Bytes &e, const Bytes &rs) {
    Bytes data = cat(e, rs);
    // Lc is one byte in the short form, so it carries e up to 191 bytes (191 + 64 = 255); from 192
    // bytes on the extended form is needed.
    return send_apdu(h, data.size() <= 255 ? short_cmd("803E4000", data, 0)
                                           : ext_cmd("803E4000", data, 0))
        .sw;
  }
  // As the library frames them: extended, Le the length of the answer.
  Reply encrypt(void *h, const Bytes &m) {
    // The answer is C1 and C3, 96 bytes together, plus as many bytes as the message has.
    return send_apdu(h, ext_cmd("80384000", m, m.size() + 96));
  }
  Reply decrypt(void *h, const Bytes &c) {
    // c must be longer than 96 bytes: at 96 the Le would be 0 and be left out, and below that the
    // subtraction wraps.
    return send_apdu(h, ext_cmd("803A4000", c, c.size() - 96));
  }
};

TEST_F(ChipSm2, ChipSignaturesVerifyWithOpenSsl) {
  void *h = make_token("T");
  // A scratch pair from OpenSSL, and a container pair of the chip's own.
  Pair scratch = openssl_pair();
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  write_pair(h, "0005", "0006", scratch);
  to_container(h);
  ASSERT_EQ(verify_pin(h), 0x9000);
  // P1 is the public file's number with bit 40 set, P2 the private file's number: 4C and 0D fill
  // 000C and 000D.
  ASSERT_EQ(apdu(h, "80324C0D00").sw, 0x9000);
  ASSERT_EQ(select(h, "000C"), 0x9000);
  Reply container_pub = read_public(h);
  ASSERT_EQ(container_pub.sw, 0x9000);
  ASSERT_EQ(container_pub.data.size(), 64u);

  // e of any length is an integer: OpenSSL verifies the signature of e mod n in 32 bytes.
  for (size_t len : {32, 1, 20, 31, 33, 64, 255}) {
    Bytes e = random_bytes(len);
    // Selected anew in every round, because the end of the loop leaves the public file current.
    ASSERT_EQ(select(h, "000D"), 0x9000);
    Reply sig = sign(h, e);
    ASSERT_EQ(sig.sw, 0x9000) << len;
    ASSERT_EQ(sig.data.size(), 64u);
    // OpenSSL gets e mod n, while the chip was given e at its full length; agreement shows that
    // the chip reduces it in the same way.
    EXPECT_TRUE(openssl_verifies(container_pub.data, reduced(e), sig.data)) << len;
    EXPECT_FALSE(openssl_verifies(container_pub.data, reduced(flipped(e, 0)), sig.data)) << len;
    // The chip must accept its own signature too, and verifying needs the public file.
    ASSERT_EQ(select(h, "000C"), 0x9000);
    EXPECT_EQ(verify(h, e, sig.data), 0x9000) << len;
  }
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  ASSERT_EQ(select(h, "0006"), 0x9000);
  Bytes e = random_bytes(32);
  Reply a = sign(h, e);
  Reply b = sign(h, e);
  ASSERT_EQ(a.sw, 0x9000);
  EXPECT_NE(a.data, b.data);  // a fresh k each time
  EXPECT_TRUE(openssl_verifies(scratch.pub, e, a.data));
  EXPECT_TRUE(openssl_verifies(scratch.pub, e, b.data));
}

TEST_F(ChipSm2, OpenSslSignaturesVerifyOnTheChipAndAnyChangeFails) {
  void *h = make_token("T");
  Pair p = openssl_pair();
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  write_pair(h, "0005", "0006", p);
  ASSERT_EQ(select(h, "0005"), 0x9000);
  Bytes e = random_bytes(32);
  Bytes rs = openssl_sign(p, e);
  EXPECT_EQ(verify(h, e, rs), 0x9000);
  // These positions are the first and last bytes of r and of s, so a change at either end of both
  // halves is noticed.
  for (size_t at : {0, 31, 32, 63}) EXPECT_EQ(verify(h, e, flipped(rs, at)), 0x6A80) << at;
  EXPECT_EQ(verify(h, flipped(e, 5), rs), 0x6A80);
  // A zero byte at the end multiplies the integer by 256 and so makes a different e, unlike the
  // leading zero tried below.
  EXPECT_EQ(verify(h, cat(e, Bytes{0}), rs), 0x6A80);
  // Longer digests, in the short form and (200 bytes) in the extended one, stand for e mod n.
  for (size_t len : {100, 191, 200, 255}) {
    Bytes big = random_bytes(len);
    EXPECT_EQ(verify(h, big, openssl_sign(p, reduced(big))), 0x9000) << len;
  }
  // A leading zero byte leaves the integer as it is.
  EXPECT_EQ(verify(h, cat(Bytes{0}, e), rs), 0x9000);
  // r or s out of 1 .. n-1.
  Bytes n = Hex(kOrder);
  // r = n and s = 0 lie just outside the allowed range; they must be refused like any other bad
  // signature.
  EXPECT_EQ(verify(h, e, cat(n, part(rs, 32, 32))), 0x6A80);
  EXPECT_EQ(verify(h, e, cat(part(rs, 0, 32), Bytes(32, 0))), 0x6A80);
  // Another key does not verify it.
  write_pair(h, "0005", "0006", openssl_pair());
  ASSERT_EQ(select(h, "0005"), 0x9000);
  EXPECT_EQ(verify(h, e, rs), 0x6A80);
}

TEST_F(ChipSm2, ChipCipherTextsDecryptWithOpenSsl) {
  void *h = make_token("T");
  Pair p = openssl_pair();
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  write_pair(h, "0005", "0006", p);
  ASSERT_EQ(select(h, "0005"), 0x9000);
  // 31, 32 and 33 lie around the 32-byte output of the hash that makes the key stream, and 256 is
  // the longest message the command takes.
  for (size_t len : {1, 16, 31, 32, 33, 160, 255, 256}) {
    Bytes m = random_bytes(len);
    Reply c = encrypt(h, m);
    ASSERT_EQ(c.sw, 0x9000) << len;
    ASSERT_EQ(c.data.size(), len + 96) << len;
    Bytes plain;
    EXPECT_TRUE(openssl_decrypt(p, c.data, &plain)) << len;
    EXPECT_EQ(plain, m) << len;
    // Byte 64 is the first byte of C2. The change alters the plaintext, so it no longer matches C3
    // and OpenSSL has to refuse.
    EXPECT_FALSE(openssl_decrypt(p, flipped(c.data, 64), &plain)) << len;
  }
  Bytes m = random_bytes(16);
  // The same message must encrypt differently each time, since a fresh random number goes into
  // every cipher text.
  EXPECT_NE(encrypt(h, m).data, encrypt(h, m).data);
  // The short form is taken as well.
  Reply c = send_apdu(h, short_cmd("80384000", m, 16 + 96));
  ASSERT_EQ(c.sw, 0x9000);
  Bytes plain;
  EXPECT_TRUE(openssl_decrypt(p, c.data, &plain));
  EXPECT_EQ(plain, m);
}

TEST_F(ChipSm2, OpenSslCipherTextsDecryptOnTheChip) {
  void *h = make_token("T");
  Pair p = openssl_pair();
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  write_pair(h, "0005", "0006", p);
  ASSERT_EQ(select(h, "0006"), 0x9000);
  for (size_t len : {1, 32, 100, 256}) {
    Bytes m = random_bytes(len);
    // OpenSSL's result is reordered because this token, with default options, decrypts C1 || C3 ||
    // C2.
    Bytes c = c3_first(openssl_encrypt(p.pub, m));
    Reply r = decrypt(h, c);
    ASSERT_EQ(r.sw, 0x9000) << len;
    EXPECT_EQ(r.data, m) << len;
    // C3, C2 and C1 are each checked.
    EXPECT_EQ(decrypt(h, flipped(c, 64)).sw, 0x6A80) << len;
    EXPECT_EQ(decrypt(h, flipped(c, 96 + len - 1)).sw, 0x6A80) << len;
    EXPECT_EQ(decrypt(h, flipped(c, 63)).sw, 0x6A80) << len;
  }
  Bytes c = c3_first(openssl_encrypt(p.pub, random_bytes(20)));
  // The point (0, 0) is not on the curve, so a zeroed C1 must be refused.
  for (int i = 0; i < 64; ++i) c[i] = 0;
  EXPECT_EQ(decrypt(h, c).sw, 0x6A80);
  // The short form is taken as well; the answer is no more than the plaintext.
  Bytes m = random_bytes(40);
  Reply r = send_apdu(h, short_cmd("803A4000", c3_first(openssl_encrypt(p.pub, m)), 0xFF));
  EXPECT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, m);
}

TEST_F(ChipSm2, TheDecryptionOrderIsTheTokensKind) {
  struct Case {
    const char *name;
    const char *options;
    uint16_t new_order;
    uint16_t old_order;
  };
  const Case cases[] = {
      {"default", "", 0x9000, 0x6A80},
      {"new", "--sm2-order new", 0x9000, 0x6A80},
      {"old", "--sm2-order old", 0x6A80, 0x9000},
      {"both", "--sm2-order both", 0x9000, 0x9000},
  };
  Pair p = openssl_pair();
  for (const Case &k : cases) {
    void *h = make_token(k.name, k.options);
    ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
    write_pair(h, "0005", "0006", p);
    ASSERT_EQ(select(h, "0006"), 0x9000);
    // At 32 bytes C2 is as long as C3, so the two orders differ merely in which block is which; at
    // 1 and 97 bytes the boundaries move as well.
    for (size_t len : {1, 32, 97}) {
      Bytes m = random_bytes(len);
      Bytes c = openssl_encrypt(p.pub, m);
      Reply as_new = decrypt(h, c3_first(c));
      Reply as_old = decrypt(h, c);
      EXPECT_EQ(as_new.sw, k.new_order) << k.name << " " << len;
      EXPECT_EQ(as_old.sw, k.old_order) << k.name << " " << len;
      // A refused decryption must not return any plaintext along with its status.
      EXPECT_EQ(as_new.data, as_new.sw == 0x9000 ? m : Bytes()) << k.name;
      EXPECT_EQ(as_old.data, as_old.sw == 0x9000 ? m : Bytes()) << k.name;
    }
  }
  EXPECT_NE(run_tool("create X --sm2-order sideways"), 0);
}

TEST_F(ChipSm2, ContainerKeysNeedTheUserPinOfTheirApplication) {
  void *h = make_token("T");
  Pair p = openssl_pair();
  Bytes e = random_bytes(32);
  Bytes c = c3_first(openssl_encrypt(p.pub, random_bytes(16)));
  // No PIN verified (the external authentication grants nothing here).
  run_steps(h, {
                   {"80324C0D00", 0x6982, ""},
                   {"80324A0B00", 0x6982, ""},
                   {"00A4020002000C", 0x9000, ""},
                   {"8034200040", 0x6A88, ""},
               });
  EXPECT_EQ(send_apdu(h, short_cmd("80362000", p.pub, 0)).sw, 0x6982);
  ASSERT_EQ(select(h, "000D"), 0x9000);
  EXPECT_EQ(send_apdu(h, short_cmd("8036A001", p.d, 0)).sw, 0x6982);
  // 000D is empty at this point, but the answer is 6982 and not 6A88, so the access check comes
  // before the look for a key. Once the PIN is verified the same command gives 6A88.
  EXPECT_EQ(sign(h, e).sw, 0x6982);
  EXPECT_EQ(decrypt(h, c).sw, 0x6982);
  EXPECT_EQ(verify_pin(h), 0x9000);  // sent while a container file is current
  EXPECT_EQ(sign(h, e).sw, 0x6A88);  // allowed now, but no key yet
  write_pair(h, "000A", "000B", p);
  ASSERT_EQ(apdu(h, "80324C0D00").sw, 0x9000);
  ASSERT_EQ(select(h, "000C"), 0x9000);
  // Kept for the end of the test, where 000D signs again after the reset.
  Bytes sign_pub = read_public(h).data;

  // After a reset: public keys serve anyone, private keys need the PIN again.
  reset(h);
  to_container(h);
  ASSERT_EQ(select(h, "000D"), 0x9000);
  EXPECT_EQ(sign(h, e).sw, 0x6982);
  ASSERT_EQ(select(h, "000B"), 0x9000);
  EXPECT_EQ(decrypt(h, c).sw, 0x6982);
  // This would have replaced the pair in 000A and 000B; the read below shows that the old public
  // key is still there.
  EXPECT_EQ(apdu(h, "80324A0B00").sw, 0x6982);
  ASSERT_EQ(select(h, "000A"), 0x9000);
  EXPECT_EQ(read_public(h).data, p.pub);
  EXPECT_EQ(encrypt(h, random_bytes(8)).sw, 0x9000);
  EXPECT_EQ(verify(h, e, openssl_sign(p, e)), 0x9000);
  // Using a public key needs no PIN, but overwriting one does.
  EXPECT_EQ(send_apdu(h, short_cmd("80362000", p.pub, 0)).sw, 0x6982);
  // A wrong PIN opens nothing; the right one, sent with the container DF current, opens it.
  EXPECT_EQ(apdu(h, "0020000006000000000000").sw, 0x63C2);
  ASSERT_EQ(select(h, "000B"), 0x9000);
  EXPECT_EQ(decrypt(h, c).sw, 0x6982);
  to_container(h);
  EXPECT_EQ(verify_pin(h), 0x9000);
  ASSERT_EQ(select(h, "000B"), 0x9000);
  EXPECT_EQ(decrypt(h, c).sw, 0x9000);
  // Any private key file signs and decrypts.
  Reply sig = sign(h, e);
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_TRUE(openssl_verifies(p.pub, e, sig.data));
  ASSERT_EQ(select(h, "000D"), 0x9000);
  Reply s2 = sign(h, e);
  ASSERT_EQ(s2.sw, 0x9000);
  EXPECT_TRUE(openssl_verifies(sign_pub, e, s2.data));

  // The PIN of another application opens none of AD01's containers.
  ASSERT_EQ(ext_auth(h), 0x9000);
  make_other_app(h);
  to_container(h);
  ASSERT_EQ(select(h, "000D"), 0x9000);
  // AD01's PIN was verified earlier in this test, yet after the other application has been set up
  // its private key is refused again.
  EXPECT_EQ(sign(h, e).sw, 0x6982);
}

TEST_F(ChipSm2, TheMfScratchFilesAndTheTemporaryPairNeedNothing) {
  void *h = make_token("T");
  reset(h);  // no PIN, no external authentication
  Pair p = openssl_pair();
  write_pair(h, "0005", "0006", p);
  Bytes e = random_bytes(32);
  Reply sig = sign(h, e);
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_TRUE(openssl_verifies(p.pub, e, sig.data));
  Bytes m = random_bytes(24);
  Reply plain = decrypt(h, c3_first(openssl_encrypt(p.pub, m)));
  EXPECT_EQ(plain.sw, 0x9000);
  EXPECT_EQ(plain.data, m);
  // A pair generated into the MF files.
  ASSERT_EQ(apdu(h, "8032450600").sw, 0x9000);
  ASSERT_EQ(select(h, "0005"), 0x9000);
  Reply pub = read_public(h);
  ASSERT_EQ(pub.sw, 0x9000);
  // The generated pair must have replaced the one written before, or the signature check below
  // would prove nothing about generation.
  EXPECT_NE(pub.data, p.pub);
  ASSERT_EQ(select(h, "0006"), 0x9000);
  sig = sign(h, e);
  EXPECT_TRUE(openssl_verifies(pub.data, e, sig.data));
  // The temporary pair, generated with a container DF current.
  to_container(h);
  EXPECT_EQ(apdu(h, "8032C08000").sw, 0x9000);
}

TEST_F(ChipSm2, PrivateKeysAreNeverReadable) {
  void *h = make_token("T");
  ASSERT_EQ(verify_pin(h), 0x9000);
  ASSERT_EQ(apdu(h, "80324C0D00").sw, 0x9000);
  Pair p = openssl_pair();
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  write_pair(h, "0005", "0006", p);
  for (const char *fid : {"0006", "0005"}) {
    ASSERT_EQ(select(h, fid), 0x9000);
    // READ BINARY is refused on the public key file as well, so key files cannot be read as plain
    // data by either length.
    run_steps(h, {{"00B0000020", 0x6981, ""}, {"00B0000000", 0x6981, ""}});
  }
  ASSERT_EQ(select(h, "0006"), 0x9000);
  // The read command for public keys is refused on a private file in both the short and the
  // extended form. A wrong Le or P1 is reported first, as 6700 and 6A86.
  run_steps(h, {{"8034200040", 0x6982, ""},
                {"8034200020", 0x6700, ""},
                {"80342000000040", 0x6982, ""},
                {"8034A00120", 0x6A86, ""}});
  to_container(h);
  ASSERT_EQ(select(h, "000D"), 0x9000);
  run_steps(h, {{"8034200040", 0x6982, ""}, {"00B0000020", 0x6981, ""}});
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  EXPECT_EQ(out.find(HexText(p.d, true)), std::string::npos) << out;
  // The first eight bytes of the public key are enough to notice if the tool printed key values at
  // all.
  EXPECT_EQ(out.find(HexText(part(p.pub, 0, 8), true)), std::string::npos) << out;
}

TEST_F(ChipSm2, WrittenKeysAreCheckedAndARefusalKeepsTheOldKey) {
  void *h = make_token("T");
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  Pair p = openssl_pair();
  write_pair(h, "0005", "0006", p);
  Bytes n = Hex(kOrder);
  // n ends in 23, so taking 1 or 2 from the last byte gives n - 1 and n - 2 without a borrow.
  Bytes n_minus = n;
  n_minus[31] -= 1;  // n - 1
  Bytes n_minus2 = n;
  n_minus2[31] -= 2;
  Bytes off_curve = flipped(p.pub, 63);  // Y changed
  struct Case {
    const char *what;
    const char *fid;
    const char *header;
    Bytes value;
    uint16_t sw;
  };
  // A coordinate must be below p, so X = p is refused and not read as 0. d = n - 1 is refused
  // because signing needs the inverse of 1 + d modulo n, and there 1 + d is 0.
  const Case cases[] = {
      {"off the curve", "0005", "80362000", off_curve, 0x6A80},
      {"all zero", "0005", "80362000", Bytes(64, 0), 0x6A80},
      {"X = p", "0005", "80362000", cat(Hex(kPrime), part(p.pub, 32, 32)), 0x6A80},
      {"d = 0", "0006", "8036A001", Bytes(32, 0), 0x6A80},
      {"d = n - 1", "0006", "8036A001", n_minus, 0x6A80},
      {"d = n", "0006", "8036A001", n, 0x6A80},
      {"d = FF..FF", "0006", "8036A001", Bytes(32, 0xFF), 0x6A80},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(select(h, k.fid), 0x9000);
    EXPECT_EQ(send_apdu(h, short_cmd(k.header, k.value, 0)).sw, k.sw) << k.what;
  }
  // After all the refused writes both files must still hold p, shown by reading the public key and
  // by a signature that verifies under it.
  ASSERT_EQ(select(h, "0005"), 0x9000);
  EXPECT_EQ(read_public(h).data, p.pub);
  ASSERT_EQ(select(h, "0006"), 0x9000);
  Bytes e = random_bytes(32);
  EXPECT_TRUE(openssl_verifies(p.pub, e, sign(h, e).data));
  // The ends of 1 .. n-2 are keys.
  for (const Bytes &d : {Bytes(31, 0), n_minus2}) {
    Bytes key = d.size() == 32 ? d : cat(d, Bytes{1});
    ASSERT_EQ(send_apdu(h, short_cmd("8036A001", key, 0)).sw, 0x9000);
    // The public file still belongs to p, so the matching public key is computed from d by
    // OpenSSL.
    EXPECT_TRUE(openssl_verifies(public_of(key), e, sign(h, e).data));
  }
}

TEST_F(ChipSm2, EachCommandTakesOnlyItsKindOfKeyFile) {
  void *h = make_token("T");
  Bytes e = random_bytes(32);
  Bytes sig(64, 1);
  // 97 bytes is the shortest cipher text that passes the length check, so the answers below depend
  // on the file and not on the length.
  Bytes c(97, 1);
  // Empty key files.
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  ASSERT_EQ(select(h, "0006"), 0x9000);
  EXPECT_EQ(sign(h, e).sw, 0x6A88);
  EXPECT_EQ(decrypt(h, c).sw, 0x6A88);
  ASSERT_EQ(select(h, "0005"), 0x9000);
  EXPECT_EQ(verify(h, e, sig), 0x6A88);
  EXPECT_EQ(encrypt(h, e).sw, 0x6A88);
  EXPECT_EQ(read_public(h).sw, 0x6A88);
  // Both files are filled first, so that the 6981 answers below are due to the kind of file and
  // not to a missing key.
  write_pair(h, "0005", "0006", openssl_pair());
  // The public file for private-key commands and the other way round.
  ASSERT_EQ(select(h, "0005"), 0x9000);
  EXPECT_EQ(sign(h, e).sw, 0x6981);
  EXPECT_EQ(decrypt(h, c).sw, 0x6981);
  // On the wrong file a bad length still gives 6700, while a good one gives 6981: the length is
  // checked before the file. The all-zero public key further down gets 6981 and not 6A80, so the
  // file is checked before the value.
  EXPECT_EQ(send_apdu(h, short_cmd("8036A001", Bytes(31, 0x00), 0)).sw, 0x6700);
  EXPECT_EQ(send_apdu(h, short_cmd("8036A001", cat(Bytes(31, 0), Bytes{1}), 0)).sw, 0x6981);
  ASSERT_EQ(select(h, "0006"), 0x9000);
  EXPECT_EQ(verify(h, e, sig), 0x6981);
  EXPECT_EQ(encrypt(h, e).sw, 0x6981);
  EXPECT_EQ(send_apdu(h, short_cmd("80362000", Bytes(64, 0), 0)).sw, 0x6981);
  // An EF, and no file at all.
  ASSERT_EQ(ext_auth(h), 0x9000);
  ASSERT_EQ(apdu(h, "80E000030D01010010000000000000000000").sw, 0x9000);
  EXPECT_EQ(sign(h, e).sw, 0x6981);
  EXPECT_EQ(read_public(h).sw, 0x6981);
  // Selecting the MF leaves no file current, which has a status of its own, 6986.
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  EXPECT_EQ(sign(h, e).sw, 0x6986);
  EXPECT_EQ(verify(h, e, sig), 0x6986);
  EXPECT_EQ(read_public(h).sw, 0x6986);
  // Generation names two key files of the current DF.
  run_steps(h, {
                   {"8032450500", 0x6981, ""},
                   {"8032460600", 0x6981, ""},
                   {"8032450700", 0x6A82, ""},
                   {"8032410600", 0x6A82, ""},
                   {"80324C0D00", 0x6A82, ""},
                   {"8032050600", 0x6A86, ""},
                   {"8032850600", 0x6A86, ""},
                   {"8032C08100", 0x6A86, ""},
               });
}

TEST_F(ChipSm2, LengthsAndParameters) {
  void *h = make_token("T");
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  Pair p = openssl_pair();
  write_pair(h, "0005", "0006", p);
  Bytes e = random_bytes(32);
  struct Case {
    const char *what;
    const char *fid;
    Bytes cmd;
    uint16_t sw;
  };
  // Each row breaks one rule of a command that is otherwise in order, mostly by a single step.
  // Verifying 64 bytes leaves nothing for e and 320 leaves 256, one more than allowed. Encrypting
  // 32 bytes needs Le 128, so 127 is too short, and a cipher text of 353 bytes would hold a
  // 257-byte message.
  const Case cases[] = {
      {"sign without data", "0006", Hex("803C400040"), 0x6700},
      {"sign without Le", "0006", short_cmd("803C4000", e, 0), 0x6700},
      {"sign with Le 3F", "0006", short_cmd("803C4000", e, 0x3F), 0x6700},
      {"sign of 256 bytes", "0006", ext_cmd("803C4000", Bytes(256, 1), 64), 0x6700},
      {"sign with P1 00", "0006", short_cmd("803C0000", e, 0x40), 0x6A86},
      {"sign with P2 01", "0006", short_cmd("803C4001", e, 0x40), 0x6A86},
      {"verify of 64 bytes", "0005", short_cmd("803E4000", Bytes(64, 1), 0), 0x6700},
      {"verify with Le", "0005", short_cmd("803E4000", Bytes(96, 1), 0x40), 0x6700},
      {"verify of 320 bytes", "0005", ext_cmd("803E4000", Bytes(320, 1), 0), 0x6700},
      {"verify with P1 00", "0005", short_cmd("803E0000", Bytes(96, 1), 0), 0x6A86},
      {"encrypt without data", "0005", Hex("8038400000"), 0x6700},
      {"encrypt of 257 bytes", "0005", ext_cmd("80384000", Bytes(257, 1), 353), 0x6700},
      {"encrypt with a short Le", "0005", ext_cmd("80384000", e, 127), 0x6700},
      {"encrypt without Le", "0005", ext_cmd("80384000", e, 0), 0x6700},
      {"encrypt with P1 00", "0005", ext_cmd("80380000", e, 128), 0x6A86},
      {"decrypt of 96 bytes", "0006", ext_cmd("803A4000", Bytes(96, 1), 1), 0x6700},
      {"decrypt of 353 bytes", "0006", ext_cmd("803A4000", Bytes(353, 1), 257), 0x6700},
      {"decrypt with a short Le", "0006", ext_cmd("803A4000", Bytes(128, 1), 31), 0x6700},
      {"decrypt without Le", "0006", ext_cmd("803A4000", Bytes(128, 1), 0), 0x6700},
      {"decrypt with P2 01", "0006", ext_cmd("803A4001", Bytes(128, 1), 32), 0x6A86},
      {"write a public key of 63 bytes", "0005", short_cmd("80362000", Bytes(63, 1), 0), 0x6700},
      {"write a public key with Le", "0005", short_cmd("80362000", p.pub, 0x40), 0x6700},
      {"write a private key of 33 bytes", "0006", short_cmd("8036A001", Bytes(33, 1), 0), 0x6700},
      {"write with P1P2 20 01", "0005", short_cmd("80362001", p.pub, 0), 0x6A86},
      {"read with Le 3F", "0005", Hex("803420003F"), 0x6700},
      {"read with data", "0005", Hex("80342000 01 00 40"), 0x6700},
      {"read the temporary key with Le 1F", "0005", Hex("803400011F"), 0x6700},
      {"read with P2 02", "0005", Hex("8034000240"), 0x6A86},
      {"generate with data", "0005", Hex("8032C080 01 00"), 0x6700},
      {"generate with Le 40", "0005", Hex("8032C08040"), 0x6700},
  };
  for (const Case &k : cases) {
    // Selected for every row, as the rows switch between the public and the private file.
    ASSERT_EQ(select(h, k.fid), 0x9000);
    Reply r = send_apdu(h, k.cmd);
    EXPECT_EQ(r.sw, k.sw) << k.what;
    EXPECT_TRUE(r.data.empty()) << k.what;
  }
  // The largest of each.
  ASSERT_EQ(select(h, "0006"), 0x9000);
  Bytes big = random_bytes(255);
  Reply sig = sign(h, big);
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_TRUE(openssl_verifies(p.pub, reduced(big), sig.data));
  Bytes m = random_bytes(256);
  Reply plain = decrypt(h, c3_first(openssl_encrypt(p.pub, m)));
  EXPECT_EQ(plain.sw, 0x9000);
  EXPECT_EQ(plain.data, m);
  ASSERT_EQ(select(h, "0005"), 0x9000);
  // One byte of e is the least that passes the length check, so this reaches the signature check
  // and fails there with 6A80.
  EXPECT_EQ(verify(h, Bytes{0x01}, Bytes(64, 1)), 0x6A80);
  EXPECT_EQ(encrypt(h, m).data.size(), 352u);
}

TEST_F(ChipSm2, ExtendedFormsAndNeverMoreThanLe) {
  void *h = make_token("T");
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  Pair p = openssl_pair();
  Bytes e = random_bytes(32);
  // 3E write, 2E read, 4E sign; a larger Le gives the same answer.
  ASSERT_EQ(select(h, "0005"), 0x9000);
  EXPECT_EQ(send_apdu(h, ext_cmd("80362000", p.pub, 0)).sw, 0x9000);
  ASSERT_EQ(select(h, "0006"), 0x9000);
  EXPECT_EQ(send_apdu(h, ext_cmd("8036A001", p.d, 0)).sw, 0x9000);
  Reply sig = send_apdu(h, ext_cmd("803C4000", e, 0x0100));
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_EQ(sig.data.size(), 64u);
  EXPECT_TRUE(openssl_verifies(p.pub, e, sig.data));
  // short_cmd leaves Le out for 0, so the 00 is appended by hand.
  sig = send_apdu(h, cat(short_cmd("803C4000", e, 0), Bytes{0x00}));  // Le 00: up to 256
  EXPECT_EQ(sig.data.size(), 64u);
  ASSERT_EQ(select(h, "0005"), 0x9000);
  // These are an extended Le of 64, an extended Le of 0000 and a short Le of 00. The last two
  // stand for the maximum, and the answer is still just 64 bytes.
  for (const char *cmd : {"80342000 000040", "80342000 000000", "8034200000"}) {
    Reply r = apdu(h, cmd);
    EXPECT_EQ(r.sw, 0x9000) << cmd;
    EXPECT_EQ(r.data, p.pub) << cmd;
  }
  // The encryption as the library frames it: 80 38 40 00 00 00 20, the data, then Le 00 80.
  Bytes m = random_bytes(32);
  Reply c = send_apdu(h, cat(cat(Hex("80384000000020"), m), Hex("0080")));
  ASSERT_EQ(c.sw, 0x9000);
  EXPECT_EQ(c.data.size(), 128u);
  // A 97-byte cipher text: 80 3A 40 00 00 00 61, C1, C3, C2, then 00 01.
  Bytes one = random_bytes(1);
  Bytes c1c3c2 = c3_first(openssl_encrypt(p.pub, one));
  ASSERT_EQ(select(h, "0006"), 0x9000);
  Reply r = send_apdu(h, cat(cat(Hex("803A4000000061"), c1c3c2), Hex("0001")));
  EXPECT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, one);
  // A very large Le must not lengthen the answer: one byte of plaintext comes back.
  r = send_apdu(h, ext_cmd("803A4000", c1c3c2, 0xFFFF));
  EXPECT_EQ(r.data, one);
  // A token without extended lengths refuses them and takes the short forms.
  void *s = make_token("S", "--extended no");
  ASSERT_EQ(apdu(s, "00A4000000").sw, 0x9000);
  write_pair(s, "0005", "0006", p);
  // The same 97-byte cipher text fails in the extended form and works in the short one, so the
  // form is what is refused.
  EXPECT_EQ(send_apdu(s, ext_cmd("803A4000", c1c3c2, 1)).sw, 0x6700);
  EXPECT_EQ(send_apdu(s, short_cmd("803A4000", c1c3c2, 1)).data, one);
  // Nor does a command longer than MaxApduLen pass.
  void *t = make_token("M", "--max-apdu 300");
  ASSERT_EQ(apdu(t, "00A4000000").sw, 0x9000);
  write_pair(t, "0005", "0006", p);
  Bytes long_m = random_bytes(256);
  // The cipher text alone has 352 bytes, above the limit of 300. The 190-byte message below gives
  // 286, and with 4 header, 3 Lc and 2 Le bytes the command is 295 bytes long and passes.
  EXPECT_EQ(send_apdu(t, ext_cmd("803A4000", c3_first(openssl_encrypt(p.pub, long_m)), 256)).sw,
            0x6700);
  Bytes m190 = random_bytes(190);
  EXPECT_EQ(send_apdu(t, ext_cmd("803A4000", c3_first(openssl_encrypt(p.pub, m190)), 190)).data,
            m190);
}

TEST_F(ChipSm2, ResponsesComeThroughGetResponseOnThatKind) {
  void *h = create_open("G", "--get-response 1");
  // This kind of token announces its data with 61xx, so the challenge has to be fetched with GET
  // RESPONSE and the external authentication is done step by step here.
  ASSERT_EQ(apdu(h, "0084000008").sw, 0x6108);
  Reply c = apdu(h, "00C0000008");
  const uint8_t key[8] = ZERB_EXT_AUTH_KEY_INIT;
  uint8_t crypt[8];
  test_des(key, c.data.data(), crypt, true);
  ASSERT_EQ(send_apdu(h, cat(Hex("0082000008"), Bytes(crypt, crypt + 8))).sw, 0x9000);
  run_steps(h, {{"80E000180E0005010000000000000000000000", 0x9000, ""},
                {"80E000190A00060100000000000000", 0x9000, ""}});
  Pair p = openssl_pair();
  write_pair(h, "0005", "0006", p);
  Bytes e = random_bytes(32);
  // The low byte of 61xx is the number of bytes waiting: 40 for the 64-byte signature, and 64 for
  // the 100 bytes of plaintext below.
  EXPECT_EQ(sign(h, e).sw, 0x6140);
  Reply sig = apdu(h, "00C0000040");
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_TRUE(openssl_verifies(p.pub, e, sig.data));
  Bytes m = random_bytes(100);
  EXPECT_EQ(decrypt(h, c3_first(openssl_encrypt(p.pub, m))).sw, 0x6164);
  EXPECT_EQ(apdu(h, "00C0000064").data, m);
}

TEST_F(ChipSm2, TheTemporaryPairLastsUntilTheResetAndTheNextGeneration) {
  void *h = make_token("T");
  run_steps(h, {{"8034000040", 0x6985, ""}, {"8034000120", 0x6985, ""}});
  ASSERT_EQ(apdu(h, "8032C08000").sw, 0x9000);
  Reply pub = apdu(h, "8034000040");
  // P2 01 reads the private half. Unlike the keys in files, the temporary pair gives out its d.
  Reply d = apdu(h, "8034000120");
  ASSERT_EQ(pub.sw, 0x9000);
  ASSERT_EQ(d.sw, 0x9000);
  ASSERT_EQ(d.data.size(), 32u);
  EXPECT_EQ(public_of(d.data), pub.data);
  // Another handle sees the same chip; generating again replaces the pair.
  void *other = open("T");
  // The pair belongs to the token and not to the handle, so a generation through one handle
  // changes what the other one reads.
  EXPECT_EQ(apdu(other, "8034000120").data, d.data);
  ASSERT_EQ(apdu(other, "8032C08000").sw, 0x9000);
  Reply d2 = apdu(h, "8034000120");
  EXPECT_NE(d2.data, d.data);
  EXPECT_EQ(public_of(d2.data), apdu(h, "8034000040").data);
  // The pair is not one of the key files.
  ASSERT_EQ(select(h, "000C"), 0x9000);
  EXPECT_EQ(read_public(h).sw, 0x6A88);
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  EXPECT_NE(out.find("temporary SM2 pair: present"), std::string::npos) << out;
  // The tool reports that a pair is present but must not print its private half.
  EXPECT_EQ(out.find(HexText(d2.data, true)), std::string::npos) << out;
  reset(h);
  run_steps(h, {{"8034000040", 0x6985, ""}, {"8034000120", 0x6985, ""}});
}

TEST_F(ChipSm2, KeysOutliveTheHandleAndShowTellsWhichFilesHoldOne) {
  void *h = make_token("T");
  ASSERT_EQ(verify_pin(h), 0x9000);
  ASSERT_EQ(apdu(h, "80324C0D00").sw, 0x9000);
  ASSERT_EQ(select(h, "000C"), 0x9000);
  Bytes pub = read_public(h).data;
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  // The deeper indentation belongs to the files inside the container. The generation above filled
  // 000C and 000D only, so 000A and 000B must still be shown as empty.
  for (const char *line :
       {"        000A SM2 public key file, empty\n", "        000B SM2 private key file, empty\n",
        "        000C SM2 public key file, holds a key\n",
        "        000D SM2 private key file, holds a key\n", "  0005 SM2 public key file, empty\n",
        "SM2 decryption order: C1 || C3 || C2 (new)\n", "temporary SM2 pair: none\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find(HexText(part(pub, 0, 8), true)), std::string::npos) << out;
  ASSERT_EQ(token_lib().close_port(h), 0x9000);
  // The handle was closed by hand above, so it is taken off the fixture's list, where it would
  // otherwise stay as a stale entry.
  handles_.clear();
  void *again = open("T");
  to_container(again);
  // The stored key is there again through the new handle, and the PIN is verified before it is
  // used.
  ASSERT_EQ(verify_pin(again), 0x9000);
  ASSERT_EQ(select(again, "000D"), 0x9000);
  Bytes e = random_bytes(32);
  EXPECT_TRUE(openssl_verifies(pub, e, sign(again, e).data));
  create("O", "--sm2-order old");
  ASSERT_EQ(run_tool("show O", &out), 0);
  EXPECT_NE(out.find("SM2 decryption order: C1 || C2 || C3 (old)"), std::string::npos) << out;
}

}  // namespace
