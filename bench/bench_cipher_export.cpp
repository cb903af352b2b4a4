// SKF_Encrypt over 1 MiB through the export: on the token path, counting the commands that reach
// the token library and timing the call; on the software path, against the SM4 routines alone.
#include "bench_cipher_export.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "algorithms/sm4.h"
#include "skf.h"
#include "token/token_library.h"
#include "bench_token.h"

namespace {

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// The commands that reach the token library, counted on the way.
const TokenLibrary *g_real;
// Atomic, so the count stays right should commands arrive from more than one thread.
std::atomic<long> g_commands{0};

// Stands in for ZQ_ApduT0 in the copied table and forwards unchanged through g_real, which must
// therefore be set before that table is installed.
uint16_t CountingApdu(void *handle, const uint8_t *command, uint16_t command_len, uint8_t *response,
                      uint16_t *response_len, uint16_t mode) {
  g_commands.fetch_add(1);
  return g_real->ZQ_ApduT0(handle, command, command_len, response, response_len, mode);
}

// Returns a key handle ready for Encrypt, or null when either step fails. The zeroed param gives
// an all-zero IV and PaddingType 0.
HANDLE Sm4Key(DEVHANDLE dev, uint32_t alg) {
  HANDLE key = nullptr;
  if (SKF_SetSymmKey(dev, const_cast<BYTE *>(kKey), alg, &key) != SAR_OK) return nullptr;
  BLOCKCIPHERPARAM param = {};
  param.IVLen = 16;
  if (SKF_EncryptInit(key, param) != SAR_OK) return nullptr;
  return key;
}

bool Encrypt(HANDLE key, uint8_t *data, uint32_t len, uint8_t *out) {
  // Tells the export how much room out has, so the caller's buffer must hold len + 16 bytes.
  ULONG out_len = len + 16;
  return SKF_Encrypt(key, data, len, out, &out_len) == SAR_OK;
}

// One SKF_Encrypt of len bytes of SM4-ECB on a token that refuses the configured key, its reader
// reporting max_apdu: the commands sent besides the probe, and the time.
void TokenPath(uint32_t max_apdu, uint8_t *data, uint32_t len, uint8_t *out) {
  // The name carries max_apdu, giving for example cipher134 and cipher261, so the tokens can share
  // one directory and each connect finds its own.
  const std::string name = "cipher" + std::to_string(max_apdu);
  DEVHANDLE dev = nullptr;
  if (!RunTokenTool(
          {"create", name, "--ext-auth", "refuse", "--max-apdu", std::to_string(max_apdu)}) ||
      SKF_ConnectDev(const_cast<char *>(name.c_str()), &dev) != SAR_OK) {
    printf("SKF_Encrypt SM4-ECB token path: no simulated token\n");
    return;
  }
  static TokenLibrary counting;
  g_real = BoundTokenLibrary();
  // Copies the real table and swaps a single entry, leaving the others as they were. It is static
  // because the library is handed its address.
  counting = *g_real;
  counting.ZQ_ApduT0 = CountingApdu;
  // The key is made before the counting table goes in, so its own commands stay out of the count.
  HANDLE key = Sm4Key(dev, SGD_SM4_ECB);
  InstallTokenLibrary(&counting);
  g_commands = 0;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = key != nullptr && Encrypt(key, data, len, out);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The real table goes back before the handles are closed, keeping the clean-up uncounted.
  InstallTokenLibrary(g_real);
  if (ok) {
    // The printed count leaves out the probe, but the time per command includes it: 4001 counted
    // commands in 2 s print as 4000 commands at 499.9 us.
    printf(
        "SKF_Encrypt SM4-ECB 1MiB token path, MaxApduLen %4u: %6ld commands and the probe, "
        "%6.3f s (%5.1f us a command)\n",
        max_apdu, g_commands.load() - 1, seconds, seconds * 1e6 / g_commands.load());
  } else {
    printf("SKF_Encrypt SM4-ECB token path, MaxApduLen %u: failed\n", max_apdu);
  }
  SKF_CloseHandle(key);
  SKF_DisConnectDev(dev);
}

bool RoutineAlone(uint32_t alg, const uint8_t *data, uint32_t len, uint8_t *out) {
  uint32_t out_len = 0;
  if (alg == SGD_SM4_ECB)
    return SM4EcbEncrypt(data, static_cast<int32_t>(len), kKey, out, &out_len, 0) == 0;
  uint8_t iv[16] = {0};
  return SM4CbcEncrypt(data, static_cast<int32_t>(len), iv, kKey, out, &out_len, 0) == 0;
}

void SoftwarePath(uint8_t *data, uint32_t len, uint8_t *out) {
  DEVHANDLE dev = nullptr;
  if (!RunTokenTool({"create", "cipher-host", "--ext-auth", "accept"}) ||
      SKF_ConnectDev(const_cast<char *>("cipher-host"), &dev) != SAR_OK) {
    printf("SKF_Encrypt SM4 software path: no simulated token\n");
    return;
  }
  for (uint32_t alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
    HANDLE key = Sm4Key(dev, alg);
    // A null key makes the first run fail, so Rate returns 0 and the line shows a ratio of 0.00
    // instead of stopping the benchmark.
    const double ours = Rate([&] { return key != nullptr && Encrypt(key, data, len, out); }, len);
    const double alone = Rate([&] { return RoutineAlone(alg, data, len, out); }, len);
    printf(
        "SKF_Encrypt %s 1MiB software path  export %7.1f MB/s   SM4 routine %7.1f MB/s   "
        "ratio %5.2f\n",
        alg == SGD_SM4_ECB ? "SM4-ECB" : "SM4-CBC", ours, alone, alone > 0 ? ours / alone : 0);
    SKF_CloseHandle(key);
  }
  SKF_DisConnectDev(dev);
}

}  // namespace

void BenchCipherExport(uint8_t *data, uint32_t len, uint8_t *out) {
  const std::string dir = EnterBenchTokenDir();
  if (dir.empty()) return;
  printf("\n");
  // The token path goes first because the software path's token sets bQIRM.
  for (uint32_t max_apdu : {134u, 261u, 2048u}) TokenPath(max_apdu, data, len, out);
  SoftwarePath(data, len, out);
  LeaveBenchTokenDir(dir);
}
