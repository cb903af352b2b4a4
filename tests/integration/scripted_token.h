// An in-process token library for the device tests: its readers, its answers and what it was
// sent are set and read by the test. Installed in place of the token library file.
#ifndef ZERB_TESTS_SCRIPTED_TOKEN_H
#define ZERB_TESTS_SCRIPTED_TOKEN_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct SentCommand {
  void *handle;
  std::thread::id thread;
  Bytes apdu;
};

// The answer to one command: the response bytes and the status word.
struct CardAnswer {
  Bytes data;
  uint16_t sw;
};

struct ScriptedToken {
  std::mutex lock;
  std::vector<std::string> readers;
  // Answers every command; by default 9000 without data.
  std::function<CardAnswer(const Bytes &apdu)> respond;
  std::vector<SentCommand> sent;
  std::vector<void *> closed;
  std::string descriptor;  // the descriptor text
};

// The one scripted token of the process; ScriptedToken_Install binds it (once per process) and
// resets it to one reader "R1", answers of 9000 and empty logs.
ScriptedToken &Scripted();
void ScriptedToken_Install();
// The handle that ZQ_OpenPath gives for reader i.
void *ScriptedToken_Handle(size_t reader_index);
// The commands sent so far, in order.
std::vector<SentCommand> ScriptedToken_Sent();

#endif
