/*
 * Closes a gathered name list with its last NUL, then answers a caller's size query or copies the
 * list out.
 */
#include "services/name_list.h"

#include <cstring>

uint32_t NameList_End(char *list, uint32_t len) {
  list[len] = '\0';
  return len + 1;
}

ULONG NameList_Answer(const char *list, uint32_t list_len, LPSTR out, ULONG *pulSize) {
  if (out == nullptr) {
    *pulSize = list_len + 1;
    return SAR_OK;
  }
  if (list_len > *pulSize) return SAR_BUFFER_TOO_SMALL;
  memcpy(out, list, list_len);
  *pulSize = list_len;
  return SAR_OK;
}
