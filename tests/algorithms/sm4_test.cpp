// SM4 in ECB and CBC: the standard's example, OpenSSL's SM4 as the reference over lengths around
// the block boundaries, the padding rules, length queries, IV chaining and refused lengths. The
// tests of the block code run under each form of it (the table form and the constant-time forms
// that this processor has), and the constant-time S-box is checked on every input.
#include "algorithms/sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/sm4_forms.h"
#include "hash_test_support.h"

namespace {

using hash_test::GuardedOutput;
using hash_test::RandomBytes;

const uint8_t kStandardKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const char kStandardCipher[] = "681edf34d206965e86b3e94f536e4246";
const char kStandardMillionCipher[] = "595298c7c6fd271f0402f804c33d3f66";

const uint32_t kUnwritten = 0xDEADBEEF;
const uint8_t kFill = 0xA5;

bool AllBytes(const uint8_t *p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

enum class Mode { kEcb, kCbc };

const char *ModeName(Mode mode) {
  return mode == Mode::kEcb ? "ECB" : "CBC";
}

// Our routines behind one signature; ECB ignores the IV.
int32_t Encrypt(Mode mode, const uint8_t *in, int32_t len, uint8_t *iv, const uint8_t *key,
                uint8_t *out, uint32_t *out_len, int padding) {
  if (mode == Mode::kEcb) return SM4EcbEncrypt(in, len, key, out, out_len, padding);
  return SM4CbcEncrypt(in, len, iv, key, out, out_len, padding);
}

int32_t Decrypt(Mode mode, const uint8_t *in, int32_t len, uint8_t *iv, const uint8_t *key,
                uint8_t *out, uint32_t *out_len, int unpadding) {
  if (mode == Mode::kEcb) return SM4EcbDecrypt(in, len, key, out, out_len, unpadding);
  return SM4CbcDecrypt(in, len, iv, key, out, out_len, unpadding);
}

std::vector<uint8_t> OpenSslEncrypt(Mode mode, const std::vector<uint8_t> &plain,
                                    const uint8_t *key, const uint8_t *iv, bool padding) {
  const EVP_CIPHER *cipher = mode == Mode::kEcb ? EVP_sm4_ecb() : EVP_sm4_cbc();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(plain.size() + 16);
  int len = 0;
  int final_len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key, mode == Mode::kCbc ? iv : nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &final_len), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(len + final_len));
  return out;
}

// The forms by their place in kSM4Forms.
const SM4Form *FormOf(size_t index) {
  return kSM4Forms[index].get();
}

std::string FormName(const testing::TestParamInfo<size_t> &info) {
  return kSM4Forms[info.param].id;
}

// Runs a test with the routines held to one form (skipped where the processor lacks it), and lets
// them choose again afterwards.
class Sm4EachForm : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    const SM4Form *form = FormOf(GetParam());
    if (form == nullptr) GTEST_SKIP() << "this processor lacks the form's instructions";
    SM4UseForm(form);
    ASSERT_EQ(SM4ActiveForm(), form);
  }
  void TearDown() override { SM4UseForm(nullptr); }
};

const auto kAllForms = testing::Range(size_t{0}, std::size(kSM4Forms));

class Sm4Standard : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Standard, kAllForms, FormName);
class Sm4Sbox : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Sbox, kAllForms, FormName);
class Sm4Modes : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Modes, kAllForms, FormName);
class Sm4Padding : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Padding, kAllForms, FormName);
class Sm4Unpadding : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Unpadding, kAllForms, FormName);
class Sm4Cbc : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Cbc, kAllForms, FormName);
class Sm4Wipe : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Wipe, kAllForms, FormName);
class Sm4Bounds : public Sm4EachForm {};
INSTANTIATE_TEST_SUITE_P(Forms, Sm4Bounds, kAllForms, FormName);

