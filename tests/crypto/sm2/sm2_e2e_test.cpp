// The SM2 exports end to end on a simulated token, with OpenSSL on the other side: container
// pairs generated and used, and verification, encryption, decryption and signature with the
// caller's keys in the scratch files of the MF; the commands each sends, the records each fills
// and the codes each answers.
#include <cstring>
#include <functional>

#include "crypto/base/session_key.h"
#include "sm2_fixture.h"

namespace {

// The single value true gives each TEST_P below one run, with its name made by KindName; a second
// value here would run them all again.
INSTANTIATE_TEST_SUITE_P(Accepting, Sm2Test, ::testing::Values(true), KindName);

// Fourteen characters listed one by one, so no terminating zero is hashed with the message.
const Bytes kMessage = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'd', 'i', 'g', 'e', 's', 't'};

// Works on a copy, since bytes is taken by value, and inverts the lowest bit of one byte. The
// caller's vector stays usable for the next case; at must lie inside it.
Bytes Flipped(Bytes bytes, size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// A short command: the header, the data and, when given, Le.
Bytes Command(std::initializer_list<BYTE> header, const Bytes &data, int le = -1) {
  // The caller puts Lc into the header itself; nothing here works it out. The default of -1 stands
  // for no Le, so that 0 can still be sent as a real Le byte. With a 5-byte header, 20 bytes of
  // data and an Le the command has 26 bytes.
  Bytes out(header.size() + data.size() + (le >= 0 ? 1 : 0));
  std::copy(header.begin(), header.end(), out.begin());
  memcpy(out.data() + header.size(), data.data(), data.size());
  if (le >= 0) out.back() = static_cast<BYTE>(le);
  return out;
}

// The last command of a trace that writes a private key, and the key it writes.
Bytes LastPrivateKeyWritten(const std::vector<std::string> &sent) {
  // These are EXPECT checks because an ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_FALSE(sent.empty());
  const std::string &last = sent.back();
  // Ten hex digits are the five header bytes; the last of them, 0x20, announces the 32 key bytes
  // that make up the other 64 digits.
  EXPECT_EQ(last.substr(0, 10), "8036A00120");
  EXPECT_EQ(last.size(), 10u + 64u);
  Bytes key;
  // Two digits give one byte, starting behind the header; the i + 1 bound keeps a stray odd digit
  // at the end from being read as a byte.
  for (size_t i = 10; i + 1 < last.size(); i += 2) {
    key.push_back(static_cast<BYTE>(std::stoi(last.substr(i, 2), nullptr, 16)));
  }
  return key;
}

// On a container with no key files, the challenge and its answer come first, then a select and a
// create for each of the files 000A to 000D. The PIN follows, and only then the generation, the
// reading of the 64-byte public key and the update of the record.
TEST_P(Sm2Test, GenerationOnAnEmptyContainerMakesItsKeyFilesThenThePair) {
  ECCPUBLICKEYBLOB blob;
  // Filling the blob with FF makes the zero checks further down meaningful: a byte the export left
  // alone would still be FF.
  memset(&blob, 0xFF, sizeof blob);
  const auto sent = Sent([&] { ASSERT_EQ(SKF_GenECCKeyPair(con_, SGD_SM2_1, &blob), SAR_OK); });
  ExpectTrace(sent, Concat({OpeningTrace(1, 0, 324),
                            {"0084000008", "0082000008*", "00A4020002000A",
                             "80E000180E000A010000000000000000000000", "00A4020002000B",
                             "80E000190A000B0101000001000000", "00A4020002000C",
                             "80E000180E000C010000000000000000000000", "00A4020002000D",
                             "80E000190A000D0101000001000000"},
                            kPinTrace,
                            {"80324C0D00", "00A4020002000C", "8034200040"},
                            RecordUpdate(1, 324)}));
  // The whole record was written: the leading bytes of each field are zero.
  const BYTE *bytes = reinterpret_cast<const BYTE *>(&blob);
  // The blob is a 4-byte BitLen, then X and Y in 64 bytes each. A 32-byte coordinate sits at the
  // end of its field, so X has zeros at 4..35 and its value at 36..67, and Y has zeros at 68..99.
  EXPECT_EQ(blob.BitLen, 256u);
  EXPECT_EQ(Bytes(bytes + 4, bytes + 36), Bytes(32, 0));
  EXPECT_EQ(Bytes(bytes + 68, bytes + 100), Bytes(32, 0));
  // The record is read back from the token itself, so these checks do not rest on what the export
  // returned. The key type is already 3 with the signature pair alone; the two flags tell which
  // pairs exist.
  Bytes slot = ReadSlot(1, 0);
  EXPECT_EQ(slot[kKeyType], 3);
  EXPECT_EQ(slot[kSignKeyPresent], 1);
  EXPECT_EQ(slot[kEncKeyPresent], 0);
  // The property reported for the container is 2 while the key type in its record is 3: the two
  // numberings differ and must not be compared with each other.
  EXPECT_EQ(PropertyOf(con_), 2u);

  // The exchange pair finds the key files made.
  const auto again = Sent([&] { ASSERT_EQ(SKF_GenECCKeyPair(con_, SGD_SM2_3, &blob), SAR_OK); });
  // Compared with the first trace, the challenge, its answer and the four creates are gone. The
  // pair goes to file 000A instead of 000C, and again 0x40 bytes of public key are read.
  ExpectTrace(again, Concat({OpeningTrace(1, 0, 324),
                             kPinTrace,
                             {"80324A0B00", "00A4020002000A", "8034200040"},
                             RecordUpdate(1, 324)}));
  // The second generation must add its flag without clearing the one set by the first, since the
  // whole record is written back.
  slot = ReadSlot(1, 0);
  EXPECT_EQ(slot[kKeyType], 3);
  EXPECT_EQ(slot[kSignKeyPresent], 1);
  EXPECT_EQ(slot[kEncKeyPresent], 1);
  // SGD_SM2 asks for the signature pair too.
  EXPECT_NE(Generate(con_, SGD_SM2), Generate(con_, SGD_SM2_1));
}

// The algorithm is looked at after the key files and the PIN.
TEST_P(Sm2Test, AnotherAlgorithmFailsAfterTheKeyFilesAndThePin) {
  // The four creates and the PIN check have happened by the time the call fails, but no generation
  // command was sent. The record still has key type 0, so a refused algorithm leaves key files
  // behind and no key announced.
  ECCPUBLICKEYBLOB blob;
  const auto sent = Sent([&] { EXPECT_EQ(SKF_GenECCKeyPair(con_, SGD_SM2_2, &blob), SAR_FAIL); });
  EXPECT_EQ(CountPrefix(sent, "80E000"), 4u);
  EXPECT_EQ(CountPrefix(sent, "0020"), 1u);
  EXPECT_EQ(CountPrefix(sent, "8032"), 0u);
  EXPECT_EQ(ReadSlot(1, 0)[kKeyType], 0);
}

// Whether the key exists and has the right type is decided from the container's record, before any
// PIN command. Such a call therefore spends no PIN try.
TEST_P(Sm2Test, AContainerWithoutTheKeyFailsBeforeThePin) {
  ECCPUBLICKEYBLOB blob;
  ECCSIGNATUREBLOB sig;
  Bytes e(32, 1);
  // Only the exchange pair: nothing to sign with.
  Generate(con_, SGD_SM2_3);
  auto sent = Sent([&] { EXPECT_EQ(SKF_ECCSignData(con_, e.data(), 32, &sig), SAR_FAIL); });
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  // An RSA container takes no SM2 pair.
  WriteSlotField(1, 0, kKeyType, 1);
  // The signature flag is set along with the type, so that the signing below is refused for the
  // RSA type and not merely for a missing key.
  WriteSlotField(1, 0, kSignKeyPresent, 1);
  sent = Sent([&] {
    EXPECT_EQ(SKF_GenECCKeyPair(con_, SGD_SM2_1, &blob), SAR_FAIL);
    EXPECT_EQ(SKF_ECCSignData(con_, e.data(), 32, &sig), SAR_FAIL);
  });
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  // No command of class 80 at all: nothing was created, generated, signed or written, so the
  // refusal leaves the token as it was.
  EXPECT_EQ(CountPrefix(sent, "80"), 0u);
}

// The digest is computed by OpenSSL's side from the key, the ID and the message, and the container
// signs those 32 bytes. Verification from the message then shows that the token signed the digest
// as given, without hashing it again.
TEST_P(Sm2Test, AContainerSignatureVerifiesInOpenSsl) {
  const Bytes pub = Generate(con_);
  const Bytes e = Oracle_Digest(pub, kDefaultId, kMessage);
  ECCSIGNATUREBLOB sig;
  memset(&sig, 0xFF, sizeof sig);
  // The export takes a pointer to writable bytes and e is const, so a temporary copy is passed; it
  // lives until the call has returned.
  const auto sent =
      Sent([&] { ASSERT_EQ(SKF_ECCSignData(con_, Bytes(e).data(), 32, &sig), SAR_OK); });
  // The signature command carries 0x20 bytes of digest and asks for 0x40 back, which are r and s
  // of 32 bytes each.
  ExpectTrace(sent, Concat({OpeningTrace(1, 0, 324),
                            kPinTrace,
                            {"00A4020002000D", "803C400020" + HexOf(e) + "40"}}));
  // Both r and s have a 64-byte field in the blob and are right-aligned there, so the first 32
  // bytes of each must have turned from FF to zero.
  const BYTE *bytes = reinterpret_cast<const BYTE *>(&sig);
  EXPECT_EQ(Bytes(bytes, bytes + 32), Bytes(32, 0));
  EXPECT_EQ(Bytes(bytes + 64, bytes + 96), Bytes(32, 0));
  EXPECT_TRUE(Oracle_Verify(pub, kDefaultId, kMessage, SignatureOf(sig)));
  // The message and the ID are varied one at a time. The ID enters the digest through Z, so a
  // different ID must fail although key, message and signature are the same.
  EXPECT_FALSE(Oracle_Verify(pub, kDefaultId, Flipped(kMessage, 0), SignatureOf(sig)));
  EXPECT_FALSE(Oracle_Verify(pub, "1234567812345679", kMessage, SignatureOf(sig)));
}

// OpenSSL's signature passes both verification exports; one flipped byte of the signature, the
// digest or the key fails them.
TEST_P(Sm2Test, OpenSslSignaturesPassBothVerifications) {
  const OracleKey key = Oracle_NewKey();
  const Bytes rs = Oracle_Sign(key, kDefaultId, kMessage);
  const Bytes e = Oracle_Digest(key.pub, kDefaultId, kMessage);
  // Both exports have this signature, so one loop puts them through the same cases and expects the
  // same commands from them.
  typedef ULONG (*Verify)(DEVHANDLE, ECCPUBLICKEYBLOB *, BYTE *, ULONG, PECCSIGNATUREBLOB);
  for (const Verify verify : {SKF_ECCVerify, SKF_ExtECCVerify}) {
    // The digest is taken by value because the exports want writable bytes; the blobs are built
    // anew for each call, so no case can disturb the next.
    auto run = [&](const Bytes &pub, Bytes digest, const Bytes &signature) {
      ECCPUBLICKEYBLOB blob = PublicBlob(pub);
      ECCSIGNATUREBLOB sig = SignatureBlob(signature);
      return verify(dev_, &blob, digest.data(), 32, &sig);
    };
    const auto sent = Sent([&] { EXPECT_EQ(run(key.pub, e, rs), SAR_OK); });
    // The public key goes into scratch file 0005 of the MF first, as the verification uses what
    // that file holds. The last command carries 0x60 bytes: 32 of digest and 64 of signature.
    ExpectTrace(sent, {"00A4000000", "00A40200020005", "8036200040" + HexOf(key.pub),
                       "803E400060" + HexOf(e) + HexOf(rs)});
    // Byte 5 lies in r (0..31) and byte 40 in s (32..63), so both halves are shown to count. The
    // last case uses a valid key that is simply not the signer's.
    EXPECT_EQ(run(key.pub, e, Flipped(rs, 5)), SAR_FAIL);
    EXPECT_EQ(run(key.pub, e, Flipped(rs, 40)), SAR_FAIL);
    EXPECT_EQ(run(key.pub, Flipped(e, 31), rs), SAR_FAIL);
    EXPECT_EQ(run(Oracle_NewKey().pub, e, rs), SAR_FAIL);
  }
}

// SKF_ECCVerify gives the token the data as long as it is; SKF_ExtECCVerify takes 32 bytes only.
TEST_P(Sm2Test, EccVerifyTakesDataOfOtherLengths) {
  const OracleKey key = Oracle_NewKey();
  const Bytes e = Pattern(20, 3);
  // The chip signs the 20 bytes with the key in the MF's scratch file.
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x06});
  // Lc is 0x20, the length of the private key. Transmit returns the status word low byte first, so
  // success, 9000, reads 00 90.
  ASSERT_EQ(Transmit(Command({0x80, 0x36, 0xA0, 0x01, 0x20}, key.d)), (Bytes{0x00, 0x90}));
  // Lc 0x14 is the 20 bytes to sign and Le 0x40 the signature. The answer has 66 bytes, 64 of
  // signature and two of status, and the resize cuts the status off.
  Bytes rs = Transmit(Command({0x80, 0x3C, 0x40, 0x00, 0x14}, e, 0x40));
  ASSERT_EQ(rs.size(), 66u);
  rs.resize(64);
  ECCPUBLICKEYBLOB blob = PublicBlob(key.pub);
  ECCSIGNATUREBLOB sig = SignatureBlob(rs);
  Bytes data = e;
  const auto sent =
      Sent([&] { EXPECT_EQ(SKF_ECCVerify(dev_, &blob, data.data(), 20, &sig), SAR_OK); });
  // The length follows the data: 0x54 is 84, the 20 bytes and the 64 of the signature. Nothing is
  // padded to 32.
  EXPECT_EQ(sent.back(), "803E400054" + HexOf(e) + HexOf(rs));
  EXPECT_EQ(SKF_ExtECCVerify(dev_, &blob, data.data(), 20, &sig), SAR_INDATALENERR);
}

