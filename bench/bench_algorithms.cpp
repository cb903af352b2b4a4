// Measures this project's SM3, SM4-ECB, SM4-CBC, SHA-256 and MD5 against OpenSSL's in the same
// run, on 1 MiB and on 64-byte inputs, and prints MB/s for both and their ratio; then SKF_Digest
// with SM3 over 1 MiB through the export against the SM3 routine alone.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithms/md5.h"
#include "algorithms/sha256.h"
#include "algorithms/sm3.h"
#include "algorithms/sm4.h"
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

struct Algorithm {
  const char *name;
  Routine ours;
  Routine openssl;
};

const Algorithm kAlgorithms[] = {
    {"SM3", OurSm3, SslSm3},           {"SM4-ECB", OurSm4Ecb, SslSm4Ecb},
    {"SM4-CBC", OurSm4Cbc, SslSm4Cbc}, {"SHA-256", OurSha256, SslSha256},
    {"MD5", OurMd5, SslMd5},
};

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
  EVP_CIPHER_CTX_free(g_cipher_ctx);
  BenchDigestExport(data.data(), kBig, out.data());
  return 0;
}
