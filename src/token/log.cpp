/*
 * Both functions have empty bodies, so their arguments are ignored.
 */
#include "token/log.h"

void WriteLog(const char *, ...) {}

void WriteLogHex(const uint8_t *, uint32_t) {}
