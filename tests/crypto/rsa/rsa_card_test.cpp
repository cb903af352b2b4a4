// The RSA card routines and operations against the scripted token: the commands they send (short
// for 1024 bits, extended for 2048), the byte order on the wire, the answers they take (only whole
// ones), the limits they keep and the scratch private key they leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/rsa/rsa_card.h"
#include "crypto/rsa/rsa_operations.h"
#include "crypto/rsa/rsa_padding.h"
#include "scripted_token.h"

namespace {

// Two uppercase digits for each byte, high nibble first, so 0x5A gives "5A". The string offsets
// used below rest on this: a five-byte header is 10 digits and a seven-byte extended one is 14.
std::string HexOf(const Bytes &bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Records hold numbers first byte first, while the token takes and gives them last byte first.
// Reversing is its own inverse, so this one helper builds both the expected commands and the
// scripted answers. It works on its by-value copy and leaves the caller's bytes alone.
Bytes Reversed(Bytes bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Each test queues special answers with On, runs one card routine on handle_ and compares the
// commands recorded by the scripted token. Respond serves a queued answer when its prefix fits and
// otherwise makes up a whole, successful one, so a test scripts only the answers it cares about.
class RsaCardTest : public ScriptedTokenTest {
 protected:
  // Some tests also call this by hand after ScriptedToken_Install, once for each key size or case.
  // Clearing answers_ keeps an answer left unused in one round from being served in the next, and
  // the responder is set again each time.
  void SetUp() override {
    ScriptedTokenTest::SetUp();
    answers_.clear();
    Token().respond = [this](const Bytes &apdu) { return Respond(apdu); };
  }

  // The next command whose hex begins with head gets this answer (once); every other command
  // gets 9000 with whole data: GET CHALLENGE 8 bytes, a read or an operation as many 01 bytes as
  // its Le asks for, anything else none.
  void On(const std::string &head, const Bytes &data, uint16_t status = 0x9000) {
    // Answers are kept in the order they were queued. Two with the same head are served one after
    // the other, and where two different heads both fit a command, the earlier one wins.
    answers_.push_back({head, {data, status}});
  }

  std::vector<std::string> SentHex() const {
    std::vector<std::string> out;
    for (const Bytes &apdu : Sent()) out.push_back(HexOf(apdu));
    return out;
  }
  // The commands sent, each cut to its first n hex digits.
  std::vector<std::string> SentHeads(size_t n) const {
    // A command shorter than n digits is kept whole, since substr from position 0 only clamps the
    // length.
    std::vector<std::string> out;
    for (const std::string &hex : SentHex()) out.push_back(hex.substr(0, n));
    return out;
  }

 private:
  ScriptedResponse Respond(const Bytes &apdu) {
    const std::string hex = HexOf(apdu);
    for (size_t i = 0; i < answers_.size(); ++i) {
      // A command shorter than the queued head compares unequal, so it does not use the answer up.
      if (hex.compare(0, answers_[i].first.size(), answers_[i].first) != 0) continue;
      // The answer is copied before the erase, which destroys the stored element. Erasing is what
      // makes it serve once: a repeat of the same command falls through to the default below.
      const ScriptedResponse answer = answers_[i].second;
      answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
      return answer;
    }
    // Only the instruction byte is looked at here. This test has to come before the default,
    // because WholeLength gives 0 for a class 00 command and the challenge would be empty.
    if (apdu.size() >= 2 && apdu[1] == 0x84) return {Sequence(8, 0x40), 0x9000};
    return {Bytes(WholeLength(apdu), 0x01), 0x9000};
  }

  // The Le of an RSA read or operation, short or extended; 0 for any other command.
  static size_t WholeLength(const Bytes &apdu) {
    // Selects and the authentication have class 00, so they end here and are answered with a bare
    // status. The size test also covers the read of apdu[4] below.
    if (apdu.size() < 5 || apdu[0] != 0x80) return 0;
    const uint8_t ins = apdu[1];
    if (ins == 0xD8) {
      // A seven-byte read is the extended form with a two-byte Le: 80 D8 20 02 00 01 00 gives
      // 0x0100, or 256 bytes.
      if (apdu.size() == 7) return static_cast<size_t>(apdu[5]) << 8 | apdu[6];
      // In the short form an Le of 00 stands for 256.
      return apdu[4] == 0 ? 256 : apdu[4];
    }
    if (ins != 0xF6 && ins != 0xF8) return 0;
    // This byte is Lc in the short form and the leading 00 of the extended length. It serves as Le
    // because an RSA operation returns as many bytes as it takes: 80 gives 128, and 00 gives 256,
    // the one extended size used here.
    return apdu[4] == 0 ? 256 : apdu[4];
  }

  // Pairs of hex prefix and answer still waiting to be served, oldest first.
  std::vector<std::pair<std::string, ScriptedResponse>> answers_;
};

// The modulus is a pattern, not a product of primes, which is enough because the scripted token
// does no arithmetic. Bytes run C0, C1 and so on, wrapping to 00 at index 64, so a value sent in
// the wrong order does not match. For 1024 bits the second half of n stays zero.
RsaPublicRecord PublicRecord(uint32_t bits) {
  RsaPublicRecord pub = {};
  pub.bits = bits;
  const uint32_t k = Rsa_KeyBytes(bits);
  for (uint32_t i = 0; i < k; ++i) pub.n[i] = static_cast<uint8_t>(0xC0 + i);
  // 65537 as four bytes, first byte first; on the wire it becomes 01 00 01 00.
  const uint8_t e[4] = {0x00, 0x01, 0x00, 0x01};
  memcpy(pub.e, e, 4);
  return pub;
}

// Shares the modulus and exponent of PublicRecord for the same size. The five half-length parts
// start at different bytes, p at 11, q at 33, dp at 55, dq at 77 and qinv at 99, so two parts
// swapped in a command show up. d stays zero.
RsaPrivateRecord PrivateRecord(uint32_t bits) {
  RsaPrivateRecord pair = {};
  const RsaPublicRecord pub = PublicRecord(bits);
  pair.bits = bits;
  memcpy(pair.n, pub.n, sizeof pair.n);
  memcpy(pair.e, pub.e, sizeof pair.e);
  const uint32_t half = Rsa_KeyBytes(bits) / 2;
  uint8_t *parts[] = {pair.p, pair.q, pair.dp, pair.dq, pair.qinv};
  uint8_t seed = 0x11;
  for (uint8_t *part : parts) {
    for (uint32_t i = 0; i < half; ++i) part[i] = static_cast<uint8_t>(seed + i);
    seed = static_cast<uint8_t>(seed + 0x22);
  }
  return pair;
}

// Copies the first n bytes of a fixed-size record field, so that it can be compared as a whole
// with expected Bytes.
Bytes Field(const uint8_t *field, uint32_t n) {
  return Bytes(field, field + n);
}

// The command that writes a number: header, its length field, then the value last byte first.
std::string WriteCommand(const std::string &head, const Bytes &value) {
  // Nothing here works out a length: head must already end in the Lc that fits value, as in
  // 80D2200104 for the four exponent bytes.
  return head + HexOf(Reversed(value));
}

TEST_F(RsaCardTest, KeyFilesAreMadeOnlyWhereMissingWithTheSizeByte) {
  for (const uint32_t bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    ScriptedToken_Install();
    SetUp();
    // 6A82 is the status for a file not found. Only 001C and 001D get it; the selects of 001A and
    // 001B succeed by default, so no create command follows those two. That gives eight commands:
    // challenge, authentication, four selects and two creates.
    On("00A4020002001C", {}, 0x6A82);
    On("00A4020002001D", {}, 0x6A82);
    ASSERT_EQ(ZQ_CreateRsaKeyFiles(handle_, bits), 0);
    const std::string size = bits == 1024 ? "00" : "01";
    const auto sent = SentHex();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0], "0084000008");
    // Only the five header bytes are compared; the eight data bytes of the authentication are left
    // open.
    EXPECT_EQ(sent[1].substr(0, 10), "0082000008");
    EXPECT_EQ(
        std::vector<std::string>(sent.begin() + 2, sent.end()),
        (std::vector<std::string>{"00A4020002001A", "00A4020002001B", "00A4020002001C",
                                  "80E000100E001C" + size + "0000000000000000000000",
                                  "00A4020002001D", "80E000110A001D" + size + "01000001000000"}));
  }
}

TEST_F(RsaCardTest, ARefusedAuthenticationSelectsNothing) {
  // The challenge still gets its default answer, so the two commands counted below are the
  // challenge and the refused authentication. No file is selected or created after them.
  On("0082", {}, 0x6300);
  EXPECT_EQ(ZQ_CreateRsaKeyFiles(handle_, 1024), -1);
  EXPECT_EQ(SentHex().size(), 2u);
}

// The third argument picks the pair: 1 uses files 001C and 001D, 0 uses 001A and 001B. The
// generate command carries both low bytes, and 2048 bits adds 0x40 to the first, so 1A becomes 5A.
// The public file is then selected and n and e are read from it.
TEST_F(RsaCardTest, ContainerGenerationReadsThePublicKeyBackInHostOrder) {
  const Bytes n1024 = Sequence(128, 0x80), n2048 = Sequence(256, 0x01);
  const Bytes e_wire = {0x01, 0x00, 0x01, 0x00};
  On("80D8200280", Reversed(n1024));
  On("80D8200104", e_wire);
  RsaPublicRecord pub = {};
  ASSERT_EQ(ZQ_GenContainerRsaKey(handle_, 1024, 1, &pub), 0);
  EXPECT_EQ(pub.bits, 1024u);
  EXPECT_EQ(Field(pub.n, 128), n1024);
  // A 1024-bit modulus sits at the front of the 256-byte field and the rest remains zero. The
  // exported blobs of the outer interface place it at the end instead.
  EXPECT_EQ(Field(pub.n + 128, 128), Bytes(128, 0));
  EXPECT_EQ(Field(pub.e, 4), (Bytes{0x00, 0x01, 0x00, 0x01}));
  On("80D82002000100", Reversed(n2048));
  // The exponent has to be queued again, since the first generation used up its answer and the
  // default would be four 01 bytes.
  On("80D8200104", e_wire);
  RsaPublicRecord wide = {};
  ASSERT_EQ(ZQ_GenContainerRsaKey(handle_, 2048, 0, &wide), 0);
  EXPECT_EQ(wide.bits, 2048u);
  EXPECT_EQ(Field(wide.n, 256), n2048);
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"80D01C1D00", "00A4020002001C", "80D8200280",
                                                 "80D8200104", "80D05A1B00", "00A4020002001A",
                                                 "80D82002000100", "80D8200104"}));
}

