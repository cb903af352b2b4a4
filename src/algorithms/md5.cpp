/*
 * Computes MD5 digests, either in one call or piecewise over input of any split. The context
 * carries everything between calls: four chaining words, a 64-bit count of message bits, and a
 * buffer for the bytes that do not yet fill a 64-byte block. Data goes through the update routine,
 * which hands each full block to the transform; finishing feeds the padding and the length through
 * that same path. Initialisation must come first, and again before a context is reused, because
 * finishing zeroes it.
 */
#include "algorithms/md5.h"

namespace {

// The remaining 63 entries are zero. A full 64 bytes are needed because padding that starts at
// fill 56 runs to the end of the block and 56 bytes into the next.
constexpr uint8_t kMd5Padding[64] = {0x80};

// n must be 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline uint32_t Rotl(uint32_t x, unsigned n) {
  return (x << n) | (x >> (32 - n));
}

// Bitwise choice: y where x has a 1, z where it has a 0.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return ((y ^ z) & x) ^ z;
}
// The same choice with z as the selector: x where z is 1, y where it is 0.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  return ((x ^ y) & z) ^ y;
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

}  // namespace

// One step: a := b + ((a + fn(b, c, d) + x + ac) <<< s).
#define MD5_STEP(fn, a, b, c, d, x, s, ac) a = b + Rotl(a + fn(b, c, d) + (x) + uint32_t(ac), s)

// The registers never move; each step instead names them in rotated roles (a, d, c, b), so step
// order matters. Message words are taken in order in the first round, then at indices 1 + 5i, 5 +
// 3i and 7i modulo 16.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  MD5Decode(x, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(F, a, b, c, d, x[0], 7, 0xD76AA478);
  MD5_STEP(F, d, a, b, c, x[1], 12, 0xE8C7B756);
  MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070DB);
  MD5_STEP(F, b, c, d, a, x[3], 22, 0xC1BDCEEE);
  MD5_STEP(F, a, b, c, d, x[4], 7, 0xF57C0FAF);
  MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787C62A);
  MD5_STEP(F, c, d, a, b, x[6], 17, 0xA8304613);
  MD5_STEP(F, b, c, d, a, x[7], 22, 0xFD469501);
  MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098D8);
  MD5_STEP(F, d, a, b, c, x[9], 12, 0x8B44F7AF);
  MD5_STEP(F, c, d, a, b, x[10], 17, 0xFFFF5BB1);
  MD5_STEP(F, b, c, d, a, x[11], 22, 0x895CD7BE);
  MD5_STEP(F, a, b, c, d, x[12], 7, 0x6B901122);
  MD5_STEP(F, d, a, b, c, x[13], 12, 0xFD987193);
  MD5_STEP(F, c, d, a, b, x[14], 17, 0xA679438E);
  MD5_STEP(F, b, c, d, a, x[15], 22, 0x49B40821);

  MD5_STEP(G, a, b, c, d, x[1], 5, 0xF61E2562);
  MD5_STEP(G, d, a, b, c, x[6], 9, 0xC040B340);
  MD5_STEP(G, c, d, a, b, x[11], 14, 0x265E5A51);
  MD5_STEP(G, b, c, d, a, x[0], 20, 0xE9B6C7AA);
  MD5_STEP(G, a, b, c, d, x[5], 5, 0xD62F105D);
  MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(G, c, d, a, b, x[15], 14, 0xD8A1E681);
  MD5_STEP(G, b, c, d, a, x[4], 20, 0xE7D3FBC8);
  MD5_STEP(G, a, b, c, d, x[9], 5, 0x21E1CDE6);
  MD5_STEP(G, d, a, b, c, x[14], 9, 0xC33707D6);
  MD5_STEP(G, c, d, a, b, x[3], 14, 0xF4D50D87);
  MD5_STEP(G, b, c, d, a, x[8], 20, 0x455A14ED);
  MD5_STEP(G, a, b, c, d, x[13], 5, 0xA9E3E905);
  MD5_STEP(G, d, a, b, c, x[2], 9, 0xFCEFA3F8);
  MD5_STEP(G, c, d, a, b, x[7], 14, 0x676F02D9);
  MD5_STEP(G, b, c, d, a, x[12], 20, 0x8D2A4C8A);

  MD5_STEP(H, a, b, c, d, x[5], 4, 0xFFFA3942);
  MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771F681);
  MD5_STEP(H, c, d, a, b, x[11], 16, 0x6D9D6122);
  MD5_STEP(H, b, c, d, a, x[14], 23, 0xFDE5380C);
  MD5_STEP(H, a, b, c, d, x[1], 4, 0xA4BEEA44);
  MD5_STEP(H, d, a, b, c, x[4], 11, 0x4BDECFA9);
  MD5_STEP(H, c, d, a, b, x[7], 16, 0xF6BB4B60);
  MD5_STEP(H, b, c, d, a, x[10], 23, 0xBEBFBC70);
  MD5_STEP(H, a, b, c, d, x[13], 4, 0x289B7EC6);
  MD5_STEP(H, d, a, b, c, x[0], 11, 0xEAA127FA);
  MD5_STEP(H, c, d, a, b, x[3], 16, 0xD4EF3085);
  MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881D05);
  MD5_STEP(H, a, b, c, d, x[9], 4, 0xD9D4D039);
  MD5_STEP(H, d, a, b, c, x[12], 11, 0xE6DB99E5);
  MD5_STEP(H, c, d, a, b, x[15], 16, 0x1FA27CF8);
  MD5_STEP(H, b, c, d, a, x[2], 23, 0xC4AC5665);

  MD5_STEP(I, a, b, c, d, x[0], 6, 0xF4292244);
  MD5_STEP(I, d, a, b, c, x[7], 10, 0x432AFF97);
  MD5_STEP(I, c, d, a, b, x[14], 15, 0xAB9423A7);
  MD5_STEP(I, b, c, d, a, x[5], 21, 0xFC93A039);
  MD5_STEP(I, a, b, c, d, x[12], 6, 0x655B59C3);
  MD5_STEP(I, d, a, b, c, x[3], 10, 0x8F0CCC92);
  MD5_STEP(I, c, d, a, b, x[10], 15, 0xFFEFF47D);
  MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845DD1);
  MD5_STEP(I, a, b, c, d, x[8], 6, 0x6FA87E4F);
  MD5_STEP(I, d, a, b, c, x[15], 10, 0xFE2CE6E0);
  MD5_STEP(I, c, d, a, b, x[6], 15, 0xA3014314);
  MD5_STEP(I, b, c, d, a, x[13], 21, 0x4E0811A1);
  MD5_STEP(I, a, b, c, d, x[4], 6, 0xF7537E82);
  MD5_STEP(I, d, a, b, c, x[11], 10, 0xBD3AF235);
  MD5_STEP(I, c, d, a, b, x[2], 15, 0x2AD7D2BB);
  MD5_STEP(I, b, c, d, a, x[9], 21, 0xEB86D391);

  // Adding the block's result to the incoming state, rather than replacing it, chains the blocks
  // together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  MD5Memset(reinterpret_cast<uint8_t *>(x), 0, sizeof x);
}

