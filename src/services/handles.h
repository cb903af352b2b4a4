// The registry of the handle objects that the library hands to callers (application, container,
// session-key, digest and agreement handles). A handle value is the address of its object; an
// export looks the value up before it touches the object, so a value that was never handed out,
// or was closed, is refused without being dereferenced.
#ifndef ZERB_SERVICES_HANDLES_H
#define ZERB_SERVICES_HANDLES_H

#include <cstddef>
#include <cstdint>

enum HandleKind : uint8_t {
  kApplicationHandle = 1,
  kContainerHandle,
  kSessionKeyHandle,
  kDigestHandle,
  kAgreementHandle,
};

// Allocates a zero-filled object of size bytes and registers it as a live handle of that kind.
// Returns the object, or null when no memory can be had.
void *Handle_Create(HandleKind kind, size_t size);

// The object behind handle when it is a live handle of that kind, else null.
void *Handle_Find(const void *handle, HandleKind kind);

// The kind of a live handle, or 0 when handle is not one.
uint8_t Handle_KindOf(const void *handle);

// Removes a live handle of that kind from the registry, wipes its object and frees it.
// Returns 0, or -1 (nothing done) when handle is not a live handle of that kind.
int32_t Handle_Destroy(void *handle, HandleKind kind);

#endif
