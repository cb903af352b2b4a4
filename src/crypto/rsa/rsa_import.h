// An RSA key pair made outside the token, as a PKCS#1 RSAPrivateKey in DER, turned into the host
// record that the card routines write.
#ifndef ZERB_CRYPTO_RSA_RSA_IMPORT_H
#define ZERB_CRYPTO_RSA_RSA_IMPORT_H

#include <cstdint>

#include "crypto/rsa/rsa_card.h"

// Reads len bytes of DER in place (bytes behind the structure are ignored) into record, which the
// caller zeroed: bits := 1024 or 2048, n and d of k bytes, e of 4 bytes, p, q, dp, dq and qinv of
// k / 2 bytes, each most significant byte first and right-aligned within its length. Returns 0, or
// -1 with record unchanged when the DER is no strict DER RSAPrivateKey of version 0, its modulus
// is not of exactly 1024 or 2048 bits, e is 2^32 or more, d is longer than k bytes, a CRT part
// longer than k / 2, or the numbers are not one key (p q = n, dp = d mod (p - 1),
// dq = d mod (q - 1), q qinv = 1 mod p, e d = 1 mod lcm(p - 1, q - 1)).
int32_t RsaKey_FromDer(const uint8_t *der, uint32_t len, RsaPrivateRecord *record);

#endif
