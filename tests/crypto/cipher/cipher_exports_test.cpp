// The session-key exports against a scripted chip, on the token path and on the software path
// (bQIRM set, SM4 on the host): OpenSSL's SM4 as the oracle in one call and in parts split at
// every boundary that matters, the pending-block state machine as a table, the size answers and
// the room of the caller's output, null and stale handles, the algorithms by family, two
// threads on one key, and the software path in each form of the host's SM4 on random messages.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/sm4_forms.h"
#include "cipher_chip.h"
#include "crypto/base/session_key.h"
#include "platform/app_mutex.h"
#include "services/devices/device_connect.h"
#include "skf.h"

namespace {

const Bytes kKey = Sequence(16, 0x40);
const Bytes kIv = Sequence(16, 0xC0);
constexpr uint8_t kFill = 0xEE;
// A descriptor with a serial number behind its zero byte, for the encryption's Init.
const char kDescriptor[] = "5A454252010200785634120100E0";

Bytes Slice(const Bytes &b, size_t at, size_t n) {
  return Bytes(b.begin() + at, b.begin() + at + n);
}

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

BLOCKCIPHERPARAM Param(uint32_t padding, const Bytes &iv = kIv) {
  BLOCKCIPHERPARAM p;
  memset(&p, 0, sizeof p);
  memcpy(p.IV, iv.data(), iv.size());
  p.IVLen = static_cast<ULONG>(iv.size());
  p.PaddingType = padding;
  return p;
}

// The data of a call, never a null pointer (an empty call still passes its place).
BYTE *At(Bytes &b) {
  static BYTE nothing = 0;
  return b.empty() ? &nothing : b.data();
}

// What a call produced: its result and its output as written (length as answered).
struct Produced {
  ULONG result;
  Bytes out;
};

class CipherExportTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    CipherChip_Install(CipherChip(), 2048);
    Token().descriptor_text = kDescriptor;
    bQIRM.store(Software() ? 1 : 0);
  }
  void TearDown() override {
    for (HANDLE h : keys_) SKF_CloseHandle(h);
    bQIRM.store(0);
  }
  bool Software() const { return GetParam(); }

  HANDLE Key(uint32_t alg) {
    HANDLE h = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(dev_, const_cast<BYTE *>(kKey.data()), alg, &h), SAR_OK);
    keys_.push_back(h);
    return h;
  }
  // A key as other makers leave it: any identifier, any device.
  HANDLE Made(uint32_t alg, DEVHANDLE dev) {
    HANDLE h = SessionKey_Make(alg, kKey.data(), 16, dev);
    keys_.push_back(h);
    return h;
  }
  // The cipher commands sent (the probe not counted).
  size_t CipherCommands() const {
    size_t n = 0;
    CipherCommand c;
    for (const Bytes &apdu : Token().commands) {
      n += apdu != ProbeCommand() && CipherCommand_Parse(apdu, &c);
    }
    return n;
  }

  using Call = ULONG (*)(HANDLE, BYTE *, ULONG, BYTE *, ULONG *);
  // A call with data into an output of capacity bytes (a multiple of the input, as needed).
  Produced Run(Call call, HANDLE h, Bytes data, size_t capacity) {
    Bytes out(capacity + 16, kFill);
    ULONG len = static_cast<ULONG>(capacity);
    const ULONG r = call(h, At(data), static_cast<ULONG>(data.size()), out.data(), &len);
    EXPECT_TRUE(std::all_of(out.begin() + (r == SAR_OK ? len : 0), out.end(), [](uint8_t b) {
      return b == kFill;
    })) << "written behind the answered length";
    out.resize(r == SAR_OK ? len : 0);
    return {r, out};
  }
  using FinalCall = ULONG (*)(HANDLE, BYTE *, ULONG *);
  Produced RunFinal(FinalCall call, HANDLE h, size_t capacity = 16) {
    Bytes out(capacity + 16, kFill);
    ULONG len = static_cast<ULONG>(capacity);
    const ULONG r = call(h, out.data(), &len);
    out.resize(r == SAR_OK ? len : 0);
    return {r, out};
  }

  DEVHANDLE dev_ = ScriptedHandle();
  std::vector<HANDLE> keys_;
};

INSTANTIATE_TEST_SUITE_P(Paths, CipherExportTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Software" : "Token";
                         });

