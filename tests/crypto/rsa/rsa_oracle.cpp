/*
 * Turns RSA keys into fixed-width byte strings and back, and runs OpenSSL's EVP operations on them
 * to give tests results to compare with. Generated and decoded keys both pass through KeyOf, which
 * sets the width of each number. Signing, decryption and the raw private operation start from the
 * DER kept in the key, while the public operations rebuild a key from modulus and exponent alone;
 * all of them end in Operate. The hand-made DER is put together without OpenSSL. Many failures
 * surface as gtest expectations, so the calls belong inside a running test.
 */
#include "rsa_oracle.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace {

// The deleters are types, not function pointers, so the owning pointers below can be built from a
// raw pointer alone.
struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM *p) const { BN_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Leading zeros fill the number up to len, so values of one kind compare byte for byte: 65537 in 4
// bytes is 00 01 00 01. A number too large for len fails the expectation.
Bytes Padded(const BIGNUM *bn, size_t len) {
  Bytes out(len);
  EXPECT_EQ(BN_bn2binpad(bn, out.data(), static_cast<int>(len)), static_cast<int>(len));
  return out;
}

Bytes Param(EVP_PKEY *pkey, const char *name, size_t len) {
  // A null bn makes OpenSSL allocate the number, which then belongs to this function and has to be
  // freed here.
  BIGNUM *bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1) << name;
  const Bytes out = Padded(bn, len);
  BN_free(bn);
  return out;
}

RsaOracleKey KeyOf(EVP_PKEY *pkey) {
  RsaOracleKey key;
  key.bits = static_cast<uint32_t>(EVP_PKEY_get_bits(pkey));
  // Rounded up to whole bytes: 1024 bits give k = 128, hence 64 bytes for each prime and CRT
  // number.
  const size_t k = (key.bits + 7) / 8;
  key.n = Param(pkey, OSSL_PKEY_PARAM_RSA_N, k);
  key.e = Param(pkey, OSSL_PKEY_PARAM_RSA_E, 4);
  key.d = Param(pkey, OSSL_PKEY_PARAM_RSA_D, k);
  key.p = Param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, k / 2);
  key.q = Param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, k / 2);
  key.dp = Param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, k / 2);
  key.dq = Param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, k / 2);
  key.qinv = Param(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k / 2);
  // With a null pointer i2d_PrivateKey allocates the buffer itself, so it goes back through
  // OPENSSL_free once copied.
  unsigned char *der = nullptr;
  const int len = i2d_PrivateKey(pkey, &der);
  EXPECT_GT(len, 0);
  key.der.assign(der, der + len);
  OPENSSL_free(der);
  return key;
}

// Only key.der counts here: changing key.d or key.p in a test does not change what the private
// operations compute. The result is null when OpenSSL cannot decode the DER.
Pkey PrivateKey(const RsaOracleKey &key) {
  // The decoder advances the pointer it is given, so it gets a local copy.
  const unsigned char *p = key.der.data();
  return Pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key.der.size())));
}

Pkey PublicKey(const Bytes &n, const Bytes &e) {
  Bn bn_n(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
  Bn bn_e(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr));
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get());
  // The builder holds only pointers to the pushed numbers until this call, so bn_n and bn_e must
  // live at least this long.
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params), 1);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(pkey);
}

using Init = int (*)(EVP_PKEY_CTX *);
using Run = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);

// One EVP_PKEY operation with a padding mode; false when OpenSSL refuses it.
bool Operate(EVP_PKEY *pkey, Init init, Run run, int padding, const Bytes &in, Bytes *out) {
  Ctx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  if (!ctx || init(ctx.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
  // The first run, without an output buffer, only asks for the largest possible size; the second
  // does the work and sets the real one. Decrypting 16 bytes under a 1024-bit key reserves 128
  // bytes and ends with 16, hence the final resize. When the second run fails, out has already
  // been overwritten.
  size_t len = 0;
  if (run(ctx.get(), nullptr, &len, in.data(), in.size()) != 1) return false;
  out->assign(len, 0);
  if (run(ctx.get(), out->data(), &len, in.data(), in.size()) != 1) return false;
  out->resize(len);
  return true;
}

// The last len bytes of a right-aligned field: for len 128 in a field of 256, bytes 128 to 255.
// len must not exceed field_len.
Bytes Numbers(const uint8_t *field, size_t field_len, size_t len) {
  return Bytes(field + field_len - len, field + field_len);
}

}  // namespace

RsaOracleKey Oracle_NewRsaKey(uint32_t bits, uint32_t e) {
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)), 1);
  Bn exponent(BN_new());
  EXPECT_EQ(BN_set_word(exponent.get(), e), 1);
  // The set1 call copies the exponent, so the local number is still freed here.
  EXPECT_EQ(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()), 1);
  EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &pkey), 1);
  Pkey owned(pkey);
  return KeyOf(owned.get());
}

