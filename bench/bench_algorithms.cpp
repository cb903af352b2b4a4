// Measures this project's SM3, SM4-ECB, SM4-CBC (encryption and decryption), SHA-256 and MD5
// against OpenSSL's in the same run, on 1 MiB and on 64-byte inputs, and prints MB/s for both and
// their ratio; then SM4 in each of its forms that this processor has, a 64-byte SM4 call against
// OpenSSL's with a prepared context, single DES per block against OpenSSL's legacy DES, the cost
// of one command through the APDU exchange against an in-process token that answers at once,
// SKF_Encrypt with SM4 over 1 MiB on the token path (its commands at three reader sizes) and on
// the software path against the SM4 routines alone, and SKF_Digest with SM3 over 1 MiB through
// the export against the SM3 routine alone.
// Last, SHA-256 and SM3 on 1 MiB in each of their forms that this processor has.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/des.h"
#include "algorithms/md5.h"
#include "algorithms/sha256.h"
#include "algorithms/sha256_forms.h"
#include "algorithms/sm3.h"
#include "algorithms/sm3_forms.h"
#include "algorithms/sm4.h"
#include "algorithms/sm4_forms.h"
#include "token/apdu_exchange.h"
#include "token/device_channel.h"
#include "bench_cipher_export.h"
#include "bench_digest_export.h"

namespace {

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

struct Input {
  uint8_t *data;
  uint8_t *out;
  int32_t len;
};

using Routine = void (*)(const Input &);

// Runs the routine for at least a quarter of a second, three times, and returns the best MB/s.
double MegabytesPerSecond(Routine routine, const Input &in) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    long iterations = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      for (int i = 0; i < 16; ++i) routine(in);
      iterations += 16;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.25);
    double rate = static_cast<double>(iterations) * in.len / seconds / 1e6;
    if (rate > best) best = rate;
  }
  return best;
}

void OurSm3(const Input &in) {
  SM3Context ctx;
  SM3Init(&ctx);
  SM3Update(&ctx, in.data, static_cast<uint32_t>(in.len));
  SM3Final(&ctx, in.out);
}

void OurSha256(const Input &in) {
  uint32_t out_len = 0;
  Sha256Digest(in.data, static_cast<uint32_t>(in.len), in.out, &out_len);
}

void OurMd5(const Input &in) {
  MD5Digest(in.data, static_cast<uint32_t>(in.len), in.out);
}

void OurSm4Ecb(const Input &in) {
  uint32_t out_len = 0;
  SM4EcbEncrypt(in.data, in.len, kKey, in.out, &out_len, 0);
}

void OurSm4Cbc(const Input &in) {
  uint8_t iv[16] = {0};
  uint32_t out_len = 0;
  SM4CbcEncrypt(in.data, in.len, iv, kKey, in.out, &out_len, 0);
}

void OurSm4CbcDecrypt(const Input &in) {
  uint8_t iv[16] = {0};
  uint32_t out_len = 0;
  SM4CbcDecrypt(in.data, in.len, iv, kKey, in.out, &out_len, 0);
}

void EvpDigest(const Input &in, const EVP_MD *md) {
  unsigned int out_len = 0;
  EVP_Digest(in.data, static_cast<size_t>(in.len), in.out, &out_len, md, nullptr);
}

EVP_CIPHER_CTX *g_cipher_ctx;

void EvpCipher(const Input &in, const EVP_CIPHER *cipher) {
  uint8_t iv[16] = {0};
  int out_len = 0;
  EVP_EncryptInit_ex(g_cipher_ctx, cipher, nullptr, kKey, iv);
  EVP_CIPHER_CTX_set_padding(g_cipher_ctx, 0);
  EVP_EncryptUpdate(g_cipher_ctx, in.out, &out_len, in.data, in.len);
}

void EvpDecipher(const Input &in, const EVP_CIPHER *cipher) {
  uint8_t iv[16] = {0};
  int out_len = 0;
  EVP_DecryptInit_ex(g_cipher_ctx, cipher, nullptr, kKey, iv);
  EVP_CIPHER_CTX_set_padding(g_cipher_ctx, 0);
  EVP_DecryptUpdate(g_cipher_ctx, in.out, &out_len, in.data, in.len);
}