// The token encrypts under a key that OpenSSL generated, and OpenSSL decrypts. The sizes are the
// smallest, a block and the largest that passes; 161 is tried at the end.
TEST_P(Sm2Test, ExtEncryptionDecryptsInOpenSsl) {
  const OracleKey key = Oracle_NewKey();
  ECCPUBLICKEYBLOB blob = PublicBlob(key.pub);
  for (const size_t n : {1u, 16u, 160u}) {
    SCOPED_TRACE(n);
    Bytes plain = Pattern(n, 9);
    // The record and a guard behind it, filled with FF.
    Bytes area(164 + n + 16, 0xFF);
    const auto sent = Sent([&] {
      ASSERT_EQ(SKF_ExtECCEncrypt(dev_, &blob, plain.data(), static_cast<ULONG>(n),
                                  reinterpret_cast<PECCCIPHERBLOB>(area.data())),
                SAR_OK);
    });
    // The encryption uses extended lengths: 00 and two bytes of Lc in front, two bytes of Le
    // behind. Le is n + 96, for 64 bytes of C1 and 32 of C3 besides the cipher text; for n = 16
    // that is 0070.
    ExpectTrace(sent, {"00A4000000", "00A40200020005", "8036200040" + HexOf(key.pub),
                       "80384000" + std::string("0000") + Hex2(static_cast<uint32_t>(n)) +
                           HexOf(plain) + Hex4(static_cast<uint32_t>(n + 96))});
    // The record has 164 bytes before the cipher text: X and Y in 64 each, the hash in 32 and
    // CipherLen in 4. The coordinates are right-aligned, hence the zeros at 0..31 and 64..95.
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(area.begin() + 64, area.begin() + 96), Bytes(32, 0));
    // The guard still being FF shows that the export wrote no more than 164 + n bytes, which is
    // all a caller has to provide.
    EXPECT_EQ(Bytes(area.end() - 16, area.end()), Bytes(16, 0xFF));
    const Bytes blob_bytes(area.begin(), area.end() - 16);
    EXPECT_EQ(reinterpret_cast<const ECCCIPHERBLOB *>(blob_bytes.data())->CipherLen, n);
    Bytes decrypted;
    ASSERT_TRUE(Oracle_Decrypt(key, CipherOf(blob_bytes), &decrypted));
    EXPECT_EQ(decrypted, plain);
  }
  // More than 160 bytes fails after the key was written.
  Bytes plain = Pattern(161, 1);
  Bytes area(164 + 161, 0xEE);
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_ExtECCEncrypt(dev_, &blob, plain.data(), 161,
                                reinterpret_cast<PECCCIPHERBLOB>(area.data())),
              SAR_FAIL);
  });
  // The three commands are the two selects and the writing of the key; the encryption itself is
  // never sent, and the caller's record keeps its EE bytes.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(area, Bytes(164 + 161, 0xEE));
}

