// SM2 on the token: the card-side half of every SM2 operation. The chip holds and uses the keys:
// a container's two pairs live in the key files 000A..000D of its directory; a key the caller
// supplies is written into the scratch files 0005 (public) and 0006 (private) of the MF and used
// there; a temporary pair is generated in the chip and read out whole.
//
// Values travel as they are, most significant byte first: a public key as X || Y (64 bytes), a
// private key as d (32), a signature as r || s (64), a cipher text as C1 || C2 || C3 (64-byte
// point, the plaintext's length, 32-byte hash). Every routine takes the device first, returns 0
// or -1, and runs under the caller's hold of the machine-wide mutex, in the directory the caller
// selected (the container DF, or the MF for the routines with a caller's key); none selects a
// directory. An answer of the chip counts only when it is whole: a key, signature, cipher text
// or plaintext of another length than the command asked for fails the routine, and nothing is
// copied then. A length out is written on success only; where an output may be null, a null one
// asks for the length alone (the operation still runs on the chip).
#ifndef ZERB_CRYPTO_SM2_SM2_CARD_H
#define ZERB_CRYPTO_SM2_SM2_CARD_H

#include <cstdint>

#include "crypto/base/key_records.h"
#include "token/token_library.h"

// External authentication, then creates whichever of 000A..000D is missing in the selected
// container DF (a SELECT that fails marks a file missing). Files made before a failing creation
// stay.
int32_t ZQ_CreateEccKeyFiles(DEVHANDLE dev);

// Generates the container's signature pair (sign nonzero: 000C/000D) or exchange pair
// (000A/000B) and reads its public key into pub; *len := 64.
int32_t ZQ_GenContainerEccKey(DEVHANDLE dev, int32_t sign, uint8_t pub[kSm2PublicLen],
                              uint32_t *len);

// Signs the digest (1 to 255 bytes) with 000D: r || s into sig (room for 64, or null).
int32_t ZQ_EccSignData(DEVHANDLE dev, const uint8_t *digest, uint32_t digest_len, uint8_t *sig,
                       uint32_t *len);

// Writes pub (64 bytes) into 0005 and verifies sig (64 bytes) over data (1 to 191 bytes): 0 only
// when the chip answers the verification with 9000.
int32_t ZQ_ExtEccVerify(DEVHANDLE dev, const uint8_t *pub, uint32_t pub_len, const uint8_t *data,
                        uint32_t data_len, const uint8_t *sig, uint32_t sig_len);

// Writes pub into 0005, then encrypts plain (1 to 160 bytes; a longer one fails after the key
// was written) into out (room for plain_len + 96, or null).
int32_t ZQ_ExtEccEncrypt(DEVHANDLE dev, const uint8_t *pub, uint32_t pub_len, const uint8_t *plain,
                         uint32_t plain_len, uint8_t *out, uint32_t *len);

// Writes priv (32 bytes) into 0006 and decrypts cipher (97 to 352 bytes, C1 || C2 || C3; other
// lengths fail before any command) into out (room for cipher_len - 96, or null), offered first
// as C1 || C3 || C2 and, when that fails, as given. Afterwards, whatever the outcome, 0006 is
// overwritten with a fresh random key, so that the caller's key does not stay on the token.
int32_t ZQ_ExtEccDecrypt(DEVHANDLE dev, const uint8_t *priv, uint32_t priv_len,
                         const uint8_t *cipher, uint32_t cipher_len, uint8_t *out, uint32_t *len);

// Writes priv into 0006 and signs the digest (1 to 255 bytes) into sig (room for 64, or null);
// 0006 is then overwritten as by ZQ_ExtEccDecrypt.
int32_t ZQ_ExtEccSign(DEVHANDLE dev, const uint8_t *priv, uint32_t priv_len, const uint8_t *digest,
                      uint32_t digest_len, uint8_t *sig, uint32_t *len);

// Decrypts cipher (97 to 352 bytes) with the container's 000D (sign nonzero) or 000B, in the
// two orders as ZQ_ExtEccDecrypt, into out (room for cipher_len - 96, or null).
int32_t ZQ_PrivateEccDecrypt(DEVHANDLE dev, int32_t sign, const uint8_t *cipher,
                             uint32_t cipher_len, uint8_t *out, uint32_t *len);

// Writes a pair into 000A (pub, 64 bytes) and 000B (priv, 32 bytes); a failure after the public
// key was written leaves it written.
int32_t ZQ_ImportEccKeyPair(DEVHANDLE dev, const uint8_t *pub, uint32_t pub_len,
                            const uint8_t *priv, uint32_t priv_len);

// Reads the container's public key of 000C (sign nonzero) or 000A into pub; *len := 64.
int32_t ZQ_ExportEccPublicKey(DEVHANDLE dev, int32_t sign, uint8_t pub[kSm2PublicLen],
                              uint32_t *len);

// Generates a temporary pair in the chip and reads both halves; *pub_len := 64, *priv_len := 32.
// The selection stays as it was.
int32_t ZQ_GenTempEccKeyPair(DEVHANDLE dev, uint8_t pub[kSm2PublicLen], uint32_t *pub_len,
                             uint8_t priv[kSm2PrivateLen], uint32_t *priv_len);

// ZQ_GenTempEccKeyPair, then, whatever it gave, a fresh temporary pair in place of the one read
// out, so that no later reader of the chip gets the key handed out: -1 also when that fails.
int32_t ZQ_TakeTempEccKeyPair(DEVHANDLE dev, uint8_t pub[kSm2PublicLen], uint32_t *pub_len,
                              uint8_t priv[kSm2PrivateLen], uint32_t *priv_len);

#endif
