// SM2 key agreement: the object that keeps the sponsor's temporary pair between its two steps, and
// the chip's agreement command. The chip takes the own static pair from the exchange key files
// 000A/000B of the selected container; the host sends both IDs, the peer's temporary and static
// public keys, and the own temporary pair with the command, and the chip answers the 16-byte key.
#ifndef ZERB_CRYPTO_SM2_AGREEMENT_H
#define ZERB_CRYPTO_SM2_AGREEMENT_H

#include <cstdint>

#include "crypto/sm2/sm2_card.h"
#include "services/handles.h"
#include "skf.h"

// The key that an agreement asks the chip for.
constexpr uint32_t kAgreedKeyLen = 16;
// The sponsor's ID kept in the object; the IDs that the final steps take.
constexpr uint32_t kAgreementKeptIdMax = 32;
constexpr uint32_t kAgreementIdMax = 64;

// The object behind an agreement handle, made by the sponsor's first step and read by its second.
// Its temporary private key is wiped with the object when the handle is closed.
struct AgreementObject {
  static constexpr HandleKind kHandleKind = kAgreementHandle;  // the handles it lives behind
  uint16_t AppFid;                                             // 0xAD00 + application number
  uint16_t ConFid;                                             // the container directory
  uint32_t AlgID;                       // the algorithm the agreed key is for
  uint32_t IDLen;                       // 0..32
  uint8_t UserID[kAgreementKeptIdMax];  // the sponsor's ID, the rest zero
  uint8_t TempPubKey[kSm2PublicLen];    // X || Y as the token returned it
  uint8_t TempPriKey[kSm2PrivateLen];   // d as the token returned it
  DEVHANDLE Dev;
};

// Registers a new agreement handle holding a copy of object: the handle, or null when no memory
// can be had.
HANDLE Agreement_Make(const AgreementObject &object);

// True when the object's IDLen stays within its field and its AppFid is an application
// directory: only such an object is used.
bool Agreement_InShape(const AgreementObject &object);

// A copy of the object behind a live agreement handle (the caller wipes it): false, out
// untouched, for a value never handed out, closed, or of another kind, and for an object out of
// shape.
bool Agreement_Get(HANDLE handle, AgreementObject *out);

// The own and the peer's side of one agreement. IDs of 0 to 64 bytes (null only when empty);
// keys as the token carries them: public X || Y (64 bytes), private d (32).
struct AgreementInput {
  const uint8_t *own_id;
  uint32_t own_id_len;
  const uint8_t *own_temp_pub;   // 64 bytes, of which X alone is sent
  const uint8_t *own_temp_priv;  // 32 bytes
  const uint8_t *peer_id;
  uint32_t peer_id_len;
  const uint8_t *peer_pub;       // 64 bytes
  const uint8_t *peer_temp_pub;  // 64 bytes
};

// The agreement command 80 42 0A 0B (extended Lc, no Le) with role 00 (sponsor) or 01
// (responder), in the selected container directory, under the caller's hold of the mutex. On a
// 9000 answer of exactly 16 bytes: the key into key (room for 16, or null) and *len := 16;
// returns 0. -1 for an ID longer than 64 bytes or a missing key or ID (nothing sent), or any other
// answer (key and *len untouched).
int32_t ZQ_SponsorAgreeKey(DEVHANDLE dev, const AgreementInput &in, uint8_t *key, uint32_t *len);
int32_t ZQ_ResponderAgreeKey(DEVHANDLE dev, const AgreementInput &in, uint8_t *key, uint32_t *len);

#endif