TEST_P(Sm4Standard, ExampleEncryptsAndDecrypts) {
  uint8_t cipher[16];
  uint32_t len = kUnwritten;
  ASSERT_EQ(SM4EcbEncrypt(kStandardKey, 16, kStandardKey, cipher, &len, 0), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(HexText(cipher, 16), kStandardCipher);

  uint8_t plain[16];
  len = kUnwritten;
  ASSERT_EQ(SM4EcbDecrypt(cipher, 16, kStandardKey, plain, &len, 0), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(HexText(plain, 16), HexText(kStandardKey, 16));
}

TEST_P(Sm4Standard, KeyScheduleDirections) {
  uint32_t enc[32];
  uint32_t dec[32];
  uint32_t other[32];
  SM4KeySchedule(kStandardKey, enc, 0);
  SM4KeySchedule(kStandardKey, dec, 1);
  SM4KeySchedule(kStandardKey, other, 2);
  // The standard lists the first and last round keys of its example.
  EXPECT_EQ(enc[0], 0xf12186f9u);
  EXPECT_EQ(enc[31], 0x9124a012u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(dec[i], enc[31 - i]) << i;
    EXPECT_EQ(other[i], enc[i]) << i;
  }

  uint8_t block[16];
  SM4Block(kStandardKey, block, enc);
  EXPECT_EQ(HexText(block, 16), kStandardCipher);
  SM4Block(block, block, dec);
  EXPECT_EQ(HexText(block, 16), HexText(kStandardKey, 16));
}

TEST_P(Sm4Standard, MillionEncryptionsAndBack) {
  uint32_t enc[32];
  uint32_t dec[32];
  SM4KeySchedule(kStandardKey, enc, 0);
  SM4KeySchedule(kStandardKey, dec, 1);
  uint8_t block[16];
  memcpy(block, kStandardKey, 16);
  for (int i = 0; i < 1000000; ++i) SM4Block(block, block, enc);
  EXPECT_EQ(HexText(block, 16), kStandardMillionCipher);
  for (int i = 0; i < 1000000; ++i) SM4Block(block, block, dec);
  EXPECT_EQ(HexText(block, 16), HexText(kStandardKey, 16));
}

// OpenSSL gives the standard's values for the example and its million encryptions too.
TEST(Sm4OpenSsl, GivesTheStandardsValues) {
  std::vector<uint8_t> block(kStandardKey, kStandardKey + 16);
  block = OpenSslEncrypt(Mode::kEcb, block, kStandardKey, nullptr, false);
  EXPECT_EQ(HexText(block), kStandardCipher);
  for (int i = 1; i < 1000000; ++i) {
    block = OpenSslEncrypt(Mode::kEcb, block, kStandardKey, nullptr, false);
  }
  EXPECT_EQ(HexText(block), kStandardMillionCipher);
}

// The key schedule's substitution of the form on every input, in each byte of the word, against
// the standard's S-box.
TEST_P(Sm4Sbox, EveryInputInEveryByte) {
  const SM4Form *form = SM4ActiveForm();
  for (uint32_t x = 0; x < 256; ++x) {
    const uint8_t in[4] = {uint8_t(x), uint8_t(x + 85), uint8_t(x + 170), uint8_t(x + 255)};
    const uint32_t word =
        uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    const uint32_t out = form->sbox_word(word);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(uint8_t(out >> (8 * j)), kSM4Sbox[in[j]])
          << "input " << int(in[j]) << " byte " << j;
    }
  }
}

// The processor's instructions are found, and without a form given the routines take the best
// one it has: GFNI with AVX-512, GFNI with AVX2, VAES, AES-NI, then the table. Threads that meet at
// the first use all get it.
TEST(Sm4Dispatch, BestFormOnceForEveryThread) {
#if defined(__x86_64__)
  const bool aes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool gfni = __builtin_cpu_supports("gfni") && avx2;
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw");
  EXPECT_EQ(SM4AesNiForm() != nullptr, aes);
  EXPECT_EQ(SM4VaesForm() != nullptr, aes && avx2 && __builtin_cpu_supports("vaes"));
  EXPECT_EQ(SM4GfniAvx2Form() != nullptr, gfni);
  EXPECT_EQ(SM4GfniAvx512Form() != nullptr, gfni && avx512);
#endif
  const SM4Form *best = SM4GfniAvx512Form() != nullptr ? SM4GfniAvx512Form()
                        : SM4GfniAvx2Form() != nullptr ? SM4GfniAvx2Form()
                        : SM4VaesForm() != nullptr     ? SM4VaesForm()
                        : SM4AesNiForm() != nullptr    ? SM4AesNiForm()
                                                       : SM4TableForm();
  SM4UseForm(nullptr);
  std::atomic<bool> go{false};
  std::vector<const SM4Form *> seen(16, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&go, &seen, i] {
      while (!go.load()) {
      }
      seen[i] = SM4ActiveForm();
    });
  }
  go = true;
  for (std::thread &t : threads) t.join();
  for (const SM4Form *form : seen) EXPECT_EQ(form, best);
}