void SslSm3(const Input &in) {
  EvpDigest(in, EVP_sm3());
}
void SslSha256(const Input &in) {
  EvpDigest(in, EVP_sha256());
}
void SslMd5(const Input &in) {
  EvpDigest(in, EVP_md5());
}
void SslSm4Ecb(const Input &in) {
  EvpCipher(in, EVP_sm4_ecb());
}
void SslSm4Cbc(const Input &in) {
  EvpCipher(in, EVP_sm4_cbc());
}
void SslSm4CbcDecrypt(const Input &in) {
  EvpDecipher(in, EVP_sm4_cbc());
}

struct Algorithm {
  const char *name;
  Routine ours;
  Routine openssl;
};

const Algorithm kAlgorithms[] = {
    {"SM3", OurSm3, SslSm3},           {"SM4-ECB", OurSm4Ecb, SslSm4Ecb},
    {"SM4-CBC", OurSm4Cbc, SslSm4Cbc}, {"SM4-CBCd", OurSm4CbcDecrypt, SslSm4CbcDecrypt},
    {"SHA-256", OurSha256, SslSha256}, {"MD5", OurMd5, SslMd5},
};

// SM4 in each form that this processor has, on 1 MiB and on 64 bytes, the ratio to OpenSSL's in
// brackets: ECB, CBC encryption (one block after the other) and CBC decryption (several blocks at
// once).
void BenchSm4Forms(const Input &big, const Input &small) {
  const Algorithm *modes[] = {&kAlgorithms[1], &kAlgorithms[2], &kAlgorithms[3]};
  const Input *sizes[] = {&big, &small};
  double ssl[2][3];
  for (int z = 0; z < 2; ++z) {
    for (int m = 0; m < 3; ++m) ssl[z][m] = MegabytesPerSecond(modes[m]->openssl, *sizes[z]);
  }
  printf("\nSM4 forms (ratio to OpenSSL):");
  for (const SM4FormChoice &choice : kSM4Forms) {
    const SM4Form *form = choice.get();
    if (form == nullptr) continue;
    SM4UseForm(form);
    for (int z = 0; z < 2; ++z) {
      printf("\n  %-11s %-5s", z == 0 ? form->name : "", z == 0 ? "1 MiB" : "64 B");
      for (int m = 0; m < 3; ++m) {
        const double ours = MegabytesPerSecond(modes[m]->ours, *sizes[z]);
        printf("  %s %7.1f MB/s (%5.2f)", modes[m]->name, ours, ours / ssl[z][m]);
      }
    }
  }
  SM4UseForm(nullptr);
  printf("\n  in use: %s\n", SM4ActiveForm()->name);
}

// Runs the routine for at least a quarter of a second, three times, and returns the best
// nanoseconds per call.
template <typename F>
double NanosecondsPerCall(F routine) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    long iterations = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      for (int i = 0; i < 64; ++i) routine();
      iterations += 64;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.25);
    double ns = seconds * 1e9 / static_cast<double>(iterations);
    if (best == 0 || ns < best) best = ns;
  }
  return best;
}

