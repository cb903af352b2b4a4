// Waiting for a device to be inserted or removed: the reader list is polled every 500 ms on the
// caller's thread until its count changes and a name differs, or until a cancel.
#include <errno.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "platform/library_frame.h"
#include "platform/module.h"
#include "skf.h"
#include "token/log.h"
#include "token/token_library.h"

namespace {

constexpr ULONG kMinNameBuffer = 8;
constexpr long kPassMs = 500;
// Reader names are at most 255 characters; the tables hold the first readers of each list.
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kTableReaders = 64;

// 1 while waits may go on, 0 after a cancel; one flag for every wait of the process.
std::atomic<uint32_t> WaitDevEventFlag{0};

struct ReaderListEntries {
  ZQ_GetReaderList_t get;
  ZQ_DestroyReaderList_t destroy;
};

struct NameTable {
  uint32_t count;
  char names[kTableReaders][kNameSize];
};

// The two reader-list entry points of the token library, loaded from its full path. The module
// stays loaded: each call keeps its reference.
bool LoadReaderListEntries(ReaderListEntries *entries) {
  void *module = LoadModule(TokenLibraryPath);
  entries->get = reinterpret_cast<ZQ_GetReaderList_t>(ModuleSymbol(module, "ZQ_GetReaderList"));
  entries->destroy =
      reinterpret_cast<ZQ_DestroyReaderList_t>(ModuleSymbol(module, "ZQ_DestroyReaderList"));
  return entries->get != nullptr && entries->destroy != nullptr;
}

// Copies the names of the first readers; name i sits in the 260-byte slot i of the block that
// starts at the list's first entry.
void CopyNames(char **list, uint32_t count, NameTable *table) {
  table->count = 0;
  if (list == nullptr || list[0] == nullptr) return;
  const uint32_t n = count < kTableReaders ? count : kTableReaders;
  for (uint32_t i = 0; i < n; ++i) {
    const char *slot = list[0] + static_cast<size_t>(kReaderNameSlot) * i;
    const size_t len = strnlen(slot, kNameSize - 1);
    memcpy(table->names[i], slot, len);
    table->names[i][len] = '\0';
  }
  table->count = n;
}

// The reader count; the names are copied into table only when the count differs from
// skip_count, so that a pass without a change copies nothing.
uint32_t ReadReaders(const ReaderListEntries &entries, uint32_t skip_count, NameTable *table) {
  uint32_t count = 0;
  char **list = entries.get(&count, 0);
  if (count != skip_count) CopyNames(list, count, table);
  if (list != nullptr) entries.destroy(list);
  return count;
}

bool TableHolds(const NameTable &table, const char *name) {
  for (uint32_t i = 0; i < table.count; ++i) {
    if (strcmp(table.names[i], name) == 0) return true;
  }
  return false;
}

// The first name of from that is missing from other, or null.
const char *FirstMissing(const NameTable &from, const NameTable &other) {
  for (uint32_t i = 0; i < from.count; ++i) {
    if (!TableHolds(other, from.names[i])) return from.names[i];
  }
  return nullptr;
}

void SleepPass() {
  struct timespec pause = {0, kPassMs * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Hands the event's name to the caller when it fits with its NUL; otherwise only the size that
// would hold it is stored.
ULONG AnswerEvent(const char *name, DWORD event, LPSTR szDevName, ULONG *pulDevNameLen,
                  DWORD *pdwEvent) {
  const ULONG len = static_cast<ULONG>(strlen(name));
  if (len + 1 > *pulDevNameLen) {
    *pulDevNameLen = len + 1;
    return SAR_BUFFER_TOO_SMALL;
  }
  memcpy(szDevName, name, len + 1);
  *pulDevNameLen = len;
  *pdwEvent = event;
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG *pulDevNameLen, DWORD *pdwEvent) {
  WriteLog("SKF_WaitForDevEvent begin");
  if (szDevName == nullptr || pulDevNameLen == nullptr || pdwEvent == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  if (*pulDevNameLen < kMinNameBuffer) return SAR_NAMELENERR;
  ReaderListEntries entries;
  if (!LoadReaderListEntries(&entries)) return SAR_FAIL;
  NameTable snapshot;
  NameTable current;
  snapshot.count = 0;
  current.count = 0;
  const uint32_t old_count = ReadReaders(entries, 0, &snapshot);
  WaitDevEventFlag.store(1);
  for (;;) {
    SleepPass();
    const uint32_t count = ReadReaders(entries, old_count, &current);
    const char *name = nullptr;
    if (count > old_count) name = FirstMissing(current, snapshot);
    if (count < old_count) name = FirstMissing(snapshot, current);
    if (name != nullptr) {
      const DWORD event = count > old_count ? SKF_DEV_EVENT_INSERTED : SKF_DEV_EVENT_REMOVED;
      return AnswerEvent(name, event, szDevName, pulDevNameLen, pdwEvent);
    }
    if (WaitDevEventFlag.load() == 0) return SAR_NOT_EVENTERR;
  }
}

extern "C" ULONG SKF_CancelWaitForDevEvent(void) {
  WriteLog("SKF_CancelWaitForDevEvent begin");
  WaitDevEventFlag.store(0);
  return SAR_OK;
}