// The same bits and index give the same key throughout the process, and another index gives a
// separately generated one. References stay valid as the cache grows, because a std::map does not
// move its elements on insertion.
const RsaOracleKey &Oracle_RsaKey(uint32_t bits, int index) {
  static std::map<std::pair<uint32_t, int>, RsaOracleKey> keys;
  const auto at = keys.find({bits, index});
  if (at != keys.end()) return at->second;
  return keys[{bits, index}] = Oracle_NewRsaKey(bits);
}

Bytes Oracle_DerElement(BYTE tag, const Bytes &content) {
  Bytes out = {tag};
  const size_t n = content.size();
  // Lengths below 128 are their own single byte; a length of 200 becomes 81 C8, and 1190 becomes
  // 82 04 A6. Two length bytes are the most written, so content must stay below 65536 bytes.
  if (n < 0x80) {
    out.push_back(static_cast<BYTE>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<BYTE>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<BYTE>(n >> 8), static_cast<BYTE>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Oracle_DerInteger(const Bytes &number) {
  Bytes content(std::find_if(number.begin(), number.end(), [](BYTE b) { return b != 0; }),
                number.end());
  // DER integers are signed, so a leading byte of 80 or more needs a 00 before it to stay
  // positive: 80 becomes 02 02 00 80. Zero has lost all its bytes above and gets one back, giving
  // 02 01 00.
  if (content.empty() || (content[0] & 0x80) != 0) content.insert(content.begin(), 0x00);
  return Oracle_DerElement(0x02, content);
}

std::vector<Bytes> Oracle_RsaDerIntegers(const RsaOracleKey &key) {
  std::vector<Bytes> out = {Oracle_DerInteger({0x00})};
  for (const Bytes *number :
       {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
    out.push_back(Oracle_DerInteger(*number));
  }
  return out;
}

Bytes Oracle_RsaDer(const std::vector<Bytes> &elements) {
  Bytes content;
  for (const Bytes &element : elements)
    content.insert(content.end(), element.begin(), element.end());
  return Oracle_DerElement(0x30, content);
}

// On refusal key is left as it was.
bool Oracle_RsaKeyFromDer(const Bytes &der, RsaOracleKey *key) {
  const unsigned char *p = der.data();
  Pkey pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
  if (!pkey) return false;
  *key = KeyOf(pkey.get());
  return true;
}

RSAPUBLICKEYBLOB RsaPublicBlob(const RsaOracleKey &key) {
  RSAPUBLICKEYBLOB blob;
  memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = key.bits;
  // Offset from the end of the field: the zeros set above remain in front of a modulus shorter
  // than the field.
  memcpy(blob.Modulus + sizeof blob.Modulus - key.n.size(), key.n.data(), key.n.size());
  memcpy(blob.PublicExponent, key.e.data(), 4);
  return blob;
}

RSAPRIVATEKEYBLOB RsaPrivateBlob(const RsaOracleKey &key) {
  RSAPRIVATEKEYBLOB blob;
  memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = key.bits;
  // value must not be longer than its field, or the start offset would wrap around.
  auto put = [](BYTE *field, size_t field_len, const Bytes &value) {
    memcpy(field + field_len - value.size(), value.data(), value.size());
  };
  put(blob.Modulus, sizeof blob.Modulus, key.n);
  memcpy(blob.PublicExponent, key.e.data(), 4);
  put(blob.PrivateExponent, sizeof blob.PrivateExponent, key.d);
  put(blob.Prime1, sizeof blob.Prime1, key.p);
  put(blob.Prime2, sizeof blob.Prime2, key.q);
  put(blob.Prime1Exponent, sizeof blob.Prime1Exponent, key.dp);
  put(blob.Prime2Exponent, sizeof blob.Prime2Exponent, key.dq);
  put(blob.Coefficient, sizeof blob.Coefficient, key.qinv);
  return blob;
}

Bytes ModulusOf(const RSAPUBLICKEYBLOB &blob) {
  return Numbers(blob.Modulus, sizeof blob.Modulus, blob.BitLen / 8);
}

Bytes ExponentOf(const RSAPUBLICKEYBLOB &blob) {
  return Bytes(blob.PublicExponent, blob.PublicExponent + 4);
}

// With no digest set, the data goes into the block unchanged, and the padding takes at least 11
// bytes: at most 117 bytes fit a 1024-bit key.
Bytes Oracle_RsaSign(const RsaOracleKey &key, const Bytes &data) {
  Bytes sig;
  EXPECT_TRUE(Operate(PrivateKey(key).get(), EVP_PKEY_sign_init, EVP_PKEY_sign, RSA_PKCS1_PADDING,
                      data, &sig));
  return sig;
}

bool Oracle_RsaRecover(const RSAPUBLICKEYBLOB &pub, const Bytes &sig, Bytes *data) {
  const Pkey key = PublicKey(ModulusOf(pub), ExponentOf(pub));
  return Operate(key.get(), EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover,
                 RSA_PKCS1_PADDING, sig, data);
}

// The filler is random, so two calls with the same input give different ciphertexts; check them by
// decrypting, not by comparing.
Bytes Oracle_RsaEncrypt(const RSAPUBLICKEYBLOB &pub, const Bytes &plain) {
  const Pkey key = PublicKey(ModulusOf(pub), ExponentOf(pub));
  Bytes cipher;
  EXPECT_TRUE(Operate(key.get(), EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_PKCS1_PADDING, plain,
                      &cipher));
  return cipher;
}

bool Oracle_RsaDecrypt(const RsaOracleKey &key, const Bytes &cipher, Bytes *plain) {
  // The temporary key lives until the whole expression is evaluated, so the raw pointer is valid
  // throughout Operate.
  return Operate(PrivateKey(key).get(), EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, RSA_PKCS1_PADDING,
                 cipher, plain);
}

// Without padding the input must be exactly as long as the modulus and, as a number, smaller than
// it; otherwise the expectation fails.
Bytes Oracle_RsaRawPublic(const RsaOracleKey &key, const Bytes &in) {
  const Pkey pub = PublicKey(key.n, key.e);
  Bytes out;
  EXPECT_TRUE(
      Operate(pub.get(), EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_NO_PADDING, in, &out));
  return out;
}

Bytes Oracle_RsaRawPrivate(const RsaOracleKey &key, const Bytes &in) {
  Bytes out;
  EXPECT_TRUE(Operate(PrivateKey(key).get(), EVP_PKEY_decrypt_init, EVP_PKEY_decrypt,
                      RSA_NO_PADDING, in, &out));
  return out;
}

Bytes Oracle_CipherEncrypt(const char *name, const Bytes &key, const Bytes &iv, const Bytes &data,
                           bool pad) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(cipher, nullptr) << name;
  // Padding can add up to one whole block: 16 bytes under SM4 become 32.
  Bytes out(data.size() + 16);
  int len = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()),
            1);
  // Set after the init call, which prepares the context, and before any data. Without padding the
  // data must be a whole number of blocks, or the final call fails.
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &tail), 1);
  out.resize(static_cast<size_t>(len + tail));
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes Oracle_Sm4EcbEncrypt(const Bytes &key, const Bytes &data, bool pad) {
  return Oracle_CipherEncrypt("SM4-ECB", key, Bytes(), data, pad);
}

