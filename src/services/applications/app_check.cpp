#include "services/applications/app_check.h"

#include "services/applications/app_records.h"
#include "services/layout/layout.h"

ULONG AppEntry_Check(DEVHANDLE dev, uint32_t app_number, uint32_t *rights) {
  DevDirRecord record;
  uint32_t length = 0;
  if (!DevDirRecord_Load(dev, &record, &length)) return SAR_FAIL;
  if (app_number < 1 || app_number > DevDir_AppCount(length)) return SAR_APPLICATION_NOT_EXISTS;
  const AppEntry &entry = record.App[app_number - 1];
  if (Load32Le(entry.InUse) == 0) return SAR_APPLICATION_NOT_EXISTS;
  if (rights != nullptr) *rights = Load32Le(entry.CreateFileRights);
  return SAR_OK;
}
