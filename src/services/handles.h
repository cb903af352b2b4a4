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

// Copies the size bytes of the object behind a live handle of that kind into out, under the
// registry's lock so that a close on another thread cannot free the object during the copy.
// Returns 0, or -1 (out untouched) when handle is not a live handle of that kind or its object is
// not size bytes long.
int32_t Handle_Read(const void *handle, HandleKind kind, void *out, size_t size);

// Removes a live handle of that kind from the registry, wipes its object and frees it.
// Returns 0, or -1 (nothing done) when handle is not a live handle of that kind.
int32_t Handle_Destroy(void *handle, HandleKind kind);

#endif