bool Oracle_PairConsistent(const Bytes &n, const Bytes &e, const Bytes &d, const Bytes &p,
                           const Bytes &q) {
  auto num = [](const Bytes &b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
  };
  BN_CTX *ctx = BN_CTX_new();
  Bn bn_n = num(n), bn_e = num(e), bn_d = num(d), bn_p = num(p), bn_q = num(q);
  Bn pq(BN_new()), p1(BN_new()), q1(BN_new()), gcd(BN_new()), lambda(BN_new()), ed(BN_new());
  BN_mul(pq.get(), bn_p.get(), bn_q.get(), ctx);
  BN_sub(p1.get(), bn_p.get(), BN_value_one());
  BN_sub(q1.get(), bn_q.get(), BN_value_one());
  // lcm(a, b) = a b / gcd(a, b). For p = 5 and q = 11 the gcd of 4 and 10 is 2, so lambda is 20.
  // With e = 3, both d = 7 (21 mod 20 = 1) and d = 27 (81 mod 20 = 1) pass, so a d reduced modulo
  // (p - 1)(q - 1) is accepted too.
  BN_gcd(gcd.get(), p1.get(), q1.get(), ctx);
  BN_mul(lambda.get(), p1.get(), q1.get(), ctx);
  BN_div(lambda.get(), nullptr, lambda.get(), gcd.get(), ctx);
  BN_mod_mul(ed.get(), bn_e.get(), bn_d.get(), lambda.get(), ctx);
  const bool ok = BN_cmp(pq.get(), bn_n.get()) == 0 && BN_is_one(ed.get());
  BN_CTX_free(ctx);
  return ok;
}
