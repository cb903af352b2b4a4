// The MAC functions: not supported. Each answers SAR_NOTSUPPORTYETERR at once, reads and writes
// none of its arguments, takes no lock and sends nothing to the token.
#include "skf.h"
#include "token/log.h"

namespace {

ULONG NotSupported(const char *name) {
  WriteLog("%s begin", name);
  return WriteLogEnd(name, SAR_NOTSUPPORTYETERR);
}

}  // namespace

extern "C" ULONG SKF_MacInit(HANDLE, BLOCKCIPHERPARAM *, HANDLE *) {
  return NotSupported("SKF_MacInit");
}

extern "C" ULONG SKF_Mac(HANDLE, BYTE *, ULONG, BYTE *, ULONG *) {
  return NotSupported("SKF_Mac");
}

extern "C" ULONG SKF_MacUpdate(HANDLE, BYTE *, ULONG) {
  return NotSupported("SKF_MacUpdate");
}

extern "C" ULONG SKF_MacFinal(HANDLE, BYTE *, ULONG *) {
  return NotSupported("SKF_MacFinal");
}
