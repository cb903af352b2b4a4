// SKF_Digest with SM3 over 1 MiB through the export (the hash handle made and closed, the lock
// taken, one SELECT MF to a simulated token in a token directory of its own) against the SM3
// routine alone.
#include "bench_digest_export.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "algorithms/sm3.h"
#include "skf.h"

extern char **environ;

namespace {

constexpr char kTokenName[] = "bench";

// zerb-token beside this program.
std::string ToolPath() {
  char self[PATH_MAX] = {0};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "zerb-token";
  return std::filesystem::path(self).parent_path() / "zerb-token";
}

bool CreateToken() {
  const std::string tool = ToolPath();
  char *argv[] = {const_cast<char *>(tool.c_str()), const_cast<char *>("create"),
                  const_cast<char *>(kTokenName), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The best of three runs of at least a quarter of a second, in MB/s.
template <typename Run>
double Rate(Run run, size_t len) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    long iterations = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      if (!run()) return 0;
      ++iterations;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.25);
    const double rate = static_cast<double>(iterations) * len / seconds / 1e6;
    if (rate > best) best = rate;
  }
  return best;
}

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
  char dir[] = "/tmp/zerb-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  setenv("ZERB_TOKEN_DIR", dir, 1);
  DEVHANDLE dev = nullptr;
  if (!CreateToken() || SKF_ConnectDev(const_cast<char *>(kTokenName), &dev) != SAR_OK) {
    printf("SKF_Digest SM3: no simulated token\n");
  } else {
    const double ours = Rate([&] { return ThroughExport(dev, data, len, out); }, len);
    const double alone = Rate([&] { return RoutineAlone(data, len, out); }, len);
    printf("SKF_Digest SM3 1MiB  export %7.1f MB/s   SM3 routine %7.1f MB/s   ratio %5.2f\n", ours,
           alone, alone > 0 ? ours / alone : 0);
    SKF_DisConnectDev(dev);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
