// A bounded DER reader over a buffer of the caller's: it looks at the bytes in place, copies
// nothing and allocates nothing, so that a private key read with it leaves no copy behind. Only
// the strict DER forms pass: definite lengths in their shortest form, INTEGERs in their shortest
// form, every element within the bytes that enclose it.
#ifndef ZERB_CRYPTO_RSA_RSA_DER_H
#define ZERB_CRYPTO_RSA_RSA_DER_H

#include <cstdint>

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerSequence = 0x30;

// The bytes still to read.
struct DerReader {
  const uint8_t *at;
  uint32_t left;
};

// The next element, which must carry tag: its content into *content, and the reader past it.
// False, the reader unmoved, when the tag differs or the length is not of DER or runs past the
// reader's bytes.
bool Der_Next(DerReader *reader, uint8_t tag, DerReader *content);

// The next INTEGER as a number of at most max bytes, most significant first, without the sign
// byte of DER (zero has no bytes). False, the reader unmoved, for anything else: another tag, an
// empty or negative INTEGER, a leading byte DER does not allow, a number longer than max.
bool Der_NextUnsigned(DerReader *reader, uint32_t max, DerReader *number);

#endif