// One 64-byte call of the routines in the form in use, key schedule and stack wipe included,
// against OpenSSL's with a context prepared once: the key set up before the timing, each call
// giving the IV and running the update.
void BenchSm4SmallCalls(const Input &small) {
  struct Mode {
    const char *name;
    Routine ours;
    const EVP_CIPHER *cipher;
    int encrypt;
  } modes[] = {{"SM4-ECB", OurSm4Ecb, EVP_sm4_ecb(), 1},
               {"SM4-CBC", OurSm4Cbc, EVP_sm4_cbc(), 1},
               {"SM4-CBCd", OurSm4CbcDecrypt, EVP_sm4_cbc(), 0}};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {0};
  printf("\nSM4 64-byte call in %s, against OpenSSL with a prepared context (ratio):",
         SM4ActiveForm()->name);
  for (const Mode &m : modes) {
    EVP_CipherInit_ex(ctx, m.cipher, nullptr, kKey, iv, m.encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const double ssl = NanosecondsPerCall([&] {
      int len = 0;
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
      EVP_CipherUpdate(ctx, small.out, &len, small.data, small.len);
    });
    const double ours = NanosecondsPerCall([&] { m.ours(small); });
    printf("\n  %-8s ours %4.0f ns, OpenSSL %4.0f ns (%.2f)", m.name, ours, ssl, ssl / ours);
  }
  printf("\n");
  EVP_CIPHER_CTX_free(ctx);
}

// Single DES, one block per call with the key given each time (as the library's callers use it),
// against OpenSSL's legacy DES set up with the key for every block, and in bulk.
void BenchDes() {
  OSSL_LIB_CTX *libctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(libctx, "legacy");
  EVP_CIPHER *ecb = legacy != nullptr ? EVP_CIPHER_fetch(libctx, "DES-ECB", nullptr) : nullptr;
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const double ours_enc = NanosecondsPerCall([&] { DesEncrypt(block, block, kKey); });
  const double ours_dec = NanosecondsPerCall([&] { DesDecrypt(block, block, kKey); });
  printf("\nDES one block, key each time: ours %.0f ns (decrypt %.0f ns)", ours_enc, ours_dec);
  if (ecb == nullptr) {
    printf(", OpenSSL legacy DES not available\n");
    OSSL_LIB_CTX_free(libctx);
    return;
  }
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const double ssl = NanosecondsPerCall([&] {
    int len = 0;
    EVP_EncryptInit_ex2(ctx, ecb, kKey, nullptr, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, block, &len, block, 8);
  });
  std::vector<uint8_t> bulk(1 << 16);
  EVP_EncryptInit_ex2(ctx, ecb, kKey, nullptr, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const double ssl_bulk = NanosecondsPerCall([&] {
    int len = 0;
    EVP_EncryptUpdate(ctx, bulk.data(), &len, bulk.data(), static_cast<int>(bulk.size()));
  });
  printf(", OpenSSL %.0f ns (key set up per block), %.1f ns a block in bulk\n", ssl,
         ssl_bulk / static_cast<double>(bulk.size() / 8));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(ecb);
  OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(libctx);
}

// An in-process token whose every command is answered at once with answer_len bytes and 9000.
uint16_t g_answer_len;

uint16_t AnswerAtOnce(void *, const uint8_t *, uint16_t, uint8_t *response, uint16_t *len,
                      uint16_t) {
  memset(response, 0x5A, g_answer_len);
  *len = g_answer_len;
  return 0x9000;
}

void BenchExchange() {
  static TokenLibrary table = {};
  table.ZQ_ApduT0 = AnswerAtOnce;
  InstallTokenLibrary(&table);
  const uint8_t command[5] = {0x00, 0xB0, 0x00, 0x00, 0x80};
  uint8_t response[256];
  printf("\nAPDU exchange, one command answered at once:");
  for (uint16_t answer : {2, 128}) {
    g_answer_len = answer;
    uint16_t status = 0;
    const double ns = NanosecondsPerCall([&] {
      ZQ_Application_Manager(&table, sizeof command, command, response, sizeof response, &status);
    });
    printf(" %u-byte answer %.0f ns;", answer, ns);
  }
  printf("\n");
}

std::string OwnDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  const std::string s = path;
  return s.substr(0, s.rfind('/'));
}

// SELECT MF and GET CHALLENGE in turn through the exchange on a simulated token of a token
// directory of its own (the token library and zerb-token lie beside this program).
void BenchExchangeOnSimulatedToken() {
  char dir[] = "/tmp/zerb-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  setenv("ZERB_TOKEN_DIR", dir, 1);
  const std::string create = OwnDir() + "/zerb-token create bench >/dev/null";
  InstallTokenLibrary(nullptr);
  DEVHANDLE dev = system(create.c_str()) == 0 ? ZQ_OpenByPath("bench") : nullptr;
  if (dev == nullptr) {
    printf("APDU exchange on the simulated token: no token\n");
  } else {
    const uint8_t select_mf[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
    const uint8_t challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    uint8_t response[256];
    uint16_t status = 0;
    const double ns = NanosecondsPerCall([&] {
      ZQ_Application_Manager(dev, sizeof select_mf, select_mf, nullptr, 0, &status);
      ZQ_Application_Manager(dev, sizeof challenge, challenge, response, sizeof response, &status);
    });
    printf("APDU exchange on the simulated token: %.0f ns a command\n", ns / 2);
    ZQ_Close(dev);
  }
  const std::string remove = std::string("rm -rf ") + dir;
  if (system(remove.c_str()) != 0) printf("cannot remove %s\n", dir);
}

// SHA-256 on 1 MiB in each form that this processor has, the ratio to OpenSSL's in brackets.
void BenchSha256Forms(const Input &big) {
  const double ssl = MegabytesPerSecond(SslSha256, big);
  printf("\nSHA-256 forms, 1 MiB (ratio to OpenSSL's %.1f MB/s):", ssl);
  for (const Sha256Form *form : {Sha256PortableForm(), Sha256ShaForm()}) {
    if (form == nullptr) continue;
    Sha256UseForm(form);
    const double ours = MegabytesPerSecond(OurSha256, big);
    printf("\n  %-8s %7.1f MB/s (%.2f)", form->name, ours, ours / ssl);
  }
  Sha256UseForm(nullptr);
  printf("\n  in use: %s\n", Sha256ActiveForm()->name);
}

// SM3 on 1 MiB in each form that this processor has, the ratio to OpenSSL's in brackets.
void BenchSm3Forms(const Input &big) {
  const double ssl = MegabytesPerSecond(SslSm3, big);
  printf("\nSM3 forms, 1 MiB (ratio to OpenSSL's %.1f MB/s):", ssl);
  for (const SM3Form *form : {SM3PortableForm(), SM3VectorForm()}) {
    if (form == nullptr) continue;
    SM3UseForm(form);
    const double ours = MegabytesPerSecond(OurSm3, big);
    printf("\n  %-8s %7.1f MB/s (%.2f)", form->name, ours, ours / ssl);
  }
  SM3UseForm(nullptr);
  printf("\n  in use: %s\n", SM3ActiveForm()->name);
}

}  // namespace

int main() {
  const int32_t kBig = 1 << 20;
  std::vector<uint8_t> data(kBig), out(kBig + 32);
  for (int32_t i = 0; i < kBig; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  g_cipher_ctx = EVP_CIPHER_CTX_new();

  printf("%-8s %12s %12s %7s   %12s %12s %7s\n", "", "1MiB ours", "openssl", "ratio", "64B ours",
         "openssl", "ratio");
  for (const Algorithm &a : kAlgorithms) {
    Input big = {data.data(), out.data(), kBig};
    Input small = {data.data(), out.data(), 64};
    double ours_big = MegabytesPerSecond(a.ours, big);
    double ssl_big = MegabytesPerSecond(a.openssl, big);
    double ours_small = MegabytesPerSecond(a.ours, small);
    double ssl_small = MegabytesPerSecond(a.openssl, small);
    printf("%-8s %7.1f MB/s %7.1f MB/s %7.2f   %7.1f MB/s %7.1f MB/s %7.2f\n", a.name, ours_big,
           ssl_big, ours_big / ssl_big, ours_small, ssl_small, ours_small / ssl_small);
  }
  BenchSm4Forms({data.data(), out.data(), kBig}, {data.data(), out.data(), 64});
  BenchSm4SmallCalls({data.data(), out.data(), 64});
  EVP_CIPHER_CTX_free(g_cipher_ctx);
  BenchDes();
  BenchExchange();
  BenchExchangeOnSimulatedToken();
  BenchCipherExport(data.data(), kBig, out.data());
  BenchDigestExport(data.data(), kBig, out.data());
  BenchSha256Forms({data.data(), out.data(), kBig});
  BenchSm3Forms({data.data(), out.data(), kBig});
  return 0;
}
