// Load-time set-up of the library: where the token library is loaded from.
#ifndef ZERB_PLATFORM_LIBRARY_FRAME_H
#define ZERB_PLATFORM_LIBRARY_FRAME_H

#include <cstddef>
#include <cstdint>

constexpr char kTokenLibraryFileName[] = "SKF_Token_ZERB_x64.so";
// The library's own path (at most 4095 characters), a slash, the file name and a NUL.
constexpr size_t kOwnPathSize = 4096;
constexpr size_t kTokenLibraryPathSize = kOwnPathSize + sizeof(kTokenLibraryFileName);

// The full path of the token library: the directory of the library's own file, a slash and
// kTokenLibraryFileName, or the bare file name when the own path cannot be had. Written when the
// library is loaded.
extern char TokenLibraryPath[kTokenLibraryPathSize];

// Forms the token library's path from the library's own path: its directory (everything before
// the last slash, which is empty for a file in the root), a slash and the file name; the bare file
// name when own_path is null, empty or has no slash, so that the loader's search order applies.
// Returns 0, or -1 with an empty text when the result does not fit capacity.
int32_t BuildTokenLibraryPath(const char *own_path, char *out, size_t capacity);

#endif
