// The APDU exchange: every command to a token passes here, with GET RESPONSE handling.
#ifndef ZERB_TOKEN_APDU_EXCHANGE_H
#define ZERB_TOKEN_APDU_EXCHANGE_H

#include <cstdint>

#include "token/apdu_writer.h"
#include "token/status_words.h"
#include "token/token_library.h"
#include "token/zq_result.h"

// Every call of the token library receives into room for the largest response of one command
// (65536 bytes and a status word), whatever came before and whatever the caller's buffer; the
// whole response, every GET RESPONSE round included, must fit the same room.
constexpr uint32_t kExchangeArea = 65536 + 2;
// GET RESPONSE rounds after one command at most; a token that keeps answering 61xx beyond them,
// or whose data outgrow the area, fails the exchange.
constexpr uint32_t kMaxGetResponseRounds = 256;

// What the caller takes of a 9000 answer: its data must be min to max bytes long, and go to out
// (a null out checks the length and drops the data).
struct Answer {
  uint8_t *out;
  uint32_t min;
  uint32_t max;

  // Exactly n bytes into out, which holds n.
  static Answer Exactly(uint8_t *out, uint32_t n) { return {out, n, n}; }
  // 0 to n bytes into out, which holds n.
  static Answer AtMost(uint8_t *out, uint32_t n) { return {out, 0, n}; }
  // Data of any length, dropped.
  static Answer Discard() { return {nullptr, 0, UINT32_MAX}; }
};

// The outcome of one command. A token that answered gives kZqOk with its final status word; the
// data of a 9000 answer went to the caller's out and length counts them, while the data of any
// other status are dropped (out untouched, length 0). Every failure leaves out untouched, with
// sw and length 0: kZqFail for a command refused unsent (an incomplete or refused writer) or a
// 9000 answer whose length breaks the caller's rule, kZqTokenFail for a failure of the token
// library (status FFxx, endless 61xx, data that outgrow the exchange's area).
struct [[nodiscard]] CardResult {
  int32_t result;
  uint16_t sw;
  uint32_t length;

  // The token answered, with any status.
  bool answered() const { return result == kZqOk; }
  // The token answered 9000 with data of the length asked for.
  bool ok() const { return answered() && Sw_IsSuccess(sw); }
};

// A failure of the card layer before or without an answer.
inline CardResult CardResult_Failed(int32_t result) {
  return {result, 0, 0};
}

// Sends the complete command of the writer and takes its answer by the caller's rule.
CardResult Card_Send(DEVHANDLE handle, const ApduWriter &command, Answer answer);

// The raw exchange, for a caller's own command bytes (SKF_Transmit): sends the command of
// command_len bytes; while the token answers 61xx, sends GET RESPONSE 00 C0 00 00 SW2 and appends
// its data to what came before. Returns the length of the whole response, copied to response,
// with the final status word stored in status (when given). A null response discards the data and
// still returns their length. Failures leave response and status as they were: -1 for a null or
// empty command or a response longer than capacity (when response is given), -300 when the token
// library reports a failure (SW1 FF) or misbehaves (endless 61xx, data that outgrow the area).
int32_t ZQ_Application_Manager(DEVHANDLE handle, uint16_t command_len, const uint8_t *command,
                               uint8_t *response, uint32_t capacity, uint16_t *status);

#endif
