// The registry of the handle objects that the library hands to callers (application, container,
// session-key, digest and agreement handles). A handle value is an opaque token drawn from a
// counter of the process: never null and never handed out twice, so a value that was closed
// stays dead even while later handles live. The registry maps each live value to its kind and
// its object; an export looks the value up by kind before it touches the object, and every
// change of the registry or of an object happens under the registry's lock.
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

// Registers a new live handle of that kind whose object is a copy of the size bytes at initial:
// the object is whole before any other thread can reach the value. Returns the new value, or null
// when no memory can be had or size is 0.
void *Handle_Create(HandleKind kind, const void *initial, size_t size);

// Copies the size bytes of the object behind a live handle of that kind into out, under the
// registry's lock so that a close on another thread cannot free the object during the copy.
// Returns 0, or -1 (out untouched) when handle is not a live handle of that kind or its object is
// not size bytes long.
int32_t Handle_Read(const void *handle, HandleKind kind, void *out, size_t size);

// Replaces the object behind a live handle of that kind with the size bytes at bytes, under the
// registry's lock. Returns 0, or -1 (nothing changed) as Handle_Read.
int32_t Handle_Update(const void *handle, HandleKind kind, const void *bytes, size_t size);

// Removes a live handle of that kind from the registry, wipes its object and frees it. Returns 0,
// or -1 (nothing done) when handle is not a live handle of that kind.
int32_t Handle_Destroy(const void *handle, HandleKind kind);

#endif
