// The RSA exports end to end on a simulated token, with OpenSSL on the other side: container pairs
// generated and used for signatures, temporary pairs, and verification, session-key export and the
// raw operations with the caller's keys in the scratch files of the MF; the commands each sends,
// the records each fills and the codes each answers.
#include <openssl/evp.h>

#include <cstring>
#include <functional>

#include "crypto/base/session_key.h"
#include "rsa_fixture.h"

namespace {

// For the tests of this file and of container_keys_e2e_test.cpp.
INSTANTIATE_TEST_SUITE_P(Accepting, RsaTest, ::testing::Values(true), KindName);

const ULONG kSizes[] = {1024, 2048};

Bytes Flipped(Bytes bytes, size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// The DigestInfo of SHA-256 over message, as a caller signs it.
Bytes Sha256DigestInfo(const std::string &message) {
  Bytes out = Hex("3031300d060960864801650304020105000420");
  unsigned char md[32];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), md, &len, EVP_sha256(), nullptr), 1);
  out.insert(out.end(), md, md + len);
  return out;
}

// The key files of an empty container, made for keys of bits.
std::vector<std::string> KeyFilesTrace(ULONG bits) {
  const std::string size = bits == 1024 ? "00" : "01";
  std::vector<std::string> out = {"0084000008", "0082000008*"};
  for (const char *fid : {"1A", "1B", "1C", "1D"}) {
    const bool pub = fid[1] == 'A' || fid[1] == 'C';
    out.push_back(std::string("00A4020002001") + fid[1]);
    out.push_back(pub ? "80E000100E00" + std::string(fid) + size + "0000000000000000000000"
                      : "80E000110A00" + std::string(fid) + size + "01000001000000");
  }
  return out;
}

// A 1024-bit pair in the first container, a 2048-bit pair in a second one, each on a container
// without keys: key files, PIN, generation, its public key read, the entry recorded.
TEST_P(RsaTest, GenerationOnAnEmptyContainerMakesItsKeyFilesThenThePair) {
  HCONTAINER second = NewContainer(app_, "Second");
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const uint32_t slot = bits == 1024 ? 0 : 1;
    HCONTAINER con = slot == 0 ? con_ : second;
    RSAPUBLICKEYBLOB blob;
    memset(&blob, 0xFF, sizeof blob);
    const auto sent = Sent([&] { ASSERT_EQ(SKF_GenRSAKeyPair(con, bits, &blob), SAR_OK); });
    const bool s = bits == 1024;
    ExpectTrace(sent, Concat({OpeningTrace(1, slot, 324),
                              KeyFilesTrace(bits),
                              kPinTrace,
                              {s ? "80D01C1D00" : "80D05C1D00", "00A4020002001C",
                               s ? "80D8200280" : "80D82002000100", "80D8200104"},
                              RecordUpdate(1, 324)}));
    EXPECT_EQ(blob.AlgID, static_cast<ULONG>(SGD_RSA));
    EXPECT_EQ(blob.BitLen, bits);
    const uint32_t k = KeyBytes(bits);
    EXPECT_EQ(Bytes(blob.Modulus, blob.Modulus + 256 - k), Bytes(256 - k, 0));
    EXPECT_GE(blob.Modulus[256 - k], 0x80);
    EXPECT_EQ(ExponentOf(blob), Hex("00010001"));
    const Bytes slot_bytes = ReadSlot(1, slot);
    EXPECT_EQ(slot_bytes[kKeyType], s ? 1 : 2);
    EXPECT_EQ(slot_bytes[kSignKeyPresent], 1);
    EXPECT_EQ(slot_bytes[kEncKeyPresent], 0);
    EXPECT_EQ(PropertyOf(con), static_cast<ULONG>(SKF_CONTAINER_TYPE_RSA));
    // The public key the token holds is the one handed out.
    RSAPUBLICKEYBLOB exported;
    ULONG len = sizeof exported;
    ASSERT_EQ(SKF_ExportPublicKey(con, TRUE, reinterpret_cast<BYTE *>(&exported), &len), SAR_OK);
    EXPECT_EQ(memcmp(&exported, &blob, sizeof blob), 0);
    // A second pair of the same size finds the key files made, and is another.
    const auto again = Sent([&] { ASSERT_EQ(SKF_GenRSAKeyPair(con, bits, &exported), SAR_OK); });
    EXPECT_EQ(CountPrefix(again, "80E0"), 0u);
    EXPECT_NE(ModulusOf(exported), ModulusOf(blob));
  }
  SKF_CloseContainer(second);
}

