/*
 * Decides from one entry of the device directory whether an application number, and optionally a
 * name, is still valid. It selects the directory file, reads the entry's leading fields, then
 * tests bounds, use and name in that order. The rights are handed out only after every test has
 * passed.
 */
#include "services/applications/app_check.h"

#include <cstddef>
#include <cstring>

#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/record_file.h"

namespace {

// The part of an entry that the check looks at: InUse, CreateFileRights and AppName.
constexpr uint32_t kEntryUsed = offsetof(AppEntry, Reserved);

constexpr uint32_t EntryOffset(uint32_t index) {
  return offsetof(DevDirRecord, App) + index * sizeof(AppEntry);
}

}  // namespace

ULONG AppEntry_Check(DEVHANDLE dev, uint32_t app_number, const char *name, uint32_t *rights) {
  CardStep_SelectMf(dev);
  if (!CardStep_SelectEf(dev, kFidDevDir)) return SAR_FAIL;
  // Refusing 0 here keeps the subtraction below from wrapping; number 3 becomes index 2.
  if (app_number < 1 || app_number > kAppCount) return SAR_APPLICATION_NOT_EXISTS;
  const uint32_t index = app_number - 1;
  AppEntry entry;
  memset(&entry, 0, sizeof entry);
  uint32_t length = 0;
  const int32_t read = ZQ_ReadRecordPart(dev, kDevDirRecordLen, EntryOffset(index),
                                         RecordBytes(&entry), kEntryUsed, &length);
  if (read < 0) return SAR_FAIL;
  // A successful read is not enough: the index must also be below the entry count that the stored
  // length gives.
  if (read == kRecordPartOutside || index >= DevDir_AppCount(length)) {
    return SAR_APPLICATION_NOT_EXISTS;
  }
  if (Load32Le(entry.InUse) == 0) return SAR_APPLICATION_NOT_EXISTS;
  if (name != nullptr && !FieldText_Equals(entry.AppName, name)) {
    return SAR_APPLICATION_NOT_EXISTS;
  }
  if (rights != nullptr) *rights = Load32Le(entry.CreateFileRights);
  return SAR_OK;
}
