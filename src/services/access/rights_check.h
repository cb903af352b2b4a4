// The rights check that guards creating and deleting containers and data files and reading and
// writing data files.
//
// Rights values: 0x10 asks for the user PIN, 0x01 for the administrator PIN; every other value
// asks for no PIN (stored files rely on that). The PIN must be in this process's cache slot of
// the application (UserPinCache or AdminPinCache, filled for this device and application) and is
// verified on the token again within the call: the user PIN with VerifyPin_Interactive, the
// administrator PIN with ZQ_VerifyAdminPin. A cached PIN that the token rejects is cleared from
// its slot, so that a stale PIN does not spend a try on every later call.
#ifndef ZERB_SERVICES_RIGHTS_CHECK_H
#define ZERB_SERVICES_RIGHTS_CHECK_H

#include <cstdint>

#include "skf.h"

constexpr uint32_t kRightsUserPin = 0x10;
constexpr uint32_t kRightsAdminPin = 0x01;

// True when the rights value asks for a PIN (0x10 or 0x01).
bool Rights_AskForPin(uint32_t rights);

// Checks rights for application number app_number (1..8) on dev. The caller holds the
// machine-wide mutex and has selected the application's directory: the PINs are checked against
// its key file. Answers:
//   SAR_OK                  no PIN asked for, or the cached PIN verified
//   SAR_USER_NOT_LOGGED_IN  the PIN asked for is not in the cache slot (nothing sent)
//   SAR_PIN_INCORRECT       the token rejected the PIN (the slot is then emptied), the PIN is
//                           blocked, or the verification failed for another reason (the slot is
//                           kept: that says nothing of the PIN)
// The verifications send no SELECT: the application's directory is still current afterwards.
ULONG Rights_Check(DEVHANDLE dev, uint32_t app_number, uint32_t rights);

#endif
