// The steps that every session-key export shares: the key behind a handle and the hold of the
// machine-wide mutex.
#ifndef ZERB_CRYPTO_CIPHER_EXPORT_STEPS_H
#define ZERB_CRYPTO_CIPHER_EXPORT_STEPS_H

#include <cstdint>

#include "crypto/base/session_key.h"
#include "crypto/base/symmetric_algs.h"
#include "services/export_frame.h"
#include "skf.h"

// Which exports a key serves: the ones in one call take every algorithm of the table, the ones
// in parts every algorithm but triple DES (no token cipher is triple DES).
enum class CipherUse : uint8_t { kMessage, kParts };

// A copy of the key behind a live session-key handle and what its algorithm runs as:
// SAR_INVALIDHANDLEERR for a null, closed or foreign handle; SAR_NOTSUPPORTYETERR for an
// algorithm that the use does not take.
ULONG CipherExport_Load(HANDLE handle, CipherUse use, SessionKeyObject *key, SymAlg *alg);

// Each cipher command carries its key and IV and the chain is kept on the host, so the pieces of
// a long message let other processes take their turns with the mutex between them; the turn lock
// keeps the process's other calls on keys out meanwhile.

// step() under the mutex, for a key whose device is not null; SAR_FAIL without the mutex.
template <typename Step>
ULONG CipherExport_Locked(const SessionKeyObject &key, Step &&step) {
  return ExportFrame_LockedWithTurns([&]() -> ULONG {
    if (key.Dev == nullptr) return SAR_INVALIDHANDLEERR;
    return step();
  });
}

// step(key) under the mutex on the key behind the handle as the call before left it, for a key
// whose device is not null; the key is stored when step answers SAR_OK (Handle_Change). SAR_FAIL
// without the mutex; SAR_INVALIDHANDLEERR for a handle closed since or a key without a device.
template <typename Step>
ULONG CipherExport_Change(HANDLE handle, Step &&step) {
  return ExportFrame_LockedWithTurns([&] {
    return Handle_Change<SessionKeyObject>(handle, [&](SessionKeyObject *key) -> ULONG {
      if (key->Dev == nullptr) return SAR_INVALIDHANDLEERR;
      return step(key);
    });
  });
}

#endif
