// The log sinks. The library writes no log: both discard what they are given, so nothing that
// passes them (PINs, keys and command data included) reaches a file or a debugger.
#ifndef ZERB_TOKEN_LOG_H
#define ZERB_TOKEN_LOG_H

#include <cstdint>

void WriteLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void WriteLogHex(const uint8_t *data, uint32_t length);

#endif
