// An application with its user PIN cached and a container on a formatted simulated token, for the
// RSA exports, with the traces of the key operations and OpenSSL beside it.
#ifndef ZERB_TESTS_CRYPTO_RSA_FIXTURE_H
#define ZERB_TESTS_CRYPTO_RSA_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../sm2/sm2_fixture.h"
#include "../../common/hex.h"
#include "rsa_oracle.h"

class RsaTest : public Sm2Test {
 protected:
  // Generates the signature pair of bits in con and returns its public key.
  RSAPUBLICKEYBLOB GenerateRsa(HCONTAINER con, ULONG bits) {
    RSAPUBLICKEYBLOB blob;
    EXPECT_EQ(SKF_GenRSAKeyPair(con, bits, &blob), SAR_OK);
    return blob;
  }
};

inline uint32_t KeyBytes(ULONG bits) {
  return bits == 1024 ? 128 : 256;
}

// The hex of a number as it travels: last byte first.
inline std::string WireHex(Bytes value) {
  std::reverse(value.begin(), value.end());
  return HexOf(value);
}

inline const BYTE *BytesOf(const void *record) {
  return reinterpret_cast<const BYTE *>(record);
}

// The loading of a caller's public key into the MF scratch file of its size.
inline std::vector<std::string> LoadPublicTrace(ULONG bits, const Bytes &n, const Bytes &e) {
  const bool s = bits == 1024;
  return {s ? "00A40200020001" : "00A40200020003", "80D2200104" + WireHex(e),
          (s ? "80D2200280" : "80D22002000100") + WireHex(n)};
}

// A raw operation (INS F6 or F8) on a k-byte number, as sent.
inline std::string OperationCommand(const std::string &ins, ULONG bits, const Bytes &in) {
  const bool s = bits == 1024;
  return "80" + ins + "4000" + (s ? "80" : "000100") + WireHex(in) + (s ? "80" : "0100");
}

#endif
