// The sizes of the key values that the token and the host exchange, and the host records of RSA
// keys: the floor under the blobs, the key families and the exports that use both. RSA numbers
// are held most significant byte first, left-aligned in their fields (a 1024-bit modulus fills
// the first 128 bytes of n); the exponent is 4 big-endian bytes at the start of e. SM2 values are
// X || Y (64 bytes) for a public key, d (32) for a private key, r || s (64) for a signature, and
// C1 || C2 || C3 for a cipher text.
#ifndef ZERB_CRYPTO_BASE_KEY_RECORDS_H
#define ZERB_CRYPTO_BASE_KEY_RECORDS_H

#include <cstdint>

constexpr uint32_t kRsaBits1024 = 1024;
constexpr uint32_t kRsaBits2048 = 2048;
// The widest number (k of a 2048-bit key) and the widest CRT component.
constexpr uint32_t kRsaMaxLen = 256;
constexpr uint32_t kRsaMaxHalfLen = kRsaMaxLen / 2;
constexpr uint32_t kRsaExponentLen = 4;

struct RsaPublicRecord {
  uint32_t bits;
  uint8_t n[kRsaMaxLen];
  uint8_t e[kRsaMaxLen];  // only the first 4 bytes are used
};

struct RsaPrivateRecord {
  uint32_t bits;
  uint8_t n[kRsaMaxLen];
  uint8_t e[kRsaMaxLen];
  uint8_t d[kRsaMaxLen];  // never sent to the chip
  uint8_t p[kRsaMaxHalfLen];
  uint8_t q[kRsaMaxHalfLen];
  uint8_t dp[kRsaMaxHalfLen];
  uint8_t dq[kRsaMaxHalfLen];
  uint8_t qinv[kRsaMaxHalfLen];
};

// The only key sizes the chip has.
constexpr bool Rsa_BitsSupported(uint32_t bits) {
  return bits == kRsaBits1024 || bits == kRsaBits2048;
}
// k, the bytes of a number: 128 on the 1024-bit path, 256 on the other.
constexpr uint32_t Rsa_KeyBytes(uint32_t bits) {
  return bits == kRsaBits1024 ? kRsaMaxLen / 2 : kRsaMaxLen;
}

constexpr uint32_t kSm2PublicLen = 64;
constexpr uint32_t kSm2PrivateLen = 32;
constexpr uint32_t kSm2SignatureLen = 64;
constexpr uint32_t kSm2CipherExtra = 96;  // C1 and C3 around C2
// The data and the signature of a verification share one short command.
constexpr uint32_t kSm2MaxVerifyData = 255 - kSm2SignatureLen;
constexpr uint32_t kSm2MaxDigest = 255;
constexpr uint32_t kSm2MaxEncryptPlain = 160;
constexpr uint32_t kSm2MaxDecryptPlain = 256;
constexpr uint32_t kSm2MaxDecryptCipher = kSm2MaxDecryptPlain + kSm2CipherExtra;

#endif
