// The key-pair import through each way its private key can be encrypted: SM4-ECB decrypted on the
// host, the token's SM1, SSF33 and SM4 in ECB with the padding removed or, when there is none to
// remove, kept, and triple DES on the host. The SM1 and SSF33 cipher texts are made on the token
// (the simulated chip's stand-ins), under a session key set by the caller.
#include <functional>
#include <string>

#include "rsa_fixture.h"

namespace {

constexpr ULONG kTripleDes = 1;

// The DER followed by one filler byte or more up to a multiple of block: a key encrypted without
// padding, whose last byte is no padding length.
Bytes Filled(Bytes der, size_t block) {
  do {
    der.push_back(0xEE);
  } while (der.size() % block != 0);
  return der;
}

class RsaImportTest : public RsaTest {
 public:
  // data encrypted on the token under key with alg, padded when padding is 1.
  Bytes OnToken(ULONG alg, const Bytes &key, const Bytes &data, uint32_t padding) {
    return TokenEncrypt(dev_, alg, key, data, padding);
  }
};

struct ImportPath {
  const char *what;
  ULONG alg;
  size_t key_len;
  // The encrypted private key for a DER under a session key.
  std::function<Bytes(RsaImportTest *, const Bytes &key, const Bytes &der)> envelope;
  // The token's decryption commands (80 F3 01 alg), and how many passes over the key it makes.
  const char *decryption;
  size_t passes;
};

std::vector<ImportPath> ImportPaths() {
  auto token = [](ULONG alg, uint32_t padding) {
    return [alg, padding](RsaImportTest *t, const Bytes &key, const Bytes &der) {
      return t->OnToken(alg, key, padding != 0 ? der : Filled(der, 16), padding);
    };
  };
  auto openssl = [](const char *name, size_t block) {
    return [name, block](RsaImportTest *, const Bytes &key, const Bytes &der) {
      return Oracle_CipherEncrypt(name, key, Bytes(), Filled(der, block), false);
    };
  };
  return {
      {"SM4-ECB on the host", SGD_SM4_ECB, 16,
       [](RsaImportTest *, const Bytes &key, const Bytes &der) {
         return Oracle_Sm4EcbEncrypt(key, der, true);
       },
       "", 0},
      {"SM1-ECB on the token", SGD_SM1_ECB, 16, token(SGD_SM1_ECB, 1), "80F30101", 1},
      {"SSF33-ECB on the token", SGD_SSF33_ECB, 16, token(SGD_SSF33_ECB, 1), "80F30100", 1},
      {"SM1-ECB without padding, kept", SGD_SM1_ECB, 16, token(SGD_SM1_ECB, 0), "80F30101", 2},
      {"SSF33-ECB without padding, kept", SGD_SSF33_ECB, 16, token(SGD_SSF33_ECB, 0), "80F30100",
       2},
      // A CBC identifier decrypts in ECB with its family's algorithm.
      {"SM4 by its CBC identifier on the token", SGD_SM4_CBC, 16,
       [](RsaImportTest *, const Bytes &key, const Bytes &der) {
         return Oracle_Sm4EcbEncrypt(key, der, true);
       },
       "80F30102", 1},
      {"two-key triple DES on the host", kTripleDes, 16, openssl("DES-EDE-ECB", 8), "", 0},
      {"three-key triple DES on the host", kTripleDes, 24, openssl("DES-EDE3-ECB", 8), "", 0},
  };
}

TEST_P(RsaImportTest, EachCipherOfThePrivateKeyImportsThePair) {
  const RSAPUBLICKEYBLOB sign_pub = GenerateRsa(con_, 1024);
  int index = 0;
  for (const ImportPath &path : ImportPaths()) {
    SCOPED_TRACE(path.what);
    // Another key than the one imported before.
    const RsaOracleKey &key = Oracle_RsaKey(1024, index++ % 2);
    const Bytes session = RandomBytes(path.key_len);
    Bytes wrapped = Oracle_RsaEncrypt(sign_pub, session);
    Bytes encrypted = path.envelope(this, session, key.der);
    ASSERT_FALSE(encrypted.empty());
    const auto sent = Sent([&] {
      EXPECT_EQ(SKF_ImportRSAKeyPair(con_, path.alg, wrapped.data(), 128, encrypted.data(),
                                     static_cast<ULONG>(encrypted.size())),
                SAR_OK);
    });
    const size_t blocks = encrypted.size() / 16;
    EXPECT_EQ(CountPrefix(sent, "80F301"), blocks * path.passes);
    if (path.passes != 0) {
      EXPECT_EQ(CountPrefix(sent, path.decryption), blocks * path.passes);
      // Each block after its own probe.
      EXPECT_EQ(CountPrefix(sent, "80F30000"), blocks * path.passes);
    }
    EXPECT_EQ(CountPrefix(sent, "80D2"), 7u);
    const RSAPUBLICKEYBLOB enc_pub = ExportRsa(con_, FALSE);
    EXPECT_EQ(ModulusOf(enc_pub), key.n);
    EXPECT_EQ(ReadSlot(1, 0)[kEncKeyPresent], 1);
  }
}

// What does not decrypt to the key writes nothing: another session key on the token's path, a
// length that is not whole blocks, an identifier of no cipher.
TEST_P(RsaImportTest, AKeyThatDoesNotDecryptIsNotWritten) {
  const RSAPUBLICKEYBLOB sign_pub = GenerateRsa(con_, 1024);
  const Bytes session = RandomBytes(16);
  Bytes wrapped = Oracle_RsaEncrypt(sign_pub, session);
  const Bytes &der = Oracle_RsaKey(1024).der;
  const struct {
    const char *what;
    ULONG alg;
    Bytes encrypted;
    bool on_token;  // whether the token decrypts anything
  } kCases[] = {
      {"SM1 under another key", SGD_SM1_ECB, OnToken(SGD_SM1_ECB, RandomBytes(16), der, 1), true},
      {"SSF33 cipher text taken as SM1", SGD_SM1_ECB, OnToken(SGD_SSF33_ECB, session, der, 1),
       true},
      {"not whole blocks", SGD_SM1_ECB, Bytes(600, 0x11), false},
      {"triple DES not whole blocks", kTripleDes, Bytes(604, 0x11), false},
      {"an identifier of no cipher", 0x00012345, Oracle_Sm4EcbEncrypt(session, der, true), false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes encrypted = c.encrypted;
    const auto sent = Sent([&] {
      EXPECT_EQ(SKF_ImportRSAKeyPair(con_, c.alg, wrapped.data(), 128, encrypted.data(),
                                     static_cast<ULONG>(encrypted.size())),
                SAR_FAIL);
    });
    EXPECT_EQ(CountPrefix(sent, "80F301") != 0, c.on_token);
    EXPECT_EQ(CountPrefix(sent, "80D2"), 0u);
    EXPECT_EQ(ReadSlot(1, 0)[kEncKeyPresent], 0);
  }
}

// A key sent without padding whose last byte reads as a padding length longer than the bytes
// behind the key: the bytes left after the removal are no key, so the key is taken as it came.
TEST_P(RsaImportTest, AKeyWithoutPaddingWhoseLastByteLooksLikeOneImports) {
  const RSAPUBLICKEYBLOB sign_pub = GenerateRsa(con_, 1024);
  RsaOracleKey key = Oracle_NewRsaKey(1024);
  while (key.der.size() % 16 == 0) key = Oracle_NewRsaKey(1024);
  // Filler up to whole blocks, its last byte one more than the filler's length.
  Bytes plain = key.der;
  const size_t filler = 16 - plain.size() % 16;
  plain.insert(plain.end(), filler - 1, 0xEE);
  plain.push_back(static_cast<BYTE>(filler + 1));
  const Bytes session = RandomBytes(16);
  Bytes wrapped = Oracle_RsaEncrypt(sign_pub, session);
  Bytes encrypted = OnToken(SGD_SSF33_ECB, session, plain, 0);
  ASSERT_EQ(encrypted.size(), plain.size());
  EXPECT_EQ(SKF_ImportRSAKeyPair(con_, SGD_SSF33_ECB, wrapped.data(), 128, encrypted.data(),
                                 static_cast<ULONG>(encrypted.size())),
            SAR_OK);
  EXPECT_EQ(ModulusOf(ExportRsa(con_, FALSE)), key.n);
}

INSTANTIATE_TEST_SUITE_P(Accepting, RsaImportTest, ::testing::Values(true), KindName);

}  // namespace
