// SKF_ImportECCKeyPair end to end on a simulated token, with envelopes that OpenSSL makes: the
// session key SM2-encrypted under the container's signature public key, the private key under
// SM4-ECB in the short and the long form. An imported pair decrypts what OpenSSL encrypts to
// its public key; an envelope whose private key does not fit its public key changes nothing.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "sm2_fixture.h"

namespace {

enum Form { kShort, kLong };

Bytes Sm4Ecb(const Bytes &key, const Bytes &plain) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size());
  int len = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(static_cast<size_t>(len), plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

// The pair (n - 1, (n - 1) x G): a point that d x G gives, with d outside 1..n-2.
OracleKey OrderMinusOne() {
  EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM *d = BN_dup(EC_GROUP_get0_order(group));
  BN_sub_word(d, 1);
  EC_POINT *point = EC_POINT_new(group);
  EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr);
  BIGNUM *x = BN_new(), *y = BN_new();
  EC_POINT_get_affine_coordinates(group, point, x, y, nullptr);
  OracleKey key = {Bytes(32), Bytes(64)};
  BN_bn2binpad(d, key.d.data(), 32);
  BN_bn2binpad(x, key.pub.data(), 32);
  BN_bn2binpad(y, key.pub.data() + 32, 32);
  for (BIGNUM *n : {d, x, y}) BN_free(n);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return key;
}

// What goes into an envelope.
struct Envelope {
  ULONG alg = SGD_SM4_ECB;
  Form form = kShort;
  Bytes session = RandomBytes(16);
  Bytes d;    // the private key encrypted
  Bytes pub;  // the public key recorded
};

// The ENVELOPEDKEYBLOB bytes: the session key SM2-encrypted under sign_pub, d under SM4-ECB.
Bytes Seal(const Envelope &e, const Bytes &sign_pub) {
  Bytes encrypted(32, 0);
  if (e.form == kShort) {
    const Bytes c = Sm4Ecb(e.session, e.d);
    encrypted.insert(encrypted.end(), c.begin(), c.end());
  } else {
    Bytes plain = RandomBytes(32);
    plain.insert(plain.end(), e.d.begin(), e.d.end());
    encrypted = Sm4Ecb(e.session, plain);
  }
  const Bytes cipher = CipherBlob(Oracle_Encrypt(sign_pub, e.session));
  Bytes out(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), 0);
  const uint32_t version = 1, bits = 256;
  memcpy(out.data(), &version, 4);
  memcpy(out.data() + 4, &e.alg, 4);
  memcpy(out.data() + 8, &bits, 4);
  memcpy(out.data() + 12, encrypted.data(), 64);
  const ECCPUBLICKEYBLOB pub = PublicBlob(e.pub);
  memcpy(out.data() + 76, &pub, sizeof pub);
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

class ImportTest : public Sm2Test {
 protected:
  void SetUp() override {
    Sm2Test::SetUp();
    sign_pub_ = Generate(con_, SGD_SM2_1);
  }

  Envelope Of(const OracleKey &key, ULONG alg = SGD_SM4_ECB, Form form = kShort) {
    Envelope e;
    e.alg = alg;
    e.form = form;
    e.d = key.d;
    e.pub = key.pub;
    return e;
  }

  ULONG Import(const Envelope &e) {
    Bytes blob = Seal(e, sign_pub_);
    return SKF_ImportECCKeyPair(con_, reinterpret_cast<PENVELOPEDKEYBLOB>(blob.data()));
  }

  // What OpenSSL encrypts to pub, decrypted with the container's exchange key.
  ULONG DecryptsTo(const Bytes &pub, const Bytes &plain) {
    Bytes blob = CipherBlob(Oracle_Encrypt(pub, plain));
    Bytes out(plain.size());
    ULONG len = static_cast<ULONG>(out.size());
    const ULONG r =
        SKF_PrvKeyDecrypt(con_, 1, reinterpret_cast<PECCCIPHERBLOB>(blob.data()), out.data(), &len);
    if (r == SAR_OK) {
      EXPECT_EQ(out, plain);
    }
    return r;
  }

  Bytes sign_pub_;
};

INSTANTIATE_TEST_SUITE_P(Accepting, ImportTest, ::testing::Values(true), KindName);

