// Test support for the PIN tests: the shared PIN map made as the other component would make it,
// and the fake pinentry program with its script and log.
#ifndef ZERB_TESTS_SERVICES_PIN_TEST_SUPPORT_H
#define ZERB_TESTS_SERVICES_PIN_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/pinentry.h"
#include "services/shared_maps.h"

// PinMap for one test: made on request with a PIN (or empty), removed when the test ends.
class TestPinMap {
 public:
  ~TestPinMap() { Remove(); }

  void Remove() {
    if (made_) shm_unlink(kPinMapName);
    made_ = false;
  }

  void Make(const std::string &pin) {
    const int fd = shm_open(kPinMapName, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << kPinMapName << " exists already; remove /dev/shm" << kPinMapName;
    made_ = true;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kPinMapLen)), 0);
    close(fd);
    Put(pin);
  }

  void Put(const std::string &pin) {
    ASSERT_LT(pin.size(), kPinMapLen);
    std::vector<char> bytes(kPinMapLen, 0);
    pin.copy(bytes.data(), pin.size());
    const int fd = shm_open(kPinMapName, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // The PIN text at the start of the map.
  std::string Pin() const {
    std::vector<char> bytes(kPinMapLen, 0);
    const int fd = shm_open(kPinMapName, O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
  }

 private:
  bool made_ = false;
};

// The fake pinentry of tests/platform in place of the real program for one test.
class FakePinentry {
 public:
  void SetUp() {
    const char *out_dir = getenv("ZERB_OUT_DIR");
    ASSERT_NE(out_dir, nullptr);
    program_ = std::string(out_dir) + "/fake_pinentry";
    ASSERT_EQ(access(program_.c_str(), X_OK), 0) << program_;
    char dir[] = "/tmp/pin_prompt_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    script_ = dir_ + "/script";
    log_ = dir_ + "/log";
    setenv("FAKE_PINENTRY_SCRIPT", script_.c_str(), 1);
    setenv("FAKE_PINENTRY_LOG", log_.c_str(), 1);
    unsetenv("FAKE_PINENTRY_EXIT_AFTER");
    Pinentry_SetProgram(program_.c_str());
    Script({});
  }

  void TearDown() {
    Pinentry_SetProgram(nullptr);
    unsetenv("FAKE_PINENTRY_SCRIPT");
    unsetenv("FAKE_PINENTRY_LOG");
    unlink(script_.c_str());
    unlink(log_.c_str());
    rmdir(dir_.c_str());
  }

  // The answers to the dialogs in order (one script for every session), and an empty log.
  void Script(const std::vector<std::string> &answers) {
    std::ofstream script(script_, std::ios::trunc);
    for (const std::string &answer : answers) script << answer << "\n";
    unlink(log_.c_str());
  }

  // Lets Pinentry_Open fail as it does without the program.
  void Missing() { Pinentry_SetProgram("/nonexistent/pinentry"); }

  // How many pinentry sessions were started.
  int Sessions() const {
    int n = 0;
    for (const std::string &line : Log()) n += line.compare(0, 6, "START ") == 0;
    return n;
  }

  // The commands that the sessions received, without the fake's own records and the terminal
  // options.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const std::string &line : Log()) {
      std::string word = line.substr(0, line.find(' '));
      if (word != "START" && word != "ARGV" && word != "ENV" && word != "FDS" && word != "STDERR" &&
          word != "OPTION") {
        commands.push_back(line);
      }
    }
    return commands;
  }

  // The whole log: a PIN must never appear in a session's environment or arguments.
  std::vector<std::string> Log() const {
    std::ifstream log(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string program_, dir_, script_, log_;
};

#endif
