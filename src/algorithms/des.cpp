#include "algorithms/des.h"

#include <openssl/crypto.h>

#include <cstring>

#include "algorithms/big_endian.h"

// DES on 32-bit words, with the tables that the rounds and the key schedule use made at compile
// time from the standard's tables. Those hold 0-based positions: output entry i is input entry
// table[i]; entry 0 is the most significant bit of byte 0. IP and its inverse are exchanges of bit
// groups between the halves.
namespace {

constexpr uint8_t kP[32] = {15, 6, 19, 20, 28, 11, 27, 16, 0,  14, 22, 25, 4,  17, 30, 9,
                            1,  7, 23, 13, 31, 26, 2,  8,  18, 12, 29, 5,  21, 10, 3,  24};

constexpr uint8_t kPc1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17,
                              9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35,
                              62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21,
                              13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};

constexpr uint8_t kPc2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                              25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};

// Left rotation of C and D in each round: 0 by one place, 1 by two places.
constexpr uint8_t kShiftTwice[16] = {0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0};

// The eight S-boxes, each row-major: 16 entries of row 0, then rows 1 to 3.
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The standard's bit numbering on words: entry 0 of a 32-entry half is bit 31, entry 0 of the
// 64-entry block or key is bit 63.
constexpr uint32_t Bit32(int entry) {
  return 1u << (31 - entry);
}

// The combined tables of the round function: sp[j][v] is P applied to the output of S-box j for
// the six-bit group v (b0 the most significant), placed at its four entries.
struct SpTables {
  uint32_t sp[8][64];
};

constexpr SpTables MakeSpTables() {
  SpTables t{};
  for (int j = 0; j < 8; ++j) {
    for (int v = 0; v < 64; ++v) {
      const int row = ((v >> 4) & 2) | (v & 1);
      const int column = (v >> 1) & 15;
      const uint32_t before_p = static_cast<uint32_t>(kSbox[j][16 * row + column]) << (28 - 4 * j);
      uint32_t out = 0;
      for (int i = 0; i < 32; ++i) {
        if ((before_p & Bit32(kP[i])) != 0) out |= Bit32(i);
      }
      t.sp[j][v] = out;
    }
  }
  return t;
}

constexpr SpTables kSp = MakeSpTables();

// The round function takes E's eight six-bit groups from two rotations of R: group j covers the
// entries 4j - 1 to 4j + 4, so rotating R right by 3 puts groups 0, 2, 4, 6 in the low six bits
// of bytes 3 to 0, and rotating it left by 1 does the same for groups 1, 3, 5, 7. A subkey is
// held in that form: its even groups in one word, its odd groups in another.
constexpr int GroupShift(int j) {
  return 8 * ((7 - j) / 2);
}

constexpr bool GroupIsOdd(int j) {
  return (j & 1) != 0;
}

// PC-1 by key byte: pc1[b][v] holds C (bits 55 to 28) and D (bits 27 to 0) for the byte value v
// at byte b, its parity bit (bit 0) left out: v is the byte shifted right by one.
struct Pc1Tables {
  uint64_t pc1[8][128];
};

constexpr Pc1Tables MakePc1Tables() {
  Pc1Tables t{};
  for (int b = 0; b < 8; ++b) {
    for (int v = 0; v < 128; ++v) {
      uint64_t out = 0;
      for (int i = 0; i < 56; ++i) {
        const int from = kPc1[i];
        if (from / 8 == b && ((v << 1) >> (7 - from % 8) & 1) != 0) out |= uint64_t{1} << (55 - i);
      }
      t.pc1[b][v] = out;
    }
  }
  return t;
}

constexpr Pc1Tables kPc1Bytes = MakePc1Tables();

// PC-2 by seven-entry piece of C (pieces 0 to 3) and of D (4 to 7): the subkey bits that the
// piece's value gives, the even groups in the high word and the odd groups in the low word.
struct Pc2Tables {
  uint64_t pc2[8][128];
};

constexpr Pc2Tables MakePc2Tables() {
  Pc2Tables t{};
  for (int piece = 0; piece < 8; ++piece) {
    for (int v = 0; v < 128; ++v) {
      uint64_t out = 0;
      for (int s = 0; s < 48; ++s) {
        const int from = kPc2[s];  // an entry of C followed by D
        if (from / 7 != piece || ((v >> (6 - from % 7)) & 1) == 0) continue;
        const int j = s / 6;
        const int bit = GroupShift(j) + 5 - s % 6;
        out |= GroupIsOdd(j) ? uint64_t{1} << bit : uint64_t{1} << (32 + bit);
      }
      t.pc2[piece][v] = out;
    }
  }
  return t;
}

constexpr Pc2Tables kPc2Pieces = MakePc2Tables();

// Working state of one block operation, on the stack of the call and wiped before return: it
// holds the key's halves and subkeys and the data.
struct DesWork {
  uint32_t even[16];  // each subkey's groups 0, 2, 4, 6
  uint32_t odd[16];   // and its groups 1, 3, 5, 7
  uint64_t cd;        // C and D of the key schedule
  uint32_t l;
  uint32_t r;
};

const int kMacBufferSize = 128;

// C and D are 28-bit halves.
constexpr uint32_t kHalfMask = 0x0FFFFFFF;

}  // namespace

static uint32_t Rotate28(uint32_t half, int places) {
  return ((half << places) | (half >> (28 - places))) & kHalfMask;
}

