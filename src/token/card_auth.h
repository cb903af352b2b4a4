// Card authentication: proving to the chip that the host knows a key. All three run under the
// machine-wide mutex of the calling export and leave the file selection as it was.
#ifndef ZERB_TOKEN_CARD_AUTH_H
#define ZERB_TOKEN_CARD_AUTH_H

#include <cstdint>

#include "token/token_library.h"

// External authentication with the setting ZERB_EXT_AUTH_KEY: GET CHALLENGE, the challenge
// encrypted with single DES, EXTERNAL AUTHENTICATE. 0 when the token accepts it, else -1.
int32_t ZQ_AuthDir(DEVHANDLE handle);
// External authentication with a key text (its first 16 bytes, zero-filled), the chip computing
// the cryptogram with its block cipher: 0 or -1.
int32_t ZQ_DevAuthByKey(DEVHANDLE handle, const char *key_text);
// RELOAD PIN: sets the new CardPin under a single-DES MAC with the administrator key. 0 on
// success, the tries left (1 to 15) when the token refuses the MAC, -1 when the key is blocked,
// -1000 on any other failure.
int32_t ZQ_ReloadPin(DEVHANDLE handle, const uint8_t card_pin[6], const uint8_t admin_key[16]);

#endif