#undef MD5_STEP

// The buffer needs no clearing: a zero count means fill 0, so its bytes are written before they
// are read.
void MD5Init(MD5Context *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
}

void MD5Update(MD5Context *ctx, const uint8_t *input, uint32_t len) {
  // Must be read before the count is advanced, as it gives the bytes already waiting in the
  // buffer.
  const uint32_t fill = (ctx->count[0] >> 3) & 63;
  const uint32_t bits = len << 3;
  ctx->count[0] += bits;
  // A sum below its addend has wrapped, so carry one. The next line adds the three bits lost by
  // len << 3: 0x20000000 bytes give bits = 0 and a high word of 1.
  if (ctx->count[0] < bits) ++ctx->count[1];
  ctx->count[1] += len >> 29;

  // part is 1 to 64, so an empty input skips the block path. With fill 60 and len 10, 4 bytes
  // complete the block and the other 6 go to the buffer's start.
  const uint32_t part = 64 - fill;
  uint32_t used = 0;
  uint32_t at = fill;
  if (len >= part) {
    MD5Memcpy(ctx->buffer + fill, input, part);
    MD5Transform(ctx->state, ctx->buffer);
    for (used = part; len - used >= 64; used += 64) MD5Transform(ctx->state, input + used);
    at = 0;
  }
  MD5Memcpy(ctx->buffer + at, input + used, len - used);
}

void MD5Final(uint8_t digest[16], MD5Context *ctx) {
  uint8_t bits[8];
  // The length is saved before padding, because the padding updates advance the count too.
  MD5Encode(bits, ctx->count, 8);
  const uint32_t fill = (ctx->count[0] >> 3) & 63;
  // Pads to 56 modulo 64, leaving 8 bytes for the length: fill 3 takes 53 bytes, fill 60 takes 60,
  // and fill 56 takes 64, so at least the 0x80 byte is added.
  MD5Update(ctx, kMd5Padding, fill < 56 ? 56 - fill : 120 - fill);
  MD5Update(ctx, bits, 8);
  MD5Encode(digest, ctx->state, 16);
  MD5Memset(reinterpret_cast<uint8_t *>(ctx), 0, sizeof *ctx);
}

// Least significant byte first on any host. len counts bytes and must be a multiple of 4, as whole
// words are handled.
void MD5Encode(uint8_t *output, const uint32_t *input, uint32_t len) {
  for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
    output[j] = uint8_t(input[i]);
    output[j + 1] = uint8_t(input[i] >> 8);
    output[j + 2] = uint8_t(input[i] >> 16);
    output[j + 3] = uint8_t(input[i] >> 24);
  }
}

// Assembling words from single bytes lets input have any alignment, so blocks can be read straight
// from the caller's data.
void MD5Decode(uint32_t *output, const uint8_t *input, uint32_t len) {
  for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
    output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) |
                (uint32_t(input[j + 2]) << 16) | (uint32_t(input[j + 3]) << 24);
  }
}

void MD5Memcpy(uint8_t *dst, const uint8_t *src, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
}

// Writes through a volatile pointer so that wiping a context or a message block just before it
// goes out of scope is not optimised away.
void MD5Memset(uint8_t *dst, int value, uint32_t len) {
  volatile uint8_t *p = dst;
  for (uint32_t i = 0; i < len; ++i) p[i] = uint8_t(value);
}

// digest is written after all of data has been read, so the two may overlap.
void MD5Digest(const uint8_t *data, uint32_t len, uint8_t digest[16]) {
  MD5Context ctx;
  uint8_t value[16];
  MD5Init(&ctx);
  MD5Update(&ctx, data, len);
  MD5Final(value, &ctx);
  MD5Memcpy(digest, value, 16);
  // The digest of a PIN block is an administrator key.
  MD5Memset(value, 0, sizeof value);
}
