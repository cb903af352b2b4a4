/*
 * Does SM2 key generation, digests, signatures and encryption with OpenSSL and converts the
 * results to fixed-width byte strings. Raw keys become an EVP_PKEY through MakeKey, and signing
 * and verifying share DigestContext, which binds the signer's ID. OpenSSL reads and writes
 * signatures and cipher texts as DER, so the small TLV helpers and the ECDSA_SIG calls translate
 * at that border. The record builders and readers at the end do no cryptography; they only move
 * 32-byte values to and from fixed offsets. No state is kept between calls, and each function
 * frees the OpenSSL objects it creates or hands back one that its caller must free.
 */
#include "sm2_oracle.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstddef>
#include <cstring>

namespace {

// Pads with leading zeros, so a number whose top byte happens to be zero still fills 32 bytes and
// the offsets of whatever follows it stay fixed.
Bytes Bn32(const BIGNUM *bn) {
  Bytes out(32);
  BN_bn2binpad(bn, out.data(), 32);
  return out;
}

Bytes Sm3(const Bytes &data) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr);
  return out;
}

// An SM2 key of OpenSSL from the public key and, when given, the private one.
EVP_PKEY *MakeKey(const Bytes &pub, const Bytes *d) {
  // 0x04 marks an uncompressed point, the form in which OpenSSL takes X || Y.
  Bytes point = {0x04};
  point.insert(point.end(), pub.begin(), pub.end());
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  BIGNUM *priv =
      d != nullptr ? BN_bin2bn(d->data(), static_cast<int>(d->size()), nullptr) : nullptr;
  if (priv != nullptr) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  // The builder refers to the pushed point and number and copies them only here, so both must stay
  // alive up to this call.
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY *key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_clear_free(priv);
  EXPECT_NE(key, nullptr);
  return key;
}

// The ID has to be set before the init call, because Z, which depends on it, is hashed ahead of
// the message. The caller releases the result with FreeDigestContext.
EVP_MD_CTX *DigestContext(EVP_PKEY *key, const std::string &id, bool sign) {
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  const int ok = sign ? EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key)
                      : EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key);
  EXPECT_EQ(ok, 1);
  return md;
}

// A key context attached with EVP_MD_CTX_set_pkey_ctx is not freed along with the digest context,
// so it is fetched and freed first, while md still exists.
void FreeDigestContext(EVP_MD_CTX *md) {
  EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(md));
  EVP_MD_CTX_free(md);
}

// ---- DER of the GM/T 0009 cipher text: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3,
// OCTET STRING C2 }.

void PutLength(Bytes *out, size_t len) {
  // Short form below 128, otherwise 0x81 or 0x82 with one or two length bytes: 127 gives 7F, 200
  // gives 81 C8, 300 gives 82 01 2C. Two bytes carry lengths up to 65535.
  if (len < 0x80) {
    out->push_back(static_cast<BYTE>(len));
  } else if (len < 0x100) {
    out->insert(out->end(), {0x81, static_cast<BYTE>(len)});
  } else {
    out->insert(out->end(), {0x82, static_cast<BYTE>(len >> 8), static_cast<BYTE>(len)});
  }
}

void PutTlv(Bytes *out, BYTE tag, const Bytes &value) {
  out->push_back(tag);
  PutLength(out, value.size());
  out->insert(out->end(), value.begin(), value.end());
}

// DER integers are minimal and signed. Leading zeros go, except the last byte of a zero value, and
// one 00 comes back when the top bit is set, since the number would otherwise read as negative: 00
// 00 85 becomes 85 and then 00 85.
Bytes DerInteger(const Bytes &value) {
  size_t at = 0;
  while (at + 1 < value.size() && value[at] == 0) ++at;
  Bytes v(value.begin() + static_cast<std::ptrdiff_t>(at), value.end());
  if (v[0] & 0x80) v.insert(v.begin(), 0x00);
  return v;
}

// The value of the TLV at *at; *at moves past it.
bool TakeTlv(const Bytes &der, size_t *at, BYTE tag, Bytes *value) {
  if (*at + 2 > der.size() || der[*at] != tag) return false;
  size_t len = der[*at + 1];
  size_t head = 2;
  // The low bits count the length bytes that follow. For 82 01 2C, n is 2, len becomes 300 and the
  // header is 4 bytes long.
  if (len == 0x81 || len == 0x82) {
    const size_t n = len - 0x80;
    if (*at + 2 + n > der.size()) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | der[*at + 2 + i];
    head += n;
  }
  // Checked before the copy, so a length running past the end returns false with *at and *value
  // unchanged.
  if (*at + head + len > der.size()) return false;
  value->assign(der.begin() + static_cast<std::ptrdiff_t>(*at + head),
                der.begin() + static_cast<std::ptrdiff_t>(*at + head + len));
  *at += head + len;
  return true;
}

