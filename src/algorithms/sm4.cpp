#include "algorithms/sm4.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

#include "algorithms/big_endian.h"
#include "algorithms/sm4_forms.h"

namespace {

const uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

// CK(i) byte j is (4i + j) * 7 mod 256.
const uint32_t kCk[32] = {
    0x00070e15, 0x1c232a31, 0x383f464d, 0x545b6269, 0x70777e85, 0x8c939aa1, 0xa8afb6bd, 0xc4cbd2d9,
    0xe0e7eef5, 0xfc030a11, 0x181f262d, 0x343b4249, 0x50575e65, 0x6c737a81, 0x888f969d, 0xa4abb2b9,
    0xc0c7ced5, 0xdce3eaf1, 0xf8ff060d, 0x141b2229, 0x30373e45, 0x4c535a61, 0x686f767d, 0x848b9299,
    0xa0a7aeb5, 0xbcc3cad1, 0xd8dfe6ed, 0xf4fb0209, 0x10171e25, 0x2c333a41, 0x484f565d, 0x646b7279};

constexpr uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The linear transform of the key schedule.
constexpr uint32_t LinearLPrime(uint32_t b) {
  return b ^ Rotl(b, 13) ^ Rotl(b, 23);
}

// The form in use; null until the first use chooses the best one.
std::atomic<const SM4Form *> g_form{nullptr};

const SM4Form *BestForm() {
  if (const SM4Form *form = SM4VaesForm()) return form;
  if (const SM4Form *form = SM4AesNiForm()) return form;
  return SM4TableForm();
}

enum class Mode { kEcb, kCbc };

// Whole blocks in either direction; for CBC, chain holds the chaining value in and out.
void EncryptBlocks(const SM4Form &form, Mode mode, const uint8_t *in, uint8_t *out, uint32_t blocks,
                   const uint32_t rk[32], uint8_t chain[16]) {
  if (mode == Mode::kEcb) {
    form.ecb(in, out, blocks, rk);
  } else {
    form.cbc_encrypt(in, out, blocks, rk, chain);
  }
}

void DecryptBlocks(const SM4Form &form, Mode mode, const uint8_t *in, uint8_t *out, uint32_t blocks,
                   const uint32_t rk[32], uint8_t chain[16]) {
  if (mode == Mode::kEcb) {
    form.ecb(in, out, blocks, rk);
  } else {
    form.cbc_decrypt(in, out, blocks, rk, chain);
  }
}

// The round keys in encryption order, or in decryption order when direction is 1.
void KeySchedule(const SM4Form &form, const uint8_t key[16], uint32_t rk[32], int direction) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = LoadBE32(key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    uint32_t a = k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ kCk[i];
    k[i % 4] ^= LinearLPrime(form.sbox_word(a));
    rk[i] = k[i % 4];
  }
  OPENSSL_cleanse(k, sizeof k);
  if (direction != 1) return;
  for (int i = 0; i < 16; ++i) {
    uint32_t t = rk[i];
    rk[i] = rk[31 - i];
    rk[31 - i] = t;
  }
}

// The encryption length rules: the number of input blocks taken as they stand, or -1. With
// padding, last receives the final r input bytes and p bytes of the value p (p = 1..16).
int32_t PrepareEncryption(const uint8_t *in, int32_t len, int padding, uint32_t *out_len,
                          uint8_t last[16]) {
  if (len < 0) return -1;
  int32_t whole = len / 16;
  int32_t r = len % 16;
  if (padding == 0) {
    if (r != 0) return -1;
    *out_len = static_cast<uint32_t>(len);
    return whole;
  }
  int32_t p = 16 - r;
  if (r > 0) memcpy(last, in + 16 * whole, static_cast<size_t>(r));
  memset(last + r, p, static_cast<size_t>(p));
  *out_len = static_cast<uint32_t>(len) + static_cast<uint32_t>(p);
  return whole;
}

// The working routines run below the public ones, in frames of their own (Encrypt and Decrypt
// are never inlined), so that WipeWorkingStack reaches everything they left: the words of plain
// text and round keys that the compiler keeps in stack slots of its own, out of reach of any wipe
// of a named variable.
__attribute__((noinline)) int32_t Encrypt(Mode mode, const uint8_t *in, int32_t len, uint8_t *iv,
                                          const uint8_t key[16], uint8_t *out, uint32_t *out_len,
                                          int padding) {
  uint8_t last[16];
  int32_t whole = PrepareEncryption(in, len, padding, out_len, last);
  if (whole < 0) return -1;
  if (out == nullptr) return 0;
  const SM4Form &form = *SM4ActiveForm();
  uint32_t rk[32];
  KeySchedule(form, key, rk, 0);
  uint8_t chain[16] = {0};
  if (mode == Mode::kCbc) memcpy(chain, iv, 16);
  EncryptBlocks(form, mode, in, out, static_cast<uint32_t>(whole), rk, chain);
  if (padding != 0) EncryptBlocks(form, mode, last, out + 16 * whole, 1, rk, chain);
  if (mode == Mode::kCbc) memcpy(iv, chain, 16);
  OPENSSL_cleanse(rk, sizeof rk);
  OPENSSL_cleanse(last, sizeof last);
  return 0;
}

// The last plain block keeps 16 - p bytes, p being its last byte; -1 when p is above 16. The
// padding bytes themselves are not compared.
int32_t UnpaddedLength(const uint8_t block[16]) {
  uint8_t p = block[15];
  if (p > 16) return -1;
  return 16 - p;
}

