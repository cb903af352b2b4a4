#include "services/containers/con_handle.h"

#include <cstring>

namespace {

bool Record_Make(uint16_t con_fid, DEVHANDLE dev, const char *app_name, const char *name,
                 ConHandle *record) {
  // Zeroed first because the record is handed over as raw bytes: this sets Reserved to 0 and
  // leaves no stack content in padding.
  memset(record, 0, sizeof *record);
  if (name == nullptr || FieldText_Store(record->ConName, name) != 0) return false;
  if (app_name == nullptr || FieldText_Store(record->AppName, app_name) != 0) return false;
  record->ConFid = con_fid;
  record->Dev = dev;
  return true;
}

}  // namespace

HCONTAINER ConHandle_Make(uint16_t con_fid, DEVHANDLE dev, const char *app_name, const char *name) {
  ConHandle record;
  if (!Record_Make(con_fid, dev, app_name, name, &record)) return nullptr;
  return Handle_Create(kContainerHandle, &record, sizeof record);
}

bool ConHandle_Set(HCONTAINER handle, uint16_t con_fid, DEVHANDLE dev, const char *app_name,
                   const char *name) {
  ConHandle record;
  if (!Record_Make(con_fid, dev, app_name, name, &record)) return false;
  return Handle_Update(handle, kContainerHandle, &record, sizeof record) == 0;
}

bool ConHandle_Close(HCONTAINER handle) {
  return Handle_Destroy(handle, kContainerHandle) == 0;
}
