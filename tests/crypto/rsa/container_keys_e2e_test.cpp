// The key-pair import, the public-key export and the session-key import end to end on a
// simulated token, for RSA and SM2 containers, with OpenSSL making the keys, wrapping the session
// keys and encrypting the private keys.
#include <cstring>

#include "crypto/base/session_key.h"
#include "rsa_fixture.h"

namespace {

const ULONG kSizes[] = {1024, 2048};

Bytes Padded(Bytes value, size_t n) {
  value.resize(n, 0x00);
  return value;
}

Bytes SessionKeyOf(HANDLE handle, size_t n) {
  SessionKeyObject object;
  EXPECT_TRUE(Handle_Get(handle, &object));
  return Bytes(object.KeyValue, object.KeyValue + n);
}

// The private-key writes of an import into 001A and 001B.
std::vector<std::string> KeyWriteTrace(const RsaOracleKey &key) {
  const std::string lc = key.bits == 1024 ? "40" : "80";
  return {"00A4020002001A",
          "80D2200104" + WireHex(key.e),
          (key.bits == 1024 ? "80D2200280" : "80D22002000100") + WireHex(key.n),
          "00A4020002001B",
          "80D2A003" + lc + WireHex(key.p),
          "80D2A004" + lc + WireHex(key.q),
          "80D2A005" + lc + WireHex(key.qinv),
          "80D2A006" + lc + WireHex(key.dp),
          "80D2A007" + lc + WireHex(key.dq)};
}

// An OpenSSL key goes in under SM4-ECB with a session key wrapped by the signature key; its public
// half comes out as the exchange key, and a session key wrapped under that comes in.
TEST_P(RsaTest, AnImportedPairIsTheExchangeKeyOfTheContainer) {
  HCONTAINER second = NewContainer(app_, "Second");
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const uint32_t slot = bits == 1024 ? 0 : 1;
    HCONTAINER con = slot == 0 ? con_ : second;
    RSAPUBLICKEYBLOB sign_pub = GenerateRsa(con, bits);
    const uint32_t k = KeyBytes(bits);
    const RsaOracleKey &key = Oracle_RsaKey(bits, 2);
    const Bytes session = RandomBytes(16);
    Bytes wrapped = Oracle_RsaEncrypt(sign_pub, session);
    Bytes encrypted = Oracle_Sm4EcbEncrypt(session, key.der, true);
    const auto sent = Sent([&] {
      ASSERT_EQ(SKF_ImportRSAKeyPair(con, SGD_SM4_ECB, wrapped.data(), k, encrypted.data(),
                                     static_cast<ULONG>(encrypted.size())),
                SAR_OK);
    });
    ExpectTrace(sent, Concat({OpeningTrace(1, slot, 324),
                              kPinTrace,
                              {"00A4020002001D", bits == 1024 ? "80F8400080*" : "80F84000000100*"},
                              KeyWriteTrace(key),
                              RecordUpdate(1, 324)}));
    const Bytes slot_bytes = ReadSlot(1, slot);
    EXPECT_EQ(slot_bytes[kKeyType], bits == 1024 ? 1 : 2);
    EXPECT_EQ(slot_bytes[kSignKeyPresent], 1);
    EXPECT_EQ(slot_bytes[kEncKeyPresent], 1);
    const RSAPUBLICKEYBLOB enc_pub = ExportRsa(con, FALSE);
    EXPECT_EQ(enc_pub.BitLen, bits);
    EXPECT_EQ(ModulusOf(enc_pub), key.n);
    EXPECT_EQ(ExponentOf(enc_pub), key.e);
    // A session key wrapped under the exchange key comes in through 001B.
    const Bytes next = RandomBytes(16);
    Bytes next_wrapped = Oracle_RsaEncrypt(enc_pub, next);
    HANDLE handle = nullptr;
    const auto unwrap = Sent([&] {
      ASSERT_EQ(SKF_ImportSessionKey(con, SGD_SM4_ECB, next_wrapped.data(), k, &handle), SAR_OK);
    });
    ExpectTrace(unwrap,
                Concat({OpeningTrace(1, slot, 324),
                        kPinTrace,
                        {"00A4020002001B", bits == 1024 ? "80F8400080*" : "80F84000000100*"}}));
    EXPECT_EQ(SessionKeyOf(handle, 32), Padded(next, 32));
    SessionKeyObject object;
    ASSERT_TRUE(Handle_Get(handle, &object));
    EXPECT_EQ(object.AlgID, static_cast<uint32_t>(SGD_SM4_ECB));
    EXPECT_EQ(object.Dev, dev_);
    // It encrypts as OpenSSL's SM4 under the key, in ECB and, imported again, in CBC.
    const Bytes data = RandomBytes(45);
    EXPECT_EQ(EncryptWithKey(handle, Bytes(), data, 1), Oracle_Sm4EcbEncrypt(next, data, true));
    SKF_CloseHandle(handle);
    ASSERT_EQ(SKF_ImportSessionKey(con, SGD_SM4_CBC, next_wrapped.data(), k, &handle), SAR_OK);
    const Bytes iv = RandomBytes(16);
    EXPECT_EQ(EncryptWithKey(handle, iv, data, 1),
              Oracle_CipherEncrypt("SM4-CBC", next, iv, data, true));
    const Bytes blocks = RandomBytes(64);
    EXPECT_EQ(EncryptWithKey(handle, iv, blocks, 0),
              Oracle_CipherEncrypt("SM4-CBC", next, iv, blocks, false));
    SKF_CloseHandle(handle);
  }
  SKF_CloseContainer(second);
}

