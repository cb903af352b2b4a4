// The APDU exchange: every command to a token passes here, with GET RESPONSE handling.
#ifndef ZERB_TOKEN_APDU_EXCHANGE_H
#define ZERB_TOKEN_APDU_EXCHANGE_H

#include <cstdint>

#include "token/token_library.h"

// Status words that the card layer interprets.
constexpr uint16_t kSwSuccess = 0x9000;
constexpr uint8_t kSw1MoreData = 0x61;
constexpr uint8_t kSw1TokenLibraryFault = 0xFF;

// Every call of the token library receives into room for the largest response of one command
// (65536 bytes and a status word), whatever came before and whatever the caller's buffer; the
// whole response, every GET RESPONSE round included, must fit the same room.
constexpr uint32_t kExchangeArea = 65536 + 2;
// GET RESPONSE rounds after one command at most; a token that keeps answering 61xx beyond them,
// or whose data outgrow the area, fails the exchange.
constexpr uint32_t kMaxGetResponseRounds = 256;

// Sends the command of command_len bytes; while the token answers 61xx, sends GET RESPONSE
// 00 C0 00 00 SW2 and appends its data to what came before. Returns the length of the whole
// response, copied to response, with the final status word stored in status (when given). A null
// response discards the data and still returns their length. Failures leave response and status
// as they were: -1 for a null or empty command or a response longer than capacity (when response
// is given), -300 when the token library reports a failure (SW1 FF) or misbehaves (endless 61xx,
// data that outgrow the area).
int32_t ZQ_Application_Manager(DEVHANDLE handle, uint16_t command_len, const uint8_t *command,
                               uint8_t *response, uint32_t capacity, uint16_t *status);

#endif
