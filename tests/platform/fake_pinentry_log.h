// The fake pinentry of this folder in place of the real program for one test: its script of
// answers, its log, and the commands read back from the log.
#ifndef ZERB_TESTS_PLATFORM_FAKE_PINENTRY_LOG_H
#define ZERB_TESTS_PLATFORM_FAKE_PINENTRY_LOG_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/pinentry.h"

class FakePinentry {
 public:
  // Points the client at the fake, with an empty script and no log yet in a directory of its own.
  void SetUp() {
    const char *out_dir = getenv("ZERB_OUT_DIR");
    ASSERT_NE(out_dir, nullptr);
    program_ = std::string(out_dir) + "/fake_pinentry";
    ASSERT_EQ(access(program_.c_str(), X_OK), 0) << program_;
    char dir[] = "/tmp/fake_pinentry.XXXXXX";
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
    unsetenv("FAKE_PINENTRY_EXIT_AFTER");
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

  const std::string &Program() const { return program_; }
  // The test's own directory and the script file in it.
  const std::string &Dir() const { return dir_; }
  const std::string &ScriptPath() const { return script_; }

 private:
  std::string program_, dir_, script_, log_;
};

#endif
