// OpenSSL on the other side of the SM2 exports: keys, the SM3-with-Z digest, signatures with a
// distinguishing ID, and GM/T 0003.4 cipher texts, in the token's wire forms; and the records of
// the interface made from them.
#ifndef ZERB_TESTS_CRYPTO_SM2_ORACLE_H
#define ZERB_TESTS_CRYPTO_SM2_ORACLE_H

#include <string>
#include <vector>

#include "skf.h"

using Bytes = std::vector<BYTE>;

// The distinguishing ID that signers use when they have no other.
constexpr char kDefaultId[] = "1234567812345678";

struct OracleKey {
  Bytes d;    // 32 bytes
  Bytes pub;  // X || Y, 64 bytes
};

OracleKey Oracle_NewKey();
// e = SM3(Z || message), Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
Bytes Oracle_Digest(const Bytes &pub, const std::string &id, const Bytes &message);
// r || s over message, hashed with Z of id, by EVP_DigestSign; and its check by EVP_DigestVerify.
Bytes Oracle_Sign(const OracleKey &key, const std::string &id, const Bytes &message);
bool Oracle_Verify(const Bytes &pub, const std::string &id, const Bytes &message, const Bytes &rs);
// C1 || C2 || C3 of plain under pub; and the plaintext of such a cipher text (false when OpenSSL
// refuses it).
Bytes Oracle_Encrypt(const Bytes &pub, const Bytes &plain);
bool Oracle_Decrypt(const OracleKey &key, const Bytes &cipher, Bytes *plain);

// The records, zero-filled, with the values in the last 32 bytes of their fields.
ECCPUBLICKEYBLOB PublicBlob(const Bytes &pub);
ECCPRIVATEKEYBLOB PrivateBlob(const Bytes &d);
ECCSIGNATUREBLOB SignatureBlob(const Bytes &rs);
Bytes PublicOf(const ECCPUBLICKEYBLOB &blob);
Bytes SignatureOf(const ECCSIGNATUREBLOB &blob);
// An ECCCIPHERBLOB of C1 || C2 || C3 in a buffer of its size; and back.
Bytes CipherBlob(const Bytes &cipher);
Bytes CipherOf(const Bytes &blob);

#endif
