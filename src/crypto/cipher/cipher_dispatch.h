// Where a session key's cipher runs. SM4 keys run in software once bQIRM is set; everything else
// runs on the token: through the multi-part core for the exports in parts, through the one-shot
// core (which also carries triple DES) for the exports in one call. The exports build one request
// from the key and the call's data and hand it down with their output.
#ifndef ZERB_CRYPTO_CIPHER_CIPHER_DISPATCH_H
#define ZERB_CRYPTO_CIPHER_CIPHER_DISPATCH_H

#include <cstdint>

#include "crypto/cipher/bulk_cipher.h"
#include "crypto/base/session_key.h"
#include "crypto/base/symmetric_algs.h"

// True when this key's cipher runs on the host in SM4 (SM4 identifiers with bQIRM set).
bool Cipher_InSoftware(const SymAlg &alg);

// The request of an export in parts: the key's device, algorithm and first 16 key bytes, the
// first 16 bytes of its IV whatever IVLen says, no padding (the exports pad and unpad
// themselves), and the data.
CipherRequest Cipher_PartsRequest(const SessionKeyObject &key, const SymAlg &alg,
                                  CipherDirection direction, CipherBytes data);
// The request of an export in one call: as in parts, with the IVLen bytes of the IV (at most
// 32) and the key's padding type.
CipherRequest Cipher_MessageRequest(const SessionKeyObject &key, const SymAlg &alg,
                                    CipherDirection direction, CipherBytes data);

// Whole blocks (a multiple of 16) of a request in parts: in CBC from the request's IV, with
// next_iv (when not null) receiving the last cipher block of the call. Not for triple DES. The
// output holds the input's length. 0, or -1.
int32_t Cipher_Blocks(const CipherRequest &request, const CipherOutput &out);

// A whole message of a request in one call, from its IV (only read). Encryption: the output
// holds ZQ_SymEncryptedLength bytes. Decryption: it holds the input's length; with padding the
// token path leaves the padding bytes behind *written, while the software path writes only the
// kept bytes. 0, or -1.
int32_t Cipher_Message(const CipherRequest &request, const CipherOutput &out);

#endif
