// The chip's RSA commands, with OpenSSL as the oracle: raw private and public operations with a
// caller's key and with pairs generated on the chip, the temporary pair, the access conditions of
// container and scratch keys, private parts that never come out, the lengths, and both sizes.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

#include "chip_key_support.h"

namespace {

struct BnCtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Bytes bn_bytes(const BIGNUM *v, size_t width) {
  Bytes b(width);
  EXPECT_EQ(BN_bn2binpad(v, b.data(), static_cast<int>(width)), static_cast<int>(width));
  return b;
}

// A random number of k bytes below 2^(8k - 8), so below any modulus of 8k bits.
Bytes random_below(size_t k) {
  Bytes b(k);
  EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(k)), 1);
  b[0] = 0;
  return b;
}

// An RSA key as the chip's commands carry it: e in 4 bytes, n in k, the CRT parts in k / 2,
// most significant byte first; with OpenSSL's key when OpenSSL made it.
struct RsaKey {
  size_t k = 0;
  Bytes e, n, p, q, qinv, dp, dq;
  Pkey pkey;
};

Bytes key_param(const EVP_PKEY *key, const char *name, size_t width) {
  BIGNUM *v = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &v), 1);
  Bytes b = bn_bytes(v, width);
  BN_clear_free(v);
  return b;
}

RsaKey openssl_key(size_t k) {
  RsaKey key;
  key.k = k;
  key.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(8 * k)));
  EXPECT_NE(key.pkey, nullptr);
  const EVP_PKEY *pk = key.pkey.get();
  key.e = key_param(pk, OSSL_PKEY_PARAM_RSA_E, 4);
  key.n = key_param(pk, OSSL_PKEY_PARAM_RSA_N, k);
  key.p = key_param(pk, OSSL_PKEY_PARAM_RSA_FACTOR1, k / 2);
  key.q = key_param(pk, OSSL_PKEY_PARAM_RSA_FACTOR2, k / 2);
  key.dp = key_param(pk, OSSL_PKEY_PARAM_RSA_EXPONENT1, k / 2);
  key.dq = key_param(pk, OSSL_PKEY_PARAM_RSA_EXPONENT2, k / 2);
  key.qinv = key_param(pk, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k / 2);
  return key;
}

// OpenSSL's public key from n and e.
Pkey public_key(const Bytes &n, const Bytes &e) {
  Bn nb = bn(n);
  Bn eb = bn(e);
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, nb.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, eb.get());
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *key = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params), 1);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(key);
}

// OpenSSL's raw (RSA_NO_PADDING) operations: the public one, the private one as a decryption
// and as a signature.
enum class Raw { kEncrypt, kDecrypt, kSign };

Bytes openssl_raw(EVP_PKEY *key, Raw op, const Bytes &in) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  int init = op == Raw::kEncrypt   ? EVP_PKEY_encrypt_init(ctx.get())
             : op == Raw::kDecrypt ? EVP_PKEY_decrypt_init(ctx.get())
                                   : EVP_PKEY_sign_init(ctx.get());
  EXPECT_EQ(init, 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  Bytes out(in.size());
  size_t len = out.size();
  int rc = op == Raw::kEncrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &len, in.data(), in.size())
           : op == Raw::kDecrypt
               ? EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size())
               : EVP_PKEY_sign(ctx.get(), out.data(), &len, in.data(), in.size());
  EXPECT_EQ(rc, 1);
  out.resize(len);
  return out;
}

// The commands as the library frames them: short for 1024 bits, extended where a number is 256
// bytes; numbers least significant byte first both ways.
Bytes with_data(const char *header, const Bytes &data, bool le) {
  Bytes c = Hex(header);
  if (data.size() <= 255) {
    c = cat(cat(c, Bytes{static_cast<uint8_t>(data.size())}), data);
    if (le) c.push_back(static_cast<uint8_t>(data.size()));
    return c;
  }
  c = cat(cat(cat(c, Bytes{0x00}), u16(data.size())), data);
  return le ? cat(c, u16(data.size())) : c;
}

