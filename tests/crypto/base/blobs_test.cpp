// The SM2 records and the token's wire forms: each value in the last 32 bytes of its field, the
// rest of a record the library fills zeroed, C2 of a cipher text never beyond its limit.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "crypto/base/blobs.h"
#include "scripted_token.h"

namespace {

template <typename Record>
Bytes BytesOf(const Record &record, size_t size = sizeof(Record)) {
  const uint8_t *at = reinterpret_cast<const uint8_t *>(&record);
  return Bytes(at, at + size);
}

Bytes Slice(const Bytes &bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(Sm2Blobs, APublicKeyFillsAZeroedRecord) {
  ECCPUBLICKEYBLOB blob;
  memset(&blob, 0xFF, sizeof blob);
  const Bytes wire = Sequence(64, 1);
  EccPublicBlob_FromWire(wire.data(), &blob);
  const Bytes bytes = BytesOf(blob);
  EXPECT_EQ(blob.BitLen, 256u);
  EXPECT_EQ(Slice(bytes, 4, 36), Bytes(32, 0));
  EXPECT_EQ(Slice(bytes, 36, 68), Slice(wire, 0, 32));
  EXPECT_EQ(Slice(bytes, 68, 100), Bytes(32, 0));
  EXPECT_EQ(Slice(bytes, 100, 132), Slice(wire, 32, 64));
  uint8_t back[64];
  EccPublicBlob_ToWire(blob, back);
  EXPECT_EQ(Bytes(back, back + 64), wire);
}

TEST(Sm2Blobs, ASignatureFillsAZeroedRecord) {
  ECCSIGNATUREBLOB blob;
  memset(&blob, 0xFF, sizeof blob);
  const Bytes wire = Sequence(64, 1);
  EccSignature_FromWire(wire.data(), &blob);
  const Bytes bytes = BytesOf(blob);
  EXPECT_EQ(Slice(bytes, 0, 32), Bytes(32, 0));
  EXPECT_EQ(Slice(bytes, 32, 64), Slice(wire, 0, 32));
  EXPECT_EQ(Slice(bytes, 64, 96), Bytes(32, 0));
  EXPECT_EQ(Slice(bytes, 96, 128), Slice(wire, 32, 64));
  uint8_t back[64];
  EccSignature_ToWire(blob, back);
  EXPECT_EQ(Bytes(back, back + 64), wire);
}

TEST(Sm2Blobs, APrivateKeyIsTheLastHalfOfItsField) {
  ECCPRIVATEKEYBLOB blob;
  memset(&blob, 0xEE, sizeof blob);
  memcpy(blob.PrivateKey + 32, Sequence(32, 9).data(), 32);
  uint8_t d[32];
  EccPrivateBlob_ToWire(blob, d);
  EXPECT_EQ(Bytes(d, d + 32), Sequence(32, 9));
}

TEST(Sm2Blobs, ACipherTextFillsItsRecordAndNothingBehind) {
  const Bytes c1 = Sequence(64, 1), c2 = Sequence(20, 100), c3 = Sequence(32, 200);
  const Bytes wire = Join({c1, c2, c3});
  const size_t size = EccCipherBlob_Size(20);
  ASSERT_EQ(size, 184u);
  std::vector<uint8_t> area(size + 16, 0xFF);
  ECCCIPHERBLOB *blob = reinterpret_cast<ECCCIPHERBLOB *>(area.data());
  EccCipherBlob_FromWire(wire.data(), 116, blob);
  EXPECT_EQ(Slice(area, 0, 32), Bytes(32, 0));
  EXPECT_EQ(Slice(area, 32, 64), Slice(c1, 0, 32));
  EXPECT_EQ(Slice(area, 64, 96), Bytes(32, 0));
  EXPECT_EQ(Slice(area, 96, 128), Slice(c1, 32, 64));
  EXPECT_EQ(Slice(area, 128, 160), c3);
  EXPECT_EQ(blob->CipherLen, 20u);
  EXPECT_EQ(Slice(area, 164, 184), c2);
  EXPECT_EQ(Slice(area, 184, area.size()), Bytes(16, 0xFF));
  uint8_t back[352];
  uint32_t len = 0;
  ASSERT_TRUE(EccCipherBlob_ToWire(*blob, 256, back, &len));
  EXPECT_EQ(Bytes(back, back + len), wire);
}

TEST(Sm2Blobs, ACipherTextBeyondTheLimitIsNotCopied) {
  std::vector<uint8_t> area(EccCipherBlob_Size(257), 0);
  ECCCIPHERBLOB *blob = reinterpret_cast<ECCCIPHERBLOB *>(area.data());
  blob->CipherLen = 257;
  Bytes wire(400, 0xEE);
  uint32_t len = 7;
  EXPECT_FALSE(EccCipherBlob_ToWire(*blob, 256, wire.data(), &len));
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(wire, Bytes(400, 0xEE));
  blob->CipherLen = 0xFFFFFFFF;
  EXPECT_FALSE(EccCipherBlob_ToWire(*blob, 256, wire.data(), &len));
}

}  // namespace
