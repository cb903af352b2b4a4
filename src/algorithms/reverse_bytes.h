// A byte buffer turned round in place: byte i changes places with byte len - 1 - i.
#ifndef ZERB_ALGORITHMS_REVERSE_BYTES_H
#define ZERB_ALGORITHMS_REVERSE_BYTES_H

#include <cstdint>

// Reverses len bytes in place; lengths 0 and 1 leave them as they are.
inline void ReverseBytes(uint8_t *bytes, uint32_t len) {
  for (uint32_t i = 0, j = len; i + 1 < j; ++i, --j) {
    const uint8_t b = bytes[i];
    bytes[i] = bytes[j - 1];
    bytes[j - 1] = b;
  }
}

#endif
