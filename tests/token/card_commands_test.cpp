#include "token/card_commands.h"

#include <functional>

#include "scripted_token.h"

namespace {

struct CommandCase {
  const char *name;
  std::function<int32_t(DEVHANDLE, uint16_t *)> send;
  Bytes expected;
};

const Bytes kPin = Hex("11 22 33 44 55 66");
const Bytes kMac = Hex("A1 A2 A3 A4");
const Bytes kDigest = Sequence(32, 0x40);
const Bytes kSignature = Sequence(64, 0x80);
const Bytes kC1 = Sequence(64, 0x01);
const Bytes kC2 = Hex("C2");
const Bytes kC3 = Sequence(32, 0xD0);
const Bytes kCipher = Join({kC1, kC2, kC3});
uint8_t scratch[256];

std::vector<CommandCase> CommandCases() {
  const Bytes pins = Join({kPin, Hex("FF"), kPin});
  const Bytes fcp = Hex("EF 01 00 08 00 10");
  const Bytes key16 = Sequence(16, 0x30);
  const Bytes key32 = Sequence(32, 0x50);
  const Bytes xy = Sequence(64, 0x60);
  const Bytes abc = Hex("01 02 03");
  return {
      {"VerifyPin",
       [=](DEVHANDLE h, uint16_t *s) { return ZQ_VerifyPin(h, 0x00, 6, kPin.data(), s); },
       Join({Hex("00 20 00 00 06"), kPin})},
      {"ChangePin",
       [=](DEVHANDLE h, uint16_t *s) { return ZQ_ChangePin(h, 0x00, 13, pins.data(), s); },
       Join({Hex("80 5E 01 00 0D"), pins})},
      {"EraseDir", [](DEVHANDLE h, uint16_t *s) { return ZQ_EraseDir(h, s); },
       Hex("BF CE 00 00 00")},
      {"DeleteFile",
       [](DEVHANDLE h, uint16_t *s) {
         const uint8_t fid[2] = {0x00, 0x21};
         return ZQ_DeleteFile(h, 2, fid, s);
       },
       Hex("80 E4 00 00 02 00 21")},
      {"CreateFile",
       [=](DEVHANDLE h, uint16_t *s) { return ZQ_CreateFile(h, 0x03, 6, fcp.data(), s); },
       Join({Hex("80 E0 00 03 06"), fcp})},
      {"WriteKey",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_WriteKey(h, 0x80, 0x00, 0x14, 16, key16.data(), s);
       },
       Join({Hex("80 D4 00 14 10"), key16})},
      {"GetChallenge",
       [](DEVHANDLE h, uint16_t *s) { return ZQ_GetChallenge(h, 8, scratch, 8, s); },
       Hex("00 84 00 00 08")},
      {"UpdateBinary",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_UpdateBinary(h, 0x00, 0x01, 0x02, 3, abc.data(), s);
       },
       Hex("00 D6 01 02 03 01 02 03")},
      {"SelectMf", [](DEVHANDLE h, uint16_t *s) { return ZQ_SelectFile(h, 0, 0, 0, nullptr, s); },
       Hex("00 A4 00 00 00")},
      {"SelectEf",
       [](DEVHANDLE h, uint16_t *s) {
         const uint8_t fid[2] = {0xEF, 0x01};
         return ZQ_SelectFile(h, 0x02, 0x00, 2, fid, s);
       },
       Hex("00 A4 02 00 02 EF 01")},
      {"ReadBinary",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_ReadBinary(h, 0x00, 0x00, 0x82, nullptr, 0x80, scratch, 128, s);
       },
       Hex("00 B0 00 82 80")},
      {"ReadBinaryWithMac",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_ReadBinary(h, 0x04, 0x01, 0x02, kMac.data(), 0x10, scratch, 16, s);
       },
       Hex("04 B0 01 02 04 A1 A2 A3 A4 10")},
      {"ImportRsaKeyPart",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_ImportRsaKeyPart(h, 0x80, 0xA0, 0x03, 3, abc.data(), s);
       },
       Hex("80 D2 A0 03 03 03 02 01")},
      {"GenRsaKeyPair", [](DEVHANDLE h, uint16_t *s) { return ZQ_GenRsaKeyPair(h, 0x1A, 0x1B, s); },
       Hex("80 D0 1A 1B 00")},
      {"RsaPrivateOp",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_RsaPrivateOp(h, 0x40, 3, abc.data(), scratch, 3, s);
       },
       Hex("80 F8 40 00 03 03 02 01 03")},
      {"ExternalAuth",
       [](DEVHANDLE h, uint16_t *s) {
         const Bytes cryptogram = Sequence(8, 0x70);
         return ZQ_ExternalAuth(h, 0x00, cryptogram.data(), s);
       },
       Join({Hex("00 82 00 00 08"), Sequence(8, 0x70)})},
      {"GetCardInfo", [](DEVHANDLE h, uint16_t *s) { return ZQ_GetCardInfo(h, scratch, 15, s); },
       Hex("BF C8 00 00 0F")},
      {"RsaPublicOp",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_RsaPublicOp(h, 0x40, 3, abc.data(), scratch, 3, s);
       },
       Hex("80 F6 40 00 03 03 02 01 03")},
      {"ExportRsaKeyPart",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_ExportRsaKeyPart(h, 0x80, 0x20, 0x02, nullptr, 0x80, scratch, 128, s);
       },
       Hex("80 D8 20 02 80")},
      {"ExportRsaKeyPartWithMac",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_ExportRsaKeyPart(h, 0x84, 0x00, 0x01, kMac.data(), 0x04, scratch, 4, s);
       },
       Hex("84 D8 00 01 04 A4 A3 A2 A1 04")},
      {"GetPinMode", [](DEVHANDLE h, uint16_t *s) { return ZQ_GetPinMode(h, scratch, 2, s); },
       Hex("80 22 01 00 02")},
      {"VerifyPinEnc",
       [=](DEVHANDLE h, uint16_t *s) { return ZQ_VerifyPinEnc(h, 0x01, 8, key16.data(), s); },
       Join({Hex("00 20 01 00 08"), Sequence(8, 0x30)})},
      {"ChangePinEnc",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_ChangePinEnc(h, 0x81, 0x00, 16, key16.data(), s);
       },
       Join({Hex("80 5E 81 00 10"), key16})},
      {"GenEccKeyPair", [](DEVHANDLE h, uint16_t *s) { return ZQ_GenEccKeyPair(h, 0x4A, 0x0B, s); },
       Hex("80 32 4A 0B 00")},
      {"ImportEccPrivateKey",
       [=](DEVHANDLE h, uint16_t *s) {
         return ZQ_ImportEccKey(h, 0xA0, 0x01, 32, key32.data(), s);
       },
       Join({Hex("80 36 A0 01 20"), key32})},
      {"ImportEccPublicKey",
       [=](DEVHANDLE h, uint16_t *s) { return ZQ_ImportEccKey(h, 0x20, 0x00, 64, xy.data(), s); },
       Join({Hex("80 36 20 00 40"), xy})},
      {"ExportEccKey",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_ExportEccKey(h, 0x20, 0x00, 0x40, scratch, 64, s);
       },
       Hex("80 34 20 00 40")},
      {"EccEncrypt",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_EccEncrypt(h, 0x40, 32, kDigest.data(), scratch, sizeof scratch, s);
       },
       Join({Hex("80 38 40 00 00 00 20"), kDigest, Hex("00 80")})},
      {"EccDecryptOld",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_EccDecryptOld(h, 0x40, kCipher.size(), kCipher.data(), scratch, 1, s);
       },
       Join({Hex("80 3A 40 00 00 00 61"), kCipher, Hex("00 01")})},
      {"EccDecrypt",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_EccDecrypt(h, 0x40, kCipher.size(), kCipher.data(), scratch, 1, s);
       },
       Join({Hex("80 3A 40 00 00 00 61"), kC1, kC3, kC2, Hex("00 01")})},
      {"EccSign",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_EccSign(h, 0x40, 32, kDigest.data(), scratch, 64, s);
       },
       Join({Hex("80 3C 40 00 20"), kDigest, Hex("40")})},
      {"EccVerify",
       [](DEVHANDLE h, uint16_t *s) {
         return ZQ_EccVerify(h, 0x40, 32, kDigest.data(), 64, kSignature.data(), s);
       },
       Join({Hex("80 3E 40 00 60"), kDigest, kSignature})},
  };
}