// OpenSSL encrypts and the token decrypts with the private key placed in scratch file 0006. That
// key must not stay on the token, so the export ends by writing another one over it.
TEST_P(Sm2Test, OpenSslCipherTextsDecryptAndTheKeyIsOverwritten) {
  const OracleKey key = Oracle_NewKey();
  ECCPRIVATEKEYBLOB priv = PrivateBlob(key.d);
  const Bytes plain = Pattern(16, 4);
  Bytes blob = CipherBlob(Oracle_Encrypt(key.pub, plain));
  PECCCIPHERBLOB cipher = reinterpret_cast<PECCCIPHERBLOB>(blob.data());
  // The buffer is twice as long as the plain text, so the 16 bytes behind the result show that
  // nothing is written past the length reported.
  Bytes out(32, 0xEE);
  ULONG len = 32;
  const auto sent =
      Sent([&] { ASSERT_EQ(SKF_ExtECCDecrypt(dev_, &priv, cipher, out.data(), &len), SAR_OK); });
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), plain);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0xEE));
  // The decryption carries 0x70 bytes, which is 112: 64 of C1, 32 of C3 and 16 of cipher text. The
  // second 8036A001 replaces the key; its bytes differ from run to run, so the trace fixes only
  // the header.
  ExpectTrace(sent, {"00A4000000", "00A40200020006", "8036A00120" + HexOf(key.d), "803A4000000070*",
                     "8036A00120*"});
  const Bytes fresh = LastPrivateKeyWritten(sent);
  EXPECT_NE(fresh, key.d);
  // The trace shows that an overwriting command was sent; this looks into the token's own file for
  // the key bytes.
  EXPECT_FALSE(TokenFileHolds(name_, key.d));
  // A null buffer asks for the length plus one; a buffer too small is told the length needed.
  ASSERT_EQ(SKF_ExtECCDecrypt(dev_, &priv, cipher, nullptr, &len), SAR_OK);
  // For 16 bytes of plain text the query answers 17, though 16 are enough, as the call above and
  // the length given below show.
  EXPECT_EQ(len, 17u);
  len = 15;
  // The array really has 16 bytes while the call is told 15, so a write that ignored the length
  // would show in the EE bytes without leaving the array.
  Bytes small(16, 0xEE);
  EXPECT_EQ(SKF_ExtECCDecrypt(dev_, &priv, cipher, small.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(small, Bytes(16, 0xEE));
}

// A cipher text that the chip refuses in both orders fails, and the key is overwritten all the
// same.
TEST_P(Sm2Test, AFailedDecryptionOverwritesTheKeyToo) {
  const OracleKey key = Oracle_NewKey();
  ECCPRIVATEKEYBLOB priv = PrivateBlob(key.d);
  Bytes blob = CipherBlob(Oracle_Encrypt(key.pub, Pattern(16, 4)));
  // The hash field starts at 128, behind X and Y, so byte 130 is the third byte of C3. The point
  // and the cipher text stay valid, and the failure comes from the hash alone.
  blob[130] ^= 0x01;  // C3
  ULONG len = 16;
  Bytes out(16);
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_ExtECCDecrypt(dev_, &priv, reinterpret_cast<PECCCIPHERBLOB>(blob.data()),
                                out.data(), &len),
              SAR_FAIL);
  });
  // One decryption for each order of C2 and C3, both refused. The overwriting must still come
  // last, which LastPrivateKeyWritten relies on.
  EXPECT_EQ(CountPrefix(sent, "803A"), 2u);
  EXPECT_NE(LastPrivateKeyWritten(sent), key.d);
  EXPECT_EQ(len, 16u);
}

