/*
 * The two sinks have empty bodies, so WriteLogEnd's branch changes nothing and result passes
 * through.
 */
#include "token/log.h"

void WriteLog(const char *, ...) {}

void WriteLogHex(const uint8_t *, uint32_t) {}

uint32_t WriteLogEnd(const char *name, uint32_t result) {
  if (result == 0) {
    WriteLog("%s end ok", name);
  } else {
    WriteLog("%s end err%#x", name, result);
  }
  return result;
}
