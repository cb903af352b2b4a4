#include "crypto/cipher/export_steps.h"

ULONG CipherExport_Load(HANDLE handle, CipherUse use, SessionKeyObject *key, SymAlg *alg) {
  if (handle == nullptr || !Handle_Get(handle, key)) return SAR_INVALIDHANDLEERR;
  if (!SymAlg_Find(key->AlgID, alg)) return SAR_NOTSUPPORTYETERR;
  if (use == CipherUse::kParts && alg->family == SymFamily::kTripleDes) {
    return SAR_NOTSUPPORTYETERR;
  }
  return SAR_OK;
}