TEST_P(RsaTest, GenerationTakesOnlyTheSizesAndKeysTheContainerCanHold) {
  RSAPUBLICKEYBLOB blob;
  // Sizes the chip has not: refused before the lock.
  for (const ULONG bits : {0ul, 512ul, 1023ul, 1536ul, 4096ul}) {
    const auto sent =
        Sent([&] { EXPECT_EQ(SKF_GenRSAKeyPair(con_, bits, &blob), SAR_RSAMODULUSLENERR); });
    EXPECT_TRUE(sent.empty()) << bits;
  }
  EXPECT_EQ(SKF_GenRSAKeyPair(con_, 1024, nullptr), SAR_INVALIDPARAMERR);
  GenerateRsa(con_, 1024);
  // A 1024-bit container takes no 2048-bit pair, and asks for no PIN for it.
  auto sent = Sent([&] { EXPECT_EQ(SKF_GenRSAKeyPair(con_, 2048, &blob), SAR_FAIL); });
  ExpectTrace(sent, OpeningTrace(1, 0, 324));
  EXPECT_EQ(ReadSlot(1, 0)[kKeyType], 1);
  // An SM2 container takes no RSA pair.
  HCONTAINER sm2 = NewContainer(app_, "Sm2");
  Generate(sm2);
  sent = Sent([&] { EXPECT_EQ(SKF_GenRSAKeyPair(sm2, 2048, &blob), SAR_FAIL); });
  ExpectTrace(sent, OpeningTrace(1, 1, 324));
  SKF_CloseContainer(sm2);
}

// The key files of an empty container need the external authentication: a token that refuses the
// configured key gets no pair, and the PIN is not asked for.
TEST_P(RsaTest, ARefusedAuthenticationMakesNoKeyFilesAndAsksForNoPin) {
  const uint32_t at = static_cast<uint32_t>(OpeningTrace(1, 0, 324).size()) + 2;
  ASSERT_TRUE(Tool({"fault", name_, "fail", std::to_string(at), "6300"}));
  RSAPUBLICKEYBLOB blob;
  const auto sent = Sent([&] { EXPECT_EQ(SKF_GenRSAKeyPair(con_, 1024, &blob), SAR_FAIL); });
  EXPECT_EQ(sent.size(), at);
  EXPECT_EQ(sent.back().substr(0, 4), "0082");
  EXPECT_EQ(ReadSlot(1, 0)[kKeyType], 0);
}

