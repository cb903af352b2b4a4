// The block-cipher commands 80 F3 (ECB: key, data) and 80 F1 (CBC: key, IV, data), short and
// extended. P1 00 encrypts and 01 decrypts; P2 & 7F names the algorithm.
#include "chip.h"
#include "sim_crypto.h"

namespace simtoken {

static uint16_t run_cipher(const Apdu &a, bool cbc, Bytes *resp) {
  if (a.p1 > 0x01) return kSwWrongP1P2;
  uint8_t alg = a.p2 & 0x7F;
  if (alg > kAlgSm4) return kSwWrongP1P2;
  uint32_t head = cbc ? 32 : 16;
  if (a.lc <= head || (a.lc - head) % 16 != 0) return kSwWrongLength;
  uint32_t n = a.lc - head;
  if (!a.has_le || a.le < n) return kSwWrongLength;
  resp->resize(n);
  const uint8_t *iv = cbc ? a.data + 16 : nullptr;
  if (!block_cipher(static_cast<CipherAlg>(alg), cbc, a.p1 == 0x00, a.data, iv, a.data + head, n,
                    resp->data())) {
    resp->clear();
    return kSwFailure;
  }
  return kSwOk;
}

uint16_t cmd_ecb(Chip &, const Apdu &a, Bytes *resp) {
  return run_cipher(a, false, resp);
}

uint16_t cmd_cbc(Chip &, const Apdu &a, Bytes *resp) {
  return run_cipher(a, true, resp);
}

}  // namespace simtoken
