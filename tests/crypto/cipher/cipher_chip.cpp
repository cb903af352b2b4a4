/*
 * Plays the token's side of the block-cipher commands inside the test process. Installing a chip
 * puts Answer behind the scripted token; a command it receives is counted, parsed, checked and run
 * through the same OpenSSL routine that gives the tests their expected SM4 texts. The count and
 * the chip's settings share one global state, so a chip must be installed before the first
 * command, and installing again restarts the count.
 */
#include "cipher_chip.h"

#include <openssl/evp.h>

#include <memory>

namespace {

struct ChipState {
  CipherChip chip;
  size_t count = 0;
};

std::shared_ptr<ChipState> g_state;

// Stand-ins for SM1 and SSF33: AES-128 under the key XORed with a tweak of their own.
const EVP_CIPHER *CipherFor(uint8_t alg, bool cbc) {
  if (alg == 0x02) return cbc ? EVP_sm4_cbc() : EVP_sm4_ecb();
  return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
}

Bytes Run(uint8_t alg, bool encrypt, bool cbc, Bytes key, const Bytes &iv, const Bytes &data) {
  if (alg != 0x02) {
    for (uint8_t &b : key) b ^= alg == 0x01 ? 0x5C : 0x36;
  }
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 32);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, CipherFor(alg, cbc), nullptr, key.data(), cbc ? iv.data() : nullptr,
                    encrypt ? 1 : 0);
  // Without padding the output is exactly as long as the input, which the answer's length relies
  // on.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

ScriptedResponse Answer(const Bytes &apdu) {
  ChipState &state = *g_state;
  // Counted before any check, so refused commands take a number too: after a probe, index 4 is the
  // third piece.
  const size_t index = ++state.count;
  if (index == state.chip.fail_at) return {{}, state.chip.fail_status};
  CipherCommand c;
  if (!CipherCommand_Parse(apdu, &c)) return {{}, 0x6D00};
  if (c.extended && !state.chip.extended) return {{}, 0x6700};
  const uint8_t alg = c.p2 & 0x7F;
  if (c.p1 > 1 || alg > 2) return {{}, 0x6A86};
  if (c.data.empty() || c.data.size() % 16 != 0 || c.le < c.data.size()) return {{}, 0x6700};
  Bytes out = Run(alg, c.p1 == 0, c.ins == 0xF1, c.key, c.iv, c.data);
  if (index == state.chip.short_at) out.pop_back();
  return {out, 0x9000};
}

}  // namespace

void CipherChip_Install(const CipherChip &chip, uint32_t max_apdu_len) {
  ScriptedToken_Install();
  g_state = std::make_shared<ChipState>();
  g_state->chip = chip;
  Token().max_apdu_len = max_apdu_len;
  Token().respond = Answer;
}

Bytes Sm4(bool encrypt, bool cbc, const Bytes &key, const Bytes &iv, const Bytes &data) {
  return Run(0x02, encrypt, cbc, key, iv, data);
}

Bytes Pkcs7(const Bytes &data) {
  Bytes out = data;
  // Whole blocks gain a full block: 16 bytes give p = 16, 15 give p = 1.
  const size_t p = 16 - data.size() % 16;
  out.insert(out.end(), p, static_cast<uint8_t>(p));
  return out;
}

bool CipherCommand_Parse(const Bytes &apdu, CipherCommand *out) {
  if (apdu.size() < 6 || apdu[0] != 0x80 || (apdu[1] != 0xF3 && apdu[1] != 0xF1)) return false;
  const size_t head = apdu[1] == 0xF1 ? 32 : 16;
  out->ins = apdu[1];
  out->p1 = apdu[2];
  out->p2 = apdu[3];
  out->extended = apdu[4] == 0;
  size_t lc = 0, at = 0, le_len = 0;
  if (out->extended) {
    if (apdu.size() < 9) return false;
    lc = static_cast<size_t>(apdu[5]) << 8 | apdu[6];
    at = 7;
    le_len = 2;
  } else {
    lc = apdu[4];
    at = 5;
    le_len = 1;
  }
  // Keeps the slices below in range; the probe fits with 7 + 32 + 2 = 41 bytes.
  if (lc < head || apdu.size() != at + lc + le_len) return false;
  out->key.assign(apdu.begin() + at, apdu.begin() + at + 16);
  out->iv.assign(apdu.begin() + at + 16, apdu.begin() + at + head);
  out->data.assign(apdu.begin() + at + head, apdu.begin() + at + lc);
  const size_t le_at = at + lc;
  out->le = le_len == 2 ? (static_cast<uint32_t>(apdu[le_at]) << 8 | apdu[le_at + 1]) : apdu[le_at];
  // A zero Le asks for the form's maximum, so it passes Answer's check that Le covers the data.
  if (out->le == 0) out->le = le_len == 2 ? 65536 : 256;
  return true;
}

// Parses as a key and one ECB block with Le 16, so a chip without extended commands answers it
// 6700.
const Bytes &ProbeCommand() {
  static const Bytes probe = [] {
    Bytes p = {0x80, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x20};
    p.insert(p.end(), 32, 0x00);
    p.push_back(0x00);
    p.push_back(0x10);
    return p;
  }();
  return probe;
}