TEST_P(RsaTest, ContainerSignaturesVerifyInOpenSslAndWithTheExport) {
  HCONTAINER second = NewContainer(app_, "Second");
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const uint32_t slot = bits == 1024 ? 0 : 1;
    HCONTAINER con = slot == 0 ? con_ : second;
    RSAPUBLICKEYBLOB pub = GenerateRsa(con, bits);
    const uint32_t k = KeyBytes(bits);
    Bytes data = Sha256DigestInfo("message");
    Bytes out(k + 16, 0xFF);
    ULONG len = static_cast<ULONG>(out.size());
    const auto sent = Sent([&] {
      ASSERT_EQ(
          SKF_RSASignData(con, data.data(), static_cast<ULONG>(data.size()), out.data(), &len),
          SAR_OK);
    });
    ExpectTrace(sent,
                Concat({OpeningTrace(1, slot, 324),
                        kPinTrace,
                        {"00A4020002001D", bits == 1024 ? "80F8400080*" : "80F84000000100*"}}));
    ASSERT_EQ(len, k);
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xFF));
    const Bytes sig(out.begin(), out.begin() + k);
    Bytes recovered;
    ASSERT_TRUE(Oracle_RsaRecover(pub, sig, &recovered));
    EXPECT_EQ(recovered, data);
    Bytes sig_copy = sig;
    EXPECT_EQ(
        SKF_RSAVerify(dev_, &pub, data.data(), static_cast<ULONG>(data.size()), sig_copy.data(), k),
        SAR_OK);
    // A size query signs all the same and answers the length plus one; a buffer too small is left
    // as it was and told the length.
    len = 3;
    const auto query = Sent([&] {
      EXPECT_EQ(SKF_RSASignData(con, data.data(), static_cast<ULONG>(data.size()), nullptr, &len),
                SAR_OK);
    });
    EXPECT_EQ(len, k + 1);
    EXPECT_EQ(CountPrefix(query, "80F8"), 1u);
    Bytes small(k - 1, 0xEE);
    len = k - 1;
    EXPECT_EQ(
        SKF_RSASignData(con, data.data(), static_cast<ULONG>(data.size()), small.data(), &len),
        SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, k);
    EXPECT_EQ(small, Bytes(k - 1, 0xEE));
    // The largest data of a block sign; one byte more fails.
    Bytes most(k - 11, 0x5A);
    len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_RSASignData(con, most.data(), k - 11, out.data(), &len), SAR_OK);
    ASSERT_TRUE(Oracle_RsaRecover(pub, Bytes(out.begin(), out.begin() + k), &recovered));
    EXPECT_EQ(recovered, most);
    Bytes more(k - 10, 0x5A);
    EXPECT_EQ(SKF_RSASignData(con, more.data(), k - 10, out.data(), &len), SAR_FAIL);
  }
  SKF_CloseContainer(second);
}

TEST_P(RsaTest, AContainerWithoutASignaturePairSignsNothingAndAsksForNoPin) {
  Bytes data(32, 1);
  Bytes out(256);
  ULONG len = static_cast<ULONG>(out.size());
  auto sent =
      Sent([&] { EXPECT_EQ(SKF_RSASignData(con_, data.data(), 32, out.data(), &len), SAR_FAIL); });
  ExpectTrace(sent, OpeningTrace(1, 0, 324));
  Generate(con_);
  sent =
      Sent([&] { EXPECT_EQ(SKF_RSASignData(con_, data.data(), 32, out.data(), &len), SAR_FAIL); });
  ExpectTrace(sent, OpeningTrace(1, 0, 324));
}

TEST_P(RsaTest, OpenSslSignaturesPassVerificationAndNothingElseDoes) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const RsaOracleKey &key = Oracle_RsaKey(bits);
    RSAPUBLICKEYBLOB pub = RsaPublicBlob(key);
    const uint32_t k = KeyBytes(bits);
    Bytes data = Sha256DigestInfo("signed elsewhere");
    Bytes sig = Oracle_RsaSign(key, data);
    ASSERT_EQ(sig.size(), k);
    auto verify = [&](RSAPUBLICKEYBLOB blob, Bytes d, Bytes s, ULONG s_len) {
      return SKF_RSAVerify(dev_, &blob, d.data(), static_cast<ULONG>(d.size()), s.data(), s_len);
    };
    const auto sent = Sent([&] { EXPECT_EQ(verify(pub, data, sig, k), SAR_OK); });
    ExpectTrace(sent, Concat({{"00A4000000"},
                              LoadPublicTrace(bits, key.n, key.e),
                              {OperationCommand("F6", bits, sig)}}));
    EXPECT_EQ(verify(pub, Flipped(data, 50), sig, k), SAR_FAIL);
    EXPECT_EQ(verify(pub, Bytes(data.begin(), data.end() - 1), sig, k), SAR_FAIL);
    EXPECT_EQ(verify(pub, data, Flipped(sig, k - 1), k), SAR_FAIL);
    EXPECT_EQ(verify(RsaPublicBlob(Oracle_RsaKey(bits, 1)), data, sig, k), SAR_FAIL);
    // A signature one byte short loads the key and is not operated on.
    const auto short_sig = Sent([&] { EXPECT_EQ(verify(pub, data, sig, k - 1), SAR_FAIL); });
    EXPECT_EQ(CountPrefix(short_sig, "80F6"), 0u);
    EXPECT_EQ(CountPrefix(short_sig, "80D2"), 2u);
    // A key of another size never verifies.
    RSAPUBLICKEYBLOB odd = pub;
    odd.BitLen = 1536;
    const auto odd_sent = Sent([&] { EXPECT_EQ(verify(odd, data, sig, k), SAR_FAIL); });
    ExpectTrace(odd_sent, {"00A4000000"});
  }
}

