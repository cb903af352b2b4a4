// The SM3 compression with the message expansion in vector registers and the rounds in general
// registers. Each round's critical path runs from E through SS1 and TT2 to the next E = P0(TT2);
// everything else is kept off it:
// - the expansion makes four words at a time with AVX-512 VL's rotations and three-way XORs,
//   three groups of four rounds ahead of the rounds that need them, and leaves W and W' in a
//   frame of the call that the rounds read;
// - BMI2's RORX rotates without a copy;
// - GG of the next round is made alongside P0: with E' = u ^ r17 (u = x ^ x<<<9, r17 = x<<<17),
//   GG1(E', F', G') = G' ^ (r17 & k) ^ (u & k), k = F' ^ G', needs u one step before E' itself.
//   The rounds from 16 on are written in assembly so that the compiler neither folds this back into
//   (E' & k) nor moves the additions of SS1 and TT2 onto the critical path.
#include "algorithms/sm3_forms.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define ZERB_SM3_VECTOR __attribute__((target("avx512f,avx512vl,bmi,bmi2")))

namespace {

using V = __m128i;

ZERB_SM3_VECTOR inline uint32_t Rotl(uint32_t x, int n) {
  return (x << (n & 31)) | (x >> ((32 - n) & 31));
}

// Keeps the compiler from reassociating a sum through x.
ZERB_SM3_VECTOR inline uint32_t Opaque(uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}

template <int n>
ZERB_SM3_VECTOR inline V RotlV(V x) {
  return _mm_rol_epi32(x, n);
}

ZERB_SM3_VECTOR inline V Xor3(V a, V b, V c) {
  return _mm_ternarylogic_epi32(a, b, c, 0x96);
}

// Four message words from 16 bytes of the block, each read most significant byte first.
ZERB_SM3_VECTOR inline V LoadWords(const uint8_t *p) {
  const V swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const V *>(p)), swap);
}

// W[j..j+3] from m0 = W[j-16..j-13], m1 = W[j-12..j-9], m2 = W[j-8..j-5] and m3 = W[j-4..j-1].
// W[j+3] needs W[j]: its lane first goes without rotl(W[j], 15) inside P1, and since P1 is
// linear, P1(rotl(W[j], 15)) = W[j]<<<15 ^ W[j]<<<30 ^ W[j]<<<6 is added afterwards.
ZERB_SM3_VECTOR inline V Expand(V m0, V m1, V m2, V m3) {
  const V w9 = _mm_alignr_epi8(m2, m1, 12);   // W[j-9..j-6]
  const V w3 = _mm_srli_si128(m3, 4);         // W[j-3..j-1], 0
  const V w13 = _mm_alignr_epi8(m1, m0, 12);  // W[j-13..j-10]
  const V w6 = _mm_alignr_epi8(m3, m2, 8);    // W[j-6..j-3]
  const V x = Xor3(m0, w9, RotlV<15>(w3));
  const V y = Xor3(Xor3(x, RotlV<15>(x), RotlV<23>(x)), RotlV<7>(w13), w6);
  const V wj = _mm_slli_si128(y, 12);  // 0, 0, 0, W[j]
  return _mm_xor_si128(y, Xor3(RotlV<15>(wj), RotlV<30>(wj), RotlV<6>(wj)));
}

// The words one block's rounds read: W[0..67], W'[0..63] and the rotated round constants.
struct Frame {
  alignas(16) uint32_t w[68];
  alignas(16) uint32_t wp[64];
  alignas(16) uint32_t t[64];
};

// The chaining words as the rounds rename them, and GG of the coming round.
struct Words {
  uint32_t a, b, c, d, e, f, g, h, gg;
};

// Round j < 16 (FF and GG as XOR). The new A lands in D and the new E in H; B and F are rotated in
// place. gg receives GG of round j + 1, in the form of round 16 when j is 15.
ZERB_SM3_VECTOR inline void EarlyRound(uint32_t a, uint32_t &b, uint32_t c, uint32_t &d, uint32_t e,
                                       uint32_t &f, uint32_t &h, uint32_t &gg, const Frame &fr,
                                       int j) {
  const uint32_t a12 = Rotl(a, 12);
  const uint32_t ss1 = Rotl(Opaque(a12 + fr.t[j]) + e, 7);
  d += fr.wp[j] + (a ^ b ^ c) + (ss1 ^ a12);
  const uint32_t x = h + fr.w[j] + gg + ss1;
  b = Rotl(b, 9);
  f = Rotl(f, 19);
  h = x ^ Rotl(x, 9) ^ Rotl(x, 17);
  gg = j == 15 ? ((e ^ f) & h) ^ f : e ^ f ^ h;
}

