#include "crypto/blobs.h"

#include <cstring>

namespace {

constexpr size_t kValueLen = 32;
// Where a 32-byte value starts in its 64-byte field.
constexpr size_t kValueAt = 32;

// Writes bytes 32 to 63 only; the first half keeps the zeros of the caller's memset, which
// therefore has to come first.
void PutValue(BYTE field[64], const uint8_t *value) {
  memcpy(field + kValueAt, value, kValueLen);
}

// The first half of the field is ignored, even when it is not zero.
void GetValue(const BYTE field[64], uint8_t *value) {
  memcpy(value, field + kValueAt, kValueLen);
}

// C2 runs past the one byte that the record declares for it: reached through the record's bytes.
uint8_t *CipherBytes(ECCCIPHERBLOB *blob) {
  return reinterpret_cast<uint8_t *>(blob) + offsetof(ECCCIPHERBLOB, Cipher);
}
const uint8_t *CipherBytes(const ECCCIPHERBLOB *blob) {
  return reinterpret_cast<const uint8_t *>(blob) + offsetof(ECCCIPHERBLOB, Cipher);
}

}  // namespace

void EccPublicBlob_FromWire(const uint8_t wire[kSm2PublicLen], ECCPUBLICKEYBLOB *blob) {
  memset(blob, 0, sizeof *blob);
  blob->BitLen = kSm2BitLen;
  PutValue(blob->XCoordinate, wire);
  PutValue(blob->YCoordinate, wire + kValueLen);
}

void EccPublicBlob_ToWire(const ECCPUBLICKEYBLOB &blob, uint8_t wire[kSm2PublicLen]) {
  GetValue(blob.XCoordinate, wire);
  GetValue(blob.YCoordinate, wire + kValueLen);
}

void EccPrivateBlob_ToWire(const ECCPRIVATEKEYBLOB &blob, uint8_t wire[kSm2PrivateLen]) {
  GetValue(blob.PrivateKey, wire);
}

void EccSignature_FromWire(const uint8_t wire[kSm2SignatureLen], ECCSIGNATUREBLOB *blob) {
  memset(blob, 0, sizeof *blob);
  PutValue(blob->r, wire);
  PutValue(blob->s, wire + kValueLen);
}

void EccSignature_ToWire(const ECCSIGNATUREBLOB &blob, uint8_t wire[kSm2SignatureLen]) {
  GetValue(blob.r, wire);
  GetValue(blob.s, wire + kValueLen);
}

void EccCipherBlob_FromWire(const uint8_t *wire, uint32_t wire_len, ECCCIPHERBLOB *blob) {
  // Unsigned subtraction: a wire_len below 96 would wrap to a huge length, while 96 itself gives
  // an empty C2. For 116 bytes c2_len is 20, so C2 is wire bytes 64 to 83 and C3 bytes 84 to 115.
  const uint32_t c2_len = wire_len - kSm2CipherExtra;
  // Sized by the real C2 length, because sizeof *blob does not cover a longer Cipher.
  memset(blob, 0, EccCipherBlob_Size(c2_len));
  PutValue(blob->XCoordinate, wire);
  PutValue(blob->YCoordinate, wire + kValueLen);
  blob->CipherLen = c2_len;
  memcpy(CipherBytes(blob), wire + 2 * kValueLen, c2_len);
  memcpy(blob->HASH, wire + 2 * kValueLen + c2_len, sizeof blob->HASH);
}

bool EccCipherBlob_ToWire(const ECCCIPHERBLOB &blob, uint32_t max_c2, uint8_t *wire,
                          uint32_t *wire_len) {
  const uint32_t c2_len = blob.CipherLen;
  // Must stay ahead of the copies, since c2_len sizes one of them and places the hash after it.
  if (c2_len > max_c2) return false;
  GetValue(blob.XCoordinate, wire);
  GetValue(blob.YCoordinate, wire + kValueLen);
  memcpy(wire + 2 * kValueLen, CipherBytes(&blob), c2_len);
  memcpy(wire + 2 * kValueLen + c2_len, blob.HASH, sizeof blob.HASH);
  *wire_len = c2_len + kSm2CipherExtra;
  return true;
}
