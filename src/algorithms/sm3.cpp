#include "algorithms/sm3.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

#include "algorithms/big_endian.h"
#include "algorithms/form_choice.h"
#include "algorithms/sm3_forms.h"

namespace {

constexpr uint32_t kSm3Iv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
constexpr uint32_t kSm3T0 = 0x79CC4519;   // T0..T15
constexpr uint32_t kSm3T16 = 0x7A879D8A;  // T16..T63
constexpr uint8_t kSm3Padding[64] = {0x80};

inline uint32_t Rotl(uint32_t x, unsigned n) {
  return (x << (n & 31)) | (x >> ((32 - n) & 31));
}

inline uint32_t P0(uint32_t x) {
  return x ^ Rotl(x, 9) ^ Rotl(x, 17);
}
inline uint32_t P1(uint32_t x) {
  return x ^ Rotl(x, 15) ^ Rotl(x, 23);
}
inline uint32_t FF0(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t FF1(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | ((x | y) & z);
}
inline uint32_t GG0(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t GG1(uint32_t x, uint32_t y, uint32_t z) {
  return ((y ^ z) & x) ^ z;
}

// The message words live in a ring of 16: slot j % 16 holds W[j]. W[j + 4] replaces W[j - 12],
// which no later word needs, so round j finds both W[j] and W[j + 4] = W'[j] ^ W[j] there.
#define SM3_EXPAND(j)                                                            \
  w[(j)&15] = P1(w[(j)&15] ^ w[((j) + 7) & 15] ^ Rotl(w[((j) + 13) & 15], 15)) ^ \
              Rotl(w[((j) + 3) & 15], 7) ^ w[((j) + 10) & 15]

// Round j of a group of 16 rounds whose constants start at tj. Instead of moving the eight
// words, the caller renames them: the new A lands in D and the new E in H, and B and F are
// rotated in place.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)           \
  do {                                                         \
    const uint32_t a12 = Rotl(A, 12);                          \
    const uint32_t ss1 = Rotl(a12 + E + tj[j], 7);             \
    const uint32_t wj = w[(j)&15];                             \
    D += FF(A, B, C) + (ss1 ^ a12) + (wj ^ w[((j) + 4) & 15]); \
    H += GG(E, F, G) + ss1 + wj;                               \
    B = Rotl(B, 9);                                            \
    F = Rotl(F, 19);                                           \
    H = P0(H);                                                 \
  } while (0)

#define SM3_ROUNDS4(j, FF, GG)                        \
  SM3_ROUND(a, b, c, d, e, f, g, h, (j), FF, GG);     \
  SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG); \
  SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG); \
  SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG)

// From round 12 on, each round first computes the word that round j + 4 needs.
#define SM3_EXPAND_ROUND(A, B, C, D, E, F, G, H, j, FF, GG) \
  SM3_EXPAND((j) + 4);                                      \
  SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)

#define SM3_EXPAND_ROUNDS4(j, FF, GG)                        \
  SM3_EXPAND_ROUND(a, b, c, d, e, f, g, h, (j), FF, GG);     \
  SM3_EXPAND_ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG); \
  SM3_EXPAND_ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG); \
  SM3_EXPAND_ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG)

// The compression function CF on one block. tr holds the context's round constants, each already
// rotated left by its round number mod 32. Rounds 16 to 63 run as one unrolled group of 16 taken
// three times, which keeps the code small enough for the processor's decoded-instruction cache;
// the message expansion runs alongside the rounds.
void SM3Compress(uint32_t state[8], const uint32_t tr[64], const uint8_t block[64]) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

  const uint32_t *tj = tr;
  SM3_ROUNDS4(0, FF0, GG0);
  SM3_ROUNDS4(4, FF0, GG0);
  SM3_ROUNDS4(8, FF0, GG0);
  SM3_EXPAND_ROUNDS4(12, FF0, GG0);
  for (tj = tr + 16; tj != tr + 64; tj += 16) {
    SM3_EXPAND_ROUNDS4(0, FF1, GG1);
    SM3_EXPAND_ROUNDS4(4, FF1, GG1);
    SM3_EXPAND_ROUNDS4(8, FF1, GG1);
    SM3_EXPAND_ROUNDS4(12, FF1, GG1);
  }

  state[0] ^= a;
  state[1] ^= b;
  state[2] ^= c;
  state[3] ^= d;
  state[4] ^= e;
  state[5] ^= f;
  state[6] ^= g;
  state[7] ^= h;
}