TEST_P(RsaTest, AnExportedSessionKeyDecryptsInOpenSslToTheKeyOfItsHandle) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const RsaOracleKey &key = Oracle_RsaKey(bits);
    RSAPUBLICKEYBLOB pub = RsaPublicBlob(key);
    const uint32_t k = KeyBytes(bits);
    Bytes out(k + 16, 0xFF);
    ULONG len = static_cast<ULONG>(out.size());
    HANDLE session = nullptr;
    // Any algorithm identifier is taken as given.
    const auto sent = Sent([&] {
      ASSERT_EQ(SKF_RSAExportSessionKey(con_, 0x12345678, &pub, out.data(), &len, &session),
                SAR_OK);
    });
    ExpectTrace(sent, Concat({{"00A4000000", "0084000008", "0084000008"},
                              LoadPublicTrace(bits, key.n, key.e),
                              {bits == 1024 ? "80F6400080*" : "80F64000000100*"}}));
    ASSERT_EQ(len, k);
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xFF));
    Bytes plain;
    ASSERT_TRUE(Oracle_RsaDecrypt(key, Bytes(out.begin(), out.begin() + k), &plain));
    ASSERT_EQ(plain.size(), 16u);
    SessionKeyObject object;
    ASSERT_TRUE(Handle_Get(session, &object));
    EXPECT_EQ(Bytes(object.KeyValue, object.KeyValue + 16), plain);
    EXPECT_EQ(Bytes(object.KeyValue + 16, object.KeyValue + 256), Bytes(240, 0));
    EXPECT_EQ(object.AlgID, 0x12345678u);
    EXPECT_EQ(object.Dev, dev_);
    SKF_CloseHandle(session);
    // Each call makes another key, which encrypts as OpenSSL's SM4 under the key OpenSSL
    // unwraps.
    const Bytes data = Pattern(37, 0x6B), iv = Pattern(16, 0xA0);
    const struct {
      ULONG alg;
      const char *cipher;
      Bytes iv;
    } kCiphers[] = {{SGD_SM4_ECB, "SM4-ECB", {}}, {SGD_SM4_CBC, "SM4-CBC", iv}};
    for (const auto &c : kCiphers) {
      SCOPED_TRACE(c.cipher);
      HANDLE other = nullptr;
      len = static_cast<ULONG>(out.size());
      ASSERT_EQ(SKF_RSAExportSessionKey(con_, c.alg, &pub, out.data(), &len, &other), SAR_OK);
      Bytes unwrapped;
      ASSERT_TRUE(Oracle_RsaDecrypt(key, Bytes(out.begin(), out.begin() + k), &unwrapped));
      ASSERT_EQ(unwrapped.size(), 16u);
      EXPECT_NE(unwrapped, plain);
      EXPECT_EQ(EncryptWithKey(other, c.iv, data, 1),
                Oracle_CipherEncrypt(c.cipher, unwrapped, c.iv, data, true));
      SKF_CloseHandle(other);
    }
  }
}