// The contents of the records are looked at after the MF is selected but before the key is
// written. With one command sent and no key on the token, there is nothing to overwrite.
TEST_P(Sm2Test, ExtDecryptionRefusesItsRecordsUnderTheLock) {
  const OracleKey key = Oracle_NewKey();
  ECCPRIVATEKEYBLOB priv = PrivateBlob(key.d);
  Bytes blob = CipherBlob(Oracle_Encrypt(key.pub, Pattern(16, 4)));
  PECCCIPHERBLOB cipher = reinterpret_cast<PECCCIPHERBLOB>(blob.data());
  ULONG len = 0;
  priv.BitLen = 255;
  auto sent = Sent(
      [&] { EXPECT_EQ(SKF_ExtECCDecrypt(dev_, &priv, cipher, nullptr, &len), SAR_INDATALENERR); });
  EXPECT_EQ(sent, (std::vector<std::string>{"00A4000000"}));
  priv.BitLen = 256;
  // The area is as long as the claimed CipherLen requires, so the refusal is tested without any
  // read beyond the caller's memory.
  Bytes big(164 + 257, 0);
  reinterpret_cast<PECCCIPHERBLOB>(big.data())->CipherLen = 257;
  sent = Sent([&] {
    EXPECT_EQ(
        SKF_ExtECCDecrypt(dev_, &priv, reinterpret_cast<PECCCIPHERBLOB>(big.data()), nullptr, &len),
        SAR_FAIL);
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"00A4000000"}));
  // Both calls ask for the length with a null buffer, yet neither writes to len when it fails.
  EXPECT_EQ(len, 0u);
}

