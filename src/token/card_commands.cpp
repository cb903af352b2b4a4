#include "token/card_commands.h"

#include "algorithms/reverse_bytes.h"
#include "token/zq_result.h"

namespace {

// Header and P3 alone: Le, or 00.
CardResult SendP3(DEVHANDLE handle, ApduHeader header, uint8_t le, Answer answer) {
  // With an Lc of 0 the writer leaves P3 as 00 and Le then takes that byte, so a le of 0 asks for
  // 256 bytes.
  ApduWriter command(header, ApduForm::kShort, 0);
  command.Le(le);
  return Card_Send(handle, command, answer);
}

CardResult SendCase1(DEVHANDLE handle, ApduHeader header) {
  // Without an Le the P3 of 00 stays, so five bytes are formed: ZQ_EraseDir gives BF CE 00 00 00.
  ApduWriter command(header, ApduForm::kShort, 0);
  return Card_Send(handle, command, Answer::Discard());
}

// Header, Lc and the data; the answer's data are discarded.
CardResult SendData(DEVHANDLE handle, ApduHeader header, uint32_t lc, const uint8_t *data,
                    DataOrder order = DataOrder::kAsGiven) {
  // An lc of 0 gives the same five bytes as SendCase1, and data may then be null. An lc above 255,
  // or null data with a length, leaves the writer refused.
  ApduWriter command(header, ApduForm::kShort, lc);
  command.Data(data, lc, order);
  return Card_Send(handle, command, Answer::Discard());
}

// Header, Lc, the data and Le.
CardResult SendDataLe(DEVHANDLE handle, ApduHeader header, uint32_t lc, const uint8_t *data,
                      DataOrder order, uint32_t le, Answer answer) {
  ApduWriter command(header, ApduForm::kShort, lc);
  command.Data(data, lc, order);
  // Le has to follow the data: the writer refuses it while declared bytes are missing.
  command.Le(le);
  return Card_Send(handle, command, answer);
}

// RSA numbers travel least significant byte first: the data of a 9000 answer are turned round.
CardResult ReverseAnswer(const CardResult &result, const Answer &answer) {
  if (result.ok() && answer.out != nullptr) {
    ReverseBytes(answer.out, result.length);
  }
  return result;
}

// 80 INS P1 00 Lc input reversed, Le = Lc, the answer reversed.
CardResult RsaOp(DEVHANDLE handle, uint8_t ins, uint8_t p1, uint32_t lc, const uint8_t *input,
                 Answer answer) {
  // Without this check an empty input would go out with P3 00, a request for 256 bytes. An lc of
  // 128 sends Lc 80 and Le 80.
  if (lc == 0) return CardResult_Failed(kZqFail);
  const CardResult result =
      SendDataLe(handle, {0x80, ins, p1, 0x00}, lc, input, DataOrder::kReversed, lc, answer);
  return ReverseAnswer(result, answer);
}

// The lower bound keeps len - kEccCipherOverhead from wrapping below zero. Null is checked here
// because ZQ_EccDecrypt adds offsets to data before the writer sees the pointer.
bool EccCipherLenFits(uint32_t len, const uint8_t *data) {
  return len >= kEccCipherOverhead && len <= kMaxEccCipherLen && data != nullptr;
}

}  // namespace

CardResult ZQ_VerifyPin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data) {
  return SendData(handle, {0x00, 0x20, 0x00, p2}, lc, data);
}

// P1 01 sets this apart from the RELOAD PIN command of ZQ_ReloadPin, which uses the same
// instruction with P1 00.
CardResult ZQ_ChangePin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data) {
  return SendData(handle, {0x80, 0x5E, 0x01, p2}, lc, data);
}

CardResult ZQ_EraseDir(DEVHANDLE handle) {
  return SendCase1(handle, {0xBF, 0xCE, 0x00, 0x00});
}

CardResult ZQ_DeleteFile(DEVHANDLE handle, uint32_t lc, const uint8_t *data) {
  return SendData(handle, {0x80, 0xE4, 0x00, 0x00}, lc, data);
}

