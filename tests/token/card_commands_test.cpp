/*
 * Checks that the card command builders turn their arguments into the exact bytes of a command,
 * and how CardResult reports the outcome. A table pairs calls with the bytes expected, and one
 * loop runs each of them on a fresh scripted token. The other tests follow the answer back into
 * the caller's buffer, including the byte reversal of the RSA builders, and then the arguments
 * that must be refused before anything is sent. A refused call has a negative result and leaves sw
 * at 0.
 */
#include "token/card_commands.h"

#include <functional>

#include "scripted_token.h"

namespace {

struct CommandCase {
  const char *name;
  // Takes the handle as an argument because the table is built without access to the fixture that
  // owns it.
  std::function<CardResult(DEVHANDLE)> send;
  Bytes expected;
};

const Bytes kPin = Hex("11 22 33 44 55 66");
const Bytes kMac = Hex("A1 A2 A3 A4");
const Bytes kDigest = Sequence(32, 0x40);
const Bytes kSignature = Sequence(64, 0x80);
const Bytes kC1 = Sequence(64, 0x01);
const Bytes kC2 = Hex("C2");
const Bytes kC3 = Sequence(32, 0xD0);
// The order in which callers pass a cipher text, 64 + 1 + 32 = 97 bytes or 0x61. The two decrypt
// rows differ in whether this order is kept.
const Bytes kCipher = Join({kC1, kC2, kC3});
// Shared output for calls whose answer data is not looked at.
uint8_t scratch[256];
// The fixture's Answer queues a token answer; the caller's rule is Rule here.
using Rule = ::Answer;

// The rows are called after this function has returned, so lambdas that use its local byte strings
// capture them by value; a reference would dangle. The constants at namespace scope need no
// capture.
std::vector<CommandCase> CommandCases() {
  // An FF byte stands between the two PINs, which makes 6 + 1 + 6 = 13 bytes, the Lc 0D below.
  const Bytes pins = Join({kPin, Hex("FF"), kPin});
  const Bytes fcp = Hex("EF 01 00 08 00 10");
  const Bytes key16 = Sequence(16, 0x30);
  const Bytes key32 = Sequence(32, 0x50);
  const Bytes xy = Sequence(64, 0x60);
  const Bytes abc = Hex("01 02 03");
  return {
      {"VerifyPin", [=](DEVHANDLE h) { return ZQ_VerifyPin(h, 0x00, 6, kPin.data()); },
       Join({Hex("00 20 00 00 06"), kPin})},
      {"ChangePin", [=](DEVHANDLE h) { return ZQ_ChangePin(h, 0x00, 13, pins.data()); },
       Join({Hex("80 5E 01 00 0D"), pins})},
      {"EraseDir", [](DEVHANDLE h) { return ZQ_EraseDir(h); }, Hex("BF CE 00 00 00")},
      {"DeleteFile",
       [](DEVHANDLE h) {
         const uint8_t fid[2] = {0x00, 0x21};
         return ZQ_DeleteFile(h, 2, fid);
       },
       Hex("80 E4 00 00 02 00 21")},
      {"CreateFile", [=](DEVHANDLE h) { return ZQ_CreateFile(h, 0x03, 6, fcp.data()); },
       Join({Hex("80 E0 00 03 06"), fcp})},
      {"WriteKey", [=](DEVHANDLE h) { return ZQ_WriteKey(h, 0x80, 0x00, 0x14, 16, key16.data()); },
       Join({Hex("80 D4 00 14 10"), key16})},
      {"GetChallenge", [](DEVHANDLE h) { return ZQ_GetChallenge(h, 8, Rule::AtMost(scratch, 8)); },
       Hex("00 84 00 00 08")},
      {"UpdateBinary",
       [=](DEVHANDLE h) { return ZQ_UpdateBinary(h, 0x00, 0x01, 0x02, 3, abc.data()); },
       Hex("00 D6 01 02 03 01 02 03")},
      {"SelectMf", [](DEVHANDLE h) { return ZQ_SelectFile(h, 0, 0, 0, nullptr); },
       Hex("00 A4 00 00 00")},
      {"SelectEf",
       [](DEVHANDLE h) {
         const uint8_t fid[2] = {0xEF, 0x01};
         return ZQ_SelectFile(h, 0x02, 0x00, 2, fid);
       },
       Hex("00 A4 02 00 02 EF 01")},
      {"ReadBinary",
       [](DEVHANDLE h) {
         // Without a MAC there is no data and no Lc: the length 0x80 follows the header directly
         // as Le.
         return ZQ_ReadBinary(h, 0x00, 0x00, 0x82, nullptr, 0x80, Rule::AtMost(scratch, 128));
       },
       Hex("00 B0 00 82 80")},
      {"ReadBinaryWithMac",
       [=](DEVHANDLE h) {
         // Class 04 adds the MAC as four data bytes, sent in the caller's order and followed by Le
         // 10. The MAC of ZQ_ExportRsaKeyPart is sent reversed instead.
         return ZQ_ReadBinary(h, 0x04, 0x01, 0x02, kMac.data(), 0x10, Rule::AtMost(scratch, 16));
       },
       Hex("04 B0 01 02 04 A1 A2 A3 A4 10")},
      {"ImportRsaKeyPart",
       [=](DEVHANDLE h) { return ZQ_ImportRsaKeyPart(h, 0x80, 0xA0, 0x03, 3, abc.data()); },
       Hex("80 D2 A0 03 03 03 02 01")},
      {"GenRsaKeyPair", [](DEVHANDLE h) { return ZQ_GenRsaKeyPair(h, 0x1A, 0x1B); },
       Hex("80 D0 1A 1B 00")},
      {"RsaPrivateOp",
       [=](DEVHANDLE h) {
         // The RSA builders take numbers in the opposite byte order to the card, so 01 02 03
         // leaves as 03 02 01.
         return ZQ_RsaPrivateOp(h, 0x40, 3, abc.data(), Rule::AtMost(scratch, 3));
       },
       Hex("80 F8 40 00 03 03 02 01 03")},
      {"ExternalAuth",
       [](DEVHANDLE h) {
         const Bytes cryptogram = Sequence(8, 0x70);
         // No length is passed: the builder itself sets Lc to 08, so the cryptogram must have 8
         // readable bytes.
         return ZQ_ExternalAuth(h, 0x00, cryptogram.data());
       },
       Join({Hex("00 82 00 00 08"), Sequence(8, 0x70)})},
      {"GetCardInfo", [](DEVHANDLE h) { return ZQ_GetCardInfo(h, Rule::AtMost(scratch, 15)); },
       Hex("BF C8 00 00 0F")},
      {"RsaPublicOp",
       [=](DEVHANDLE h) {
         return ZQ_RsaPublicOp(h, 0x40, 3, abc.data(), Rule::AtMost(scratch, 3));
       },
       Hex("80 F6 40 00 03 03 02 01 03")},
      {"ExportRsaKeyPart",
       [](DEVHANDLE h) {
         return ZQ_ExportRsaKeyPart(h, 0x80, 0x20, 0x02, nullptr, 0x80, Rule::AtMost(scratch, 128));
       },
       Hex("80 D8 20 02 80")},
      {"ExportRsaKeyPartWithMac",
       [=](DEVHANDLE h) {
         // Unlike in ZQ_ReadBinary, A1 A2 A3 A4 goes out here as A4 A3 A2 A1.
         return ZQ_ExportRsaKeyPart(h, 0x84, 0x00, 0x01, kMac.data(), 0x04,
                                    Rule::AtMost(scratch, 4));
       },
       Hex("84 D8 00 01 04 A4 A3 A2 A1 04")},
      {"GetPinMode", [](DEVHANDLE h) { return ZQ_GetPinMode(h, Rule::AtMost(scratch, 2)); },
       Hex("80 22 01 00 02")},
      {"VerifyPinEnc", [=](DEVHANDLE h) { return ZQ_VerifyPinEnc(h, 0x01, 8, key16.data()); },
       Join({Hex("00 20 01 00 08"), Sequence(8, 0x30)})},
      {"ChangePinEnc",
       [=](DEVHANDLE h) { return ZQ_ChangePinEnc(h, 0x81, 0x00, 16, key16.data()); },
       Join({Hex("80 5E 81 00 10"), key16})},
      {"GenEccKeyPair", [](DEVHANDLE h) { return ZQ_GenEccKeyPair(h, 0x4A, 0x0B); },
       Hex("80 32 4A 0B 00")},
      {"ImportEccPrivateKey",
       [=](DEVHANDLE h) { return ZQ_ImportEccKey(h, 0xA0, 0x01, 32, key32.data()); },
       Join({Hex("80 36 A0 01 20"), key32})},
      {"ImportEccPublicKey",
       [=](DEVHANDLE h) { return ZQ_ImportEccKey(h, 0x20, 0x00, 64, xy.data()); },
       Join({Hex("80 36 20 00 40"), xy})},
      {"ExportEccKey",
       [](DEVHANDLE h) { return ZQ_ExportEccKey(h, 0x20, 0x00, 0x40, Rule::AtMost(scratch, 64)); },
       Hex("80 34 20 00 40")},
      {"EccEncrypt",
       [](DEVHANDLE h) {
         // The extended form is used even for 32 bytes, hence the Lc 00 00 20. Le 00 80 is 128:
         // the 32 bytes of plain text and the 96 that C1 and C3 add.
         return ZQ_EccEncrypt(h, 0x40, 32, kDigest.data(), Rule::AtMost(scratch, sizeof scratch));
       },
       Join({Hex("80 38 40 00 00 00 20"), kDigest, Hex("00 80")})},
      {"EccDecryptOld",
       [](DEVHANDLE h) {
         // Sends the cipher in the order given, C1 C2 C3. Le is 97 - 96 = 1, the length of the
         // plain text.
         return ZQ_EccDecryptOld(h, 0x40, kCipher.size(), kCipher.data(), Rule::AtMost(scratch, 1));
       },
       Join({Hex("80 3A 40 00 00 00 61"), kCipher, Hex("00 01")})},
      {"EccDecrypt",
       [](DEVHANDLE h) {
         // Gets the same input as the old variant but sends C3 ahead of C2. Header, lengths and Le
         // are equal, so the order of the parts is the only difference between the two commands.
         return ZQ_EccDecrypt(h, 0x40, kCipher.size(), kCipher.data(), Rule::AtMost(scratch, 1));
       },
       Join({Hex("80 3A 40 00 00 00 61"), kC1, kC3, kC2, Hex("00 01")})},
      {"EccSign",
       [](DEVHANDLE h) {
         // Le 40 asks for the 64 bytes of a signature.
         return ZQ_EccSign(h, 0x40, 32, kDigest.data(), Rule::AtMost(scratch, 64));
       },
       Join({Hex("80 3C 40 00 20"), kDigest, Hex("40")})},
      {"EccVerify",
       [](DEVHANDLE h) { return ZQ_EccVerify(h, 0x40, 32, kDigest.data(), 64, kSignature.data()); },
       Join({Hex("80 3E 40 00 60"), kDigest, kSignature})},
  };
}

class CardCommandTest : public ScriptedTokenTest {};

TEST_F(CardCommandTest, EveryBuilderSendsItsExactCommand) {
  for (const CommandCase &c : CommandCases()) {
    Token() = ScriptedToken();
    // No answer is queued, so the checks below rely on the scripted token replying 9000 without
    // data by default.
    const CardResult r = c.send(handle_);
    EXPECT_EQ(r.result, 0) << c.name;
    // Has to be an ASSERT, since the next line reads element 0.
    ASSERT_EQ(Sent().size(), 1u) << c.name;
    EXPECT_EQ(Sent()[0], c.expected) << c.name;
    EXPECT_EQ(r.sw, 0x9000) << c.name;
  }
}

TEST_F(CardCommandTest, ResponsesReachTheCallersBufferOnlyWhenTheyFit) {
  Answer(Sequence(8, 0x90), 0x9000);
  uint8_t challenge[8] = {};
  // The answer has exactly the 8 bytes that the rule demands, so it is copied and its length
  // reported.
  const CardResult got = ZQ_GetChallenge(handle_, 8, Rule::Exactly(challenge, sizeof challenge));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.length, 8u);
  EXPECT_EQ(Bytes(challenge, challenge + 8), Sequence(8, 0x90));

