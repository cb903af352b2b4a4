// The application exports: creating, listing, deleting, opening and closing applications. The
// device directory's eight entries name them; entry i owns the directory 0xAD01 + i.
#include <cstring>

#include "services/pins/access_state.h"
#include "services/applications/app_card.h"
#include "services/applications/app_handle.h"
#include "services/applications/app_records.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "services/name_list.h"
#include "services/pins/pin_rules.h"
#include "services/pins/shared_maps.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/log.h"

namespace {

constexpr size_t kAppNameMax = sizeof(AppEntry::AppName) - 1;
// The token keeps the low 8 bits of a retry count in its key file: only 1 to 255 mean the same
// there and in the record.
constexpr ULONG kRetryCountMax = 255;
constexpr uint32_t kAppListMax = NameList_Room(kAppCount, sizeof(AppEntry::AppName));

bool AppName_IsValid(const char *name) {
  if (name == nullptr) return false;
  const size_t len = strnlen(name, kAppNameMax + 1);
  return len > 0 && len <= kAppNameMax;
}

bool RetryCount_IsValid(ULONG count) {
  return count > 0 && count <= kRetryCountMax;
}

struct NewApp {
  const char *name;
  const char *admin_pin;
  ULONG admin_retry;
  const char *user_pin;
  ULONG user_retry;
  ULONG rights;
};

// The entry is taken in the device directory only after the application's directory is built.
ULONG CreateApplicationLocked(DEVHANDLE dev, const NewApp &app, uint16_t *app_fid) {
  DevDirRecord record;
  uint32_t length = 0;
  if (!DevDirRecord_Load(dev, &record, &length)) return SAR_FAIL;
  if (DevDir_FindName(&record, length, app.name) >= 0) return SAR_APPLICATION_EXISTS;
  const int32_t free_entry = DevDir_FindFree(&record, length);
  if (free_entry < 0) return SAR_NO_ROOM;
  AppEntry &entry = record.App[free_entry];
  Store32Le(entry.InUse, 1);
  Store32Le(entry.CreateFileRights, app.rights);
  FieldText_Store(entry.AppName, app.name);
  *app_fid = AppFid_Make(static_cast<uint32_t>(free_entry));
  if (ZQ_CreateApplication(dev, *app_fid, app.admin_pin, app.admin_retry, app.user_pin,
                           app.user_retry) != 0) {
    return SAR_FAIL;
  }
  if (!CardStep_SelectMf(dev) || !CardStep_SelectEf(dev, kFidDevDir) ||
      !DevDirRecord_Save(dev, &record, length)) {
    return SAR_FAIL;
  }
  ClearKeyInfo_ToMap();
  return SAR_OK;
}

// The names of the entries in use, each with its NUL, and the closing NUL.
uint32_t AppList_Make(const DevDirRecord &record, uint32_t length, char list[kAppListMax]) {
  uint32_t at = 0;
  const uint32_t count = DevDir_AppCount(length);
  for (uint32_t i = 0; i < count; ++i) {
    const AppEntry &entry = record.App[i];
    if (Load32Le(entry.InUse) != 0) NameList_Add(list, &at, entry.AppName);
  }
  return NameList_End(list, at);
}

ULONG EnumApplicationLocked(DEVHANDLE dev, LPSTR out, ULONG *pulSize) {
  DevDirRecord record;
  uint32_t length = 0;
  if (!DevDirRecord_Load(dev, &record, &length)) return SAR_FAIL;
  char list[kAppListMax];
  const uint32_t list_len = AppList_Make(record, length, list);
  return NameList_Answer(list, list_len, out, pulSize);
}

ULONG DeleteApplicationLocked(DEVHANDLE dev, const char *name) {
  DevDirRecord record;
  uint32_t length = 0;
  if (!DevDirRecord_Load(dev, &record, &length)) return SAR_FAIL;
  const int32_t found = DevDir_FindApp(&record, length, name);
  if (found < 0) return SAR_FAIL;
  // The directory stays on the token; the next creation in this entry wipes it.
  memset(&record.App[found], 0, sizeof(AppEntry));
  if (!DevDirRecord_Save(dev, &record, length)) return SAR_FAIL;
  ClearKeyInfo_ToMap();
  return SAR_OK;
}

ULONG OpenApplicationLocked(DEVHANDLE dev, const char *name, uint16_t *app_fid) {
  DevDirRecord record;
  uint32_t length = 0;
  if (!DevDirRecord_Load(dev, &record, &length)) return SAR_FAIL;
  const int32_t found = DevDir_FindApp(&record, length, name);
  if (found < 0) return SAR_APPLICATION_NOT_EXISTS;
  *app_fid = AppFid_Make(static_cast<uint32_t>(found));
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                       DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                       DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                       HAPPLICATION *phApplication) {
  WriteLog("SKF_CreateApplication begin, hDev=%p", hDev);
  if (!AppName_IsValid(szAppName)) return SAR_APPLICATION_NAME_INVALID;
  if (szAdminPin == nullptr || szUserPin == nullptr || phApplication == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  if (!PinText_LenInRange(szUserPin) || !AdminPinText_Passes(szAdminPin)) {
    return SAR_INVALIDPARAMERR;
  }
  if (!RetryCount_IsValid(dwAdminPinRetryCount) || !RetryCount_IsValid(dwUserPinRetryCount)) {
    return SAR_INVALIDPARAMERR;
  }
  if (!DevAuthState_IsDone(hDev)) return SAR_INVALIDHANDLEERR;
  // The handle is made first, so that a lack of memory leaves the token as it was; its
  // directory is given to it once the application stands, until then every export refuses it.
  HAPPLICATION handle = AppHandle_Make(0, hDev, szAppName);
  if (handle == nullptr) return SAR_FAIL;
  // Without the mutex the handle is closed below, as after a failed creation.
  const NewApp app = {szAppName, szAdminPin,          dwAdminPinRetryCount,
                      szUserPin, dwUserPinRetryCount, dwCreateFileRights};
  uint16_t app_fid = 0;
  const ULONG result =
      ExportFrame_Locked([&] { return CreateApplicationLocked(hDev, app, &app_fid); });
  WriteLogEnd("SKF_CreateApplication", result);
  if (result != SAR_OK || !AppHandle_Set(handle, app_fid, hDev, szAppName)) {
    AppHandle_Close(handle);
    return result != SAR_OK ? result : SAR_FAIL;
  }
  *phApplication = handle;
  return SAR_OK;
}

extern "C" ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize) {
  WriteLog("SKF_EnumApplication begin, hDev=%p", hDev);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  return ExportFrame_Locked([&] { return EnumApplicationLocked(hDev, szAppName, pulSize); });
}

extern "C" ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  WriteLog("SKF_DeleteApplication begin, hDev=%p", hDev);
  if (!AppName_IsValid(szAppName)) return SAR_APPLICATION_NAME_INVALID;
  if (!DevAuthState_IsDone(hDev)) return SAR_INVALIDHANDLEERR;
  const ULONG result = ExportFrame_Locked([&] { return DeleteApplicationLocked(hDev, szAppName); });
  return WriteLogEnd("SKF_DeleteApplication", result);
}

extern "C" ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication) {
  WriteLog("SKF_OpenApplication begin, hDev=%p", hDev);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (szAppName == nullptr) return SAR_APPLICATION_NAME_INVALID;
  if (phApplication == nullptr) return SAR_INVALIDPARAMERR;
  uint16_t app_fid = 0;
  const ULONG result =
      ExportFrame_Locked([&] { return OpenApplicationLocked(hDev, szAppName, &app_fid); });
  if (result != SAR_OK) return result;
  HAPPLICATION handle = AppHandle_Make(app_fid, hDev, szAppName);
  if (handle == nullptr) return SAR_FAIL;
  *phApplication = handle;
  return SAR_OK;
}

extern "C" ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  WriteLog("SKF_CloseApplication begin");
  return AppHandle_Close(hApplication) ? SAR_OK : SAR_INVALIDHANDLEERR;
}
