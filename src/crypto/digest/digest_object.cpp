#include "crypto/digest/digest_object.h"

#include <cstring>

#include "platform/secret.h"
#include "token/zq_result.h"

namespace {

struct DigestAlg {
  uint32_t alg_id;
  uint32_t length;
};

// A new algorithm needs a row here and its own branch in Start, Feed and Finish; its length must
// not exceed kDigestMaxSize, the room Finish has.
const DigestAlg kDigestAlgs[] = {{SGD_SM3, 32}, {SGD_SHA1, 20}, {SGD_SHA256, 32}};

// SM2 values sit in the last 32 bytes of the blob's 64-byte coordinate fields.
constexpr size_t kBlobValueAt = sizeof(ECCPUBLICKEYBLOB::XCoordinate) - kSm2ValueSize;

void StartSm3(DigestObject *object, const ECCPUBLICKEYBLOB *key, const uint8_t *id,
              uint32_t id_len) {
  // IDLen keeps the full length even where UserID is cut: a 40-byte ID gives IDLen 40 with 32
  // bytes stored.
  object->IDLen = id_len;
  object->PubKeyLen = 2 * kSm2ValueSize;
  if (key != nullptr) {
    memcpy(object->PubKeyX, key->XCoordinate + kBlobValueAt, kSm2ValueSize);
    memcpy(object->PubKeyY, key->YCoordinate + kBlobValueAt, kSm2ValueSize);
  }
  SM3Init(&object->Sm3);
  // Without an ID there is no Z, whatever the key.
  if (id == nullptr || id_len == 0) return;
  memcpy(object->UserID, id, id_len < kDigestUserIdSize ? id_len : kDigestUserIdSize);
  SecretBytes<kSm2ValueSize> z;
  // Z covers the caller's whole id, not the cut copy in UserID. With no key the coordinates are
  // the zeros that DigestObject_Start left.
  Sm2Z_Compute(id, id_len, object->PubKeyX, object->PubKeyY, z.data());
  SM3Update(&object->Sm3, z.data(), static_cast<uint32_t>(z.size()));
}

void WipeStates(DigestObject *object) {
  Secret_Wipe(&object->Sm3, sizeof object->Sm3);
  Secret_Wipe(&object->Sha1, sizeof object->Sha1);
  Secret_Wipe(&object->Sha256, sizeof object->Sha256);
}

}  // namespace

uint32_t DigestAlg_Length(uint32_t alg_id) {
  for (const DigestAlg &alg : kDigestAlgs) {
    if (alg.alg_id == alg_id) return alg.length;
  }
  return 0;
}

int32_t DigestObject_Start(DigestObject *object, DEVHANDLE dev, uint32_t alg_id,
                           const ECCPUBLICKEYBLOB *key, const uint8_t *id, uint32_t id_len) {
  memset(object, 0, sizeof *object);
  object->AlgID = alg_id;
  object->Dev = dev;
  // An alg_id outside the table matches none of these tests and still gives 0; Feed and Finish are
  // what refuse it.
  if (alg_id == SGD_SM3) StartSm3(object, key, id, id_len);
  if (alg_id == SGD_SHA256) Sha256Init(&object->Sha256);
  if (alg_id == SGD_SHA1) return Sha1Init(&object->Sha1);
  return 0;
}

int32_t DigestObject_Feed(DigestObject *object, const uint8_t *data, uint32_t len) {
  switch (object->AlgID) {
    case SGD_SM3:
      SM3Update(&object->Sm3, data, len);
      return 0;
    case SGD_SHA1:
      return Sha1Update(&object->Sha1, data, len);
    case SGD_SHA256:
      Sha256Update(&object->Sha256, data, len);
      return 0;
    default:
      return kZqFail;
  }
}

uint32_t DigestObject_Finish(DigestObject *object, uint8_t out[kDigestMaxSize]) {
  const uint32_t length = DigestAlg_Length(object->AlgID);
  SecretBytes<kDigestMaxSize> digest;
  bool done = true;
  switch (object->AlgID) {
    case SGD_SM3:
      SM3Final(&object->Sm3, digest.data());
      break;
    case SGD_SHA1:
      done = Sha1Final(&object->Sha1, digest.data()) == 0;
      break;
    case SGD_SHA256:
      Sha256Final(digest.data(), &object->Sha256);
      break;
    default:
      done = false;
      break;
  }
  // The digest is built in a local buffer, so a failure leaves out and Delivered unchanged. SHA-1
  // fills 20 of the 32 bytes of out and leaves the other 12 alone.
  if (done) {
    memcpy(out, digest.data(), length);
    object->Delivered = 1;
    WipeStates(object);
  }
  return done ? length : 0;
}

int32_t DigestObject_RestartSha(DigestObject *object) {
  // SM3 is passed over because a fresh SM3Init would drop the Z that Start fed.
  if (object->AlgID == SGD_SHA256) Sha256Init(&object->Sha256);
  if (object->AlgID == SGD_SHA1) return Sha1Init(&object->Sha1);
  return 0;
}

HANDLE Digest_Register(const DigestObject &object) {
  return Handle_Create(kDigestHandle, &object, sizeof object);
}