// The chip's cipher order: the new order is offered first, the order given when it is refused.
TEST_P(Sm2Test, DecryptionFallsBackToTheOrderGiven) {
  const OracleKey key = Oracle_NewKey();
  ECCPRIVATEKEYBLOB priv = PrivateBlob(key.d);
  const Bytes plain = Pattern(24, 2);
  const Bytes cipher = Oracle_Encrypt(key.pub, plain);
  Bytes blob = CipherBlob(cipher);
  const struct {
    const char *order;
    size_t commands;
  } kOrders[] = {{"new", 1}, {"old", 2}, {"both", 1}};
  for (const auto &o : kOrders) {
    SCOPED_TRACE(o.order);
    // The accepted order is an option of the simulated token, so each round runs on a new one; the
    // blob, made once by OpenSSL, is the same for all.
    MakeToken(std::string("Order-") + o.order, {"--sm2-order", o.order});
    Bytes out(24);
    ULONG len = 24;
    const auto sent = Sent([&] {
      ASSERT_EQ(SKF_ExtECCDecrypt(dev_, &priv, reinterpret_cast<PECCCIPHERBLOB>(blob.data()),
                                  out.data(), &len),
                SAR_OK);
    });
    EXPECT_EQ(out, plain);
    ASSERT_EQ(CountPrefix(sent, "803A"), o.commands);
    // The cipher text from OpenSSL is C1, C2, C3, so the hash is cut from its end. The command
    // lengths are 0x78, which is 64 + 32 + 24, and 0018 for the plain text.
    const std::string c1 = HexOf(Bytes(cipher.begin(), cipher.begin() + 64));
    const std::string c2 = HexOf(Bytes(cipher.begin() + 64, cipher.end() - 32));
    const std::string c3 = HexOf(Bytes(cipher.end() - 32, cipher.end()));
    // Index 3 is the first decryption, after two selects and the writing of the key. The retry
    // differs in nothing but the places of C2 and C3.
    EXPECT_EQ(sent[3], "803A4000000078" + c1 + c3 + c2 + "0018");
    if (o.commands == 2) {
      EXPECT_EQ(sent[4], "803A4000000078" + c1 + c2 + c3 + "0018");
    }
  }
}

TEST_P(Sm2Test, ExtSignatureVerifiesInOpenSslAndTheKeyIsOverwritten) {
  const OracleKey key = Oracle_NewKey();
  ECCPRIVATEKEYBLOB priv = PrivateBlob(key.d);
  Bytes e = Oracle_Digest(key.pub, kDefaultId, kMessage);
  ECCSIGNATUREBLOB sig;
  memset(&sig, 0xFF, sizeof sig);
  const auto sent =
      Sent([&] { ASSERT_EQ(SKF_ExtECCSign(dev_, &priv, e.data(), 32, &sig), SAR_OK); });
  // The sequence of decryption with the signature in the middle: select, write the key, use it,
  // write another over it.
  ExpectTrace(sent, {"00A4000000", "00A40200020006", "8036A00120" + HexOf(key.d),
                     "803C400020" + HexOf(e) + "40", "8036A00120*"});
  EXPECT_NE(LastPrivateKeyWritten(sent), key.d);
  // Nor does the token file keep it: the image that held it was overwritten too.
  EXPECT_FALSE(TokenFileHolds(name_, key.d));
  EXPECT_TRUE(Oracle_Verify(key.pub, kDefaultId, kMessage, SignatureOf(sig)));
  const BYTE *bytes = reinterpret_cast<const BYTE *>(&sig);
  EXPECT_EQ(Bytes(bytes, bytes + 32), Bytes(32, 0));
  // The signature fails on the token: the key is overwritten all the same.
  const uint32_t at = Position("803C", [&] { SKF_ExtECCSign(dev_, &priv, e.data(), 32, &sig); });
  // The position was found by running the same call once and looking for its 803C, so the fault
  // strikes the signature and not the commands that place the key.
  FailCommand(at, "6A80");
  const auto failed =
      Sent([&] { EXPECT_EQ(SKF_ExtECCSign(dev_, &priv, e.data(), 32, &sig), SAR_FAIL); });
  EXPECT_NE(LastPrivateKeyWritten(failed), key.d);
  // Two selects, the key, the refused signature and the overwriting: the failure must not cut the
  // sequence short before its last command.
  EXPECT_EQ(failed.size(), 5u);
  EXPECT_FALSE(TokenFileHolds(name_, key.d));
}

