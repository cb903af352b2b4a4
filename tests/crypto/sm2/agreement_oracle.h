// The SM2 key exchange computed in the test with OpenSSL's EC arithmetic and SM3, independently
// of the token: the other side of every agreed key.
#ifndef ZERB_TESTS_CRYPTO_SM2_AGREEMENT_ORACLE_H
#define ZERB_TESTS_CRYPTO_SM2_AGREEMENT_ORACLE_H

#include "sm2_oracle.h"

// Z = SM3(ENTL || ID || a || b || xG || yG || x || y) of a public key X || Y.
Bytes Oracle_Z(const Bytes &id, const Bytes &pub);

// One side of an agreement: its static and temporary keys and its ID.
struct AgreementSide {
  Bytes d;         // static private key (known to the side that computes)
  Bytes pub;       // static public key X || Y
  Bytes temp_d;    // temporary private key (known to the side that computes)
  Bytes temp_pub;  // temporary public key X || Y
  Bytes id;
};

// The key of len bytes that own computes with peer: t = (d + x̄·r) mod n with
// x̄ = 2^127 + (x mod 2^127), U = t·(P_peer + x̄_peer·R_peer), K = KDF(xU || yU || Z_A || Z_B) with
// the sponsor's Z first (own_is_sponsor says which side own is). Empty when U is at infinity.
Bytes Oracle_AgreedKey(const AgreementSide &own, const AgreementSide &peer, bool own_is_sponsor,
                       size_t len);

#endif
