/*
 * Gives the benchmarks a throwaway token directory and runs zerb-token in it. EnterBenchTokenDir
 * has to come first: it sets ZERB_TOKEN_DIR in this process, and RunTokenTool passes the
 * environment on to the tool. LeaveBenchTokenDir deletes the directory but leaves the variable
 * set.
 */
#include "bench_token.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char **environ;

namespace {

// zerb-token beside this program.
std::string ToolPath() {
  char self[PATH_MAX] = {0};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "zerb-token";
  return std::filesystem::path(self).parent_path() / "zerb-token";
}

}  // namespace

std::string EnterBenchTokenDir() {
  char dir[] = "/tmp/zerb-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return std::string();
  setenv("ZERB_TOKEN_DIR", dir, 1);
  return dir;
}

void LeaveBenchTokenDir(const std::string &dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

bool RunTokenTool(std::vector<std::string> args) {
  const std::string tool = ToolPath();
  std::vector<char *> argv = {const_cast<char *>(tool.c_str())};
  // These pointers reach into args, so it must not change before the spawn.
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
