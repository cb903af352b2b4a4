// The container exports: creating, deleting, opening, closing and listing the containers of an
// application and reporting their type. Slot k of application number n owns the directory
// 0xDF11 + 16 * (n - 1) + k; its ConEntry in the application record carries the name, the key
// type and the presence flags.
#include <cstring>

#include "services/applications/app_records.h"
#include "services/applications/app_target.h"
#include "services/layout/card_steps.h"
#include "services/containers/con_card.h"
#include "services/containers/con_handle.h"
#include "services/containers/con_target.h"
#include "services/layout/layout.h"
#include "services/name_list.h"
#include "services/access/rights_check.h"
#include "services/pins/shared_maps.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/log.h"

namespace {

constexpr size_t kConNameMax = sizeof(ConEntry::ConName) - 1;
constexpr uint32_t kConListMax = NameList_Room(kConSlotMax, sizeof(ConEntry::ConName));

// A live application handle with a device.
bool AppTarget_WithDevice(HAPPLICATION handle, AppTarget *target) {
  return AppTarget_FromHandle(handle, target) && target->dev != nullptr;
}

bool ConName_IsValid(const char *name) {
  const size_t len = strnlen(name, kConNameMax + 1);
  return len > 0 && len <= kConNameMax;
}

// The application record of a live application: its entry must still be in use. DF AD0n is
// current afterwards with its EF 0xEF01 selected.
ULONG LoadAppRecord(const AppTarget &app, AppInfoRecord *record, uint32_t *length) {
  const ULONG exists = AppTarget_Check(app, nullptr);
  if (exists != SAR_OK) return exists;
  return AppInfoRecord_Load(app.dev, app.app_fid, record, length) ? SAR_OK : SAR_FAIL;
}

// Creation and deletion: the application's entry must be in use and its create rights met, with
// its directory selected for the PIN checks; then the record is read.
ULONG LoadForChange(const AppTarget &app, AppInfoRecord *record, uint32_t *length) {
  uint32_t rights = 0;
  const ULONG exists = AppTarget_Check(app, &rights);
  if (exists != SAR_OK) return exists;
  if (!CardStep_SelectDf(app.dev, app.app_fid)) return SAR_FAIL;
  const ULONG allowed = Rights_Check(app.dev, app.number, rights);
  if (allowed != SAR_OK) return allowed;
  return AppInfoRecord_Load(app.dev, app.app_fid, record, length) ? SAR_OK : SAR_FAIL;
}

// The directory is built before the slot is written, so that a failure leaves the slot free.
ULONG CreateContainerLocked(const AppTarget &app, const char *name, uint16_t *con_fid) {
  AppInfoRecord record;
  uint32_t length = 0;
  const ULONG loaded = LoadForChange(app, &record, &length);
  if (loaded != SAR_OK) return loaded;
  if (AppInfo_FindCon(&record, length, name) >= 0) return SAR_FILE_ALREADY_EXIST;
  const int32_t slot = AppInfo_FindFreeSlot(&record, length);
  if (slot < 0) return SAR_FAIL;
  // A free slot may still carry flags or a key type from before: the new container starts clean.
  ConEntry &entry = record.Con[slot];
  memset(&entry, 0, sizeof entry);
  FieldText_Store(entry.ConName, name);
  *con_fid = ConFid_Make(app.number, static_cast<uint32_t>(slot));
  if (ZQ_CreateContainer(app.dev, *con_fid) != 0) return SAR_FAIL;
  if (!CardStep_SelectMf(app.dev) || !CardStep_SelectDf(app.dev, app.app_fid) ||
      !AppInfoRecord_Save(app.dev, &record, length)) {
    return SAR_FAIL;
  }
  ClearKeyInfo_ToMap();
  return SAR_OK;
}

// The directory stays on the token; the next creation in the slot wipes it.
ULONG DeleteContainerLocked(const AppTarget &app, const char *name) {
  AppInfoRecord record;
  uint32_t length = 0;
  const ULONG loaded = LoadForChange(app, &record, &length);
  if (loaded != SAR_OK) return loaded;
  const int32_t slot = AppInfo_FindCon(&record, length, name);
  if (slot < 0) return SAR_FAIL;
  memset(&record.Con[slot], 0, sizeof(ConEntry));
  if (!AppInfoRecord_Write(app.dev, &record, length)) return SAR_FAIL;
  ClearKeyInfo_ToMap();
  return SAR_OK;
}

ULONG OpenContainerLocked(const AppTarget &app, const char *name, uint16_t *con_fid) {
  AppInfoRecord record;
  uint32_t length = 0;
  const ULONG loaded = LoadAppRecord(app, &record, &length);
  if (loaded != SAR_OK) return loaded;
  const int32_t slot = AppInfo_FindCon(&record, length, name);
  if (slot < 0) return SAR_FAIL;
  *con_fid = ConFid_Make(app.number, static_cast<uint32_t>(slot));
  return SAR_OK;
}

// The names of the slots in use, each with its NUL, and the closing NUL.
uint32_t ConList_Make(const AppInfoRecord &record, uint32_t length, char list[kConListMax]) {
  uint32_t at = 0;
  const uint32_t count = AppInfo_SlotCount(length);
  for (uint32_t k = 0; k < count; ++k) NameList_Add(list, &at, record.Con[k].ConName);
  return NameList_End(list, at);
}

ULONG EnumContainerLocked(const AppTarget &app, LPSTR out, ULONG *pulSize) {
  AppInfoRecord record;
  uint32_t length = 0;
  const ULONG loaded = LoadAppRecord(app, &record, &length);
  if (loaded != SAR_OK) return loaded;
  char list[kConListMax];
  const uint32_t list_len = ConList_Make(record, length, list);
  return NameList_Answer(list, list_len, out, pulSize);
}

// What the key type alone says: 0 no key pair, 1 RSA, 2 SM2 (and any other stored value).
ULONG KeyKind(uint32_t key_type) {
  if (key_type == kKeyTypeNone) return SKF_CONTAINER_TYPE_EMPTY;
  if (key_type == kKeyTypeRsa1024 || key_type == kKeyTypeRsa2048) return SKF_CONTAINER_TYPE_RSA;
  return SKF_CONTAINER_TYPE_ECC;
}

// The container counts as typed once one usage has both its key pair and its certificate.
ULONG ContainerType(const ConEntry &entry) {
  const bool enc = Load32Le(entry.EncCertPresent) != 0 && Load32Le(entry.EncKeyPresent) != 0;
  const bool sign = Load32Le(entry.SignCertPresent) != 0 && Load32Le(entry.SignKeyPresent) != 0;
  if (!enc && !sign) return SKF_CONTAINER_TYPE_EMPTY;
  return KeyKind(Load32Le(entry.KeyType));
}

using EntryReport = ULONG (*)(const ConEntry &entry);

ULONG PropertyOf(const ConEntry &entry) {
  return KeyKind(Load32Le(entry.KeyType));
}

ULONG ReportContainer(HCONTAINER hContainer, ULONG *out, EntryReport report) {
  ConTarget target;
  if (!ConTarget_FromHandle(hContainer, &target)) return SAR_INVALIDHANDLEERR;
  if (out == nullptr) return SAR_INVALIDPARAMERR;
  const ULONG result = ExportFrame_Locked([&] { return ConTarget_Load(&target); });
  if (result != SAR_OK) return result;
  *out = report(ConTarget_Entry(&target));
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     HCONTAINER *phContainer) {
  WriteLog("SKF_CreateContainer begin");
  if (szContainerName == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
  if (!ConName_IsValid(szContainerName)) return SAR_NAMELENERR;
  AppTarget app;
  if (!AppTarget_WithDevice(hApplication, &app)) return SAR_INVALIDHANDLEERR;
  // The handle is made first, so that a lack of memory leaves the token as it was; its
  // directory is given to it once the container stands, until then every export refuses it.
  HCONTAINER handle = ConHandle_Make(0, app.dev, app.name, szContainerName);
  if (handle == nullptr) return SAR_FAIL;
  // Without the mutex the handle is closed below, as after a failed creation.
  uint16_t con_fid = 0;
  const ULONG result =
      ExportFrame_Locked([&] { return CreateContainerLocked(app, szContainerName, &con_fid); });
  WriteLogEnd("SKF_CreateContainer", result);
  if (result != SAR_OK || !ConHandle_Set(handle, con_fid, app.dev, app.name, szContainerName)) {
    ConHandle_Close(handle);
    return result != SAR_OK ? result : SAR_FAIL;
  }
  *phContainer = handle;
  return SAR_OK;
}

extern "C" ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  WriteLog("SKF_DeleteContainer begin");
  AppTarget app;
  if (!AppTarget_WithDevice(hApplication, &app)) return SAR_INVALIDHANDLEERR;
  if (szContainerName == nullptr) return SAR_INVALIDPARAMERR;
  if (!ConName_IsValid(szContainerName)) return SAR_NAMELENERR;
  const ULONG result =
      ExportFrame_Locked([&] { return DeleteContainerLocked(app, szContainerName); });
  return WriteLogEnd("SKF_DeleteContainer", result);
}

extern "C" ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   HCONTAINER *phContainer) {
  WriteLog("SKF_OpenContainer begin");
  AppTarget app;
  if (!AppTarget_WithDevice(hApplication, &app)) return SAR_INVALIDHANDLEERR;
  if (szContainerName == nullptr) return SAR_INVALIDPARAMERR;
  if (!ConName_IsValid(szContainerName)) return SAR_NAMELENERR;
  if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
  uint16_t con_fid = 0;
  const ULONG result =
      ExportFrame_Locked([&] { return OpenContainerLocked(app, szContainerName, &con_fid); });
  if (result != SAR_OK) return result;
  HCONTAINER handle = ConHandle_Make(con_fid, app.dev, app.name, szContainerName);
  if (handle == nullptr) return SAR_FAIL;
  *phContainer = handle;
  return SAR_OK;
}

extern "C" ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  WriteLog("SKF_CloseContainer begin");
  return ConHandle_Close(hContainer) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

extern "C" ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   ULONG *pulSize) {
  WriteLog("SKF_EnumContainer begin");
  AppTarget app;
  if (!AppTarget_WithDevice(hApplication, &app)) return SAR_INVALIDHANDLEERR;
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return EnumContainerLocked(app, szContainerName, pulSize); });
}

// Both spellings of the export run this one routine.
static ULONG GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType) {
  WriteLog("SKF_GetContianerType begin");
  return ReportContainer(hContainer, pulContainerType, ContainerType);
}

extern "C" ULONG SKF_GetContianerType(HCONTAINER hContainer, ULONG *pulContainerType) {
  return GetContainerType(hContainer, pulContainerType);
}

extern "C" ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType) {
  return GetContainerType(hContainer, pulContainerType);
}

extern "C" ULONG SKF_GetContianerProperty(HCONTAINER hContainer, ULONG *pulConProperty) {
  WriteLog("SKF_GetContianerProperty begin");
  return ReportContainer(hContainer, pulConProperty, PropertyOf);
}
