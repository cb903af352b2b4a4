// The APDU exchange: every command to a token passes here, with GET RESPONSE handling.
#ifndef ZERB_TOKEN_APDU_EXCHANGE_H
#define ZERB_TOKEN_APDU_EXCHANGE_H

#include <cstdint>

#include "token/token_library.h"

// Status words that the card layer interprets.
constexpr uint16_t kSwSuccess = 0x9000;
constexpr uint8_t kSw1MoreData = 0x61;
constexpr uint8_t kSw1TokenLibraryFault = 0xFF;

// The exchange receives into an area of its own that holds any response (65536 bytes and a
// status word), whatever the caller's buffer.
constexpr uint32_t kExchangeArea = 65536 + 2;
// GET RESPONSE rounds after one command at most; a token that keeps answering 61xx beyond them,
// or whose data outgrow the area, fails the exchange.
constexpr uint32_t kMaxGetResponseRounds = 256;

// Sends the command of command_len bytes; while the token answers 61xx, sends GET RESPONSE
// 00 C0 00 00 SW2 and appends its data to what came before. Returns the count of response bytes
// copied to response (at most capacity; a null response takes none) with the final status word
// stored in status (when given), -1 for a null or empty command, or -300 when the token library
// reports a failure (SW1 FF) or misbehaves, with status left as it was.
int32_t ZQ_Application_Manager(DEVHANDLE handle, uint16_t command_len, const uint8_t *command,
                               uint8_t *response, uint32_t capacity, uint16_t *status);

#endif
