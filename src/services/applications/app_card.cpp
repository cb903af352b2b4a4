#include "services/applications/app_card.h"

#include <cstring>

#include "platform/secret.h"
#include "services/applications/app_records.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "services/pins/pin_commands.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/card_pin.h"
#include "token/record_file.h"

namespace {

// WRITE KEY 80 D4 00 14 (P2: the key file 0014) with a record of the application's key file.
template <typename Record>
bool WriteAppKey(DEVHANDLE dev, const Record &record) {
  return ZQ_WriteKey(dev, 0x80, 0x00, 0x14, sizeof record, RecordBytes(&record)).ok();
}

// A directory that answers its SELECT is left from a deleted application or an earlier attempt:
// it is wiped, which the chip allows only after the configured key. Otherwise it is created.
bool MakeAppDir(DEVHANDLE dev, uint16_t app_fid) {
  if (CardStep_SelectDf(dev, app_fid)) {
    if (ZQ_AuthDir(dev) != 0) return false;
    return ZQ_EraseDir(dev).ok();
  }
  return CardStep_CreateFile(dev, CreateFileData_AppDir(app_fid));
}

// The new EFs are left selected by their creation: each record goes straight in.
bool MakeAppInfo(DEVHANDLE dev, uint32_t slots, uint32_t admin_retry, uint32_t user_retry) {
  if (!CardStep_CreateFile(dev, CreateFileData_Ef(kFidAppInfo, kAppInfoEfSize))) return false;
  AppInfoRecord record;
  memset(&record, 0, sizeof record);
  Store32Le(record.AdminMaxRetry, admin_retry);
  Store32Le(record.AdminRemainRetry, admin_retry);
  Store32Le(record.UserMaxRetry, user_retry);
  Store32Le(record.UserRemainRetry, user_retry);
  const int32_t length = static_cast<int32_t>(AppInfoRecord_Len(slots));
  return ZQ_WriteRecordFile(dev, RecordBytes(&record), length) == 0;
}

bool MakeFileIndex(DEVHANDLE dev) {
  if (!CardStep_CreateFile(dev, CreateFileData_Ef(kFidInfData, kInfDataEfSize))) return false;
  InfData index;
  memset(&index, 0, sizeof index);
  return ZQ_WriteRecordFile(dev, RecordBytes(&index), kInfDataLen) == 0;
}

bool WriteUserPin(DEVHANDLE dev, const char *user_pin, uint32_t user_retry) {
  SecretBytes<kCardPinSize + 1> card_pin;
  Pin_ToCardPin(user_pin, card_pin.data());
  SecretValue<UserPinRecord> record;
  UserPinRecord_Fill(&record.value, user_retry, card_pin.data());
  return WriteAppKey(dev, record.value);
}

// The administrator key goes in twice: as key 1A and as key 01, which the PIN commands rewrite.
bool WriteAdminKeys(DEVHANDLE dev, const char *admin_pin, uint32_t admin_retry) {
  SecretBytes<kAdminPinKeySize> key;
  AdminPinKey_Make(admin_pin, key.data());
  SecretValue<AdminKeyRecord> record;
  AdminKeyRecord_Fill(&record.value, kAdminKeyIdCreation, admin_retry, key.data());
  if (!WriteAppKey(dev, record.value)) return false;
  AdminKeyRecord_Fill(&record.value, kAdminKeyIdPin, admin_retry, key.data());
  return WriteAppKey(dev, record.value);
}

}  // namespace

int32_t ZQ_CreateApplication(DEVHANDLE dev, uint16_t app_fid, const char *admin_pin,
                             uint32_t admin_retry, const char *user_pin, uint32_t user_retry) {
  // The configured key's answer only decides the record's container places.
  const uint32_t slots = ZQ_AuthDir(dev) == 0 ? kConSlotsAuthenticated : kConSlotsRefused;
  const bool made = MakeAppDir(dev, app_fid) && MakeAppInfo(dev, slots, admin_retry, user_retry) &&
                    MakeFileIndex(dev) && CardStep_CreateFile(dev, CreateFileData_AppKeyFile()) &&
                    WriteUserPin(dev, user_pin, user_retry) &&
                    WriteAdminKeys(dev, admin_pin, admin_retry);
  return made ? 0 : -1;
}