Bytes read_cmd(uint8_t p1, uint8_t p2, size_t le) {
  Bytes c = {0x80, 0xD8, p1, p2};
  return le <= 255 ? cat(c, Bytes{static_cast<uint8_t>(le)}) : cat(cat(c, Bytes{0x00}), u16(le));
}

class ChipRsa : public ChipKeyTest {
 protected:
  // A token with the MF scratch files 0001 to 0004 and an application AD01 (user PIN
  // kCardPin) holding the container DF11 with 1024-bit key files 001A to 001D and DF12 with
  // 2048-bit ones; DF11 is left current.
  void *make_token(const std::string &name, const std::string &options = "") {
    void *h = create_open(name, options);
    EXPECT_EQ(ext_auth(h), 0x9000);
    run_steps(h, {
                     {"80E000100E0001000000000000000000000000", 0x9000, ""},
                     {"80E000110A00020000000000000000", 0x9000, ""},
                     {"80E000100E0003010000000000000000000000", 0x9000, ""},
                     {"80E000110A00040100000000000000", 0x9000, ""},
                 });
    make_app(h);
    run_steps(h, {{"80E000010DDF121C0000000000000100000F", 0x9000, ""}});
    container_files(h, "01");
    run_steps(h, {{"00A4000000", 0x9000, ""},
                  {"00A4010002AD01", 0x9000, ""},
                  {"80E000010DDF111C0000000000000100000F", 0x9000, ""}});
    container_files(h, "00");
    return h;
  }

  // 001A to 001D in the current DF, of the size byte given.
  void container_files(void *h, const std::string &size) {
    for (const char *fid : {"1A", "1C"})
      EXPECT_EQ(apdu(h, "80E000100E00" + std::string(fid) + size + "0000000000000000000000").sw,
                0x9000);
    for (const char *fid : {"1B", "1D"})
      EXPECT_EQ(apdu(h, "80E000110A00" + std::string(fid) + size + "01000001000000").sw, 0x9000);
  }

  uint16_t write_part(void *h, const char *header, const Bytes &value) {
    return send_apdu(h, with_data(header, reversed(value), false)).sw;
  }

