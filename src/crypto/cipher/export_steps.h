// The steps that every session-key export shares: the key behind a handle, the hold of the
// machine-wide mutex, and the end line of the log.
#ifndef ZERB_CRYPTO_CIPHER_EXPORT_STEPS_H
#define ZERB_CRYPTO_CIPHER_EXPORT_STEPS_H

#include <cstdint>

#include "crypto/cipher/session_key.h"
#include "crypto/symmetric_algs.h"
#include "services/export_frame.h"
#include "skf.h"

// Which exports a key serves: the ones in one call take every algorithm of the table, the ones
// in parts every algorithm but triple DES (no token cipher is triple DES).
enum class CipherUse : uint8_t { kAny, kMessage, kParts };

// A copy of the key behind a live session-key handle and what its algorithm runs as:
// SAR_INVALIDHANDLEERR for a null, closed or foreign handle; SAR_NOTSUPPORTYETERR for an
// algorithm that the use does not take (kAny takes every value).
ULONG CipherExport_Load(HANDLE handle, CipherUse use, SessionKeyObject *key, SymAlg *alg);

// step() under the mutex, for a key whose device is not null; SAR_FAIL without the mutex.
template <typename Step>
ULONG CipherExport_Locked(const SessionKeyObject &key, Step &&step) {
  return ExportFrame_Locked([&]() -> ULONG {
    if (key.Dev == nullptr) return SAR_INVALIDHANDLEERR;
    return step();
  });
}

// Hands the export's end line to the log and returns its result.
ULONG CipherExport_End(const char *name, ULONG result);

#endif