// Every mode and padding flag over lengths around the block boundaries, against OpenSSL, out of
// place (with guard bytes) and in place, and back again.
TEST_P(Sm4Modes, MatchOpenSslAndRoundTrip) {
  // Both sides of every block boundary up to 136 blocks (past two chunks of the widest form, 64
  // blocks, and its short ends of one to four groups), longer ones, and random ones.
  std::vector<size_t> lengths = {4096 + 5, 65536 + 16};
  for (size_t blocks = 0; blocks <= 136; ++blocks) {
    if (blocks > 0) lengths.push_back(16 * blocks - 1);
    lengths.push_back(16 * blocks);
    lengths.push_back(16 * blocks + 1);
  }
  std::mt19937 rng(19);
  std::uniform_int_distribution<size_t> any_length(0, 20000);
  for (int i = 0; i < 24; ++i) lengths.push_back(any_length(rng));
  uint32_t seed = 1;
  for (Mode mode : {Mode::kEcb, Mode::kCbc}) {
    for (int padding : {0, 1}) {
      for (size_t n : lengths) {
        SCOPED_TRACE(std::string(ModeName(mode)) + " padding " + std::to_string(padding) +
                     " length " + std::to_string(n));
        std::vector<uint8_t> plain = RandomBytes(n, seed++);
        std::vector<uint8_t> key = RandomBytes(16, seed++);
        std::vector<uint8_t> iv0 = RandomBytes(16, seed++);
        if (padding == 0 && n % 16 != 0) {
          std::vector<uint8_t> iv = iv0;
          uint32_t len = kUnwritten;
          std::vector<uint8_t> out(n + 16, kFill);
          EXPECT_EQ(
              Encrypt(mode, plain.data(), int32_t(n), iv.data(), key.data(), out.data(), &len, 0),
              -1);
          EXPECT_TRUE(AllBytes(out.data(), out.size(), kFill));
          EXPECT_EQ(len, kUnwritten);
          EXPECT_EQ(iv, iv0);
          continue;
        }
        std::vector<uint8_t> expected =
            OpenSslEncrypt(mode, plain, key.data(), iv0.data(), padding);
        // The IV the chain continues from: the last cipher block, or the IV when there is none
        // (ECB has no IV).
        std::vector<uint8_t> iv_after = iv0;
        if (mode == Mode::kCbc && !expected.empty())
          iv_after.assign(expected.end() - 16, expected.end());

        std::vector<uint8_t> iv = iv0;
        uint32_t len = kUnwritten;
        std::vector<uint8_t> cipher = GuardedOutput(expected.size(), [&](uint8_t *out) {
          EXPECT_EQ(
              Encrypt(mode, plain.data(), int32_t(n), iv.data(), key.data(), out, &len, padding),
              0);
        });
        EXPECT_EQ(len, expected.size());
        EXPECT_EQ(HexText(cipher), HexText(expected));
        EXPECT_EQ(iv, iv_after);

        std::vector<uint8_t> buffer = plain;
        buffer.resize(expected.size());
        iv = iv0;
        len = kUnwritten;
        EXPECT_EQ(Encrypt(mode, buffer.data(), int32_t(n), iv.data(), key.data(), buffer.data(),
                          &len, padding),
                  0);
        EXPECT_EQ(len, expected.size());
        EXPECT_EQ(HexText(buffer), HexText(expected)) << "in place";

        // Decryption writes the plain text only: the padding bytes of the output stay as they were.
        std::vector<uint8_t> area(expected.size() + 32, kFill);
        uint8_t *out = area.data() + 16;
        iv = iv0;
        len = kUnwritten;
        EXPECT_EQ(Decrypt(mode, expected.data(), int32_t(expected.size()), iv.data(), key.data(),
                          out, &len, padding),
                  0);
        EXPECT_EQ(len, n);
        EXPECT_EQ(HexText(out, n), HexText(plain));
        EXPECT_TRUE(AllBytes(area.data(), 16, kFill)) << "written before the output";
        EXPECT_TRUE(AllBytes(out + n, area.size() - 16 - n, kFill))
            << "written past the plain text";
        EXPECT_EQ(iv, iv_after);

        iv = iv0;
        len = kUnwritten;
        EXPECT_EQ(Decrypt(mode, buffer.data(), int32_t(buffer.size()), iv.data(), key.data(),
                          buffer.data(), &len, padding),
                  0);
        EXPECT_EQ(len, n);
        EXPECT_EQ(HexText(buffer.data(), n), HexText(plain)) << "in place";
        EXPECT_EQ(iv, iv_after);
      }
    }
  }
}