// The size query, or a buffer too small, makes no key: its wrapped form would be lost.
TEST_P(RsaTest, ASessionKeyIsMadeOnlyWhenItsWrappedFormFits) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    RSAPUBLICKEYBLOB pub = RsaPublicBlob(Oracle_RsaKey(bits));
    const uint32_t k = KeyBytes(bits);
    HANDLE session = reinterpret_cast<HANDLE>(1);
    ULONG len = 0;
    auto sent = Sent([&] {
      EXPECT_EQ(SKF_RSAExportSessionKey(con_, SGD_SM4_ECB, &pub, nullptr, &len, &session), SAR_OK);
    });
    EXPECT_EQ(len, k + 1);
    ExpectTrace(sent, {"00A4000000"});
    Bytes small(k - 1, 0xEE);
    len = k - 1;
    sent = Sent([&] {
      EXPECT_EQ(SKF_RSAExportSessionKey(con_, SGD_SM4_ECB, &pub, small.data(), &len, &session),
                SAR_BUFFER_TOO_SMALL);
    });
    EXPECT_EQ(len, k);
    EXPECT_EQ(small, Bytes(k - 1, 0xEE));
    ExpectTrace(sent, {"00A4000000"});
    EXPECT_EQ(session, reinterpret_cast<HANDLE>(1));
  }
  // A key of another size: SAR_MODULUSLENERR, nothing made.
  RSAPUBLICKEYBLOB odd = RsaPublicBlob(Oracle_RsaKey(1024));
  odd.BitLen = 1536;
  Bytes out(300);
  ULONG len = static_cast<ULONG>(out.size());
  HANDLE session = reinterpret_cast<HANDLE>(1);
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_RSAExportSessionKey(con_, SGD_SM4_ECB, &odd, out.data(), &len, &session),
              SAR_MODULUSLENERR);
  });
  ExpectTrace(sent, {"00A4000000"});
  EXPECT_EQ(session, reinterpret_cast<HANDLE>(1));
}

TEST_P(RsaTest, RawOperationsEqualOpenSslWithoutPadding) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const RsaOracleKey &key = Oracle_RsaKey(bits);
    RSAPUBLICKEYBLOB pub = RsaPublicBlob(key);
    RSAPRIVATEKEYBLOB priv = RsaPrivateBlob(key);
    const uint32_t k = KeyBytes(bits);
    Bytes in = Pattern(k, 0x31);
    in[0] = 0x00;  // below n
    Bytes out(k + 16, 0xFF);
    ULONG len = static_cast<ULONG>(out.size());
    auto sent = Sent([&] {
      ASSERT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &pub, in.data(), k, out.data(), &len), SAR_OK);
    });
    ExpectTrace(sent, Concat({{"00A4000000"},
                              LoadPublicTrace(bits, key.n, key.e),
                              {OperationCommand("F6", bits, in)}}));
    ASSERT_EQ(len, k);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + k), Oracle_RsaRawPublic(key, in));
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xFF));
    // A shorter input is the number's first bytes, zeros behind.
    Bytes part(in.begin(), in.begin() + 100);
    Bytes number = part;
    number.resize(k, 0x00);
    len = static_cast<ULONG>(out.size());
    ASSERT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &pub, part.data(), 100, out.data(), &len), SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + k), Oracle_RsaRawPublic(key, number));
    // A longer one is refused, not cut.
    Bytes longer = Pattern(k + 1, 0x00);
    sent = Sent([&] {
      EXPECT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &pub, longer.data(), k + 1, out.data(), &len),
                SAR_INDATALENERR);
    });
    ExpectTrace(sent, {"00A4000000"});

    len = static_cast<ULONG>(out.size());
    sent = Sent([&] {
      ASSERT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &priv, in.data(), k, out.data(), &len), SAR_OK);
    });
    ASSERT_EQ(len, k);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + k), Oracle_RsaRawPrivate(key, in));
    // The caller's parts went to the scratch file and were overwritten there afterwards, also in
    // the token file.
    EXPECT_FALSE(TokenFileHolds(name_, key.p));
    EXPECT_FALSE(TokenFileHolds(name_, key.dq));
    ASSERT_EQ(sent.size(), 17u);
    const std::string lc = bits == 1024 ? "40" : "80";
    EXPECT_EQ(sent[6], "80D2A003" + lc + WireHex(key.p));
    for (size_t i = 12; i < 17; ++i) {
      EXPECT_EQ(sent[i].substr(0, 8), "80D2A00" + std::to_string(i - 9));
      EXPECT_NE(sent[i], sent[i - 6]);
    }
    // A type 02 block comes back as its data.
    Bytes plain = Pattern(20, 0x44);
    Bytes cipher = Oracle_RsaEncrypt(pub, plain);
    len = static_cast<ULONG>(out.size());
    ASSERT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &priv, cipher.data(), k, out.data(), &len), SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), plain);
    // A size query runs the operation and answers the length plus one.
    len = 0;
    EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &priv, cipher.data(), k, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 21u);
  }
}

