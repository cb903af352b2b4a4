// SM4 (GB/T 32907) in ECB and CBC over whole buffers, with optional PKCS#7 padding.
// Lengths in are signed; a negative one is refused (-1) with nothing touched. Input and output may
// be the same buffer.
// A null output asks for the output length only. All routines return 0 or -1.
#ifndef ZERB_ALGORITHMS_SM4_H
#define ZERB_ALGORITHMS_SM4_H

#include <cstdint>

int32_t SM4EcbEncrypt(const uint8_t *in, int32_t len, const uint8_t key[16], uint8_t *out,
                      uint32_t *out_len, int padding);
int32_t SM4EcbDecrypt(const uint8_t *in, int32_t len, const uint8_t key[16], uint8_t *out,
                      uint32_t *out_len, int unpadding);
// The CBC routines read the IV at the start and leave the last cipher block in it.
int32_t SM4CbcEncrypt(const uint8_t *in, int32_t len, uint8_t iv[16], const uint8_t key[16],
                      uint8_t *out, uint32_t *out_len, int padding);
int32_t SM4CbcDecrypt(const uint8_t *in, int32_t len, uint8_t iv[16], const uint8_t key[16],
                      uint8_t *out, uint32_t *out_len, int unpadding);

// Round keys in encryption order, or in decryption order when direction is 1.
void SM4KeySchedule(const uint8_t key[16], uint32_t rk[32], int direction);
void SM4Block(const uint8_t in[16], uint8_t out[16], const uint32_t rk[32]);

#endif