// One page between two that cannot be touched: a buffer placed against either end of it faults on
// any read or write past that end, wide or masked loads included.
struct GuardedPage {
  GuardedPage() {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size = page;
    base = static_cast<uint8_t *>(
        mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED || mprotect(base + page, page, PROT_READ | PROT_WRITE) != 0) {
      base = nullptr;
    }
  }
  ~GuardedPage() {
    if (base != nullptr) munmap(base, 3 * size);
  }
  // n bytes that end at the page's end, or start at its start.
  uint8_t *Ending(size_t n) const { return base + 2 * size - n; }
  uint8_t *Starting() const { return base + size; }
  uint8_t *base;
  size_t size;
};

// Every mode on input and output buffers placed against a page that cannot be touched, after
// their end and before their start, over the lengths of every chunk and short end of the widest
// form: the routines read and write only the bytes of the buffers given, whatever their length.
TEST_P(Sm4Bounds, TouchOnlyTheBuffersGiven) {
  GuardedPage in_page;
  GuardedPage out_page;
  ASSERT_NE(in_page.base, nullptr);
  ASSERT_NE(out_page.base, nullptr);
  uint32_t seed = 500;
  for (Mode mode : {Mode::kEcb, Mode::kCbc}) {
    for (size_t blocks = 0; blocks <= 136; ++blocks) {
      for (size_t tail : {0, 5}) {
        const size_t n = 16 * blocks + tail;
        const int padding = tail != 0 ? 1 : 0;
        SCOPED_TRACE(std::string(ModeName(mode)) + " length " + std::to_string(n));
        const std::vector<uint8_t> plain = RandomBytes(n, seed++);
        const std::vector<uint8_t> key = RandomBytes(16, seed++);
        const std::vector<uint8_t> iv0 = RandomBytes(16, seed++);
        const std::vector<uint8_t> expected =
            OpenSslEncrypt(mode, plain, key.data(), iv0.data(), padding);
        for (bool at_end : {true, false}) {
          SCOPED_TRACE(at_end ? "against the end" : "against the start");
          uint8_t *in = at_end ? in_page.Ending(n) : in_page.Starting();
          uint8_t *out = at_end ? out_page.Ending(expected.size()) : out_page.Starting();
          std::copy(plain.begin(), plain.end(), in);
          std::vector<uint8_t> iv = iv0;
          uint32_t len = kUnwritten;
          ASSERT_EQ(Encrypt(mode, in, int32_t(n), iv.data(), key.data(), out, &len, padding), 0);
          ASSERT_EQ(len, expected.size());
          EXPECT_EQ(HexText(out, len), HexText(expected));

          uint8_t *cipher = at_end ? in_page.Ending(expected.size()) : in_page.Starting();
          uint8_t *back = at_end ? out_page.Ending(n) : out_page.Starting();
          std::copy(expected.begin(), expected.end(), cipher);
          iv = iv0;
          len = kUnwritten;
          ASSERT_EQ(Decrypt(mode, cipher, int32_t(expected.size()), iv.data(), key.data(), back,
                            &len, padding),
                    0);
          ASSERT_EQ(len, n);
          EXPECT_EQ(HexText(back, n), HexText(plain));
        }
      }
    }
  }
}