  // The key into the named files of the current DF, as the library loads a caller's key.
  void write_key(void *h, const char *pub_fid, const char *priv_fid, const RsaKey &key) {
    ASSERT_EQ(select(h, pub_fid), 0x9000);
    ASSERT_EQ(write_part(h, "80D22001", key.e), 0x9000);
    ASSERT_EQ(write_part(h, "80D22002", key.n), 0x9000);
    ASSERT_EQ(select(h, priv_fid), 0x9000);
    const Bytes *parts[] = {&key.p, &key.q, &key.qinv, &key.dp, &key.dq};
    const char *headers[] = {"80D2A003", "80D2A004", "80D2A005", "80D2A006", "80D2A007"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(write_part(h, headers[i], *parts[i]), 0x9000) << i;
  }

  // A raw operation (80 F8 private, 80 F6 public) on the selected file, in host byte order.
  Reply op(void *h, const char *header, const Bytes &in) {
    Reply r = send_apdu(h, with_data(header, reversed(in), true));
    r.data = reversed(r.data);
    return r;
  }
  Reply private_op(void *h, const Bytes &in) { return op(h, "80F84000", in); }
  Reply public_op(void *h, const Bytes &in) { return op(h, "80F64000", in); }

  // A part of the selected public file (P1 20) or of the temporary pair (P1 00), host order.
  Reply read_part(void *h, uint8_t p1, uint8_t p2, size_t le) {
    Reply r = send_apdu(h, read_cmd(p1, p2, le));
    r.data = reversed(r.data);
    return r;
  }
};

// The MF scratch files of each size, as the library uses them for a caller's key.
struct Size {
  size_t k;
  const char *pub;
  const char *priv;
};
const Size kSizes[] = {{128, "0001", "0002"}, {256, "0003", "0004"}};

TEST_F(ChipRsa, RawOperationsWithACallersKeyEqualOpenSsl) {
  void *h = make_token("T");
  reset(h);  // the scratch files need neither PIN nor external authentication
  for (const Size &s : kSizes) {
    RsaKey key = openssl_key(s.k);
    write_key(h, s.pub, s.priv, key);
    Bn n1(BN_dup(bn(key.n).get()));
    BN_sub_word(n1.get(), 1);
    std::vector<Bytes> inputs = {Bytes(s.k, 0), cat(Bytes(s.k - 1, 0), Bytes{1}),
                                 bn_bytes(n1.get(), s.k)};
    for (int i = 0; i < 6; ++i) inputs.push_back(random_below(s.k));
    for (const Bytes &x : inputs) {
      ASSERT_EQ(select(h, s.priv), 0x9000);
      Reply y = private_op(h, x);
      ASSERT_EQ(y.sw, 0x9000) << s.k;
      EXPECT_EQ(HexText(y.data, true), HexText(openssl_raw(key.pkey.get(), Raw::kDecrypt, x), true))
          << s.k;
      EXPECT_EQ(HexText(y.data, true), HexText(openssl_raw(key.pkey.get(), Raw::kSign, x), true))
          << s.k;
      ASSERT_EQ(select(h, s.pub), 0x9000);
      Reply z = public_op(h, x);
      ASSERT_EQ(z.sw, 0x9000) << s.k;
      EXPECT_EQ(HexText(z.data, true), HexText(openssl_raw(key.pkey.get(), Raw::kEncrypt, x), true))
          << s.k;
      EXPECT_EQ(HexText(public_op(h, y.data).data, true), HexText(x, true)) << s.k;
    }
    // Another key in the same files gives other results.
    Bytes x = random_below(s.k);
    ASSERT_EQ(select(h, s.priv), 0x9000);
    Bytes before = private_op(h, x).data;
    write_key(h, s.pub, s.priv, openssl_key(s.k));
    ASSERT_EQ(select(h, s.priv), 0x9000);
    EXPECT_NE(private_op(h, x).data, before) << s.k;
  }
}

TEST_F(ChipRsa, ContainerPairsAreGeneratedOnTheChip) {
  struct Case {
    const char *df;
    const char *generate;
    const char *pub;
    const char *priv;
    size_t k;
  };
  const Case cases[] = {
      {"DF11", "80D01C1D00", "001C", "001D", 128},
      {"DF11", "80D01A1B00", "001A", "001B", 128},
      {"DF12", "80D05C1D00", "001C", "001D", 256},
      {"DF12", "80D05A1B00", "001A", "001B", 256},
  };
  void *h = make_token("T");
  ASSERT_EQ(verify_pin(h), 0x9000);
  for (const Case &c : cases) {
    to_container(h, c.df);
    ASSERT_EQ(apdu(h, c.generate).sw, 0x9000) << c.generate;
    ASSERT_EQ(select(h, c.pub), 0x9000);
    Reply e = read_part(h, 0x20, 0x01, 4);
    Reply n = read_part(h, 0x20, 0x02, c.k);
    ASSERT_EQ(e.sw, 0x9000);
    ASSERT_EQ(n.sw, 0x9000);
    EXPECT_EQ(HexText(e.data, true), "00010001");
    ASSERT_EQ(n.data.size(), c.k);
    EXPECT_EQ(BN_num_bits(bn(n.data).get()), static_cast<int>(8 * c.k)) << c.generate;
    EXPECT_TRUE(BN_is_odd(bn(n.data).get()));
    // The private operation is the inverse of OpenSSL's public one with the key read out.
    Pkey pub = public_key(n.data, e.data);
    ASSERT_EQ(select(h, c.priv), 0x9000);
    for (int i = 0; i < 3; ++i) {
      Bytes x = random_below(c.k);
      Reply y = private_op(h, x);
      ASSERT_EQ(y.sw, 0x9000) << c.generate;
      EXPECT_EQ(HexText(openssl_raw(pub.get(), Raw::kEncrypt, y.data), true), HexText(x, true))
          << c.generate;
    }
    ASSERT_EQ(select(h, c.pub), 0x9000);
    Bytes x = random_below(c.k);
    EXPECT_EQ(HexText(public_op(h, x).data, true),
              HexText(openssl_raw(pub.get(), Raw::kEncrypt, x), true));
    // Generating again gives another pair.
    ASSERT_EQ(apdu(h, c.generate).sw, 0x9000);
    EXPECT_NE(read_part(h, 0x20, 0x02, c.k).data, n.data) << c.generate;
  }
}

TEST_F(ChipRsa, TheTemporaryPairIsConsistentAndLastsUntilTheReset) {
  void *h = make_token("T");
  for (uint8_t p2 = 1; p2 <= 7; ++p2) EXPECT_EQ(read_part(h, 0x00, p2, 4).sw, 0x6985) << int(p2);
  reset(h);
  to_container(h);  // generated with a container current and no PIN
  BnCtx ctx(BN_CTX_new());
  for (const char *gen : {"80D0808000", "80D0C08000"}) {
    ASSERT_EQ(apdu(h, gen).sw, 0x9000) << gen;
    size_t k = gen[4] == '8' ? 128 : 256;
    // In the order and with the lengths that the library reads them.
    Reply n = read_part(h, 0x00, 0x02, k);
    Reply e = read_part(h, 0x00, 0x01, 4);
    Bytes parts[5];  // p, q, qinv, dp, dq
    for (uint8_t p2 = 3; p2 <= 7; ++p2) {
      Reply r = read_part(h, 0x00, p2, k / 2);
      ASSERT_EQ(r.sw, 0x9000) << gen << " " << int(p2);
      ASSERT_EQ(r.data.size(), k / 2);
      parts[p2 - 3] = r.data;
    }
    ASSERT_EQ(n.sw, 0x9000);
    ASSERT_EQ(e.sw, 0x9000);
    EXPECT_EQ(HexText(e.data, true), "00010001");
    Bn nb = bn(n.data), eb = bn(e.data), p = bn(parts[0]), q = bn(parts[1]);
    Bn qinv = bn(parts[2]), dp = bn(parts[3]), dq = bn(parts[4]);
    EXPECT_EQ(BN_num_bits(nb.get()), static_cast<int>(8 * k));
    // p q = n, e d = 1 mod lcm(p - 1, q - 1), dp and dq are d mod p - 1 and q - 1, qinv q = 1
    // mod p.
    Bn t(BN_new()), p1(BN_dup(p.get())), q1(BN_dup(q.get())), g(BN_new()), lambda(BN_new());
    Bn d(BN_new());
    ASSERT_EQ(BN_mul(t.get(), p.get(), q.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(t.get(), nb.get()), 0) << gen;
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    ASSERT_EQ(BN_gcd(g.get(), p1.get(), q1.get(), ctx.get()), 1);
    ASSERT_EQ(BN_mul(t.get(), p1.get(), q1.get(), ctx.get()), 1);
    ASSERT_EQ(BN_div(lambda.get(), nullptr, t.get(), g.get(), ctx.get()), 1);
    ASSERT_NE(BN_mod_inverse(d.get(), eb.get(), lambda.get(), ctx.get()), nullptr) << gen;
    ASSERT_EQ(BN_mod_mul(t.get(), eb.get(), d.get(), lambda.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(t.get())) << gen;
    ASSERT_EQ(BN_nnmod(t.get(), d.get(), p1.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(t.get(), dp.get()), 0) << gen;
    ASSERT_EQ(BN_nnmod(t.get(), d.get(), q1.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(t.get(), dq.get()), 0) << gen;
    ASSERT_EQ(BN_mod_mul(t.get(), qinv.get(), q.get(), p.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(t.get())) << gen;
    // A larger Le pads the number with zeros; a smaller one is refused.
    Reply padded = send_apdu(h, read_cmd(0x00, 0x03, k));
    ASSERT_EQ(padded.sw, 0x9000);
    EXPECT_EQ(HexText(padded.data, true), HexText(cat(reversed(parts[0]), Bytes(k / 2, 0)), true));
    EXPECT_EQ(read_part(h, 0x00, 0x03, k / 2 - 1).sw, 0x6700);
    EXPECT_EQ(read_part(h, 0x00, 0x02, k - 1).sw, 0x6700);
    EXPECT_EQ(read_part(h, 0x00, 0x01, 3).sw, 0x6700);
    EXPECT_EQ(read_part(h, 0x00, 0x08, k).sw, 0x6A86);
  }
  // Another handle sees the same pair; generating again replaces it; the reset ends it.
  void *other = open("T");
  Bytes n = read_part(h, 0x00, 0x02, 256).data;
  EXPECT_EQ(read_part(other, 0x00, 0x02, 256).data, n);
  ASSERT_EQ(apdu(other, "80D0C08000").sw, 0x9000);
  EXPECT_NE(read_part(h, 0x00, 0x02, 256).data, n);
  ASSERT_EQ(apdu(other, "80D0808000").sw, 0x9000);
  EXPECT_EQ(read_part(h, 0x00, 0x04, 64).data.size(), 64u);
  EXPECT_EQ(read_part(h, 0x00, 0x04, 65).data.size(), 65u);
  // The pair is none of the key files.
  ASSERT_EQ(select(h, "001C"), 0x9000);
  EXPECT_EQ(read_part(h, 0x20, 0x02, 128).sw, 0x6A88);
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  EXPECT_NE(out.find("temporary RSA pair: 1024 bits\n"), std::string::npos) << out;
  reset(h);
  EXPECT_EQ(read_part(h, 0x00, 0x02, 128).sw, 0x6985);
  ASSERT_EQ(run_tool("show T", &out), 0);
  EXPECT_NE(out.find("temporary RSA pair: none\n"), std::string::npos) << out;
}

TEST_F(ChipRsa, LengthsAndInputsNotBelowTheModulus) {
  void *h = make_token("T");
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  for (const Size &s : kSizes) {
    RsaKey key = openssl_key(s.k);
    write_key(h, s.pub, s.priv, key);
    Bytes n_wire = reversed(key.n);
    Bn above(BN_dup(bn(key.n).get()));  // n + 1 is no input either
    BN_add_word(above.get(), 1);
    Bytes big = bn_bytes(above.get(), s.k);
    for (const char *file : {s.pub, s.priv}) {
      ASSERT_EQ(select(h, file), 0x9000);
      const char *header = file == s.pub ? "80F64000" : "80F84000";
      struct Case {
        Bytes command;
        uint16_t sw;
      };
      Bytes x = reversed(random_below(s.k));
      Bytes h4 = Hex(header);
      const Case cases[] = {
          {with_data(header, Bytes(x.begin(), x.end() - 1), true), 0x6700},
          {with_data(header, cat(x, Bytes{0}), true), 0x6700},
          {with_data(header, Bytes(1, 0x01), true), 0x6700},
          {with_data(header, x, false), 0x6700},
          {s.k == 128 ? cat(cat(cat(h4, Bytes{0x80}), x), Bytes{0x7F})
                      : cat(cat(cat(h4, Hex("000100")), x), u16(255)),
           0x6700},
          {s.k == 128 ? cat(h4, Bytes{0x80}) : cat(h4, Hex("000100")), 0x6700},
          {with_data(header, n_wire, true), 0x6A80},
          {with_data(header, reversed(big), true), 0x6A80},
          {with_data(header, Bytes(s.k, 0xFF), true), 0x6A80},
          {s.k == 128 ? cat(cat(cat(h4, Bytes{0x80}), x), Bytes{0x00})
                      : cat(cat(cat(h4, Hex("000100")), x), u16(0)),
           0x9000},
      };
      for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Reply r = send_apdu(h, cases[i].command);
        EXPECT_EQ(r.sw, cases[i].sw) << file << " case " << i;
        EXPECT_EQ(r.data.size(), r.sw == 0x9000 ? s.k : 0u) << file << " case " << i;
      }
    }
    // Parts of the wrong width for the file's size.
    ASSERT_EQ(select(h, s.pub), 0x9000);
    EXPECT_EQ(write_part(h, "80D22001", Bytes(3, 1)), 0x6700);
    EXPECT_EQ(write_part(h, "80D22002", Bytes(s.k == 128 ? 256 : 128, 0xC1)), 0x6700);
    EXPECT_EQ(write_part(h, "80D22002", Bytes(s.k - 1, 0xC1)), 0x6700);
    ASSERT_EQ(select(h, s.priv), 0x9000);
    EXPECT_EQ(write_part(h, "80D2A003", Bytes(s.k / 2 + 1, 0xC1)), 0x6700);
    EXPECT_EQ(send_apdu(h, cat(with_data("80D2A003", key.p, false), Bytes{0x00})).sw, 0x6700);
    // The key is untouched by the refused writes.
    Bytes in = random_below(s.k);
    EXPECT_EQ(HexText(private_op(h, in).data, true),
              HexText(openssl_raw(key.pkey.get(), Raw::kDecrypt, in), true));
  }
}

TEST_F(ChipRsa, ContainerKeysNeedTheUserPinOfTheirApplication) {
  void *h = make_token("T");
  RsaKey key = openssl_key(128);
  Bytes x = random_below(128);
  // No PIN verified (the external authentication grants nothing here).
  run_steps(h, {{"80D01C1D00", 0x6982, ""}, {"80D01A1B00", 0x6982, ""}});
  ASSERT_EQ(select(h, "001A"), 0x9000);
  EXPECT_EQ(write_part(h, "80D22001", key.e), 0x6982);
  EXPECT_EQ(write_part(h, "80D22002", key.n), 0x6982);
  EXPECT_EQ(read_part(h, 0x20, 0x02, 128).sw, 0x6A88);
  ASSERT_EQ(select(h, "001B"), 0x9000);
  EXPECT_EQ(write_part(h, "80D2A003", key.p), 0x6982);
  EXPECT_EQ(private_op(h, x).sw, 0x6982);
  EXPECT_EQ(verify_pin(h), 0x9000);        // sent while a container file is current
  EXPECT_EQ(private_op(h, x).sw, 0x6A88);  // allowed now, but no key yet
  write_key(h, "001A", "001B", key);
  ASSERT_EQ(apdu(h, "80D01C1D00").sw, 0x9000);
  EXPECT_EQ(HexText(private_op(h, x).data, true),
            HexText(openssl_raw(key.pkey.get(), Raw::kDecrypt, x), true));

  // After a reset: public keys serve anyone, private keys need the PIN again.
  reset(h);
  to_container(h);
  ASSERT_EQ(select(h, "001B"), 0x9000);
  EXPECT_EQ(private_op(h, x).sw, 0x6982);
  ASSERT_EQ(select(h, "001D"), 0x9000);
  EXPECT_EQ(private_op(h, x).sw, 0x6982);
  EXPECT_EQ(apdu(h, "80D01C1D00").sw, 0x6982);
  ASSERT_EQ(select(h, "001A"), 0x9000);
  EXPECT_EQ(read_part(h, 0x20, 0x02, 128).data, key.n);
  EXPECT_EQ(HexText(public_op(h, x).data, true),
            HexText(openssl_raw(key.pkey.get(), Raw::kEncrypt, x), true));
  EXPECT_EQ(write_part(h, "80D22001", key.e), 0x6982);
  // A wrong PIN opens nothing; the right one does.
  EXPECT_EQ(apdu(h, "0020000006000000000000").sw, 0x63C2);
  ASSERT_EQ(select(h, "001B"), 0x9000);
  EXPECT_EQ(private_op(h, x).sw, 0x6982);
  EXPECT_EQ(verify_pin(h), 0x9000);
  EXPECT_EQ(private_op(h, x).sw, 0x9000);

  // The PIN of another application opens none of AD01's containers.
  ASSERT_EQ(ext_auth(h), 0x9000);
  make_other_app(h);
  to_container(h);
  ASSERT_EQ(select(h, "001B"), 0x9000);
  EXPECT_EQ(private_op(h, x).sw, 0x6982);
  EXPECT_EQ(apdu(h, "80D01C1D00").sw, 0x6982);
  // The MF's scratch files and the temporary pair still need nothing.
  run_steps(h,
            {{"80D0808000", 0x9000, ""}, {"00A4000000", 0x9000, ""}, {"80D0010200", 0x9000, ""}});
  ASSERT_EQ(select(h, "0002"), 0x9000);
  EXPECT_EQ(private_op(h, x).sw, 0x9000);
}

TEST_F(ChipRsa, PrivatePartsAreNeverReadable) {
  void *h = make_token("T");
  ASSERT_EQ(verify_pin(h), 0x9000);
  ASSERT_EQ(apdu(h, "80D01C1D00").sw, 0x9000);
  RsaKey key = openssl_key(128);
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  write_key(h, "0001", "0002", key);
  for (const char *fid : {"0002", "0001"}) {
    ASSERT_EQ(select(h, fid), 0x9000);
    run_steps(h, {{"00B0000020", 0x6981, ""}, {"00B0000000", 0x6981, ""}});
  }
  ASSERT_EQ(select(h, "0002"), 0x9000);
  run_steps(h, {{"80D8200104", 0x6982, ""},
                {"80D8200280", 0x6982, ""},
                {"80D8200340", 0x6A86, ""},
                {"80D8A00340", 0x6A86, ""},
                {"80D8200740", 0x6A86, ""}});
  to_container(h);
  ASSERT_EQ(select(h, "001D"), 0x9000);
  run_steps(h, {{"80D8200280", 0x6982, ""}, {"00B0000020", 0x6981, ""}});
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  for (const Bytes *part : {&key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
    EXPECT_EQ(out.find(HexText(Bytes(part->begin(), part->begin() + 8), true)), std::string::npos);
    EXPECT_EQ(out.find(HexText(reversed(*part), true).substr(0, 16)), std::string::npos);
  }
}

TEST_F(ChipRsa, FilesSizesAndFraming) {
  void *h = make_token("T");
  ASSERT_EQ(verify_pin(h), 0x9000);
  run_steps(h, {
                   // The size asked for must be the files' size.
                   {"80D05C1D00", 0x6981, ""},
                   {"80D01C1B00", 0x9000, ""},
                   // Missing files, files of another kind, and the P1 / P2 forms.
                   {"80D01E1F00", 0x6A82, ""},
                   {"80D01A1C00", 0x6981, ""},
                   {"80D01B1A00", 0x6981, ""},
                   {"80D0818000", 0x6A86, ""},
                   {"80D0808100", 0x6A86, ""},
                   {"80D01C1D", 0x9000, ""},
                   {"80D01C1D0101", 0x6700, ""},
                   {"80D01C1D0000", 0x6700, ""},
               });
  // No file selected, and files of another kind.
  to_container(h);
  EXPECT_EQ(read_part(h, 0x20, 0x01, 4).sw, 0x6986);
  Bytes x = reversed(random_below(128));
  EXPECT_EQ(send_apdu(h, with_data("80F84000", x, true)).sw, 0x6986);
  ASSERT_EQ(select(h, "001C"), 0x9000);
  EXPECT_EQ(send_apdu(h, with_data("80F84000", x, true)).sw, 0x6981);
  EXPECT_EQ(send_apdu(h, with_data("80F44000", x, true)).sw, 0x6D00);
  EXPECT_EQ(write_part(h, "80D2A003", Bytes(64, 1)), 0x6981);
  EXPECT_EQ(write_part(h, "80D22003", Bytes(64, 1)), 0x6A86);
  EXPECT_EQ(write_part(h, "80D22000", Bytes(4, 1)), 0x6A86);
  EXPECT_EQ(send_apdu(h, with_data("80F84100", x, true)).sw, 0x6A86);
  EXPECT_EQ(send_apdu(h, with_data("80F64001", x, true)).sw, 0x6A86);
  ASSERT_EQ(select(h, "001D"), 0x9000);
  EXPECT_EQ(send_apdu(h, with_data("80F64000", x, true)).sw, 0x6981);
  EXPECT_EQ(write_part(h, "80D22001", Bytes(4, 1)), 0x6981);
  EXPECT_EQ(write_part(h, "80D2A002", Bytes(128, 1)), 0x6A86);
  // A file written in part holds no key until every part is in.
  RsaKey key = openssl_key(128);
  ASSERT_EQ(apdu(h, "00A4000000").sw, 0x9000);
  ASSERT_EQ(select(h, "0002"), 0x9000);
  for (const char *header : {"80D2A003", "80D2A004", "80D2A005", "80D2A006"})
    ASSERT_EQ(write_part(h, header, key.p), 0x9000);
  EXPECT_EQ(send_apdu(h, with_data("80F84000", x, true)).sw, 0x6A88);
  ASSERT_EQ(select(h, "0001"), 0x9000);
  ASSERT_EQ(write_part(h, "80D22002", key.n), 0x9000);
  EXPECT_EQ(read_part(h, 0x20, 0x01, 4).sw, 0x6A88);
  EXPECT_EQ(read_part(h, 0x20, 0x02, 128).data, key.n);
  EXPECT_EQ(send_apdu(h, with_data("80F64000", x, true)).sw, 0x6A88);
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  for (const char *line : {"  0001 RSA public key file, 1024 bits, partly written\n",
                           "  0002 RSA private key file, 1024 bits, partly written\n",
                           "  0003 RSA public key file, 2048 bits, empty\n",
                           "        001C RSA public key file, 1024 bits, holds a key\n",
                           "        001B RSA private key file, 1024 bits, holds a key\n",
                           "        001A RSA public key file, 1024 bits, empty\n",
                           "        001D RSA private key file, 1024 bits, holds a key\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // The creation data name 1024 or 2048 bits and nothing else.
  ASSERT_EQ(ext_auth(h), 0x9000);
  run_steps(h, {{"80E000100E0007020000000000000000000000", 0x6A80, ""},
                {"80E000110A00080200000000000000", 0x6A80, ""},
                {"80E000110A00080100000000000000", 0x9000, ""}});
}

TEST_F(ChipRsa, TheShortFormServes1024BitsOnAShortOnlyToken) {
  void *h = make_token("S", "--extended no");
  reset(h);
  run_steps(h, {{"80D0010200", 0x9000, ""}, {"80D0430400", 0x9000, ""}});
  ASSERT_EQ(select(h, "0001"), 0x9000);
  Reply n = read_part(h, 0x20, 0x02, 128);
  ASSERT_EQ(n.sw, 0x9000);
  Pkey pub = public_key(n.data, read_part(h, 0x20, 0x01, 4).data);
  ASSERT_EQ(select(h, "0002"), 0x9000);
  Bytes x = random_below(128);
  Reply y = private_op(h, x);
  ASSERT_EQ(y.sw, 0x9000);
  EXPECT_EQ(HexText(openssl_raw(pub.get(), Raw::kEncrypt, y.data), true), HexText(x, true));
  // 2048 bits need the extended form, which this token refuses.
  ASSERT_EQ(select(h, "0003"), 0x9000);
  EXPECT_EQ(read_part(h, 0x20, 0x02, 256).sw, 0x6700);
  ASSERT_EQ(select(h, "0004"), 0x9000);
  EXPECT_EQ(private_op(h, random_below(256)).sw, 0x6700);
}

}  // namespace
