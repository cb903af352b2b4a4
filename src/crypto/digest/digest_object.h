// The digest object behind a hash HANDLE: the algorithm, the signer's ID and key given at its
// start, and the running hash. The object stays in the handle registry; the exports change it
// through Handle_Change while they hold the machine-wide mutex, so that calls on one handle from
// several threads follow one another and lose nothing.
#ifndef ZERB_CRYPTO_DIGEST_DIGEST_OBJECT_H
#define ZERB_CRYPTO_DIGEST_DIGEST_OBJECT_H

#include <cstdint>

#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "algorithms/sm3.h"
#include "crypto/digest/sm2_z.h"
#include "services/handles.h"
#include "skf.h"

constexpr uint32_t kDigestMaxSize = 32;
constexpr uint32_t kDigestUserIdSize = 32;

struct DigestObject {
  static constexpr HandleKind kHandleKind = kDigestHandle;  // the handles it lives behind
  uint32_t AlgID;                     // as given; only SGD_SM3, SGD_SHA1, SGD_SHA256 hash
  uint32_t IDLen;                     // the signer ID's length as given (SM3)
  uint8_t UserID[kDigestUserIdSize];  // its first 32 bytes
  uint32_t PubKeyLen;                 // 64 for SM3, else 0
  uint8_t PubKeyX[kSm2ValueSize];     // the signer's key, zero when none was given (SM3)
  uint8_t PubKeyY[kSm2ValueSize];
  SM3Context Sm3;  // fed with Z first when an ID was given
  Sha1Context Sha1;
  Sha256Context Sha256;
  uint32_t Updated;    // 1 once an update succeeded
  uint32_t Delivered;  // 1 once a digest was handed out: the hash states are spent
  DEVHANDLE Dev;
};

// The digest length of a hash algorithm: 32 (SM3, SHA-256), 20 (SHA-1), 0 for any other value.
uint32_t DigestAlg_Length(uint32_t alg_id);

// A new object for dev and alg_id, its hash started. For SM3, with id not null and id_len above 0
// the hash starts with the Z value of id and the key (zeros when key is null); id_len must be at
// most kSm2IdMax then (the caller checks). Other algorithms take neither the ID nor the key.
// Returns 0, or -1 when the SHA-1 state cannot be started.
int32_t DigestObject_Start(DigestObject *object, DEVHANDLE dev, uint32_t alg_id,
                           const ECCPUBLICKEYBLOB *key, const uint8_t *id, uint32_t id_len);

// Feeds len bytes to the running hash: 0, or -1 for an algorithm that does not hash or a failed
// SHA-1 step.
int32_t DigestObject_Feed(DigestObject *object, const uint8_t *data, uint32_t len);

// Finishes the running hash into out (kDigestMaxSize bytes of room) and marks the object
// delivered, its states wiped: the digest length, or 0 (out untouched) on failure as Feed.
uint32_t DigestObject_Finish(DigestObject *object, uint8_t out[kDigestMaxSize]);

// Starts the SHA-1 or SHA-256 hash afresh (a one-call digest covers its own data alone); SM3 keeps
// its state. Returns 0, or -1 when the SHA-1 state cannot be started.
int32_t DigestObject_RestartSha(DigestObject *object);

// A new hash handle holding a copy of object: null when no memory can be had.
HANDLE Digest_Register(const DigestObject &object);

#endif
