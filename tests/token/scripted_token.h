// An in-process token for the unit tests: a table of entry points installed in place of the token
// library, which records every command and answers from a queue of scripted responses.
#ifndef ZERB_TESTS_TOKEN_SCRIPTED_TOKEN_H
#define ZERB_TESTS_TOKEN_SCRIPTED_TOKEN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "token/token_library.h"

typedef std::vector<uint8_t> Bytes;

// "00 A4 02 00" -> the bytes; spaces are ignored.
Bytes Hex(const std::string &text);
// n bytes counting up from first.
Bytes Sequence(size_t n, uint8_t first);
Bytes Join(std::initializer_list<Bytes> parts);

struct ScriptedResponse {
  Bytes data;
  uint16_t status;
};

struct ScriptedToken {
  std::vector<Bytes> commands;
  std::deque<ScriptedResponse> responses;  // empty: 9000 without data
  std::vector<std::string> readers;
  bool null_reader_list = false;
  int destroyed_lists = 0;
  uint16_t open_status = 0x9000;
  std::vector<void *> closed;
  std::string descriptor_text;
  uint16_t descriptor_status = 0x9000;
  Bytes atr;
  int16_t atr_len = 0;
  uint16_t reset_status = 0x9000;
};

// The token behind the installed table.
ScriptedToken &Token();
// The handle that the scripted token hands out.
DEVHANDLE ScriptedHandle();

// Installs the scripted token and gives every test a fresh one.
class ScriptedTokenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Queues one answer of the token.
  void Answer(const Bytes &data, uint16_t status) { Token().responses.push_back({data, status}); }
  const std::vector<Bytes> &Sent() const { return Token().commands; }
  DEVHANDLE handle_ = ScriptedHandle();
};

#endif
