// Builders of the card commands that the services use: each forms one APDU from its arguments
// and sends it through ZQ_Application_Manager. Every builder takes the device handle first and
// the status out (may be null) last, and returns the exchange's result: the response's length
// (with the response in out), -1 for a response longer than capacity, or -300. A length that the
// command cannot carry, or missing data, gives -1 unsent; an unknown class byte gives -300
// (ZQ_ReadBinary) or -305 (ZQ_ExportRsaKeyPart) unsent. The command area is wiped after sending:
// commands carry PINs, keys and cryptograms. Builders without out discard the response.
#ifndef ZERB_TOKEN_CARD_COMMANDS_H
#define ZERB_TOKEN_CARD_COMMANDS_H

#include <cstdint>

#include "token/token_library.h"

// Short commands: 5 header bytes, at most 255 data bytes and Le. Extended commands (SM2
// encryption and decryption): CLA INS P1 P2 00, Lc and Le of two bytes each.
constexpr uint32_t kShortCommandArea = 288;
constexpr uint32_t kMaxShortLc = 255;
constexpr uint32_t kExtendedCommandArea = 2048;
// An SM2 cipher text: C1 (64 bytes) || C2 || C3 (32 bytes).
constexpr uint32_t kEccC1Size = 64;
constexpr uint32_t kEccC3Size = 32;
constexpr uint32_t kEccCipherOverhead = kEccC1Size + kEccC3Size;
constexpr uint32_t kMaxEccCipherLen = kExtendedCommandArea - 9;

// 00 20 00 P2 Lc data
int32_t ZQ_VerifyPin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data,
                     uint16_t *status);
// 80 5E 01 P2 Lc data
int32_t ZQ_ChangePin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data,
                     uint16_t *status);
// BF CE 00 00 00: clears the selected directory.
int32_t ZQ_EraseDir(DEVHANDLE handle, uint16_t *status);
// 80 E4 00 00 Lc data
int32_t ZQ_DeleteFile(DEVHANDLE handle, uint32_t lc, const uint8_t *data, uint16_t *status);
// 80 E0 00 type Lc data
int32_t ZQ_CreateFile(DEVHANDLE handle, uint8_t type, uint32_t lc, const uint8_t *data,
                      uint16_t *status);
// CLA D4 P1 P2 Lc data
int32_t ZQ_WriteKey(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                    const uint8_t *data, uint16_t *status);
// 00 84 00 00 Le
int32_t ZQ_GetChallenge(DEVHANDLE handle, uint8_t le, uint8_t *out, uint32_t capacity,
                        uint16_t *status);
// CLA D6 P1 P2 Lc data
int32_t ZQ_UpdateBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                        const uint8_t *data, uint16_t *status);
// 00 A4 P1 P2 Lc data (Lc 0: 00 A4 00 00 00 selects the MF)
int32_t ZQ_SelectFile(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc, const uint8_t *data,
                      uint16_t *status);
// 00 B0 P1 P2 Le; with CLA 04: 04 B0 P1 P2 04 MAC Le
int32_t ZQ_ReadBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, const uint8_t mac[4],
                      uint8_t le, uint8_t *out, uint32_t capacity, uint16_t *status);
// CLA D2 P1 P2 Lc data reversed
int32_t ZQ_ImportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                            const uint8_t *data, uint16_t *status);
// 80 D0 P1 P2 00
int32_t ZQ_GenRsaKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint16_t *status);
// 80 F8 P1 00 Lc input reversed, Le = Lc; the response comes back reversed.
int32_t ZQ_RsaPrivateOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                        uint8_t *out, uint32_t capacity, uint16_t *status);
// 00 82 00 P2 08 cryptogram
int32_t ZQ_ExternalAuth(DEVHANDLE handle, uint8_t p2, const uint8_t cryptogram[8],
                        uint16_t *status);
// BF C8 00 00 0F: the 15-byte card information.
int32_t ZQ_GetCardInfo(DEVHANDLE handle, uint8_t *out, uint32_t capacity, uint16_t *status);
// 80 F6 P1 00 Lc input reversed, Le = Lc; the response comes back reversed.
int32_t ZQ_RsaPublicOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                       uint8_t *out, uint32_t capacity, uint16_t *status);
// 80 D8 P1 P2 Le; with CLA 84: 84 D8 P1 P2 04 MAC reversed Le. The response comes back reversed.
int32_t ZQ_ExportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2,
                            const uint8_t mac[4], uint8_t le, uint8_t *out, uint32_t capacity,
                            uint16_t *status);
// 80 22 01 00 02
int32_t ZQ_GetPinMode(DEVHANDLE handle, uint8_t *out, uint32_t capacity, uint16_t *status);
// 00 20 P1 00 Lc data
int32_t ZQ_VerifyPinEnc(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data,
                        uint16_t *status);
// 80 5E P1 P2 Lc data
int32_t ZQ_ChangePinEnc(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc, const uint8_t *data,
                        uint16_t *status);
// 80 32 P1 P2 00
int32_t ZQ_GenEccKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint16_t *status);
// 80 36 P1 P2 Lc data
int32_t ZQ_ImportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc, const uint8_t *data,
                        uint16_t *status);
// 80 34 P1 P2 Le
int32_t ZQ_ExportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint8_t le, uint8_t *out,
                        uint32_t capacity, uint16_t *status);
// 80 38 P1 00 00 00 Lc data, Le = Lc + 96 in two bytes; Lc at most 255.
int32_t ZQ_EccEncrypt(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data, uint8_t *out,
                      uint32_t capacity, uint16_t *status);
// 80 3A P1 00 00 L(2) cipher text as given, Le = L - 96 (2); L from 96 to 2039.
int32_t ZQ_EccDecryptOld(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data,
                         uint8_t *out, uint32_t capacity, uint16_t *status);
// As ZQ_EccDecryptOld, with the cipher text C1 || C2 || C3 sent as C1 || C3 || C2.
int32_t ZQ_EccDecrypt(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data, uint8_t *out,
                      uint32_t capacity, uint16_t *status);
// 80 3C P1 00 Lc data 40
int32_t ZQ_EccSign(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data, uint8_t *out,
                   uint32_t capacity, uint16_t *status);
// 80 3E P1 00 Lc data1 data2 with Lc = len1 + len2 (at most 255), no Le.
int32_t ZQ_EccVerify(DEVHANDLE handle, uint8_t p1, uint32_t len1, const uint8_t *data1,
                     uint32_t len2, const uint8_t *data2, uint16_t *status);

#endif
