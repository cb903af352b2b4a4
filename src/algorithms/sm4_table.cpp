// The table form: the round transform as four tables of L applied to the S-box, several blocks
// side by side so that their look-ups overlap.
#include <cstring>

#include "algorithms/big_endian.h"
#include "algorithms/sm4_forms.h"

const uint8_t kSM4Sbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

namespace {

constexpr uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The linear transform of the rounds.
constexpr uint32_t LinearL(uint32_t b) {
  return b ^ Rotl(b, 2) ^ Rotl(b, 10) ^ Rotl(b, 18) ^ Rotl(b, 24);
}

// The round transform T as four tables, one per byte position: table[j][v] is L applied to the
// S-box value of v placed in byte j (j = 0 most significant).
struct RoundTables {
  uint32_t t[4][256];
};

constexpr RoundTables MakeRoundTables() {
  RoundTables tables{};
  for (int v = 0; v < 256; ++v) {
    for (int j = 0; j < 4; ++j) {
      tables.t[j][v] = LinearL(static_cast<uint32_t>(kSM4Sbox[v]) << (24 - 8 * j));
    }
  }
  return tables;
}

constexpr RoundTables kRound = MakeRoundTables();

// Blocks processed side by side where the mode allows it.
const int kLanes = 4;

inline uint32_t RoundT(uint32_t x) {
  return kRound.t[0][x >> 24] ^ kRound.t[1][(x >> 16) & 0xff] ^ kRound.t[2][(x >> 8) & 0xff] ^
         kRound.t[3][x & 0xff];
}

// N blocks as words: x[w][b] is word w of block b.
template <int N>
struct Lanes {
  uint32_t x[4][N];
};

template <int N>
inline void LoadLanes(const uint8_t *in, Lanes<N> *s) {
  for (int b = 0; b < N; ++b) {
    for (int w = 0; w < 4; ++w) s->x[w][b] = LoadBE32(in + 16 * b + 4 * w);
  }
}

template <int N>
inline void StoreLanes(const Lanes<N> &s, uint8_t *out) {
  for (int b = 0; b < N; ++b) {
    for (int w = 0; w < 4; ++w) StoreBE32(out + 16 * b + 4 * w, s.x[w][b]);
  }
}

// The 32 rounds over N independent blocks, round by round across the blocks so that their table
// look-ups overlap; ends with the words in output order (X35, X34, X33, X32).
template <int N>
inline void Rounds(Lanes<N> *s, const uint32_t rk[32]) {
  uint32_t(&x)[4][N] = s->x;
#pragma GCC unroll 8
  for (int i = 0; i < 32; i += 4) {
    for (int b = 0; b < N; ++b) x[0][b] ^= RoundT(x[1][b] ^ x[2][b] ^ x[3][b] ^ rk[i]);
    for (int b = 0; b < N; ++b) x[1][b] ^= RoundT(x[2][b] ^ x[3][b] ^ x[0][b] ^ rk[i + 1]);
    for (int b = 0; b < N; ++b) x[2][b] ^= RoundT(x[3][b] ^ x[0][b] ^ x[1][b] ^ rk[i + 2]);
    for (int b = 0; b < N; ++b) x[3][b] ^= RoundT(x[0][b] ^ x[1][b] ^ x[2][b] ^ rk[i + 3]);
  }
  for (int b = 0; b < N; ++b) {
    uint32_t t = x[0][b];
    x[0][b] = x[3][b];
    x[3][b] = t;
    t = x[1][b];
    x[1][b] = x[2][b];
    x[2][b] = t;
  }
}

template <int N>
inline void CryptBlocks(const uint8_t *in, uint8_t *out, const uint32_t rk[32]) {
  Lanes<N> s;
  LoadLanes(in, &s);
  Rounds(&s, rk);
  StoreLanes(s, out);
}

void XorBlock(uint8_t *dst, const uint8_t *src) {
  for (int i = 0; i < 16; ++i) dst[i] ^= src[i];
}

// ECB over whole blocks, several at a time.
void EcbBlocks(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32]) {
  uint32_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) CryptBlocks<kLanes>(in + 16 * i, out + 16 * i, rk);
  for (; i < blocks; ++i) CryptBlocks<1>(in + 16 * i, out + 16 * i, rk);
}

// CBC encryption over whole blocks; chain holds the chaining value in and out.
void CbcEncryptBlocks(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32],
                      uint8_t chain[16]) {
  Lanes<1> s;
  LoadLanes(chain, &s);
  for (uint32_t i = 0; i < blocks; ++i) {
    for (int w = 0; w < 4; ++w) s.x[w][0] ^= LoadBE32(in + 16 * i + 4 * w);
    Rounds(&s, rk);
    StoreLanes(s, out + 16 * i);
  }
  StoreLanes(s, chain);
}

// N cipher blocks of CBC decryption; the input is copied first so that out may be in.
template <int N>
void CbcDecryptLanes(const uint8_t *in, uint8_t *out, const uint32_t rk[32], uint8_t chain[16]) {
  uint8_t cipher[16 * N];
  memcpy(cipher, in, sizeof(cipher));
  CryptBlocks<N>(cipher, out, rk);
  XorBlock(out, chain);
  for (int b = 1; b < N; ++b) XorBlock(out + 16 * b, cipher + 16 * (b - 1));
  memcpy(chain, cipher + 16 * (N - 1), 16);
}

void CbcDecryptBlocks(const uint8_t *in, uint8_t *out, uint32_t blocks, const uint32_t rk[32],
                      uint8_t chain[16]) {
  uint32_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    CbcDecryptLanes<kLanes>(in + 16 * i, out + 16 * i, rk, chain);
  }
  for (; i < blocks; ++i) CbcDecryptLanes<1>(in + 16 * i, out + 16 * i, rk, chain);
}

uint32_t SboxWord(uint32_t a) {
  return static_cast<uint32_t>(kSM4Sbox[a >> 24]) << 24 |
         static_cast<uint32_t>(kSM4Sbox[(a >> 16) & 0xff]) << 16 |
         static_cast<uint32_t>(kSM4Sbox[(a >> 8) & 0xff]) << 8 | kSM4Sbox[a & 0xff];
}

// About 900 bytes of frames below a public routine, and the margin of the forms that leave
// secrets in registers.
const SM4Form kTableForm = {"table",          SboxWord,         nullptr, EcbBlocks,
                            CbcEncryptBlocks, CbcDecryptBlocks, 4096};

}  // namespace

const SM4Form *SM4TableForm() {
  return &kTableForm;
}
