// SKF_Digest with SM3 over 1 MiB through the export (the hash handle made and closed, the lock
// taken, one SELECT MF to a simulated token in a token directory of its own) against the SM3
// routine alone.
#include "bench_digest_export.h"

#include <cstdio>
#include <string>

#include "algorithms/sm3.h"
#include "skf.h"
#include "bench_token.h"

namespace {

constexpr char kTokenName[] = "bench";

bool ThroughExport(DEVHANDLE dev, uint8_t *data, uint32_t len, uint8_t *out) {
  HANDLE hash = nullptr;
  if (SKF_DigestInit(dev, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK) return false;
  ULONG out_len = 32;
  const bool ok = SKF_Digest(hash, data, len, out, &out_len) == SAR_OK;
  SKF_CloseHandle(hash);
  return ok;
}

bool RoutineAlone(const uint8_t *data, uint32_t len, uint8_t *out) {
  SM3Context ctx;
  SM3Init(&ctx);
  SM3Update(&ctx, data, len);
  SM3Final(&ctx, out);
  return true;
}

}  // namespace

void BenchDigestExport(uint8_t *data, uint32_t len, uint8_t *out) {
  const std::string dir = EnterBenchTokenDir();
  if (dir.empty()) return;
  DEVHANDLE dev = nullptr;
  if (!RunTokenTool({"create", kTokenName}) ||
      SKF_ConnectDev(const_cast<char *>(kTokenName), &dev) != SAR_OK) {
    printf("SKF_Digest SM3: no simulated token\n");
  } else {
    const double ours = Rate([&] { return ThroughExport(dev, data, len, out); }, len);
    const double alone = Rate([&] { return RoutineAlone(data, len, out); }, len);
    printf("SKF_Digest SM3 1MiB  export %7.1f MB/s   SM3 routine %7.1f MB/s   ratio %5.2f\n", ours,
           alone, alone > 0 ? ours / alone : 0);
    SKF_DisConnectDev(dev);
  }
  LeaveBenchTokenDir(dir);
}
