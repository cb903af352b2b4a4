// Builders of the card commands that the services use: each forms one APDU from its arguments
// with the command writer and sends it through Card_Send. Every builder takes the device handle
// first; those whose answer the caller reads take the caller's Answer (its buffer and the length
// it must have) last, the others discard the data of the answer. Each returns the CardResult: a
// length or missing data that the command cannot carry is refused unsent (kZqFail); an unknown
// class byte gives kZqTokenFail (ZQ_ReadBinary) or kZqClassRefused (ZQ_ExportRsaKeyPart) unsent.
#ifndef ZERB_TOKEN_CARD_COMMANDS_H
#define ZERB_TOKEN_CARD_COMMANDS_H

#include <cstdint>

#include "token/apdu_exchange.h"
#include "token/apdu_writer.h"
#include "token/token_library.h"

// An SM2 cipher text: C1 (64 bytes) || C2 || C3 (32 bytes), of at most 2039 bytes.
constexpr uint32_t kEccC1Size = 64;
constexpr uint32_t kEccC3Size = 32;
constexpr uint32_t kEccCipherOverhead = kEccC1Size + kEccC3Size;
constexpr uint32_t kMaxEccCipherLen = 2039;
// The card information that BF C8 answers.
constexpr uint32_t kCardInfoSize = 15;
// P1 of the RSA and SM2 key commands: in an operation, the key of the selected file; in a read or
// a write, a part of the selected public or private key file, or of the temporary pair. The
// temporary pair's value in P1 and P2 of a generation.
constexpr uint8_t kSelectedKey = 0x40;
constexpr uint8_t kPublicFilePart = 0x20;
constexpr uint8_t kPrivateFilePart = 0xA0;
constexpr uint8_t kTemporaryPart = 0x00;
constexpr uint8_t kTemporaryPair = 0x80;

// A file identifier as the commands carry it: high byte first.
struct FidBytes {
  uint8_t b[2];
};
constexpr FidBytes Fid_Bytes(uint16_t fid) {
  return {{static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)}};
}

// 00 20 00 P2 Lc data
CardResult ZQ_VerifyPin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data);
// 80 5E 01 P2 Lc data
CardResult ZQ_ChangePin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data);
// BF CE 00 00 00: clears the selected directory.
CardResult ZQ_EraseDir(DEVHANDLE handle);
// 80 E4 00 00 Lc data
CardResult ZQ_DeleteFile(DEVHANDLE handle, uint32_t lc, const uint8_t *data);
// 80 E0 00 type Lc data
CardResult ZQ_CreateFile(DEVHANDLE handle, uint8_t type, uint32_t lc, const uint8_t *data);
// CLA D4 P1 P2 Lc data
CardResult ZQ_WriteKey(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                       const uint8_t *data);
// 00 84 00 00 Le
CardResult ZQ_GetChallenge(DEVHANDLE handle, uint8_t le, Answer answer);
// CLA D6 P1 P2 Lc data
CardResult ZQ_UpdateBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                           const uint8_t *data);
// 00 A4 P1 P2 Lc data (Lc 0: 00 A4 00 00 00 selects the MF)
CardResult ZQ_SelectFile(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc,
                         const uint8_t *data);
// 00 B0 P1 P2 Le; with CLA 04: 04 B0 P1 P2 04 MAC Le
CardResult ZQ_ReadBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2,
                         const uint8_t mac[4], uint8_t le, Answer answer);
// CLA D2 P1 P2 Lc data reversed
CardResult ZQ_ImportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                               const uint8_t *data);
// 80 D0 P1 P2 00
CardResult ZQ_GenRsaKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2);
// 80 F8 P1 00 Lc input reversed, Le = Lc (Lc 1 to 255); the answer comes back reversed.
CardResult ZQ_RsaPrivateOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                           Answer answer);
// 00 82 00 P2 08 cryptogram
CardResult ZQ_ExternalAuth(DEVHANDLE handle, uint8_t p2, const uint8_t cryptogram[8]);
// BF C8 00 00 0F: the card information.
CardResult ZQ_GetCardInfo(DEVHANDLE handle, Answer answer);
// 80 F6 P1 00 Lc input reversed, Le = Lc (Lc 1 to 255); the answer comes back reversed.
CardResult ZQ_RsaPublicOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                          Answer answer);
// 80 D8 P1 P2 Le; with CLA 84: 84 D8 P1 P2 04 MAC reversed Le. The answer comes back reversed.
CardResult ZQ_ExportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2,
                               const uint8_t mac[4], uint8_t le, Answer answer);
// 80 22 01 00 02
CardResult ZQ_GetPinMode(DEVHANDLE handle, Answer answer);
// 00 20 P1 00 Lc data
CardResult ZQ_VerifyPinEnc(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data);
// 80 5E P1 P2 Lc data
CardResult ZQ_ChangePinEnc(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc,
                           const uint8_t *data);
// 80 32 P1 P2 00
CardResult ZQ_GenEccKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2);
// 80 36 P1 P2 Lc data
CardResult ZQ_ImportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc,
                           const uint8_t *data);
// 80 34 P1 P2 Le
CardResult ZQ_ExportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint8_t le, Answer answer);
// 80 38 P1 00 00 00 Lc data, Le = Lc + 96 in two bytes; Lc at most 255.
CardResult ZQ_EccEncrypt(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data,
                         Answer answer);
// 80 3A P1 00 00 L(2) cipher text as given, Le = L - 96 (2); L from 96 to 2039.
CardResult ZQ_EccDecryptOld(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data,
                            Answer answer);
// As ZQ_EccDecryptOld, with the cipher text C1 || C2 || C3 sent as C1 || C3 || C2.
CardResult ZQ_EccDecrypt(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data,
                         Answer answer);
// 80 3C P1 00 Lc data 40
CardResult ZQ_EccSign(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data,
                      Answer answer);
// 80 3E P1 00 Lc data1 data2 with Lc = len1 + len2 (at most 255), no Le.
CardResult ZQ_EccVerify(DEVHANDLE handle, uint8_t p1, uint32_t len1, const uint8_t *data1,
                        uint32_t len2, const uint8_t *data2);

#endif