// The session key: two GET CHALLENGEs of the token, encrypted under the caller's key in the MF
// with no PIN, decrypting in OpenSSL to the key behind the handle.
TEST_P(Sm2Test, AnExportedSessionKeyDecryptsInOpenSslToTheKeyOfItsHandle) {
  // The login is dropped first, so the success below shows that the export needs none.
  SKF_ClearSecureState(app_);
  const OracleKey key = Oracle_NewKey();
  ECCPUBLICKEYBLOB pub = PublicBlob(key.pub);
  // 180 bytes are the 164 before the cipher text and the 16 of the wrapped key; the other 16 are a
  // guard.
  Bytes area(180 + 16, 0xFF);
  HANDLE session = nullptr;
  const auto sent = Sent([&] {
    ASSERT_EQ(SKF_ECCExportSessionKey(con_, SGD_SM4_CBC, &pub,
                                      reinterpret_cast<PECCCIPHERBLOB>(area.data()), &session),
              SAR_OK);
  });
  ExpectTrace(sent, {"00A4000000", "0084000008", "0084000008", "00A40200020005",
                     "8036200040" + HexOf(key.pub), "8038400000001*"});
  // In bytes the command is 4 of header, 3 of Lc, 16 of key and 2 of Le, in hex digits twice that.
  // Le 0070 is 16 + 96.
  EXPECT_EQ(sent.back().size(), 2u * (9 + 16));
  EXPECT_EQ(sent.back().substr(sent.back().size() - 4), "0070");
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 32), Bytes(32, 0));
  EXPECT_EQ(Bytes(area.end() - 16, area.end()), Bytes(16, 0xFF));
  const Bytes blob(area.begin(), area.end() - 16);
  Bytes plain;
  ASSERT_TRUE(Oracle_Decrypt(key, CipherOf(blob), &plain));
  ASSERT_EQ(plain.size(), 16u);
  SessionKeyObject object;
  ASSERT_TRUE(Handle_Get(session, &object));
  EXPECT_EQ(Bytes(object.KeyValue, object.KeyValue + 16), plain);
  // The key value has room for 256 bytes and the key takes 16; the rest must be zero, not
  // left-over memory.
  EXPECT_EQ(Bytes(object.KeyValue + 16, object.KeyValue + 256), Bytes(240, 0));
  EXPECT_EQ(object.AlgID, static_cast<uint32_t>(SGD_SM4_CBC));
  // Adding the four fields lets one check cover them: a fresh session starts with no padding, no
  // IV, nothing buffered and not finished.
  EXPECT_EQ(object.PaddingType + object.IVLen + object.BufferedLen + object.FinalDone, 0u);
  EXPECT_EQ(object.Dev, dev_);
  // A second key is another.
  HANDLE other = nullptr;
  ASSERT_EQ(SKF_ECCExportSessionKey(con_, SGD_SM1_ECB, &pub,
                                    reinterpret_cast<PECCCIPHERBLOB>(area.data()), &other),
            SAR_OK);
  SessionKeyObject second;
  ASSERT_TRUE(Handle_Get(other, &second));
  EXPECT_NE(Bytes(second.KeyValue, second.KeyValue + 16), plain);
  // Closed, the handle reaches no key.
  EXPECT_EQ(SKF_CloseHandle(session), SAR_OK);
  // The copy taken earlier still holds the key; it is the lookup through the closed handle that
  // must fail.
  EXPECT_FALSE(Handle_Get(session, &object));
  EXPECT_EQ(SKF_CloseHandle(other), SAR_OK);
}

// A random answer that is not whole, or a refused encryption, makes no session key.
TEST_P(Sm2Test, ASessionKeyNeedsWholeRandomAnswers) {
  ECCPUBLICKEYBLOB pub = PublicBlob(Oracle_NewKey().pub);
  Bytes area(180, 0xEE);
  const struct {
    const char *what;
    const char *fault;
    uint32_t at;
    const char *arg;
  } kFaults[] = {{"short second challenge", "short", 3, "7"},
                 {"refused first challenge", "fail", 2, "6A86"},
                 {"refused encryption", "fail", 6, "6A80"}};
  // The fault positions count the commands of the export from 1: the select of the MF, the two
  // challenges at 2 and 3, select and key at 4 and 5, the encryption at 6.
  for (const auto &f : kFaults) {
    SCOPED_TRACE(f.what);
    ASSERT_TRUE(Tool({"fault", name_, f.fault, std::to_string(f.at), f.arg}));
    // A value that is not null shows whether the export touched the handle: a failed call must
    // leave both it and the cipher record as they were.
    HANDLE session = reinterpret_cast<HANDLE>(1);
    const auto sent = Sent([&] {
      EXPECT_EQ(SKF_ECCExportSessionKey(con_, SGD_SM4_ECB, &pub,
                                        reinterpret_cast<PECCCIPHERBLOB>(area.data()), &session),
                SAR_FAIL);
    });
    EXPECT_EQ(session, reinterpret_cast<HANDLE>(1));
    EXPECT_EQ(area, Bytes(180, 0xEE));
    // With a bad challenge the encryption must not be sent at all, so no incomplete key ever goes
    // out under the caller's public key.
    EXPECT_EQ(CountPrefix(sent, "8038"), f.at == 6 ? 1u : 0u);
  }
}

