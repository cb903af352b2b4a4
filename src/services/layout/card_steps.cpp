#include "services/layout/card_steps.h"

#include "token/apdu_exchange.h"
#include "token/card_commands.h"

bool CardStep_Succeeded(int32_t result, uint16_t status) {
  return result >= 0 && status == kSwSuccess;
}

bool CardStep_SelectMf(DEVHANDLE dev) {
  uint16_t status = 0;
  const int32_t result = ZQ_SelectFile(dev, 0x00, 0x00, 0, nullptr, &status);
  return CardStep_Succeeded(result, status);
}

bool CardStep_SelectDf(DEVHANDLE dev, uint16_t fid) {
  const uint8_t data[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  uint16_t status = 0;
  const int32_t result = ZQ_SelectFile(dev, 0x01, 0x00, sizeof data, data, &status);
  return CardStep_Succeeded(result, status);
}

bool CardStep_SelectEf(DEVHANDLE dev, uint16_t fid) {
  const uint8_t data[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  uint16_t status = 0;
  const int32_t result = ZQ_SelectFile(dev, 0x02, 0x00, sizeof data, data, &status);
  return CardStep_Succeeded(result, status);
}

bool CardStep_CreateFile(DEVHANDLE dev, const CreateFileData &file) {
  uint16_t status = 0;
  const int32_t result = ZQ_CreateFile(dev, file.Type, file.Len, file.Data, &status);
  return CardStep_Succeeded(result, status);
}

bool CardStep_WriteDeviceKey(DEVHANDLE dev, const DeviceKeyRecord &record) {
  uint16_t status = 0;
  const int32_t result =
      ZQ_WriteKey(dev, 0x80, 0x01, 0x00, sizeof record, RecordBytes(&record), &status);
  return CardStep_Succeeded(result, status);
}
