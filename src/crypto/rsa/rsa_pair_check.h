// Whether the numbers of an RSA pair make one key, computed on the host with numbers that are
// cleared when they are freed. Each routine reads the pair's fields at the widths of pair.bits
// (n and d of k bytes, the primes and CRT parts of k / 2) and returns false, too, when OpenSSL
// cannot compute.
#ifndef ZERB_CRYPTO_RSA_RSA_PAIR_CHECK_H
#define ZERB_CRYPTO_RSA_RSA_PAIR_CHECK_H

#include "crypto/rsa/rsa_card.h"

// p q = n: the two primes are the whole modulus.
bool RsaPair_PrimesMakeModulus(const RsaPrivateRecord &pair);

// p q = n, dp = d mod (p - 1), dq = d mod (q - 1), q qinv = 1 mod p and
// e d = 1 mod lcm(p - 1, q - 1): every number belongs to the one key.
bool RsaPair_IsWhole(const RsaPrivateRecord &pair);

// p q = n, then d := e^-1 mod lcm(p - 1, q - 1) into the pair's d (for a pair whose d the chip
// keeps). False when e has no inverse.
bool RsaPair_CompletePrivateExponent(RsaPrivateRecord *pair);

#endif
