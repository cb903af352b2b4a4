// The SM2 card routines against the scripted token: the commands they send, the answers they
// take (only whole ones), the decryption order fall-back, the limits they keep and the scratch
// private key they leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/sm2/sm2_card.h"
#include "scripted_token.h"

namespace {

// Gives two upper-case digits a byte. Command heads and expected commands are compared as text, so
// they must be written in upper case too.
std::string HexOf(const Bytes &bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// n - 2 of the SM2 curve order: the largest private key.
const Bytes kOrderMinus2 = Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54121");

// Answers each command from a list of prepared replies that a test fills with On, and lets the
// test compare the commands sent as hex text. Replies are matched by the start of the command, so
// a test can name just the instruction or a whole header.
class Sm2CardTest : public ScriptedTokenTest {
 protected:
  void SetUp() override {
    ScriptedTokenTest::SetUp();
    // Some tests call SetUp again for each case of a loop; a reply left unused by one case must
    // not answer the next.
    answers_.clear();
    Token().respond = [this](const Bytes &apdu) { return Respond(apdu); };
  }

  // The next command whose hex begins with head gets this answer (once); every other command
  // gets 9000 without data, GET CHALLENGE 8 bytes.
  void On(const std::string &head, const Bytes &data, uint16_t status) {
    answers_.push_back({head, {data, status}});
  }

  std::vector<std::string> SentHex() const {
    std::vector<std::string> out;
    for (const Bytes &apdu : Sent()) out.push_back(HexOf(apdu));
    return out;
  }

 private:
  // Takes the first entry that matches and removes it, so entries with the same head are used in
  // the order they were added: two for 803A answer the first and second decryption command. A
  // command shorter than a head does not match it.
  ScriptedResponse Respond(const Bytes &apdu) {
    const std::string hex = HexOf(apdu);
    for (size_t i = 0; i < answers_.size(); ++i) {
      if (hex.compare(0, answers_[i].first.size(), answers_[i].first) != 0) continue;
      // This has to be a copy, because the erase below destroys the entry.
      const ScriptedResponse answer = answers_[i].second;
      answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
      return answer;
    }
    if (apdu.size() >= 2 && apdu[1] == 0x84) return {Sequence(8, 0x40), 0x9000};
    return {{}, 0x9000};
  }

  std::vector<std::pair<std::string, ScriptedResponse>> answers_;
};

const Bytes kPub = Sequence(64, 0x10);
const Bytes kPriv = Sequence(32, 0x01);
const Bytes kDigest = Sequence(32, 0xA0);

// C1 || C2 || C3 with a C2 of n bytes.
Bytes Cipher(size_t n) {
  // Each part has its own byte value, so a changed order of the parts shows in the command sent.
  return Join({Bytes(64, 0x11), Bytes(n, 0x22), Bytes(32, 0x33)});
}

TEST_F(Sm2CardTest, KeyFilesAreMadeOnlyWhereMissing) {
  // Status 6A82 means that the file was not found. Files 000A and 000B get the default 9000 and
  // count as present, so only 000C and 000D are created, each right after its own select.
  On("00A4020002000C", {}, 0x6A82);
  On("00A4020002000D", {}, 0x6A82);
  ASSERT_EQ(ZQ_CreateEccKeyFiles(handle_), 0);
  const auto sent = SentHex();
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], "0084000008");
  // Only the header is compared, since the eight bytes behind it depend on the challenge.
  EXPECT_EQ(sent[1].substr(0, 10), "0082000008");
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()),
            (std::vector<std::string>{"00A4020002000A", "00A4020002000B", "00A4020002000C",
                                      "80E000180E000C010000000000000000000000", "00A4020002000D",
                                      "80E000190A000D0101000001000000"}));
}

TEST_F(Sm2CardTest, KeyFilesAllPresentCreateNothing) {
  ASSERT_EQ(ZQ_CreateEccKeyFiles(handle_), 0);
  const auto sent = SentHex();
  // One challenge, one authentication and four selects, with no create command among them.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[5], "00A4020002000D");
}

TEST_F(Sm2CardTest, ARefusedAuthenticationSelectsNothing) {
  On("0082", {}, 0x6300);
  EXPECT_EQ(ZQ_CreateEccKeyFiles(handle_), -1);
  EXPECT_EQ(SentHex().size(), 2u);
}

