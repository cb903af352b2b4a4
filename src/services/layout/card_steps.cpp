/*
 * Wraps single token commands as functions that reduce the answer to true or false.
 */
#include "services/layout/card_steps.h"

#include "token/card_commands.h"

bool CardStep_SelectMf(DEVHANDLE dev) {
  return ZQ_SelectFile(dev, 0x00, 0x00, 0, nullptr).ok();
}

// SELECT with P1: 01 a DF, 02 an EF, by file identifier.
static bool SelectByFid(DEVHANDLE dev, uint8_t p1, uint16_t fid) {
  const FidBytes data = Fid_Bytes(fid);
  return ZQ_SelectFile(dev, p1, 0x00, sizeof data.b, data.b).ok();
}

bool CardStep_SelectDf(DEVHANDLE dev, uint16_t fid) {
  return SelectByFid(dev, 0x01, fid);
}

bool CardStep_SelectEf(DEVHANDLE dev, uint16_t fid) {
  return SelectByFid(dev, 0x02, fid);
}

bool CardStep_CreateFile(DEVHANDLE dev, const CreateFileData &file) {
  // Len limits what is sent, so the unused tail of Data stays out.
  return ZQ_CreateFile(dev, file.Type, file.Len, file.Data).ok();
}

bool CardStep_WriteDeviceKey(DEVHANDLE dev, const DeviceKeyRecord &record) {
  // sizeof record is 19, the 0x13 of the command; byte-array fields leave no padding.
  return ZQ_WriteKey(dev, 0x80, 0x01, 0x00, sizeof record, RecordBytes(&record)).ok();
}
