#include "services/applications/app_handle.h"

#include "services/handles.h"
#include "services/layout/layout.h"

HAPPLICATION AppHandle_Make(uint16_t app_fid, DEVHANDLE dev) {
  void *object = Handle_Create(kApplicationHandle, sizeof(AppHandle));
  if (object == nullptr) return nullptr;
  AppHandle *app = static_cast<AppHandle *>(object);
  app->AppFid = app_fid;
  app->Reserved = 0;
  app->Dev = dev;
  return object;
}

bool AppHandle_Get(HAPPLICATION handle, AppHandle *out) {
  return Handle_Read(handle, kApplicationHandle, out, sizeof(AppHandle)) == 0;
}

bool AppHandle_GetNumbered(HAPPLICATION handle, AppHandle *out, uint32_t *app_number) {
  if (!AppHandle_Get(handle, out)) return false;
  const int32_t number = AppFid_Number(out->AppFid);
  if (number < 0) return false;
  *app_number = static_cast<uint32_t>(number);
  return true;
}

bool AppHandle_Close(HAPPLICATION handle) {
  return Handle_Destroy(handle, kApplicationHandle) == 0;
}
