// The SM2 key-agreement exports: the sponsor's first step (a temporary pair of the token, kept
// behind an agreement handle) and second step (the agreement with the responder's keys), and the
// responder's single step. The chip computes the key from the container's exchange pair and the
// keys the host sends; the agreed 16 bytes become a session key.
#include <cstring>

#include "crypto/base/blobs.h"
#include "crypto/base/session_key.h"
#include "crypto/base/key_prologue.h"
#include "crypto/sm2/agreement.h"
#include "crypto/sm2/session_alg.h"
#include "crypto/sm2/sm2_card.h"
#include "platform/secret.h"
#include "services/export_frame.h"
#include "services/layout/card_steps.h"
#include "skf.h"
#include "token/log.h"

namespace {

// A temporary pair of the token, read whole; the chip keeps another in its place.
struct TempPair {
  // Both halves stay in the chip's wire form, so they go back to it without conversion.
  uint8_t pub[kSm2PublicLen];
  uint8_t priv[kSm2PrivateLen];
};

bool GenerateTempPair(DEVHANDLE dev, TempPair *pair) {
  uint32_t pub_len = 0;
  uint32_t priv_len = 0;
  return ZQ_TakeTempEccKeyPair(dev, pair->pub, &pub_len, pair->priv, &priv_len) == 0;
}

// The peer's two public keys as the token carries them.
struct PeerKeys {
  uint8_t pub[kSm2PublicLen];
  uint8_t temp_pub[kSm2PublicLen];
};

// The exports convert both keys before taking the lock, so the locked step works on this copy and
// does not read the caller's blobs again.
PeerKeys PeerKeysOf(const ECCPUBLICKEYBLOB &pub, const ECCPUBLICKEYBLOB &temp_pub) {
  PeerKeys keys;
  EccPublicBlob_ToWire(pub, keys.pub);
  EccPublicBlob_ToWire(temp_pub, keys.temp_pub);
  return keys;
}

// The agreed key behind a new session-key handle of alg on dev.
ULONG MakeSessionKey(ULONG alg, const uint8_t *key, DEVHANDLE dev, HANDLE *out) {
  const HANDLE made = SessionKey_Make(alg, key, kAgreedKeyLen, dev);
  if (made == nullptr) return SAR_FAIL;
  *out = made;
  return SAR_OK;
}

// Generates the pair, packs it with what the second step will need, and registers the handle
// before writing either output. A failure on the way leaves temp_blob and agreement as they were.
ULONG SponsorStartLocked(const ConTarget &target, ULONG alg, const BYTE *id, ULONG id_len,
                         ECCPUBLICKEYBLOB *temp_blob, HANDLE *agreement) {
  const DEVHANDLE dev = target.con.Dev;
  // The temporary pair is made in the MF; no PIN is asked.
  CardStep_SelectMf(dev);
  SecretValue<TempPair> pair;
  if (!GenerateTempPair(dev, &pair.value)) return SAR_FAIL;
  SecretValue<AgreementObject> object;
  // The directory identifiers and the device stand in for the container handle, which the second
  // step does not receive: SponsorFinishLocked finds the container again from them.
  object.value.AppFid = target.app_fid;
  object.value.ConFid = ConFid_Make(target.app_number, target.slot);
  object.value.AlgID = alg;
  // The export has limited id_len to 32, the size of UserID, and the copy below relies on that.
  object.value.IDLen = id_len;
  if (id_len > 0) memcpy(object.value.UserID, id, id_len);
  memcpy(object.value.TempPubKey, pair.value.pub, kSm2PublicLen);
  memcpy(object.value.TempPriKey, pair.value.priv, kSm2PrivateLen);
  object.value.Dev = dev;
  const HANDLE made = Agreement_Make(object.value);
  if (made == nullptr) return SAR_FAIL;
  EccPublicBlob_FromWire(pair.value.pub, temp_blob);
  *agreement = made;
  return SAR_OK;
}

// Returns to the sponsor's container, logs in, has the chip agree on the key and puts it behind a
// session-key handle. The agreement handle is not closed here; that stays with the caller.
ULONG SponsorFinishLocked(const AgreementObject &object, const PeerKeys &peer, const BYTE *id,
                          ULONG id_len, HANDLE *key_handle) {
  const DEVHANDLE dev = object.Dev;
  if (dev == nullptr) return SAR_INVALIDHANDLEERR;
  CardStep_SelectMf(dev);
  // The order matters: the application directory first, then the container inside it, because the
  // chip takes the static exchange pair from the container selected last.
  if (!CardStep_SelectDf(dev, object.AppFid) || !CardStep_SelectDf(dev, object.ConFid)) {
    return SAR_FAIL;
  }
  // The PIN of the application the object's directory names (Agreement_Get checked it).
  const uint32_t app_number = static_cast<uint32_t>(AppFid_Number(object.AppFid));
  const ULONG login = KeyPrologue_LoginPin(dev, app_number, kPinMapThenCache);
  if (login != SAR_OK) return login;
  // The fields are filled by position, the peer's static key before its temporary one. Both are
  // 64-byte arrays, so the compiler would not notice a swap.
  const AgreementInput in = {object.UserID, object.IDLen, object.TempPubKey, object.TempPriKey, id,
                             id_len,        peer.pub,     peer.temp_pub};
  SecretBytes<kAgreedKeyLen> key;
  uint32_t key_len = 0;
  if (ZQ_SponsorAgreeKey(dev, in, key.data(), &key_len) != 0) return SAR_FAIL;
  // The algorithm was checked by the first export and kept in the object; the second export takes
  // none.
  return MakeSessionKey(object.AlgID, key.data(), dev, key_handle);
}

// The ID pointers still point into the caller's buffers, which must stay valid until the locked
// call returns.
struct ResponderCall {
  ULONG alg;
  const BYTE *id;
  ULONG id_len;
  const BYTE *sponsor_id;
  ULONG sponsor_id_len;
};

// Does in one call what takes the sponsor two, so the temporary private key stays local and no
// agreement handle is made.
ULONG ResponderLocked(ConTarget *target, const ResponderCall &call, const PeerKeys &sponsor,
                      ECCPUBLICKEYBLOB *temp_blob, HANDLE *key_handle) {
  const ULONG loaded = ConTarget_Load(target);
  if (loaded != SAR_OK) return loaded;
  // The agreement command needs this directory selected. Generating the temporary pair in between
  // leaves the selection as it is.
  if (!ConTarget_SelectDir(*target)) return SAR_FAIL;
  const DEVHANDLE dev = target->con.Dev;
  SecretValue<TempPair> own;
  if (!GenerateTempPair(dev, &own.value)) return SAR_FAIL;
  const ULONG login = KeyPrologue_LoginPin(dev, target->app_number, kPinMapThenCache);
  if (login != SAR_OK) return login;
  // Here the responder is the own side and the sponsor the peer, the reverse of
  // SponsorFinishLocked.
  const AgreementInput in = {call.id,         call.id_len,         own.value.pub, own.value.priv,
                             call.sponsor_id, call.sponsor_id_len, sponsor.pub,   sponsor.temp_pub};
  SecretBytes<kAgreedKeyLen> key;
  uint32_t key_len = 0;
  if (ZQ_ResponderAgreeKey(dev, in, key.data(), &key_len) != 0) return SAR_FAIL;
  const ULONG made = MakeSessionKey(call.alg, key.data(), dev, key_handle);
  if (made != SAR_OK) return made;
  // Only now: a failed agreement leaves the caller's record as it was.
  EccPublicBlob_FromWire(own.value.pub, temp_blob);
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                  ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID,
                                                  ULONG ulIDLen, HANDLE *phAgreementHandle) {
  WriteLog("SKF_GenerateAgreementDataWithECC begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pbID == nullptr || !Sm2SessionAlg_Allowed(ulAlgId)) return SAR_INVALIDPARAMERR;
  // The ID has to fit the stored object, hence 32 bytes. A 40-byte ID is refused here, although
  // the responder's export takes up to 64.
  if (ulIDLen > kAgreementKeptIdMax || pTempECCPubKeyBlob == nullptr ||
      phAgreementHandle == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  return ExportFrame_Locked([&] {
    return SponsorStartLocked(target, ulAlgId, pbID, ulIDLen, pTempECCPubKeyBlob,
                              phAgreementHandle);
  });
}

extern "C" ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                        ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID,
                                        ULONG ulIDLen, HANDLE *phKeyHandle) {
  WriteLog("SKF_GenerateKeyWithECC begin");
  // Looked up by kind before the lock: no other handle, and no object out of shape, is taken as
  // an agreement.
  {
    SecretValue<AgreementObject> look;
    if (!Agreement_Get(hAgreementHandle, &look.value)) return SAR_INVALIDHANDLEERR;
  }
  if (pbID == nullptr) return SAR_INVALIDPARAMERR;
  if (ulIDLen > kAgreementIdMax || pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr ||
      phKeyHandle == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  const PeerKeys peer = PeerKeysOf(*pECCPubKeyBlob, *pTempECCPubKeyBlob);
  // Under the lock the object as it stands, checked again before it is used.
  return ExportFrame_Locked([&] {
    return Handle_Change<AgreementObject>(hAgreementHandle, [&](AgreementObject *object) -> ULONG {
      if (!Agreement_InShape(*object)) return SAR_INVALIDHANDLEERR;
      return SponsorFinishLocked(*object, peer, pbID, ulIDLen, phKeyHandle);
    });
  });
}

extern "C" ULONG SKF_GenerateAgreementDataAndKeyWithECC(
    HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pSponsorECCPubKeyBlob,
    ECCPUBLICKEYBLOB *pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID,
    ULONG ulIDLen, BYTE *pbSponsorID, ULONG ulSponsorIDLen, HANDLE *phKeyHandle) {
  WriteLog("SKF_GenerateAgreementDataAndKeyWithECC begin");
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (pbID == nullptr || pbSponsorID == nullptr) return SAR_INVALIDPARAMERR;
  if (!Sm2SessionAlg_Allowed(ulAlgId)) return SAR_INVALIDPARAMERR;
  // Two 64-byte IDs give the longest agreement command: 7 leading bytes, 128 of IDs and 192 of
  // keys, 327 in all, more than the 255 data bytes of a short command.
  if (ulIDLen > kAgreementIdMax || ulSponsorIDLen > kAgreementIdMax ||
      pSponsorECCPubKeyBlob == nullptr || pSponsorTempECCPubKeyBlob == nullptr ||
      pTempECCPubKeyBlob == nullptr || phKeyHandle == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  const PeerKeys sponsor = PeerKeysOf(*pSponsorECCPubKeyBlob, *pSponsorTempECCPubKeyBlob);
  const ResponderCall call = {ulAlgId, pbID, ulIDLen, pbSponsorID, ulSponsorIDLen};
  return ExportFrame_Locked(
      [&] { return ResponderLocked(&target, call, sponsor, pTempECCPubKeyBlob, phKeyHandle); });
}