// Keys that the token cannot hold, and wrappings that do not open, write nothing.
TEST_P(RsaTest, AKeyThatDoesNotFitTheContainerIsNotWritten) {
  RSAPUBLICKEYBLOB sign_pub = GenerateRsa(con_, 1024);
  const Bytes session = RandomBytes(16);
  Bytes wrapped = Oracle_RsaEncrypt(sign_pub, session);
  auto import = [&](const Bytes &der, Bytes wrap) {
    Bytes encrypted = Oracle_Sm4EcbEncrypt(session, der, true);
    return SKF_ImportRSAKeyPair(con_, SGD_SM4_ECB, wrap.data(), static_cast<ULONG>(wrap.size()),
                                encrypted.data(), static_cast<ULONG>(encrypted.size()));
  };
  const struct {
    const char *what;
    Bytes der;
    Bytes wrap;
  } kCases[] = {
      {"2048 bits into a 1024-bit container", Oracle_RsaKey(2048).der, wrapped},
      {"1536 bits", Oracle_NewRsaKey(1536).der, wrapped},
      {"no DER", Bytes(600, 0x30), wrapped},
      {"another session key", Oracle_RsaKey(1024).der,
       Oracle_RsaEncrypt(sign_pub, RandomBytes(16))},
      {"a wrapping under another key", Oracle_RsaKey(1024).der,
       Oracle_RsaEncrypt(RsaPublicBlob(Oracle_RsaKey(1024, 1)), session)},
      {"a wrapping one byte short", Oracle_RsaKey(1024).der,
       Bytes(wrapped.begin(), wrapped.end() - 1)},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    const auto sent = Sent([&] { EXPECT_EQ(import(c.der, c.wrap), SAR_FAIL); });
    EXPECT_EQ(CountPrefix(sent, "80D2"), 0u);
    EXPECT_EQ(ReadSlot(1, 0)[kEncKeyPresent], 0);
  }
  // More than 2048 bytes of encrypted key.
  Bytes big(2064, 0x11);
  EXPECT_EQ(SKF_ImportRSAKeyPair(con_, SGD_SM4_ECB, wrapped.data(), 128, big.data(), 2064),
            SAR_FAIL);
  // A container without an RSA signature pair asks for no PIN.
  HCONTAINER sm2 = NewContainer(app_, "Sm2");
  Generate(sm2);
  Bytes encrypted = Oracle_Sm4EcbEncrypt(session, Oracle_RsaKey(1024).der, true);
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_ImportRSAKeyPair(sm2, SGD_SM4_ECB, wrapped.data(), 128, encrypted.data(),
                                   static_cast<ULONG>(encrypted.size())),
              SAR_FAIL);
  });
  ExpectTrace(sent, OpeningTrace(1, 1, 324));
  SKF_CloseContainer(sm2);
}