TEST_F(Sm2CardTest, AFailedCreationStopsAtOnce) {
  // The second file is missing and its creation is refused. The create command must be the last
  // one sent, so 000C and 000D are not even selected.
  On("00A4020002000B", {}, 0x6A82);
  On("80E00019", {}, 0x6A84);
  EXPECT_EQ(ZQ_CreateEccKeyFiles(handle_), -1);
  EXPECT_EQ(SentHex().back().substr(0, 8), "80E00019");
}

TEST_F(Sm2CardTest, GenerationReadsThePublicKeyOfThatPair) {
  uint8_t pub[64];
  uint32_t len = 0;
  On("80342000", kPub, 0x9000);
  ASSERT_EQ(ZQ_GenContainerEccKey(handle_, 1, pub, &len), 0);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(Bytes(pub, pub + 64), kPub);
  // A prepared reply serves once, so the second generation needs its own. The flag picks the pair:
  // 1 generates with 4C0D and reads file 000C, 0 generates with 4A0B and reads file 000A.
  On("80342000", kPub, 0x9000);
  ASSERT_EQ(ZQ_GenContainerEccKey(handle_, 0, pub, &len), 0);
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"80324C0D00", "00A4020002000C", "8034200040",
                                                 "80324A0B00", "00A4020002000A", "8034200040"}));
}

// Each fixed-size answer of the chip, cut short by one byte, grown by one, or empty, fails the
// routine and leaves its output as it was; only the whole answer counts.
struct WholeAnswerCase {
  const char *name;
  const char *head;     // the command whose answer is fixed
  uint32_t size;        // the size asked for
  const char *other;    // another fixed-size command of the routine, always answered whole
  uint32_t other_size;  // with this many bytes
  // Runs the routine into out (room for 400 bytes).
  std::function<int32_t(DEVHANDLE, uint8_t *)> run;
};

const std::vector<WholeAnswerCase> &WholeAnswerCases() {
  static const std::vector<WholeAnswerCase> kCases = {
      {"GeneratedPublicKey", "80342000", 64, nullptr, 0,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t len = 0;
         return ZQ_GenContainerEccKey(dev, 1, out, &len);
       }},
      {"ContainerPublicKey", "80342000", 64, nullptr, 0,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t len = 0;
         return ZQ_ExportEccPublicKey(dev, 0, out, &len);
       }},
      {"TemporaryPublicKey", "80340000", 64, "80340001", 32,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t a = 0, b = 0;
         // The output not under test goes 100 bytes further on, so the start of out can change
         // only through the answer being checked.
         return ZQ_GenTempEccKeyPair(dev, out, &a, out + 100, &b);
       }},
      {"TemporaryPrivateKey", "80340001", 32, "80340000", 64,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t a = 0, b = 0;
         return ZQ_GenTempEccKeyPair(dev, out + 100, &a, out, &b);
       }},
      {"ContainerSignature", "803C", 64, nullptr, 0,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t len = 0;
         return ZQ_EccSignData(dev, kDigest.data(), 32, out, &len);
       }},
      {"ExternalSignature", "803C", 64, nullptr, 0,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t len = 0;
         return ZQ_ExtEccSign(dev, kPriv.data(), 32, kDigest.data(), 32, out, &len);
       }},
      {"CipherText", "8038", 16 + 96, nullptr, 0,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t len = 0;
         const Bytes plain(16, 0x5A);
         return ZQ_ExtEccEncrypt(dev, kPub.data(), 64, plain.data(), 16, out, &len);
       }},
      {"ExternalPlaintext", "803A", 16, nullptr, 0,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t len = 0;
         const Bytes cipher = Cipher(16);
         return ZQ_ExtEccDecrypt(dev, kPriv.data(), 32, cipher.data(), 112, out, &len);
       }},
      {"ContainerPlaintext", "803A", 16, nullptr, 0,
       [](DEVHANDLE dev, uint8_t *out) {
         uint32_t len = 0;
         const Bytes cipher = Cipher(16);
         return ZQ_PrivateEccDecrypt(dev, 0, cipher.data(), 112, out, &len);
       }},
  };
  return kCases;
}