// The short form under SGD_SM4_ECB is decrypted on the host: the token unwraps the session key
// with 000D and takes the pair into 000A and 000B; the entry records the exchange pair.
TEST_P(ImportTest, TheShortFormUnderSm4EcbDecryptsOnTheHost) {
  const OracleKey key = Oracle_NewKey();
  const Envelope e = Of(key);
  Bytes blob = Seal(e, sign_pub_);
  const Bytes session_cipher =
      CipherOf(Bytes(blob.begin() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), blob.end()));
  const Bytes c1(session_cipher.begin(), session_cipher.begin() + 64);
  const Bytes c2(session_cipher.begin() + 64, session_cipher.end() - 32);
  const Bytes c3(session_cipher.end() - 32, session_cipher.end());
  const auto sent = Sent([&] {
    ASSERT_EQ(SKF_ImportECCKeyPair(con_, reinterpret_cast<PENVELOPEDKEYBLOB>(blob.data())), SAR_OK);
  });
  ExpectTrace(sent, Concat({OpeningTrace(1, 0, 324),
                            kPinTrace,
                            {"00A4020002000D",
                             "803A4000000070" + HexOf(c1) + HexOf(c3) + HexOf(c2) + "0010",
                             "00A4020002000A", "8036200040" + HexOf(key.pub), "00A4020002000B",
                             "8036A00120" + HexOf(key.d)},
                            RecordUpdate(1, 324)}));
  const Bytes slot = ReadSlot(1, 0);
  EXPECT_EQ(slot[kKeyType], 3);
  EXPECT_EQ(slot[kSignKeyPresent], 1);
  EXPECT_EQ(slot[kEncKeyPresent], 1);
  EXPECT_EQ(DecryptsTo(key.pub, Pattern(48, 6)), SAR_OK);
}

// The long form, whatever the algorithm, and the short form under another SM4 identifier are
// decrypted on the token; the imported pair decrypts what OpenSSL encrypts to its public key.
TEST_P(ImportTest, EveryFormAndPathImportsAWorkingPair) {
  const struct {
    const char *what;
    ULONG alg;
    Form form;
    bool on_host;
  } kCases[] = {
      {"short, SM4-ECB", SGD_SM4_ECB, kShort, true},
      {"short, SM4-CBC", SGD_SM4_CBC, kShort, false},
      {"long, SM4-ECB", SGD_SM4_ECB, kLong, false},
      {"long, SM4-CBC", SGD_SM4_CBC, kLong, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    const OracleKey key = Oracle_NewKey();
    const auto sent = Sent([&] { ASSERT_EQ(Import(Of(key, c.alg, c.form)), SAR_OK); });
    // Between the unwrap and the key files, only the token's block cipher is asked.
    size_t unwrap = 0, pub_file = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (StartsWith(sent[i], "803A")) unwrap = i;
      if (sent[i] == "00A4020002000A") pub_file = i;
    }
    ASSERT_GT(pub_file, unwrap);
    EXPECT_EQ(pub_file == unwrap + 1, c.on_host);
    EXPECT_EQ(sent[pub_file + 1], "8036200040" + HexOf(key.pub));
    EXPECT_EQ(sent[pub_file + 3], "8036A00120" + HexOf(key.d));
    EXPECT_EQ(DecryptsTo(key.pub, Pattern(32, 1)), SAR_OK);
    EXPECT_EQ(ReadSlot(1, 0)[kEncKeyPresent], 1);
  }
}