TEST_P(Sm4Padding, EmptyInput) {
  uint8_t pad[16];
  memset(pad, 0x10, 16);
  uint8_t padded_cipher[16];
  uint32_t len = kUnwritten;
  ASSERT_EQ(SM4EcbEncrypt(pad, 16, kStandardKey, padded_cipher, &len, 0), 0);

  len = kUnwritten;
  std::vector<uint8_t> out = GuardedOutput(
      16, [&](uint8_t *o) { EXPECT_EQ(SM4EcbEncrypt(nullptr, 0, kStandardKey, o, &len, 1), 0); });
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(HexText(out), HexText(padded_cipher, 16));

  len = kUnwritten;
  GuardedOutput(
      0, [&](uint8_t *o) { EXPECT_EQ(SM4EcbEncrypt(nullptr, 0, kStandardKey, o, &len, 0), 0); });
  EXPECT_EQ(len, 0u);

  // Decrypting nothing, with or without unpadding, gives nothing and leaves the IV.
  uint8_t iv[16] = {7};
  for (int unpadding : {0, 1}) {
    len = kUnwritten;
    GuardedOutput(0, [&](uint8_t *o) {
      EXPECT_EQ(SM4CbcDecrypt(nullptr, 0, iv, kStandardKey, o, &len, unpadding), 0);
    });
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(iv[0], 7);
  }
}

TEST_P(Sm4Padding, SeventeenBytes) {
  std::vector<uint8_t> plain = RandomBytes(17, 99);
  uint32_t len = kUnwritten;
  std::vector<uint8_t> out = GuardedOutput(32, [&](uint8_t *o) {
    EXPECT_EQ(SM4EcbEncrypt(plain.data(), 17, kStandardKey, o, &len, 1), 0);
  });
  EXPECT_EQ(len, 32u);
  std::vector<uint8_t> last(plain.begin() + 16, plain.end());
  last.resize(16, 15);
  uint8_t expected_last[16];
  uint32_t block_len = 0;
  ASSERT_EQ(SM4EcbEncrypt(last.data(), 16, kStandardKey, expected_last, &block_len, 0), 0);
  EXPECT_EQ(HexText(out.data() + 16, 16), HexText(expected_last, 16));
}

TEST(Sm4LengthQuery, GivesLengthAndLeavesIv) {
  struct Case {
    int32_t len;
    int flag;
    uint32_t encrypt_len;  // kUnwritten: encryption refuses the length
  } cases[] = {{0, 1, 16},  {0, 0, 0},   {15, 1, 16},         {16, 1, 32},
               {16, 0, 16}, {17, 1, 32}, {17, 0, kUnwritten}, {4096, 1, 4112}};
  std::vector<uint8_t> in = RandomBytes(4096, 5);
  for (Mode mode : {Mode::kEcb, Mode::kCbc}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(ModeName(mode)) + " length " + std::to_string(c.len) + " flag " +
                   std::to_string(c.flag));
      std::vector<uint8_t> iv0 = RandomBytes(16, uint32_t(c.len));
      std::vector<uint8_t> iv = iv0;
      uint32_t len = kUnwritten;
      EXPECT_EQ(Encrypt(mode, in.data(), c.len, iv.data(), kStandardKey, nullptr, &len, c.flag),
                c.encrypt_len == kUnwritten ? -1 : 0);
      EXPECT_EQ(len, c.encrypt_len);
      EXPECT_EQ(iv, iv0);

      bool whole_blocks = c.len % 16 == 0;
      len = kUnwritten;
      EXPECT_EQ(Decrypt(mode, in.data(), c.len, iv.data(), kStandardKey, nullptr, &len, c.flag),
                whole_blocks ? 0 : -1);
      EXPECT_EQ(len, whole_blocks ? uint32_t(c.len) : kUnwritten);
      EXPECT_EQ(iv, iv0);
    }
  }
}

