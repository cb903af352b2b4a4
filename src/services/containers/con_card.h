// Building a container's directory on the token.
#ifndef ZERB_SERVICES_CON_CARD_H
#define ZERB_SERVICES_CON_CARD_H

#include <cstdint>

#include "token/token_library.h"

// Builds the container directory con_fid under the application directory, the current directory
// on entry, under the caller's hold of the machine-wide mutex: after the external authentication
// with the configured key, the directory (one left from a deleted container is wiped, after the
// authentication again) and its two empty certificate EFs. Returns 0, or -1 at the first command
// that does not answer 9000, or when the token refuses the key; nothing done before is undone.
int32_t ZQ_CreateContainer(DEVHANDLE dev, uint16_t con_fid);

#endif
