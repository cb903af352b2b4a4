#include "crypto/base/blobs.h"

#include <cstring>

namespace {

constexpr size_t kValueLen = 32;
// Where a 32-byte value starts in its 64-byte field.
constexpr size_t kValueAt = 32;

void PutValue(BYTE field[64], const uint8_t *value) {
  memcpy(field + kValueAt, value, kValueLen);
}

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

// The bytes of an RSA number of k bytes (or a CRT component of k / 2) at the end of its field.
template <size_t N>
uint8_t *RightAligned(uint8_t (&field)[N], uint32_t len) {
  return field + N - len;
}
template <size_t N>
const uint8_t *RightAligned(const uint8_t (&field)[N], uint32_t len) {
  return field + N - len;
}

uint32_t BlobKeyBytes(uint32_t bit_len) {
  return bit_len == kRsaBits2048 ? kRsaMaxLen : Rsa_KeyBytes(kRsaBits1024);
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
  const uint32_t c2_len = wire_len - kSm2CipherExtra;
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
  if (c2_len > max_c2) return false;
  GetValue(blob.XCoordinate, wire);
  GetValue(blob.YCoordinate, wire + kValueLen);
  memcpy(wire + 2 * kValueLen, CipherBytes(&blob), c2_len);
  memcpy(wire + 2 * kValueLen + c2_len, blob.HASH, sizeof blob.HASH);
  *wire_len = c2_len + kSm2CipherExtra;
  return true;
}

void RsaPublicBlob_ToRecord(const RSAPUBLICKEYBLOB &blob, RsaPublicRecord *record) {
  const uint32_t k = BlobKeyBytes(blob.BitLen);
  record->bits = blob.BitLen;
  memcpy(record->n, RightAligned(blob.Modulus, k), k);
  memcpy(record->e, blob.PublicExponent, kRsaExponentLen);
}

void RsaPrivateBlob_ToRecord(const RSAPRIVATEKEYBLOB &blob, RsaPrivateRecord *record) {
  const uint32_t k = BlobKeyBytes(blob.BitLen);
  const uint32_t half = k / 2;
  record->bits = blob.BitLen;
  memcpy(record->n, RightAligned(blob.Modulus, k), k);
  memcpy(record->e, blob.PublicExponent, kRsaExponentLen);
  memcpy(record->d, RightAligned(blob.PrivateExponent, k), k);
  memcpy(record->p, RightAligned(blob.Prime1, half), half);
  memcpy(record->q, RightAligned(blob.Prime2, half), half);
  memcpy(record->dp, RightAligned(blob.Prime1Exponent, half), half);
  memcpy(record->dq, RightAligned(blob.Prime2Exponent, half), half);
  memcpy(record->qinv, RightAligned(blob.Coefficient, half), half);
}

void RsaPublicBlob_FromRecord(const RsaPublicRecord &record, uint32_t bits,
                              RSAPUBLICKEYBLOB *blob) {
  const uint32_t k = BlobKeyBytes(bits);
  memset(blob, 0, sizeof *blob);
  blob->AlgID = kRsaBlobAlgId;
  blob->BitLen = bits;
  memcpy(RightAligned(blob->Modulus, k), record.n, k);
  memcpy(blob->PublicExponent, record.e, kRsaExponentLen);
}

void RsaPrivateBlob_FromRecord(const RsaPrivateRecord &record, uint32_t bits,
                               RSAPRIVATEKEYBLOB *blob) {
  const uint32_t k = BlobKeyBytes(bits);
  const uint32_t half = k / 2;
  memset(blob, 0, sizeof *blob);
  blob->AlgID = kRsaBlobAlgId;
  blob->BitLen = bits;
  memcpy(RightAligned(blob->Modulus, k), record.n, k);
  memcpy(blob->PublicExponent, record.e, kRsaExponentLen);
  memcpy(RightAligned(blob->PrivateExponent, k), record.d, k);
  memcpy(RightAligned(blob->Prime1, half), record.p, half);
  memcpy(RightAligned(blob->Prime2, half), record.q, half);
  memcpy(RightAligned(blob->Prime1Exponent, half), record.dp, half);
  memcpy(RightAligned(blob->Prime2Exponent, half), record.dq, half);
  memcpy(RightAligned(blob->Coefficient, half), record.qinv, half);
}