// A private key that does not belong to the envelope's public key is never written: a
// mismatched key, one outside 1..n-2, one decrypted under the wrong algorithm, a session key
// longer than the chip decrypts. The pair the container held stays and still decrypts.
TEST_P(ImportTest, AnEnvelopeThatDoesNotHoldItsPairChangesNothing) {
  const OracleKey old_key = Oracle_NewKey();
  ASSERT_EQ(Import(Of(old_key)), SAR_OK);
  const OracleKey key = Oracle_NewKey();
  const struct {
    const char *what;
    std::function<Bytes()> envelope;
    bool pin;  // the PIN is asked before the envelope is refused
  } kCases[] = {
      {"another private key",
       [&] {
         Envelope e = Of(key);
         e.d = Oracle_NewKey().d;
         return Seal(e, sign_pub_);
       },
       true},
      {"another public key",
       [&] {
         Envelope e = Of(key, SGD_SM4_ECB, kLong);
         e.pub = Oracle_NewKey().pub;
         return Seal(e, sign_pub_);
       },
       true},
      {"d = n - 1", [&] { return Seal(Of(OrderMinusOne()), sign_pub_); }, true},
      {"d = 0",
       [&] {
         Envelope e = Of(key);
         e.d = Bytes(32, 0);
         return Seal(e, sign_pub_);
       },
       true},
      {"made under SM4, named SM1", [&] { return Seal(Of(key, SGD_SM1_ECB, kShort), sign_pub_); },
       true},
      {"made under SM4, named triple DES", [&] { return Seal(Of(key, 1, kLong), sign_pub_); },
       true},
      {"an unknown algorithm", [&] { return Seal(Of(key, 0x12345678, kShort), sign_pub_); }, true},
      {"session key for another container", [&] { return Seal(Of(key), Oracle_NewKey().pub); },
       true},
      {"CipherLen 257",
       [&] {
         Bytes blob = Seal(Of(key), sign_pub_);
         const uint32_t len = 257;
         memcpy(blob.data() + 368, &len, 4);
         return blob;
       },
       false},
      {"CipherLen 2^32 - 1, no cipher bytes",
       [&] {
         Bytes blob = Seal(Of(key), sign_pub_);
         blob.resize(372);
         const uint32_t len = 0xFFFFFFFF;
         memcpy(blob.data() + 368, &len, 4);
         return blob;
       },
       false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes blob = c.envelope();
    const auto sent = Sent([&] {
      EXPECT_EQ(SKF_ImportECCKeyPair(con_, reinterpret_cast<PENVELOPEDKEYBLOB>(blob.data())),
                SAR_FAIL);
    });
    EXPECT_EQ(CountPrefix(sent, "0020"), c.pin ? 1u : 0u);
    EXPECT_EQ(CountPrefix(sent, "8036"), 0u);
    EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
    if (!c.pin) {
      ExpectTrace(sent, OpeningTrace(1, 0, 324));
    }
    EXPECT_EQ(DecryptsTo(old_key.pub, Pattern(16, 2)), SAR_OK);
  }
}

// The container must hold an SM2 signature pair; the PIN comes from PinMap, then the cache.
TEST_P(ImportTest, TheContainerAndThePinComeFirst) {
  const OracleKey key = Oracle_NewKey();
  HCONTAINER closed = NewContainer(app_, "Closed");
  ASSERT_EQ(SKF_CloseContainer(closed), SAR_OK);
  Bytes blob = Seal(Of(key), sign_pub_);
  PENVELOPEDKEYBLOB env = reinterpret_cast<PENVELOPEDKEYBLOB>(blob.data());
  const auto checks = Sent([&] {
    EXPECT_EQ(SKF_ImportECCKeyPair(nullptr, env), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportECCKeyPair(nullptr, nullptr), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportECCKeyPair(closed, env), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportECCKeyPair(static_cast<HANDLE>(app_), env), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportECCKeyPair(con_, nullptr), SAR_INVALIDPARAMERR);
  });
  EXPECT_TRUE(checks.empty());
  const struct {
    const char *what;
    uint32_t key_type;
    uint32_t sign_present;
    bool cached;
    ULONG code;
  } kCases[] = {
      {"RSA container", 2, 1, true, SAR_FAIL},
      {"no signature pair", 3, 0, true, SAR_FAIL},
      {"empty container", 0, 0, true, SAR_FAIL},
      {"no PIN", 3, 1, false, SAR_USER_NOT_LOGGED_IN},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    WriteSlotField(1, 0, kKeyType, c.key_type);
    WriteSlotField(1, 0, kSignKeyPresent, c.sign_present);
    if (!c.cached) SKF_ClearSecureState(app_);
    const auto sent = Sent([&] { EXPECT_EQ(SKF_ImportECCKeyPair(con_, env), c.code); });
    EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
    EXPECT_EQ(CountPrefix(sent, "80"), 0u);
    EXPECT_EQ(ReadSlot(1, 0)[kEncKeyPresent], 0);
  }
}

}  // namespace
