// The process-wide access-control state: the user and administrator PIN caches, the device that
// last passed device authentication, and the built-in administrator value.
#ifndef ZERB_SERVICES_PINS_ACCESS_STATE_H
#define ZERB_SERVICES_PINS_ACCESS_STATE_H

#include <cstddef>
#include <cstdint>

// Each cache has two slots: slot 0 serves application number 1, slot 1 every other number, so
// applications 2 to 8 share one slot. A slot remembers the device handle and application number
// it was filled for; read for any other it counts as empty.
enum PinCacheName { UserPinCache, AdminPinCache };

constexpr size_t kPinCacheSlotLen = 32;  // a PIN of at most 31 characters and its NUL

// Caches pin for dev and app_number, replacing what the slot held. Returns 0, or -1 with the slot
// emptied when the PIN with its NUL does not fit.
int32_t PinCache_Store(PinCacheName cache, void *dev, uint32_t app_number, const char *pin);

// Copies the PIN cached for dev and app_number with its NUL into out. Returns 0, or -1 with out
// zeroed when there is none. The caller wipes out when done with it.
int32_t PinCache_Read(PinCacheName cache, void *dev, uint32_t app_number,
                      char out[kPinCacheSlotLen]);

// Empties the slot that serves app_number, whoever filled it.
void PinCache_Clear(PinCacheName cache, uint32_t app_number);

// Empties all four slots.
void PinCache_ClearAll();

// DevAuthState: the device handle that last passed device authentication, compared whole.
void DevAuthState_Set(void *dev);
void DevAuthState_Clear();
// True when dev (not null) is the device recorded by DevAuthState_Set since the last clear.
bool DevAuthState_IsDone(void *dev);

// True when pin is, as a whole text, the built-in administrator value that the PIN length rules
// let through.
bool AdminPin_IsBuiltIn(const char *pin);

#endif
