/*
 * Stands in for a token library by answering its calls from one global ScriptedToken.
 * ScriptedToken_Install hands over the function table and resets the state; a test then sets the
 * readers, answers and descriptor, and reads back the logged commands and closed handles. The
 * table functions that use this state take its lock, as calls may come from different threads.
 */
#include "scripted_token.h"

#include <cstring>

#include "token/token_library.h"

namespace {

constexpr uintptr_t kHandleBase = 0x5000;

ScriptedToken g_token;

// A list of count pointers, entry i pointing into one block at 260 x i.
char **GetReaderList(uint32_t *count, uint32_t) {
  std::lock_guard<std::mutex> hold(g_token.lock);
  const size_t n = g_token.readers.size();
  *count = static_cast<uint32_t>(n);
  if (n == 0) return nullptr;
  char **list = new char *[n];
  // The block is zeroed and each copy stops one byte short of its slot, so even a truncated name
  // ends in a zero byte.
  char *block = new char[n * kReaderNameSlot]();
  for (size_t i = 0; i < n; ++i) {
    list[i] = block + i * kReaderNameSlot;
    strncpy(list[i], g_token.readers[i].c_str(), kReaderNameSlot - 1);
  }
  return list;
}

// Entry 0 points at the start of the shared block, so two deletes free everything. The null that
// GetReaderList returns for no readers must not be passed here.
uint16_t DestroyReaderList(char **list) {
  delete[] list[0];
  delete[] list;
  return 0x9000;
}

uint16_t OpenPath(const char *name, void **handle) {
  std::lock_guard<std::mutex> hold(g_token.lock);
  for (size_t i = 0; i < g_token.readers.size(); ++i) {
    if (g_token.readers[i] == name) {
      *handle = ScriptedToken_Handle(i);
      return 0x9000;
    }
  }
  return 0x6A82;
}

uint16_t ClosePort(void *handle) {
  std::lock_guard<std::mutex> hold(g_token.lock);
  g_token.closed.push_back(handle);
  return 0x9000;
}

uint16_t ApduT0(void *handle, const uint8_t *command, uint16_t command_len, uint8_t *response,
                uint16_t *response_len, uint16_t) {
  Bytes apdu(command, command + command_len);
  // The callback is copied under the lock but called after its release, so it may itself call
  // ScriptedToken_Sent without deadlocking on the non-recursive mutex.
  std::function<CardAnswer(const Bytes &)> respond;
  {
    std::lock_guard<std::mutex> hold(g_token.lock);
    g_token.sent.push_back({handle, std::this_thread::get_id(), apdu});
    respond = g_token.respond;
  }
  CardAnswer answer = respond ? respond(apdu) : CardAnswer{{}, 0x9000};
  if (!answer.data.empty()) memcpy(response, answer.data.data(), answer.data.size());
  *response_len = static_cast<uint16_t>(answer.data.size());
  return answer.sw;
}

uint16_t GetDescriptor(void *, char *text) {
  std::lock_guard<std::mutex> hold(g_token.lock);
  strncpy(text, g_token.descriptor.c_str(), kDescriptorTextSize - 1);
  return 0x9000;
}

uint16_t ResetCard(void *, uint8_t *atr, int16_t *atr_len, uint32_t) {
  atr[0] = 0x3B;
  *atr_len = 1;
  return 0x9000;
}

uint16_t GetReaderInfo(void *, uint8_t *) {
  return 0x9000;
}

uint16_t OpenPort(uint32_t, void **) {
  return 0x6A82;
}

uint16_t GetDeviceName(void *, char *, uint32_t *) {
  return 0x6A82;
}

// Entries are matched to the TokenLibrary fields by position, so their order must follow that
// struct.
const TokenLibrary kTable = {
    nullptr,           ZQ_GetReaderList_t(GetReaderList),
    DestroyReaderList, ResetCard,
    GetDescriptor,     OpenPort,
    ClosePort,         ApduT0,
    GetDeviceName,     OpenPath,
    GetReaderInfo,
};

}  // namespace

ScriptedToken &Scripted() {
  return g_token;
}

void ScriptedToken_Install() {
  InstallTokenLibrary(&kTable);
  std::lock_guard<std::mutex> hold(g_token.lock);
  g_token.readers = {"R1"};
  g_token.respond = nullptr;
  g_token.sent.clear();
  g_token.closed.clear();
  // The serial number is made of the four bytes behind the first zero byte: 15 CD 5B 07.
  g_token.descriptor = "4142430015CD5B07";
}

// The handle is only a number and points at nothing: index 2 gives 0x5000 + 0x10 x 2 = 0x5020.
void *ScriptedToken_Handle(size_t reader_index) {
  return reinterpret_cast<void *>(kHandleBase + 0x10 * reader_index);
}

std::vector<SentCommand> ScriptedToken_Sent() {
  std::lock_guard<std::mutex> hold(g_token.lock);
  return g_token.sent;
}
