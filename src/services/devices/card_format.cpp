// SKF_FormatCard works on a connection of its own to the first reader, whatever the caller has
// connected.
#include "services/devices/card_format.h"

#include <string.h>

#include "platform/secret.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/card_auth.h"
#include "token/card_commands.h"
#include "token/device_channel.h"
#include "token/log.h"
#include "token/record_file.h"

namespace {

// The reader names are listed into an area whose last byte stays 0.
constexpr uint32_t kReaderListArea = 4096;

// Formatting wipes every application, key and certificate, so the caller must know the device
// key on every kind of token. After that the configured key is tried as well, and when the token
// refuses it the device key authenticates the formatting again.
bool AuthenticateFormatting(DEVHANDLE dev, const char *key_text) {
  if (ZQ_DevAuthByKey(dev, key_text) != 0) return false;
  return ZQ_AuthDir(dev) == 0 || ZQ_DevAuthByKey(dev, key_text) == 0;
}

bool WriteDeviceKey(DEVHANDLE dev, const char *key_text) {
  SecretValue<DeviceKeyRecord> record;
  DeviceKeyRecord_Fill(&record.value, key_text);
  return CardStep_WriteDeviceKey(dev, record.value);
}

bool CreateRootKeyFiles(DEVHANDLE dev) {
  CreateFileData files[kRootKeyFileCount];
  CreateFileData_RootKeyFiles(files);
  for (const CreateFileData &file : files) {
    if (!CardStep_CreateFile(dev, file)) return false;
  }
  return true;
}

// The new EF 0xEF01 is left selected by its creation: the empty device directory goes into it.
bool CreateDevDir(DEVHANDLE dev) {
  if (!CardStep_CreateFile(dev, CreateFileData_Ef(kFidDevDir, kDevDirEfSize))) return false;
  DevDirRecord record;
  memset(&record, 0, sizeof record);
  FieldText_Store(record.Label, kFormatLabel);
  return ZQ_WriteRecordFile(dev, RecordBytes(&record), kDevDirRecordLen) == 0;
}

// Opens the first reader that the token library lists, or null.
DEVHANDLE OpenFirstReader() {
  char names[kReaderListArea];
  memset(names, 0, sizeof names);
  uint32_t length = 0;
  if (ZQ_ListReaders(names, sizeof names - 1, &length) != 0 || length == 0) return nullptr;
  return ZQ_OpenByPath(names);
}

}  // namespace

int32_t ZQ_FormatCard(DEVHANDLE dev, const char *key_text) {
  if (key_text == nullptr) return -1;
  // The reset and the card information only wake the chip; their answers are not used.
  uint8_t atr[kAtrSize];
  ZQ_ReadAtr(dev, atr);
  static_cast<void>(ZQ_GetCardInfo(dev, Answer::Discard()));
  if (!AuthenticateFormatting(dev, key_text)) return -1;
  const bool formatted = CardStep_CreateFile(dev, CreateFileData_Mf()) &&
                         WriteDeviceKey(dev, key_text) && CreateRootKeyFiles(dev) &&
                         CreateDevDir(dev);
  return formatted ? 0 : -1;
}

extern "C" ULONG SKF_FormatCard(LPSTR szDevAuthKey) {
  WriteLog("SKF_FormatCard begin");
  if (szDevAuthKey == nullptr) return SAR_INVALIDPARAMERR;
  DEVHANDLE dev = OpenFirstReader();
  if (dev == nullptr) return SAR_FAIL;
  const ULONG result =
      ExportFrame_Locked([&] { return ZQ_FormatCard(dev, szDevAuthKey) == 0 ? SAR_OK : SAR_FAIL; });
  CloseDevice(dev);
  return WriteLogEnd("SKF_FormatCard", result);
}
