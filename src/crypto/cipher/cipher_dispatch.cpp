#include "crypto/cipher/cipher_dispatch.h"

#include <cstring>

#include "algorithms/sm4.h"
#include "crypto/cipher/one_shot.h"
#include "platform/secret.h"
#include "services/devices/device_connect.h"
#include "token/zq_result.h"

namespace {

// SM4 on the host with the request's padding flag, from a copy of its IV (what there is up to
// 16 bytes, zero behind), which the CBC routines carry on.
int32_t Software(const CipherRequest &r, const CipherOutput &out) {
  uint32_t needed = 0;
  if (!OneShot_OutputLength(r, &needed) || out.data == nullptr || out.written == nullptr ||
      out.size < needed) {
    return kZqFail;
  }
  SecretBytes<kCipherIvSize> chain;
  if (r.iv.data != nullptr) {
    memcpy(chain.data(), r.iv.data, r.iv.len < kCipherIvSize ? r.iv.len : kCipherIvSize);
  }
  // The SM4 routines count in signed lengths; the request's is at most kCipherMaxLen.
  const int32_t n = static_cast<int32_t>(r.in.len);
  const int padding = r.padding != 0 ? 1 : 0;
  const bool encrypt = r.direction == CipherDirection::kEncrypt;
  const uint8_t *key = r.key.data;
  if (r.alg.mode == SymMode::kEcb) {
    return encrypt ? SM4EcbEncrypt(r.in.data, n, key, out.data, out.written, padding)
                   : SM4EcbDecrypt(r.in.data, n, key, out.data, out.written, padding);
  }
  const int32_t result =
      encrypt ? SM4CbcEncrypt(r.in.data, n, chain.data(), key, out.data, out.written, padding)
              : SM4CbcDecrypt(r.in.data, n, chain.data(), key, out.data, out.written, padding);
  if (result == 0 && out.next_iv != nullptr) memcpy(out.next_iv, chain.data(), kCipherIvSize);
  return result;
}

}  // namespace

bool Cipher_InSoftware(const SymAlg &alg) {
  return alg.family == SymFamily::kSm4 && bQIRM.load() == 1;
}

CipherRequest Cipher_PartsRequest(const SessionKeyObject &key, const SymAlg &alg,
                                  CipherDirection direction, CipherBytes data) {
  const CipherBytes key_bytes = {key.KeyValue, kSessionKeyUsedSize};
  const CipherBytes iv = {key.IV, kCipherIvSize};
  return {key.Dev, direction, alg, SymAlg_TokenByte(alg), key_bytes, iv, 0, data};
}

CipherRequest Cipher_MessageRequest(const SessionKeyObject &key, const SymAlg &alg,
                                    CipherDirection direction, CipherBytes data) {
  CipherRequest request = Cipher_PartsRequest(key, alg, direction, data);
  request.iv.len = key.IVLen < kSessionKeyIvSize ? key.IVLen : kSessionKeyIvSize;
  request.padding = key.PaddingType;
  return request;
}

int32_t Cipher_Blocks(const CipherRequest &request, const CipherOutput &out) {
  if (request.alg.family == SymFamily::kTripleDes || request.in.len % kCipherBlock != 0) {
    return kZqFail;
  }
  if (Cipher_InSoftware(request.alg)) return Software(request, out);
  return Bulk_MultiPart(request, out);
}

int32_t Cipher_Message(const CipherRequest &request, const CipherOutput &out) {
  if (Cipher_InSoftware(request.alg)) return Software(request, out);
  return OneShot_Run(request, out);
}