TEST_F(RsaCardTest, TemporaryPairIsReadWholeButForD) {
  RsaPrivateRecord pair = {};
  // An odd size and a fill of 5D act as markers: the routine sets neither bits nor d, so a caller
  // must fill in bits itself and cannot expect d from the token.
  pair.bits = 4321;
  memset(pair.d, 0x5D, sizeof pair.d);
  const Bytes p = Sequence(128, 0x03);
  // The head stops before the length, so it fits the read of p in either form. The other numbers
  // come back as default 01 bytes, and among the contents read only p is checked.
  On("80D80003", Reversed(p));
  ASSERT_EQ(ZQ_GenExtRsaKey(handle_, 2048, &pair), 0);
  EXPECT_EQ(SentHex(),
            (std::vector<std::string>{"80D0C08000", "80D80002000100", "80D8000104", "80D8000680",
                                      "80D8000780", "80D8000380", "80D8000480", "80D8000580"}));
  EXPECT_EQ(Field(pair.p, 128), p);
  EXPECT_EQ(pair.bits, 4321u);
  EXPECT_EQ(Field(pair.d, 256), Bytes(256, 0x5D));
  // The first trace is dropped so that the second one stands alone. The order of reads is the same
  // for both sizes; the half-length numbers ask for 40 (64 bytes) at 1024 bits and 80 (128 bytes)
  // at 2048.
  ScriptedToken_ClearSent();
  ASSERT_EQ(ZQ_GenExtRsaKey(handle_, 1024, &pair), 0);
  EXPECT_EQ(SentHex(),
            (std::vector<std::string>{"80D0808000", "80D8000280", "80D8000104", "80D8000640",
                                      "80D8000740", "80D8000340", "80D8000440", "80D8000540"}));
}

