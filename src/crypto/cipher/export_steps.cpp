#include "crypto/cipher/export_steps.h"

#include "token/log.h"

ULONG CipherExport_Load(HANDLE handle, CipherUse use, SessionKeyObject *key, SymAlg *alg) {
  if (handle == nullptr || !Handle_Get(handle, key)) return SAR_INVALIDHANDLEERR;
  if (!SymAlg_Find(key->AlgID, alg)) return SAR_NOTSUPPORTYETERR;
  if (use == CipherUse::kParts && alg->family == SymFamily::kTripleDes) {
    return SAR_NOTSUPPORTYETERR;
  }
  return SAR_OK;
}

ULONG CipherExport_End(const char *name, ULONG result) {
  WriteLog("%s end 0x%x", name, result);
  return result;
}