TEST_P(CipherExportTest, SetSymmKeyTakesTheNineIdentifiersOnly) {
  for (uint32_t alg : {SGD_SM1_ECB, SGD_SM1_CBC, SGD_SM1_MAC, SGD_SSF33_ECB, SGD_SSF33_CBC,
                       SGD_SSF33_MAC, SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM4_MAC}) {
    HANDLE h = Key(alg);
    SessionKeyObject key;
    ASSERT_TRUE(Handle_Get(h, &key)) << alg;
    EXPECT_EQ(key.AlgID, alg);
    EXPECT_EQ(Bytes(key.KeyValue, key.KeyValue + 16), kKey);
    EXPECT_EQ(key.KeyValue[16], 0);
    EXPECT_EQ(key.Dev, dev_);
  }
  BYTE *key = const_cast<BYTE *>(kKey.data());
  HANDLE h = reinterpret_cast<HANDLE>(0x1234);
  for (uint32_t alg : {0u, 1u, 0x103u, 0x301u, 0x400u, 0x411u}) {
    EXPECT_EQ(SKF_SetSymmKey(dev_, key, alg, &h), SAR_INVALIDPARAMERR) << alg;
  }
  EXPECT_EQ(SKF_SetSymmKey(nullptr, nullptr, 0x103, &h), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_SetSymmKey(dev_, nullptr, SGD_SM4_ECB, &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_SetSymmKey(dev_, key, SGD_SM4_ECB, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(h, reinterpret_cast<HANDLE>(0x1234));
  EXPECT_TRUE(Token().commands.empty());
}

// One call and parts split at every boundary that matters give OpenSSL's SM4, in ECB and CBC,
// with and without padding; decryption in parts gives the message back.
TEST_P(CipherExportTest, Sm4EqualsOpenSslInOneCallAndInParts) {
  for (uint32_t alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
    const bool cbc = alg == SGD_SM4_CBC;
    for (uint32_t padding : {0u, 1u}) {
      for (size_t len : {16u, 32u, 47u, 48u, 49u, 100u}) {
        if (padding == 0 && len % 16 != 0) continue;
        const Bytes plain = Sequence(len, static_cast<uint8_t>(len * 3));
        const Bytes cipher = Sm4(true, cbc, kKey, kIv, padding ? Pkcs7(plain) : plain);
        HANDLE h = Key(alg);
        SCOPED_TRACE(std::string(cbc ? "CBC" : "ECB") + ", padding " + std::to_string(padding) +
                     ", " + std::to_string(len) + " bytes");
        ASSERT_EQ(SKF_EncryptInit(h, Param(padding)), SAR_OK);
        Produced one = Run(SKF_Encrypt, h, plain, cipher.size());
        ASSERT_EQ(one.result, SAR_OK);
        EXPECT_EQ(one.out, cipher);
        ASSERT_EQ(SKF_DecryptInit(h, Param(padding)), SAR_OK);
        Produced back = Run(SKF_Decrypt, h, cipher, cipher.size());
        ASSERT_EQ(back.result, SAR_OK);
        EXPECT_EQ(back.out, plain);
        // Two or three parts: the first ends at each boundary around the blocks, the second
        // now and then empty.
        for (size_t first : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u}) {
          if (first > len) continue;
          for (size_t second : {size_t{0}, len - first}) {
            SCOPED_TRACE("parts " + std::to_string(first) + " + " + std::to_string(second));
            ASSERT_EQ(SKF_EncryptInit(h, Param(padding)), SAR_OK);
            Bytes got;
            size_t at = 0;
            for (size_t n : {first, second, len - first - second}) {
              Produced p = Run(SKF_EncryptUpdate, h, Slice(plain, at, n), n + 16);
              ASSERT_EQ(p.result, SAR_OK);
              got = Cat(got, p.out);
              at += n;
            }
            Produced last = RunFinal(SKF_EncryptFinal, h);
            ASSERT_EQ(last.result, SAR_OK);
            EXPECT_EQ(Cat(got, last.out), cipher);

            ASSERT_EQ(SKF_DecryptInit(h, Param(padding)), SAR_OK);
            Bytes plain_got;
            at = 0;
            const size_t clen = cipher.size();
            const size_t c1 = first < clen ? first : clen;
            const size_t c2 = second < clen - c1 ? second : clen - c1;
            for (size_t n : {c1, c2, clen - c1 - c2}) {
              Produced p = Run(SKF_DecryptUpdate, h, Slice(cipher, at, n), n + 16);
              ASSERT_EQ(p.result, SAR_OK);
              plain_got = Cat(plain_got, p.out);
              at += n;
            }
            Produced tail = RunFinal(SKF_DecryptFinal, h);
            ASSERT_EQ(tail.result, SAR_OK);
            EXPECT_EQ(Cat(plain_got, tail.out), plain);
          }
        }
      }
    }
  }
}

// The software path sends no cipher command; the token path sends all of them.
TEST_P(CipherExportTest, Sm4RunsWhereBqirmSays) {
  HANDLE h = Key(SGD_SM4_CBC);
  ASSERT_EQ(SKF_DecryptInit(h, Param(1)), SAR_OK);
  ASSERT_EQ(Run(SKF_Encrypt, h, Sequence(40, 1), 48).result, SAR_OK);
  ASSERT_EQ(Run(SKF_EncryptUpdate, h, Sequence(40, 1), 48).result, SAR_OK);
  ASSERT_EQ(RunFinal(SKF_EncryptFinal, h).result, SAR_OK);
  EXPECT_EQ(CipherCommands(), Software() ? 0u : 3u);
  // SM1 and SSF33 run on the token on either path.
  HANDLE sm1 = Key(SGD_SM1_ECB);
  ScriptedToken_ClearSent();
  ASSERT_EQ(Run(SKF_Encrypt, sm1, Sequence(32, 1), 32).result, SAR_OK);
  EXPECT_EQ(CipherCommands(), 1u);
}

// ---- The state machine.

enum Op { kEncInit, kDecInit, kEncUpdate, kEncFinal, kEncFinalQuery, kDecUpdate, kDecFinal };

struct Step {
  Op op;
  size_t len;  // bytes in for the Updates, the padding type for the Inits
  ULONG result;
  ULONG out_len;
};

struct Story {
  const char *name;
  uint8_t last_plain;  // the last byte of the 48-byte plain text that the decryptions take
  std::vector<Step> steps;
};

const Story kStories[] = {
    {"Update 10 + 10, Final with padding",
     0,
     {{kEncInit, 1, SAR_OK, 0},
      {kEncUpdate, 10, SAR_OK, 0},
      {kEncUpdate, 10, SAR_OK, 16},
      {kEncFinal, 0, SAR_OK, 16}}},
    {"Final with padding and nothing pending",
     0,
     {{kEncInit, 1, SAR_OK, 0}, {kEncUpdate, 32, SAR_OK, 32}, {kEncFinal, 0, SAR_OK, 16}}},
    {"Final without padding and nothing pending",
     0,
     {{kEncInit, 0, SAR_OK, 0}, {kEncUpdate, 32, SAR_OK, 32}, {kEncFinal, 0, SAR_OK, 0}}},
    {"Final without padding and a byte pending fails and ends nothing",
     0,
     {{kEncInit, 0, SAR_OK, 0},
      {kEncUpdate, 33, SAR_OK, 32},
      {kEncFinal, 0, SAR_FAIL, 0},
      {kEncUpdate, 15, SAR_OK, 16},
      {kEncFinal, 0, SAR_OK, 0}}},
    {"Final twice",
     0,
     {{kEncInit, 1, SAR_OK, 0},
      {kEncUpdate, 4, SAR_OK, 0},
      {kEncFinal, 0, SAR_OK, 16},
      {kEncFinal, 0, SAR_OK, 16}}},
    {"Update after Final, until the next Init",
     0,
     {{kEncInit, 1, SAR_OK, 0},
      {kEncUpdate, 16, SAR_OK, 16},
      {kEncFinal, 0, SAR_OK, 16},
      {kEncUpdate, 1, SAR_FAIL, 0},
      {kEncInit, 1, SAR_OK, 0},
      {kEncUpdate, 17, SAR_OK, 16}}},
    {"A size query of Final ends the encryption too",
     0,
     {{kEncInit, 1, SAR_OK, 0},
      {kEncUpdate, 3, SAR_OK, 0},
      {kEncFinalQuery, 0, SAR_OK, 16},
      {kEncUpdate, 3, SAR_FAIL, 0},
      {kEncFinal, 0, SAR_OK, 16}}},
    {"DecryptUpdate 32 holds 16",
     0,
     {{kDecInit, 0, SAR_OK, 0}, {kDecUpdate, 32, SAR_OK, 16}, {kDecFinal, 0, SAR_OK, 16}}},
    {"DecryptUpdate 5 holds 5",
     0,
     {{kDecInit, 0, SAR_OK, 0}, {kDecUpdate, 5, SAR_OK, 0}, {kDecFinal, 0, SAR_FAIL, 0}}},
    {"DecryptUpdate 16 + 5 holds 5",
     0,
     {{kDecInit, 0, SAR_OK, 0},
      {kDecUpdate, 16, SAR_OK, 0},
      {kDecUpdate, 5, SAR_OK, 16},
      {kDecFinal, 0, SAR_FAIL, 0},
      {kDecUpdate, 27, SAR_OK, 16},
      {kDecFinal, 0, SAR_OK, 16}}},
    {"DecryptUpdate with nothing held and nothing new",
     0,
     {{kDecInit, 0, SAR_OK, 0},
      {kDecUpdate, 0, SAR_OK, 0},
      {kDecFinal, 0, SAR_OK, 0},
      {kDecUpdate, 48, SAR_OK, 32},
      {kDecFinal, 0, SAR_OK, 16}}},
    {"DecryptFinal with padding and nothing held fails",
     0,
     {{kDecInit, 1, SAR_OK, 0}, {kDecUpdate, 0, SAR_OK, 0}, {kDecFinal, 0, SAR_FAIL, 0}}},
    {"Padding count 00 keeps the block",
     0x00,
     {{kDecInit, 1, SAR_OK, 0}, {kDecUpdate, 48, SAR_OK, 32}, {kDecFinal, 0, SAR_OK, 16}}},
    {"Padding count 10 drops the block",
     0x10,
     {{kDecInit, 1, SAR_OK, 0},
      {kDecUpdate, 48, SAR_OK, 32},
      {kDecFinal, 0, SAR_OK, 0},
      {kDecFinal, 0, SAR_OK, 0}}},
    {"Padding count 11 fails",
     0x11,
     {{kDecInit, 1, SAR_OK, 0}, {kDecUpdate, 48, SAR_OK, 32}, {kDecFinal, 0, SAR_FAIL, 0}}},
    {"Padding count 0A keeps 6 bytes",
     0x0A,
     {{kDecInit, 1, SAR_OK, 0},
      {kDecUpdate, 40, SAR_OK, 32},
      {kDecUpdate, 8, SAR_OK, 0},
      {kDecFinal, 0, SAR_OK, 6}}},
};

// Runs a story: results and lengths as the table says; what the encryption produced is a prefix
// of OpenSSL's cipher text of the bytes fed since the Init (padded when it pads); what the
// decryption produced is a prefix of the plain text. A second Final answers the first's bytes.
TEST_P(CipherExportTest, StateMachine) {
  for (uint32_t alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
    const bool cbc = alg == SGD_SM4_CBC;
    for (const Story &story : kStories) {
      SCOPED_TRACE(std::string(story.name) + (cbc ? ", CBC" : ", ECB"));
      HANDLE h = Key(alg);
      Bytes plain = Sequence(48, 0x11);
      plain.back() = story.last_plain;
      const Bytes cipher = Sm4(true, cbc, kKey, kIv, plain);
      Bytes fed, produced, final_block;
      uint32_t padding = 0;
      bool ended = false;
      bool last_final = false;
      for (size_t i = 0; i < story.steps.size(); ++i) {
        const Step &s = story.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        Produced p = {SAR_OK, {}};
        switch (s.op) {
          case kEncInit:
          case kDecInit:
            padding = static_cast<uint32_t>(s.len);
            p.result = s.op == kEncInit ? SKF_EncryptInit(h, Param(padding))
                                        : SKF_DecryptInit(h, Param(padding));
            fed.clear();
            produced.clear();
            final_block.clear();
            ended = false;
            break;
          case kEncUpdate: {
            const Bytes data = Sequence(s.len, static_cast<uint8_t>(fed.size() + 1));
            p = Run(SKF_EncryptUpdate, h, data, s.len + 16);
            if (p.result == SAR_OK) fed = Cat(fed, data);
            break;
          }
          case kDecUpdate:
            p = Run(SKF_DecryptUpdate, h, Slice(cipher, fed.size(), s.len), s.len + 16);
            if (p.result == SAR_OK) fed = Cat(fed, Slice(cipher, fed.size(), s.len));
            break;
          case kEncFinalQuery: {
            ULONG len = 0;
            p.result = SKF_EncryptFinal(h, nullptr, &len);
            p.out.resize(len);
            break;
          }
          case kEncFinal:
          case kDecFinal:
            p = RunFinal(s.op == kEncFinal ? SKF_EncryptFinal : SKF_DecryptFinal, h);
            break;
        }
        ASSERT_EQ(p.result, s.result);
        EXPECT_EQ(p.out.size(), s.out_len);
        const bool final = s.op == kEncFinal || s.op == kDecFinal;
        const bool again = final && last_final;
        last_final = final && p.result == SAR_OK;
        if (p.result != SAR_OK || s.op == kEncFinalQuery) continue;
        if (again) {
          EXPECT_EQ(p.out, final_block) << "a second Final answers the same";
          continue;
        }
        if (final) {
          ended = s.op == kEncFinal;
          final_block = p.out;
        }
        produced = Cat(produced, p.out);
      }
      const bool decrypting = story.steps[0].op == kDecInit;
      const Bytes whole =
          decrypting ? plain : Sm4(true, cbc, kKey, kIv, padding && ended ? Pkcs7(fed) : fed);
      ASSERT_LE(produced.size(), whole.size());
      EXPECT_EQ(produced, Slice(whole, 0, produced.size()));
    }
  }
}

// ---- Sizes and the room of the output.

TEST_P(CipherExportTest, SizeQueriesAnswerWhatTheCallWouldWrite) {
  HANDLE h = Key(SGD_SM4_ECB);
  const struct {
    uint32_t padding;
    ULONG len;
    ULONG result;
    ULONG answer;
  } cases[] = {{1, 15, SAR_OK, 16}, {1, 16, SAR_OK, 32}, {1, 17, SAR_OK, 32},
               {0, 16, SAR_OK, 16}, {0, 32, SAR_OK, 32}, {0, 17, SAR_FAIL, 0}};
  Bytes data = Sequence(64, 1);
  for (const auto &c : cases) {
    ASSERT_EQ(SKF_EncryptInit(h, Param(c.padding)), SAR_OK);
    ULONG len = 0;
    EXPECT_EQ(SKF_Encrypt(h, data.data(), c.len, nullptr, &len), c.result) << c.len;
    EXPECT_EQ(len, c.answer) << c.len;
    len = 0;
    EXPECT_EQ(SKF_Decrypt(h, data.data(), c.len, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, c.len) << "the decryption answers its input's length";
  }
  ASSERT_EQ(SKF_EncryptInit(h, Param(0)), SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF_EncryptUpdate(h, data.data(), 5, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(Run(SKF_EncryptUpdate, h, Sequence(5, 1), 0).result, SAR_OK);
  ASSERT_EQ(SKF_EncryptUpdate(h, data.data(), 27, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 32u) << "held and new bytes together";
  ASSERT_EQ(SKF_DecryptInit(h, Param(0)), SAR_OK);
  ASSERT_EQ(SKF_DecryptUpdate(h, data.data(), 32, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(CipherCommands(), 0u) << "size queries run no cipher";
}

// A result that does not fit the output answers SAR_BUFFER_TOO_SMALL with the length needed,
// writes nothing and changes nothing: the same call with room then gives the oracle's bytes.
TEST_P(CipherExportTest, AnOutputTooSmallChangesNothing) {
  const Bytes plain = Sequence(40, 9);
  const Bytes cipher = Sm4(true, true, kKey, kIv, Pkcs7(plain));
  HANDLE h = Key(SGD_SM4_CBC);
  ASSERT_EQ(SKF_EncryptInit(h, Param(1)), SAR_OK);
  for (auto call : {SKF_Encrypt, SKF_EncryptUpdate}) {
    Bytes data = plain;
    Bytes out(64, kFill);
    ULONG len = call == SKF_Encrypt ? 47 : 31;
    EXPECT_EQ(call(h, data.data(), 40, out.data(), &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, call == SKF_Encrypt ? 48u : 32u);
    EXPECT_EQ(out, Bytes(64, kFill));
  }
  EXPECT_EQ(CipherCommands(), 0u);
  EXPECT_EQ(Run(SKF_Encrypt, h, plain, 48).out, cipher);
  Produced first = Run(SKF_EncryptUpdate, h, plain, 32);
  EXPECT_EQ(first.out, Slice(cipher, 0, 32));
  Bytes out(16, kFill);
  ULONG len = 15;
  EXPECT_EQ(SKF_EncryptFinal(h, out.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(Run(SKF_EncryptUpdate, h, {}, 0).result, SAR_OK) << "Final did not end it";
  EXPECT_EQ(RunFinal(SKF_EncryptFinal, h).out, Slice(cipher, 32, 16));

  // Decryption: a padded message's plain length is known once it is decrypted.
  ASSERT_EQ(SKF_DecryptInit(h, Param(1)), SAR_OK);
  out.assign(64, kFill);
  len = 39;
  Bytes data = cipher;
  EXPECT_EQ(SKF_Decrypt(h, data.data(), 48, out.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 40u);
  EXPECT_EQ(out, Bytes(64, kFill));
  EXPECT_EQ(Run(SKF_Decrypt, h, cipher, 40).out, plain);
  EXPECT_EQ(Run(SKF_DecryptUpdate, h, cipher, 32).out, Slice(plain, 0, 32));
  len = 7;
  EXPECT_EQ(SKF_DecryptFinal(h, out.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(RunFinal(SKF_DecryptFinal, h, 8).out, Slice(plain, 32, 8));
}

// ---- Handles, pointers and lengths.

TEST_P(CipherExportTest, NullAndStaleHandlesAreRefused) {
  HANDLE closed = Key(SGD_SM4_ECB);
  ASSERT_EQ(SKF_CloseHandle(closed), SAR_OK);
  HANDLE digest = nullptr;
  ASSERT_EQ(SKF_DigestInit(dev_, SGD_SM3, nullptr, nullptr, 0, &digest), SAR_OK);
  Bytes data = Sequence(32, 1);
  Bytes out(64);
  for (HANDLE h : {HANDLE{nullptr}, closed, digest, reinterpret_cast<HANDLE>(0xDEADBEEF),
                   static_cast<HANDLE>(data.data())}) {
    ULONG len = 64;
    EXPECT_EQ(SKF_EncryptInit(h, Param(1)), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DecryptInit(h, Param(1)), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_Encrypt(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_Decrypt(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EncryptUpdate(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DecryptUpdate(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EncryptFinal(h, out.data(), &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DecryptFinal(h, out.data(), &len), SAR_INVALIDHANDLEERR);
  }
  EXPECT_TRUE(Token().commands.empty());
  SKF_CloseHandle(digest);
}

// A key whose device is null is refused on either path, after the size query.
TEST_P(CipherExportTest, AKeyWithoutDeviceIsRefused) {
  HANDLE h = Made(SGD_SM4_ECB, nullptr);
  Bytes data = Sequence(32, 1);
  Bytes out(48);
  ULONG len = 48;
  EXPECT_EQ(SKF_Encrypt(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_Decrypt(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_EncryptUpdate(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_DecryptUpdate(h, data.data(), 32, out.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_EncryptFinal(h, out.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_DecryptFinal(h, out.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_EncryptInit(h, Param(0)), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_Encrypt(h, data.data(), 32, nullptr, &len), SAR_OK);
  EXPECT_TRUE(Token().commands.empty());
}

TEST_P(CipherExportTest, NullPointersAndLongLengthsAreRefused) {
  HANDLE h = Key(SGD_SM4_ECB);
  Bytes data = Sequence(32, 1);
  Bytes out(64);
  ULONG len = 64;
  BYTE *d = data.data();
  BYTE *o = out.data();
  EXPECT_EQ(SKF_Encrypt(h, nullptr, 32, o, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Encrypt(h, d, 0, o, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Encrypt(h, d, 32, o, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Encrypt(nullptr, nullptr, 32, o, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Decrypt(h, nullptr, 32, o, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Decrypt(h, d, 32, o, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_EncryptUpdate(h, nullptr, 32, o, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_EncryptUpdate(h, d, 32, o, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DecryptUpdate(h, nullptr, 32, o, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DecryptUpdate(h, d, 32, o, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_EncryptFinal(h, o, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DecryptFinal(h, o, nullptr), SAR_INVALIDPARAMERR);
  BLOCKCIPHERPARAM long_iv = Param(0);
  long_iv.IVLen = 33;
  EXPECT_EQ(SKF_EncryptInit(h, long_iv), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DecryptInit(h, long_iv), SAR_INVALIDPARAMERR);
  // Lengths above 2^31 - 64, alone or with the held bytes; nothing is read from them.
  for (ULONG n : {0x7FFFFFC1u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(SKF_Encrypt(h, d, n, o, &len), SAR_INDATALENERR);
    EXPECT_EQ(SKF_Decrypt(h, d, n, o, &len), SAR_INDATALENERR);
    EXPECT_EQ(SKF_EncryptUpdate(h, d, n, o, &len), SAR_INDATALENERR);
    EXPECT_EQ(SKF_DecryptUpdate(h, d, n, o, &len), SAR_INDATALENERR);
  }
  ASSERT_EQ(SKF_EncryptInit(h, Param(0)), SAR_OK);
  ASSERT_EQ(Run(SKF_EncryptUpdate, h, Sequence(5, 1), 0).result, SAR_OK);
  EXPECT_EQ(SKF_EncryptUpdate(h, d, 0x7FFFFFBC, nullptr, &len), SAR_INDATALENERR);
  EXPECT_EQ(SKF_EncryptUpdate(h, d, 0xFFFFFFFB, nullptr, &len), SAR_INDATALENERR)
      << "a sum that would wrap in 32 bits";
  ASSERT_EQ(SKF_EncryptUpdate(h, d, 0x7FFFFFBB, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 0x7FFFFFC0u);
  EXPECT_EQ(CipherCommands(), 0u);
}

// ---- Algorithms by family.

// Identifiers outside the table (which other makers store as given) are refused by every cipher
// export; triple DES runs in one call only.
TEST_P(CipherExportTest, RefusedIdentifiersAndTripleDes) {
  Bytes data = Sequence(32, 1);
  Bytes out(64);
  for (uint32_t alg : {0u, 2u, 0x103u, 0x301u, 0x10000u}) {
    HANDLE h = Made(alg, dev_);
    ULONG len = 64;
    EXPECT_EQ(SKF_Encrypt(h, data.data(), 32, out.data(), &len), SAR_NOTSUPPORTYETERR) << alg;
    EXPECT_EQ(SKF_Decrypt(h, data.data(), 32, out.data(), &len), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_EncryptUpdate(h, data.data(), 32, out.data(), &len), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_DecryptUpdate(h, data.data(), 32, out.data(), &len), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_EncryptFinal(h, out.data(), &len), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_DecryptFinal(h, out.data(), &len), SAR_NOTSUPPORTYETERR);
  }
  EXPECT_TRUE(Token().commands.empty());

  HANDLE des = Made(SKF_ALG_VENDOR_3DES, dev_);
  ASSERT_EQ(SKF_EncryptInit(des, Param(1)), SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF_Encrypt(des, data.data(), 24, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 24u) << "triple DES adds no padding";
  Produced c = Run(SKF_Encrypt, des, Slice(data, 0, 24), 24);
  ASSERT_EQ(c.result, SAR_OK);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes want(24);
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, kKey.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, want.data(), &n, data.data(), 24);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(c.out, want);
  EXPECT_EQ(Run(SKF_Decrypt, des, c.out, 24).out, Slice(data, 0, 24));
  EXPECT_EQ(Run(SKF_Encrypt, des, Slice(data, 0, 12), 24).result, SAR_FAIL);
  len = 64;
  EXPECT_EQ(SKF_EncryptUpdate(des, data.data(), 16, out.data(), &len), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_DecryptUpdate(des, data.data(), 16, out.data(), &len), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(CipherCommands(), 0u) << "triple DES runs on the host";
}

// Each identifier reaches the token with its own family's byte, the MAC identifiers as their
// algorithm's CBC.
TEST_P(CipherExportTest, IdentifiersReachTheTokenByFamily) {
  const struct {
    uint32_t alg;
    uint8_t ecb_p2;  // P2 of SKF_Encrypt's command
  } cases[] = {{SGD_SM1_ECB, 0x01},   {SGD_SM1_CBC, 0x81},   {SGD_SM1_MAC, 0x81},
               {SGD_SSF33_ECB, 0x00}, {SGD_SSF33_CBC, 0x80}, {SGD_SSF33_MAC, 0x80},
               {SGD_SM4_ECB, 0x02},   {SGD_SM4_CBC, 0x82},   {SGD_SM4_MAC, 0x82}};
  for (const auto &c : cases) {
    HANDLE h = Key(c.alg);
    ASSERT_EQ(SKF_EncryptInit(h, Param(0)), SAR_OK);
    ScriptedToken_ClearSent();
    for (auto call : {SKF_Encrypt, SKF_EncryptUpdate}) {
      ASSERT_EQ(Run(call, h, Sequence(32, 1), 32).result, SAR_OK) << c.alg;
    }
    const bool software = Software() && (c.alg >> 8) == 4;
    ASSERT_EQ(CipherCommands(), software ? 0u : 2u) << c.alg;
    for (const Bytes &apdu : Token().commands) {
      CipherCommand parsed;
      if (apdu == ProbeCommand() || !CipherCommand_Parse(apdu, &parsed)) continue;
      EXPECT_EQ(parsed.p2, c.ecb_p2) << c.alg;
      EXPECT_EQ(parsed.ins, (c.ecb_p2 & 0x80) ? 0xF1 : 0xF3);
    }
  }
}

// The one-shot calls start from the key's IV and leave it; the calls in parts carry it on.
TEST_P(CipherExportTest, OnlyThePartsCarryTheIvOn) {
  HANDLE h = Key(SGD_SM4_CBC);
  const Bytes plain = Sequence(64, 4);
  const Bytes cipher = Sm4(true, true, kKey, kIv, plain);
  ASSERT_EQ(SKF_EncryptInit(h, Param(0)), SAR_OK);
  EXPECT_EQ(Run(SKF_Encrypt, h, Slice(plain, 0, 32), 32).out, Slice(cipher, 0, 32));
  EXPECT_EQ(Run(SKF_Encrypt, h, Slice(plain, 0, 32), 32).out, Slice(cipher, 0, 32));
  EXPECT_EQ(Run(SKF_EncryptUpdate, h, Slice(plain, 0, 32), 32).out, Slice(cipher, 0, 32));
  EXPECT_EQ(Run(SKF_Encrypt, h, Slice(plain, 32, 32), 32).out, Slice(cipher, 32, 32))
      << "a one-shot call after Updates starts from the IV they left";
  EXPECT_EQ(Run(SKF_EncryptUpdate, h, Slice(plain, 32, 32), 32).out, Slice(cipher, 32, 32));
}

// On the token a one-shot CBC needs the IV length 16; the parts take the stored bytes followed by
// zeros (on the software path the one-shot calls do too).
TEST_P(CipherExportTest, IvLengthInCbc) {
  HANDLE h = Key(SGD_SM4_CBC);
  const Bytes short_iv = Slice(kIv, 0, 8);
  Bytes iv16 = short_iv;
  iv16.resize(16, 0);
  const Bytes plain = Sequence(32, 4);
  const Bytes cipher = Sm4(true, true, kKey, iv16, plain);
  ASSERT_EQ(SKF_EncryptInit(h, Param(0, short_iv)), SAR_OK);
  Produced one = Run(SKF_Encrypt, h, plain, 32);
  if (Software()) {
    EXPECT_EQ(one.out, cipher);
  } else {
    EXPECT_EQ(one.result, SAR_FAIL);
  }
  EXPECT_EQ(Run(SKF_EncryptUpdate, h, plain, 32).out, cipher);
  if (!Software()) return;
  // The Update has moved the chain on in all 16 bytes; a call in one still takes 8 of them.
  Bytes chain8 = Slice(cipher, 16, 8);
  chain8.resize(16, 0);
  EXPECT_EQ(Run(SKF_Encrypt, h, plain, 32).out, Sm4(true, true, kKey, chain8, plain));
}

// The encryption's Init reads the serial number as a check that the device answers; when it
// cannot, the key is left as it was.
TEST_P(CipherExportTest, EncryptInitFailsWhenTheDeviceDoesNotAnswer) {
  HANDLE h = Key(SGD_SM4_ECB);
  ASSERT_EQ(SKF_EncryptInit(h, Param(1)), SAR_OK);
  Token().descriptor_status = 0x6F00;
  EXPECT_EQ(SKF_EncryptInit(h, Param(0)), SAR_FAIL);
  SessionKeyObject key;
  ASSERT_TRUE(Handle_Get(h, &key));
  EXPECT_EQ(key.PaddingType, 1u);
  EXPECT_EQ(SKF_DecryptInit(h, Param(0)), SAR_OK) << "the decryption's Init asks nothing";
}

// A failing Update leaves the key as it was: its held bytes, its IV.
TEST_P(CipherExportTest, AFailedUpdateLosesNothing) {
  if (Software()) GTEST_SKIP() << "the host's SM4 does not fail";
  HANDLE h = Key(SGD_SM4_CBC);
  const Bytes plain = Sequence(64, 4);
  const Bytes cipher = Sm4(true, true, kKey, kIv, plain);
  ASSERT_EQ(SKF_EncryptInit(h, Param(0)), SAR_OK);
  ASSERT_EQ(Run(SKF_EncryptUpdate, h, Slice(plain, 0, 20), 32).out, Slice(cipher, 0, 16));
  CipherChip failing;
  failing.fail_at = 2;  // the first cipher command after the probe
  CipherChip_Install(failing, 2048);
  EXPECT_EQ(Run(SKF_EncryptUpdate, h, Slice(plain, 20, 20), 32).result, SAR_FAIL);
  CipherChip_Install(CipherChip(), 2048);
  EXPECT_EQ(Run(SKF_EncryptUpdate, h, Slice(plain, 20, 44), 48).out, Slice(cipher, 16, 48));
}

// ---- Two threads on one key.

// The key and the direction of one race.
struct RaceCase {
  uint32_t alg;
  uint32_t padding;
  bool encrypt;
};

// The 16-byte blocks of data.
std::vector<Bytes> Blocks(const Bytes &data) {
  std::vector<Bytes> blocks;
  for (size_t at = 0; at + 16 <= data.size(); at += 16) blocks.push_back(Slice(data, at, 16));
  return blocks;
}

Bytes Xor(Bytes a, const Bytes &b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// The CBC cipher blocks of plain repeated, in any order: each block's predecessor (its
// decryption XOR plain) is the IV or another block, no two blocks share one, and the IV starts
// exactly one. Answers the block that no other follows (the IV when there is none).
Bytes CheckChain(const std::vector<Bytes> &blocks, const Bytes &plain) {
  const std::set<Bytes> all(blocks.begin(), blocks.end());
  EXPECT_EQ(all.size(), blocks.size()) << "blocks came out twice";
  std::set<Bytes> followed;
  size_t outside = 0;
  size_t shared = 0;
  for (const Bytes &c : blocks) {
    const Bytes before = Xor(Sm4(false, false, kKey, {}, c), plain);
    outside += before != kIv && all.count(before) == 0;
    shared += !followed.insert(before).second;
  }
  EXPECT_EQ(outside, 0u) << "blocks outside the chain";
  EXPECT_EQ(shared, 0u) << "blocks that follow one another block";
  if (!blocks.empty()) {
    EXPECT_EQ(followed.count(kIv), 1u) << "the chain does not start at the IV";
  }
  for (const Bytes &c : blocks) {
    if (followed.count(c) == 0) return c;
  }
  return kIv;
}

// A plain block whose decryption in ECB and, after a block of its own cipher text, in CBC ends
// in a padding length (so that every held-back block unpads).
Bytes UnpaddableBlock() {
  for (uint8_t first = 0;; ++first) {
    Bytes plain = Sequence(16, first);
    plain[15] = 0x10;
    const Bytes cipher = Sm4(true, false, kKey, {}, plain);
    if ((plain[15] ^ cipher[15]) <= 16) return plain;
  }
}

// The block as the decryption's Final answers it: with padding, less its last byte's count.
Bytes Unpadded(const Bytes &block, uint32_t padding) {
  return padding != 0 ? Slice(block, 0, 16 - block[15]) : block;
}

// Two threads feed one key the same pieces, each call taking the state the call before it left:
// what comes out and what is held add up to what went in, the Final succeeds, and every block is
// the cipher text of the one block that went in (in CBC: the blocks form one chain from the IV).
// Decryption likewise, each block the plain one.
TEST_P(CipherExportTest, TwoThreadsOnOneKeyLoseAndRepeatNothing) {
  // Each thread's calls: its 7-byte pieces alone leave 8 bytes held, both threads' none.
  constexpr size_t kCalls = 4008;
  const RaceCase kCases[] = {
      {SGD_SM4_ECB, 0, true},  {SGD_SM4_ECB, 1, true},  {SGD_SM4_CBC, 0, true},
      {SGD_SM4_CBC, 1, true},  {SGD_SM4_ECB, 0, false}, {SGD_SM4_ECB, 1, false},
      {SGD_SM4_CBC, 0, false}, {SGD_SM4_CBC, 1, false},
  };
  // Encryption takes 7 bytes a call, all of one value, so that every block is the same whatever
  // the calls' order and the held bytes run through all their lengths; decryption takes one
  // cipher block a call, always the same.
  const Bytes piece_in = Bytes(7, 0x61);
  for (const RaceCase &c : kCases) {
    const bool cbc = c.alg == SGD_SM4_CBC;
    SCOPED_TRACE(std::string(c.encrypt ? "encryption, " : "decryption, ") + (cbc ? "CBC" : "ECB") +
                 ", padding " + std::to_string(c.padding));
    const Bytes plain = c.encrypt ? Bytes(16, 0x61) : UnpaddableBlock();
    const Bytes ecb_block = Sm4(true, false, kKey, {}, plain);
    const Bytes piece = c.encrypt ? piece_in : ecb_block;
    HANDLE h = Key(c.alg);
    const BLOCKCIPHERPARAM param = Param(c.padding);
    ASSERT_EQ(c.encrypt ? SKF_EncryptInit(h, param) : SKF_DecryptInit(h, param), SAR_OK);
    const Call update = c.encrypt ? SKF_EncryptUpdate : SKF_DecryptUpdate;
    std::atomic<size_t> refused{0};
    std::atomic<int> ready{0};
    std::vector<Bytes> outs(2);
    auto feed = [&](Bytes *got) {
      Bytes in = piece;
      // Both threads start together, so that their calls overlap throughout.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      for (size_t i = 0; i < kCalls; ++i) {
        BYTE out[48];
        ULONG len = sizeof out;
        if (update(h, in.data(), static_cast<ULONG>(in.size()), out, &len) != SAR_OK ||
            len > sizeof out) {
          ++refused;
          continue;
        }
        got->insert(got->end(), out, out + len);
      }
    };
    std::thread first(feed, &outs[0]), second(feed, &outs[1]);
    first.join();
    second.join();
    ASSERT_EQ(refused.load(), 0u);
    SessionKeyObject key;
    ASSERT_TRUE(Handle_Get(h, &key));
    EXPECT_EQ(outs[0].size() + outs[1].size() + key.BufferedLen, 2 * kCalls * piece.size());
    const Produced last = RunFinal(c.encrypt ? SKF_EncryptFinal : SKF_DecryptFinal, h);
    EXPECT_EQ(last.result, SAR_OK);
    if (last.result != SAR_OK) continue;
    const std::vector<Bytes> blocks = Blocks(Cat(outs[0], outs[1]));
    if (!c.encrypt) {
      // ECB: every block the plain one. CBC: the first block follows the IV, every later one
      // (and the held-back one) the same cipher block.
      const Bytes after_iv = cbc ? Xor(plain, kIv) : plain;
      const Bytes after_block = cbc ? Xor(plain, ecb_block) : plain;
      const size_t first_blocks = std::count(blocks.begin(), blocks.end(), after_iv);
      EXPECT_EQ(first_blocks, cbc ? 1u : blocks.size());
      EXPECT_EQ(std::count(blocks.begin(), blocks.end(), after_block) + (cbc ? 1 : 0),
                static_cast<ptrdiff_t>(blocks.size()));
      EXPECT_EQ(last.out, Unpadded(after_block, c.padding));
    } else if (!cbc) {
      EXPECT_EQ(std::count(blocks.begin(), blocks.end(), ecb_block),
                static_cast<ptrdiff_t>(blocks.size()));
      EXPECT_EQ(last.out, c.padding ? Sm4(true, false, kKey, {}, Bytes(16, 0x10)) : Bytes());
    } else {
      const Bytes end = CheckChain(blocks, plain);
      ASSERT_EQ(last.out.size(), c.padding ? 16u : 0u);
      if (c.padding) {
        EXPECT_EQ(Xor(Sm4(false, false, kKey, {}, last.out), Bytes(16, 0x10)), end)
            << "the padding block ends the chain";
      }
    }
  }
}

// Two threads on one key with calls long enough to give the mutex turns between their pieces: a
// turn lets other processes in, never the process's other call on the key, so each call still
// starts from the state the one before it left.
TEST_P(CipherExportTest, LongCallsOnOneKeyTakeTurnsAndLoseNothing) {
  if (Software()) GTEST_SKIP() << "the host's cipher sends no commands and takes no turns";
  // Four calls a thread of 3 MiB and 2 bytes: 16 bytes held in all, no block left at the end.
  constexpr size_t kCalls = 4;
  const Bytes piece(48 * 65536 + 2, 0x61);
  const Bytes ecb_block = Sm4(true, false, kKey, {}, Bytes(16, 0x61));
  HANDLE h = Key(SGD_SM4_ECB);
  ASSERT_EQ(SKF_EncryptInit(h, Param(0)), SAR_OK);
  std::atomic<int> ready{0};
  std::vector<Bytes> outs(2);
  std::vector<double> longest(2, 0);
  auto feed = [&](size_t who) {
    Bytes in = piece;
    Bytes out(piece.size() + 16);
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (size_t i = 0; i < kCalls; ++i) {
      ULONG len = static_cast<ULONG>(out.size());
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(SKF_EncryptUpdate(h, in.data(), static_cast<ULONG>(in.size()), out.data(), &len),
                SAR_OK);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      longest[who] = std::max(longest[who], took.count());
      outs[who].insert(outs[who].end(), out.begin(), out.begin() + len);
    }
  };
  std::thread first(feed, 0), second(feed, 1);
  first.join();
  second.join();
  // Calls that last longer than a turn's hold.
  EXPECT_GT(std::max(longest[0], longest[1]), kAppMutexTurnMs / 1000.0);
  SessionKeyObject key;
  ASSERT_TRUE(Handle_Get(h, &key));
  EXPECT_EQ(outs[0].size() + outs[1].size() + key.BufferedLen, 2 * kCalls * piece.size());
  const std::vector<Bytes> blocks = Blocks(Cat(outs[0], outs[1]));
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), ecb_block),
            static_cast<ptrdiff_t>(blocks.size()));
  EXPECT_EQ(RunFinal(SKF_EncryptFinal, h).result, SAR_OK);
}

// The decryption's Init, which takes no machine-wide mutex, while a long Update runs on the same
// key on another thread: the Init comes before the Update or after it, never in between, where
// the Update would store over it the key it started from.
TEST_P(CipherExportTest, ADecryptInitDuringALongUpdateIsNotLost) {
  const Bytes block = Sm4(true, false, kKey, {}, UnpaddableBlock());
  HANDLE h = Key(SGD_SM4_ECB);
  ASSERT_EQ(SKF_DecryptInit(h, Param(0)), SAR_OK);
  // One block held back before the long call.
  EXPECT_EQ(Run(SKF_DecryptUpdate, h, block, 16).out.size(), 0u);
  Bytes in;
  for (size_t i = 0; i < 8 * 65536; ++i) in.insert(in.end(), block.begin(), block.end());
  Bytes out(in.size() + 16);
  ULONG len = static_cast<ULONG>(out.size());
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  ULONG result = SAR_FAIL;
  std::thread update([&] {
    started = true;
    result = SKF_DecryptUpdate(h, in.data(), static_cast<ULONG>(in.size()), out.data(), &len);
    finished = true;
  });
  while (!started.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(SKF_DecryptInit(h, Param(0)), SAR_OK);
  const bool init_overlapped = !finished.load();
  update.join();
  ASSERT_EQ(result, SAR_OK);
  SessionKeyObject key;
  ASSERT_TRUE(Handle_Get(h, &key));
  // Init first: the Update starts from nothing held; Init after: nothing is held at the end.
  EXPECT_EQ(len + key.BufferedLen, in.size())
      << (init_overlapped ? "Init ran during the Update" : "Init came after the Update");
}

// ---- The software path in each SM4 form.

// Random bytes from a generator of the test's own.
Bytes Random(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (uint8_t &v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// The host's SM4 held to one of its forms (skipped where the processor lacks it).
class Sm4FormSoftwarePath : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    const SM4Form *form = kSM4Forms[GetParam()].get();
    if (form == nullptr) GTEST_SKIP() << "this processor lacks the form's instructions";
    SM4UseForm(form);
    CipherChip_Install(CipherChip(), 2048);
    Token().descriptor_text = kDescriptor;
    bQIRM.store(1);
  }
  void TearDown() override {
    bQIRM.store(0);
    SM4UseForm(nullptr);
  }

  // The parts of a message of len bytes: random sizes, some of them empty.
  std::vector<size_t> Parts(size_t len) {
    std::vector<size_t> parts;
    for (size_t at = 0; at < len;) {
      const size_t n = std::min<size_t>(rng_() % 300 == 0 ? 0 : rng_() % 300, len - at);
      parts.push_back(n);
      at += n;
    }
    parts.push_back(0);
    return parts;
  }

  // The message through Update in parts and Final, as the concatenation of what each call gave.
  using Update = ULONG (*)(HANDLE, BYTE *, ULONG, BYTE *, ULONG *);
  using Final = ULONG (*)(HANDLE, BYTE *, ULONG *);
  Bytes InParts(Update update, Final final, HANDLE h, const Bytes &message) {
    Bytes got;
    size_t at = 0;
    for (size_t n : Parts(message.size())) {
      Bytes part = Slice(message, at, n);
      Bytes out(n + 32);
      ULONG out_len = static_cast<ULONG>(out.size());
      EXPECT_EQ(update(h, At(part), static_cast<ULONG>(n), out.data(), &out_len), SAR_OK);
      got = Cat(got, Slice(out, 0, out_len));
      at += n;
    }
    Bytes last(32);
    ULONG last_len = static_cast<ULONG>(last.size());
    EXPECT_EQ(final(h, last.data(), &last_len), SAR_OK);
    return Cat(got, Slice(last, 0, last_len));
  }

  std::mt19937 rng_{static_cast<uint32_t>(GetParam()) + 19};
};

INSTANTIATE_TEST_SUITE_P(Forms, Sm4FormSoftwarePath,
                         ::testing::Range(size_t{0}, std::size(kSM4Forms)),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return std::string(kSM4Forms[info.param].id);
                         });

// Random keys, IVs and messages of random lengths (past the widest form's chunks of 64 blocks),
// in one call and in random parts, with and without padding, give OpenSSL's SM4 and back.
TEST_P(Sm4FormSoftwarePath, EqualsOpenSslInOneCallAndInRandomParts) {
  DEVHANDLE dev = ScriptedHandle();
  for (uint32_t alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
    const bool cbc = alg == SGD_SM4_CBC;
    for (uint32_t padding : {0u, 1u}) {
      for (int round = 0; round < 10; ++round) {
        size_t len = 1 + rng_() % 3000;
        if (padding == 0) len = 16 + len / 16 * 16;
        const Bytes key = Random(rng_, 16);
        const Bytes iv = Random(rng_, 16);
        Bytes plain = Random(rng_, len);
        Bytes cipher = Sm4(true, cbc, key, iv, padding ? Pkcs7(plain) : plain);
        SCOPED_TRACE(std::string(cbc ? "CBC" : "ECB") + ", padding " + std::to_string(padding) +
                     ", " + std::to_string(len) + " bytes");
        HANDLE h = nullptr;
        ASSERT_EQ(SKF_SetSymmKey(dev, const_cast<BYTE *>(key.data()), alg, &h), SAR_OK);

        ASSERT_EQ(SKF_EncryptInit(h, Param(padding, iv)), SAR_OK);
        Bytes out(cipher.size() + 16);
        ULONG out_len = static_cast<ULONG>(out.size());
        ASSERT_EQ(SKF_Encrypt(h, plain.data(), static_cast<ULONG>(len), out.data(), &out_len),
                  SAR_OK);
        EXPECT_EQ(Slice(out, 0, out_len), cipher);
        ASSERT_EQ(SKF_DecryptInit(h, Param(padding, iv)), SAR_OK);
        out_len = static_cast<ULONG>(out.size());
        ASSERT_EQ(
            SKF_Decrypt(h, cipher.data(), static_cast<ULONG>(cipher.size()), out.data(), &out_len),
            SAR_OK);
        EXPECT_EQ(Slice(out, 0, out_len), plain);

        ASSERT_EQ(SKF_EncryptInit(h, Param(padding, iv)), SAR_OK);
        EXPECT_EQ(InParts(SKF_EncryptUpdate, SKF_EncryptFinal, h, plain), cipher);
        ASSERT_EQ(SKF_DecryptInit(h, Param(padding, iv)), SAR_OK);
        EXPECT_EQ(InParts(SKF_DecryptUpdate, SKF_DecryptFinal, h, cipher), plain);
        SKF_CloseHandle(h);
      }
    }
  }
}

}  // namespace
