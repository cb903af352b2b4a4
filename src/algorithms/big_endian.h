// 32-bit words to and from bytes, most significant byte first, whatever the host's byte order.
#ifndef ZERB_ALGORITHMS_BIG_ENDIAN_H
#define ZERB_ALGORITHMS_BIG_ENDIAN_H

#include <cstdint>

inline uint32_t LoadBE32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

#endif
