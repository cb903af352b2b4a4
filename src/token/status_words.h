// The status words that the library reads in the tokens' answers, the one test for success and
// the one reading of a PIN command's status.
#ifndef ZERB_TOKEN_STATUS_WORDS_H
#define ZERB_TOKEN_STATUS_WORDS_H

#include <cstdint>

#include "token/zq_result.h"

constexpr uint16_t kSwSuccess = 0x9000;
// 61xx: xx more bytes (00: 256) wait for GET RESPONSE.
constexpr uint8_t kSw1MoreData = 0x61;
// 63Cx: a PIN or key refused with x tries left; 63C0 leaves none.
constexpr uint16_t kSwTriesLeft = 0x63C0;
constexpr uint16_t kSwTriesMask = 0xFFF0;
// The PIN or key is blocked.
constexpr uint16_t kSwAuthBlocked = 0x6983;
constexpr uint16_t kSwPinLocked = 0x9303;
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwUnknownInstruction = 0x6D00;
// FFxx: a failure of the token library itself, not an answer of the token.
constexpr uint8_t kSw1TokenLibraryFault = 0xFF;

constexpr uint8_t Sw_Sw1(uint16_t sw) {
  return static_cast<uint8_t>(sw >> 8);
}
constexpr uint8_t Sw_Sw2(uint16_t sw) {
  return static_cast<uint8_t>(sw);
}
constexpr bool Sw_IsSuccess(uint16_t sw) {
  return sw == kSwSuccess;
}
constexpr bool Sw_IsMoreData(uint16_t sw) {
  return Sw_Sw1(sw) == kSw1MoreData;
}
constexpr bool Sw_IsTokenLibraryFault(uint16_t sw) {
  return Sw_Sw1(sw) == kSw1TokenLibraryFault;
}

// The PIN result of a PIN command's status: 0 for 9000; x for 63Cx with x tries left (1 to 15);
// blocked, the caller's value, for 63C0, 6983 and 9303; -1000 for any other status.
constexpr int32_t Sw_PinResult(uint16_t sw, int32_t blocked) {
  if (Sw_IsSuccess(sw)) return kZqOk;
  if (sw == kSwTriesLeft || sw == kSwAuthBlocked || sw == kSwPinLocked) return blocked;
  if ((sw & kSwTriesMask) == kSwTriesLeft) return sw & 0x0F;
  return kZqPinFail;
}

#endif
