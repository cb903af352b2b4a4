// What the export benchmarks share: a token directory of their own, simulated tokens made with
// zerb-token, and the rate of a call.
#ifndef ZERB_BENCH_BENCH_TOKEN_H
#define ZERB_BENCH_BENCH_TOKEN_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Makes a fresh token directory under /tmp and points ZERB_TOKEN_DIR at it; empty when it cannot.
std::string EnterBenchTokenDir();

// Removes the directory EnterBenchTokenDir made.
void LeaveBenchTokenDir(const std::string &dir);

// Runs zerb-token (beside this program) with args; true when it exits with 0.
bool RunTokenTool(std::vector<std::string> args);

// The best of three runs of at least a quarter of a second, in MB/s; 0 when a call fails.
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

#endif
