// The few rules that every key and cryptographic routine applies to the token's answers, the
// machine-wide mutex and host copies of secrets, each in one place.
#ifndef ZERB_CRYPTO_CRYPTO_LOCAL_H
#define ZERB_CRYPTO_CRYPTO_LOCAL_H

#include <cstddef>
#include <cstdint>

#include "platform/app_mutex.h"
#include "skf.h"

// A card command succeeded: the exchange worked and the token answered 9000.
bool Card_Done(int32_t result, uint16_t status);

// A card command succeeded with an answer of exactly expected bytes. The caller receives into
// room for one byte more, so that a longer answer shows as such; a short or long answer is a
// failure, never a value with stale bytes.
bool Card_Whole(int32_t result, uint16_t status, uint32_t expected);

// Overwrites the size bytes at bytes with zeros in a way the compiler keeps.
void Secret_Wipe(void *bytes, size_t size);

// Runs work() under the machine-wide mutex and gives back its result; SAR_FAIL with nothing run
// when the mutex cannot be had within its time-out.
template <typename Work>
ULONG Crypto_Locked(Work &&work) {
  void *lock = AppMutex_Lock(kAppMutexName);
  if (lock == nullptr) return SAR_FAIL;
  const ULONG result = work();
  AppMutex_Unlock(lock);
  return result;
}

#endif