// A scrub write that the chip refuses does not keep the others from going out, nor changes the
// operation's result: afterwards the private operation of the scratch file, sent by anyone, no
// longer works as the caller's key.
TEST_P(RsaTest, ARefusedScrubWriteLeavesTheCallersKeyUnusable) {
  for (const ULONG bits : kSizes) {
    const RsaOracleKey &key = Oracle_RsaKey(bits);
    RSAPRIVATEKEYBLOB priv = RsaPrivateBlob(key);
    const uint32_t k = KeyBytes(bits);
    Bytes in = Pattern(k, 0x11);
    in[0] = 0x00;
    const Bytes wire = Bytes(in.rbegin(), in.rend());
    const Bytes op = bits == 1024 ? Bytes{0x80, 0xF8, 0x40, 0x00, 0x80}
                                  : Bytes{0x80, 0xF8, 0x40, 0x00, 0x00, 0x01, 0x00};
    const Bytes le = bits == 1024 ? Bytes{0x80} : Bytes{0x01, 0x00};
    // The five overwrites are the last of the call's 17 commands.
    for (uint32_t at = 13; at <= 17; ++at) {
      SCOPED_TRACE(std::to_string(bits) + " bits, command " + std::to_string(at));
      FailCommand(at, "6581");
      Bytes out(k);
      ULONG len = k;
      const auto sent = Sent([&] {
        EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &priv, in.data(), k, out.data(), &len), SAR_OK);
      });
      EXPECT_EQ(sent.size(), 17u);
      EXPECT_EQ(out, Oracle_RsaRawPrivate(key, in));
      Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
      ASSERT_EQ(Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, bits == 1024 ? BYTE{2} : BYTE{4}}),
                (Bytes{0x00, 0x90}));
      Bytes command = op;
      command.insert(command.end(), wire.begin(), wire.end());
      command.insert(command.end(), le.begin(), le.end());
      // Refused, or a result that is not the caller's key's.
      Bytes answer = Transmit(command);
      ASSERT_GE(answer.size(), 2u);
      if (answer.size() == 2) {
        EXPECT_NE(answer, (Bytes{0x00, 0x90}));
        continue;
      }
      ASSERT_EQ(answer.size(), k + 2u);
      answer.resize(k);
      std::reverse(answer.begin(), answer.end());
      EXPECT_NE(answer, Oracle_RsaRawPrivate(key, in));
    }
  }
}

// The raw operations take the value behind the length pointer as the buffer's size: a null
// buffer asks for the length (plus one), a buffer one byte short is left as it was and told it.
TEST_P(RsaTest, RawOperationsAnswerTheLengthTheirResultNeeds) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const RsaOracleKey &key = Oracle_RsaKey(bits);
    RSAPUBLICKEYBLOB pub = RsaPublicBlob(key);
    RSAPRIVATEKEYBLOB priv = RsaPrivateBlob(key);
    const uint32_t k = KeyBytes(bits);
    Bytes in = Pattern(k, 0x17);
    in[0] = 0x00;
    const std::function<ULONG(BYTE *, ULONG *)> kOperations[] = {
        [&](BYTE *out, ULONG *len) {
          return SKF_ExtRSAPubKeyOperation(dev_, &pub, in.data(), k, out, len);
        },
        [&](BYTE *out, ULONG *len) {
          return SKF_ExtRSAPriKeyOperation(dev_, &priv, in.data(), k, out, len);
        },
    };
    for (const auto &operation : kOperations) {
      ULONG len = 7;
      EXPECT_EQ(operation(nullptr, &len), SAR_OK);
      EXPECT_EQ(len, k + 1);
      Bytes small(k - 1, 0xEE);
      len = k - 1;
      EXPECT_EQ(operation(small.data(), &len), SAR_BUFFER_TOO_SMALL);
      EXPECT_EQ(len, k);
      EXPECT_EQ(small, Bytes(k - 1, 0xEE));
    }
  }
}

