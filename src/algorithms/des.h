// Single DES (FIPS 46-3), one block at a time, and the DES MAC of protected card commands.
#ifndef ZERB_ALGORITHMS_DES_H
#define ZERB_ALGORITHMS_DES_H

#include <cstdint>

// in and out may be the same 8 bytes. The working state lives on the stack of the call (about
// 150 bytes) and is wiped before return; nothing is allocated, so neither routine can fail.
void DesEncrypt(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]);
void DesDecrypt(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]);

// ISO/IEC 9797-1 MAC over len bytes (0..128) whose first 8 are the initial value; the caller pads.
// key is K1 || K2; single_des != 0 leaves out the final E_K1(D_K2(.)) (MAC algorithm 1 instead of
// 3). Writes the 4-byte MAC and four zero bytes to out. Returns 0, or -1 with nothing written for
// a length outside 0..128.
int32_t DesMac(const uint8_t *data, int32_t len, uint8_t out[8], const uint8_t key[16],
               uint8_t single_des);

#endif
