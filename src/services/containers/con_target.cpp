#include "services/containers/con_target.h"

#include "services/applications/app_check.h"
#include "services/applications/app_records.h"
#include "services/layout/card_steps.h"

bool ConTarget_FromHandle(HCONTAINER handle, ConTarget *target) {
  if (!Handle_Get(handle, &target->con) || target->con.Dev == nullptr) return false;
  const int32_t app_number = ConFid_AppNumber(target->con.ConFid);
  const int32_t slot = ConFid_Slot(target->con.ConFid);
  if (app_number < 0 || slot < 0) return false;
  target->app_number = static_cast<uint32_t>(app_number);
  target->app_fid = AppFid_Make(target->app_number - 1);
  target->slot = static_cast<uint32_t>(slot);
  target->length = 0;
  return true;
}

ULONG ConTarget_Load(ConTarget *target) {
  const DEVHANDLE dev = target->con.Dev;
  const ULONG app = AppEntry_Check(dev, target->app_number, target->con.AppName, nullptr);
  if (app != SAR_OK) return app;
  if (!AppInfoRecord_Load(dev, target->app_fid, &target->record, &target->length)) {
    return SAR_FAIL;
  }
  // Must come before the entry is touched: a shorter stored record has fewer slots than the handle
  // may name.
  if (target->slot >= AppInfo_SlotCount(target->length)) return SAR_INVALIDHANDLEERR;
  const ConEntry &entry = target->record.Con[target->slot];
  if (entry.ConName[0] == '\0' || !FieldText_Equals(entry.ConName, target->con.ConName)) {
    return SAR_INVALIDHANDLEERR;
  }
  return SAR_OK;
}

ConEntry &ConTarget_Entry(ConTarget *target) {
  // A reference into target, so changes made through it are what ConTarget_SaveRecord writes.
  return target->record.Con[target->slot];
}

bool ConTarget_SelectDir(const ConTarget &target) {
  return CardStep_SelectDf(target.con.Dev, static_cast<uint16_t>(target.con.ConFid));
}

bool ConTarget_SaveRecord(const ConTarget &target) {
  const DEVHANDLE dev = target.con.Dev;
  // Starts again from the MF because the container directory may be current by now; a failed
  // SELECT stops the chain before anything is written.
  return CardStep_SelectMf(dev) && CardStep_SelectDf(dev, target.app_fid) &&
         AppInfoRecord_Save(dev, &target.record, target.length);
}
