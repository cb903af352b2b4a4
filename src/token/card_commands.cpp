#include "token/card_commands.h"

#include <string.h>

#include "algorithms/sm3.h"
#include "token/apdu_exchange.h"
#include "token/zq_result.h"

struct ApduHeader {
  uint8_t cla, ins, p1, p2;
};

enum class DataOrder { kAsGiven, kReversed };

// A short command without Le.
static constexpr int32_t kNoLe = -1;

static void PutHeader(uint8_t *command, ApduHeader header) {
  command[0] = header.cla;
  command[1] = header.ins;
  command[2] = header.p1;
  command[3] = header.p2;
}

static void PutData(uint8_t *to, const uint8_t *data, uint32_t len, DataOrder order) {
  if (len == 0) return;
  if (order == DataOrder::kAsGiven) {
    memcpy(to, data, len);
    return;
  }
  for (uint32_t i = 0; i < len; ++i) to[i] = data[len - 1 - i];
}

// RSA numbers travel least significant byte first: the first n response bytes are turned round
// (a failure, n < 0, or a discarded response leaves the buffer as it is). Returns n.
static int32_t ReverseResponse(int32_t n, uint8_t *out) {
  if (out != nullptr) ReverseBuffer(out, n);
  return n;
}

static int32_t Send(DEVHANDLE handle, uint8_t *command, uint32_t len, uint8_t *out,
                    uint32_t capacity, uint16_t *status) {
  int32_t result =
      ZQ_Application_Manager(handle, static_cast<uint16_t>(len), command, out, capacity, status);
  explicit_bzero(command, len);
  return result;
}

// Header and P3 alone (Le, or 00).
static int32_t SendP3(DEVHANDLE handle, ApduHeader header, uint8_t p3, uint8_t *out,
                      uint32_t capacity, uint16_t *status) {
  uint8_t command[5];
  PutHeader(command, header);
  command[4] = p3;
  return Send(handle, command, sizeof command, out, capacity, status);
}

// Header, Lc, the data, and Le unless it is kNoLe.
static int32_t SendData(DEVHANDLE handle, ApduHeader header, uint32_t lc, const uint8_t *data,
                        DataOrder order, int32_t le, uint8_t *out, uint32_t capacity,
                        uint16_t *status) {
  if (lc > kMaxShortLc || (lc > 0 && data == nullptr)) return kZqFail;
  uint8_t command[kShortCommandArea];
  PutHeader(command, header);
  command[4] = static_cast<uint8_t>(lc);
  PutData(command + 5, data, lc, order);
  uint32_t len = 5 + lc;
  if (le != kNoLe) command[len++] = static_cast<uint8_t>(le);
  return Send(handle, command, len, out, capacity, status);
}

static int32_t SendDataOnly(DEVHANDLE handle, ApduHeader header, uint32_t lc, const uint8_t *data,
                            uint16_t *status) {
  return SendData(handle, header, lc, data, DataOrder::kAsGiven, kNoLe, nullptr, 0, status);
}

// The extended form around lc data bytes that the caller placed at command + 7.
static int32_t SendExtended(DEVHANDLE handle, uint8_t *command, ApduHeader header, uint32_t lc,
                            uint32_t le, uint8_t *out, uint32_t capacity, uint16_t *status) {
  PutHeader(command, header);
  command[4] = 0x00;
  command[5] = static_cast<uint8_t>(lc >> 8);
  command[6] = static_cast<uint8_t>(lc);
  command[7 + lc] = static_cast<uint8_t>(le >> 8);
  command[8 + lc] = static_cast<uint8_t>(le);
  return Send(handle, command, 9 + lc, out, capacity, status);
}

int32_t ZQ_VerifyPin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data,
                     uint16_t *status) {
  return SendDataOnly(handle, {0x00, 0x20, 0x00, p2}, lc, data, status);
}

int32_t ZQ_ChangePin(DEVHANDLE handle, uint8_t p2, uint32_t lc, const uint8_t *data,
                     uint16_t *status) {
  return SendDataOnly(handle, {0x80, 0x5E, 0x01, p2}, lc, data, status);
}

int32_t ZQ_EraseDir(DEVHANDLE handle, uint16_t *status) {
  return SendP3(handle, {0xBF, 0xCE, 0x00, 0x00}, 0x00, nullptr, 0, status);
}

int32_t ZQ_DeleteFile(DEVHANDLE handle, uint32_t lc, const uint8_t *data, uint16_t *status) {
  return SendDataOnly(handle, {0x80, 0xE4, 0x00, 0x00}, lc, data, status);
}

