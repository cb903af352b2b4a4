// An in-process token for the tests of the token layer, the services and the device exports: a
// table of entry points installed in place of the token library, which records every command and
// answers it from a queue of scripted responses or, when the queue is empty, through a function.
#ifndef ZERB_TESTS_TOKEN_SCRIPTED_TOKEN_H
#define ZERB_TESTS_TOKEN_SCRIPTED_TOKEN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "token/token_library.h"

// n bytes counting up from first.
Bytes Sequence(size_t n, uint8_t first);
Bytes Join(std::initializer_list<Bytes> parts);

// The answer to one command: the response bytes and the status word.
struct ScriptedResponse {
  Bytes data;
  uint16_t status;
};

// Who sent a command: the device handle and the calling thread.
struct CommandSender {
  void *handle;
  std::thread::id thread;
};

struct SentCommand : CommandSender {
  Bytes apdu;
};

struct ScriptedToken {
  std::vector<Bytes> commands;             // every command sent, in order
  std::vector<CommandSender> senders;      // who sent commands[i]
  std::deque<ScriptedResponse> responses;  // answered first, in order
  // Answers when the queue is empty; none: 9000 without data.
  std::function<ScriptedResponse(const Bytes &apdu)> respond;
  std::vector<std::string> readers;  // reader i opens as ScriptedHandle(i)
  bool null_reader_list = false;
  int destroyed_lists = 0;
  uint16_t open_status = 0x9000;
  std::vector<void *> closed;
  std::string descriptor_text;
  uint16_t descriptor_status = 0x9000;
  Bytes atr;
  int16_t atr_len = 0;
  uint16_t reset_status = 0x9000;
  // ZQ_GetReaderInfo: its status, and the MaxApduLen it writes (0: the preset stays).
  uint16_t reader_info_status = 0x9000;
  uint32_t max_apdu_len = 0;
  int reader_info_calls = 0;
};

// The token behind the installed table. Tests whose exports run on several threads take
// ScriptedToken_Lock() around their own accesses; the entry points take it on every call.
ScriptedToken &Token();
std::mutex &ScriptedToken_Lock();
// Installs the table and resets the token: no readers, an empty descriptor, every command
// answered 9000 without data.
void ScriptedToken_Install();
// The handle that the scripted token hands out for reader i.
DEVHANDLE ScriptedHandle(size_t reader_index = 0);
// The commands sent so far with their senders, in order; and forgetting them.
std::vector<SentCommand> ScriptedToken_Sent();
void ScriptedToken_ClearSent();

// Installs the scripted token and gives every test a fresh one.
class ScriptedTokenTest : public ::testing::Test {
 protected:
  void SetUp() override { ScriptedToken_Install(); }
  // Queues one answer of the token.
  void Answer(const Bytes &data, uint16_t status) { Token().responses.push_back({data, status}); }
  const std::vector<Bytes> &Sent() const { return Token().commands; }
  DEVHANDLE handle_ = ScriptedHandle();
};

#endif
