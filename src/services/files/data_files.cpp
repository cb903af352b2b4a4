#include "services/files/data_files.h"

#include <algorithm>
#include <cstdlib>

#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/apdu_exchange.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/record_file.h"

namespace {

constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwUnknownInstruction = 0x6D00;
// READ BINARY and UPDATE BINARY carry the offset in P1 and P2.
constexpr uint64_t kBinaryOffsetEnd = 0x10000;
constexpr uint32_t kDataFileMaxEf = 0xFFFF;

// The data of DELETE FILE and the FID of SELECT: the data EF's identifier, high byte first.
struct FidBytes {
  uint8_t b[2];
};

FidBytes DataFid(uint32_t index) {
  const uint16_t fid = DataFileFid(index);
  return {{static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)}};
}

bool RangeFits(uint32_t offset, uint32_t length) {
  return static_cast<uint64_t>(offset) + length <= kBinaryOffsetEnd;
}

// One piece at offset: READ BINARY into out or UPDATE BINARY from data.
bool ReadPiece(DEVHANDLE dev, uint32_t offset, uint32_t piece, uint8_t *out) {
  uint16_t status = 0;
  const int32_t n =
      ZQ_ReadBinary(dev, 0x00, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                    nullptr, static_cast<uint8_t>(piece), out, piece, &status);
  return CardStep_Succeeded(n, status) && static_cast<uint32_t>(n) == piece;
}

bool WritePiece(DEVHANDLE dev, uint32_t offset, uint32_t piece, const uint8_t *data) {
  uint16_t status = 0;
  const int32_t n = ZQ_UpdateBinary(dev, 0x00, static_cast<uint8_t>(offset >> 8),
                                    static_cast<uint8_t>(offset), piece, data, &status);
  return CardStep_Succeeded(n, status);
}

}  // namespace

int32_t ZQ_SelectFileDir(DEVHANDLE dev, uint8_t qirm) {
  if (qirm != 1) return 0;
  const uint8_t data[2] = {static_cast<uint8_t>(kFidDfea >> 8), static_cast<uint8_t>(kFidDfea)};
  uint16_t status = 0;
  ZQ_SelectFile(dev, 0x01, 0x00, sizeof data, data, &status);
  return 0;
}

int32_t ZQ_CreateDataFile(DEVHANDLE dev, uint32_t index, uint32_t size) {
  if (size > kDataFileMaxEf - kDataFileExtra) return -1;
  if (ZQ_AuthDir(dev) != 0) return -1;
  return CardStep_CreateFile(dev, CreateFileData_DataFile(index, size)) ? 0 : -1;
}

int32_t ZQ_DeleteDataFile(DEVHANDLE dev, uint32_t index) {
  if (ZQ_AuthDir(dev) != 0) return -1;
  const FidBytes fid = DataFid(index);
  uint16_t status = 0;
  const int32_t n = ZQ_DeleteFile(dev, sizeof fid.b, fid.b, &status);
  if (n < 0) return -1;
  if (status == kSwSuccess || status == kSwFileNotFound) return 0;
  return status == kSwUnknownInstruction ? kDataFileKept : -1;
}

int32_t ZQ_ReadDataFile(DEVHANDLE dev, uint32_t index, uint32_t offset, uint32_t length,
                        uint8_t *buffer, uint32_t *count) {
  *count = 0;
  if (length == 0) return 0;
  if (buffer == nullptr || !RangeFits(offset, length)) return -1;
  if (!CardStep_SelectEf(dev, DataFileFid(index))) return -1;
  while (*count < length) {
    const uint32_t piece = std::min(length - *count, kRecordPiece);
    if (!ReadPiece(dev, offset + *count, piece, buffer + *count)) return -1;
    *count += piece;
  }
  return 0;
}

int32_t ZQ_WriteDataFile(DEVHANDLE dev, uint32_t index, uint32_t offset, const uint8_t *data,
                         uint32_t length, uint32_t *count) {
  *count = 0;
  if (length == 0) return 0;
  if (data == nullptr || !RangeFits(offset, length)) return -1;
  if (!CardStep_SelectEf(dev, DataFileFid(index))) return -1;
  while (*count < length) {
    const uint32_t piece = std::min(length - *count, kRecordPiece);
    if (!WritePiece(dev, offset + *count, piece, data + *count)) return -1;
    *count += piece;
  }
  return 0;
}

int32_t ZQ_ZeroDataFile(DEVHANDLE dev, uint32_t index, uint32_t length) {
  if (length == 0) return 0;
  uint8_t *zeros = static_cast<uint8_t *>(calloc(length, 1));
  if (zeros == nullptr) return -1;
  uint32_t written = 0;
  const int32_t result = ZQ_WriteDataFile(dev, index, 0, zeros, length, &written);
  free(zeros);
  return result;
}