// A pair whose numbers are not one key is not written over the container's exchange pair, which
// still unwraps a session key: the token decrypts with p, q, dp, dq and qinv, and the host checks
// d against e.
TEST_P(RsaTest, APairThatIsNotOneKeyLeavesTheOldPairInPlace) {
  HCONTAINER wide = NewContainer(app_, "Wide");
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const uint32_t slot = bits == 1024 ? 0 : 1;
    HCONTAINER con = slot == 0 ? con_ : wide;
    const RSAPUBLICKEYBLOB sign_pub = GenerateRsa(con, bits);
    const uint32_t k = KeyBytes(bits);
    const Bytes session = RandomBytes(16);
    Bytes wrapped = Oracle_RsaEncrypt(sign_pub, session);
    auto import = [&](const Bytes &der) {
      Bytes encrypted = Oracle_Sm4EcbEncrypt(session, der, true);
      return SKF_ImportRSAKeyPair(con, SGD_SM4_ECB, wrapped.data(), k, encrypted.data(),
                                  static_cast<ULONG>(encrypted.size()));
    };
    const RsaOracleKey &old = Oracle_RsaKey(bits, 0);
    ASSERT_EQ(import(old.der), SAR_OK);
    const struct {
      const char *what;
      Bytes RsaOracleKey::*number;
    } kCases[] = {
        {"a wrong d", &RsaOracleKey::d},
        {"a wrong dp", &RsaOracleKey::dp},
        {"a wrong dq", &RsaOracleKey::dq},
        {"a wrong qinv", &RsaOracleKey::qinv},
    };
    for (const auto &c : kCases) {
      SCOPED_TRACE(c.what);
      RsaOracleKey broken = Oracle_RsaKey(bits, 1);
      (broken.*c.number).back() ^= 0x02;
      const auto sent =
          Sent([&] { EXPECT_EQ(import(Oracle_RsaDer(Oracle_RsaDerIntegers(broken))), SAR_FAIL); });
      EXPECT_EQ(CountPrefix(sent, "80D2"), 0u);
      EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
      EXPECT_EQ(ReadSlot(1, slot)[kEncKeyPresent], 1);
      const RSAPUBLICKEYBLOB enc_pub = ExportRsa(con, FALSE);
      EXPECT_EQ(ModulusOf(enc_pub), old.n);
      const Bytes next = RandomBytes(16);
      Bytes next_wrapped = Oracle_RsaEncrypt(enc_pub, next);
      HANDLE handle = nullptr;
      ASSERT_EQ(SKF_ImportSessionKey(con, SGD_SM4_ECB, next_wrapped.data(), k, &handle), SAR_OK);
      EXPECT_EQ(SessionKeyOf(handle, 16), next);
      SKF_CloseHandle(handle);
    }
  }
  SKF_CloseContainer(wide);
}