TEST_F(Sm2CardTest, OnlyWholeAnswersCount) {
  for (const WholeAnswerCase &c : WholeAnswerCases()) {
    // For a size of 64 the answers are 63, 65, 0 and 64 bytes long, all with status 9000, so only
    // the length can make the routine fail.
    for (const uint32_t answered : {c.size - 1, c.size + 1, 0u, c.size}) {
      SCOPED_TRACE(std::string(c.name) + " answered with " + std::to_string(answered));
      // Starts over for each length, because a routine that sends its command once leaves the
      // second prepared reply unused.
      ScriptedToken_Install();
      SetUp();
      if (c.other != nullptr) On(c.other, Bytes(c.other_size, 0x66), 0x9000);
      // Both decryption orders get the same answer.
      On(c.head, Bytes(answered, 0x77), 0x9000);
      On(c.head, Bytes(answered, 0x77), 0x9000);
      // The fill 0xEE differs from both kinds of answer, 0x77 and 0x66, so each byte of out shows
      // where it came from.
      Bytes out(400, 0xEE);
      const int32_t result = c.run(handle_, out.data());
      if (answered == c.size) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.size), Bytes(c.size, 0x77));
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.size), Bytes(c.size, 0xEE));
      }
    }
  }
}

TEST_F(Sm2CardTest, DecryptionTriesTheNewOrderThenTheGivenOne) {
  const Bytes cipher = Cipher(16);
  On("803A", {}, 0x6A80);
  On("803A", Bytes(16, 0x5A), 0x9000);
  uint8_t plain[16];
  uint32_t len = 0;
  ASSERT_EQ(ZQ_PrivateEccDecrypt(handle_, 1, cipher.data(), 112, plain, &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(Bytes(plain, plain + 16), Bytes(16, 0x5A));
  // The length is in extended form: 00 0070 is 112 bytes of data. The 0010 at the end of each
  // command asks for 16 bytes, the 112 less C1 and C3.
  const std::string header = "803A4000000070";
  const std::string c1 = HexOf(Bytes(64, 0x11)), c2 = HexOf(Bytes(16, 0x22)),
                    c3 = HexOf(Bytes(32, 0x33));
  // The caller passes C1, C2, C3. The first try moves C3 before C2 and the second sends the bytes
  // as given; the file is selected just once for both.
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00A4020002000D", header + c1 + c3 + c2 + "0010",
                                                 header + c1 + c2 + c3 + "0010"}));
}

TEST_F(Sm2CardTest, DecryptionRefusedInBothOrdersFails) {
  const Bytes cipher = Cipher(16);
  On("803A", {}, 0x6A80);
  On("803A", {}, 0x6A80);
  uint32_t len = 99;
  EXPECT_EQ(ZQ_PrivateEccDecrypt(handle_, 0, cipher.data(), 112, nullptr, &len), -1);
  EXPECT_EQ(len, 99u);
  // One select and two tries. The length keeps its 99, as no plain text came back.
  EXPECT_EQ(SentHex().size(), 3u);
}

TEST_F(Sm2CardTest, ANullOutputAsksForTheLengthAfterTheOperation) {
  const Bytes cipher = Cipher(20);
  On("803A", Bytes(20, 1), 0x9000);
  uint32_t len = 0;
  // Even with no output buffer the decryption is really sent: the length comes from its answer, so
  // the prepared reply is needed here too.
  ASSERT_EQ(ZQ_PrivateEccDecrypt(handle_, 0, cipher.data(), 116, nullptr, &len), 0);
  EXPECT_EQ(len, 20u);
  On("803C", Bytes(64, 2), 0x9000);
  ASSERT_EQ(ZQ_EccSignData(handle_, kDigest.data(), 32, nullptr, &len), 0);
  EXPECT_EQ(len, 64u);
}