// The unpadding takes the last byte p as the count to remove; only p above 16 is refused, and the
// padding bytes are not compared.
TEST_P(Sm4Unpadding, LastByteDecidesTheLength) {
  struct Case {
    uint8_t last_byte;
    int32_t result;
    uint32_t kept;  // of the last block
  } cases[] = {{0, 0, 16}, {1, 0, 15}, {3, 0, 13}, {16, 0, 0}, {17, -1, 0}, {0xff, -1, 0}};
  for (Mode mode : {Mode::kEcb, Mode::kCbc}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(ModeName(mode)) + " last byte " + std::to_string(c.last_byte));
      // Two blocks of random plain text whose very last byte is set; the bytes before it are not
      // the padding value.
      std::vector<uint8_t> plain = RandomBytes(32, c.last_byte + 100u);
      for (int i = 16; i < 31; ++i) plain[size_t(i)] = 0xEE;
      plain[31] = c.last_byte;
      std::vector<uint8_t> iv0 = RandomBytes(16, 3);
      std::vector<uint8_t> iv = iv0;
      std::vector<uint8_t> cipher(32);
      uint32_t len = 0;
      ASSERT_EQ(Encrypt(mode, plain.data(), 32, iv.data(), kStandardKey, cipher.data(), &len, 0),
                0);

      iv = iv0;
      len = kUnwritten;
      std::vector<uint8_t> out(32, kFill);
      EXPECT_EQ(Decrypt(mode, cipher.data(), 32, iv.data(), kStandardKey, out.data(), &len, 1),
                c.result);
      if (c.result != 0) {
        EXPECT_EQ(len, kUnwritten);
        EXPECT_EQ(iv, iv0);
        EXPECT_TRUE(AllBytes(out.data() + 16, 16, kFill)) << "the last block must not be written";
        continue;
      }
      EXPECT_EQ(len, 16 + c.kept);
      EXPECT_EQ(HexText(out.data(), 16 + c.kept), HexText(plain.data(), 16 + c.kept));
      EXPECT_TRUE(AllBytes(out.data() + 16 + c.kept, 16 - c.kept, kFill));
      if (mode == Mode::kCbc) {
        EXPECT_EQ(HexText(iv), HexText(cipher.data() + 16, 16));
      }
    }
  }
}

// A message handed over in pieces with the same IV buffer gives the cipher text of one call.
TEST_P(Sm4Cbc, ChainsAcrossCallsThroughTheIvBuffer) {
  std::vector<uint8_t> plain = RandomBytes(96, 11);
  std::vector<uint8_t> iv0 = RandomBytes(16, 12);
  std::vector<uint8_t> whole(96);
  std::vector<uint8_t> iv = iv0;
  uint32_t len = 0;
  ASSERT_EQ(SM4CbcEncrypt(plain.data(), 96, iv.data(), kStandardKey, whole.data(), &len, 0), 0);
  for (int32_t split : {16, 48, 80}) {
    SCOPED_TRACE("split at " + std::to_string(split));
    std::vector<uint8_t> parts(96);
    iv = iv0;
    ASSERT_EQ(SM4CbcEncrypt(plain.data(), split, iv.data(), kStandardKey, parts.data(), &len, 0),
              0);
    ASSERT_EQ(SM4CbcEncrypt(plain.data() + split, 96 - split, iv.data(), kStandardKey,
                            parts.data() + split, &len, 0),
              0);
    EXPECT_EQ(HexText(parts), HexText(whole));

    std::vector<uint8_t> back(96);
    iv = iv0;
    ASSERT_EQ(SM4CbcDecrypt(whole.data(), split, iv.data(), kStandardKey, back.data(), &len, 0), 0);
    ASSERT_EQ(SM4CbcDecrypt(whole.data() + split, 96 - split, iv.data(), kStandardKey,
                            back.data() + split, &len, 0),
              0);
    EXPECT_EQ(HexText(back), HexText(plain));
  }
}