// Undoes DerInteger's variable width: a 33-byte integer loses its leading 00, and a 31-byte one
// gains a zero in front.
Bytes Pad32(const Bytes &v) {
  const size_t n = std::min<size_t>(v.size(), 32);
  Bytes out(32 - n, 0);
  out.insert(out.end(), v.end() - static_cast<std::ptrdiff_t>(n), v.end());
  return out;
}

Bytes Slice(const Bytes &b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

OracleKey Oracle_NewKey() {
  EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  EXPECT_NE(key, nullptr);
  BIGNUM *d = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  BYTE point[65];
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len);
  EXPECT_EQ(len, 65u);
  // Skips the 0x04 marker in point[0], leaving the 64 bytes of X || Y.
  OracleKey out = {Bn32(d), Bytes(point + 1, point + 65)};
  BN_clear_free(d);
  EVP_PKEY_free(key);
  return out;
}

Bytes Oracle_Digest(const Bytes &pub, const std::string &id, const Bytes &message) {
  EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
  EC_GROUP_get_curve(group, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr);
  const size_t bits = id.size() * 8;
  // The ID's length goes in as bits, two bytes big-endian: a 16-character ID gives 128, so 00 80.
  Bytes z_input = {static_cast<BYTE>(bits >> 8), static_cast<BYTE>(bits)};
  z_input.insert(z_input.end(), id.begin(), id.end());
  // The order is fixed by the definition of Z. p is fetched with the curve but is not hashed.
  for (const BIGNUM *n : {a, b, x, y}) {
    const Bytes v = Bn32(n);
    z_input.insert(z_input.end(), v.begin(), v.end());
  }
  z_input.insert(z_input.end(), pub.begin(), pub.end());
  for (BIGNUM *n : {p, a, b, x, y}) BN_free(n);
  EC_GROUP_free(group);
  Bytes e_input = Sm3(z_input);
  e_input.insert(e_input.end(), message.begin(), message.end());
  return Sm3(e_input);
}

Bytes Oracle_Sign(const OracleKey &key, const std::string &id, const Bytes &message) {
  EVP_PKEY *pkey = MakeKey(key.pub, &key.d);
  EVP_MD_CTX *md = DigestContext(pkey, id, true);
  // Two integers of at most 33 bytes with 2-byte headers make 70 bytes, and the sequence header
  // makes 72, so 80 is enough.
  BYTE der[80];
  size_t len = sizeof der;
  EXPECT_EQ(EVP_DigestSign(md, der, &len, message.data(), message.size()), 1);
  FreeDigestContext(md);
  EVP_PKEY_free(pkey);
  const BYTE *at = der;
  ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(len));
  Bytes rs = Bn32(ECDSA_SIG_get0_r(sig));
  const Bytes s = Bn32(ECDSA_SIG_get0_s(sig));
  rs.insert(rs.end(), s.begin(), s.end());
  ECDSA_SIG_free(sig);
  return rs;
}

bool Oracle_Verify(const Bytes &pub, const std::string &id, const Bytes &message, const Bytes &rs) {
  ECDSA_SIG *sig = ECDSA_SIG_new();
  // sig takes ownership of both numbers, so freeing sig frees them too. rs must hold 64 bytes.
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
  BYTE *der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_PKEY *pkey = MakeKey(pub, nullptr);
  EVP_MD_CTX *md = DigestContext(pkey, id, false);
  const int ok =
      EVP_DigestVerify(md, der, static_cast<size_t>(der_len), message.data(), message.size());
  FreeDigestContext(md);
  EVP_PKEY_free(pkey);
  OPENSSL_free(der);
  // A bad signature can give 0 or a negative value, so only 1 counts as verified.
  return ok == 1;
}

