// The opening that every export working with a container's keys shares: the container found on
// the token through its handle, its entry checked for the key the export needs (or its key files
// made), and the user's PIN verified on the token again within the call.
#ifndef ZERB_CRYPTO_BASE_KEY_PROLOGUE_H
#define ZERB_CRYPTO_BASE_KEY_PROLOGUE_H

#include <cstdint>

#include "services/containers/con_target.h"
#include "skf.h"

// What KeyType of the container's entry an export needs.
enum PrologueKeyType : uint8_t {
  kAnyKeyType,     // nothing asked
  kNeedSm2Key,     // 3
  kNeedRsaKey,     // 1 or 2
  kNeedSomeKey,    // not 0
  kNeedNonSm2Key,  // not 3
  kNeedRsa1024,    // 1
  kNeedRsa2048,    // 2
};

// Which presence flag of the entry must be set.
enum PrologueKeyFlag : uint8_t { kNoKeyFlag, kNeedSignKey, kNeedEncKey };

// Where the login PIN comes from: none asked; PinMap first (a PIN found there goes to the cache
// slot of application number 1), then the cache slot of the container's application; that slot
// alone.
enum ProloguePin : uint8_t { kNoPin, kPinMapThenCache, kPinCacheOnly };

struct KeyPrologue {
  PrologueKeyType key_type;
  PrologueKeyFlag key_flag;
  // When set, an entry with KeyType 0 has its key files made by this routine (0 on success)
  // instead of the two checks above; the entry of another KeyType must still pass them.
  int32_t (*make_key_files)(DEVHANDLE dev);
  ProloguePin pin;
};

// Under the caller's hold of the machine-wide mutex, for a target that ConTarget_FromHandle
// filled: reads the application record (ConTarget_Load, whose codes it answers), selects the
// container directory, checks the entry, then obtains and verifies the login PIN. Answers
// SAR_OK with the container directory current; SAR_FAIL for a failed SELECT, read, check or key
// file; SAR_USER_NOT_LOGGED_IN when PinMap exists but is empty or the cache slot is; and
// SAR_PIN_INCORRECT when the verification fails (a PIN the token rejected is cleared from its
// slot, so that it spends no further try).
ULONG KeyPrologue_Run(ConTarget *target, const KeyPrologue &variant);

// The login PIN step alone, for the exports that open the container their own way: under the
// caller's hold of the mutex, the PIN of application number app_number (1..8) obtained as pin
// says and verified on dev. The codes of KeyPrologue_Run's PIN step.
ULONG KeyPrologue_LoginPin(DEVHANDLE dev, uint32_t app_number, ProloguePin pin);

// After the export changed the entry in target's record: SELECT MF, the application directory
// and its EF 0xEF01 again and writes the record back with the length it was read with. SAR_OK
// or SAR_FAIL.
ULONG KeyPrologue_SaveEntry(const ConTarget &target);

#endif
