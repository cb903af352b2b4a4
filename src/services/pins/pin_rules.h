// The PIN length rules of the exports that take PINs.
#ifndef ZERB_SERVICES_PINS_PIN_RULES_H
#define ZERB_SERVICES_PINS_PIN_RULES_H

#include <cstddef>

constexpr size_t kPinMinLen = 6;
constexpr size_t kPinMaxLen = 16;

// The PIN has 6 to 16 characters before its NUL (null has none). Reads at most 17 bytes.
bool PinText_LenInRange(const char *pin);

// True when the PIN is at most 16 characters long. Reads at most 17 bytes.
bool PinText_FitsCommands(const char *pin);

// An administrator PIN passes the rule, or is the built-in administrator value.
bool AdminPinText_Passes(const char *pin);

#endif
