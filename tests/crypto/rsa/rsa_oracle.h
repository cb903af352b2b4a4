// OpenSSL on the other side of the RSA exports: keys with their numbers, PKCS#1 v1.5 signatures
// over raw data and encryption, the raw operations without padding, DER private keys and SM4-ECB;
// and the GM/T 0016 records made from them.
#ifndef ZERB_TESTS_CRYPTO_RSA_ORACLE_H
#define ZERB_TESTS_CRYPTO_RSA_ORACLE_H

#include <cstdint>
#include <vector>

#include "skf.h"

using Bytes = std::vector<BYTE>;

struct RsaOracleKey {
  uint32_t bits;
  // Most significant byte first: n and d of k bytes, e of 4, the CRT parts of k / 2.
  Bytes n, e, d, p, q, dp, dq, qinv;
  Bytes der;  // the PKCS#1 RSAPrivateKey
};

// A fresh key of bits (with the public exponent e); and the index-th of a few made once per
// process (e = 65537).
RsaOracleKey Oracle_NewRsaKey(uint32_t bits, uint32_t e = 65537);
const RsaOracleKey &Oracle_RsaKey(uint32_t bits, int index = 0);
// A key from its DER (false when OpenSSL refuses it).
bool Oracle_RsaKeyFromDer(const Bytes &der, RsaOracleKey *key);

// DER made by hand, for keys that OpenSSL would not write: an element of tag with its length in
// the shortest form; an INTEGER of a nonnegative number (most significant byte first); the nine
// INTEGERs of a key's RSAPrivateKey (version 0, then n, e, d, p, q, dp, dq, qinv) as they are,
// checked by nobody, apart so that a test can break one; and the SEQUENCE of such elements.
Bytes Oracle_DerElement(BYTE tag, const Bytes &content);
Bytes Oracle_DerInteger(const Bytes &number);
std::vector<Bytes> Oracle_RsaDerIntegers(const RsaOracleKey &key);
Bytes Oracle_RsaDer(const std::vector<Bytes> &elements);

// The records, zero-filled, values right-aligned.
RSAPUBLICKEYBLOB RsaPublicBlob(const RsaOracleKey &key);
RSAPRIVATEKEYBLOB RsaPrivateBlob(const RsaOracleKey &key);
// n (k bytes) and e (4) of a public-key record.
Bytes ModulusOf(const RSAPUBLICKEYBLOB &blob);
Bytes ExponentOf(const RSAPUBLICKEYBLOB &blob);

// PKCS#1 v1.5 type 01 over the data as given, by EVP_PKEY_sign without a digest; and the data
// recovered from a signature under the key of a record (EVP_PKEY_verify_recover), false when
// OpenSSL refuses it.
Bytes Oracle_RsaSign(const RsaOracleKey &key, const Bytes &data);
bool Oracle_RsaRecover(const RSAPUBLICKEYBLOB &pub, const Bytes &sig, Bytes *data);
// PKCS#1 v1.5 encryption under a record's key, and decryption (false when refused).
Bytes Oracle_RsaEncrypt(const RSAPUBLICKEYBLOB &pub, const Bytes &plain);
bool Oracle_RsaDecrypt(const RsaOracleKey &key, const Bytes &cipher, Bytes *plain);
// x^e and x^d mod n of k bytes, RSA_NO_PADDING.
Bytes Oracle_RsaRawPublic(const RsaOracleKey &key, const Bytes &in);
Bytes Oracle_RsaRawPrivate(const RsaOracleKey &key, const Bytes &in);

// The OpenSSL cipher of that name (the IV empty in ECB), with PKCS#7 padding when pad is set; and
// its SM4-ECB.
Bytes Oracle_CipherEncrypt(const char *name, const Bytes &key, const Bytes &iv, const Bytes &data,
                           bool pad);
Bytes Oracle_Sm4EcbEncrypt(const Bytes &key, const Bytes &data, bool pad);

// p q = n and e d = 1 mod lcm(p - 1, q - 1) for numbers most significant byte first.
bool Oracle_PairConsistent(const Bytes &n, const Bytes &e, const Bytes &d, const Bytes &p,
                           const Bytes &q);

#endif