TEST_F(Sm2CardTest, EncryptionTakesAtMost160Bytes) {
  uint8_t out[256];
  uint32_t len = 0;
  const Bytes plain = Sequence(161, 0);
  On("8038", Bytes(256, 9), 0x9000);
  // 160 bytes of plain text make 160 + 96 = 256 bytes of cipher text, which is the 0100 at the end
  // of the command; 0000A0 is the length of the data.
  ASSERT_EQ(ZQ_ExtEccEncrypt(handle_, kPub.data(), 64, plain.data(), 160, out, &len), 0);
  EXPECT_EQ(len, 256u);
  EXPECT_EQ(SentHex().back(), "80384000" + std::string("0000A0") +
                                  HexOf(Bytes(plain.begin(), plain.end() - 1)) + "0100");
  ScriptedToken_ClearSent();
  EXPECT_EQ(ZQ_ExtEccEncrypt(handle_, kPub.data(), 64, plain.data(), 161, out, &len), -1);
  // The length is refused only after the public key has been written to file 0005, so two commands
  // go out but no 8038.
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00A40200020005", "8036200040" + HexOf(kPub)}));
}

TEST_F(Sm2CardTest, LengthsBeyondTheCommandsSendNothing) {
  const Bytes big(400, 1);
  uint32_t len = 0;
  // The longest cipher text is 256 + 96 = 352 bytes, so 353 is one too many. In the next call, 96
  // bytes leave nothing for C2.
  EXPECT_EQ(ZQ_ExtEccDecrypt(handle_, kPriv.data(), 32, big.data(), 353, nullptr, &len), -1);
  EXPECT_EQ(ZQ_ExtEccDecrypt(handle_, kPriv.data(), 32, big.data(), 96, nullptr, &len), -1);
  EXPECT_EQ(ZQ_PrivateEccDecrypt(handle_, 0, big.data(), 353, nullptr, &len), -1);
  // Message and signature share one length byte: 192 + 64 = 256 no longer fits, while 191 + 64 =
  // 255 is the FF expected below.
  EXPECT_EQ(ZQ_ExtEccVerify(handle_, kPub.data(), 64, big.data(), 192, big.data(), 64), -1);
  EXPECT_EQ(ZQ_ExtEccVerify(handle_, kPub.data(), 64, big.data(), 0, big.data(), 64), -1);
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(ZQ_ExtEccVerify(handle_, kPub.data(), 64, big.data(), 191, big.data(), 64), 0);
  EXPECT_EQ(SentHex().back().substr(0, 10), "803E4000FF");
}

TEST_F(Sm2CardTest, VerificationPassesOnly9000) {
  const Bytes sig(64, 3);
  // 9001 is close to success on purpose: the status must match 9000 exactly, not just in its first
  // byte.
  for (const uint16_t sw : {0x6A80, 0x6982, 0x6700, 0x6A82, 0xFF01, 0x9001}) {
    SCOPED_TRACE(sw);
    On("803E", {}, sw);
    EXPECT_EQ(ZQ_ExtEccVerify(handle_, kPub.data(), 64, kDigest.data(), 32, sig.data(), 64), -1);
  }
  ScriptedToken_ClearSent();
  // The message need not be 32 bytes long: 20 + 64 = 84, the 54 in the command's header.
  ASSERT_EQ(ZQ_ExtEccVerify(handle_, kPub.data(), 64, kDigest.data(), 20, sig.data(), 64), 0);
  EXPECT_EQ(SentHex(),
            (std::vector<std::string>{
                "00A40200020005", "8036200040" + HexOf(kPub),
                "803E400054" + HexOf(Bytes(kDigest.begin(), kDigest.begin() + 20)) + HexOf(sig)}));
}

// After an operation with a caller's private key, MF 0006 holds a fresh random key instead, also
// when the operation failed.
struct ScratchCase {
  const char *name;
  const char *op;  // the command that uses the key
  std::function<int32_t(DEVHANDLE)> run;
};

const std::vector<ScratchCase> &ScratchCases() {
  static const std::vector<ScratchCase> kCases = {
      {"Sign", "803C",
       [](DEVHANDLE dev) {
         uint32_t len = 0;
         return ZQ_ExtEccSign(dev, kPriv.data(), 32, kDigest.data(), 32, nullptr, &len);
       }},
      {"Decrypt", "803A",
       [](DEVHANDLE dev) {
         uint32_t len = 0;
         const Bytes cipher = Cipher(16);
         return ZQ_ExtEccDecrypt(dev, kPriv.data(), 32, cipher.data(), 112, nullptr, &len);
       }},
  };
  return kCases;
}

