#include "algorithms/sm4.h"

#include <openssl/crypto.h>

#include <alloca.h>

#include <atomic>
#include <cstring>

#include "algorithms/big_endian.h"
#include "algorithms/form_choice.h"
#include "algorithms/sm4_forms.h"

namespace {

// The fixed parameters CK(i), from their bytes.
struct CkTable {
  uint32_t ck[32];
};

constexpr CkTable MakeCkTable() {
  CkTable t{};
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 4; ++j) t.ck[i] = t.ck[i] << 8 | SM4CkByte(i, j);
  }
  return t;
}

constexpr CkTable kCk = MakeCkTable();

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
  for (const SM4FormChoice &choice : kSM4Forms) {
    if (const SM4Form *form = choice.get()) return form;
  }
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

// The round keys in encryption order, word by word through the form's S-box.
void ExpandKeyByWords(const SM4Form &form, const uint8_t key[16], uint32_t rk[32]) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = LoadBE32(key + 4 * i) ^ kSM4Fk[i];
  for (int i = 0; i < 32; ++i) {
    uint32_t a = k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ kCk.ck[i];
    k[i % 4] ^= LinearLPrime(form.sbox_word(a));
    rk[i] = k[i % 4];
  }
  OPENSSL_cleanse(k, sizeof k);
}

// The round keys in encryption order, or in decryption order when direction is 1.
void KeySchedule(const SM4Form &form, const uint8_t key[16], uint32_t rk[32], int direction) {
  if (form.expand_key != nullptr) {
    form.expand_key(key, rk);
  } else {
    ExpandKeyByWords(form, key, rk);
  }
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
__attribute__((noinline)) int32_t Encrypt(const SM4Form &form, Mode mode, const uint8_t *in,
                                          int32_t len, uint8_t *iv, const uint8_t key[16],
                                          uint8_t *out, uint32_t *out_len, int padding) {
  uint8_t last[16];
  int32_t whole = PrepareEncryption(in, len, padding, out_len, last);
  if (whole < 0) return -1;
  if (out == nullptr) return 0;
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

__attribute__((noinline)) int32_t Decrypt(const SM4Form &form, Mode mode, const uint8_t *in,
                                          int32_t len, uint8_t *iv, const uint8_t key[16],
                                          uint8_t *out, uint32_t *out_len, int unpadding) {
  if (len < 0 || len % 16 != 0) return -1;
  if (out == nullptr) {
    *out_len = static_cast<uint32_t>(len);
    return 0;
  }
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

__attribute__((noinline)) void CryptOneBlock(const SM4Form &form, const uint8_t in[16],
                                             uint8_t out[16], const uint32_t rk[32]) {
  form.ecb(in, out, 1, rk);
}

// Zeros n bytes at p so that the compiler keeps the stores, and without a call: a call bound
// lazily would leave the registers below the area.
inline void ZeroStack(uint8_t *p, size_t n) {
#if defined(__x86_64__)
  __asm__ volatile("rep stosb" : "+D"(p), "+c"(n) : "a"(0) : "memory");
#else
  OPENSSL_cleanse(p, n);
#endif
}

// Wipes the stack below its caller, where the working routines of the form ran. The sanitizers'
// guard areas around every local, and unoptimized code that keeps every temporary in a frame of
// its own, take several times what the form's routines take alone.
__attribute__((noinline)) void WipeWorkingStack(const SM4Form &form) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  const size_t bytes = form.working_stack < 16384 ? 16384 : form.working_stack;
#else
  const size_t bytes = form.working_stack;
#endif
  ZeroStack(static_cast<uint8_t *>(alloca(bytes)), bytes);
}

}  // namespace

const SM4FormChoice kSM4Forms[5] = {{"GfniAvx512", SM4GfniAvx512Form},
                                    {"GfniAvx2", SM4GfniAvx2Form},
                                    {"Vaes", SM4VaesForm},
                                    {"AesNi", SM4AesNiForm},
                                    {"Table", SM4TableForm}};

const SM4Form *SM4ActiveForm() {
  return ChosenForm(g_form, BestForm);
}

void SM4UseForm(const SM4Form *form) {
  g_form.store(form, std::memory_order_release);
}

void SM4KeySchedule(const uint8_t key[16], uint32_t rk[32], int direction) {
  KeySchedule(*SM4ActiveForm(), key, rk, direction);
}

void SM4Block(const uint8_t in[16], uint8_t out[16], const uint32_t rk[32]) {
  const SM4Form &form = *SM4ActiveForm();
  CryptOneBlock(form, in, out, rk);
  WipeWorkingStack(form);
}

int32_t SM4EcbEncrypt(const uint8_t *in, int32_t len, const uint8_t key[16], uint8_t *out,
                      uint32_t *out_len, int padding) {
  const SM4Form &form = *SM4ActiveForm();
  const int32_t result = Encrypt(form, Mode::kEcb, in, len, nullptr, key, out, out_len, padding);
  WipeWorkingStack(form);
  return result;
}

int32_t SM4EcbDecrypt(const uint8_t *in, int32_t len, const uint8_t key[16], uint8_t *out,
                      uint32_t *out_len, int unpadding) {
  const SM4Form &form = *SM4ActiveForm();
  const int32_t result = Decrypt(form, Mode::kEcb, in, len, nullptr, key, out, out_len, unpadding);
  WipeWorkingStack(form);
  return result;
}

int32_t SM4CbcEncrypt(const uint8_t *in, int32_t len, uint8_t iv[16], const uint8_t key[16],
                      uint8_t *out, uint32_t *out_len, int padding) {
  const SM4Form &form = *SM4ActiveForm();
  const int32_t result = Encrypt(form, Mode::kCbc, in, len, iv, key, out, out_len, padding);
  WipeWorkingStack(form);
  return result;
}

int32_t SM4CbcDecrypt(const uint8_t *in, int32_t len, uint8_t iv[16], const uint8_t key[16],
                      uint8_t *out, uint32_t *out_len, int unpadding) {
  const SM4Form &form = *SM4ActiveForm();
  const int32_t result = Decrypt(form, Mode::kCbc, in, len, iv, key, out, out_len, unpadding);
  WipeWorkingStack(form);
  return result;
}