// Round j >= 16 (FF as majority, GG as choice), with the same renaming; gg holds GG of this round
// and receives that of the next.
ZERB_SM3_VECTOR inline void LateRound(uint32_t a, uint32_t &b, uint32_t c, uint32_t &d, uint32_t e,
                                      uint32_t &f, uint32_t &h, uint32_t &gg, const Frame &fr,
                                      int j) {
  uint32_t a12, s, t1, t2;
  __asm__(
      // SS1 = ((A <<< 12) + T'j + E) <<< 7, the constant added first
      "rorx $20, %[a], %[a12]\n\t"
      "mov %[t], %[s]\n\t"
      "add %[a12], %[s]\n\t"
      "add %[e], %[s]\n\t"
      "rorx $25, %[s], %[s]\n\t"
      // TT2 = H + Wj + GG + SS1, SS1 last
      "add %[w], %[h]\n\t"
      "add %[gg], %[h]\n\t"
      "add %[s], %[h]\n\t"
      // TT1 = D + W'j + FF + (SS1 ^ (A <<< 12)), FF = (A & (B | C)) | (B & C)
      "mov %[b], %[t1]\n\t"
      "or %[c], %[t1]\n\t"
      "and %[a], %[t1]\n\t"
      "mov %[b], %[t2]\n\t"
      "and %[c], %[t2]\n\t"
      "or %[t2], %[t1]\n\t"
      "add %[wp], %[d]\n\t"
      "add %[t1], %[d]\n\t"
      "xor %[s], %[a12]\n\t"
      "add %[a12], %[d]\n\t"
      // B <<<= 9, F <<<= 19
      "rorx $23, %[b], %[b]\n\t"
      "rorx $13, %[f], %[f]\n\t"
      // u = TT2 ^ TT2 <<< 9, r17 = TT2 <<< 17, k = E ^ F
      "rorx $23, %[h], %[a12]\n\t"
      "xor %[h], %[a12]\n\t"
      "rorx $15, %[h], %[s]\n\t"
      "mov %[e], %[t1]\n\t"
      "xor %[f], %[t1]\n\t"
      // next GG = F ^ (r17 & k) ^ (u & k); E' = u ^ r17 into H
      "mov %[s], %[gg]\n\t"
      "and %[t1], %[gg]\n\t"
      "xor %[f], %[gg]\n\t"
      "and %[a12], %[t1]\n\t"
      "xor %[t1], %[gg]\n\t"
      "mov %[a12], %[h]\n\t"
      "xor %[s], %[h]\n\t"
      : [a12] "=&r"(a12), [s] "=&r"(s), [t1] "=&r"(t1), [t2] "=&r"(t2), [b] "+r"(b), [d] "+r"(d),
        [f] "+r"(f), [h] "+r"(h), [gg] "+r"(gg)
      : [a] "r"(a), [c] "r"(c), [e] "r"(e), [w] "m"(fr.w[j]), [wp] "m"(fr.wp[j]), [t] "m"(fr.t[j])
      : "cc");
}

// Rounds j to j+3; the words come back to their names after four renamings.
template <bool late>
ZERB_SM3_VECTOR inline void FourRounds(Words &s, const Frame &fr, int j) {
  if (late) {
    LateRound(s.a, s.b, s.c, s.d, s.e, s.f, s.h, s.gg, fr, j);
    LateRound(s.d, s.a, s.b, s.c, s.h, s.e, s.g, s.gg, fr, j + 1);
    LateRound(s.c, s.d, s.a, s.b, s.g, s.h, s.f, s.gg, fr, j + 2);
    LateRound(s.b, s.c, s.d, s.a, s.f, s.g, s.e, s.gg, fr, j + 3);
  } else {
    EarlyRound(s.a, s.b, s.c, s.d, s.e, s.f, s.h, s.gg, fr, j);
    EarlyRound(s.d, s.a, s.b, s.c, s.h, s.e, s.g, s.gg, fr, j + 1);
    EarlyRound(s.c, s.d, s.a, s.b, s.g, s.h, s.f, s.gg, fr, j + 2);
    EarlyRound(s.b, s.c, s.d, s.a, s.f, s.g, s.e, s.gg, fr, j + 3);
  }
}

ZERB_SM3_VECTOR inline void StoreGroup(uint32_t *p, V v) {
  _mm_store_si128(reinterpret_cast<V *>(p), v);
}

// One block. Group k of the words, W[4k..4k+3], is made before rounds 4k-16..4k-13, and W' of
// group k-1 with it.
ZERB_SM3_VECTOR inline void Block(Words &s, Frame &fr, const uint8_t *data) {
  V m[4];
  for (int k = 0; k < 4; ++k) {
    m[k] = LoadWords(data + 16 * k);
    StoreGroup(fr.w + 4 * k, m[k]);
  }
  for (int k = 0; k < 3; ++k) StoreGroup(fr.wp + 4 * k, _mm_xor_si128(m[k], m[k + 1]));
  s.gg = s.e ^ s.f ^ s.g;
#pragma GCC unroll 16
  for (int group = 0; group < 16; ++group) {
    const int k = group + 4;
    if (k <= 16) {
      const V n = Expand(m[k % 4], m[(k + 1) % 4], m[(k + 2) % 4], m[(k + 3) % 4]);
      StoreGroup(fr.wp + 4 * (k - 1), _mm_xor_si128(m[(k + 3) % 4], n));
      StoreGroup(fr.w + 4 * k, n);
      m[k % 4] = n;
    }
    // The rounds read the words back from the frame rather than out of the vector registers.
    __asm__ volatile("" ::: "memory");
    if (group < 4) {
      FourRounds<false>(s, fr, 4 * group);
    } else {
      FourRounds<true>(s, fr, 4 * group);
    }
  }
}

ZERB_SM3_VECTOR void VectorBlocks(uint32_t state[8], const uint32_t tr[64], const uint8_t *data,
                                  size_t count) {
  Frame fr;
  memcpy(fr.t, tr, sizeof fr.t);
  Words s = {state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7], 0};
  for (; count > 0; --count, data += 64) {
    const Words in = s;
    Block(s, fr, data);
    s.a ^= in.a;
    s.b ^= in.b;
    s.c ^= in.c;
    s.d ^= in.d;
    s.e ^= in.e;
    s.f ^= in.f;
    s.g ^= in.g;
    s.h ^= in.h;
  }
  const uint32_t out[8] = {s.a, s.b, s.c, s.d, s.e, s.f, s.g, s.h};
  memcpy(state, out, sizeof out);
}

const SM3Form kVectorForm = {"AVX-512", VectorBlocks};

}  // namespace

const SM3Form *SM3VectorForm() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl")) return nullptr;
  if (!__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2")) return nullptr;
  return &kVectorForm;
}

#else

const SM3Form *SM3VectorForm() {
  return nullptr;
}

#endif