static void DesKeySchedule(const uint8_t key[8], DesWork *work) {
  work->cd = 0;
  for (int b = 0; b < 8; ++b) work->cd |= kPc1Bytes.pc1[b][key[b] >> 1];
  uint32_t c = static_cast<uint32_t>(work->cd >> 28);
  uint32_t d = static_cast<uint32_t>(work->cd) & kHalfMask;
  for (int round = 0; round < 16; ++round) {
    const int places = kShiftTwice[round] ? 2 : 1;
    c = Rotate28(c, places);
    d = Rotate28(d, places);
    uint64_t k = 0;
    for (int piece = 0; piece < 4; ++piece) {
      k |= kPc2Pieces.pc2[piece][(c >> (21 - 7 * piece)) & 127];
      k |= kPc2Pieces.pc2[4 + piece][(d >> (21 - 7 * piece)) & 127];
    }
    work->even[round] = static_cast<uint32_t>(k >> 32);
    work->odd[round] = static_cast<uint32_t>(k);
  }
  work->cd = (uint64_t{c} << 28) | d;
}

static uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// f(R, K): E, the subkey, the S-boxes and P in eight table look-ups.
static uint32_t DesRoundF(uint32_t r, uint32_t even, uint32_t odd) {
  const uint32_t a = Rotr(r, 3) ^ even;
  const uint32_t b = Rotr(r, 31) ^ odd;
  return kSp.sp[0][(a >> 24) & 63] ^ kSp.sp[2][(a >> 16) & 63] ^ kSp.sp[4][(a >> 8) & 63] ^
         kSp.sp[6][a & 63] ^ kSp.sp[1][(b >> 24) & 63] ^ kSp.sp[3][(b >> 16) & 63] ^
         kSp.sp[5][(b >> 8) & 63] ^ kSp.sp[7][b & 63];
}

// Exchanges the bits of a selected by mask << n with those of b selected by mask.
static void SwapBits(uint32_t *a, uint32_t *b, int n, uint32_t mask) {
  const uint32_t t = ((*a >> n) ^ *b) & mask;
  *b ^= t;
  *a ^= t << n;
}

// IP and its inverse as five exchanges of bit groups between the halves.
static void DesInitialPermutation(uint32_t *l, uint32_t *r) {
  SwapBits(l, r, 4, 0x0F0F0F0F);
  SwapBits(l, r, 16, 0x0000FFFF);
  SwapBits(r, l, 2, 0x33333333);
  SwapBits(r, l, 8, 0x00FF00FF);
  SwapBits(l, r, 1, 0x55555555);
}

static void DesFinalPermutation(uint32_t *l, uint32_t *r) {
  SwapBits(l, r, 1, 0x55555555);
  SwapBits(r, l, 8, 0x00FF00FF);
  SwapBits(r, l, 2, 0x33333333);
  SwapBits(l, r, 16, 0x0000FFFF);
  SwapBits(l, r, 4, 0x0F0F0F0F);
}

// The sixteen rounds over L and R; reverse takes the subkeys from 16 down to 1. Leaves the
// pre-output R16 || L16 in l and r.
static void DesRounds(DesWork *work, bool reverse) {
  uint32_t l = work->l;
  uint32_t r = work->r;
  for (int round = 0; round < 16; ++round) {
    const int k = reverse ? 15 - round : round;
    const uint32_t next = l ^ DesRoundF(r, work->even[k], work->odd[k]);
    l = r;
    r = next;
  }
  work->l = r;
  work->r = l;
}

// One block through DES.
static void DesCryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[8], bool decrypt) {
  DesWork work;
  DesKeySchedule(key, &work);
  work.l = LoadBE32(in);
  work.r = LoadBE32(in + 4);
  DesInitialPermutation(&work.l, &work.r);
  DesRounds(&work, decrypt);
  DesFinalPermutation(&work.l, &work.r);
  StoreBE32(out, work.l);
  StoreBE32(out + 4, work.r);
  // The working state holds the key's halves and subkeys.
  OPENSSL_cleanse(&work, sizeof work);
}

void DesEncrypt(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]) {
  DesCryptBlock(in, out, key, false);
}

void DesDecrypt(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]) {
  DesCryptBlock(in, out, key, true);
}

static void DesXorBlock(uint8_t s[8], const uint8_t block[8]) {
  for (int i = 0; i < 8; ++i) s[i] ^= block[i];
}

// The chaining value s over the first blocks of buffer under key = K1 || K2: the first block
// is the initial value and enters the chain as it stands.
static void DesMacChain(const uint8_t *buffer, int32_t blocks, const uint8_t key[16],
                        uint8_t single_des, uint8_t s[8]) {
  memcpy(s, buffer, 8);
  for (int32_t i = 1; i < blocks; ++i) {
    DesXorBlock(s, buffer + 8 * i);
    DesEncrypt(s, s, key);
  }
  if (single_des != 0) return;
  DesDecrypt(s, s, key + 8);
  DesEncrypt(s, s, key);
}

int32_t DesMac(const uint8_t *data, int32_t len, uint8_t out[8], const uint8_t key[16],
               uint8_t single_des) {
  if (len < 0 || len > kMacBufferSize) return -1;
  uint8_t buffer[kMacBufferSize] = {0};
  if (len > 0) memcpy(buffer, data, static_cast<size_t>(len));
  uint8_t s[8];
  DesMacChain(buffer, len / 8, key, single_des, s);
  memcpy(out, s, 4);
  memset(out + 4, 0, 4);
  // The data carry PINs.
  OPENSSL_cleanse(buffer, sizeof buffer);
  OPENSSL_cleanse(s, sizeof s);
  return 0;
}
