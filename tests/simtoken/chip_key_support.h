// What the tests of the chip's key commands share: the application AD01 with its user PIN, the
// fixture calls that reach its container DF and verify the PIN, the length bytes of the
// commands, and owners for OpenSSL's objects.
#ifndef SIMTOKEN_CHIP_KEY_SUPPORT_H
#define SIMTOKEN_CHIP_KEY_SUPPORT_H

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

#include "simtoken_test_support.h"

constexpr char kCardPin[] = "123456789012";

inline Bytes u8(size_t v) {
  return Bytes{static_cast<uint8_t>(v)};
}

inline Bytes u16(size_t v) {
  return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline Bytes random_bytes(size_t n) {
  Bytes b(n);
  EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
  return b;
}

inline Bytes part(const Bytes &b, size_t off, size_t n) {
  return Bytes(b.begin() + off, b.begin() + off + n);
}

// b with the low bit of byte at changed.
inline Bytes flipped(Bytes b, size_t at) {
  b[at] ^= 0x01;
  return b;
}

struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn bn(const Bytes &b) {
  return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

class ChipKeyTest : public TokenTest {
 protected:
  // In the MF: the application AD01 with its key file and the user PIN kCardPin; AD01 is left
  // current.
  void make_app(void *h) {
    const std::string pin = std::string("80D40014101F001A010F0F0300") + kCardPin + "FFFF";
    run_steps(h, {{"80E000010DAD01E80000000000000100000F", 0x9000, ""},
                  {"80E0000B08001401000120000F", 0x9000, ""},
                  {pin.c_str(), 0x9000, ""}});
  }

  // In the MF: the scratch files 0005 and 0006 and the application AD01 holding the container
  // DF11 with the SM2 key files 000A and 000B; DF11 is left current.
  void make_sm2_container(void *h) {
    run_steps(h, {{"80E000180E0005010000000000000000000000", 0x9000, ""},
                  {"80E000190A00060100000000000000", 0x9000, ""}});
    make_app(h);
    run_steps(h, {{"80E000010DDF111C0000000000000100000F", 0x9000, ""},
                  {"80E000180E000A010000000000000000000000", 0x9000, ""},
                  {"80E000190A000B0101000001000000", 0x9000, ""}});
  }

  // After the external authentication: a second application AD02 with a user PIN of its own,
  // which is verified; AD02 is left current.
  void make_other_app(void *h) {
    run_steps(h, {{"00A4000000", 0x9000, ""},
                  {"80E000010DAD02E80000000000000100000F", 0x9000, ""},
                  {"80E0000B08001401000120000F", 0x9000, ""},
                  {"80D40014101F001A010F0F0300111111111111FFFF", 0x9000, ""},
                  {"0020000006111111111111", 0x9000, ""}});
  }

  uint16_t select(void *h, const char *fid) { return apdu(h, std::string("00A40200 02") + fid).sw; }

  // From the MF to a container DF of AD01.
  void to_container(void *h, const char *df = "DF11") {
    run_steps(h, {{"00A4000000", 0x9000, ""}, {"00A4010002AD01", 0x9000, ""}});
    ASSERT_EQ(apdu(h, std::string("00A4010002") + df).sw, 0x9000);
  }

  uint16_t verify_pin(void *h) { return apdu(h, std::string("0020000006") + kCardPin).sw; }

  void reset(void *h) {
    uint8_t atr[32];
    int16_t atr_len = 0;
    ASSERT_EQ(token_lib().reset_card(h, atr, &atr_len, 0), 0x9000);
  }
};

#endif
