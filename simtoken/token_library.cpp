// The ten entry points of the token library. Handles are opaque values that this library
// hands out and looks up in its own table; one mutex serialises every call of the process,
// and the token file's lock serialises the processes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "token_session.h"
#include "token_store.h"

// Offers token sessions through a C interface. A reader is opened by name or by position, and the
// resulting handle selects the Session that later calls act on until ZQ_ClosePort deletes it. A
// handle is looked up in g_handles before a session is touched, so a closed or invented value
// gives kSwBadHandle instead of a bad dereference. Reader lists live apart from sessions and stay
// allocated until they are passed to ZQ_DestroyReaderList. The exported functions take g_mutex;
// the helpers rely on it being held already.
#define SIMTOKEN_EXPORT extern "C" __attribute__((visibility("default")))

using simtoken::Bytes;
using simtoken::Session;

namespace {

constexpr size_t kSlot = 260;  // the reader list's name slots
constexpr size_t kAtrLen = 16;
const uint8_t kAtr[kAtrLen] = {0x3B, 0x6C, 0x00, 0x00, 'Z', 'E', 'R', 'B',
                               '-',  'S',  'I',  'M',  ' ', '1', '.', '0'};
constexpr size_t kMaxApduLenOffset = 344;

// Not recursive: a helper or entry point that locked it again on the same thread would hang or
// worse.
std::mutex g_mutex;
std::map<uintptr_t, Session *> g_handles;
// Lists handed out and not yet destroyed; only these addresses may reach free().
std::set<char **> g_lists;
uintptr_t g_next_handle = 0x5A450010;  // handle values are never reused

Session *find_session(void *handle) {
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == g_handles.end() ? nullptr : it->second;
}

// Both the reader list and ZQ_OpenPort use this filtered sequence, so a port number is an index
// into the list as long as the tokens stay the same. Names of 256 bytes or more are left out,
// which guarantees that a name and its terminator fit a slot.
std::vector<std::string> reader_names() {
  std::vector<std::string> names;
  for (const std::string &n : simtoken::token_names(true))
    if (n.size() < kSlot - 4) names.push_back(n);
  return names;
}

// On failure the session is deleted, no handle value is used up and *handle stays as it was. The
// first success yields 0x5A450010, the next 0x5A450020.
uint16_t open_reader(const std::string &name, void **handle) {
  Session *s = new Session{};
  uint16_t sw = simtoken::session_open(name, s);
  if (sw != simtoken::kSwOk) {
    delete s;
    return sw;
  }
  uintptr_t value = g_next_handle;
  g_next_handle += 0x10;
  g_handles[value] = s;
  *handle = reinterpret_cast<void *>(value);
  return simtoken::kSwOk;
}

}  // namespace

SIMTOKEN_EXPORT char **ZQ_GetReaderList(uint32_t *count, uint32_t /*reserved*/) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (count == nullptr) return nullptr;
  std::vector<std::string> names = reader_names();
  *count = static_cast<uint32_t>(names.size());
  // No readers and a failed allocation look the same to the caller: nullptr with a count of 0.
  if (names.empty()) return nullptr;
  // One block: the pointers, then a 260-byte slot per name, so that entry i is entry 0 plus
  // 260 x i.
  size_t n = names.size();
  char **list = static_cast<char **>(calloc(1, n * sizeof(char *) + n * kSlot));
  if (list == nullptr) {
    *count = 0;
    return nullptr;
  }
  // The slots start right after the n pointers: with two names and 8-byte pointers, at byte 16,
  // and the second name at byte 276.
  char *slots = reinterpret_cast<char *>(list + n);
  for (size_t i = 0; i < n; ++i) {
    list[i] = slots + kSlot * i;
    memcpy(list[i], names[i].c_str(), names[i].size() + 1);
  }
  g_lists.insert(list);
  return list;
}

SIMTOKEN_EXPORT uint16_t ZQ_DestroyReaderList(char **list) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Erasing first makes the set the judge of the pointer: null or a foreign address is refused
  // before free() sees it.
  if (g_lists.erase(list) == 0) return simtoken::kSwBadArgument;
  free(list);
  return simtoken::kSwOk;
}

SIMTOKEN_EXPORT uint16_t ZQ_OpenPath(const char *reader_name, void **handle) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (reader_name == nullptr || handle == nullptr) return simtoken::kSwBadArgument;
  return open_reader(reader_name, handle);
}

SIMTOKEN_EXPORT uint16_t ZQ_OpenPort(uint32_t port, void **handle) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (handle == nullptr) return simtoken::kSwBadArgument;
  std::vector<std::string> names = reader_names();
  if (port >= names.size()) return simtoken::kSwNoReader;
  return open_reader(names[port], handle);
}

