// An application with its user PIN cached and a container on a formatted simulated token, with
// the traces of the key operations and OpenSSL beside it.
#ifndef ZERB_TESTS_CRYPTO_SM2_FIXTURE_H
#define ZERB_TESTS_CRYPTO_SM2_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "sm2_oracle.h"

class Sm2Test : public KeysContainerTest {
 protected:
  // Generates a pair in con (SGD_SM2_1: the signature pair) and returns its public key.
  Bytes Generate(HCONTAINER con, ULONG alg = SGD_SM2_1) {
    ECCPUBLICKEYBLOB blob;
    EXPECT_EQ(SKF_GenECCKeyPair(con, alg, &blob), SAR_OK);
    return PublicOf(blob);
  }

  // The chip's temporary pair as another connection reads it; both reads must be answered.
  OracleKey ChipTempKey() {
    Bytes pub = TransmitAsOther({0x80, 0x34, 0x00, 0x00, 0x40});
    Bytes d = TransmitAsOther({0x80, 0x34, 0x00, 0x01, 0x20});
    EXPECT_EQ(pub.size(), 66u);
    EXPECT_EQ(d.size(), 34u);
    if (pub.size() < 2 || d.size() < 2) return {};
    EXPECT_EQ(Bytes(d.end() - 2, d.end()), (Bytes{0x00, 0x90}));
    pub.resize(pub.size() - 2);
    d.resize(d.size() - 2);
    return {d, pub};
  }
};

// The commands of a trace against the expected ones, in order and as many; an expected command
// ending in '*' is matched as a prefix (challenges, cryptograms, PINs, random keys).
inline void ExpectTrace(const std::vector<std::string> &sent,
                        const std::vector<std::string> &expected) {
  ASSERT_EQ(sent.size(), expected.size()) << ::testing::PrintToString(sent);
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string &want = expected[i];
    if (!want.empty() && want.back() == '*') {
      EXPECT_EQ(sent[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << i;
    } else {
      EXPECT_EQ(sent[i], want) << i;
    }
  }
}

inline std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::string Hex2(uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

inline std::string HexOf(const Bytes &bytes) {
  std::string out;
  for (BYTE b : bytes) out += Hex2(b);
  return out;
}

inline std::string Hex4(uint32_t v) {
  return Hex2(v >> 8) + Hex2(v);
}

// The user PIN of the fixture as the token's VERIFY carries it, after the PIN-mode query.
const std::vector<std::string> kPinTrace = {"8022010002", "0020000006680521435638"};

// The reads of a record file of len bytes: its length, then pieces of 128 bytes.
inline std::vector<std::string> RecordReads(uint32_t len) {
  std::vector<std::string> out = {"00B0000002"};
  for (uint32_t done = 0; done < len; done += 128) {
    out.push_back("00B0" + Hex4(2 + done) + Hex2(std::min<uint32_t>(128, len - done)));
  }
  return out;
}

// The opening of a key operation on the container in slot (0-based) of application number n
// whose AppInfoRecord is len bytes long: the application's entry in the device directory, the
// record, the container directory.
inline std::vector<std::string> OpeningTrace(uint32_t n, uint32_t slot, uint32_t len) {
  const uint32_t entry = 68 + 136 * (n - 1);
  const std::vector<std::string> entry_read =
      2 + entry + 41 <= 128
          ? std::vector<std::string>{"00B00000" + Hex2(2 + entry + 41)}
          : std::vector<std::string>{"00B0000002", "00B0" + Hex4(2 + entry) + "29"};
  return Concat({{"00A4000000", "00A4020002EF01"},
                 entry_read,
                 {"00A4000000", "00A4010002AD0" + std::to_string(n), "00A4020002EF01"},
                 RecordReads(len),
                 {"00A4010002" + Hex4(0xDF11 + 16 * (n - 1) + slot)}});
}

// The record written back whole with the length it was read with.
inline std::vector<std::string> RecordUpdate(uint32_t n, uint32_t len) {
  std::vector<std::string> out = {"00A4000000", "00A4010002AD0" + std::to_string(n),
                                  "00A4020002EF01", "00D6000002" + Hex4(len)};
  for (uint32_t done = 0; done < len; done += 128) {
    out.push_back("00D6" + Hex4(2 + done) + Hex2(std::min<uint32_t>(128, len - done)) + "*");
  }
  return out;
}

#endif
