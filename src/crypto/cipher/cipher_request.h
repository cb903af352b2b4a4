// One cipher call as it goes down from an export to the token's commands, to SM4 in software or
// to triple DES: built once by the export (or by a routine's own entry), read by every layer
// below and changed by none. Every length on the way is a uint32_t.
#ifndef ZERB_CRYPTO_CIPHER_CIPHER_REQUEST_H
#define ZERB_CRYPTO_CIPHER_CIPHER_REQUEST_H

#include <cstdint>

#include "crypto/base/symmetric_algs.h"
#include "token/token_library.h"

// P1 of the cipher commands.
enum class CipherDirection : uint8_t { kEncrypt = 0x00, kDecrypt = 0x01 };

// Bytes that a call reads.
struct CipherBytes {
  const uint8_t *data;
  uint32_t len;
};

struct CipherRequest {
  DEVHANDLE dev;
  CipherDirection direction;
  // What runs: the family chooses the token, SM4 in software or triple DES (and the one-call
  // chunk), the mode ECB or CBC.
  SymAlg alg;
  // P2 of the token's commands: the algorithm byte in ECB, the mode byte in CBC. The token
  // routines' own entries name the algorithm by this byte alone.
  uint8_t p2;
  // The key and its length: the token paths and SM4 send or read the first 16 bytes; triple DES
  // reads 16 bytes for a length of 16, else 24 (the buffer holds them).
  CipherBytes key;
  // CBC: the IV that the chain starts from; the token paths need 16 bytes, SM4 in software reads
  // what there is up to 16, zero behind. Not read in ECB.
  CipherBytes iv;
  // Not 0: PKCS#7 padding, added and removed by the one-call routines and SM4 in software.
  uint32_t padding;
  CipherBytes in;
};

// Where a call's result goes: data holds size bytes; *written receives the bytes produced and,
// in CBC, next_iv (when not null) the 16-byte IV that carries the chain on, the call's last
// cipher block. Both only on success; data may then hold the pieces before a failing one.
struct CipherOutput {
  uint8_t *data;
  uint32_t size;
  uint32_t *written;
  uint8_t *next_iv;
};

#endif