// Every argument check of the SM2 exports, in the order they are made, and none sends a command
// or takes the lock.
TEST_P(Sm2Test, ArgumentsAreCheckedInTheirOrderBeforeTheLock) {
  ECCPUBLICKEYBLOB pub = PublicBlob(Oracle_NewKey().pub);
  ECCPRIVATEKEYBLOB priv = PrivateBlob(Bytes(32, 1));
  ECCSIGNATUREBLOB sig = SignatureBlob(Bytes(64, 2));
  // 112 bytes are a well-formed size, 96 and 16 of cipher text. The contents are dummies, since no
  // case gets as far as using them.
  Bytes cipher_area = CipherBlob(Bytes(112, 3));
  PECCCIPHERBLOB cipher = reinterpret_cast<PECCCIPHERBLOB>(cipher_area.data());
  Bytes data(300, 4);
  BYTE *d = data.data();
  ULONG len = 0;
  HANDLE out = nullptr;
  // This handle was valid once, and the application handle below is valid but of another kind.
  // Both must be refused just as null is.
  HCONTAINER closed = NewContainer(app_, "Closed");
  ASSERT_EQ(SKF_CloseContainer(closed), SAR_OK);
  const HANDLE app_as_con = app_;
  // A case with two bad arguments fixes which check comes first, and the order differs between
  // exports: with a null device and 33 bytes, SKF_ExtECCSign reports the handle and
  // SKF_ExtECCVerify the length. For SKF_ECCVerify, 192 bytes and the 64 of the signature make
  // 256, one more than a single length byte holds, and 288 cut to one byte would pass for 32.
  const struct {
    const char *what;
    std::function<ULONG()> call;
    ULONG code;
  } kCases[] = {
      {"gen: null container", [&] { return SKF_GenECCKeyPair(nullptr, SGD_SM2_1, &pub); },
       SAR_INVALIDHANDLEERR},
      {"gen: closed container", [&] { return SKF_GenECCKeyPair(closed, SGD_SM2_1, &pub); },
       SAR_INVALIDHANDLEERR},
      {"gen: application handle", [&] { return SKF_GenECCKeyPair(app_as_con, SGD_SM2_1, &pub); },
       SAR_INVALIDHANDLEERR},
      {"gen: handle first", [&] { return SKF_GenECCKeyPair(nullptr, SGD_SM2_1, nullptr); },
       SAR_INVALIDHANDLEERR},
      {"gen: null blob", [&] { return SKF_GenECCKeyPair(con_, SGD_SM2_1, nullptr); },
       SAR_INVALIDPARAMERR},
      {"sign: null container", [&] { return SKF_ECCSignData(nullptr, d, 32, &sig); },
       SAR_INVALIDHANDLEERR},
      {"sign: closed container", [&] { return SKF_ECCSignData(closed, d, 32, &sig); },
       SAR_INVALIDHANDLEERR},
      {"sign: 31 bytes", [&] { return SKF_ECCSignData(con_, d, 31, &sig); }, SAR_INDATALENERR},
      {"sign: 33 bytes", [&] { return SKF_ECCSignData(con_, d, 33, &sig); }, SAR_INDATALENERR},
      {"sign: length before pointers", [&] { return SKF_ECCSignData(con_, nullptr, 0, nullptr); },
       SAR_INDATALENERR},
      {"sign: null data", [&] { return SKF_ECCSignData(con_, nullptr, 32, &sig); },
       SAR_INVALIDPARAMERR},
      {"sign: null signature", [&] { return SKF_ECCSignData(con_, d, 32, nullptr); },
       SAR_INVALIDPARAMERR},
      {"verify: null device", [&] { return SKF_ECCVerify(nullptr, &pub, d, 32, &sig); },
       SAR_INVALIDHANDLEERR},
      {"verify: handle first", [&] { return SKF_ECCVerify(nullptr, nullptr, d, 0, &sig); },
       SAR_INVALIDHANDLEERR},
      {"verify: null key", [&] { return SKF_ECCVerify(dev_, nullptr, d, 32, &sig); },
       SAR_INVALIDPARAMERR},
      {"verify: null data", [&] { return SKF_ECCVerify(dev_, &pub, nullptr, 32, &sig); },
       SAR_INVALIDPARAMERR},
      {"verify: null signature", [&] { return SKF_ECCVerify(dev_, &pub, d, 32, nullptr); },
       SAR_INVALIDPARAMERR},
      {"verify: no data", [&] { return SKF_ECCVerify(dev_, &pub, d, 0, &sig); },
       SAR_INVALIDPARAMERR},
      {"verify: 192 bytes", [&] { return SKF_ECCVerify(dev_, &pub, d, 192, &sig); },
       SAR_INDATALENERR},
      {"verify: 288 bytes", [&] { return SKF_ECCVerify(dev_, &pub, d, 288, &sig); },
       SAR_INDATALENERR},
      {"encrypt: null device", [&] { return SKF_ExtECCEncrypt(nullptr, &pub, d, 16, cipher); },
       SAR_INVALIDHANDLEERR},
      {"encrypt: null key", [&] { return SKF_ExtECCEncrypt(dev_, nullptr, d, 16, cipher); },
       SAR_INVALIDPARAMERR},
      {"encrypt: null plaintext",
       [&] { return SKF_ExtECCEncrypt(dev_, &pub, nullptr, 16, cipher); }, SAR_INVALIDPARAMERR},
      {"encrypt: null output", [&] { return SKF_ExtECCEncrypt(dev_, &pub, d, 16, nullptr); },
       SAR_INVALIDPARAMERR},
      {"decrypt: null device", [&] { return SKF_ExtECCDecrypt(nullptr, &priv, cipher, d, &len); },
       SAR_INVALIDHANDLEERR},
      {"decrypt: null key", [&] { return SKF_ExtECCDecrypt(dev_, nullptr, cipher, d, &len); },
       SAR_INVALIDPARAMERR},
      {"decrypt: null cipher", [&] { return SKF_ExtECCDecrypt(dev_, &priv, nullptr, d, &len); },
       SAR_INVALIDPARAMERR},
      {"decrypt: null length", [&] { return SKF_ExtECCDecrypt(dev_, &priv, cipher, d, nullptr); },
       SAR_INVALIDPARAMERR},
      {"ext sign: null signature", [&] { return SKF_ExtECCSign(nullptr, &priv, d, 32, nullptr); },
       SAR_INVALIDPARAMERR},
      {"ext sign: null key", [&] { return SKF_ExtECCSign(dev_, nullptr, d, 32, &sig); },
       SAR_INVALIDPARAMERR},
      {"ext sign: null data", [&] { return SKF_ExtECCSign(dev_, &priv, nullptr, 32, &sig); },
       SAR_INVALIDPARAMERR},
      {"ext sign: no data", [&] { return SKF_ExtECCSign(nullptr, &priv, d, 0, &sig); },
       SAR_INVALIDPARAMERR},
      {"ext sign: handle before length",
       [&] { return SKF_ExtECCSign(nullptr, &priv, d, 33, &sig); }, SAR_INVALIDHANDLEERR},
      {"ext sign: 33 bytes", [&] { return SKF_ExtECCSign(dev_, &priv, d, 33, &sig); },
       SAR_INDATALENERR},
      {"ext verify: null data", [&] { return SKF_ExtECCVerify(nullptr, &pub, nullptr, 32, &sig); },
       SAR_INVALIDPARAMERR},
      {"ext verify: null key", [&] { return SKF_ExtECCVerify(dev_, nullptr, d, 32, &sig); },
       SAR_INVALIDPARAMERR},
      {"ext verify: no data", [&] { return SKF_ExtECCVerify(nullptr, &pub, d, 0, &sig); },
       SAR_INVALIDPARAMERR},
      {"ext verify: null signature", [&] { return SKF_ExtECCVerify(dev_, &pub, d, 32, nullptr); },
       SAR_INVALIDPARAMERR},
      {"ext verify: length before handle",
       [&] { return SKF_ExtECCVerify(nullptr, &pub, d, 33, &sig); }, SAR_INDATALENERR},
      {"session: null container",
       [&] { return SKF_ECCExportSessionKey(nullptr, SGD_SM4_ECB, &pub, cipher, &out); },
       SAR_INVALIDHANDLEERR},
      {"session: closed container",
       [&] { return SKF_ECCExportSessionKey(closed, SGD_SM4_ECB, &pub, cipher, &out); },
       SAR_INVALIDHANDLEERR},
      {"session: application handle",
       [&] { return SKF_ECCExportSessionKey(app_as_con, SGD_SM4_ECB, &pub, cipher, &out); },
       SAR_INVALIDHANDLEERR},
      {"session: a MAC algorithm",
       [&] { return SKF_ECCExportSessionKey(con_, SGD_SM4_MAC, &pub, cipher, &out); },
       SAR_INVALIDPARAMERR},
      {"session: triple DES", [&] { return SKF_ECCExportSessionKey(con_, 1, &pub, cipher, &out); },
       SAR_INVALIDPARAMERR},
      {"session: algorithm before pointers",
       [&] { return SKF_ECCExportSessionKey(con_, 0x403, nullptr, nullptr, nullptr); },
       SAR_INVALIDPARAMERR},
      {"session: null key",
       [&] { return SKF_ECCExportSessionKey(con_, SGD_SSF33_CBC, nullptr, cipher, &out); },
       SAR_INVALIDPARAMERR},
      {"session: null cipher",
       [&] { return SKF_ECCExportSessionKey(con_, SGD_SM1_CBC, &pub, nullptr, &out); },
       SAR_INVALIDPARAMERR},
      {"session: null handle out",
       [&] { return SKF_ECCExportSessionKey(con_, SGD_SSF33_ECB, &pub, cipher, nullptr); },
       SAR_INVALIDPARAMERR},
      {"ext verify: null device", [&] { return SKF_ExtECCVerify(nullptr, &pub, d, 32, &sig); },
       SAR_INVALIDHANDLEERR},
  };
  // All cases run inside one recording, so a single empty trace speaks for every one of them.
  // Since EXPECT goes on after a failure, c.what is printed to tell which case it was.
  const auto sent = Sent([&] {
    for (const auto &c : kCases) EXPECT_EQ(c.call(), c.code) << c.what;
  });
  EXPECT_TRUE(sent.empty());
}

}  // namespace