// Key type 1 reads a 128-byte modulus and type 3 a 256-byte one. The same record is passed twice,
// so the second call must overwrite bits. The flag chooses 001C for 1 and 001A for 0, as in
// generation.
TEST_F(RsaCardTest, PublicKeyExportTakesTheSizeOfTheKeyType) {
  RsaPublicRecord pub = {};
  ASSERT_EQ(ZQ_ExportRsaPublicKey(handle_, 1, 1, &pub), 0);
  EXPECT_EQ(pub.bits, 1024u);
  ASSERT_EQ(ZQ_ExportRsaPublicKey(handle_, 3, 0, &pub), 0);
  EXPECT_EQ(pub.bits, 2048u);
  EXPECT_EQ(SentHex(),
            (std::vector<std::string>{"00A4020002001C", "80D8200280", "80D8200104",
                                      "00A4020002001A", "80D82002000100", "80D8200104"}));
}

// The public file is written first, exponent before modulus, then the private file in the order p,
// q, qinv, dp, dq, which is not the order of the parts in PrivateRecord. No command carries d.
TEST_F(RsaCardTest, KeyPairImportWritesBothExchangeFiles) {
  for (const uint32_t bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    ScriptedToken_Install();
    SetUp();
    const RsaPrivateRecord pair = PrivateRecord(bits);
    const uint32_t k = Rsa_KeyBytes(bits), half = k / 2;
    ASSERT_EQ(ZQ_ImportRsaKeyPair(handle_, pair), 0);
    // Half-length numbers are 64 or 128 bytes and fit a one-byte Lc at both sizes. Only the
    // 256-byte modulus needs the extended length 00 01 00.
    const std::string lc = bits == 1024 ? "40" : "80";
    const std::string n_head = bits == 1024 ? "80D2200280" : "80D22002000100";
    EXPECT_EQ(SentHex(), (std::vector<std::string>{
                             "00A4020002001A", WriteCommand("80D2200104", Field(pair.e, 4)),
                             WriteCommand(n_head, Field(pair.n, k)), "00A4020002001B",
                             WriteCommand("80D2A003" + lc, Field(pair.p, half)),
                             WriteCommand("80D2A004" + lc, Field(pair.q, half)),
                             WriteCommand("80D2A005" + lc, Field(pair.qinv, half)),
                             WriteCommand("80D2A006" + lc, Field(pair.dp, half)),
                             WriteCommand("80D2A007" + lc, Field(pair.dq, half))}));
  }
}