  Answer(Sequence(20, 0x00), 0x9000);  // more than the 15 bytes asked for
  // The filling shows whether a refused answer was written in part: none of the 15 bytes may
  // change.
  Bytes info(15, 0xEE);
  const CardResult long_info = ZQ_GetCardInfo(handle_, Rule::Exactly(info.data(), info.size()));
  EXPECT_EQ(long_info.result, -1);
  EXPECT_EQ(info, Bytes(15, 0xEE));
  // The token did answer 9000, yet sw stays 0 when the answer does not fit. Callers therefore have
  // to look at result before sw.
  EXPECT_EQ(long_info.sw, 0);

  Answer(Sequence(4, 0x00), 0x9000);  // a builder without output discards the answer
  const CardResult generated = ZQ_GenEccKeyPair(handle_, 0xC0, 0x80);
  // length tells how much the token sent, even though none of it was stored.
  EXPECT_EQ(generated.length, 4u);
  EXPECT_EQ(generated.sw, 0x9000);
}

TEST_F(CardCommandTest, RsaBuildersTurnTheResponseRound) {
  const Bytes input = Hex("01 02 03");
  uint8_t out[3] = {};
  Answer(Hex("0A 0B 0C"), 0x9000);
  ASSERT_EQ(ZQ_RsaPublicOp(handle_, 0x40, 3, input.data(), Rule::Exactly(out, sizeof out)).length,
            3u);
  EXPECT_EQ(Bytes(out, out + 3), Hex("0C 0B 0A"));

  Answer(Hex("0A 0B 0C"), 0x9000);
  ASSERT_EQ(ZQ_RsaPrivateOp(handle_, 0x40, 3, input.data(), Rule::Exactly(out, sizeof out)).length,
            3u);
  EXPECT_EQ(Bytes(out, out + 3), Hex("0C 0B 0A"));

  Bytes exponent(4);
  // The card sends the low byte first, so 01 00 01 00 is the exponent 65537, and the caller
  // receives it as 00 01 00 01.
  Answer(Hex("01 00 01 00"), 0x9000);
  ASSERT_EQ(
      ZQ_ExportRsaKeyPart(handle_, 0x80, 0x20, 0x01, nullptr, 4, Rule::Exactly(exponent.data(), 4))
          .length,
      4u);
  EXPECT_EQ(exponent, Hex("00 01 00 01"));

  // The data of another status are not the caller's: nothing is turned round.
  Answer(Hex("0A 0B 0C"), 0x6A80);
  // The buffer still holds 0C 0B 0A from the call before. Turning it round, or copying the new
  // answer as it came, would both leave 0A 0B 0C and fail the comparison.
  const Bytes before(out, out + 3);
  const CardResult refused =
      ZQ_RsaPublicOp(handle_, 0x40, 3, input.data(), Rule::AtMost(out, sizeof out));
  EXPECT_EQ(refused.sw, 0x6A80);
  EXPECT_EQ(Bytes(out, out + 3), before);
}

