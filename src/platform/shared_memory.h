// Named POSIX shared memory that another component creates: opened by name, never created.
#ifndef ZERB_PLATFORM_SHARED_MEMORY_H
#define ZERB_PLATFORM_SHARED_MEMORY_H

#include <cstddef>
#include <cstdint>

struct SharedMemory {
  uint8_t *Bytes;
  size_t Size;  // the whole object
};

// Maps the whole of the existing object name ("/NAME") for reading and writing. The names are
// machine-wide, so an object is used only when it belongs to the effective user and grants no
// access to other users; one smaller than min_size counts as missing. Returns 0, or -1 with
// nothing left open.
int32_t SharedMemory_Open(const char *name, size_t min_size, SharedMemory *map);

// Unmaps an object that SharedMemory_Open mapped.
void SharedMemory_Close(SharedMemory *map);

#endif
