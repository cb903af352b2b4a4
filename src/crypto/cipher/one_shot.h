// Whole messages in one call: triple DES on the host for the vendor value 1, every other
// algorithm on the token in the one-call commands after one probe per message, with PKCS#7
// padding added and read here.
//
// Algorithms by family (symmetric_algs.h); an identifier outside them is refused. The entries
// copy the key into a key buffer of the call (cipher_key.h) and run the core over their request.
// Lengths are checked before anything is sent. Results: 0, or -1 with the output length
// unwritten (the output may then hold the pieces before a failing one).
#ifndef ZERB_CRYPTO_CIPHER_ONE_SHOT_H
#define ZERB_CRYPTO_CIPHER_ONE_SHOT_H

#include <cstdint>

#include "crypto/cipher/cipher_request.h"
#include "token/token_library.h"

// The core: the request's message in its direction, with its padding type (not read for triple
// DES), from its IV, which is only read. The output must hold OneShot_OutputLength bytes;
// decryption with padding on the token path leaves the padding bytes behind *written.
int32_t OneShot_Run(const CipherRequest &request, const CipherOutput &out);

// The bytes that the core writes for a request: ZQ_SymEncryptedLength's for an encryption, the
// input's for a decryption. false for a length or an algorithm that is refused.
bool OneShot_OutputLength(const CipherRequest &request, uint32_t *len);

// The length that ZQ_SymEncrypt writes for len bytes: with padding (the token algorithms only)
// len rounded up to the next multiple of 16 above it (1 to 16 bytes added); without padding len,
// which must be a multiple of 16 (of 8 for triple DES, which ignores the padding type). 0, or -1
// for a length or an algorithm that is refused.
int32_t ZQ_SymEncryptedLength(uint32_t alg_id, uint32_t padding, uint32_t len, uint32_t *out_len);

// Encrypts len bytes of in into out, which holds ZQ_SymEncryptedLength bytes. CBC on the token
// needs iv_len 16 and the IV; ECB and triple DES ignore them.
int32_t ZQ_SymEncrypt(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                      uint32_t key_len, const uint8_t *iv, uint32_t iv_len, const uint8_t *in,
                      uint32_t len, uint8_t *out, uint32_t *out_len);

// Decrypts len bytes (a multiple of 16, of 8 for triple DES) of in into out, which holds len
// bytes. With padding on the token path, p = the last plain byte: above 16 (or no data at all)
// refused, otherwise the length written is len - p; out keeps every decrypted byte. The padding
// bytes are not compared.
int32_t ZQ_SymDecrypt(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                      uint32_t key_len, const uint8_t *iv, uint32_t iv_len, const uint8_t *in,
                      uint32_t len, uint8_t *out, uint32_t *out_len);

#endif
