#include "crypto/sm2/agreement.h"

#include <cstring>

#include "platform/secret.h"
#include "services/layout/layout.h"
#include "token/apdu_exchange.h"
#include "token/apdu_writer.h"
#include "token/zq_result.h"

namespace {

// P1 0A and P2 0B name the exchange key files of the selected container: the own static pair.
constexpr ApduHeader kAgreeHeader = {0x80, 0x42, 0x0A, 0x0B};
constexpr uint8_t kAgreeTag = 0x01;
constexpr uint8_t kRoleSponsor = 0x00;
constexpr uint8_t kRoleResponder = 0x01;
// The leading bytes: the tag, the two ID lengths, the role and the key length.
constexpr uint32_t kAgreeLeadLen = 7;
// The keys behind the IDs: the peer's temporary and static public keys, the own temporary X and d.
constexpr uint32_t kAgreeKeysLen = 2 * kSm2PublicLen + kSm2PublicLen / 2 + kSm2PrivateLen;

bool IdFits(const uint8_t *id, uint32_t len) {
  return len <= kAgreementIdMax && (id != nullptr || len == 0);
}

bool InputFits(const AgreementInput &in) {
  return IdFits(in.own_id, in.own_id_len) && IdFits(in.peer_id, in.peer_id_len) &&
         in.own_temp_pub != nullptr && in.own_temp_priv != nullptr && in.peer_pub != nullptr &&
         in.peer_temp_pub != nullptr;
}

void PutLength(ApduWriter *command, uint32_t len) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  command->Data(bytes, sizeof bytes);
}

int32_t AgreeKey(DEVHANDLE dev, uint8_t role, const AgreementInput &in, uint8_t *key,
                 uint32_t *len) {
  if (!InputFits(in)) return kZqFail;
  const uint32_t lc = kAgreeLeadLen + in.own_id_len + in.peer_id_len + kAgreeKeysLen;
  ApduWriter command(kAgreeHeader, ApduForm::kExtended, lc);
  command.Data(&kAgreeTag, 1);
  PutLength(&command, in.own_id_len);
  PutLength(&command, in.peer_id_len);
  const uint8_t tail[2] = {role, static_cast<uint8_t>(kAgreedKeyLen)};
  command.Data(tail, sizeof tail);
  if (in.own_id_len > 0) command.Data(in.own_id, in.own_id_len);
  if (in.peer_id_len > 0) command.Data(in.peer_id, in.peer_id_len);
  command.Data(in.peer_temp_pub, kSm2PublicLen);
  command.Data(in.peer_pub, kSm2PublicLen);
  command.Data(in.own_temp_pub, kSm2PublicLen / 2);
  command.Data(in.own_temp_priv, kSm2PrivateLen);
  SecretBytes<kAgreedKeyLen> answer;
  if (!Card_Send(dev, command, Answer::Exactly(answer.data(), answer.size())).ok()) return kZqFail;
  if (key != nullptr) memcpy(key, answer.data(), kAgreedKeyLen);
  *len = kAgreedKeyLen;
  return 0;
}

}  // namespace

HANDLE Agreement_Make(const AgreementObject &object) {
  return Handle_Create(kAgreementHandle, &object, sizeof object);
}

bool Agreement_InShape(const AgreementObject &object) {
  return object.IDLen <= kAgreementKeptIdMax && AppFid_Number(object.AppFid) >= 0;
}

bool Agreement_Get(HANDLE handle, AgreementObject *out) {
  SecretValue<AgreementObject> object;
  if (!Handle_Get(handle, &object.value) || !Agreement_InShape(object.value)) return false;
  *out = object.value;
  return true;
}

int32_t ZQ_SponsorAgreeKey(DEVHANDLE dev, const AgreementInput &in, uint8_t *key, uint32_t *len) {
  return AgreeKey(dev, kRoleSponsor, in, key, len);
}

int32_t ZQ_ResponderAgreeKey(DEVHANDLE dev, const AgreementInput &in, uint8_t *key, uint32_t *len) {
  return AgreeKey(dev, kRoleResponder, in, key, len);
}
