/*
 * Turns a file index entry number into the identifier of its data EF and runs the card commands on
 * it in the DF selected beforehand. Creating and deleting authenticate first, while reading and
 * writing select the EF, which then stays current. Zeroing goes through the write path. File
 * rights and the index are left to the callers.
 */
#include "services/files/data_files.h"

#include <cstdlib>

#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/record_file.h"

namespace {

constexpr uint32_t kDataFileMaxEf = 0xFFFF;

}  // namespace

int32_t ZQ_SelectFileDir(DEVHANDLE dev, uint8_t qirm) {
  if (qirm != 1) return 0;
  // A token without the DF stays in the application DF.
  CardStep_SelectDf(dev, kFidDfea);
  return 0;
}

int32_t ZQ_CreateDataFile(DEVHANDLE dev, uint32_t index, uint32_t size) {
  // The limit is 65535 - 64 = 65471; subtracting on this side keeps a size near 2^32 from wrapping
  // to a small sum.
  if (size > kDataFileMaxEf - kDataFileExtra) return -1;
  if (ZQ_AuthDir(dev) != 0) return -1;
  return CardStep_CreateFile(dev, CreateFileData_DataFile(index, size)) ? 0 : -1;
}

int32_t ZQ_DeleteDataFile(DEVHANDLE dev, uint32_t index) {
  if (ZQ_AuthDir(dev) != 0) return -1;
  const FidBytes fid = Fid_Bytes(DataFileFid(index));
  const CardResult deleted = ZQ_DeleteFile(dev, sizeof fid.b, fid.b);
  // Without an answer there is no status word to judge, so this test comes before those on sw.
  if (!deleted.answered()) return -1;
  if (Sw_IsSuccess(deleted.sw) || deleted.sw == kSwFileNotFound) return 0;
  return deleted.sw == kSwUnknownInstruction ? kDataFileKept : -1;
}

int32_t ZQ_ReadDataFile(DEVHANDLE dev, uint32_t index, uint32_t offset, uint32_t length,
                        uint8_t *buffer, uint32_t *count) {
  *count = 0;
  if (length == 0) return 0;
  if (!CardStep_SelectEf(dev, DataFileFid(index))) return -1;
  return ZQ_ReadBinaryPieces(dev, offset, buffer, length, count);
}

// Also an empty write selects the data EF, so that a file whose EF is gone takes none.
int32_t ZQ_WriteDataFile(DEVHANDLE dev, uint32_t index, uint32_t offset, const uint8_t *data,
                         uint32_t length, uint32_t *count) {
  *count = 0;
  if (!CardStep_SelectEf(dev, DataFileFid(index))) return -1;
  return ZQ_UpdateBinaryPieces(dev, offset, data, length, count);
}

int32_t ZQ_ZeroDataFile(DEVHANDLE dev, uint32_t index, uint32_t length) {
  if (length == 0) return 0;
  uint8_t *zeros = static_cast<uint8_t *>(calloc(length, 1));
  if (zeros == nullptr) return -1;
  uint32_t written = 0;
  // A failure part way leaves the earlier pieces zeroed, and the caller learns only -1.
  const int32_t result = ZQ_WriteDataFile(dev, index, 0, zeros, length, &written);
  free(zeros);
  return result;
}
