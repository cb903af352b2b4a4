// SKF_SetLabel and SKF_GetDevInfo: the label lives in the device directory record, the rest of
// the device information comes from the descriptor and the card-information command.
#include "services/devices/device_info.h"

#include <cstring>

#include "services/applications/app_records.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/card_commands.h"
#include "token/log.h"
#include "token/serial_number.h"

namespace {

constexpr char kMaker[] = "ZERB";
constexpr uint32_t kChipReservedSpace = 256;
constexpr ULONG kAlgSymCap =
    SGD_SM1_ECB | SGD_SM1_CBC | SGD_SSF33_ECB | SGD_SSF33_CBC | SGD_SM4_ECB | SGD_SM4_CBC;
constexpr ULONG kAlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_2 | SGD_SM2_3;
constexpr ULONG kMaxEccBufferSize = 160;
constexpr ULONG kMaxBufferSize = 4000;

// The label and its NUL replace the start of the record, whose every allowed length holds the
// whole label field; the rest of the field keeps its bytes.
ULONG SetLabelOnCard(DEVHANDLE dev, const char *label, size_t label_len) {
  DevDirRecord record;
  uint32_t length = 0;
  if (!DevDirRecord_Load(dev, &record, &length)) return SAR_FAIL;
  memcpy(record.Label, label, label_len + 1);
  return DevDirRecord_Save(dev, &record, length) ? SAR_OK : SAR_FAIL;
}

// What the token tells about itself, gathered before anything reaches the caller.
struct DeviceFacts {
  char serial[kSerialNumberSize];
  uint8_t card_info[kCardInfoSize];
  DevDirRecord dev_dir;
};

bool GatherDeviceFacts(DEVHANDLE dev, DeviceFacts *facts) {
  memset(facts, 0, sizeof *facts);
  CardStep_SelectMf(dev);
  if (ZQ_ReadSerialNumber(dev, facts->serial) != 0) return false;
  if (!ZQ_GetCardInfo(dev, Answer::Exactly(facts->card_info, kCardInfoSize)).ok()) return false;
  uint32_t length = 0;
  return DevDirRecord_Load(dev, &facts->dev_dir, &length);
}

// Writes text and its NUL at the start of a field; the bytes behind the NUL stay the caller's.
template <size_t N>
void PutText(CHAR (&field)[N], const char *text, size_t len) {
  static_assert(N > 0, "field");
  const size_t n = len < N - 1 ? len : N - 1;
  memcpy(field, text, n);
  field[n] = '\0';
}

void FillDevInfo(const DeviceFacts &facts, DEVINFO *info) {
  info->Version.major = 1;
  info->Version.minor = 0;
  PutText(info->Manufacturer, kMaker, strlen(kMaker));
  PutText(info->Issuer, kMaker, strlen(kMaker));
  PutText(info->Label, facts.dev_dir.Label, FieldText_Len(facts.dev_dir.Label));
  PutText(info->SerialNumber, facts.serial, strnlen(facts.serial, sizeof facts.serial));
  info->HWVersion.major = 1;
  info->HWVersion.minor = 0;
  info->FirmwareVersion.major = 1;
  info->FirmwareVersion.minor = 0;
  info->AlgSymCap = kAlgSymCap;
  info->AlgAsymCap = kAlgAsymCap;
  info->AlgHashCap = SGD_SM3;
  info->DevAuthAlgId = SGD_SSF33_ECB;
  info->TotalSpace = CardInfo_TotalSpace(facts.card_info);
  info->FreeSpace = CardInfo_FreeSpace(facts.card_info);
  info->MaxECCBufferSize = kMaxEccBufferSize;
  info->MaxBufferSize = kMaxBufferSize;
}

}  // namespace

uint32_t CardInfo_TotalSpace(const uint8_t c[kCardInfoSize]) {
  return 65536u * (c[7] & 3u) + 256u * c[5] + c[6];
}

uint32_t CardInfo_FreeSpace(const uint8_t c[kCardInfoSize]) {
  const uint32_t counter = 65536u * ((c[7] >> 4) & 3u) + 256u * c[13] + c[14];
  return counter > kChipReservedSpace ? counter - kChipReservedSpace : 0;
}

extern "C" ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  WriteLog("SKF_SetLabel begin, hDev=%p", hDev);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (szLabel == nullptr) return SAR_INVALIDPARAMERR;
  const size_t len = strnlen(szLabel, sizeof(DevDirRecord::Label));
  if (len == 0 || len >= sizeof(DevDirRecord::Label)) return SAR_INVALIDPARAMERR;
  const ULONG result = ExportFrame_Locked([&] { return SetLabelOnCard(hDev, szLabel, len); });
  return WriteLogEnd("SKF_SetLabel", result);
}

extern "C" ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo) {
  WriteLog("SKF_GetDevInfo begin, hDev=%p", hDev);
  if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
  DeviceFacts facts;
  const ULONG result =
      ExportFrame_Locked([&] { return GatherDeviceFacts(hDev, &facts) ? SAR_OK : SAR_FAIL; });
  if (result != SAR_OK) return result;
  FillDevInfo(facts, pDevInfo);
  return SAR_OK;
}
