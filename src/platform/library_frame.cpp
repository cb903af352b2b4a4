/*
 * Works out once, at load time, where the token library lies: a constructor asks the loader for
 * this library's own file and joins that file's directory with the token library's name.
 */
#include "platform/library_frame.h"

#include <cstring>

#include "platform/module.h"

char TokenLibraryPath[kTokenLibraryPathSize];

int32_t BuildTokenLibraryPath(const char *own_path, char *out, size_t capacity) {
  if (out == nullptr || capacity == 0) return -1;
  out[0] = '\0';
  const char *slash = own_path != nullptr ? strrchr(own_path, '/') : nullptr;
  size_t dir_len = slash != nullptr ? static_cast<size_t>(slash - own_path) : 0;
  size_t prefix_len = slash != nullptr ? dir_len + 1 : 0;
  // The sizeof counts the NUL, so a result that exactly fills capacity passes: "/a/b.so" gives a
  // prefix of 3 and needs 25 bytes.
  if (prefix_len + sizeof(kTokenLibraryFileName) > capacity) return -1;
  if (prefix_len > 0) memcpy(out, own_path, prefix_len);
  memcpy(out + prefix_len, kTokenLibraryFileName, sizeof(kTokenLibraryFileName));
  return 0;
}

// Runs when the library is loaded, before any of its functions can be called.
__attribute__((constructor)) static void LibraryAttach() {
  char own_path[kOwnPathSize];
  ModuleOwnPath(reinterpret_cast<const void *>(&LibraryAttach), own_path, sizeof own_path);
  BuildTokenLibraryPath(own_path, TokenLibraryPath, sizeof TokenLibraryPath);
}