Bytes Oracle_Encrypt(const Bytes &pub, const Bytes &plain) {
  EVP_PKEY *pkey = MakeKey(pub, nullptr);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  // Room for the DER around the plaintext: for 256 bytes that is 70 for the two integers, 34 for
  // C3, and 4 each for the headers of C2 and the sequence, 112 in all.
  Bytes der(plain.size() + 200);
  size_t len = der.size();
  EXPECT_EQ(EVP_PKEY_encrypt(ctx, der.data(), &len, plain.data(), plain.size()), 1);
  der.resize(len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  Bytes seq, x, y, c3, c2;
  size_t at = 0, inner = 0;
  EXPECT_TRUE(TakeTlv(der, &at, 0x30, &seq));
  EXPECT_TRUE(TakeTlv(seq, &inner, 0x02, &x) && TakeTlv(seq, &inner, 0x02, &y) &&
              TakeTlv(seq, &inner, 0x04, &c3) && TakeTlv(seq, &inner, 0x04, &c2));
  Bytes out = Pad32(x);
  // The DER holds C3 before C2; the output puts C2 first.
  for (const Bytes &part : {Pad32(y), c2, c3}) out.insert(out.end(), part.begin(), part.end());
  return out;
}

bool Oracle_Decrypt(const OracleKey &key, const Bytes &cipher, Bytes *plain) {
  // C1 takes 64 bytes and C3 takes 32, so the rest is C2. The cipher text must have at least 96
  // bytes, or this unsigned subtraction wraps.
  const size_t n = cipher.size() - 96;
  Bytes seq;
  PutTlv(&seq, 0x02, DerInteger(Slice(cipher, 0, 32)));
  PutTlv(&seq, 0x02, DerInteger(Slice(cipher, 32, 64)));
  PutTlv(&seq, 0x04, Slice(cipher, 64 + n, cipher.size()));
  PutTlv(&seq, 0x04, Slice(cipher, 64, 64 + n));
  Bytes der;
  PutTlv(&der, 0x30, seq);
  EVP_PKEY *pkey = MakeKey(key.pub, &key.d);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  plain->assign(n + 64, 0);
  size_t len = plain->size();
  const int ok = EVP_PKEY_decrypt(ctx, plain->data(), &len, der.data(), der.size());
  // Cut to the length OpenSSL reports; a refused cipher text leaves *plain empty.
  plain->resize(ok == 1 ? len : 0);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok == 1;
}

ECCPUBLICKEYBLOB PublicBlob(const Bytes &pub) {
  ECCPUBLICKEYBLOB blob;
  memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  // Each coordinate field is 64 bytes wide, and a 256-bit value sits in its last 32.
  memcpy(blob.XCoordinate + 32, pub.data(), 32);
  memcpy(blob.YCoordinate + 32, pub.data() + 32, 32);
  return blob;
}

ECCPRIVATEKEYBLOB PrivateBlob(const Bytes &d) {
  ECCPRIVATEKEYBLOB blob;
  memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  memcpy(blob.PrivateKey + 32, d.data(), 32);
  return blob;
}

ECCSIGNATUREBLOB SignatureBlob(const Bytes &rs) {
  ECCSIGNATUREBLOB blob;
  memset(&blob, 0, sizeof blob);
  memcpy(blob.r + 32, rs.data(), 32);
  memcpy(blob.s + 32, rs.data() + 32, 32);
  return blob;
}

// The two 32-byte values at these offsets of a record's bytes.
template <typename Record>
Bytes TwoValues(const Record &record, size_t first, size_t second) {
  const BYTE *bytes = reinterpret_cast<const BYTE *>(&record);
  Bytes out(64);
  memcpy(out.data(), bytes + first, 32);
  memcpy(out.data() + 32, bytes + second, 32);
  return out;
}

Bytes PublicOf(const ECCPUBLICKEYBLOB &blob) {
  // After the 4-byte BitLen, X's value starts at 4 + 32 = 36 and Y's at 4 + 64 + 32 = 100.
  return TwoValues(blob, 36, 100);
}

Bytes SignatureOf(const ECCSIGNATUREBLOB &blob) {
  // This record has no BitLen in front, so r's value is at 32 and s's at 64 + 32 = 96.
  return TwoValues(blob, 32, 96);
}

Bytes CipherBlob(const Bytes &cipher) {
  const size_t n = cipher.size() - 96;
  // Sized by the actual cipher length, as Cipher is the record's variable tail. The fixed part has
  // X's value at 32, Y's at 96 and the hash C3 at 128.
  Bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + n, 0);
  std::copy(cipher.begin(), cipher.begin() + 32, blob.begin() + 32);
  std::copy(cipher.begin() + 32, cipher.begin() + 64, blob.begin() + 96);
  std::copy(cipher.begin() + 64 + static_cast<std::ptrdiff_t>(n), cipher.end(), blob.begin() + 128);
  const uint32_t len = static_cast<uint32_t>(n);
  memcpy(blob.data() + offsetof(ECCCIPHERBLOB, CipherLen), &len, 4);
  std::copy(cipher.begin() + 64, cipher.begin() + 64 + static_cast<std::ptrdiff_t>(n),
            blob.begin() + offsetof(ECCCIPHERBLOB, Cipher));
  return blob;
}

// C2's length comes from the record's own CipherLen, so the buffer must really hold that many
// bytes after the fixed part; bytes beyond them are ignored.
Bytes CipherOf(const Bytes &blob) {
  uint32_t n = 0;
  memcpy(&n, blob.data() + offsetof(ECCCIPHERBLOB, CipherLen), 4);
  Bytes out = Slice(blob, 32, 64);
  for (const Bytes &part :
       {Slice(blob, 96, 128),
        Slice(blob, offsetof(ECCCIPHERBLOB, Cipher), offsetof(ECCCIPHERBLOB, Cipher) + n),
        Slice(blob, 128, 160)}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}
