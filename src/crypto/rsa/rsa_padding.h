// PKCS#1 v1.5 blocks of k bytes around the chip's raw RSA operations, built and checked on the
// host: type 01 for signatures (00 01 FF..FF 00 data), type 02 for encryption (00 02, nonzero
// random bytes, 00 data). No DigestInfo is added: the data are the caller's as given.
//
// k must lie in 11..256 (the widest key); data go into a block when they are at most k - 11 bytes
// long. Removal is strict: the block is k bytes, byte 0 is 00, byte 1 the block type, at least
// eight filler bytes come before the first zero byte, and they are all FF (type 01) or all nonzero
// (type 02). Every routine returns 0 or -1; an output is written only on success.
#ifndef ZERB_CRYPTO_RSA_RSA_PADDING_H
#define ZERB_CRYPTO_RSA_RSA_PADDING_H

#include <cstdint>

// The shortest block: 00, the type, eight filler bytes and the separator.
constexpr uint32_t kPkcs1Overhead = 11;

// The most data a block of k bytes carries (0 for a k that no block has).
constexpr uint32_t Pkcs1_MaxData(uint32_t k) {
  return k >= kPkcs1Overhead ? k - kPkcs1Overhead : 0;
}

// Builds the block of k bytes into out (room for k).
int32_t Pkcs1_PadSign(uint8_t *out, const uint8_t *data, uint32_t len, uint32_t k);
int32_t Pkcs1_PadEncrypt(uint8_t *out, const uint8_t *data, uint32_t len, uint32_t k);

// Checks the block of block_len bytes against k and copies its data to out (room for k - 11),
// their count to *out_len.
int32_t Pkcs1_UnpadSign(uint8_t *out, uint32_t *out_len, const uint8_t *block, uint32_t block_len,
                        uint32_t k);
int32_t Pkcs1_UnpadEncrypt(uint8_t *out, uint32_t *out_len, const uint8_t *block,
                           uint32_t block_len, uint32_t k);

#endif