TEST_F(RsaCardTest, ARefusedPublicWriteStopsTheImport) {
  // The exponent write goes through and the modulus write is refused. The import ends there
  // without selecting 001B, so no private part is sent after a failed public half.
  On("80D22002", {}, 0x6982);
  EXPECT_EQ(ZQ_ImportRsaKeyPair(handle_, PrivateRecord(1024)), -1);
  EXPECT_EQ(SentHeads(8), (std::vector<std::string>{"00A40200", "80D22001", "80D22002"}));
}

TEST_F(RsaCardTest, SignatureIsATypeOneBlockThroughTheSignatureKey) {
  // 117 bytes is the most a 1024-bit block holds: 00 01, eight FF, 00 and the data make 2 + 8 + 1
  // + 117 = 128.
  const Bytes data = Sequence(117, 0x01);
  Bytes block(128, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[10] = 0x00;
  std::copy(data.begin(), data.end(), block.begin() + 11);
  const Bytes result = Sequence(128, 0x70);
  On("80F8400080", Reversed(result));
  uint8_t sig[256];
  uint32_t len = 0;
  ASSERT_EQ(ZQ_RsaSignData(handle_, 1, data.data(), 117, sig, &len), 0);
  EXPECT_EQ(len, 128u);
  EXPECT_EQ(Field(sig, 128), result);
  // The 80 at the end is the Le of the short form, after the 128 bytes of the block.
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00A4020002001D",
                                                 "80F8400080" + HexOf(Reversed(block)) + "80"}));
  // 118 bytes do not fit a 1024-bit block: nothing is sent.
  ScriptedToken_ClearSent();
  // 118 data bytes and 11 of padding would need 129.
  const Bytes more = Sequence(118, 0x01);
  EXPECT_EQ(ZQ_RsaSignData(handle_, 1, more.data(), 118, sig, &len), -1);
  // Ten bytes would fit, so it is key type 3 that is refused here, although the public-key export
  // takes it.
  EXPECT_EQ(ZQ_RsaSignData(handle_, 3, data.data(), 10, sig, &len), -1);
  EXPECT_TRUE(Sent().empty());
  // 2048 bits: the extended form, Lc and Le 01 00.
  ASSERT_EQ(ZQ_RsaSignData(handle_, 2, more.data(), 118, sig, &len), 0);
  EXPECT_EQ(len, 256u);
  EXPECT_EQ(SentHeads(14), (std::vector<std::string>{"00A4020002001D", "80F84000000100"}));
  // Seven header bytes are 14 digits and the 256-byte block is 512; what remains is the two-byte
  // Le.
  EXPECT_EQ(SentHex().back().substr(14 + 512), "0100");
}

