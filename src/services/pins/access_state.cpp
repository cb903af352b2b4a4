#include "services/pins/access_state.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/secret.h"
#include "zerb_settings.h"

namespace {

struct PinCacheSlot {
  char Pin[kPinCacheSlotLen];
  void *Dev;
  uint32_t AppNumber;
};

// [cache][slot]; a clear that meets a store or read in another thread takes the same lock, so no
// slot is ever seen holding part of a PIN.
PinCacheSlot g_pin_slots[2][2];
std::mutex g_pin_slots_lock;

std::atomic<void *> g_dev_auth_handle{nullptr};

PinCacheSlot &SlotFor(PinCacheName cache, uint32_t app_number) {
  return g_pin_slots[cache][app_number == 1 ? 0 : 1];
}

void Wipe(PinCacheSlot &slot) {
  Secret_Wipe(slot.Pin, sizeof(slot.Pin));
  slot.Dev = nullptr;
  slot.AppNumber = 0;
}

}  // namespace

int32_t PinCache_Store(PinCacheName cache, void *dev, uint32_t app_number, const char *pin) {
  const size_t len = pin == nullptr ? kPinCacheSlotLen : strnlen(pin, kPinCacheSlotLen);
  std::lock_guard<std::mutex> hold(g_pin_slots_lock);
  PinCacheSlot &slot = SlotFor(cache, app_number);
  Wipe(slot);
  if (len >= kPinCacheSlotLen) return -1;
  memcpy(slot.Pin, pin, len);
  slot.Dev = dev;
  slot.AppNumber = app_number;
  return 0;
}

int32_t PinCache_Read(PinCacheName cache, void *dev, uint32_t app_number,
                      char out[kPinCacheSlotLen]) {
  std::lock_guard<std::mutex> hold(g_pin_slots_lock);
  const PinCacheSlot &slot = SlotFor(cache, app_number);
  if (slot.Pin[0] == '\0' || slot.Dev != dev || slot.AppNumber != app_number) {
    memset(out, 0, kPinCacheSlotLen);
    return -1;
  }
  memcpy(out, slot.Pin, kPinCacheSlotLen);
  return 0;
}

void PinCache_Clear(PinCacheName cache, uint32_t app_number) {
  std::lock_guard<std::mutex> hold(g_pin_slots_lock);
  Wipe(SlotFor(cache, app_number));
}

void PinCache_ClearAll() {
  std::lock_guard<std::mutex> hold(g_pin_slots_lock);
  for (auto &cache : g_pin_slots) {
    for (PinCacheSlot &slot : cache) Wipe(slot);
  }
}

void DevAuthState_Set(void *dev) {
  g_dev_auth_handle.store(dev);
}

void DevAuthState_Clear() {
  g_dev_auth_handle.store(nullptr);
}

bool DevAuthState_IsDone(void *dev) {
  return dev != nullptr && g_dev_auth_handle.load() == dev;
}

bool AdminPin_IsBuiltIn(const char *pin) {
  return pin != nullptr && strcmp(pin, ZERB_ADMIN_PIN_VALUE) == 0;
}
