// The decryption of a wrapped private key under the session key that a key import has
// unwrapped.
#ifndef ZERB_CRYPTO_CIPHER_IMPORTED_KEY_H
#define ZERB_CRYPTO_CIPHER_IMPORTED_KEY_H

#include <cstdint>

#include "token/token_library.h"

// Decrypts len bytes of in into out, which holds len bytes. alg_id 1: triple DES on the host
// (two-key for a key_len of 16, three-key otherwise; len a multiple of 8; no padding removed).
// Any other identifier of symmetric_algs.h: on the token in ECB with its family's algorithm byte
// (SM1 01, SSF33 00, SM4 02, whatever the mode), one 16-byte block per ZQ_EcbDecrypt, each with
// its own probe; len a multiple of 16; with padding the length written leaves out p bytes, p
// being the last plain byte (above 16, or no data at all, refused), and out keeps them. The key
// is copied (at most 64 bytes) into a buffer of the call and wiped. 0, or -1 with *out_len
// unwritten; an identifier outside the table is refused before anything is sent.
int32_t ZQ_DecryptImportedKey(DEVHANDLE dev, uint32_t alg_id, uint32_t padding, const uint8_t *key,
                              uint32_t key_len, const uint8_t *in, uint32_t len, uint8_t *out,
                              uint32_t *out_len);

#endif
