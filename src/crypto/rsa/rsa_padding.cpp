#include "crypto/rsa/rsa_padding.h"

#include <openssl/rand.h>

#include <cstring>

#include "crypto/rsa/rsa_card.h"
#include "token/zq_result.h"

namespace {

constexpr uint8_t kTypeSign = 0x01;
constexpr uint8_t kTypeEncrypt = 0x02;
constexpr uint8_t kSignFiller = 0xFF;
// Index of the first filler byte, and the least index of the separator.
constexpr uint32_t kFillerAt = 2;
// Equals 10: the eight filler bytes take indexes 2 to 9.
constexpr uint32_t kMinSeparatorAt = kPkcs1Overhead - 1;

bool BlockSizeFits(uint32_t k) {
  return k >= kPkcs1Overhead && k <= kRsaMaxLen;
}

// Nonzero random bytes, each drawn again while it is zero.
bool NonzeroRandom(uint8_t *out, uint32_t len) {
  if (len > 0 && RAND_bytes(out, static_cast<int>(len)) != 1) return false;
  for (uint32_t i = 0; i < len; ++i) {
    while (out[i] == 0) {
      if (RAND_bytes(out + i, 1) != 1) return false;
    }
  }
  return true;
}

int32_t Pad(uint8_t type, uint8_t *out, const uint8_t *data, uint32_t len, uint32_t k) {
  if (!BlockSizeFits(k) || len > Pkcs1_MaxData(k)) return kZqFail;
  if (data == nullptr && len > 0) return kZqFail;
  const uint32_t filler = k - len - 3;
  uint8_t *fill = out + kFillerAt;
  if (type == kTypeSign) {
    memset(fill, kSignFiller, filler);
  } else if (!NonzeroRandom(fill, filler)) {
    return kZqFail;
  }
  out[0] = 0x00;
  out[1] = type;
  out[k - len - 1] = 0x00;
  if (len > 0) memcpy(out + k - len, data, len);
  return 0;
}

bool FillerFits(uint8_t type, uint8_t b) {
  return type == kTypeSign ? b == kSignFiller : b != 0x00;
}

int32_t Unpad(uint8_t type, uint8_t *out, uint32_t *out_len, const uint8_t *block,
              uint32_t block_len, uint32_t k) {
  if (!BlockSizeFits(k) || block == nullptr || block_len != k) return kZqFail;
  if (block[0] != 0x00 || block[1] != type) return kZqFail;
  uint32_t at = kFillerAt;
  while (at < k && block[at] != 0x00) {
    if (!FillerFits(type, block[at])) return kZqFail;
    ++at;
  }
  if (at == k || at < kMinSeparatorAt) return kZqFail;
  const uint32_t len = k - at - 1;
  if (len > 0) memcpy(out, block + at + 1, len);
  *out_len = len;
  return 0;
}

}  // namespace

int32_t Pkcs1_PadSign(uint8_t *out, const uint8_t *data, uint32_t len, uint32_t k) {
  return Pad(kTypeSign, out, data, len, k);
}

int32_t Pkcs1_PadEncrypt(uint8_t *out, const uint8_t *data, uint32_t len, uint32_t k) {
  return Pad(kTypeEncrypt, out, data, len, k);
}

int32_t Pkcs1_UnpadSign(uint8_t *out, uint32_t *out_len, const uint8_t *block, uint32_t block_len,
                        uint32_t k) {
  return Unpad(kTypeSign, out, out_len, block, block_len, k);
}

int32_t Pkcs1_UnpadEncrypt(uint8_t *out, uint32_t *out_len, const uint8_t *block,
                           uint32_t block_len, uint32_t k) {
  return Unpad(kTypeEncrypt, out, out_len, block, block_len, k);
}
