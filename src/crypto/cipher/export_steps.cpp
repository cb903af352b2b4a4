#include "crypto/cipher/export_steps.h"

ULONG CipherExport_Load(HANDLE handle, CipherUse use, SessionKeyObject *key, SymAlg *alg) {
  if (handle == nullptr || !SessionKey_Get(handle, key)) return SAR_INVALIDHANDLEERR;
  if (use == CipherUse::kAny) return SAR_OK;
  if (!SymAlg_Find(key->AlgID, alg)) return SAR_NOTSUPPORTYETERR;
  if (use == CipherUse::kParts && alg->family == SymFamily::kTripleDes) {
    return SAR_NOTSUPPORTYETERR;
  }
  return SAR_OK;
}

CipherRoom CipherExport_Room(uint32_t needed, const BYTE *out, ULONG *out_len) {
  const bool query = out == nullptr;
  if (!query && *out_len >= needed) return CipherRoom::kFits;
  *out_len = needed;
  return query ? CipherRoom::kQuery : CipherRoom::kTooSmall;
}
