#include "services/handles.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/secret.h"

namespace {

struct HandleEntry {
  HandleKind kind;
  size_t size;
  void *object;
};

// The live handles: an open-addressing table on the C heap, so that a refused allocation answers
// null instead of ending the process (the library has no exceptions to report one with). A slot
// whose value is 0 is free; values stand in the slot of their low bits or in the next free ones.
struct Slot {
  uintptr_t value;
  HandleEntry entry;
};

std::mutex g_handles_lock;
Slot *g_slots = nullptr;
size_t g_capacity = 0;  // a power of two, or 0 before the first handle
size_t g_live = 0;
constexpr size_t kFirstCapacity = 64;
// Values count up from here: far from the small numbers a caller may pass by mistake, and
// outside the addresses of user space, so no pointer a caller holds is ever a live value.
constexpr uintptr_t kFirstValue = uintptr_t{0x5A45524200000001};
static_assert(sizeof(uintptr_t) == 8, "handle values are 64-bit");
// The next value to hand out.
uintptr_t g_next_value = kFirstValue;

uintptr_t ValueOf(const void *handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

size_t HomeOf(uintptr_t value) {
  return static_cast<size_t>(value) & (g_capacity - 1);
}

// The slot of a live value, or null; under the caller's hold of the lock.
Slot *SlotOf(uintptr_t value) {
  if (g_capacity == 0 || value == 0) return nullptr;
  for (size_t i = HomeOf(value);; i = (i + 1) & (g_capacity - 1)) {
    if (g_slots[i].value == value) return &g_slots[i];
    if (g_slots[i].value == 0) return nullptr;
  }
}

void PutSlot(const Slot &slot) {
  size_t i = HomeOf(slot.value);
  while (g_slots[i].value != 0) i = (i + 1) & (g_capacity - 1);
  g_slots[i] = slot;
}

// Room for one more live value, the table kept at most half full: false when no memory can be had.
bool MakeRoomLocked() {
  if (2 * (g_live + 1) <= g_capacity) return true;
  const size_t capacity = g_capacity == 0 ? kFirstCapacity : 2 * g_capacity;
  Slot *slots = static_cast<Slot *>(calloc(capacity, sizeof(Slot)));
  if (slots == nullptr) return false;
  Slot *old = g_slots;
  const size_t old_capacity = g_capacity;
  g_slots = slots;
  g_capacity = capacity;
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i].value != 0) PutSlot(old[i]);
  }
  free(old);
  return true;
}

// Frees the slot and moves later values of its run back, so that no search stops short of them.
void RemoveSlot(Slot *slot) {
  const size_t mask = g_capacity - 1;
  size_t hole = static_cast<size_t>(slot - g_slots);
  for (size_t i = (hole + 1) & mask; g_slots[i].value != 0; i = (i + 1) & mask) {
    // The value at i may fill the hole when its home does not lie cyclically in (hole, i].
    const size_t home = HomeOf(g_slots[i].value);
    const bool stays = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (stays) continue;
    g_slots[hole] = g_slots[i];
    hole = i;
  }
  g_slots[hole] = Slot{};
  --g_live;
}

// The entry of a live handle of that kind and size, under the caller's hold of the lock.
HandleEntry *FindLocked(const void *handle, HandleKind kind, size_t size) {
  Slot *slot = SlotOf(ValueOf(handle));
  if (slot == nullptr || slot->entry.kind != kind || slot->entry.size != size) return nullptr;
  return &slot->entry;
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
  if (g_next_value == UINTPTR_MAX || !MakeRoomLocked()) {
    FreeObject(object, size);
    return nullptr;
  }
  const uintptr_t value = g_next_value++;
  PutSlot(Slot{value, HandleEntry{kind, size, object}});
  ++g_live;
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

int32_t Handle_Check(const void *handle, HandleKind kind, size_t size) {
  std::lock_guard<std::mutex> hold(g_handles_lock);
  return FindLocked(handle, kind, size) == nullptr ? -1 : 0;
}

int32_t Handle_Destroy(const void *handle, HandleKind kind) {
  HandleEntry gone;
  {
    std::lock_guard<std::mutex> hold(g_handles_lock);
    Slot *slot = SlotOf(ValueOf(handle));
    if (slot == nullptr || slot->entry.kind != kind) return -1;
    gone = slot->entry;
    RemoveSlot(slot);
  }
  // No other thread can reach the object once its value left the registry.
  FreeObject(gone.object, gone.size);
  return 0;
}
