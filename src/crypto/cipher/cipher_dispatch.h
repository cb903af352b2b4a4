// Where a session key's cipher runs. SM4 keys run in software once bQIRM is set; everything else
// runs on the token: through the multi-part routines for the exports in parts, through the
// one-shot routines (which also carry triple DES) for the exports in one call.
#ifndef ZERB_CRYPTO_CIPHER_CIPHER_DISPATCH_H
#define ZERB_CRYPTO_CIPHER_CIPHER_DISPATCH_H

#include <cstdint>

#include "crypto/cipher/bulk_cipher.h"
#include "crypto/base/session_key.h"
#include "crypto/base/symmetric_algs.h"

// True when this key's cipher runs on the host in SM4 (SM4 identifiers with bQIRM set).
bool Cipher_InSoftware(const SymAlg &alg);

// Whole blocks (len a multiple of 16) without padding, for the exports in parts: in CBC from iv,
// which then holds the last cipher block of the call (unchanged for no data). Not for triple
// DES. out holds len bytes. 0, or -1.
int32_t Cipher_Blocks(const SessionKeyObject &key, const SymAlg &alg, CipherDirection direction,
                      const uint8_t *in, uint32_t len, uint8_t *out, uint8_t iv[16]);

// A whole message for the exports in one call, with the key's padding type, from a copy of its
// IV (the key is not changed). Encryption: out holds ZQ_SymEncryptedLength bytes. Decryption: out
// holds len bytes; with padding the token path leaves the padding bytes behind *out_len, while
// the software path writes only the kept bytes. 0, or -1.
int32_t Cipher_Message(const SessionKeyObject &key, const SymAlg &alg, CipherDirection direction,
                       const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len);

#endif