#undef SM3_EXPAND_ROUNDS4
#undef SM3_EXPAND_ROUND
#undef SM3_ROUNDS4
#undef SM3_ROUND
#undef SM3_EXPAND

void PortableBlocks(uint32_t state[8], const uint32_t tr[64], const uint8_t *data, size_t count) {
  for (size_t i = 0; i < count; ++i) SM3Compress(state, tr, data + 64 * i);
}

const SM3Form kPortableForm = {"portable", PortableBlocks};

// The form in use; null until the first use chooses the best one.
std::atomic<const SM3Form *> g_form{nullptr};

const SM3Form *BestForm() {
  if (const SM3Form *form = SM3VectorForm()) return form;
  return &kPortableForm;
}

// The 64-bit bit count as 8 big-endian bytes, high half first.
void SM3EncodeLength(uint8_t out[8], const uint32_t count[2]) {
  StoreBE32(out, count[1]);
  StoreBE32(out + 4, count[0]);
}

}  // namespace

const SM3Form *SM3PortableForm() {
  return &kPortableForm;
}

const SM3Form *SM3ActiveForm() {
  return ChosenForm(g_form, BestForm);
}

void SM3UseForm(const SM3Form *form) {
  g_form.store(form, std::memory_order_release);
}

void SM3Init(SM3Context *ctx) {
  memcpy(ctx->state, kSm3Iv, sizeof ctx->state);
  ctx->count[0] = 0;
  ctx->count[1] = 0;
  for (int j = 0; j < 64; ++j) ctx->t[j] = j < 16 ? kSm3T0 : kSm3T16;
}

void SM3Update(SM3Context *ctx, const uint8_t *data, uint32_t len) {
  if (len == 0) return;
  uint32_t fill = (ctx->count[0] >> 3) & 63;
  const uint32_t bits = len << 3;
  ctx->count[0] += bits;
  if (ctx->count[0] < bits) ++ctx->count[1];
  ctx->count[1] += len >> 29;

  uint32_t used = 0;
  if (len >= 64 - fill) {
    // SS1 takes T[j] rotated left by j mod 32; rotate the context's constants once per call.
    uint32_t tr[64];
    for (int j = 0; j < 64; ++j) tr[j] = Rotl(ctx->t[j], j % 32);
    const SM3Form *form = SM3ActiveForm();
    used = 64 - fill;
    memcpy(ctx->buffer + fill, data, used);
    form->blocks(ctx->state, tr, ctx->buffer, 1);
    const uint32_t whole = (len - used) / 64;
    form->blocks(ctx->state, tr, data + used, whole);
    used += 64 * whole;
    fill = 0;
  }
  memcpy(ctx->buffer + fill, data + used, len - used);
}

void SM3Final(SM3Context *ctx, uint8_t digest[32]) {
  uint8_t length[8];
  SM3EncodeLength(length, ctx->count);
  const uint32_t fill = (ctx->count[0] >> 3) & 63;
  SM3Update(ctx, kSm3Padding, fill < 56 ? 56 - fill : 120 - fill);
  SM3Update(ctx, length, 8);
  for (int i = 0; i < 8; ++i) StoreBE32(digest + 4 * i, ctx->state[i]);
  OPENSSL_cleanse(ctx, sizeof *ctx);
}