int32_t ZQ_CreateFile(DEVHANDLE handle, uint8_t type, uint32_t lc, const uint8_t *data,
                      uint16_t *status) {
  return SendDataOnly(handle, {0x80, 0xE0, 0x00, type}, lc, data, status);
}

int32_t ZQ_WriteKey(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                    const uint8_t *data, uint16_t *status) {
  return SendDataOnly(handle, {cla, 0xD4, p1, p2}, lc, data, status);
}

int32_t ZQ_GetChallenge(DEVHANDLE handle, uint8_t le, uint8_t *out, uint32_t capacity,
                        uint16_t *status) {
  return SendP3(handle, {0x00, 0x84, 0x00, 0x00}, le, out, capacity, status);
}

int32_t ZQ_UpdateBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                        const uint8_t *data, uint16_t *status) {
  return SendDataOnly(handle, {cla, 0xD6, p1, p2}, lc, data, status);
}

int32_t ZQ_SelectFile(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc, const uint8_t *data,
                      uint16_t *status) {
  return SendDataOnly(handle, {0x00, 0xA4, p1, p2}, lc, data, status);
}

int32_t ZQ_ReadBinary(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, const uint8_t mac[4],
                      uint8_t le, uint8_t *out, uint32_t capacity, uint16_t *status) {
  if (cla == 0x00) return SendP3(handle, {0x00, 0xB0, p1, p2}, le, out, capacity, status);
  if (cla != 0x04) return kZqTokenFail;
  if (mac == nullptr) return kZqFail;
  return SendData(handle, {0x04, 0xB0, p1, p2}, 4, mac, DataOrder::kAsGiven, le, out, capacity,
                  status);
}

int32_t ZQ_ImportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2, uint32_t lc,
                            const uint8_t *data, uint16_t *status) {
  return SendData(handle, {cla, 0xD2, p1, p2}, lc, data, DataOrder::kReversed, kNoLe, nullptr, 0,
                  status);
}

int32_t ZQ_GenRsaKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint16_t *status) {
  return SendP3(handle, {0x80, 0xD0, p1, p2}, 0x00, nullptr, 0, status);
}

// 80 INS P1 00 Lc input reversed, Le = Lc, the response reversed.
static int32_t RsaOp(DEVHANDLE handle, uint8_t ins, uint8_t p1, uint32_t lc, const uint8_t *input,
                     uint8_t *out, uint32_t capacity, uint16_t *status) {
  int32_t n = SendData(handle, {0x80, ins, p1, 0x00}, lc, input, DataOrder::kReversed,
                       static_cast<uint8_t>(lc), out, capacity, status);
  return ReverseResponse(n, out);
}

int32_t ZQ_RsaPrivateOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                        uint8_t *out, uint32_t capacity, uint16_t *status) {
  return RsaOp(handle, 0xF8, p1, lc, input, out, capacity, status);
}

int32_t ZQ_ExternalAuth(DEVHANDLE handle, uint8_t p2, const uint8_t cryptogram[8],
                        uint16_t *status) {
  return SendDataOnly(handle, {0x00, 0x82, 0x00, p2}, 8, cryptogram, status);
}

int32_t ZQ_GetCardInfo(DEVHANDLE handle, uint8_t *out, uint32_t capacity, uint16_t *status) {
  return SendP3(handle, {0xBF, 0xC8, 0x00, 0x00}, 0x0F, out, capacity, status);
}

int32_t ZQ_RsaPublicOp(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *input,
                       uint8_t *out, uint32_t capacity, uint16_t *status) {
  return RsaOp(handle, 0xF6, p1, lc, input, out, capacity, status);
}

int32_t ZQ_ExportRsaKeyPart(DEVHANDLE handle, uint8_t cla, uint8_t p1, uint8_t p2,
                            const uint8_t mac[4], uint8_t le, uint8_t *out, uint32_t capacity,
                            uint16_t *status) {
  int32_t n;
  if (cla == 0x80) {
    n = SendP3(handle, {0x80, 0xD8, p1, p2}, le, out, capacity, status);
  } else if (cla == 0x84) {
    if (mac == nullptr) return kZqFail;
    n = SendData(handle, {0x84, 0xD8, p1, p2}, 4, mac, DataOrder::kReversed, le, out, capacity,
                 status);
  } else {
    return kZqClassRefused;
  }
  return ReverseResponse(n, out);
}

