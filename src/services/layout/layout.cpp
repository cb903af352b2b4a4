/*
 * Builds the control data for CREATE FILE, turns directory identifiers back into numbers, searches
 * the records and fills the key records. The file builders take a zeroed CreateFileData from Start
 * and set only the bytes that differ. The finders turn the stored record length into a count of
 * whole entries and walk just those, so a record has to be passed with the length it was read
 * with. Nothing here talks to the token or keeps state between calls.
 */
#include "services/layout/layout.h"

#include <algorithm>
#include <cstring>

#include "token/card_commands.h"

namespace {

// CREATE FILE types (P2).
constexpr uint8_t kTypeMf = 0x00;
constexpr uint8_t kTypeDf = 0x01;
constexpr uint8_t kTypeEf = 0x03;
constexpr uint8_t kTypeKeyFile = 0x0B;
constexpr uint8_t kTypeRsaPublic = 0x10;
constexpr uint8_t kTypeRsaPrivate = 0x11;
constexpr uint8_t kTypeSm2Public = 0x18;
constexpr uint8_t kTypeSm2Private = 0x19;

// The SM2 key files carry 01 where the RSA key files carry their size byte.
constexpr uint8_t kSm2KeyFileSize = 0x01;
// Private key files carry this byte at data offsets 3 and 6: 01 in a container, 00 in the MF.
constexpr uint8_t kPrivateInContainer = 0x01;
constexpr uint8_t kPrivateInMf = 0x00;

// Control data of Len bytes, zero but for the FID at its start.
CreateFileData Start(uint8_t type, uint8_t len, uint16_t fid) {
  CreateFileData file = {};
  file.Type = type;
  // At most 14, the size of Data: public key files use all of it with 0x0E, the other types less.
  file.Len = len;
  const FidBytes id = Fid_Bytes(fid);
  memcpy(file.Data, id.b, sizeof id.b);
  return file;
}

// Shared by application and container directories, which differ only in identifier and kind byte.
CreateFileData Directory(uint16_t fid, uint8_t kind) {
  CreateFileData file = Start(kTypeDf, 0x0D, fid);
  file.Data[2] = kind;
  file.Data[9] = 0x01;
  file.Data[12] = 0x0F;
  return file;
}

CreateFileData PublicKeyFile(uint8_t type, uint16_t fid, uint8_t size) {
  CreateFileData file = Start(type, 0x0E, fid);
  file.Data[2] = size;
  return file;
}

CreateFileData PrivateKeyFile(uint8_t type, uint16_t fid, uint8_t size, uint8_t home) {
  CreateFileData file = Start(type, 0x0A, fid);
  file.Data[2] = size;
  file.Data[3] = home;
  file.Data[6] = home;
  return file;
}

// The whole entries of the form within record_len bytes, at most what the struct holds.
uint32_t WholeEntries(const RecordForm &form, uint32_t record_len) {
  // Tested first because the subtraction below is unsigned and would wrap to a huge count.
  if (record_len < form.header) return 0;
  // An application record of 324 bytes gives (324 - 28) / 148 = 2 slots. The division drops a
  // partial entry at the end.
  return std::min((record_len - form.header) / form.entry, form.max_entries);
}

// Tells only whether a name can be searched for; the finders do the comparing. An empty name is
// refused because it would equal the empty name of a free slot.
bool NameMatches(const char *name) {
  return name != nullptr && name[0] != '\0';
}

bool ConFid_IsValid(uint32_t con_fid) {
  // For 0xDF23 this gives application number 2 and slot_plus_one 3, which is slot 2.
  const uint32_t app_number = (con_fid >> 4) & 0x0F;
  const uint32_t slot_plus_one = con_fid & 0x0F;
  // The high part is compared unmasked, so a wider value such as 0x1DF11 is refused too.
  return (con_fid >> 8) == 0xDF && app_number >= 1 && app_number <= kAppCount &&
         slot_plus_one >= 1 && slot_plus_one <= kConSlotMax;
}

}  // namespace

int32_t AppFid_Number(uint32_t app_fid) {
  // The low four bits alone would also accept other identifiers, such as 0xEF01, so the range is
  // tested first. 0xAD08 gives 8.
  if (app_fid < AppFid_Make(0) || app_fid > AppFid_Make(kAppCount - 1)) return -1;
  return static_cast<int32_t>(app_fid & 0x0F);
}

