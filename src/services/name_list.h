// Name lists: names each followed by a NUL, and one more NUL at the end. Every enumerating
// export answers its caller through NameList_Answer.
#ifndef ZERB_SERVICES_NAME_LIST_H
#define ZERB_SERVICES_NAME_LIST_H

#include <cstdint>

#include "skf.h"

// Hands a name list of list_len bytes (every NUL included) to the caller. A null out asks for
// the size: list_len + 1 is stored. Otherwise *pulSize is the size of out on entry: a list that
// does not fit gives SAR_BUFFER_TOO_SMALL with nothing written and *pulSize unchanged; one that
// fits is copied and its length stored. pulSize must not be null.
ULONG NameList_Answer(const char *list, uint32_t list_len, LPSTR out, ULONG *pulSize);

#endif
