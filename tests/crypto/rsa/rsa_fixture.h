// An application with its user PIN cached and a container on a formatted simulated token, for the
// RSA exports, with the traces of the key operations and OpenSSL beside it.
#ifndef ZERB_TESTS_CRYPTO_RSA_FIXTURE_H
#define ZERB_TESTS_CRYPTO_RSA_FIXTURE_H

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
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

inline Bytes RandomBytes(size_t n) {
  Bytes out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

// The public key of a container's signature (sign set) or exchange pair.
inline RSAPUBLICKEYBLOB ExportRsa(HCONTAINER con, BOOL sign) {
  RSAPUBLICKEYBLOB blob;
  ULONG len = sizeof blob;
  EXPECT_EQ(SKF_ExportPublicKey(con, sign, reinterpret_cast<BYTE *>(&blob), &len), SAR_OK);
  EXPECT_EQ(len, sizeof blob);
  return blob;
}

// One SKF_EncryptInit and SKF_Encrypt with a session key: ECB without an IV, CBC with iv.
inline Bytes EncryptWithKey(HANDLE key, const Bytes &iv, const Bytes &data, uint32_t padding) {
  BLOCKCIPHERPARAM param = {};
  if (!iv.empty()) memcpy(param.IV, iv.data(), iv.size());
  param.IVLen = static_cast<ULONG>(iv.size());
  param.PaddingType = padding;
  EXPECT_EQ(SKF_EncryptInit(key, param), SAR_OK);
  Bytes out(data.size() + 16);
  ULONG len = static_cast<ULONG>(out.size());
  EXPECT_EQ(SKF_Encrypt(key, const_cast<BYTE *>(data.data()), static_cast<ULONG>(data.size()),
                        out.data(), &len),
            SAR_OK);
  out.resize(std::min<size_t>(len, out.size()));
  return out;
}

// data encrypted on the token under key with alg (a key set by the caller), padded when padding
// is 1.
inline Bytes TokenEncrypt(DEVHANDLE dev, ULONG alg, const Bytes &key, const Bytes &data,
                          uint32_t padding) {
  HANDLE handle = nullptr;
  EXPECT_EQ(SKF_SetSymmKey(dev, const_cast<BYTE *>(key.data()), alg, &handle), SAR_OK);
  const Bytes out = EncryptWithKey(handle, Bytes(), data, padding);
  SKF_CloseHandle(handle);
  return out;
}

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