class CardCommandTest : public ScriptedTokenTest {};

TEST_F(CardCommandTest, EveryBuilderSendsItsExactCommand) {
  for (const CommandCase &c : CommandCases()) {
    Token() = ScriptedToken();
    uint16_t status = 0;
    EXPECT_EQ(c.send(handle_, &status), 0) << c.name;
    ASSERT_EQ(Sent().size(), 1u) << c.name;
    EXPECT_EQ(Sent()[0], c.expected) << c.name;
    EXPECT_EQ(status, 0x9000) << c.name;
  }
}

TEST_F(CardCommandTest, ResponsesReachTheCallersBufferOnlyWhenTheyFit) {
  Answer(Sequence(8, 0x90), 0x9000);
  uint8_t challenge[8] = {};
  uint16_t status = 0;
  EXPECT_EQ(ZQ_GetChallenge(handle_, 8, challenge, sizeof challenge, &status), 8);
  EXPECT_EQ(Bytes(challenge, challenge + 8), Sequence(8, 0x90));

  Answer(Sequence(20, 0x00), 0x9000);  // more than the 15 bytes asked for
  Bytes info(15, 0xEE);
  status = 0;
  EXPECT_EQ(ZQ_GetCardInfo(handle_, info.data(), info.size(), &status), -1);
  EXPECT_EQ(info, Bytes(15, 0xEE));
  EXPECT_EQ(status, 0);

  Answer(Sequence(4, 0x00), 0x9000);  // a builder without output discards the answer
  EXPECT_EQ(ZQ_GenEccKeyPair(handle_, 0xC0, 0x80, &status), 4);
  EXPECT_EQ(status, 0x9000);
}

