// Shared objects: the library's own file, loading a module and finding its entry points.
#ifndef ZERB_PLATFORM_MODULE_H
#define ZERB_PLATFORM_MODULE_H

#include <cstddef>
#include <cstdint>

// Writes the path of the file (shared object or program) that holds address; a path that the
// loader recorded relative to the working directory is made absolute. Returns 0, or -1 with an
// empty text when no path can be had or it does not fit capacity (which must be at least 1).
int32_t ModuleOwnPath(const void *address, char *out, size_t capacity);

// Loads the shared object at path with every symbol resolved at once and kept local to it. Null
// for a null or empty path (an empty name would give the program itself) or a file that does not
// load.
void *LoadModule(const char *path);
// The address of the entry point name in module, or null.
void *ModuleSymbol(void *module, const char *name);
// Releases a module that LoadModule returned.
void FreeModule(void *module);

#endif