// Decrypts the blocks and returns the count of plain bytes written, or -1 when unpadding finds
// a last byte above 16. The last block then goes through a buffer of the call, so that only its
// kept bytes are written.
int32_t DecryptAndUnpad(const SM4Form &form, Mode mode, const uint8_t *in, uint8_t *out,
                        uint32_t blocks, const uint32_t rk[32], uint8_t chain[16], int unpadding) {
  if (unpadding == 0 || blocks == 0) {
    DecryptBlocks(form, mode, in, out, blocks, rk, chain);
    return static_cast<int32_t>(16 * blocks);
  }
  uint32_t before = blocks - 1;
  DecryptBlocks(form, mode, in, out, before, rk, chain);
  uint8_t plain[16];
  DecryptBlocks(form, mode, in + 16 * before, plain, 1, rk, chain);
  int32_t keep = UnpaddedLength(plain);
  if (keep >= 0) memcpy(out + 16 * before, plain, static_cast<size_t>(keep));
  OPENSSL_cleanse(plain, sizeof plain);
  return keep < 0 ? -1 : static_cast<int32_t>(16 * before) + keep;
}

__attribute__((noinline)) int32_t Decrypt(Mode mode, const uint8_t *in, int32_t len, uint8_t *iv,
                                          const uint8_t key[16], uint8_t *out, uint32_t *out_len,
                                          int unpadding) {
  if (len < 0 || len % 16 != 0) return -1;
  if (out == nullptr) {
    *out_len = static_cast<uint32_t>(len);
    return 0;
  }
  const SM4Form &form = *SM4ActiveForm();
  uint32_t rk[32];
  KeySchedule(form, key, rk, 1);
  uint8_t chain[16] = {0};
  if (mode == Mode::kCbc) memcpy(chain, iv, 16);
  uint32_t blocks = static_cast<uint32_t>(len) / 16;
  int32_t written = DecryptAndUnpad(form, mode, in, out, blocks, rk, chain, unpadding);
  OPENSSL_cleanse(rk, sizeof rk);
  if (written < 0) return -1;
  *out_len = static_cast<uint32_t>(written);
  if (mode == Mode::kCbc) memcpy(iv, chain, 16);
  return 0;
}

__attribute__((noinline)) void CryptOneBlock(const uint8_t in[16], uint8_t out[16],
                                             const uint32_t rk[32]) {
  SM4ActiveForm()->ecb(in, out, 1, rk);
}

// More than the working routines take below a public one: about 900 bytes for the table form,
// 1.7 KB for the VAES form with its 256-bit spills, and several times that with the sanitizers'
// guard areas around every local. The margin also covers the vector registers that the dynamic
// linker saves below a routine when it binds a call of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kWorkingStack = 16384;
#else
constexpr size_t kWorkingStack = 4096;
#endif

// Wipes the stack below its caller, where the working routines ran.
__attribute__((noinline)) void WipeWorkingStack() {
  uint8_t area[kWorkingStack];
  OPENSSL_cleanse(area, sizeof area);
}

}  // namespace

const SM4Form *SM4ActiveForm() {
  const SM4Form *form = g_form.load(std::memory_order_acquire);
  if (form != nullptr) return form;
  // Threads that meet here at once choose the same form; the first one to store it wins.
  const SM4Form *best = BestForm();
  if (g_form.compare_exchange_strong(form, best, std::memory_order_acq_rel)) return best;
  return form;
}

void SM4UseForm(const SM4Form *form) {
  g_form.store(form, std::memory_order_release);
}

void SM4KeySchedule(const uint8_t key[16], uint32_t rk[32], int direction) {
  KeySchedule(*SM4ActiveForm(), key, rk, direction);
}

void SM4Block(const uint8_t in[16], uint8_t out[16], const uint32_t rk[32]) {
  CryptOneBlock(in, out, rk);
  WipeWorkingStack();
}

int32_t SM4EcbEncrypt(const uint8_t *in, int32_t len, const uint8_t key[16], uint8_t *out,
                      uint32_t *out_len, int padding) {
  const int32_t result = Encrypt(Mode::kEcb, in, len, nullptr, key, out, out_len, padding);
  WipeWorkingStack();
  return result;
}

int32_t SM4EcbDecrypt(const uint8_t *in, int32_t len, const uint8_t key[16], uint8_t *out,
                      uint32_t *out_len, int unpadding) {
  const int32_t result = Decrypt(Mode::kEcb, in, len, nullptr, key, out, out_len, unpadding);
  WipeWorkingStack();
  return result;
}

int32_t SM4CbcEncrypt(const uint8_t *in, int32_t len, uint8_t iv[16], const uint8_t key[16],
                      uint8_t *out, uint32_t *out_len, int padding) {
  const int32_t result = Encrypt(Mode::kCbc, in, len, iv, key, out, out_len, padding);
  WipeWorkingStack();
  return result;
}

int32_t SM4CbcDecrypt(const uint8_t *in, int32_t len, uint8_t iv[16], const uint8_t key[16],
                      uint8_t *out, uint32_t *out_len, int unpadding) {
  const int32_t result = Decrypt(Mode::kCbc, in, len, iv, key, out, out_len, unpadding);
  WipeWorkingStack();
  return result;
}
