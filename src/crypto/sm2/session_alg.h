// The block-cipher algorithms that a session key made by the SM2 exports (an exported or an
// agreed key) may carry.
#ifndef ZERB_CRYPTO_SM2_SESSION_ALG_H
#define ZERB_CRYPTO_SM2_SESSION_ALG_H

#include "skf.h"

inline bool Sm2SessionAlg_Allowed(ULONG alg) {
  static const ULONG kAllowed[] = {SGD_SM1_ECB,   SGD_SM1_CBC, SGD_SSF33_ECB,
                                   SGD_SSF33_CBC, SGD_SM4_ECB, SGD_SM4_CBC};
  for (const ULONG allowed : kAllowed) {
    if (alg == allowed) return true;
  }
  return false;
}

#endif
