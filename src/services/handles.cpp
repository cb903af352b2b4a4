#include "services/handles.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/secret.h"

namespace {

struct HandleEntry {
  HandleKind kind;
  size_t size;
  void *object;
};

std::mutex g_handles_lock;
std::unordered_map<uintptr_t, HandleEntry> g_handles;
// Values count up from here: far from the small numbers a caller may pass by mistake, and
// outside the addresses of user space, so no pointer a caller holds is ever a live value.
constexpr uintptr_t kFirstValue = uintptr_t{0x5A45524200000001};
static_assert(sizeof(uintptr_t) == 8, "handle values are 64-bit");
// The next value to hand out.
uintptr_t g_next_value = kFirstValue;

uintptr_t ValueOf(const void *handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// The entry of a live handle of that kind and size, under the caller's hold of the lock.
HandleEntry *FindLocked(const void *handle, HandleKind kind, size_t size) {
  auto it = g_handles.find(ValueOf(handle));
  if (it == g_handles.end() || it->second.kind != kind || it->second.size != size) return nullptr;
  return &it->second;
}

// Handle objects carry keys and PINs' derivatives: wipe before the memory goes back.
void FreeObject(void *object, size_t size) {
  Secret_Wipe(object, size);
  free(object);
}

}  // namespace

void *Handle_Create(HandleKind kind, const void *initial, size_t size) {
  if (initial == nullptr || size == 0) return nullptr;
  void *object = malloc(size);
  if (object == nullptr) return nullptr;
  memcpy(object, initial, size);
  std::lock_guard<std::mutex> hold(g_handles_lock);
  // The counter is not used up within a process; should it be, nothing is reused.
  if (g_next_value == UINTPTR_MAX) {
    FreeObject(object, size);
    return nullptr;
  }
  const uintptr_t value = g_next_value++;
  g_handles[value] = HandleEntry{kind, size, object};
  return reinterpret_cast<void *>(value);
}

int32_t Handle_Read(const void *handle, HandleKind kind, void *out, size_t size) {
  std::lock_guard<std::mutex> hold(g_handles_lock);
  const HandleEntry *entry = FindLocked(handle, kind, size);
  if (entry == nullptr) return -1;
  memcpy(out, entry->object, size);
  return 0;
}

int32_t Handle_Update(const void *handle, HandleKind kind, const void *bytes, size_t size) {
  std::lock_guard<std::mutex> hold(g_handles_lock);
  HandleEntry *entry = FindLocked(handle, kind, size);
  if (entry == nullptr) return -1;
  memcpy(entry->object, bytes, size);
  return 0;
}

int32_t Handle_Destroy(const void *handle, HandleKind kind) {
  HandleEntry gone;
  {
    std::lock_guard<std::mutex> hold(g_handles_lock);
    auto it = g_handles.find(ValueOf(handle));
    if (it == g_handles.end() || it->second.kind != kind) return -1;
    gone = it->second;
    g_handles.erase(it);
  }
  // No other thread can reach the object once its value left the registry.
  FreeObject(gone.object, gone.size);
  return 0;
}
