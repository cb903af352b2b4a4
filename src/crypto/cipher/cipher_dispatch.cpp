#include "crypto/cipher/cipher_dispatch.h"

#include <cstring>

#include "algorithms/sm4.h"
#include "crypto/cipher/one_shot.h"
#include "platform/app_mutex.h"
#include "platform/secret.h"
#include "services/devices/device_connect.h"
#include "token/zq_result.h"

namespace {

// The host's cipher goes in pieces of this many bytes, so that a long call gives other processes
// their turns with the mutex between them (no piece depends on the token).
constexpr uint32_t kSoftwarePiece = 1u << 20;

// One piece of SM4 on the host: len bytes with the padding flag, chain carried on in CBC.
int32_t SoftwarePiece(const CipherRequest &r, const uint8_t *in, uint32_t len, int padding,
                      uint8_t chain[kCipherIvSize], uint8_t *out, uint32_t *written) {
  // The SM4 routines count in signed lengths; the request's is at most kCipherMaxLen.
  const int32_t n = static_cast<int32_t>(len);
  const bool encrypt = r.direction == CipherDirection::kEncrypt;
  const uint8_t *key = r.key.data;
  if (r.alg.mode == SymMode::kEcb) {
    return encrypt ? SM4EcbEncrypt(in, n, key, out, written, padding)
                   : SM4EcbDecrypt(in, n, key, out, written, padding);
  }
  return encrypt ? SM4CbcEncrypt(in, n, chain, key, out, written, padding)
                 : SM4CbcDecrypt(in, n, chain, key, out, written, padding);
}

// SM4 on the host with the request's padding flag, from a copy of its IV (what there is up to
// 16 bytes, zero behind), which the CBC routines carry on: every piece but the last without
// padding, the mutex's turns between them.
int32_t Software(const CipherRequest &r, const CipherOutput &out) {
  uint32_t needed = 0;
  if (!OneShot_OutputLength(r, &needed) || out.data == nullptr || out.written == nullptr ||
      out.size < needed) {
    return kZqFail;
  }
  const int padding = r.padding != 0 ? 1 : 0;
  // Only a padded encryption takes a length of part blocks; refused before anything is written.
  if ((padding == 0 || r.direction == CipherDirection::kDecrypt) && r.in.len % kCipherBlock != 0) {
    return kZqFail;
  }
  SecretBytes<kCipherIvSize> chain;
  if (r.iv.data != nullptr) {
    memcpy(chain.data(), r.iv.data, r.iv.len < kCipherIvSize ? r.iv.len : kCipherIvSize);
  }
  uint32_t done = 0;
  uint32_t written = 0;
  for (;;) {
    const uint32_t left = r.in.len - done;
    const bool last = left <= kSoftwarePiece;
    const uint32_t n = last ? left : kSoftwarePiece;
    uint32_t piece_written = 0;
    if (SoftwarePiece(r, r.in.data + done, n, last ? padding : 0, chain.data(), out.data + written,
                      &piece_written) != 0) {
      return kZqFail;
    }
    done += n;
    written += piece_written;
    if (last) break;
    if (!AppMutex_TakeTurn()) return kZqFail;
  }
  *out.written = written;
  if (r.alg.mode == SymMode::kCbc && out.next_iv != nullptr) {
    memcpy(out.next_iv, chain.data(), kCipherIvSize);
  }
  return 0;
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
