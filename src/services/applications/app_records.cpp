/*
 * Loads select the file from the MF down, read into a zeroed record and accept it only if its
 * length is allowed. Writes go to a selected file with the length the caller passes.
 */
#include "services/applications/app_records.h"

#include <cstring>

#include "services/layout/card_steps.h"
#include "token/record_file.h"

namespace {

// A stored length that the record's form does not allow is a failed read.
template <typename Record>
bool ReadRecord(DEVHANDLE dev, const RecordForm &form, Record *record, uint32_t *length) {
  // Fields beyond a shorter stored record therefore read as zero.
  memset(record, 0, sizeof *record);
  *length = 0;
  return ZQ_ReadRecordFile(dev, RecordBytes(record), sizeof *record, length) == 0 &&
         RecordForm_Allows(form, *length);
}

template <typename Record>
bool WriteRecord(DEVHANDLE dev, const Record *record, uint32_t length) {
  // The bound stops a read past the record and keeps the cast to a signed length in range.
  if (length > sizeof *record) return false;
  return ZQ_WriteRecordFile(dev, RecordBytes(record), static_cast<int32_t>(length)) == 0;
}

}  // namespace

bool DevDirRecord_Load(DEVHANDLE dev, DevDirRecord *record, uint32_t *length) {
  CardStep_SelectMf(dev);
  return CardStep_SelectEf(dev, kFidDevDir) && ReadRecord(dev, kDevDirForm, record, length);
}

// Nothing is selected here: after building an application's directory, the caller must select the
// MF and its EF again.
bool DevDirRecord_Save(DEVHANDLE dev, const DevDirRecord *record, uint32_t length) {
  return WriteRecord(dev, record, length);
}

bool AppInfoRecord_Load(DEVHANDLE dev, uint16_t app_fid, AppInfoRecord *record, uint32_t *length) {
  CardStep_SelectMf(dev);
  return CardStep_SelectDf(dev, app_fid) && CardStep_SelectEf(dev, kFidAppInfo) &&
         ReadRecord(dev, kAppInfoForm, record, length);
}

bool AppInfoRecord_Save(DEVHANDLE dev, const AppInfoRecord *record, uint32_t length) {
  // The device directory has the same EF number, so the application's directory must be current,
  // or that record would be overwritten.
  return CardStep_SelectEf(dev, kFidAppInfo) && AppInfoRecord_Write(dev, record, length);
}

bool AppInfoRecord_Write(DEVHANDLE dev, const AppInfoRecord *record, uint32_t length) {
  return WriteRecord(dev, record, length);
}
