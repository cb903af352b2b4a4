// The token's block ciphers over data of any length: SM1, SSF33 and SM4 in ECB (80 F3) and CBC
// (80 F1), the 16-byte key (and IV) in every command. The data go in pieces of one chunk, in
// extended-length commands when the token takes them and short ones otherwise; CBC without
// extended commands in the multi-part family is chained on the host, one block per command sent
// with the ECB instruction and the mode byte.
//
// Two families: the multi-part routines (ZQ_Ecb*, ZQ_Cbc*) probe for extended commands and ask
// the reader's MaxApduLen on every call; the one-call routines (ZQEX_*) take the form and the
// chunk from their caller. All of them are entries over the two cores, which take a request
// (cipher_request.h); the rest of the library calls the cores.
//
// Every routine takes whole 16-byte blocks only: any other length is refused (-1) before
// anything is sent. Each piece's answer must be 9000 with exactly the piece's length; the first
// that is not ends the routine with -1, the output then holding the pieces before it and the
// output length unwritten. The output holds len bytes and may be the input itself. Results: 0,
// or -1. No piece depends on what another's command leaves on the chip, so between pieces the
// machine-wide mutex goes to other exports for their turns when the caller allows it
// (AppMutexTurns); a mutex not had back ends the routine with -1.
#ifndef ZERB_CRYPTO_CIPHER_BULK_CIPHER_H
#define ZERB_CRYPTO_CIPHER_BULK_CIPHER_H

#include <cstdint>

#include "crypto/cipher/cipher_request.h"
#include "token/token_library.h"

constexpr uint32_t kCipherBlock = 16;
constexpr uint32_t kCipherKeySize = 16;
constexpr uint32_t kCipherIvSize = 16;
// The chunks without extended commands: the multi-part family's ECB and CBC, and the one-call
// family's for SM1-ECB and SSF33-ECB (every other algorithm goes in single blocks).
constexpr uint32_t kShortEcbChunk = 112;
constexpr uint32_t kShortBlockChunk = 16;
// A MaxApduLen below this leaves no room for a block in an extended command: short commands.
constexpr uint32_t kMinExtendedApduLen = 64;
// The largest chunk, whatever the reader says: commands and answers stay far below what the
// exchange carries, and every length in them below 32 KiB.
constexpr uint32_t kMaxChunk = 32752;

// How the data go to the token: extended commands or not (bSupLong), and data bytes a command.
struct BulkLink {
  bool extended;
  uint32_t chunk;
};

// The chunk of extended commands for a reader's MaxApduLen: ((MaxApduLen / 16) - 3) x 16, at
// most kMaxChunk; 0 for a MaxApduLen below kMinExtendedApduLen.
uint32_t Bulk_ExtendedChunk(uint32_t max_apdu_len);

// The probe, an extended SSF33-ECB encryption of a zero block under a zero key, then the reader
// information, whatever the probe gave. Extended when the probe answered 9000, the reader
// information 9000 and its MaxApduLen gives a chunk; else short commands of short_chunk bytes.
BulkLink Bulk_Probe(DEVHANDLE dev, uint32_t short_chunk);

// The cores. A request's IV is read in CBC (16 bytes); the output holds the input's length. The
// multi-part core probes first (chaining CBC on the host without extended commands); the one-call
// core takes the link from its caller and chains CBC on the token.
int32_t Bulk_MultiPart(const CipherRequest &request, const CipherOutput &out);
int32_t Bulk_OneCall(const CipherRequest &request, BulkLink link, const CipherOutput &out);

// The multi-part family: probe, then the data. alg is the algorithm byte (00 SSF33, 01 SM1, 02
// SM4), mode the CBC mode byte (alg + 0x80). ZQ_CbcEncrypt only reads iv; ZQ_CbcDecrypt leaves in
// iv the last cipher block it took (iv unchanged for no data).
int32_t ZQ_EcbEncrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t *in, int32_t len,
                      uint8_t *out, uint32_t *out_len, uint8_t alg);
int32_t ZQ_EcbDecrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t *in, int32_t len,
                      uint8_t *out, uint32_t *out_len, uint8_t alg);
int32_t ZQ_CbcEncrypt(DEVHANDLE dev, const uint8_t key[16], const uint8_t iv[16], const uint8_t *in,
                      int32_t len, uint8_t *out, uint32_t *out_len, uint8_t mode);
int32_t ZQ_CbcDecrypt(DEVHANDLE dev, const uint8_t key[16], uint8_t iv[16], const uint8_t *in,
                      int32_t len, uint8_t *out, uint32_t *out_len, uint8_t mode);

// The one-call family: no probe; the caller's form and chunk (a multiple of 16; in short
// commands small enough for one-byte Lc and Le). The IV is only read; the pieces chain from one
// to the next within the call.
int32_t ZQEX_SM1Encrypt(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                        const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len,
                        uint8_t alg);
int32_t ZQEX_SM1Decrypt(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                        const uint8_t *in, int32_t len, uint8_t *out, uint32_t *out_len,
                        uint8_t alg);
int32_t ZQEX_SM1EncryptCbc(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                           const uint8_t iv[16], const uint8_t *in, int32_t len, uint8_t *out,
                           uint32_t *out_len, uint8_t mode);
int32_t ZQEX_SM1DecryptCbc(DEVHANDLE dev, bool sup_long, uint32_t chunk, const uint8_t key[16],
                           const uint8_t iv[16], const uint8_t *in, int32_t len, uint8_t *out,
                           uint32_t *out_len, uint8_t mode);

#endif