TEST_F(CardCommandTest, RsaBuildersTurnTheResponseRound) {
  const Bytes input = Hex("01 02 03");
  uint8_t out[3] = {};
  uint16_t status = 0;
  Answer(Hex("0A 0B 0C"), 0x9000);
  ASSERT_EQ(ZQ_RsaPublicOp(handle_, 0x40, 3, input.data(), out, sizeof out, &status), 3);
  EXPECT_EQ(Bytes(out, out + 3), Hex("0C 0B 0A"));

  Answer(Hex("0A 0B 0C"), 0x9000);
  ASSERT_EQ(ZQ_RsaPrivateOp(handle_, 0x40, 3, input.data(), out, sizeof out, &status), 3);
  EXPECT_EQ(Bytes(out, out + 3), Hex("0C 0B 0A"));

  Bytes exponent(4);
  Answer(Hex("01 00 01 00"), 0x9000);
  ASSERT_EQ(ZQ_ExportRsaKeyPart(handle_, 0x80, 0x20, 0x01, nullptr, 4, exponent.data(), 4, &status),
            4);
  EXPECT_EQ(exponent, Hex("00 01 00 01"));
}

TEST_F(CardCommandTest, UnknownClassBytesAreRefusedUnsent) {
  uint16_t status = 0x1234;
  EXPECT_EQ(ZQ_ReadBinary(handle_, 0x01, 0, 0, nullptr, 2, scratch, 2, &status), -300);
  EXPECT_EQ(ZQ_ExportRsaKeyPart(handle_, 0x00, 0x20, 0x02, nullptr, 0x80, scratch, 128, &status),
            -305);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(status, 0x1234);
}

TEST_F(CardCommandTest, LengthsThatDoNotFitAreRefusedUnsent) {
  const Bytes big(3000, 0x55);
  uint16_t status = 0x1234;
  EXPECT_EQ(ZQ_VerifyPin(handle_, 0, 256, big.data(), &status), -1);
  EXPECT_EQ(ZQ_UpdateBinary(handle_, 0, 0, 0, 256, big.data(), &status), -1);
  EXPECT_EQ(ZQ_RsaPrivateOp(handle_, 0x40, 256, big.data(), scratch, 255, &status), -1);
  EXPECT_EQ(ZQ_EccSign(handle_, 0x40, 256, big.data(), scratch, 64, &status), -1);
  EXPECT_EQ(ZQ_EccEncrypt(handle_, 0x40, 256, big.data(), scratch, 255, &status), -1);
  EXPECT_EQ(ZQ_EccDecrypt(handle_, 0x40, 95, big.data(), scratch, 255, &status), -1);
  EXPECT_EQ(ZQ_EccDecrypt(handle_, 0x40, 2040, big.data(), scratch, 255, &status), -1);
  EXPECT_EQ(ZQ_EccDecryptOld(handle_, 0x40, 95, big.data(), scratch, 255, &status), -1);
  EXPECT_EQ(ZQ_EccDecryptOld(handle_, 0x40, 2040, big.data(), scratch, 255, &status), -1);
  EXPECT_EQ(ZQ_EccVerify(handle_, 0x40, 200, big.data(), 56, big.data(), &status), -1);
  EXPECT_EQ(ZQ_EccVerify(handle_, 0x40, 0xFFFFFFFF, big.data(), 2, big.data(), &status), -1);
  EXPECT_EQ(ZQ_WriteKey(handle_, 0x80, 0, 0x14, 16, nullptr, &status), -1);
  EXPECT_EQ(ZQ_ReadBinary(handle_, 0x04, 0, 0, nullptr, 2, scratch, 2, &status), -1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(status, 0x1234);
}

TEST_F(CardCommandTest, LengthsAtTheLimitsAreSent) {
  const Bytes big(2039, 0x55);
  uint16_t status = 0;
  EXPECT_EQ(ZQ_VerifyPin(handle_, 0, 255, big.data(), &status), 0);
  EXPECT_EQ(Sent().back().size(), 260u);
  EXPECT_EQ(ZQ_EccVerify(handle_, 0x40, 200, big.data(), 55, big.data(), &status), 0);
  EXPECT_EQ(Sent().back()[4], 0xFF);
  EXPECT_EQ(ZQ_EccDecrypt(handle_, 0x40, 2039, big.data(), scratch, 255, &status), 0);
  EXPECT_EQ(Sent().back().size(), 2048u);
  EXPECT_EQ(Bytes(Sent().back().end() - 2, Sent().back().end()), Hex("07 97"));
  // Empty plain text: Le 00 00, the extended form's largest answer.
  EXPECT_EQ(ZQ_EccDecrypt(handle_, 0x40, 96, big.data(), scratch, 255, &status), 0);
  EXPECT_EQ(Bytes(Sent().back().begin(), Sent().back().begin() + 7), Hex("80 3A 40 00 00 00 60"));
  EXPECT_EQ(Bytes(Sent().back().end() - 2, Sent().back().end()), Hex("00 00"));
}

}  // namespace