// A negative length is refused before anything is touched: output, output length and IV.
TEST(Sm4Lengths, NegativeIsRefused) {
  std::vector<uint8_t> in = RandomBytes(64, 21);
  for (Mode mode : {Mode::kEcb, Mode::kCbc}) {
    for (int32_t n : {-1, -16, INT_MIN}) {
      for (int flag : {0, 1}) {
        for (bool query : {false, true}) {
          SCOPED_TRACE(std::string(ModeName(mode)) + " length " + std::to_string(n) + " flag " +
                       std::to_string(flag) + (query ? " query" : ""));
          std::vector<uint8_t> iv0 = RandomBytes(16, 22);
          std::vector<uint8_t> iv = iv0;
          uint32_t len = kUnwritten;
          GuardedOutput(0, [&](uint8_t *o) {
            uint8_t *out = query ? nullptr : o;
            EXPECT_EQ(Encrypt(mode, in.data(), n, iv.data(), kStandardKey, out, &len, flag), -1);
            EXPECT_EQ(Decrypt(mode, in.data(), n, iv.data(), kStandardKey, out, &len, flag), -1);
          });
          EXPECT_EQ(len, kUnwritten);
          EXPECT_EQ(iv, iv0);
        }
      }
    }
  }
}

// The plain text must not stay behind on the stack: each mode decrypts on a thread whose stack
// this test owns, into a buffer on the heap that it then wipes, and the whole stack is searched
// for any four-byte group of the plain text, in either byte order.
struct StackRun {
  Mode mode;
  std::vector<uint8_t> cipher;
  std::vector<uint8_t> plain;
};

void *DecryptOnOwnStack(void *arg) {
  StackRun *run = static_cast<StackRun *>(arg);
  uint8_t iv[16] = {};
  uint32_t len = 0;
  const int32_t len_in = static_cast<int32_t>(run->cipher.size());
  if (run->mode == Mode::kEcb) {
    SM4EcbDecrypt(run->cipher.data(), len_in, kStandardKey, run->plain.data(), &len, 0);
  } else {
    SM4CbcDecrypt(run->cipher.data(), len_in, iv, kStandardKey, run->plain.data(), &len, 0);
  }
  return nullptr;
}

bool HoldsAGroupOf(const std::vector<uint8_t> &area, const std::vector<uint8_t> &plain) {
  for (size_t at = 0; at + 4 <= plain.size(); at += 4) {
    const uint8_t forward[4] = {plain[at], plain[at + 1], plain[at + 2], plain[at + 3]};
    const uint8_t backward[4] = {plain[at + 3], plain[at + 2], plain[at + 1], plain[at]};
    for (const uint8_t *group : {forward, backward}) {
      if (std::search(area.begin(), area.end(), group, group + 4) != area.end()) return true;
    }
  }
  return false;
}

