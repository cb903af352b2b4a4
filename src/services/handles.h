// The registry of the handle objects that the library hands to callers (application, container,
// session-key, digest and agreement handles). A handle value is an opaque token drawn from a
// counter of the process: never null and never handed out twice, so a value that was closed
// stays dead even while later handles live. The registry maps each live value to its kind and
// its object; an export looks the value up by kind before it touches the object, and every
// change of the registry or of an object happens under the registry's lock. The typed routines
// at the end are what the exports use: each object type names the kind of its handles.
#ifndef ZERB_SERVICES_HANDLES_H
#define ZERB_SERVICES_HANDLES_H

#include <cstddef>
#include <cstdint>

#include "platform/secret.h"
#include "skf.h"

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

// 0 when handle is a live handle of that kind whose object is size bytes long, else -1; nothing
// is copied.
int32_t Handle_Check(const void *handle, HandleKind kind, size_t size);

// Removes a live handle of that kind from the registry, wipes its object and frees it. Returns 0,
// or -1 (nothing done) when handle is not a live handle of that kind.
int32_t Handle_Destroy(const void *handle, HandleKind kind);

// Each object type behind a handle names the kind of its handles, as its member kHandleKind.
template <typename T>
constexpr HandleKind kKindOf = T::kHandleKind;

// True when handle is a live handle of T's kind; nothing is copied.
template <typename T>
bool Handle_IsLive(const void *handle) {
  return Handle_Check(handle, kKindOf<T>, sizeof(T)) == 0;
}

// A copy of the object behind a live handle of T's kind: false, out untouched, for a value never
// handed out, closed, or of another kind. The caller wipes a copy that holds secrets.
template <typename T>
bool Handle_Get(const void *handle, T *out) {
  return Handle_Read(handle, kKindOf<T>, out, sizeof *out) == 0;
}

// Changes the object behind a live handle of T's kind: step (a callable taking T * and returning
// a SAR code) runs on a copy in a self-wiping holder, and the copy is written back only when step
// answers SAR_OK. Answers step's code; SAR_INVALIDHANDLEERR, step not run, when handle is not
// live, and when it was closed while step ran (nothing written back then). Called under the
// machine-wide mutex by exports that take it, so that calls on one handle follow one another:
// each starts from the object the previous one left.
template <typename T, typename Step>
ULONG Handle_Change(const void *handle, Step &&step) {
  SecretValue<T> object;
  if (!Handle_Get(handle, &object.value)) return SAR_INVALIDHANDLEERR;
  const ULONG result = step(&object.value);
  if (result != SAR_OK) return result;
  const int32_t stored = Handle_Update(handle, kKindOf<T>, &object.value, sizeof object.value);
  return stored == 0 ? SAR_OK : SAR_INVALIDHANDLEERR;
}

#endif
