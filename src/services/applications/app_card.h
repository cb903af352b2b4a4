// Building an application's directory on the token.
#ifndef ZERB_SERVICES_APP_CARD_H
#define ZERB_SERVICES_APP_CARD_H

#include <cstdint>

#include "token/token_library.h"

// Builds the application directory app_fid under the MF, the current directory on entry, under
// the caller's hold of the machine-wide mutex: the directory (a directory left from a deleted
// application is wiped first, which needs the configured external-authentication key), its
// AppInfoRecord with the retry counts and 2 container places when the token accepted the
// configured key at the start, else 4, an empty file index, and the key file with the user PIN
// and the administrator key. The PINs have at most 16 characters. Returns 0, or -1 at the first
// step that fails; nothing done before is undone.
int32_t ZQ_CreateApplication(DEVHANDLE dev, uint16_t app_fid, const char *admin_pin,
                             uint32_t admin_retry, const char *user_pin, uint32_t user_retry);

#endif