TEST_P(Sm4Wipe, DecryptionLeavesNoPlainTextOnTheStack) {
  const size_t kStackSize = 256 * 1024;
  for (Mode mode : {Mode::kEcb, Mode::kCbc}) {
    for (size_t blocks : {1u, 4u, 5u, 8u, 9u, 16u, 17u, 33u, 49u, 64u, 65u, 130u}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ", blocks " + std::to_string(blocks));
      const std::vector<uint8_t> secret = RandomBytes(16 * blocks, 77 + blocks);
      StackRun run = {mode, std::vector<uint8_t>(16 * blocks), std::vector<uint8_t>(16 * blocks)};
      uint8_t iv[16] = {};
      uint32_t len = 0;
      const int32_t n = static_cast<int32_t>(secret.size());
      if (mode == Mode::kEcb) {
        ASSERT_EQ(SM4EcbEncrypt(secret.data(), n, kStandardKey, run.cipher.data(), &len, 0), 0);
      } else {
        ASSERT_EQ(SM4CbcEncrypt(secret.data(), n, iv, kStandardKey, run.cipher.data(), &len, 0), 0);
      }
      void *stack = aligned_alloc(4096, kStackSize);
      ASSERT_NE(stack, nullptr);
      memset(stack, 0, kStackSize);
      pthread_attr_t attr;
      ASSERT_EQ(pthread_attr_init(&attr), 0);
      ASSERT_EQ(pthread_attr_setstack(&attr, stack, kStackSize), 0);
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, &attr, DecryptOnOwnStack, &run), 0);
      ASSERT_EQ(pthread_join(thread, nullptr), 0);
      pthread_attr_destroy(&attr);
      const uint8_t *bytes = static_cast<uint8_t *>(stack);
      const std::vector<uint8_t> area(bytes, bytes + kStackSize);
      free(stack);
      EXPECT_EQ(run.plain, secret);
      EXPECT_FALSE(HoldsAGroupOf(area, secret));
    }
  }
}

// The public routines wipe the stack below them as far as their working routines went: on a thread
// whose stack holds a pattern, the deepest bytes that a routine changed are the wipe's (the
// return address of the wiping call, then zeros), not what the working routines left deeper down.
void *EncryptAndDecryptOnOwnStack(void *arg) {
  StackRun *run = static_cast<StackRun *>(arg);
  uint8_t iv[16] = {};
  uint32_t len = 0;
  const int32_t n = static_cast<int32_t>(run->plain.size());
  if (run->mode == Mode::kEcb) {
    SM4EcbEncrypt(run->plain.data(), n, kStandardKey, run->cipher.data(), &len, 1);
    SM4EcbDecrypt(run->cipher.data(), n + 16, kStandardKey, run->plain.data(), &len, 1);
  } else {
    SM4CbcEncrypt(run->plain.data(), n, iv, kStandardKey, run->cipher.data(), &len, 1);
    SM4CbcDecrypt(run->cipher.data(), n + 16, iv, kStandardKey, run->plain.data(), &len, 1);
  }
  return nullptr;
}

TEST_P(Sm4Wipe, WorkingRoutinesStayInsideTheWipedArea) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps records of its own at the bottom of the wiping frame";
#endif
  const size_t kStackSize = 256 * 1024;
  const uint8_t kPattern = 0x5A;
  const size_t kWipeCall = 8;      // the return address that the wiping call leaves below its area
  const size_t kWipedBytes = 512;  // zeros expected above it
  for (Mode mode : {Mode::kEcb, Mode::kCbc}) {
    for (size_t blocks : {1u, 5u, 9u, 17u, 40u, 49u, 64u, 65u, 130u}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ", blocks " + std::to_string(blocks));
      StackRun run = {mode, std::vector<uint8_t>(16 * blocks + 16),
                      RandomBytes(16 * blocks, 300 + blocks)};
      uint8_t *stack = static_cast<uint8_t *>(aligned_alloc(4096, kStackSize));
      ASSERT_NE(stack, nullptr);
      memset(stack, kPattern, kStackSize);
      pthread_attr_t attr;
      ASSERT_EQ(pthread_attr_init(&attr), 0);
      ASSERT_EQ(pthread_attr_setstack(&attr, stack, kStackSize), 0);
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, &attr, EncryptAndDecryptOnOwnStack, &run), 0);
      ASSERT_EQ(pthread_join(thread, nullptr), 0);
      pthread_attr_destroy(&attr);
      size_t deepest = 0;
      while (deepest < kStackSize && stack[deepest] == kPattern) ++deepest;
      ASSERT_LT(deepest + kWipeCall + kWipedBytes, kStackSize);
      EXPECT_TRUE(AllBytes(stack + deepest + kWipeCall, kWipedBytes, 0))
          << "the working routines went below the wiped area";
      free(stack);
    }
  }
}

}  // namespace