// Expects the last command to be a private key write, 5 header bytes and 32 key bytes, and returns
// the key. It therefore also checks that nothing is sent after the overwrite.
Bytes LastKeyWritten(const std::vector<Bytes> &sent) {
  EXPECT_FALSE(sent.empty());
  const Bytes &last = sent.back();
  EXPECT_EQ(HexOf(Bytes(last.begin(), last.begin() + 5)), "8036A00120");
  EXPECT_EQ(last.size(), 37u);
  return Bytes(last.begin() + 5, last.end());
}

TEST_F(Sm2CardTest, TheCallersPrivateKeyIsOverwrittenAfterUse) {
  for (const ScratchCase &c : ScratchCases()) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (refused ? " refused" : " done"));
      ScriptedToken_Install();
      SetUp();
      const uint32_t answer = std::string(c.op) == "803C" ? 64 : 16;
      On(c.op, refused ? Bytes() : Bytes(answer, 1), refused ? 0x6A80 : 0x9000);
      // A refused decryption needs this for its second order. In the other cases it waits for the
      // second run below, which then fails and must still overwrite the key.
      On(c.op, {}, 0x6A80);
      EXPECT_EQ(c.run(handle_), refused ? -1 : 0);
      const auto sent = SentHex();
      // Select, key write, operation and overwrite make four; a refused decryption sends its
      // operation twice and so has more.
      ASSERT_GE(sent.size(), 4u);
      EXPECT_EQ(sent[0], "00A40200020006");
      EXPECT_EQ(sent[1], "8036A00120" + HexOf(kPriv));
      EXPECT_EQ(sent[2].substr(0, 4), c.op);
      const Bytes fresh = LastKeyWritten(Sent());
      EXPECT_NE(fresh, kPriv);
      EXPECT_NE(fresh, Bytes(32, 0));
      // Both numbers have their high byte first and the same length, so comparing the bytes
      // compares the values. Together with the check for zero this keeps the new key between 1 and
      // n - 2.
      EXPECT_LE(memcmp(fresh.data(), kOrderMinus2.data(), 32), 0);
      // A second run writes another key.
      ASSERT_EQ(Sent().size(), sent.size());
      c.run(handle_);
      EXPECT_NE(LastKeyWritten(Sent()), fresh);
    }
  }
}

TEST_F(Sm2CardTest, NoKeyIsWrittenWhenTheScratchFileCannotBeSelected) {
  On("00A40200020006", {}, 0x6A82);
  uint32_t len = 0;
  EXPECT_EQ(ZQ_ExtEccSign(handle_, kPriv.data(), 32, kDigest.data(), 32, nullptr, &len), -1);
  // Without a selected scratch file a write could land in whatever file was selected before, so
  // the routine stops after the select. The caller's key never reached the token, so there is
  // nothing to overwrite.
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00A40200020006"}));
}

TEST_F(Sm2CardTest, ImportWritesBothHalvesOfTheExchangePair) {
  ASSERT_EQ(ZQ_ImportEccKeyPair(handle_, kPub.data(), 64, kPriv.data(), 32), 0);
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00A4020002000A", "8036200040" + HexOf(kPub),
                                                 "00A4020002000B", "8036A00120" + HexOf(kPriv)}));
  ScriptedToken_ClearSent();
  // A public key of 63 bytes is refused after the first select. Neither half is written, so the
  // pair in the container stays as it was.
  EXPECT_EQ(ZQ_ImportEccKeyPair(handle_, kPub.data(), 63, kPriv.data(), 32), -1);
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00A4020002000A"}));
}

TEST_F(Sm2CardTest, TheTemporaryPairIsReadWhole) {
  On("80340000", kPub, 0x9000);
  On("80340001", kPriv, 0x9000);
  uint8_t pub[64], priv[32];
  uint32_t pub_len = 0, priv_len = 0;
  ASSERT_EQ(ZQ_GenTempEccKeyPair(handle_, pub, &pub_len, priv, &priv_len), 0);
  EXPECT_EQ(Bytes(pub, pub + 64), kPub);
  EXPECT_EQ(Bytes(priv, priv + 32), kPriv);
  EXPECT_EQ(pub_len + priv_len, 96u);
  // The last byte of each read is the size asked for, 40 for the 64 bytes of the public key and 20
  // for the 32 of the private key; the byte before it picks the half.
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"8032C08000", "8034000040", "8034000120"}));
}

}  // namespace
