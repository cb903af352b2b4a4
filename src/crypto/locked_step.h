// The key and cryptographic exports' hold of the machine-wide mutex around their card steps.
#ifndef ZERB_CRYPTO_LOCKED_STEP_H
#define ZERB_CRYPTO_LOCKED_STEP_H

#include "platform/app_mutex.h"
#include "skf.h"

// Runs step() with the machine-wide mutex held and gives the mutex back on return; SAR_FAIL,
// with nothing run, when the mutex cannot be had.
template <typename Step>
ULONG Crypto_Locked(Step step) {
  void *lock = AppMutex_Lock(kAppMutexName);
  if (lock == nullptr) return SAR_FAIL;
  const ULONG result = step();
  AppMutex_Unlock(lock);
  return result;
}

#endif
