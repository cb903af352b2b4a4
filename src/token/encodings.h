// Small encodings: packed decimal of a little-endian number, and hexadecimal text.
#ifndef ZERB_TOKEN_ENCODINGS_H
#define ZERB_TOKEN_ENCODINGS_H

#include <cstdint>

// Reads in_len bytes (1 to 4) as an unsigned number, least significant byte first, writes it as
// 10 decimal digits packed two to a byte, and puts the last out_len of those 5 bytes (out_len up
// to 5) or out_len - 5 zero bytes and the 5 bytes into out. Returns 0, or -300 for a length out
// of range.
int32_t Dword_ToBcd(const uint8_t *in, int32_t in_len, int32_t out_len, uint8_t *out);
// Writes 2 x count upper-case hexadecimal digits and a NUL; returns 2 x count, or 0 with an empty
// text for a count of 0 or less.
int32_t Bytes_ToHex(const uint8_t *bytes, char *out, int32_t count);

#endif