TEST_P(RsaTest, PublicKeysComeOutWithoutALoginInZeroFilledRecords) {
  GenerateRsa(con_, 1024);
  HCONTAINER sm2 = NewContainer(app_, "Sm2");
  const Bytes sm2_pub = Generate(sm2);
  SKF_ClearSecureState(app_);
  // RSA: 268 bytes, the 1024-bit modulus in the last 128 bytes of its field.
  Bytes area(268 + 16, 0xFF);
  ULONG len = 268;
  auto sent = Sent([&] { ASSERT_EQ(SKF_ExportPublicKey(con_, TRUE, area.data(), &len), SAR_OK); });
  ExpectTrace(sent,
              Concat({OpeningTrace(1, 0, 324), {"00A4020002001C", "80D8200280", "80D8200104"}}));
  EXPECT_EQ(len, 268u);
  EXPECT_EQ(Bytes(area.begin() + 8, area.begin() + 136), Bytes(128, 0));
  EXPECT_EQ(Bytes(area.begin() + 264, area.begin() + 268), Hex("00010001"));
  EXPECT_EQ(Bytes(area.end() - 16, area.end()), Bytes(16, 0xFF));
  len = 0;
  sent = Sent([&] { EXPECT_EQ(SKF_ExportPublicKey(con_, TRUE, nullptr, &len), SAR_OK); });
  EXPECT_EQ(len, 269u);
  EXPECT_EQ(CountPrefix(sent, "80D8"), 2u);
  Bytes small(267, 0xEE);
  len = 267;
  EXPECT_EQ(SKF_ExportPublicKey(con_, TRUE, small.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 268u);
  EXPECT_EQ(small, Bytes(267, 0xEE));
  // No exchange pair: refused after the selects.
  len = 268;
  sent = Sent([&] { EXPECT_EQ(SKF_ExportPublicKey(con_, FALSE, area.data(), &len), SAR_FAIL); });
  ExpectTrace(sent, OpeningTrace(1, 0, 324));
  // SM2: 132 bytes, X and Y in the last 32 bytes of their fields.
  Bytes ecc(132 + 16, 0xFF);
  len = 132;
  sent = Sent([&] { ASSERT_EQ(SKF_ExportPublicKey(sm2, TRUE, ecc.data(), &len), SAR_OK); });
  ExpectTrace(sent, Concat({OpeningTrace(1, 1, 324), {"00A4020002000C", "8034200040"}}));
  EXPECT_EQ(len, 132u);
  const ECCPUBLICKEYBLOB *blob = reinterpret_cast<const ECCPUBLICKEYBLOB *>(ecc.data());
  EXPECT_EQ(blob->BitLen, 256u);
  EXPECT_EQ(Bytes(ecc.begin() + 4, ecc.begin() + 36), Bytes(32, 0));
  EXPECT_EQ(Bytes(ecc.begin() + 68, ecc.begin() + 100), Bytes(32, 0));
  EXPECT_EQ(PublicOf(*blob), sm2_pub);
  EXPECT_EQ(Bytes(ecc.end() - 16, ecc.end()), Bytes(16, 0xFF));
  len = 0;
  EXPECT_EQ(SKF_ExportPublicKey(sm2, TRUE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 132u);
  len = 131;
  EXPECT_EQ(SKF_ExportPublicKey(sm2, TRUE, ecc.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 132u);
  SKF_CloseContainer(sm2);
}

// An SM2 container unwraps an ECCCIPHERBLOB with its exchange key: the blob is bounded by its
// length before anything in it is read.
TEST_P(RsaTest, AnSm2ContainerUnwrapsBoundedCipherBlobs) {
  const Bytes enc_pub = Generate(con_, SGD_SM2_3);
  for (const size_t n : {16u, 160u}) {
    SCOPED_TRACE(n);
    const Bytes plain = RandomBytes(n);
    Bytes blob = CipherBlob(Oracle_Encrypt(enc_pub, plain));
    ASSERT_EQ(blob.size(), 164 + n);
    HANDLE handle = nullptr;
    const auto sent = Sent([&] {
      ASSERT_EQ(SKF_ImportSessionKey(con_, SGD_SM4_CBC, blob.data(),
                                     static_cast<ULONG>(blob.size()), &handle),
                SAR_OK);
    });
    ExpectTrace(
        sent,
        Concat({OpeningTrace(1, 0, 324),
                kPinTrace,
                {"00A4020002000B", "803A400000" + Hex4(static_cast<uint32_t>(n + 96)) + "*"}}));
    EXPECT_EQ(SessionKeyOf(handle, n), plain);
    SKF_CloseHandle(handle);
  }
  const Bytes plain = RandomBytes(16);
  const Bytes blob = CipherBlob(Oracle_Encrypt(enc_pub, plain));
  const struct {
    const char *what;
    uint32_t cipher_len;
    size_t len;
  } kRefused[] = {
      {"CipherLen 161", 161, 164 + 161},
      {"longer than 420 bytes", 16, 421},
      {"shorter than its CipherLen", 16, 164 + 15},
      {"shorter than the head", 16, 100},
      {"CipherLen beyond any buffer", 0xFFFFFFFF, 420},
  };
  for (const auto &r : kRefused) {
    SCOPED_TRACE(r.what);
    Bytes wrapped = blob;
    wrapped.resize(std::max<size_t>(r.len, 180), 0x00);
    memcpy(wrapped.data() + 160, &r.cipher_len, 4);
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    const auto sent = Sent([&] {
      EXPECT_EQ(SKF_ImportSessionKey(con_, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(r.len),
                                     &handle),
                SAR_FAIL);
    });
    EXPECT_EQ(CountPrefix(sent, "803A"), 0u);
    EXPECT_EQ(handle, reinterpret_cast<HANDLE>(1));
  }
}

TEST_P(RsaTest, ASessionKeyNeedsTheExchangeKeyAndAWholeCipherText) {
  GenerateRsa(con_, 1024);
  Bytes wrapped(256, 0x01);
  HANDLE handle = reinterpret_cast<HANDLE>(1);
  // Only a signature pair: nothing to unwrap with, and no PIN asked.
  auto sent = Sent([&] {
    EXPECT_EQ(SKF_ImportSessionKey(con_, SGD_SM4_ECB, wrapped.data(), 128, &handle), SAR_FAIL);
  });
  ExpectTrace(sent, OpeningTrace(1, 0, 324));
  // With an exchange pair, a cipher text of another length than a key's is refused unsent.
  RSAPUBLICKEYBLOB sign_pub = ExportRsa(con_, TRUE);
  const Bytes session = RandomBytes(16);
  Bytes key_wrap = Oracle_RsaEncrypt(sign_pub, session);
  Bytes encrypted = Oracle_Sm4EcbEncrypt(session, Oracle_RsaKey(1024, 2).der, true);
  ASSERT_EQ(SKF_ImportRSAKeyPair(con_, SGD_SM4_ECB, key_wrap.data(), 128, encrypted.data(),
                                 static_cast<ULONG>(encrypted.size())),
            SAR_OK);
  for (const ULONG len : {200ul, 127ul, 129ul, 0ul}) {
    SCOPED_TRACE(len);
    sent = Sent([&] {
      EXPECT_EQ(SKF_ImportSessionKey(con_, SGD_SM4_ECB, wrapped.data(), len, &handle), SAR_FAIL);
    });
    EXPECT_EQ(CountPrefix(sent, "80F8"), 0u);
  }
  // A cipher text that is no type 02 block under the key.
  EXPECT_EQ(SKF_ImportSessionKey(con_, SGD_SM4_ECB, wrapped.data(), 128, &handle), SAR_FAIL);
  EXPECT_EQ(handle, reinterpret_cast<HANDLE>(1));
  // A key shorter than 16 bytes is followed by zeros; any algorithm identifier is taken.
  Bytes short_wrap = Oracle_RsaEncrypt(ExportRsa(con_, FALSE), Hex("0102030405"));
  ASSERT_EQ(SKF_ImportSessionKey(con_, 0xABCD, short_wrap.data(), 128, &handle), SAR_OK);
  EXPECT_EQ(SessionKeyOf(handle, 16), Padded(Hex("0102030405"), 16));
  SKF_CloseHandle(handle);
}

}  // namespace
