// Results of the card layer and of the internal routines over it: 0 for success, a negative
// number for a failure. None is a SAR code.
#ifndef ZERB_TOKEN_ZQ_RESULT_H
#define ZERB_TOKEN_ZQ_RESULT_H

#include <cstdint>

constexpr int32_t kZqOk = 0;
// General failure, and a length or argument that a command cannot carry (refused unsent).
constexpr int32_t kZqFail = -1;
// A failure that the token library reports (status FFxx, a failed descriptor or ATR read), or a
// class byte that ZQ_ReadBinary refuses before sending.
constexpr int32_t kZqTokenFail = -300;
// A class byte that ZQ_ExportRsaKeyPart refuses before sending.
constexpr int32_t kZqClassRefused = -305;
// A PIN command that failed for another reason than a wrong PIN.
constexpr int32_t kZqPinFail = -1000;

#endif
