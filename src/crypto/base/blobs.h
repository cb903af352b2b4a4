// The GM/T 0016 SM2 and RSA records at the interface, and the token's wire forms and the host
// records they become. Each 32-byte SM2 value sits in the last 32 bytes of its 64-byte field; RSA
// numbers are right-aligned in theirs (a 1024-bit modulus in the last 128 bytes of Modulus, a
// CRT component of a 1024-bit key in the last 64 bytes of its field). A record the library fills
// is zero-filled first, so that a caller reading a whole field gets the value and never its own
// earlier bytes.
#ifndef ZERB_CRYPTO_BASE_BLOBS_H
#define ZERB_CRYPTO_BASE_BLOBS_H

#include <cstddef>
#include <cstdint>

#include "crypto/base/key_records.h"
#include "skf.h"

// BitLen of every SM2 record the library writes, and the one SKF_ExtECCDecrypt asks for.
constexpr ULONG kSm2BitLen = 256;

// The size of an ECCCIPHERBLOB holding cipher_len bytes of C2.
constexpr size_t EccCipherBlob_Size(uint32_t cipher_len) {
  return offsetof(ECCCIPHERBLOB, Cipher) + cipher_len;
}

// X || Y of the token into a zero-filled blob with BitLen 256; and back.
void EccPublicBlob_FromWire(const uint8_t wire[kSm2PublicLen], ECCPUBLICKEYBLOB *blob);
void EccPublicBlob_ToWire(const ECCPUBLICKEYBLOB &blob, uint8_t wire[kSm2PublicLen]);

// d of the blob for the token. The caller wipes wire.
void EccPrivateBlob_ToWire(const ECCPRIVATEKEYBLOB &blob, uint8_t wire[kSm2PrivateLen]);

// r || s of the token into a zero-filled record; and back.
void EccSignature_FromWire(const uint8_t wire[kSm2SignatureLen], ECCSIGNATUREBLOB *blob);
void EccSignature_ToWire(const ECCSIGNATUREBLOB &blob, uint8_t wire[kSm2SignatureLen]);

// C1 || C2 || C3 of wire_len bytes (at least 96) into the EccCipherBlob_Size(wire_len - 96)
// bytes at blob, zero-filled first, with CipherLen := wire_len - 96.
void EccCipherBlob_FromWire(const uint8_t *wire, uint32_t wire_len, ECCCIPHERBLOB *blob);

// C1 || C2 || C3 of the blob into wire (room for max_c2 + 96 bytes): false, nothing written,
// when CipherLen exceeds max_c2; else *wire_len := CipherLen + 96. Reads CipherLen bytes of
// Cipher, as the caller's record holds them.
bool EccCipherBlob_ToWire(const ECCCIPHERBLOB &blob, uint32_t max_c2, uint8_t *wire,
                          uint32_t *wire_len);

// AlgID of every RSA blob the library writes.
constexpr ULONG kRsaBlobAlgId = SGD_RSA;

// A blob into a zeroed host record: bits := BitLen; the 2048-bit layout when BitLen is 2048, the
// 1024-bit one for any other value. The caller checks BitLen.
void RsaPublicBlob_ToRecord(const RSAPUBLICKEYBLOB &blob, RsaPublicRecord *record);
void RsaPrivateBlob_ToRecord(const RSAPRIVATEKEYBLOB &blob, RsaPrivateRecord *record);

// A host record into a zero-filled blob with AlgID SGD_RSA and BitLen bits (1024 or 2048), in
// that size's layout.
void RsaPublicBlob_FromRecord(const RsaPublicRecord &record, uint32_t bits, RSAPUBLICKEYBLOB *blob);
void RsaPrivateBlob_FromRecord(const RsaPrivateRecord &record, uint32_t bits,
                               RSAPRIVATEKEYBLOB *blob);

#endif
