// Finding devices without opening them: the device names are the token library's reader names.
#include <cstring>

#include "services/name_list.h"
#include "skf.h"
#include "token/device_channel.h"
#include "token/log.h"

namespace {

// The area the reader names are gathered in; its last byte always stays 0, so the list's final
// NUL is the zero byte behind the names.
constexpr uint32_t kReaderListArea = 4096;

// The reader names, each with its NUL, into a zero-filled area: 0 with their length stored, or
// -1 when the token library cannot be bound.
int32_t ListReaderNames(char area[kReaderListArea], uint32_t *length) {
  memset(area, 0, kReaderListArea);
  return ZQ_ListReaders(area, kReaderListArea - 1, length);
}

bool ListHoldsName(const char *area, uint32_t length, const char *name) {
  for (uint32_t at = 0; at < length; at += static_cast<uint32_t>(strlen(area + at)) + 1) {
    if (strcmp(area + at, name) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize) {
  WriteLog("SKF_EnumDev begin, bPresent=%d", bPresent);
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  if (!bPresent) {
    static const char kNoDevice[2] = {'\0', '\0'};
    return NameList_Answer(kNoDevice, sizeof kNoDevice, szNameList, pulSize);
  }
  char area[kReaderListArea];
  uint32_t length = 0;
  if (ListReaderNames(area, &length) != 0) return SAR_FAIL;
  return NameList_Answer(area, length + 1, szNameList, pulSize);
}

// Present only when the token library lists a reader of exactly that name.
extern "C" ULONG SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState) {
  WriteLog("SKF_GetDevState begin");
  if (szDevName == nullptr || pulDevState == nullptr || !ReaderName_Fits(szDevName)) {
    return SAR_INVALIDPARAMERR;
  }
  *pulDevState = DEV_ABSENT_STATE;
  char area[kReaderListArea];
  uint32_t length = 0;
  if (ListReaderNames(area, &length) != 0) return SAR_OK;
  if (ListHoldsName(area, length, szDevName)) *pulDevState = DEV_PRESENT_STATE;
  return SAR_OK;
}