TEST_P(RsaTest, PrivateOperationsRefuseWhatTheKeyCannotTake) {
  const RsaOracleKey &key = Oracle_RsaKey(2048);
  RSAPRIVATEKEYBLOB priv = RsaPrivateBlob(key);
  Bytes out(300);
  ULONG len = static_cast<ULONG>(out.size());
  // 200 bytes for a 2048-bit key: refused before the key goes to the token.
  Bytes cipher = Pattern(256, 0x01);
  auto sent = Sent([&] {
    EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &priv, cipher.data(), 200, out.data(), &len),
              SAR_FAIL);
  });
  ExpectTrace(sent, {"00A4000000"});
  // A size the chip has not.
  RSAPRIVATEKEYBLOB odd = priv;
  odd.BitLen = 1536;
  sent = Sent([&] {
    EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &odd, cipher.data(), 192, out.data(), &len),
              SAR_MODULUSLENERR);
  });
  ExpectTrace(sent, {"00A4000000"});
  RSAPUBLICKEYBLOB pub = RsaPublicBlob(key);
  pub.BitLen = 1536;
  EXPECT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &pub, cipher.data(), 192, out.data(), &len),
            SAR_MODULUSLENERR);
  // An input not below n fails on the chip; the parts are overwritten all the same.
  Bytes high(256, 0xFF);
  sent = Sent([&] {
    EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &priv, high.data(), 256, out.data(), &len), SAR_FAIL);
  });
  ASSERT_EQ(sent.size(), 17u);
  EXPECT_EQ(sent[11].substr(0, 14), "80F84000000100");
  EXPECT_EQ(sent.back().substr(0, 10), "80D2A00780");
}

// A private blob whose primes do not make its modulus would give a wrong result: it is refused
// before the lock, and nothing reaches the token.
TEST_P(RsaTest, APrivateBlobWhosePrimesAreNotItsModulusIsRefusedUnsent) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    const RSAPRIVATEKEYBLOB good = RsaPrivateBlob(Oracle_RsaKey(bits));
    const uint32_t k = KeyBytes(bits);
    const struct {
      const char *what;
      BYTE *(*field)(RSAPRIVATEKEYBLOB *);
    } kCases[] = {
        {"q", [](RSAPRIVATEKEYBLOB *b) { return b->Prime2 + 127; }},
        {"p", [](RSAPRIVATEKEYBLOB *b) { return b->Prime1 + 100; }},
        {"n", [](RSAPRIVATEKEYBLOB *b) { return b->Modulus + 255; }},
    };
    for (const auto &c : kCases) {
      SCOPED_TRACE(c.what);
      RSAPRIVATEKEYBLOB blob = good;
      *c.field(&blob) ^= 0x04;
      Bytes in = Pattern(k, 0x33), out(k, 0xEE);
      in[0] = 0;
      ULONG len = k;
      const auto sent = Sent([&] {
        EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &blob, in.data(), k, out.data(), &len),
                  SAR_INVALIDPARAMERR);
        EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &blob, in.data(), k, nullptr, &len),
                  SAR_INVALIDPARAMERR);
      });
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(len, k);
      EXPECT_EQ(out, Bytes(k, 0xEE));
    }
    // The whole key still goes through.
    RSAPRIVATEKEYBLOB blob = good;
    Bytes in = Pattern(k, 0x33), out(k);
    in[0] = 0;
    ULONG len = k;
    EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &blob, in.data(), k, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, Oracle_RsaRawPrivate(Oracle_RsaKey(bits), in));
  }
}