CardResult ZQ_CreateFile(DEVHANDLE handle, uint8_t type, uint32_t lc, const uint8_t *data) {
  return SendData(handle, {0x80, 0xE0, 0x00, type}, lc, data);
}

CardResult ZQ_WriteKey(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                       const uint8_t *data) {
  return SendData(handle, {cla, 0xD4, p1, p2}, lc, data);
}

// A le of 8 gives 00 84 00 00 08.
CardResult ZQ_GetChallenge(DEVHANDLE handle, uint8_t le, Answer answer) {
  return SendP3(handle, {0x00, 0x84, 0x00, 0x00}, le, answer);
}

CardResult ZQ_UpdateBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                           const uint8_t *data) {
  return SendData(handle, {cla, 0xD6, p1, p2}, lc, data);
}

CardResult ZQ_SelectFile(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc,
                         const uint8_t *data) {
  return SendData(handle, {0x00, 0xA4, p1, p2}, lc, data);
}

CardResult ZQ_ReadBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2,
                         const uint8_t mac[4], uint8_t le, Answer answer) {
  // The plain class carries no MAC, so mac is not read and may be null.
  if (cla == 0x00) return SendP3(handle, {0x00, 0xB0, p1, p2}, le, answer);
  // A class other than 00 and 04 fails here, before a command is formed.
  if (cla != 0x04) return CardResult_Failed(kZqTokenFail);
  // The MAC is the whole data field: 04 B0 P1 P2 04, its four bytes as given, then Le.
  return SendDataLe(handle, {0x04, 0xB0, p1, p2}, 4, mac, DataOrder::kAsGiven, le, answer);
}

CardResult ZQ_ImportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                               const uint8_t *data) {
  // All lc bytes are reversed as one block, so whatever the caller joins to the number is turned
  // round with it and changes ends.
  return SendData(handle, {cla, 0xD2, p1, p2}, lc, data, DataOrder::kReversed);
}

CardResult ZQ_GenRsaKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2) {
  return SendCase1(handle, {0x80, 0xD0, p1, p2});
}

CardResult ZQ_RsaPrivateOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                           Answer answer) {
  return RsaOp(handle, 0xF8, p1, lc, input, answer);
}

CardResult ZQ_ExternalAuth(DEVHANDLE handle, uint8_t p2, const uint8_t cryptogram[8]) {
  return SendData(handle, {0x00, 0x82, 0x00, p2}, 8, cryptogram);
}

CardResult ZQ_GetCardInfo(DEVHANDLE handle, Answer answer) {
  return SendP3(handle, {0xBF, 0xC8, 0x00, 0x00}, kCardInfoSize, answer);
}

CardResult ZQ_RsaPublicOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                          Answer answer) {
  return RsaOp(handle, 0xF6, p1, lc, input, answer);
}

CardResult ZQ_ExportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2,
                               const uint8_t mac[4], uint8_t le, Answer answer) {
  // The plain class sends no data and does not read mac; the key part still comes back reversed
  // and is turned round.
  if (cla == 0x80) return ReverseAnswer(SendP3(handle, {0x80, 0xD8, p1, p2}, le, answer), answer);
  if (cla != 0x84) return CardResult_Failed(kZqClassRefused);
  // Unlike in ZQ_ReadBinary, the MAC travels reversed here: 01 02 03 04 goes out as 04 03 02 01.
  const CardResult result =
      SendDataLe(handle, {0x84, 0xD8, p1, p2}, 4, mac, DataOrder::kReversed, le, answer);
  return ReverseAnswer(result, answer);
}

CardResult ZQ_GetPinMode(DEVHANDLE handle, Answer answer) {
  return SendP3(handle, {0x80, 0x22, 0x01, 0x00}, 0x02, answer);
}

