// The log sinks. The library writes no log: both discard what they are given, so nothing that
// passes them (PINs, keys and command data included) reaches a file or a debugger.
//
// An export logs its start as "NAME begin" with its telling arguments after a comma
// ("SKF_GetDevInfo begin, hDev=%p"), and its end through WriteLogEnd.
#ifndef ZERB_TOKEN_LOG_H
#define ZERB_TOKEN_LOG_H

#include <cstdint>

void WriteLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void WriteLogHex(const uint8_t *data, uint32_t length);

// The last line of an export: "NAME end ok" for a result of 0 (SAR_OK), else "NAME end err" with
// the code. Answers result, so that the export can end on it.
uint32_t WriteLogEnd(const char *name, uint32_t result);

#endif