TEST_F(RsaCardTest, DecryptionTakesTheShortOrExtendedPathByCipherLength) {
  // The separator at index 111 leaves 16 data bytes, indexes 112 to 127. The 5A filler holds no
  // zero, so the search for the separator cannot stop early.
  Bytes block(128, 0x5A);
  block[0] = 0x00;
  block[1] = 0x02;
  block[111] = 0x00;
  On("80F8400080", Reversed(block));
  const Bytes cipher = Sequence(300, 0x01);
  uint8_t out[256];
  uint32_t len = 0;
  // The second argument picks the private file, 0 for 001B and 1 for 001D. The key size is not
  // passed: the cipher length alone decides between the two command forms.
  ASSERT_EQ(ZQ_PrivateRsaDecrypt(handle_, 0, cipher.data(), 128, out, &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(Field(out, 16), Bytes(block.end() - 16, block.end()));
  // A raw result that is no type 02 block fails.
  EXPECT_EQ(ZQ_PrivateRsaDecrypt(handle_, 1, cipher.data(), 256, out, &len), -1);
  const auto sent = SentHex();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "00A4020002001B");
  EXPECT_EQ(sent[1],
            "80F8400080" + HexOf(Reversed(Bytes(cipher.begin(), cipher.begin() + 128))) + "80");
  EXPECT_EQ(sent[2], "00A4020002001D");
  EXPECT_EQ(sent[3], "80F84000000100" +
                         HexOf(Reversed(Bytes(cipher.begin(), cipher.begin() + 256))) + "0100");
  ScriptedToken_ClearSent();
  // Only 128 and 256 are accepted. The neighbours of both are tried, and the largest 32-bit value
  // has to be refused before a buffer is read or a length computed from it.
  for (const uint32_t bad : {0u, 1u, 127u, 129u, 255u, 257u, 300u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ZQ_PrivateRsaDecrypt(handle_, 0, cipher.data(), bad, out, &len), -1) << bad;
  }
  EXPECT_EQ(ZQ_PrivateRsaDecrypt(handle_, 0, nullptr, 128, out, &len), -1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RsaCardTest, VerificationLoadsTheKeyThenChecksTheBlockAndTheData) {
  const RsaPublicRecord pub = PublicRecord(1024);
  const Bytes data = Sequence(20, 0x42);
  // With 20 data bytes the separator falls at 127 - 20 = 107 and the FF filler fills indexes 2 to
  // 106.
  Bytes block(128, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[107] = 0x00;
  std::copy(data.begin(), data.end(), block.begin() + 108);
  const Bytes sig = Sequence(128, 0x09);
  On("80F6400080", Reversed(block));
  ASSERT_EQ(ZQ_RsaVerify(handle_, pub, data.data(), 20, sig.data(), 128), 0);
  EXPECT_EQ(SentHex(),
            (std::vector<std::string>{"00A40200020001", WriteCommand("80D2200104", Field(pub.e, 4)),
                                      WriteCommand("80D2200280", Field(pub.n, 128)),
                                      "80F6400080" + HexOf(Reversed(sig)) + "80"}));
  // Data that differ in one byte, or in length, fail.
  Bytes other = data;
  other[5] ^= 1;
  // Without this the default 01 bytes would come back and the call would fail on the padding,
  // telling nothing about the comparison of the data.
  On("80F6400080", Reversed(block));
  EXPECT_EQ(ZQ_RsaVerify(handle_, pub, other.data(), 20, sig.data(), 128), -1);
  On("80F6400080", Reversed(block));
  // The first 19 bytes do match those in the block, so only a check of the length can refuse this.
  EXPECT_EQ(ZQ_RsaVerify(handle_, pub, data.data(), 19, sig.data(), 128), -1);
  // A signature one byte short loads the key and sends no operation.
  ScriptedToken_ClearSent();
  // The signature length is checked after the key has been loaded, so the scratch file is written
  // even though the call fails.
  EXPECT_EQ(ZQ_RsaVerify(handle_, pub, data.data(), 20, sig.data(), 127), -1);
  EXPECT_EQ(SentHeads(8), (std::vector<std::string>{"00A40200", "80D22001", "80D22002"}));
}

TEST_F(RsaCardTest, TwoThousandBitKeysLoadIntoTheirOwnScratchFileWithTheExtendedForm) {
  const RsaPublicRecord pub = PublicRecord(2048);
  const Bytes key = Sequence(16, 0xA0);
  uint8_t out[256];
  uint32_t len = 0;
  On("80F64000000100", Sequence(256, 0x01));
  ASSERT_EQ(ZQ_RsaExportSessionKey(handle_, pub, key.data(), 16, out, &len), 0);
  EXPECT_EQ(len, 256u);
  EXPECT_EQ(Field(out, 256), Reversed(Sequence(256, 0x01)));
  const auto sent = SentHex();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "00A40200020003");
  EXPECT_EQ(sent[2], WriteCommand("80D22002000100", Field(pub.n, 256)));
  // The block sent: 00 02, nonzero filler, 00, the key; last byte first on the wire.
  ASSERT_EQ(sent[3].size(), 14u + 512u + 4u);
  // The filler is random and the block cannot be compared as a whole. It is rebuilt from the hex,
  // turned back to host order and unpadded, and the key that comes out is compared.
  Bytes block;
  for (size_t i = 14; i < 14 + 512; i += 2) {
    block.push_back(static_cast<uint8_t>(std::stoi(sent[3].substr(i, 2), nullptr, 16)));
  }
  block = Reversed(block);
  uint8_t unwrapped[256];
  uint32_t unwrapped_len = 0;
  ASSERT_EQ(Pkcs1_UnpadEncrypt(unwrapped, &unwrapped_len, block.data(), 256, 256), 0);
  EXPECT_EQ(Field(unwrapped, unwrapped_len), key);
}

// A short input is placed at the front and zeros follow: 100 bytes get 28 zeros behind them, which
// go out first because the wire order is reversed. In is one byte longer than the modulus so that
// 129 can be tried; that length is refused only after the key is loaded.
TEST_F(RsaCardTest, RawPublicOperationLeftAlignsAShortInputAndRefusesALongOne) {
  const RsaPublicRecord pub = PublicRecord(1024);
  const Bytes in = Sequence(129, 0x01);
  uint8_t out[256];
  uint32_t len = 0;
  On("80F6400080", Sequence(128, 0x33));
  ASSERT_EQ(ZQ_ExtRsaPubKeyOperation(handle_, pub, in.data(), 100, out, &len), 0);
  EXPECT_EQ(len, 128u);
  Bytes number(in.begin(), in.begin() + 100);
  number.resize(128, 0x00);
  EXPECT_EQ(SentHex().back(), "80F6400080" + HexOf(Reversed(number)) + "80");
  ScriptedToken_ClearSent();
  EXPECT_EQ(ZQ_ExtRsaPubKeyOperation(handle_, pub, in.data(), 129, out, &len), -1);
  EXPECT_EQ(SentHeads(8), (std::vector<std::string>{"00A40200", "80D22001", "80D22002"}));
}

// The commands of a private operation with a caller's pair of bits: the public key loaded and
// tried, the private parts loaded, the operation, then five writes that replace the parts.
std::vector<std::string> PrivateOpHeads(uint32_t bits) {
  // Index 3 is the trial with the public key, 5 to 9 the five parts, 10 the operation and 11 to 15
  // the overwriting writes. The tests below use these positions. Each size has its own scratch
  // files, 0001 and 0002 or 0003 and 0004.
  const bool s = bits == 1024;
  const std::string lc = s ? "40" : "80";
  return {s ? "00A40200020001" : "00A40200020003",
          "80D2200104",
          s ? "80D2200280" : "80D22002000100",
          s ? "80F6400080" : "80F64000000100",
          s ? "00A40200020002" : "00A40200020004",
          "80D2A003" + lc,
          "80D2A004" + lc,
          "80D2A005" + lc,
          "80D2A006" + lc,
          "80D2A007" + lc,
          s ? "80F8400080" : "80F84000000100",
          "80D2A003" + lc,
          "80D2A004" + lc,
          "80D2A005" + lc,
          "80D2A006" + lc,
          "80D2A007" + lc};
}

// Cuts each command to the length of the expected head at the same position, because the heads
// differ in length. A command beyond the end of like is kept, up to 14 digits, so a surplus
// command makes the comparison fail.
std::vector<std::string> Heads(const std::vector<std::string> &sent,
                               const std::vector<std::string> &like) {
  std::vector<std::string> out;
  for (size_t i = 0; i < sent.size(); ++i) {
    out.push_back(sent[i].substr(0, i < like.size() ? like[i].size() : 14));
  }
  return out;
}

TEST_F(RsaCardTest, PrivateOperationWithACallersPairLeavesRandomPartsBehind) {
  for (const uint32_t bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    ScriptedToken_Install();
    SetUp();
    const RsaPrivateRecord pair = PrivateRecord(bits);
    const uint32_t k = Rsa_KeyBytes(bits), half = k / 2;
    const Bytes in = Sequence(k, 0x02);
    const Bytes raw = Sequence(k, 0x90);
    On(bits == 1024 ? "80F8400080" : "80F84000000100", Reversed(raw));
    uint8_t out[256];
    uint32_t len = 0;
    ASSERT_EQ(ZQ_ExtRsaPriKeyOperation(handle_, pair, in.data(), k, out, &len), 0);
    // Not a type 02 block: the raw result.
    EXPECT_EQ(len, k);
    EXPECT_EQ(Field(out, k), raw);
    const auto sent = SentHex();
    const auto heads = PrivateOpHeads(bits);
    EXPECT_EQ(Heads(sent, heads), heads);
    ASSERT_EQ(sent.size(), 16u);
    // The probe is a block of 01 bytes.
    EXPECT_EQ(sent[3].substr(heads[3].size(), 2 * k), HexOf(Bytes(k, 0x01)));
    // The caller's parts went in, and were replaced by others.
    EXPECT_EQ(sent[5], WriteCommand(heads[5], Field(pair.p, half)));
    // Six places back is the command that loaded the same part: 11 against 5 is p, 15 against 9 is
    // dq. The heads are equal, so a difference lies in the value, and the size check shows that
    // the whole part is overwritten.
    for (size_t i = 11; i < 16; ++i) {
      EXPECT_EQ(sent[i].size(), heads[i].size() + 2 * half);
      EXPECT_NE(sent[i], sent[i - 6]) << i;
    }
  }
}

TEST_F(RsaCardTest, PrivateOperationGivesTheDataOfATypeTwoBlock) {
  Bytes block(128, 0x77);
  block[0] = 0x00;
  block[1] = 0x02;
  // The data begin after this separator, so 127 - 100 = 27 bytes come out. A type 02 block is
  // unpadded, while the previous test gets the raw result with the full length.
  block[100] = 0x00;
  On("80F8400080", Reversed(block));
  const Bytes in = Sequence(128, 0x02);
  uint8_t out[256];
  uint32_t len = 0;
  ASSERT_EQ(ZQ_ExtRsaPriKeyOperation(handle_, PrivateRecord(1024), in.data(), 128, out, &len), 0);
  EXPECT_EQ(len, 27u);
  EXPECT_EQ(Field(out, 27), Bytes(block.begin() + 101, block.end()));
}

TEST_F(RsaCardTest, PrivateOperationScrubsAlsoWhenItFails) {
  // The operation itself is refused after all five parts are loaded. The full sixteen commands
  // must still appear, and the error is still returned.
  On("80F8400080", {}, 0x6A80);
  const Bytes in = Sequence(128, 0x02);
  uint8_t out[256];
  uint32_t len = 0;
  EXPECT_EQ(ZQ_ExtRsaPriKeyOperation(handle_, PrivateRecord(1024), in.data(), 128, out, &len), -1);
  const auto heads = PrivateOpHeads(1024);
  EXPECT_EQ(Heads(SentHex(), heads), heads);
  // A refused private part: the parts written so far are overwritten all the same.
  ScriptedToken_Install();
  SetUp();
  // This answer serves once, so the later overwrite of the same part succeeds. Loading stops at 05
  // and no operation is sent, yet all five parts are overwritten, 06 and 07 included, which makes
  // thirteen commands.
  On("80D2A005", {}, 0x6700);
  EXPECT_EQ(ZQ_ExtRsaPriKeyOperation(handle_, PrivateRecord(1024), in.data(), 128, out, &len), -1);
  const std::vector<std::string> refused = {
      "00A40200020001", "80D2200104", "80D2200280", "80F6400080", "00A40200020002",
      "80D2A00340",     "80D2A00440", "80D2A00540", "80D2A00340", "80D2A00440",
      "80D2A00540",     "80D2A00640", "80D2A00740"};
  EXPECT_EQ(Heads(SentHex(), refused), refused);
}

TEST_F(RsaCardTest, PrivateOperationRefusesAnInputOfAnotherLengthUnsent) {
  const Bytes in = Sequence(257, 0x02);
  uint8_t out[256];
  uint32_t len = 0;
  // The length must equal the modulus size exactly; even 256, valid for the other key size, is
  // refused for 1024 bits. Unlike the public operation, this check comes before the key is loaded,
  // so no private part reaches the token.
  for (const uint32_t bad : {0u, 127u, 129u, 256u}) {
    EXPECT_EQ(ZQ_ExtRsaPriKeyOperation(handle_, PrivateRecord(1024), in.data(), bad, out, &len),
              -1);
  }
  EXPECT_EQ(ZQ_ExtRsaPriKeyOperation(handle_, PrivateRecord(2048), in.data(), 257, out, &len), -1);
  EXPECT_TRUE(Sent().empty());
}

// Each answer that carries a number, cut short by one byte, grown by one, or empty, fails the
// routine; only the whole answer counts.
struct WholeAnswerCase {
  const char *name;
  const char *head;  // the command whose answer is fixed
  uint32_t size;     // the size asked for
  // Runs one routine with inputs that succeed when every answer is whole, so its result depends
  // only on the answer to head.
  std::function<int32_t(DEVHANDLE)> run;
};

// The lambdas capture nothing and can still use the data and output buffers because those are
// static. The output is shared between cases and its content is not checked, only the return
// value.
const std::vector<WholeAnswerCase> &WholeAnswerCases() {
  static const Bytes kData = Sequence(20, 0x01);
  static const Bytes kInput = Sequence(256, 0x01);
  static uint8_t out[512];
  static uint32_t len = 0;
  static const std::vector<WholeAnswerCase> kCases = {
      {"GeneratedModulus1024", "80D8200280", 128,
       [](DEVHANDLE dev) {
         RsaPublicRecord pub = {};
         return ZQ_GenContainerRsaKey(dev, 1024, 1, &pub);
       }},
      {"GeneratedModulus2048", "80D82002000100", 256,
       [](DEVHANDLE dev) {
         RsaPublicRecord pub = {};
         return ZQ_GenContainerRsaKey(dev, 2048, 1, &pub);
       }},
      {"GeneratedExponent", "80D8200104", 4,
       [](DEVHANDLE dev) {
         // The modulus is read first and gets a whole default answer, so the exponent is what
         // decides this case.
         RsaPublicRecord pub = {};
         return ZQ_GenContainerRsaKey(dev, 2048, 1, &pub);
       }},
      {"ExportedExponent", "80D8200104", 4,
       [](DEVHANDLE dev) {
         RsaPublicRecord pub = {};
         return ZQ_ExportRsaPublicKey(dev, 1, 0, &pub);
       }},
      {"TemporaryModulus", "80D8000280", 128,
       [](DEVHANDLE dev) {
         RsaPrivateRecord pair = {};
         return ZQ_GenExtRsaKey(dev, 1024, &pair);
       }},
      {"TemporaryPrime", "80D8000380", 128,
       [](DEVHANDLE dev) {
         RsaPrivateRecord pair = {};
         return ZQ_GenExtRsaKey(dev, 2048, &pair);
       }},
      {"TemporaryCoefficient", "80D8000540", 64,
       [](DEVHANDLE dev) {
         RsaPrivateRecord pair = {};
         return ZQ_GenExtRsaKey(dev, 1024, &pair);
       }},
      {"Signature", "80F8400080", 128,
       [](DEVHANDLE dev) { return ZQ_RsaSignData(dev, 1, kData.data(), 20, out, &len); }},
      {"SignatureExtended", "80F84000000100", 256,
       [](DEVHANDLE dev) { return ZQ_RsaSignData(dev, 2, kData.data(), 20, out, &len); }},
      {"SessionKey", "80F6400080", 128,
       [](DEVHANDLE dev) {
         return ZQ_RsaExportSessionKey(dev, PublicRecord(1024), kData.data(), 16, out, &len);
       }},
      {"RawPublic", "80F64000000100", 256,
       [](DEVHANDLE dev) {
         return ZQ_ExtRsaPubKeyOperation(dev, PublicRecord(2048), kInput.data(), 256, out, &len);
       }},
      {"RawPrivate", "80F8400080", 128,
       [](DEVHANDLE dev) {
         // Bytes of 77 are no type 02 block, but a whole answer still counts as success here,
         // since the routine then returns the raw result.
         return ZQ_ExtRsaPriKeyOperation(dev, PrivateRecord(1024), kInput.data(), 128, out, &len);
       }},
  };
  return kCases;
}

TEST_F(RsaCardTest, OnlyWholeAnswersCount) {
  for (const WholeAnswerCase &c : WholeAnswerCases()) {
    // The whole size comes last as a control: it shows that the three failures before it are due
    // to the length and not to the inputs or the fill bytes.
    for (const uint32_t answered : {c.size - 1, c.size + 1, 0u, c.size}) {
      SCOPED_TRACE(std::string(c.name) + " answered with " + std::to_string(answered));
      ScriptedToken_Install();
      SetUp();
      // For a size of 128 the answers carry 127, 129, 0 and 128 bytes, each with status 9000, so a
      // routine that looked only at the status would accept them all.
      On(c.head, Bytes(answered, 0x77));
      const int32_t result = c.run(handle_);
      EXPECT_EQ(result, answered == c.size ? 0 : -1);
    }
  }
}

}  // namespace