// The same instruction as ZQ_VerifyPin, but here the caller chooses P1 and P2 stays 00.
CardResult ZQ_VerifyPinEnc(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data) {
  return SendData(handle, {0x00, 0x20, p1, 0x00}, lc, data);
}

CardResult ZQ_ChangePinEnc(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc,
                           const uint8_t *data) {
  return SendData(handle, {0x80, 0x5E, p1, p2}, lc, data);
}

CardResult ZQ_GenEccKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2) {
  return SendCase1(handle, {0x80, 0x32, p1, p2});
}

CardResult ZQ_ImportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc,
                           const uint8_t *data) {
  return SendData(handle, {0x80, 0x36, p1, p2}, lc, data);
}

CardResult ZQ_ExportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint8_t le, Answer answer) {
  return SendP3(handle, {0x80, 0x34, p1, p2}, le, answer);
}

CardResult ZQ_EccEncrypt(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data,
                         Answer answer) {
  // The plain text's Lc travels in the extended form but is held to one byte.
  if (lc > kMaxShortLc) return CardResult_Failed(kZqFail);
  ApduWriter command({0x80, 0x38, p1, 0x00}, ApduForm::kExtended, lc);
  command.Data(data, lc);
  // The answer is longer than the plain text by the overhead. Near an lc of 255 that passes the
  // 256 bytes a short Le can ask for, hence the extended form.
  command.Le(lc + kEccCipherOverhead);
  return Card_Send(handle, command, answer);
}

CardResult ZQ_EccDecryptOld(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data,
                            Answer answer) {
  // This must come before the Le below, whose subtraction relies on len being at least the
  // overhead.
  if (!EccCipherLenFits(len, data)) return CardResult_Failed(kZqFail);
  ApduWriter command({0x80, 0x3A, p1, 0x00}, ApduForm::kExtended, len);
  command.Data(data, len);
  command.Le(len - kEccCipherOverhead);
  return Card_Send(handle, command, answer);
}

// Takes the cipher text as C1, C2, C3 and sends it as C1, C3, C2, where ZQ_EccDecryptOld sends the
// same instruction with the bytes in the order given.
CardResult ZQ_EccDecrypt(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data,
                         Answer answer) {
  if (!EccCipherLenFits(len, data)) return CardResult_Failed(kZqFail);
  const uint32_t c2_len = len - kEccCipherOverhead;
  ApduWriter command({0x80, 0x3A, p1, 0x00}, ApduForm::kExtended, len);
  command.Data(data, kEccC1Size);
  // C3 is found from the end of the input, since C2 before it varies in length. With a C2 of 16
  // bytes, C3 starts at kEccC1Size + 16 and Le travels as 00 10.
  command.Data(data + len - kEccC3Size, kEccC3Size);
  command.Data(data + kEccC1Size, c2_len);
  command.Le(c2_len);
  return Card_Send(handle, command, answer);
}

CardResult ZQ_EccSign(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data,
                      Answer answer) {
  // Le is 64 bytes whatever the length of the input.
  return SendDataLe(handle, {0x80, 0x3C, p1, 0x00}, lc, data, DataOrder::kAsGiven, 0x40, answer);
}

CardResult ZQ_EccVerify(DEVHANDLE handle, uint8_t p1, uint32_t len1, const uint8_t *data1,
                        uint32_t len2, const uint8_t *data2) {
  // Testing len1 first keeps kMaxShortLc - len1 from wrapping, and the sum below then cannot
  // overflow. A len1 of 200 leaves room for 55, so a len2 of 56 is refused.
  if (len1 > kMaxShortLc || len2 > kMaxShortLc - len1) return CardResult_Failed(kZqFail);
  ApduWriter command({0x80, 0x3E, p1, 0x00}, ApduForm::kShort, len1 + len2);
  // The two inputs go out back to back under one Lc with no mark between them, so their order and
  // lengths must be what the card expects. The verdict comes back in the status alone.
  command.Data(data1, len1);
  command.Data(data2, len2);
  return Card_Send(handle, command, Answer::Discard());
}
