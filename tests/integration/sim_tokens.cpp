#include "sim_tokens.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern char **environ;

namespace {

std::string ToolPath() {
  const char *out = getenv("ZERB_OUT_DIR");
  return std::string(out != nullptr ? out : ".") + "/zerb-token";
}

}  // namespace

// The pointer is valid only while s lives unchanged.
char *Text(const std::string &s) {
  return const_cast<char *>(s.c_str());
}

bool StartsWith(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

size_t CountPrefix(const std::vector<std::string> &commands, const std::string &prefix) {
  size_t n = 0;
  for (const std::string &c : commands) n += StartsWith(c, prefix) ? 1 : 0;
  return n;
}

void SimTokens::SetUp() {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char path[] = "/tmp/zerb-device-test-XXXXXX";
  ASSERT_NE(mkdtemp(path), nullptr);
  dir_ = path;
  setenv("ZERB_TOKEN_DIR", dir_.c_str(), 1);
}

void SimTokens::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  unsetenv("ZERB_TOKEN_DIR");
}

bool SimTokens::Tool(const std::vector<std::string> &args) {
  const std::string tool = ToolPath();
  // These pointers borrow from tool and args, which outlive the spawn; the list must end in a
  // null.
  std::vector<char *> argv = {const_cast<char *>(tool.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A tool ended by a signal counts as failed, since WIFEXITED is then false.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SimTokens::Create(const std::string &name, bool accepts_ext_auth,
                       const std::vector<std::string> &more) {
  std::vector<std::string> args = {"create",       name,
                                   "--ext-auth",   accepts_ext_auth ? "accept" : "refuse",
                                   "--device-key", kTransportKey};
  args.insert(args.end(), more.begin(), more.end());
  // A failed ASSERT returns from Create only; the calling test carries on.
  ASSERT_TRUE(Tool(args)) << "zerb-token create " << name;
  ASSERT_TRUE(Tool({"trace", name, "on"}));
}

void SimTokens::Remove(const std::string &name) {
  ASSERT_TRUE(Tool({"remove", name}));
}

// A line "00A4 -> 9000" yields "00A4"; one without the arrow is kept whole. A trace that cannot be
// opened gives an empty list.
std::vector<std::string> SimTokens::Commands(const std::string &name) const {
  std::vector<std::string> commands;
  std::ifstream trace(dir_ + "/." + name + ".trace");
  std::string line;
  while (std::getline(trace, line)) commands.push_back(line.substr(0, line.find(" -> ")));
  return commands;
}

bool SimTokens::TokenFileHolds(const std::string &name,
                               const std::vector<unsigned char> &bytes) const {
  std::ifstream file(dir_ + "/" + name, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string forward(bytes.begin(), bytes.end());
  const std::string backward(bytes.rbegin(), bytes.rend());
  return all.find(forward) != std::string::npos || all.find(backward) != std::string::npos;
}

void SimTokens::ClearTrace(const std::string &name) {
  ASSERT_TRUE(Tool({"trace", name, "clear"}));
}
