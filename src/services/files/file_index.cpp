/*
 * Reads a file index from the token into a FileArea, finds entries by name and writes the index
 * back. FileArea_Load comes first, since it sets the device, directory and length that the others
 * use. A failed lookup may replace the loaded index with the application directory's own, and
 * own_index records this for FileArea_Reenter.
 */
#include "services/files/file_index.h"

#include <cstring>

#include "services/layout/card_steps.h"
#include "services/files/data_files.h"
#include "services/devices/device_connect.h"
#include "token/record_file.h"

namespace {

// SELECT EF 0xEF02 of the DF selected now and read the index into area; a stored length that
// the index's form does not allow is a failed read.
bool ReadIndex(FileArea *area) {
  // FileArea_Find may read into the same area twice, so entries of the earlier index are cleared.
  memset(&area->index, 0, sizeof area->index);
  area->length = 0;
  return CardStep_SelectEf(area->dev, kFidInfData) &&
         ZQ_ReadRecordFile(area->dev, RecordBytes(&area->index), kInfDataLen, &area->length) == 0 &&
         RecordForm_Allows(kInfDataForm, area->length);
}

int32_t FindIn(const FileArea &area, const char *name) {
  return InfData_FindFile(&area.index, area.length, name);
}

}  // namespace

bool FileArea_SelectApp(DEVHANDLE dev, uint16_t app_fid) {
  CardStep_SelectMf(dev);
  return CardStep_SelectDf(dev, app_fid);
}

ULONG FileArea_Load(FileArea *area, DEVHANDLE dev, uint16_t app_fid) {
  area->dev = dev;
  area->app_fid = app_fid;
  area->own_index = false;
  ZQ_SelectFileDir(dev, bQIRM.load());
  return ReadIndex(area) ? SAR_OK : SAR_FAIL;
}

ULONG FileArea_Find(FileArea *area, const char *name, uint32_t *entry) {
  int32_t found = FindIn(*area, name);
  if (found < 0) {
    // Set before the steps that can fail, so FileArea_Reenter leaves the file area alone even
    // after SAR_FAIL.
    area->own_index = true;
    if (!FileArea_SelectApp(area->dev, area->app_fid) || !ReadIndex(area)) return SAR_FAIL;
    found = FindIn(*area, name);
  }
  if (found < 0) return SAR_FILE_NOT_EXIST;
  *entry = static_cast<uint32_t>(found);
  return SAR_OK;
}

void FileArea_Reenter(const FileArea &area) {
  if (!area.own_index) ZQ_SelectFileDir(area.dev, bQIRM.load());
}

bool FileArea_Write(const FileArea &area) {
  // A greater length would read past the end of index.
  if (area.length > kInfDataLen) return false;
  return ZQ_WriteRecordFile(area.dev, RecordBytes(&area.index),
                            static_cast<int32_t>(area.length)) == 0;
}

bool FileArea_Save(const FileArea &area) {
  return CardStep_SelectEf(area.dev, kFidInfData) && FileArea_Write(area);
}