int32_t ConFid_AppNumber(uint32_t con_fid) {
  if (!ConFid_IsValid(con_fid)) return -1;
  return static_cast<int32_t>((con_fid >> 4) & 0x0F);
}

int32_t ConFid_Slot(uint32_t con_fid) {
  if (!ConFid_IsValid(con_fid)) return -1;
  return static_cast<int32_t>(con_fid & 0x0F) - 1;
}

CreateFileData CreateFileData_Mf() {
  CreateFileData file = Start(kTypeMf, 0x0B, kFidMf);
  file.Data[2] = 0x10;
  file.Data[7] = 0x08;
  return file;
}

CreateFileData CreateFileData_Ef(uint16_t fid, uint16_t size) {
  CreateFileData file = Start(kTypeEf, 0x0D, fid);
  // High byte first, unlike the numbers inside the records: 1536 is 0x0600 and is stored as 06 00.
  file.Data[2] = static_cast<uint8_t>(size >> 8);
  file.Data[3] = static_cast<uint8_t>(size);
  return file;
}

CreateFileData CreateFileData_DataFile(uint32_t index, uint32_t file_size) {
  // A file_size of 1000 declares 1064 bytes. The sum keeps 16 bits, so 65471 is the largest size
  // declared in full.
  return CreateFileData_Ef(DataFileFid(index), static_cast<uint16_t>(file_size + kDataFileExtra));
}

CreateFileData CreateFileData_AppDir(uint16_t app_fid) {
  return Directory(app_fid, 0xE8);
}

CreateFileData CreateFileData_AppKeyFile() {
  CreateFileData file = Start(kTypeKeyFile, 0x08, kFidAppKeyFile);
  file.Data[2] = 0x01;
  file.Data[4] = 0x01;
  file.Data[5] = 0x20;
  file.Data[7] = 0x0F;
  return file;
}

CreateFileData CreateFileData_ConDir(uint16_t con_fid) {
  return Directory(con_fid, 0x1C);
}

void CreateFileData_RootKeyFiles(CreateFileData files[kRootKeyFileCount]) {
  files[0] = PublicKeyFile(kTypeRsaPublic, kFidRootRsa1024Public, kRsaKeyFile1024);
  files[1] = PrivateKeyFile(kTypeRsaPrivate, kFidRootRsa1024Private, kRsaKeyFile1024, kPrivateInMf);
  files[2] = PublicKeyFile(kTypeRsaPublic, kFidRootRsa2048Public, kRsaKeyFile2048);
  files[3] = PrivateKeyFile(kTypeRsaPrivate, kFidRootRsa2048Private, kRsaKeyFile2048, kPrivateInMf);
  files[4] = PublicKeyFile(kTypeSm2Public, kFidRootSm2Public, kSm2KeyFileSize);
  files[5] = PrivateKeyFile(kTypeSm2Private, kFidRootSm2Private, kSm2KeyFileSize, kPrivateInMf);
}

CreateFileData CreateFileData_RsaPublic(uint16_t fid, uint8_t size) {
  return PublicKeyFile(kTypeRsaPublic, fid, size);
}

CreateFileData CreateFileData_RsaPrivate(uint16_t fid, uint8_t size) {
  return PrivateKeyFile(kTypeRsaPrivate, fid, size, kPrivateInContainer);
}

CreateFileData CreateFileData_Sm2Public(uint16_t fid) {
  return PublicKeyFile(kTypeSm2Public, fid, kSm2KeyFileSize);
}

CreateFileData CreateFileData_Sm2Private(uint16_t fid) {
  return PrivateKeyFile(kTypeSm2Private, fid, kSm2KeyFileSize, kPrivateInContainer);
}

uint32_t DevDir_AppCount(uint32_t record_len) {
  return WholeEntries(kDevDirForm, record_len);
}

uint32_t AppInfo_SlotCount(uint32_t record_len) {
  return WholeEntries(kAppInfoForm, record_len);
}

uint32_t InfData_EntryCount(uint32_t record_len) {
  return WholeEntries(kInfDataForm, record_len);
}

