#include "crypto/base/symmetric_algs.h"

#include "skf.h"

namespace {

struct AlgEntry {
  uint32_t id;
  SymAlg alg;
};

const AlgEntry kAlgs[] = {
    {SGD_SM1_ECB, {SymFamily::kSm1, SymMode::kEcb, kTokenAlgSm1}},
    {SGD_SM1_CBC, {SymFamily::kSm1, SymMode::kCbc, kTokenAlgSm1}},
    {SGD_SM1_MAC, {SymFamily::kSm1, SymMode::kCbc, kTokenAlgSm1}},
    {SGD_SSF33_ECB, {SymFamily::kSsf33, SymMode::kEcb, kTokenAlgSsf33}},
    {SGD_SSF33_CBC, {SymFamily::kSsf33, SymMode::kCbc, kTokenAlgSsf33}},
    {SGD_SSF33_MAC, {SymFamily::kSsf33, SymMode::kCbc, kTokenAlgSsf33}},
    {SGD_SM4_ECB, {SymFamily::kSm4, SymMode::kEcb, kTokenAlgSm4}},
    {SGD_SM4_CBC, {SymFamily::kSm4, SymMode::kCbc, kTokenAlgSm4}},
    {SGD_SM4_MAC, {SymFamily::kSm4, SymMode::kCbc, kTokenAlgSm4}},
    {SKF_ALG_VENDOR_3DES, {SymFamily::kTripleDes, SymMode::kEcb, 0}},
};

}  // namespace

bool SymAlg_Find(uint32_t alg_id, SymAlg *out) {
  for (const AlgEntry &entry : kAlgs) {
    if (entry.id != alg_id) continue;
    *out = entry.alg;
    return true;
  }
  return false;
}

bool SymAlg_IsCallerKeyAlg(uint32_t alg_id) {
  SymAlg alg;
  return SymAlg_Find(alg_id, &alg) && alg.family != SymFamily::kTripleDes;
}
