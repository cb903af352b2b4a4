// The RSA operations of the exports: the PKCS#1 v1.5 blocks built and checked on the host around
// the chip's raw operations. The container routines use the key files of the container DF that the
// caller selected; the routines with a caller's key load it into the MF scratch files of its size
// anew for every call (the MF selected) and use it there. Nothing is hashed: the data signed, or
// compared, are the caller's as given.
//
// Every routine takes the device first, returns 0 or -1, and runs under the caller's hold of the
// machine-wide mutex. A length out is written on success only; outputs hold 256 bytes.
#ifndef ZERB_CRYPTO_RSA_RSA_OPERATIONS_H
#define ZERB_CRYPTO_RSA_RSA_OPERATIONS_H

#include <cstdint>

#include "crypto/rsa/rsa_card.h"

// Signs data (at most k - 11 bytes, k = 128 x key_type) in a type 01 block with 001D; key_type is
// 1 or 2. The signature of k bytes goes to out.
int32_t ZQ_RsaSignData(DEVHANDLE dev, uint32_t key_type, const uint8_t *data, uint32_t len,
                       uint8_t *out, uint32_t *out_len);

// Decrypts a cipher text with 001D (sign nonzero) or 001B and removes its type 02 block: 128
// bytes for a 1024-bit key, 256 for a 2048-bit one; any other length fails unsent.
int32_t ZQ_PrivateRsaDecrypt(DEVHANDLE dev, int32_t sign, const uint8_t *cipher, uint32_t len,
                             uint8_t *out, uint32_t *out_len);

// Loads pub and checks that sig (bits / 8 bytes) carries a type 01 block holding exactly data.
int32_t ZQ_RsaVerify(DEVHANDLE dev, const RsaPublicRecord &pub, const uint8_t *data, uint32_t len,
                     const uint8_t *sig, uint32_t sig_len);

// Loads pub and encrypts data (at most k - 11 bytes) in a type 02 block: k bytes to out.
int32_t ZQ_RsaExportSessionKey(DEVHANDLE dev, const RsaPublicRecord &pub, const uint8_t *data,
                               uint32_t len, uint8_t *out, uint32_t *out_len);

// Loads pub and runs the raw public operation on in (at most k bytes, left-aligned in a block of
// k bytes that zeros fill up): k bytes to out.
int32_t ZQ_ExtRsaPubKeyOperation(DEVHANDLE dev, const RsaPublicRecord &pub, const uint8_t *in,
                                 uint32_t len, uint8_t *out, uint32_t *out_len);

// The private operation with the caller's pair on in (exactly k bytes; another length fails
// unsent): the public key is loaded and tried on a block of 01 bytes, the private parts are loaded,
// and the result goes to out as the data of its type 02 block when it is one, else raw (k bytes).
// Whatever the outcome, once the private parts went to the scratch file they are overwritten there
// with random values, so that the caller's key does not stay on the token.
int32_t ZQ_ExtRsaPriKeyOperation(DEVHANDLE dev, const RsaPrivateRecord &pair, const uint8_t *in,
                                 uint32_t len, uint8_t *out, uint32_t *out_len);

#endif
