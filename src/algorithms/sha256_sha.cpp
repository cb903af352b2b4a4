// The SHA-256 compression through the processor's SHA-256 instructions. SHA256RNDS2 runs two
// rounds on the working words held as {A, B, E, F} and {C, D, G, H} (A and C in the high lanes)
// with the two message words plus constants in the low half of its third operand; the two
// halves trade places every two rounds. SHA256MSG1 and SHA256MSG2 make four schedule words at a
// time from the four before them. The state stays in registers from one block to the next.
#include "algorithms/sha256_forms.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define ZERB_SHA __attribute__((target("sha,ssse3")))

namespace {

using V = __m128i;

ZERB_SHA inline V Load(const void *p) {
  return _mm_loadu_si128(static_cast<const V *>(p));
}

// Four message words from 16 bytes of the block, each read most significant byte first.
ZERB_SHA inline V LoadWords(const uint8_t *p) {
  const V swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(Load(p), swap);
}

// W[i..i+3] from m0 = W[i-16..i-13], m1 = W[i-12..i-9], m2 = W[i-8..i-5] and m3 = W[i-4..i-1].
ZERB_SHA inline V Schedule(V m0, V m1, V m2, V m3) {
  const V partial = _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4));
  return _mm_sha256msg2_epu32(partial, m3);
}

// Rounds i to i+3 with the message words m = W[i..i+3]. The first two rounds leave the new
// {A, B, E, F} in cdgh, whose old words are no longer needed, and the old {A, B, E, F} is the new
// {C, D, G, H}; the next two put the words back where they were.
ZERB_SHA inline void FourRounds(V &abef, V &cdgh, V m, int i) {
  const V wk = _mm_add_epi32(m, Load(kSha256K + i));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

ZERB_SHA void ShaBlocks(uint32_t state[8], const uint8_t *data, size_t count) {
  // state[0..3] = A..D and state[4..7] = E..H, lowest lane first.
  const V dcba = _mm_shuffle_epi32(Load(state), 0x1B);
  const V hgfe = _mm_shuffle_epi32(Load(state + 4), 0x1B);
  V abef = _mm_unpackhi_epi64(hgfe, dcba);
  V cdgh = _mm_unpacklo_epi64(hgfe, dcba);

  for (size_t b = 0; b < count; ++b, data += 64) {
    const V abef_in = abef;
    const V cdgh_in = cdgh;
    V m[4];
    for (int g = 0; g < 4; ++g) {
      m[g] = LoadWords(data + 16 * g);
      FourRounds(abef, cdgh, m[g], 4 * g);
    }
#pragma GCC unroll 12
    for (int g = 4; g < 16; ++g) {
      m[g % 4] = Schedule(m[g % 4], m[(g + 1) % 4], m[(g + 2) % 4], m[(g + 3) % 4]);
      FourRounds(abef, cdgh, m[g % 4], 4 * g);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  const V ab_ef = _mm_shuffle_epi32(abef, 0x1B);  // A, B, E, F, lowest lane first
  const V cd_gh = _mm_shuffle_epi32(cdgh, 0x1B);  // C, D, G, H
  _mm_storeu_si128(reinterpret_cast<V *>(state), _mm_unpacklo_epi64(ab_ef, cd_gh));
  _mm_storeu_si128(reinterpret_cast<V *>(state + 4), _mm_unpackhi_epi64(ab_ef, cd_gh));
}

const Sha256Form kShaForm = {"SHA-NI", ShaBlocks};

}  // namespace

const Sha256Form *Sha256ShaForm() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sha") || !__builtin_cpu_supports("ssse3")) return nullptr;
  return &kShaForm;
}

#else

const Sha256Form *Sha256ShaForm() {
  return nullptr;
}

#endif
