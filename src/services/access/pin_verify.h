// Interactive verification of the user PIN of the application selected on the token.
#ifndef ZERB_SERVICES_PIN_VERIFY_H
#define ZERB_SERVICES_PIN_VERIFY_H

#include <cstdint>

#include "token/token_library.h"

// The longest PIN text that VerifyPin_Interactive takes.
constexpr uint32_t kInteractivePinMax = 127;

// Verifies pin (at most 127 characters) as the user PIN. The sentinel PIN (the setting
// ZERB_SENTINEL_PIN) stands for the PIN shared in PinMap or, when the map is missing or empty, the
// PIN typed at the prompt; when that one is rejected the user is told the tries left and may type
// it again. Results:
//    0  verified
//   -1  rejected, blocked or given up, with the tries left (0 when blocked) in *tries
//   -2  no PIN could be had (prompt cancelled or not shown), or the token failed for another
//       reason than the PIN; *tries then holds what it held, unless the token rejected a PIN
//       earlier in the prompt loop: then the tries that it reported last
// A caller that records the tries presets *tries with kTriesUnreported to tell the two apart.
// The caller holds the machine-wide mutex across the prompt and the message boxes.
int32_t VerifyPin_Interactive(DEVHANDLE dev, const char *pin, uint32_t *tries);

// No count of tries: never one that the token reports.
constexpr uint32_t kTriesUnreported = 0xFFFFFFFF;

#endif
