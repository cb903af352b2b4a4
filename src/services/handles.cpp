#include "services/handles.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct HandleEntry {
  HandleKind kind;
  size_t size;
};

std::mutex g_handles_lock;
std::unordered_map<const void *, HandleEntry> g_handles;

}  // namespace

void *Handle_Create(HandleKind kind, size_t size) {
  void *object = calloc(1, size);
  if (object == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_handles_lock);
  g_handles[object] = HandleEntry{kind, size};
  return object;
}

int32_t Handle_Read(const void *handle, HandleKind kind, void *out, size_t size) {
  if (handle == nullptr) return -1;
  std::lock_guard<std::mutex> hold(g_handles_lock);
  auto it = g_handles.find(handle);
  if (it == g_handles.end() || it->second.kind != kind || it->second.size != size) return -1;
  memcpy(out, handle, size);
  return 0;
}

int32_t Handle_Destroy(void *handle, HandleKind kind) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> hold(g_handles_lock);
    auto it = g_handles.find(handle);
    if (handle == nullptr || it == g_handles.end() || it->second.kind != kind) return -1;
    size = it->second.size;
    g_handles.erase(it);
  }
  // Handle objects carry keys and PINs' derivatives: wipe before the memory goes back.
  explicit_bzero(handle, size);
  free(handle);
  return 0;
}