TEST_F(CardCommandTest, UnknownClassBytesAreRefusedUnsent) {
  // The class byte decides whether a MAC is part of the command, so a builder refuses a class it
  // has no layout for. Each of the two builders reports this with its own code.
  const CardResult read = ZQ_ReadBinary(handle_, 0x01, 0, 0, nullptr, 2, Rule::AtMost(scratch, 2));
  EXPECT_EQ(read.result, -300);
  const CardResult exported =
      ZQ_ExportRsaKeyPart(handle_, 0x00, 0x20, 0x02, nullptr, 0x80, Rule::AtMost(scratch, 128));
  // Class 00 is valid for ZQ_ReadBinary but not here, where the table uses 80 and 84.
  EXPECT_EQ(exported.result, -305);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(read.sw, 0);
  EXPECT_EQ(exported.sw, 0);
}

TEST_F(CardCommandTest, LengthsThatDoNotFitAreRefusedUnsent) {
  // Longer than the lengths passed below except 0xFFFFFFFF, which has to be refused before any
  // data is read.
  const Bytes big(3000, 0x55);
  const Rule out = Rule::AtMost(scratch, 255);
  // Several rows lie one step past a limit. 256 exceeds a one-byte Lc, as does 200 + 56 for
  // ZQ_EccVerify. 95 is less than the 96 bytes of C1 and C3, and 2040 would make a command of 7 +
  // 2040 + 2 = 2049 bytes, one over 2048. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a check on the
  // plain sum would let it through. The last two rows lack the key data and the MAC that class 04
  // needs.
  const CardResult kRefused[] = {
      ZQ_VerifyPin(handle_, 0, 256, big.data()),
      ZQ_UpdateBinary(handle_, 0, 0, 0, 256, big.data()),
      ZQ_RsaPrivateOp(handle_, 0x40, 256, big.data(), out),
      ZQ_RsaPrivateOp(handle_, 0x40, 0, big.data(), out),
      ZQ_RsaPublicOp(handle_, 0x40, 0, big.data(), out),
      ZQ_EccSign(handle_, 0x40, 256, big.data(), Rule::AtMost(scratch, 64)),
      ZQ_EccEncrypt(handle_, 0x40, 256, big.data(), out),
      ZQ_EccDecrypt(handle_, 0x40, 95, big.data(), out),
      ZQ_EccDecrypt(handle_, 0x40, 2040, big.data(), out),
      ZQ_EccDecryptOld(handle_, 0x40, 95, big.data(), out),
      ZQ_EccDecryptOld(handle_, 0x40, 2040, big.data(), out),
      ZQ_EccVerify(handle_, 0x40, 200, big.data(), 56, big.data()),
      ZQ_EccVerify(handle_, 0x40, 0xFFFFFFFF, big.data(), 2, big.data()),
      ZQ_WriteKey(handle_, 0x80, 0, 0x14, 16, nullptr),
      ZQ_ReadBinary(handle_, 0x04, 0, 0, nullptr, 2, Rule::AtMost(scratch, 2)),
  };
  for (size_t i = 0; i < sizeof kRefused / sizeof kRefused[0]; ++i) {
    EXPECT_EQ(kRefused[i].result, -1) << i;
    EXPECT_EQ(kRefused[i].sw, 0) << i;
  }
  // Looked at once after all calls, so one command sent by any of them is enough to fail.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(CardCommandTest, LengthsAtTheLimitsAreSent) {
  // The longest cipher text allowed: with 7 bytes in front and 2 of Le it fills 2048 bytes
  // exactly.
  const Bytes big(2039, 0x55);
  const Rule out = Rule::AtMost(scratch, 255);
  EXPECT_EQ(ZQ_VerifyPin(handle_, 0, 255, big.data()).result, 0);
  // 4 header bytes + 1 Lc + 255 data, with no Le. The token is not reset in this test, so back()
  // is used to pick the newest command.
  EXPECT_EQ(Sent().back().size(), 260u);
  EXPECT_EQ(ZQ_EccVerify(handle_, 0x40, 200, big.data(), 55, big.data()).result, 0);
  // 200 bytes of digest and 55 of signature share one Lc: 255, or FF.
  EXPECT_EQ(Sent().back()[4], 0xFF);
  EXPECT_EQ(ZQ_EccDecrypt(handle_, 0x40, 2039, big.data(), out).result, 0);
  EXPECT_EQ(Sent().back().size(), 2048u);
  // Le is the length of the plain text, 2039 - 96 = 1943 = 0x0797.
  EXPECT_EQ(Bytes(Sent().back().end() - 2, Sent().back().end()), Hex("07 97"));
  // Empty plain text: Le 00 00, the extended form's largest answer.
  EXPECT_EQ(ZQ_EccDecrypt(handle_, 0x40, 96, big.data(), out).result, 0);
  EXPECT_EQ(Bytes(Sent().back().begin(), Sent().back().begin() + 7), Hex("80 3A 40 00 00 00 60"));
  EXPECT_EQ(Bytes(Sent().back().end() - 2, Sent().back().end()), Hex("00 00"));
}

}  // namespace
