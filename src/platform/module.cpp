#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

// Joins prefix (of prefix_len bytes), an optional slash and name into out when it fits.
static int32_t JoinPath(const char *prefix, size_t prefix_len, bool slash, const char *name,
                        char *out, size_t capacity) {
  size_t name_len = strlen(name);
  size_t total = prefix_len + (slash ? 1 : 0) + name_len;
  if (total >= capacity) return -1;
  memmove(out, prefix, prefix_len);
  if (slash) out[prefix_len] = '/';
  memcpy(out + prefix_len + (slash ? 1 : 0), name, name_len);
  out[total] = '\0';
  return 0;
}

int32_t ModuleOwnPath(const void *address, char *out, size_t capacity) {
  if (out == nullptr || capacity == 0) return -1;
  out[0] = '\0';
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return -1;
  }
  const char *name = info.dli_fname;
  // A name without a slash was found through a search path (or is a program's bare argv[0]):
  // it has no directory of its own, so it stays as it is.
  if (name[0] == '/' || strchr(name, '/') == nullptr) {
    return JoinPath("", 0, false, name, out, capacity);
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
  return JoinPath(cwd, strlen(cwd), true, name, out, capacity);
}

void *LoadModule(const char *path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *ModuleSymbol(void *module, const char *name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void FreeModule(void *module) {
  if (module != nullptr) dlclose(module);
}
