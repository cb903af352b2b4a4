#include "services/name_list.h"

#include "services/output_buffer.h"

uint32_t NameList_End(char *list, uint32_t len) {
  list[len] = '\0';
  return len + 1;
}

ULONG NameList_Answer(const char *list, uint32_t list_len, LPSTR out, ULONG *pulSize) {
  return OutputBuffer_Deliver(kOutputPlusOneSizeKept, reinterpret_cast<const uint8_t *>(list),
                              list_len, reinterpret_cast<BYTE *>(out), pulSize);
}
