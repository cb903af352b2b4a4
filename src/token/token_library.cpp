/*
 * Binds the process to the token library once and shares one table of entry points. Callers read
 * the published pointer without a lock; the first one to bind fills a local table under
 * binding_lock, copies it to the static one and then publishes its address. An installed table
 * goes out through the same pointer, so later bind calls return it and load nothing.
 */
#include "token/token_library.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/library_frame.h"
#include "platform/module.h"

static TokenLibrary loaded;
static std::atomic<const TokenLibrary *> published{nullptr};
static std::mutex binding_lock;

template <typename Entry>
static bool Resolve(void *module, const char *name, Entry *slot) {
  void *address = ModuleSymbol(module, name);
  if (address == nullptr) return false;
  *slot = reinterpret_cast<Entry>(address);
  return true;
}

// Resolves the ten entry points in this order, stopping at the first one missing.
static bool ResolveEntryPoints(void *module, TokenLibrary *t) {
  return Resolve(module, "ZQ_GetReaderList", &t->ZQ_GetReaderList) &&
         Resolve(module, "ZQ_DestroyReaderList", &t->ZQ_DestroyReaderList) &&
         Resolve(module, "ZQ_ResetCard", &t->ZQ_ResetCard) &&
         Resolve(module, "ZQ_GetDescriptor", &t->ZQ_GetDescriptor) &&
         Resolve(module, "ZQ_OpenPort", &t->ZQ_OpenPort) &&
         Resolve(module, "ZQ_ClosePort", &t->ZQ_ClosePort) &&
         Resolve(module, "ZQ_ApduT0", &t->ZQ_ApduT0) &&
         Resolve(module, "ZQ_GetDeviceName", &t->ZQ_GetDeviceName) &&
         Resolve(module, "ZQ_OpenPath", &t->ZQ_OpenPath) &&
         Resolve(module, "ZQ_GetReaderInfo", &t->ZQ_GetReaderInfo);
}

const TokenLibrary *BoundTokenLibrary() {
  return published.load(std::memory_order_acquire);
}

const TokenLibrary *BindTokenLibrary() {
  const TokenLibrary *bound = BoundTokenLibrary();
  if (bound != nullptr) return bound;
  std::lock_guard<std::mutex> guard(binding_lock);
  // Looks again under the lock: another thread may have bound while this one waited, and a second
  // pass would overwrite a table already in use.
  bound = BoundTokenLibrary();
  if (bound != nullptr) return bound;
  TokenLibrary table = {};
  table.module = LoadModule(TokenLibraryPath);
  if (table.module == nullptr) return nullptr;
  if (!ResolveEntryPoints(table.module, &table)) {
    FreeModule(table.module);
    return nullptr;
  }
  loaded = table;
  // Pairs with the acquire load in BoundTokenLibrary: whoever sees the pointer also sees the
  // filled table.
  published.store(&loaded, std::memory_order_release);
  return &loaded;
}

void InstallTokenLibrary(const TokenLibrary *table) {
  std::lock_guard<std::mutex> guard(binding_lock);
  published.store(table, std::memory_order_release);
}

static void PutU32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void ReaderInfo_Preset(uint8_t info[kReaderInfoSize]) {
  memset(info, 0, kReaderInfoSize);
  PutU32(info + 0, 0x200);
  // Stored low byte first, as 86 00 00 00, where ReaderInfo_MaxApduLen reads it back.
  PutU32(info + 344, 134);
}

uint32_t ReaderInfo_MaxApduLen(const uint8_t info[kReaderInfoSize]) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | info[344 + i];
  return value;
}
