// The PIN commands on the token: verifying and changing the user PIN, changing and verifying the
// administrator PIN, and unblocking the user PIN with the administrator PIN.
//
// The user PIN travels as its CardPin, in plain or, when the token asks for it, encrypted under a
// key made from the PIN, a fresh challenge and the DeviceDescriptor. The administrator PIN never
// travels: it is proved by a MAC-protected rewrite of key 01 of the application's key file, keyed
// by the AdminPinKey of the PIN.
//
// Callers hold the machine-wide mutex and have selected the application's directory. PIN result,
// the answer of ZQ_VerifyUserPin, ZQ_ChangeUserPin, ZQ_ChangeAdminPin and ZQ_VerifyAdminPin:
//    0            accepted (9000)
//    1 to 15      rejected with that many tries left (63Cx)
//   -1            blocked (63C0, 6983, 9303)
//   -1000         any other failure: the exchange failed, another status, a challenge that failed
//                 or came short, a failed descriptor read, an argument that cannot be sent. It
//                 says nothing of the PIN.
// The tries out-parameter receives x on 63Cx and 0 on a blocked PIN; every other outcome leaves it
// as it was, so callers preset it.
#ifndef ZERB_SERVICES_PINS_PIN_COMMANDS_H
#define ZERB_SERVICES_PINS_PIN_COMMANDS_H

#include <cstdint>

#include "token/token_library.h"

constexpr int32_t kPinBlocked = -1;
constexpr uint32_t kAdminPinKeySize = 16;

// VERIFY of the user PIN (its first 16 characters count). Accepted: the PIN text goes into the
// shared PIN map. Rejected with tries left, or answered with an unexpected status: the map is
// cleared. Blocked or a failed exchange: the map is left alone.
int32_t ZQ_VerifyUserPin(DEVHANDLE dev, const char *pin);

// CHANGE PIN of the user PIN. data holds len bytes: the old PIN, the byte 0xFF, the new PIN (no
// 0xFF: the old PIN and an empty new one). Each PIN may have up to 31 bytes. Accepted: the shared
// PIN map is cleared; a rejected change leaves it alone.
int32_t ZQ_ChangeUserPin(DEVHANDLE dev, int32_t len, const uint8_t *data);

// ZQ_ChangeUserPin with the two PIN texts: 0; -1 rejected or blocked, with the tries; -1000 any
// other failure, tries unchanged. An old PIN that holds the byte 0xFF cannot be told from the
// separator and gives -1000 unsent.
int32_t ChangePin_User(DEVHANDLE dev, const char *old_pin, const char *new_pin, uint32_t *tries);

// WRITE KEY of the administrator key to the AdminPinKey of new_pin, under a MAC keyed by the
// AdminPinKey of old_pin. PIN result.
int32_t ZQ_ChangeAdminPin(DEVHANDLE dev, const char *old_pin, const char *new_pin, uint32_t *tries);

// The same rewrite with the same PIN as old and new: the token takes it only when the MAC was made
// with the key it holds, and the key stays. PIN result.
int32_t ZQ_VerifyAdminPin(DEVHANDLE dev, const char *pin, uint32_t *tries);

// RELOAD PIN of the user PIN to new_user_pin under a MAC keyed by the AdminPinKey of admin_pin:
// 0; -1 rejected or blocked, with the tries; -1000 any other failure, tries unchanged.
int32_t ZQ_UnblockPin(DEVHANDLE dev, const char *admin_pin, const char *new_user_pin,
                      uint32_t *tries);

// The AdminPinKey of a PIN: the MD5 of a 16-byte block of the fill byte ZERB_ADMIN_PIN_KEY_FILL
// with the PIN's first 16 bytes over its start (null counts as empty). The caller wipes the key.
void AdminPinKey_Make(const char *pin, uint8_t key[kAdminPinKeySize]);

#endif
