#include "services/applications/app_target.h"

#include <cstring>

#include "services/applications/app_check.h"
#include "services/layout/layout.h"

bool AppTarget_FromHandle(HAPPLICATION handle, AppTarget *target) {
  AppHandle app;
  if (!Handle_Get(handle, &app)) return false;
  const int32_t number = AppFid_Number(app.AppFid);
  if (number < 0) return false;
  target->dev = app.Dev;
  target->app_fid = static_cast<uint16_t>(app.AppFid);
  target->number = static_cast<uint32_t>(number);
  static_assert(sizeof target->name == sizeof app.AppName, "AppTarget");
  memcpy(target->name, app.AppName, sizeof target->name);
  // The record's name always ends within its field; the copy keeps that whatever it holds.
  target->name[sizeof target->name - 1] = '\0';
  return true;
}

ULONG AppTarget_Check(const AppTarget &target, uint32_t *rights) {
  // Passing the name catches an entry since taken by another application.
  return AppEntry_Check(target.dev, target.number, target.name, rights);
}
