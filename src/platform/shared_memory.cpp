/*
 * Opens an existing shared object, checks it through its descriptor and only then maps it, so the
 * object checked is the one mapped.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsUsable(const struct stat &info, size_t min_size) {
  // The mask 077 covers the group and other bits: 0600 passes, 0640 fails. An empty object is
  // refused even when min_size is 0, as mmap rejects a zero length.
  return info.st_uid == geteuid() && (info.st_mode & 077) == 0 && info.st_size > 0 &&
         static_cast<uint64_t>(info.st_size) >= min_size;
}

}  // namespace

int32_t SharedMemory_Open(const char *name, size_t min_size, SharedMemory *map) {
  const int fd = shm_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat info = {};
  if (fstat(fd, &info) != 0 || !IsUsable(info, min_size)) {
    close(fd);
    return -1;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  void *bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  if (bytes == MAP_FAILED) return -1;
  map->Bytes = static_cast<uint8_t *>(bytes);
  map->Size = size;
  return 0;
}

void SharedMemory_Close(SharedMemory *map) {
  munmap(map->Bytes, map->Size);
  map->Bytes = nullptr;
  map->Size = 0;
}
