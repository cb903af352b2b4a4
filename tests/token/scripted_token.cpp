#include "scripted_token.h"

#include <cstring>

Bytes Hex(const std::string &text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Sequence(size_t n, uint8_t first) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

static ScriptedToken token;
// The reader list as the token library hands it out: one block of 260-byte name slots and an
// array of pointers into it.
static std::vector<char> reader_block;
static std::vector<char *> reader_pointers;

ScriptedToken &Token() {
  return token;
}

DEVHANDLE ScriptedHandle() {
  return reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(0x5A5A));
}

extern "C" {
static char **GetReaderList(uint32_t *count, uint32_t) {
  if (token.null_reader_list) return nullptr;
  size_t n = token.readers.size();
  reader_block.assign((n == 0 ? 1 : n) * kReaderNameSlot, '\0');
  reader_pointers.assign(n == 0 ? 1 : n, reader_block.data());
  for (size_t i = 0; i < n; ++i) {
    reader_pointers[i] = reader_block.data() + kReaderNameSlot * i;
    memcpy(reader_pointers[i], token.readers[i].data(), token.readers[i].size());
  }
  *count = static_cast<uint32_t>(n);
  return reader_pointers.data();
}

static uint16_t DestroyReaderList(char **) {
  ++token.destroyed_lists;
  return 0x9000;
}

static uint16_t OpenPath(const char *, void **handle) {
  if (token.open_status == 0x9000) *handle = ScriptedHandle();
  return token.open_status;
}

static uint16_t ClosePort(void *handle) {
  token.closed.push_back(handle);
  return 0x9000;
}

static uint16_t ApduT0(void *, const uint8_t *command, uint16_t command_len, uint8_t *response,
                       uint16_t *response_len, uint16_t) {
  token.commands.emplace_back(command, command + command_len);
  if (token.responses.empty()) return 0x9000;
  ScriptedResponse answer = token.responses.front();
  token.responses.pop_front();
  if (!answer.data.empty()) memcpy(response, answer.data.data(), answer.data.size());
  *response_len = static_cast<uint16_t>(answer.data.size());
  return answer.status;
}

static uint16_t GetDescriptor(void *, char *text) {
  memcpy(text, token.descriptor_text.data(), std::min<size_t>(token.descriptor_text.size(), 65));
  return token.descriptor_status;
}

static uint16_t ResetCard(void *, uint8_t *atr, int16_t *atr_len, uint32_t) {
  memcpy(atr, token.atr.data(), std::min<size_t>(token.atr.size(), kAtrSize));
  *atr_len = token.atr_len;
  return token.reset_status;
}

static uint16_t GetReaderInfo(void *, uint8_t *) {
  return 0x9000;
}
static uint16_t OpenPort(uint32_t, void **) {
  return 0x9000;
}
static uint16_t GetDeviceName(void *, char *, uint32_t *) {
  return 0x9000;
}
}

static const TokenLibrary kScriptedTable = {
    nullptr,   GetReaderList, DestroyReaderList, ResetCard, GetDescriptor, OpenPort,
    ClosePort, ApduT0,        GetDeviceName,     OpenPath,  GetReaderInfo,
};

void ScriptedTokenTest::SetUp() {
  token = ScriptedToken();
  InstallTokenLibrary(&kScriptedTable);
}
