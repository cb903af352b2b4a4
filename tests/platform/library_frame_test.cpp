/*
 * Checks how the path of the token library is derived from the path of the file that holds the
 * calling code, and how modules are located, loaded and searched for symbols. The path cases go
 * through Built, which turns a refusal into the word "error" so that one comparison covers both
 * outcomes. A later case compares TokenLibraryPath, which is already built when the tests run,
 * with the directory of the running executable taken from /proc.
 */
#include "platform/library_frame.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/module.h"

namespace {

// The buffer is filled with 'z' so that a missing terminator, or a buffer not emptied on refusal,
// shows up. c_str() cuts the result at the terminator and drops the filler behind it.
std::string Built(const char *own_path, size_t capacity = kTokenLibraryPathSize) {
  std::string out(capacity, 'z');
  if (BuildTokenLibraryPath(own_path, out.data(), capacity) != 0) {
    EXPECT_EQ(out[0], '\0');
    return "error";
  }
  return out.c_str();
}

TEST(TokenLibraryPathTest, DirectoryOfTheLibrarySlashAndTheFileName) {
  EXPECT_EQ(Built("/opt/zerb/lib/RIZ_EVU_ZERB_x64.so"), "/opt/zerb/lib/SKF_Token_ZERB_x64.so");
  EXPECT_EQ(Built("/RIZ_EVU_ZERB_x64.so"), "/SKF_Token_ZERB_x64.so");
  EXPECT_EQ(Built("./a/b.so"), "./a/SKF_Token_ZERB_x64.so");
}

TEST(TokenLibraryPathTest, BareFileNameWithoutADirectory) {
  EXPECT_EQ(Built(""), "SKF_Token_ZERB_x64.so");
  EXPECT_EQ(Built(nullptr), "SKF_Token_ZERB_x64.so");
  EXPECT_EQ(Built("RIZ_EVU_ZERB_x64.so"), "SKF_Token_ZERB_x64.so");
}

TEST(TokenLibraryPathTest, AResultThatDoesNotFitIsRefused) {
  const std::string dir(40, 'd');
  const std::string own = "/" + dir + "/lib.so";
  // Slash, 40 letters, slash and the 22 bytes of the file name with its terminator make 64; one
  // byte less must be refused.
  const size_t exact = 1 + dir.size() + 1 + sizeof(kTokenLibraryFileName);
  EXPECT_EQ(Built(own.c_str(), exact), "/" + dir + "/SKF_Token_ZERB_x64.so");
  EXPECT_EQ(Built(own.c_str(), exact - 1), "error");
  EXPECT_EQ(Built("", sizeof(kTokenLibraryFileName) - 1), "error");
}

// Links are resolved so that two spellings of one directory compare equal.
std::string RealDirectory(const std::string &path) {
  char resolved[PATH_MAX];
  std::string dir = path.substr(0, path.rfind('/'));
  return realpath(dir.c_str(), resolved) != nullptr ? resolved : "unresolved " + dir;
}

// The name by which this program was started: the loader's path of a program's own file.
std::string ProgramName() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  return argv0;
}

TEST(TokenLibraryPathTest, BuiltAtLoadTimeBesideTheFileThatHoldsTheCode) {
  const std::string path = TokenLibraryPath;
  if (ProgramName().find('/') == std::string::npos) {
    EXPECT_EQ(path, kTokenLibraryFileName);  // started through the search path: no directory
    return;
  }
  // readlink writes no terminator, so the array starts zeroed and its last byte is held back.
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string name = std::string("/") + kTokenLibraryFileName;
  ASSERT_GT(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name);
  EXPECT_EQ(RealDirectory(path), RealDirectory(exe));
}

TEST(ModuleTest, OwnPathIsAbsoluteAndRefusesATooSmallBuffer) {
  char path[kOwnPathSize];
  ASSERT_EQ(ModuleOwnPath(reinterpret_cast<const void *>(&Built), path, sizeof path), 0);
  char small[4] = "zzz";
  EXPECT_EQ(ModuleOwnPath(reinterpret_cast<const void *>(&Built), small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  int local = 0;
  EXPECT_EQ(ModuleOwnPath(&local, path, sizeof path), -1);  // the stack belongs to no file
}

TEST(ModuleTest, LoadingRefusesAnEmptyPathAndMissingFiles) {
  EXPECT_EQ(LoadModule(""), nullptr);
  EXPECT_EQ(LoadModule(nullptr), nullptr);
  EXPECT_EQ(LoadModule("/nonexistent/SKF_Token_ZERB_x64.so"), nullptr);
  void *libc = LoadModule("libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(ModuleSymbol(libc, "strlen"), nullptr);
  EXPECT_EQ(ModuleSymbol(libc, "ZQ_ApduT0"), nullptr);
  FreeModule(libc);
}

}  // namespace
