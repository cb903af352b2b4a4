// Formatting a token: a new MF, a new device-authentication key, the MF key files and an empty
// device directory labelled "ZERB".
#ifndef ZERB_SERVICES_CARD_FORMAT_H
#define ZERB_SERVICES_CARD_FORMAT_H

#include <cstdint>

#include "token/token_library.h"

// Formats the token under the caller's lock. The token must first accept key_text (its first 16
// bytes, zero-padded) as its current device key; the same bytes become the new device key.
// Returns 0, or -1 when a key is refused (nothing created) or a later step fails (what was
// created stays).
int32_t ZQ_FormatCard(DEVHANDLE dev, const char *key_text);

#endif
