/*
 * Computes SHA-256 over a message given at once or in pieces. Update feeds whole blocks straight
 * from the caller's data and keeps the remainder in the context's buffer; Final pads that
 * remainder, appends the bit length and writes the digest. Both reach the compression through the
 * active form, a process-wide choice shared by all contexts. A context must go through Init before
 * Update or Final, and through Init again before the next message.
 */
#include "algorithms/sha256.h"

#include <atomic>
#include <cstring>

#include "algorithms/big_endian.h"
#include "algorithms/form_choice.h"
#include "algorithms/sha256_forms.h"

const uint32_t kSha256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

namespace {

constexpr uint32_t kSha256Iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                   0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline uint32_t Rotr(uint32_t x, unsigned n) {
  // n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit word.
  return (x >> n) | (x << (32 - n));
}

inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) {
  // Takes the bit of y where x is 1 and of z where x is 0: for x = 1, (y ^ z) ^ z = y.
  return ((y ^ z) & x) ^ z;
}
inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | ((x | y) & z);
}
inline uint32_t Sigma0(uint32_t x) {
  return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22);
}
inline uint32_t Sigma1(uint32_t x) {
  return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25);
}
inline uint32_t Gamma0(uint32_t x) {
  return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3);
}
inline uint32_t Gamma1(uint32_t x) {
  return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10);
}

}  // namespace

// The schedule lives in a ring of 16 words: slot i % 16 holds W[i], and W[i] for i >= 16 replaces
// W[i - 16] before the rounds of its group of 16 use it. j is the group's first round; each round
// renames the working words instead of moving them.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                   \
  do {                                                            \
    h += Sigma1(e) + Ch(e, f, g) + kSha256K[j + (i)] + w[(i)&15]; \
    d += h;                                                       \
    h += Sigma0(a) + Maj(a, b, c);                                \
  } while (0)

// Computes W[i-16] + Gamma1(W[i-2]) + W[i-7] + Gamma0(W[i-15]); the += supplies W[i-16], still in
// the slot. Slots must be updated in ascending order: in the second group slot 2 becomes W[18] and
// needs slot 0 to hold W[16] already.
#define SHA256_SCHEDULE(i) \
  w[(i)&15] += Gamma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + Gamma0(w[((i) + 1) & 15])

// Each round shifts the names by one place, so after eight every word is back under its own name
// and the macro can be repeated.
#define SHA256_ROUNDS8(i)                        \
  SHA256_ROUND(a, b, c, d, e, f, g, h, (i));     \
  SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1); \
  SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7)

namespace {

void PortableBlock(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

  for (int j = 0; j < 64; j += 16) {
    // The first group uses the 16 words just loaded from the block.
    if (j > 0) {
      for (int i = 0; i < 16; ++i) SHA256_SCHEDULE(i);
    }
    SHA256_ROUNDS8(0);
    SHA256_ROUNDS8(8);
  }

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#undef SHA256_ROUNDS8
#undef SHA256_SCHEDULE
#undef SHA256_ROUND

void PortableBlocks(uint32_t state[8], const uint8_t *data, size_t count) {
  for (size_t i = 0; i < count; ++i) PortableBlock(state, data + 64 * i);
}

const Sha256Form kPortableForm = {"portable", PortableBlocks};

// The form in use; null until the first use chooses the best one.
std::atomic<const Sha256Form *> g_form{nullptr};

const Sha256Form *BestForm() {
  // The fallback keeps the result from being null, the value that marks g_form as not yet chosen.
  if (const Sha256Form *form = Sha256ShaForm()) return form;
  return &kPortableForm;
}

// Every block compressed on the way through the message counts 512 bits.
void Compress(Sha256Context *ctx, const uint8_t *data, uint32_t count) {
  Sha256ActiveForm()->blocks(ctx->state, data, count);
  // Widened before multiplying, since 512 * count would wrap in 32 bits from 8388608 blocks on.
  ctx->bit_count += 512 * uint64_t(count);
}

}  // namespace

const Sha256Form *Sha256PortableForm() {
  return &kPortableForm;
}

const Sha256Form *Sha256ActiveForm() {
  return ChosenForm(g_form, BestForm);
}

void Sha256UseForm(const Sha256Form *form) {
  g_form.store(form, std::memory_order_release);
}

// Leaves any bit count alone, which lets Sha256Final compress padding without counting it as
// message.
void Sha256Transform(uint32_t state[8], const uint8_t block[64]) {
  Sha256ActiveForm()->blocks(state, block, 1);
}

void Sha256Init(Sha256Context *ctx) {
  memcpy(ctx->state, kSha256Iv, sizeof ctx->state);
  ctx->bit_count = 0;
  ctx->fill = 0;
}

void Sha256Update(Sha256Context *ctx, const uint8_t *data, uint32_t len) {
  while (len > 0) {
    // Direct compression needs an empty buffer, because bytes held there come earlier in the
    // message.
    if (ctx->fill == 0 && len >= 64) {
      const uint32_t whole = len / 64;
      Compress(ctx, data, whole);
      data += 64 * whole;
      len -= 64 * whole;
      continue;
    }
    // With fill = 10 and len = 200, 54 bytes complete the buffer, the next pass compresses two
    // blocks directly, and the last 18 bytes stay buffered.
    const uint32_t take = len < 64 - ctx->fill ? len : 64 - ctx->fill;
    memcpy(ctx->buffer + ctx->fill, data, take);
    ctx->fill += take;
    data += take;
    len -= take;
    if (ctx->fill == 64) {
      Compress(ctx, ctx->buffer, 1);
      ctx->fill = 0;
    }
  }
}

void Sha256Final(uint8_t output[32], Sha256Context *ctx) {
  // Must precede the 0x80 byte, while fill still counts message bytes alone.
  ctx->bit_count += 8 * uint64_t(ctx->fill);
  ctx->buffer[ctx->fill++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte remainder plus 0x80 gives 56 and fits; a 56-byte
  // one gives 57, so this block is zero-filled and compressed, and the length goes into another.
  if (ctx->fill > 56) {
    memset(ctx->buffer + ctx->fill, 0, 64 - ctx->fill);
    Sha256Transform(ctx->state, ctx->buffer);
    ctx->fill = 0;
  }
  memset(ctx->buffer + ctx->fill, 0, 56 - ctx->fill);
  // Most significant byte first: i = 0 shifts by 56, i = 7 by 0.
  for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = uint8_t(ctx->bit_count >> (56 - 8 * i));
  Sha256Transform(ctx->state, ctx->buffer);
  for (int i = 0; i < 8; ++i) StoreBE32(output + 4 * i, ctx->state[i]);
}

int32_t Sha256Digest(const uint8_t *data, uint32_t len, uint8_t *output, uint32_t *output_len) {
  Sha256Context ctx;
  uint8_t digest[256] = {0};
  Sha256Init(&ctx);
  Sha256Update(&ctx, data, len);
  Sha256Final(digest, &ctx);
  // Output is written only after all input has been read, so it may overlap data.
  memcpy(output, digest, 32);
  *output_len = 32;
  return 0;
}
