// Measures the machine-wide lock under contention: N processes each take and give back the lock in
// a loop (or call SKF_GetDevInfo on one simulated token) for a few seconds, and the program prints
// per process the calls per second, the longest call and the 99th percentile.
//
//   zerb-lock-bench [lock|devinfo|both] [seconds] [processes...]   (default: both 3 1 4 8)
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_mutex.h"
#include "skf.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kTokenName[] = "BENCH";

// What one process reports back to the parent.
struct Report {
  // A Report crosses a pipe as raw bytes, so its fields must stay plain values. Failed calls are
  // counted in calls too.
  long calls;
  long failures;
  double max_us;
  double p99_us;
  // Stays 0 when the process never reached its timed loop, which RunRound takes as a failure.
  double seconds;
};

double MicrosBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// The lock mode: a short hold, as an export that reads one record holds it.
void HoldBriefly() {
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(20);
  // Spins instead of sleeping, since a sleep this short can overrun by more than its own length. A
  // 20 us hold caps all processes together at 50,000 calls/s.
  while (Clock::now() < until) {
  }
}

struct Workload {
  bool devinfo;
  std::string lock_path;
  // Filled in by RunChild in its own copy, so each process has its own connection.
  DEVHANDLE dev;
};

// One timed call; false when it failed.
bool OneCall(const Workload &w) {
  if (w.devinfo) {
    DEVINFO info;
    return SKF_GetDevInfo(w.dev, &info) == SAR_OK;
  }
  // The timed call covers the wait, the hold and the release; a null handle counts as a failed
  // call.
  void *h = AppMutex_LockFile(w.lock_path.c_str(), kAppMutexTimeoutMs);
  if (h == nullptr) return false;
  HoldBriefly();
  AppMutex_Unlock(h);
  return true;
}

// Connects first and only then waits for the start byte, which keeps the connection out of the
// timings. An early return leaves seconds at 0.
Report RunChild(Workload w, double seconds, int start_fd) {
  Report r = {};
  if (w.devinfo) {
    char name[sizeof kTokenName];
    memcpy(name, kTokenName, sizeof name);
    if (SKF_ConnectDev(name, &w.dev) != SAR_OK) {
      r.failures = 1;
      return r;
    }
  }
  char go = 0;
  // Blocks until the parent writes a byte; end of file means the parent gave up.
  if (read(start_fd, &go, 1) != 1) return r;
  std::vector<double> waits;
  // Room for 1,048,576 timings up front, because the push_back after one call falls into the time
  // of the next and a reallocation would show up as a long call.
  waits.reserve(1 << 20);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point now = start;
  while (now < end) {
    const bool ok = OneCall(w);
    const Clock::time_point after = Clock::now();
    waits.push_back(MicrosBetween(now, after));
    if (!ok) ++r.failures;
    // The next call starts at the instant the last one ended, so the timings add up to the whole
    // run. The last call may pass the end, hence seconds is measured and not taken from the
    // argument.
    now = after;
  }
  r.seconds = MicrosBetween(start, now) / 1e6;
  r.calls = static_cast<long>(waits.size());
  if (!waits.empty()) {
    std::sort(waits.begin(), waits.end());
    r.max_us = waits.back();
    // With 200 calls this is index 198, the second longest; with one call it is index 0. The index
    // stays below the size.
    r.p99_us = waits[waits.size() * 99 / 100];
  }
  if (w.devinfo) SKF_DisConnectDev(w.dev);
  return r;
}

