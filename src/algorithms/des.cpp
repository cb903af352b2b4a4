#include "algorithms/des.h"

#include <cstring>

#include "platform/secret.h"

// DES works here on bit arrays: one byte per bit, entry 0 the most significant bit of byte 0.
// The permutation tables hold 0-based positions: output entry i is input entry table[i].
namespace {

const uint8_t kIp[64] = {57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
                         56, 48, 40, 32, 24, 16, 8,  0, 58, 50, 42, 34, 26, 18, 10, 2,
                         60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6};

const uint8_t kIpInverse[64] = {39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22, 62, 30,
                                37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28,
                                35, 3, 43, 11, 51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26,
                                33, 1, 41, 9,  49, 17, 57, 25, 32, 0, 40, 8,  48, 16, 56, 24};

const uint8_t kExpansion[48] = {31, 0,  1,  2,  3,  4,  3,  4,  5,  6,  7,  8,  7,  8,  9,  10,
                                11, 12, 11, 12, 13, 14, 15, 16, 15, 16, 17, 18, 19, 20, 19, 20,
                                21, 22, 23, 24, 23, 24, 25, 26, 27, 28, 27, 28, 29, 30, 31, 0};

const uint8_t kP[32] = {15, 6, 19, 20, 28, 11, 27, 16, 0,  14, 22, 25, 4,  17, 30, 9,
                        1,  7, 23, 13, 31, 26, 2,  8,  18, 12, 29, 5,  21, 10, 3,  24};

const uint8_t kPc1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17,
                          9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35,
                          62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21,
                          13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};

const uint8_t kPc2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                          25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                          50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};

// Left rotation of C and D in each round: 0 by one place, 1 by two places.
const uint8_t kShiftTwice[16] = {0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0};

// The eight S-boxes, each row-major: 16 entries of row 0, then rows 1 to 3.
const uint8_t kSbox[8][64] = {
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

// An S-box output value as four bit entries, most significant first.
const uint8_t kNibbleBits[16][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 1},
                                    {0, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {0, 1, 1, 1},
                                    {1, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 0, 1, 1},
                                    {1, 1, 0, 0}, {1, 1, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};

// Working memory of one block operation, taken zero-filled per call and wiped and released before
// return.
struct DesWork {
  uint8_t data[64];
  uint8_t output[64];
  uint8_t key[64];
  uint8_t subkeys[16][48];
  uint8_t right[32];     // the previous right half during the rounds
  uint8_t f[32];         // the output of the round function
  uint8_t sbox_out[32];  // the four-bit groups of the eight S-boxes before P
};

const int kMacBufferSize = 128;

}  // namespace

static void DesBytesToBits(const uint8_t bytes[8], uint8_t bits[64]) {
  for (int i = 0; i < 64; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
}

static void DesBitsToBytes(const uint8_t bits[64], uint8_t bytes[8]) {
  memset(bytes, 0, 8);
  for (int i = 0; i < 64; ++i) {
    if (bits[i] != 0) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
}

// In place, without a copy of the key bits.
static void DesRotateLeft(uint8_t half[28], int places) {
  for (int p = 0; p < places; ++p) {
    const uint8_t first = half[0];
    memmove(half, half + 1, 27);
    half[27] = first;
  }
}

static void DesKeySchedule(const uint8_t key_bits[64], uint8_t subkeys[16][48]) {
  SecretBytes<56> cd;  // C followed by D
  for (int i = 0; i < 56; ++i) cd[i] = key_bits[kPc1[i]];
  for (int round = 0; round < 16; ++round) {
    int places = kShiftTwice[round] ? 2 : 1;
    DesRotateLeft(cd.data(), places);
    DesRotateLeft(cd.data() + 28, places);
    for (int i = 0; i < 48; ++i) subkeys[round][i] = cd[kPc2[i]];
  }
}

static void DesPermute(uint8_t bits[64], const uint8_t table[64]) {
  SecretBytes<64> copy;
  memcpy(copy.data(), bits, copy.size());
  for (int i = 0; i < 64; ++i) bits[i] = copy[table[i]];
}

// f(R, K): E expansion, XOR with the subkey, the eight S-boxes, then P.
static void DesRoundF(const uint8_t r[32], const uint8_t subkey[48], uint8_t f[32],
                      uint8_t sbox_out[32]) {
  SecretBytes<48> x;
  for (int i = 0; i < 48; ++i) x[i] = r[kExpansion[i]] ^ subkey[i];
  for (int j = 0; j < 8; ++j) {
    const uint8_t *b = x.data() + 6 * j;
    int index = b[0] * 32 + b[5] * 16 + b[1] * 8 + b[2] * 4 + b[3] * 2 + b[4];
    memcpy(sbox_out + 4 * j, kNibbleBits[kSbox[j][index]], 4);
  }
  for (int i = 0; i < 32; ++i) f[i] = sbox_out[kP[i]];
}

// The sixteen rounds over the permuted input; reverse takes the subkeys from 16 down to 1.
// Leaves the pre-output R16 followed by L16 in work->output.
static void DesRounds(DesWork *work, bool reverse) {
  uint8_t *l = work->output;
  uint8_t *r = work->output + 32;
  memcpy(work->output, work->data, 64);
  for (int round = 0; round < 16; ++round) {
    const uint8_t *subkey = work->subkeys[reverse ? 15 - round : round];
    memcpy(work->right, r, 32);
    DesRoundF(work->right, subkey, work->f, work->sbox_out);
    for (int i = 0; i < 32; ++i) r[i] = l[i] ^ work->f[i];
    memcpy(l, work->right, 32);
  }
  memcpy(work->right, r, 32);
  memcpy(r, l, 32);
  memcpy(l, work->right, 32);
}

static void DesEncryptRounds(DesWork *work) {
  DesRounds(work, false);
}

static void DesDecryptRounds(DesWork *work) {
  DesRounds(work, true);
}

// One block through DES. The working area holds the key's bits and subkeys.
static void DesCryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[8], bool decrypt) {
  SecretValue<DesWork> area;
  DesWork *work = &area.value;
  DesBytesToBits(in, work->data);
  DesBytesToBits(key, work->key);
  DesKeySchedule(work->key, work->subkeys);
  DesPermute(work->data, kIp);
  if (decrypt) {
    DesDecryptRounds(work);
  } else {
    DesEncryptRounds(work);
  }
  DesPermute(work->output, kIpInverse);
  DesBitsToBytes(work->output, out);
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
    DesCryptBlock(s, s, key, false);
  }
  if (single_des != 0) return;
  DesCryptBlock(s, s, key + 8, true);
  DesCryptBlock(s, s, key, false);
}

int32_t DesMac(const uint8_t *data, int32_t len, uint8_t out[8], const uint8_t key[16],
               uint8_t single_des) {
  if (len < 0 || len > kMacBufferSize) return -1;
  // The data carry PINs.
  SecretBytes<kMacBufferSize> buffer;
  if (len > 0) memcpy(buffer.data(), data, static_cast<size_t>(len));
  SecretBytes<8> s;
  DesMacChain(buffer.data(), len / 8, key, single_des, s.data());
  memcpy(out, s.data(), 4);
  memset(out + 4, 0, 4);
  return 0;
}