int32_t DevDir_FindApp(const DevDirRecord *record, uint32_t record_len, const char *name) {
  if (!NameMatches(name)) return -1;
  const uint32_t count = DevDir_AppCount(record_len);
  for (uint32_t i = 0; i < count; ++i) {
    const AppEntry &entry = record->App[i];
    // An entry marked free may still hold a name; it is passed over here, while DevDir_FindName
    // would return it.
    if (Load32Le(entry.InUse) != 0 && FieldText_Equals(entry.AppName, name)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t DevDir_FindName(const DevDirRecord *record, uint32_t record_len, const char *name) {
  if (!NameMatches(name)) return -1;
  const uint32_t count = DevDir_AppCount(record_len);
  for (uint32_t i = 0; i < count; ++i) {
    if (FieldText_Equals(record->App[i].AppName, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// The index found also fixes the directory of a new application: entry 2 belongs to 0xAD03.
int32_t DevDir_FindFree(const DevDirRecord *record, uint32_t record_len) {
  const uint32_t count = DevDir_AppCount(record_len);
  for (uint32_t i = 0; i < count; ++i) {
    if (Load32Le(record->App[i].InUse) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t AppInfo_FindCon(const AppInfoRecord *record, uint32_t record_len, const char *name) {
  if (!NameMatches(name)) return -1;
  const uint32_t count = AppInfo_SlotCount(record_len);
  for (uint32_t k = 0; k < count; ++k) {
    if (FieldText_Equals(record->Con[k].ConName, name)) return static_cast<int32_t>(k);
  }
  return -1;
}

int32_t AppInfo_FindFreeSlot(const AppInfoRecord *record, uint32_t record_len) {
  const uint32_t count = AppInfo_SlotCount(record_len);
  for (uint32_t k = 0; k < count; ++k) {
    // ConEntry has no in-use field, so the empty name marks a free slot. With a stored length of
    // 324 only 2 slots are looked at, and the answer is -1 when both are named, although the
    // buffer has room for 8.
    if (record->Con[k].ConName[0] == '\0') return static_cast<int32_t>(k);
  }
  return -1;
}

int32_t InfData_FindFile(const InfData *index, uint32_t record_len, const char *name) {
  if (!NameMatches(name)) return -1;
  const uint32_t count = InfData_EntryCount(record_len);
  for (uint32_t i = 0; i < count; ++i) {
    const InfDataEntry &entry = index->Entry[i];
    // FileExist decides, not FileAlloc: an entry whose data EF exists but has no registered file
    // is skipped.
    if (entry.FileExist != 0 && FieldText_Equals(entry.FileName, name)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void DeviceKeyRecord_Fill(DeviceKeyRecord *record, const char *key_text) {
  memset(record, 0, sizeof(*record));
  // strnlen stops at 16 bytes, so a longer text is cut and nothing beyond is read. A shorter one
  // keeps the zeros of the memset as padding.
  memcpy(record->Key, key_text, strnlen(key_text, sizeof(record->Key)));
}

// There is no memset here because the assignments cover all 16 bytes: 6 + 1 + 1 + 6 + 2. A field
// added to the record must be set here as well.
void UserPinRecord_Fill(UserPinRecord *record, uint32_t retry_count, const uint8_t card_pin[6]) {
  static const uint8_t kHeader[6] = {0x1F, 0x00, 0x1A, 0x01, 0x0F, 0x0F};
  memcpy(record->Header, kHeader, sizeof(kHeader));
  // A count of 10 is stored as 0x0A, but 256 would become 0.
  record->RetryCount = static_cast<uint8_t>(retry_count);
  record->Zero = 0x00;
  memcpy(record->CardPin, card_pin, sizeof(record->CardPin));
  record->Trailer[0] = 0xFF;
  record->Trailer[1] = 0xFF;
}

void AdminKeyRecord_Fill(AdminKeyRecord *record, uint8_t key_id, uint32_t retry_count,
                         const uint8_t admin_pin_key[16]) {
  // Zero and Zero2 get their value from this alone.
  memset(record, 0, sizeof(*record));
  record->Tag = 0x01;
  record->KeyId = key_id;
  record->RetryCount = static_cast<uint8_t>(retry_count);
  memcpy(record->Key, admin_pin_key, sizeof(record->Key));
}
