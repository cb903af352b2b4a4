#include "services/applications/app_handle.h"

#include <cstring>

namespace {

bool Record_Make(uint16_t app_fid, DEVHANDLE dev, const char *name, AppHandle *record) {
  memset(record, 0, sizeof *record);
  if (name == nullptr || FieldText_Store(record->AppName, name) != 0) return false;
  record->AppFid = app_fid;
  record->Dev = dev;
  return true;
}

}  // namespace

HAPPLICATION AppHandle_Make(uint16_t app_fid, DEVHANDLE dev, const char *name) {
  AppHandle record;
  if (!Record_Make(app_fid, dev, name, &record)) return nullptr;
  return Handle_Create(kApplicationHandle, &record, sizeof record);
}

bool AppHandle_Set(HAPPLICATION handle, uint16_t app_fid, DEVHANDLE dev, const char *name) {
  AppHandle record;
  // The record is built before the registry is touched, so a name that does not fit leaves the
  // live handle unchanged.
  if (!Record_Make(app_fid, dev, name, &record)) return false;
  return Handle_Update(handle, kApplicationHandle, &record, sizeof record) == 0;
}

bool AppHandle_Close(HAPPLICATION handle) {
  return Handle_Destroy(handle, kApplicationHandle) == 0;
}