TEST_P(RsaTest, ATemporaryPairComesOutWholeWithItsPrivateExponent) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    RSAPRIVATEKEYBLOB blob;
    memset(&blob, 0xFF, sizeof blob);
    const auto sent = Sent([&] { ASSERT_EQ(SKF_GenExtRSAKey(dev_, bits, &blob), SAR_OK); });
    const bool s = bits == 1024;
    const std::string half = s ? "40" : "80";
    ExpectTrace(sent,
                {"00A4000000", s ? "80D0808000" : "80D0C08000", s ? "80D8000280" : "80D80002000100",
                 "80D8000104", "80D80006" + half, "80D80007" + half, "80D80003" + half,
                 "80D80004" + half, "80D80005" + half, "80D0808000"});
    EXPECT_EQ(blob.AlgID, static_cast<ULONG>(SGD_RSA));
    EXPECT_EQ(blob.BitLen, bits);
    const uint32_t k = KeyBytes(bits), h = k / 2;
    auto value = [](const BYTE *field, size_t size, size_t len) {
      EXPECT_EQ(Bytes(field, field + size - len), Bytes(size - len, 0));
      return Bytes(field + size - len, field + size);
    };
    const Bytes n = value(blob.Modulus, 256, k), d = value(blob.PrivateExponent, 256, k);
    const Bytes p = value(blob.Prime1, 128, h), q = value(blob.Prime2, 128, h);
    value(blob.Prime1Exponent, 128, h);
    value(blob.Prime2Exponent, 128, h);
    value(blob.Coefficient, 128, h);
    EXPECT_EQ(Bytes(blob.PublicExponent, blob.PublicExponent + 4), Hex("00010001"));
    EXPECT_TRUE(Oracle_PairConsistent(n, Hex("00010001"), d, p, q));
    // The pair works as the caller's key.
    RsaOracleKey key;
    key.n = n;
    key.e = Hex("00010001");
    Bytes x = Pattern(k, 0x21);
    x[0] = 0;
    Bytes y(k), back(k);
    ULONG len = k;
    ASSERT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &blob, x.data(), k, y.data(), &len), SAR_OK);
    EXPECT_EQ(Oracle_RsaRawPublic(key, y), x);
  }
  RSAPRIVATEKEYBLOB blob;
  const auto sent =
      Sent([&] { EXPECT_EQ(SKF_GenExtRSAKey(dev_, 1536, &blob), SAR_RSAMODULUSLENERR); });
  EXPECT_TRUE(sent.empty());
}

// The pair handed out does not stay in the chip: another connection that only connected finds no
// part of it there, only the 1024-bit pair that replaced it, whatever the size handed out.
TEST_P(RsaTest, NoPartOfATemporaryPairHandedOutStaysOnTheChip) {
  for (const ULONG bits : kSizes) {
    SCOPED_TRACE(bits);
    RSAPRIVATEKEYBLOB blob;
    ASSERT_EQ(SKF_GenExtRSAKey(dev_, bits, &blob), SAR_OK);
    const uint32_t h = KeyBytes(bits) / 2;
    // P2 03 to 07 of the temporary pair: p, q, qinv, dp, dq.
    const BYTE *parts[] = {blob.Prime1, blob.Prime2, blob.Coefficient, blob.Prime1Exponent,
                           blob.Prime2Exponent};
    for (BYTE part = 3; part <= 7; ++part) {
      SCOPED_TRACE(part);
      Bytes answer = TransmitAsOther({0x80, 0xD8, 0x00, part, 0x80});
      ASSERT_EQ(answer.size(), 130u);
      EXPECT_EQ(Bytes(answer.end() - 2, answer.end()), (Bytes{0x00, 0x90}));
      answer.resize(128);
      std::reverse(answer.begin(), answer.end());
      const Bytes handed(parts[part - 3] + 128 - h, parts[part - 3] + 128);
      EXPECT_EQ(std::search(answer.begin(), answer.end(), handed.begin(), handed.end()),
                answer.end());
      EXPECT_FALSE(TokenFileHolds(name_, handed));
    }
  }
}

// A number of the temporary pair that comes back short fails the generation, and the caller's
// record is left as it was; the pair is replaced all the same.
TEST_P(RsaTest, AShortNumberOfTheTemporaryPairLeavesTheRecordUntouched) {
  for (const char *at : {"3", "4", "7"}) {
    SCOPED_TRACE(at);
    RSAPRIVATEKEYBLOB blob;
    memset(&blob, 0xEE, sizeof blob);
    ASSERT_TRUE(Tool({"fault", name_, "short", at, "3"}));
    const auto sent = Sent([&] { EXPECT_EQ(SKF_GenExtRSAKey(dev_, 1024, &blob), SAR_FAIL); });
    EXPECT_EQ(sent.back(), "80D0808000");
    RSAPRIVATEKEYBLOB untouched;
    memset(&untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(memcmp(&blob, &untouched, sizeof blob), 0);
  }
}

}  // namespace