int32_t ZQ_GetPinMode(DEVHANDLE handle, uint8_t *out, uint32_t capacity, uint16_t *status) {
  return SendP3(handle, {0x80, 0x22, 0x01, 0x00}, 0x02, out, capacity, status);
}

int32_t ZQ_VerifyPinEnc(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data,
                        uint16_t *status) {
  return SendDataOnly(handle, {0x00, 0x20, p1, 0x00}, lc, data, status);
}

int32_t ZQ_ChangePinEnc(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc, const uint8_t *data,
                        uint16_t *status) {
  return SendDataOnly(handle, {0x80, 0x5E, p1, p2}, lc, data, status);
}

int32_t ZQ_GenEccKeyPair(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint16_t *status) {
  return SendP3(handle, {0x80, 0x32, p1, p2}, 0x00, nullptr, 0, status);
}

int32_t ZQ_ImportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint32_t lc, const uint8_t *data,
                        uint16_t *status) {
  return SendDataOnly(handle, {0x80, 0x36, p1, p2}, lc, data, status);
}

int32_t ZQ_ExportEccKey(DEVHANDLE handle, uint8_t p1, uint8_t p2, uint8_t le, uint8_t *out,
                        uint32_t capacity, uint16_t *status) {
  return SendP3(handle, {0x80, 0x34, p1, p2}, le, out, capacity, status);
}

int32_t ZQ_EccEncrypt(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data, uint8_t *out,
                      uint32_t capacity, uint16_t *status) {
  if (lc > kMaxShortLc || (lc > 0 && data == nullptr)) return kZqFail;
  uint8_t command[kExtendedCommandArea];
  PutData(command + 7, data, lc, DataOrder::kAsGiven);
  return SendExtended(handle, command, {0x80, 0x38, p1, 0x00}, lc, lc + kEccCipherOverhead, out,
                      capacity, status);
}

static bool EccCipherLenFits(uint32_t len, const uint8_t *data) {
  return len >= kEccCipherOverhead && len <= kMaxEccCipherLen && data != nullptr;
}

int32_t ZQ_EccDecryptOld(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data,
                         uint8_t *out, uint32_t capacity, uint16_t *status) {
  if (!EccCipherLenFits(len, data)) return kZqFail;
  uint8_t command[kExtendedCommandArea];
  PutData(command + 7, data, len, DataOrder::kAsGiven);
  return SendExtended(handle, command, {0x80, 0x3A, p1, 0x00}, len, len - kEccCipherOverhead, out,
                      capacity, status);
}

int32_t ZQ_EccDecrypt(DEVHANDLE handle, uint8_t p1, uint32_t len, const uint8_t *data, uint8_t *out,
                      uint32_t capacity, uint16_t *status) {
  if (!EccCipherLenFits(len, data)) return kZqFail;
  const uint32_t c2_len = len - kEccCipherOverhead;
  uint8_t command[kExtendedCommandArea];
  uint8_t *at = command + 7;
  PutData(at, data, kEccC1Size, DataOrder::kAsGiven);
  PutData(at + kEccC1Size, data + len - kEccC3Size, kEccC3Size, DataOrder::kAsGiven);
  PutData(at + kEccCipherOverhead, data + kEccC1Size, c2_len, DataOrder::kAsGiven);
  return SendExtended(handle, command, {0x80, 0x3A, p1, 0x00}, len, c2_len, out, capacity, status);
}

int32_t ZQ_EccSign(DEVHANDLE handle, uint8_t p1, uint32_t lc, const uint8_t *data, uint8_t *out,
                   uint32_t capacity, uint16_t *status) {
  return SendData(handle, {0x80, 0x3C, p1, 0x00}, lc, data, DataOrder::kAsGiven, 0x40, out,
                  capacity, status);
}

int32_t ZQ_EccVerify(DEVHANDLE handle, uint8_t p1, uint32_t len1, const uint8_t *data1,
                     uint32_t len2, const uint8_t *data2, uint16_t *status) {
  if (len1 > kMaxShortLc || len2 > kMaxShortLc - len1) return kZqFail;
  if ((len1 > 0 && data1 == nullptr) || (len2 > 0 && data2 == nullptr)) return kZqFail;
  uint8_t command[kShortCommandArea];
  PutHeader(command, {0x80, 0x3E, p1, 0x00});
  command[4] = static_cast<uint8_t>(len1 + len2);
  PutData(command + 5, data1, len1, DataOrder::kAsGiven);
  PutData(command + 5 + len1, data2, len2, DataOrder::kAsGiven);
  return Send(handle, command, 5 + len1 + len2, nullptr, 0, status);
}
