/*
 * Plays the token library in memory: a table of entry points that all work on one global token
 * guarded by one mutex. Installing puts the table in place and then resets the token; after that,
 * tests set its fields to choose what the entry points return. A command is recorded with its
 * sender first, and is then answered from the queue or, when that is empty, by the test's
 * function.
 */
#include "scripted_token.h"

#include <algorithm>
#include <cstring>

Bytes Sequence(size_t n, uint8_t first) {
  Bytes out(n);
  // Values wrap after 255: Sequence(300, 7) reaches 255 at index 248 and goes on with 0.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

namespace {

ScriptedToken g_token;
// Not recursive: a thread holding it must not call an entry point, ScriptedToken_Sent or
// ScriptedToken_ClearSent, which lock it themselves.
std::mutex g_lock;

// The reader list as the token library hands it out: one block of 260-byte name slots and an
// array of pointers into it, entry i at 260 x i. An empty list is one empty slot.
char **GetReaderList(uint32_t *count, uint32_t) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_token.null_reader_list) return nullptr;
  const size_t n = g_token.readers.size();
  // At least one slot is allocated, because DestroyReaderList frees the block through list[0].
  const size_t slots = std::max<size_t>(n, 1);
  char **list = new char *[slots];
  char *block = new char[slots * kReaderNameSlot]();
  for (size_t i = 0; i < slots; ++i) list[i] = block + kReaderNameSlot * i;
  for (size_t i = 0; i < n; ++i) {
    const std::string &name = g_token.readers[i];
    // The block starts zeroed and at most 259 bytes are copied, so each name keeps a terminating
    // NUL.
    memcpy(list[i], name.data(), std::min(name.size(), kReaderNameSlot - 1));
  }
  *count = static_cast<uint32_t>(n);
  return list;
}

uint16_t DestroyReaderList(char **list) {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_token.destroyed_lists;
  // list[0] is the start of the block, so this frees all the names at once.
  delete[] list[0];
  delete[] list;
  return 0x9000;
}

uint16_t OpenPath(const char *name, void **handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  // A scripted failure comes before the name lookup, so it applies to known readers too.
  if (g_token.open_status != 0x9000) return g_token.open_status;
  for (size_t i = 0; i < g_token.readers.size(); ++i) {
    if (g_token.readers[i] == name) {
      *handle = ScriptedHandle(i);
      return 0x9000;
    }
  }
  return 0x6A82;
}

uint16_t ClosePort(void *handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_token.closed.push_back(handle);
  return 0x9000;
}

// The answer is computed outside the lock, so that a test's function may take its time while
// other threads send.
uint16_t ApduT0(void *handle, const uint8_t *command, uint16_t command_len, uint8_t *response,
                uint16_t *response_len, uint16_t) {
  const Bytes apdu(command, command + command_len);
  ScriptedResponse answer = {{}, 0x9000};
  std::function<ScriptedResponse(const Bytes &)> respond;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_token.commands.push_back(apdu);
    g_token.senders.push_back({handle, std::this_thread::get_id()});
    if (!g_token.responses.empty()) {
      answer = g_token.responses.front();
      g_token.responses.pop_front();
    } else {
      // Copied under the lock so that it can be called after the lock is released. It stays empty
      // when the queue had an answer.
      respond = g_token.respond;
    }
  }
  if (respond) answer = respond(apdu);
  if (!answer.data.empty()) memcpy(response, answer.data.data(), answer.data.size());
  *response_len = static_cast<uint16_t>(answer.data.size());
  return answer.status;
}

uint16_t GetDescriptor(void *, char *text) {
  std::lock_guard<std::mutex> hold(g_lock);
  const std::string &descriptor = g_token.descriptor_text;
  memcpy(text, descriptor.data(), std::min(descriptor.size(), kDescriptorTextSize));
  return g_token.descriptor_status;
}

uint16_t ResetCard(void *, uint8_t *atr, int16_t *atr_len, uint32_t) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The bytes and the reported length are set separately, so a test can report a length that does
  // not match the data.
  if (!g_token.atr.empty()) memcpy(atr, g_token.atr.data(), std::min(g_token.atr.size(), kAtrSize));
  *atr_len = g_token.atr_len;
  return g_token.reset_status;
}

uint16_t GetReaderInfo(void *, uint8_t *info) {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_token.reader_info_calls;
  const uint32_t max = g_token.max_apdu_len;
  // 0 writes nothing, so the caller's preset stays. The bytes are copied because info need not be
  // aligned for a uint32_t.
  if (max != 0) memcpy(info + 344, &max, sizeof max);
  return g_token.reader_info_status;
}

uint16_t OpenPort(uint32_t, void **) {
  return 0x9000;
}

uint16_t GetDeviceName(void *, char *, uint32_t *) {
  return 0x9000;
}

// The entries are matched by position, so their order must follow the fields of TokenLibrary.
const TokenLibrary kScriptedTable = {
    nullptr,   GetReaderList, DestroyReaderList, ResetCard, GetDescriptor, OpenPort,
    ClosePort, ApduT0,        GetDeviceName,     OpenPath,  GetReaderInfo,
};

}  // namespace

ScriptedToken &Token() {
  return g_token;
}

std::mutex &ScriptedToken_Lock() {
  return g_lock;
}

void ScriptedToken_Install() {
  InstallTokenLibrary(&kScriptedTable);
  std::lock_guard<std::mutex> hold(g_lock);
  g_token = ScriptedToken();
}

DEVHANDLE ScriptedHandle(size_t reader_index) {
  // Made-up values, distinct for each reader: 0x5A5A, 0x5A6A and so on. The entry points here
  // compare or store them but do not dereference them.
  return reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(0x5A5A + 0x10 * reader_index));
}

std::vector<SentCommand> ScriptedToken_Sent() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<SentCommand> sent;
  for (size_t i = 0; i < g_token.commands.size(); ++i) {
    sent.push_back({g_token.senders[i], g_token.commands[i]});
  }
  return sent;
}

void ScriptedToken_ClearSent() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Both lists are cleared together, since senders[i] belongs to commands[i]. Queued responses
  // stay.
  g_token.commands.clear();
  g_token.senders.clear();
}
