// Name lists: names each followed by a NUL, and one more NUL at the end. Every enumerating
// export builds its list from the name fields of a record with NameList_Add and NameList_End
// and answers its caller through NameList_Answer.
#ifndef ZERB_SERVICES_NAME_LIST_H
#define ZERB_SERVICES_NAME_LIST_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "services/layout/layout.h"
#include "skf.h"

// The room for a list of count names from fields of field_size bytes: every field full, with
// its NUL, and the closing NUL.
constexpr uint32_t NameList_Room(uint32_t count, size_t field_size) {
  return static_cast<uint32_t>(count * (field_size + 1) + 1);
}

// Appends the name in field, measured within the field, and its NUL to the list of *len bytes;
// an empty field adds nothing. The list is sized by NameList_Room.
template <size_t N>
void NameList_Add(char *list, uint32_t *len, const char (&field)[N]) {
  const size_t name_len = FieldText_Len(field);
  if (name_len == 0) return;
  memcpy(list + *len, field, name_len);
  *len += static_cast<uint32_t>(name_len);
  list[(*len)++] = '\0';
}

// Closes the list of len bytes with its final NUL: the list's length, every NUL included.
uint32_t NameList_End(char *list, uint32_t len);

// Hands a name list of list_len bytes (every NUL included) to the caller. A null out asks for
// the size: list_len + 1 is stored. Otherwise *pulSize is the size of out on entry: a list that
// does not fit gives SAR_BUFFER_TOO_SMALL with nothing written and *pulSize unchanged; one that
// fits is copied and its length stored. pulSize must not be null.
ULONG NameList_Answer(const char *list, uint32_t list_len, LPSTR out, ULONG *pulSize);

#endif