SIMTOKEN_EXPORT uint16_t ZQ_ClosePort(void *handle) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Session *s = find_session(handle);
  if (s == nullptr) return simtoken::kSwBadHandle;
  // The session is closed while its handle is still registered, but the mutex keeps other calls
  // from finding it before it is deleted.
  simtoken::session_close(s);
  g_handles.erase(reinterpret_cast<uintptr_t>(handle));
  delete s;
  return simtoken::kSwOk;
}

SIMTOKEN_EXPORT uint16_t ZQ_ApduT0(void *handle, const uint8_t *command, uint16_t command_len,
                                   uint8_t *response, uint16_t *response_len, uint16_t /*mode*/) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (response_len == nullptr) return simtoken::kSwBadArgument;
  *response_len = 0;
  Session *s = find_session(handle);
  if (s == nullptr) return simtoken::kSwBadHandle;
  if (command == nullptr || command_len == 0 || response == nullptr)
    return simtoken::kSwBadArgument;
  // Kept per thread, so its storage can serve the next command.
  static thread_local Bytes resp;
  uint16_t sw = simtoken::session_apdu(*s, command, command_len, &resp);
  // The chip never answers more than Le asks for; the length must also fit the u16.
  size_t n = resp.size() > 0xFFFF ? 0xFFFF : resp.size();
  if (n > 0) memcpy(response, resp.data(), n);
  *response_len = static_cast<uint16_t>(n);
  return sw;
}

SIMTOKEN_EXPORT uint16_t ZQ_GetDescriptor(void *handle, char *text) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Session *s = find_session(handle);
  if (s == nullptr) return simtoken::kSwBadHandle;
  if (text == nullptr) return simtoken::kSwBadArgument;
  simtoken::TokenConfig cfg;
  uint16_t sw = simtoken::session_config(*s, &cfg);
  if (sw != simtoken::kSwOk) return sw;
  static const char kDigits[] = "0123456789ABCDEF";
  // At most 32 bytes become 64 digits, so text needs up to 65 bytes with the terminator; a byte
  // 0xE0 gives "E0".
  size_t n = cfg.descriptor_len > 32 ? 32 : cfg.descriptor_len;
  for (size_t i = 0; i < n; ++i) {
    text[2 * i] = kDigits[cfg.descriptor[i] >> 4];
    text[2 * i + 1] = kDigits[cfg.descriptor[i] & 15];
  }
  text[2 * n] = '\0';
  return simtoken::kSwOk;
}

SIMTOKEN_EXPORT uint16_t ZQ_ResetCard(void *handle, uint8_t *atr, int16_t *atr_len,
                                      uint32_t /*reserved*/) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Session *s = find_session(handle);
  if (s == nullptr) return simtoken::kSwBadHandle;
  if (atr == nullptr || atr_len == nullptr) return simtoken::kSwBadArgument;
  // The reset comes first, so atr and *atr_len are written only when it succeeds. *atr_len is not
  // read as a capacity: atr must have room for 16 bytes. The handle stays valid.
  uint16_t sw = simtoken::session_reset(*s);
  if (sw != simtoken::kSwOk) return sw;
  memcpy(atr, kAtr, kAtrLen);
  *atr_len = static_cast<int16_t>(kAtrLen);
  return simtoken::kSwOk;
}

SIMTOKEN_EXPORT uint16_t ZQ_GetReaderInfo(void *handle, uint8_t *reader_info) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Session *s = find_session(handle);
  if (s == nullptr) return simtoken::kSwBadHandle;
  if (reader_info == nullptr) return simtoken::kSwBadArgument;
  simtoken::TokenConfig cfg;
  uint16_t sw = simtoken::session_config(*s, &cfg);
  if (sw != simtoken::kSwOk) return sw;
  uint32_t max_apdu = cfg.max_apdu_len;
  // Only bytes 344 to 347 are written, in host byte order; the rest of the caller's block keeps
  // its contents. memcpy also allows a block without 4-byte alignment.
  memcpy(reader_info + kMaxApduLenOffset, &max_apdu, sizeof max_apdu);
  return simtoken::kSwOk;
}

SIMTOKEN_EXPORT uint16_t ZQ_GetDeviceName(void *handle, char *name, uint32_t *name_len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Session *s = find_session(handle);
  if (s == nullptr) return simtoken::kSwBadHandle;
  if (name_len == nullptr) return simtoken::kSwBadArgument;
  uint32_t need = static_cast<uint32_t>(s->name.size() + 1);
  // Must be worked out before *name_len is overwritten with the needed size. For "bench" that size
  // is 6: a null name just asks for it, and a 5-byte buffer gets kSwBadArgument with 6 in
  // *name_len.
  bool fits = name != nullptr && *name_len >= need;
  *name_len = need;
  if (name == nullptr) return simtoken::kSwOk;
  if (!fits) return simtoken::kSwBadArgument;
  memcpy(name, s->name.c_str(), need);
  return simtoken::kSwOk;
}
