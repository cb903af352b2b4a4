// RSA on the token: the card-side half of key storage. The chip holds and uses the keys: a
// container's two pairs live in the key files 001A..001D of its directory; a key the caller
// supplies is written into the scratch files of the MF (0001/0002 for 1024 bits, 0003/0004 for
// 2048) and used there; a temporary pair is generated in the chip and read out whole but for its
// private exponent, which the chip never hands out.
//
// The host holds numbers most significant byte first, left-aligned in their fields (a 1024-bit
// modulus fills the first 128 bytes of n); the exponent is 4 big-endian bytes at the start of e.
// On the wire every number travels least significant byte first, both ways. 1024-bit keys take
// short commands; every other size the 2048-bit path, whose 256-byte numbers need extended ones.
// The short commands go through the card layer's builders; the extended ones are formed here.
//
// Every routine takes the device first, returns 0 or -1, and runs under the caller's hold of the
// machine-wide mutex in the directory the caller selected; none selects a directory. An answer of
// the chip counts only when it is whole: a number of another length than the command asked for
// fails the routine.
#ifndef ZERB_CRYPTO_RSA_RSA_CARD_H
#define ZERB_CRYPTO_RSA_RSA_CARD_H

#include <cstdint>

#include "crypto/base/key_records.h"
#include "token/token_library.h"

// External authentication, then creates whichever of 001A..001D is missing in the selected
// container DF, for keys of bits (a SELECT that fails marks a file missing). Files made before a
// failing creation stay.
int32_t ZQ_CreateRsaKeyFiles(DEVHANDLE dev, uint32_t bits);

// Generates the container's signature pair (sign nonzero: 001C/001D) or exchange pair
// (001A/001B) and reads its public key into pub, which the caller zeroed.
int32_t ZQ_GenContainerRsaKey(DEVHANDLE dev, uint32_t bits, int32_t sign, RsaPublicRecord *pub);

// Generates the temporary pair and reads n, e, dp, dq, p, q and qinv into pair, which the caller
// zeroed; bits and d are left as they were.
int32_t ZQ_GenExtRsaKey(DEVHANDLE dev, uint32_t bits, RsaPrivateRecord *pair);

// ZQ_GenExtRsaKey, then, whatever it gave, a fresh temporary pair of 1024 bits in place of the
// one read out (the chip drops the whole pair it replaces), so that no later reader of the chip
// gets a part of the key handed out: -1 also when that fails.
int32_t ZQ_TakeExtRsaKey(DEVHANDLE dev, uint32_t bits, RsaPrivateRecord *pair);

// Reads the container's public key of 001C (sign nonzero) or 001A into pub: 1024 bits for
// key_type 1, 2048 bits for any other.
int32_t ZQ_ExportRsaPublicKey(DEVHANDLE dev, uint32_t key_type, int32_t sign, RsaPublicRecord *pub);

// Writes a pair into the exchange files: e and n into 001A, p, q, qinv, dp, dq into 001B. A
// failure after the public key was written leaves it written.
int32_t ZQ_ImportRsaKeyPair(DEVHANDLE dev, const RsaPrivateRecord &pair);

// The caller's public key into the MF scratch file of its size (0001 or 0003), the MF selected:
// e, then n.
int32_t RsaCard_LoadPublic(DEVHANDLE dev, uint32_t bits, const uint8_t *n, const uint8_t *e);

// p, q, qinv, dp and dq of bits / 16 bytes each into the selected private key file.
int32_t RsaCard_WritePrivateParts(DEVHANDLE dev, const RsaPrivateRecord &pair);
// The same, each part sent whatever the ones before it answered: 0 when all five were taken.
int32_t RsaCard_OverwritePrivateParts(DEVHANDLE dev, const RsaPrivateRecord &pair);

// The raw operations with the key of the selected file on k bytes (128: the short form; 256: the
// extended one): in, most significant byte first, to out, which receives exactly k bytes.
int32_t RsaCard_PrivateOp(DEVHANDLE dev, uint32_t k, const uint8_t *in, uint8_t *out);
int32_t RsaCard_PublicOp(DEVHANDLE dev, uint32_t k, const uint8_t *in, uint8_t *out);

#endif