// Forks the processes, starts them together and prints their reports.
void RunRound(const Workload &w, int processes, double seconds) {
  int start[2];
  if (pipe(start) != 0) return;
  std::vector<pid_t> pids;
  std::vector<int> results;
  for (int i = 0; i < processes; ++i) {
    int result[2];
    if (pipe(result) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      // A child that kept this write end open would never see end of file on the start pipe.
      close(start[1]);
      close(result[0]);
      const Report r = RunChild(w, seconds, start[0]);
      // _exit skips the parent's exit handlers and any stdio output buffered before the fork.
      _exit(write(result[1], &r, sizeof r) == sizeof r ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies without reporting gives end of file,
    // not a read that hangs.
    close(result[1]);
    if (pid < 0) {
      close(result[0]);
      break;
    }
    pids.push_back(pid);
    results.push_back(result[0]);
  }
  close(start[0]);
  usleep(200000);  // let every process connect before the clock starts
  for (size_t i = 0; i < pids.size(); ++i) {
    // Each child reads exactly one byte, so one is written per child.
    if (write(start[1], "g", 1) != 1) break;
  }
  close(start[1]);
  long total = 0, failures = 0;
  double worst = 0, worst_p99 = 0, fewest = 1e18, most = 0, total_rate = 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    Report r = {};
    const bool got = read(results[i], &r, sizeof r) == sizeof r;
    close(results[i]);
    waitpid(pids[i], nullptr, 0);
    // A missing or empty report adds one failure and stays out of the rates.
    if (!got || r.seconds <= 0) {
      ++failures;
      continue;
    }
    const double rate = r.calls / r.seconds;
    total += r.calls;
    failures += r.failures;
    total_rate += rate;
    worst = std::max(worst, r.max_us);
    // The highest p99 of the single processes, not the p99 of all calls pooled.
    worst_p99 = std::max(worst_p99, r.p99_us);
    fewest = std::min(fewest, rate);
    most = std::max(most, rate);
  }
  printf(
      "%-8s %2d procs: %9.0f calls/s total, per process %7.0f..%7.0f calls/s, "
      "p99 %8.2f ms, max %8.2f ms, %ld calls, %ld failed\n",
      w.devinfo ? "devinfo" : "lock", processes, total_rate, fewest, most, worst_p99 / 1000,
      worst / 1000, total, failures);
  fflush(stdout);
}

std::string OwnDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  char *slash = strrchr(path, '/');
  if (slash != nullptr) *slash = '\0';
  return path;
}

bool MakeToken(const std::string &dir) {
  const std::string tool = OwnDirectory() + "/zerb-token";
  const char *argv[] = {tool.c_str(), "create", kTokenName, nullptr};
  // Must precede the spawn and the forks, which pass the variable on.
  setenv("ZERB_TOKEN_DIR", dir.c_str(), 1);
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ) !=
      0) {
    return false;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  // Formats it in a process of its own, so that the parent forks its workers unbound.
  const pid_t formatter = fork();
  if (formatter == 0) {
    char name[sizeof kTokenName];
    char key[] = "1234567812345678";
    memcpy(name, kTokenName, sizeof name);
    DEVHANDLE dev = nullptr;
    _exit(SKF_ConnectDev(name, &dev) == SAR_OK && SKF_FormatCard(key) == SAR_OK ? 0 : 1);
  }
  // The check for a positive pid matters: after a failed fork, waitpid(-1) would wait for any
  // child.
  return formatter > 0 && waitpid(formatter, &status, 0) == formatter && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "both";
  const double seconds = argc > 2 ? atof(argv[2]) : 3.0;
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(atoi(argv[i]));
  if (counts.empty()) counts = {1, 4, 8};
  if ((mode != "lock" && mode != "devinfo" && mode != "both") || seconds <= 0) {
    fprintf(stderr, "usage: %s [lock|devinfo|both] [seconds] [processes...]\n", argv[0]);
    return 2;
  }
  char dir[] = "/tmp/zerb-lock-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  Workload w = {false, std::string(dir) + "/lock", nullptr};
  if (mode != "devinfo") {
    for (int n : counts) RunRound(w, n, seconds);
  }
  if (mode != "lock") {
    // In mode both, the lock rounds have already run with this flag false.
    w.devinfo = true;
    if (!MakeToken(dir)) {
      fprintf(stderr, "cannot make the simulated token (zerb-token beside this program)\n");
    } else {
      for (int n : counts) RunRound(w, n, seconds);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
