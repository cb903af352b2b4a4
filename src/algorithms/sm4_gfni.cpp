// The constant-time forms of SM4 with GFNI: nothing is looked up. The S-box is GF2P8AFFINEQB's
// map In followed by GF2P8AFFINEINVQB's inverse in AES's field and the map after it, as
// sm4_byte_maps.h derives them.
//
// The words are kept through the rounds in In's linear domain, D = MA on every byte, so that the
// input of a round's inverse is the XOR of three words and a prepared round key, and the round's
// output D(L(S(x))) is a sum of four byte-wise affine maps of the inverse, each moved within its
// word: part k takes byte j of the word from byte j + k. GF2P8AFFINEINVQB gives each part from
// the round's input at once, and byte rotations of the 32-bit lanes move them. The key schedule
// runs the same way with L'.
//
// Registers hold the bytes of the blocks in memory order, so that byte p of a 32-bit lane is byte
// p of a word (0 the most significant), and moving byte j + k to j is a right rotation.
#include "algorithms/sm4_forms.h"

#if defined(__x86_64__)

// GCC 12's 512-bit intrinsics start from an undefined register, which its warnings take for an
// uninitialized variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstring>

#include "algorithms/sm4_byte_maps.h"

#define ZERB_GFNI_AVX2 __attribute__((target("gfni,avx2")))
#define ZERB_GFNI_AVX512 __attribute__((target("gfni,avx2,avx512f,avx512vl,avx512bw")))

namespace {

using namespace sm4_maps;

// ---- The affine maps, at compile time ----

// A byte map and a constant as the affine instructions take them: byte 7 - i of the matrix
// selects the input bits whose sum is output bit i.
struct Affine {
  uint64_t matrix;
  uint8_t constant;
};

constexpr Affine MakeAffine(const ByteMap &m, uint8_t constant) {
  uint64_t matrix = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t row = 0;
    for (int j = 0; j < 8; ++j) {
      if ((m.bit[j] >> i) & 1) row |= uint64_t{1} << j;
    }
    matrix |= row << (8 * (7 - i));
  }
  return {matrix, constant};
}

// Part k of a round's output in the domain, from the inverse: D(from[k](S)).
constexpr Affine RoundPart(const WordMap &l, int k) {
  return MakeAffine(Compose(kIn, Compose(l.from[k], kAfterInverse)),
                    Apply(kIn, Apply(l.from[k], kSm4AffineConst)));
}

constexpr bool SameAffine(const Affine &a, const Affine &b) {
  return a.matrix == b.matrix && a.constant == b.constant;
}

constexpr Affine kSboxIn = MakeAffine(kIn, kInConst);
constexpr Affine kSboxOut = MakeAffine(kAfterInverse, kSm4AffineConst);
constexpr Affine kToDomain = MakeAffine(kIn, 0);
constexpr Affine kFromDomain = MakeAffine(Inverse(kIn), 0);

constexpr Affine kRound0 = RoundPart(kRoundL, 0);
constexpr Affine kRound12 = RoundPart(kRoundL, 1);
constexpr Affine kRound3 = RoundPart(kRoundL, 3);
// L takes the same bits from bytes j + 1 and j + 2 (the rotations by 2 and 10, and by 10 and 18),
// so that parts 1 and 2 are one map.
static_assert(SameAffine(RoundPart(kRoundL, 2), kRound12), "parts 1 and 2 differ");

constexpr Affine kKey0 = RoundPart(kKeyL, 0);
constexpr Affine kKey1 = RoundPart(kKeyL, 1);
constexpr Affine kKey2 = RoundPart(kKeyL, 2);
constexpr Affine kKey3 = RoundPart(kKeyL, 3);

// The key schedule's constants in the layout of the registers: FK as bytes in memory order, and
// each CK as a prepared round key, In applied to its bytes, in its four rotations.
struct alignas(16) KeyConstants {
  uint8_t fk[16];
  uint8_t ck[32][16];
};

constexpr KeyConstants MakeKeyConstants() {
  KeyConstants t{};
  for (int p = 0; p < 16; ++p) t.fk[p] = static_cast<uint8_t>(kSM4Fk[p / 4] >> (24 - 8 * (p % 4)));
  for (int i = 0; i < 32; ++i) {
    for (int q = 0; q < 16; ++q) {
      t.ck[i][q] = Apply(kIn, SM4CkByte(i, (q % 4 + q / 4) % 4)) ^ kInConst;
    }
  }
  return t;
}

constexpr KeyConstants kKeyConstants = MakeKeyConstants();

// ---- Byte shuffles (PSHUFB indices), for two 128-bit halves ----

struct alignas(32) Shuffle {
  uint8_t index[32];
};

// Byte p of each 32-bit lane from byte p + k of the lane.
constexpr Shuffle LaneRotation(int k) {
  Shuffle s{};
  for (int q = 0; q < 32; ++q) s.index[q] = static_cast<uint8_t>(q % 16 / 4 * 4 + (q % 4 + k) % 4);
  return s;
}

constexpr Shuffle kRotate1 = LaneRotation(1);
constexpr Shuffle kRotate2 = LaneRotation(2);
constexpr Shuffle kRotate3 = LaneRotation(3);

// The bytes of each 32-bit lane in the other order.
constexpr Shuffle ByteSwapWords() {
  Shuffle s{};
  for (int q = 0; q < 32; ++q) s.index[q] = static_cast<uint8_t>(q % 16 / 4 * 4 + 3 - q % 4);
  return s;
}

constexpr Shuffle kSwapWords = ByteSwapWords();

// Zeros a local array of the working routines so that the compiler keeps the stores.
inline void WipeLocal(void *p, size_t n) {
  memset(p, 0, n);
  __asm__ volatile("" : : "r"(p) : "memory");
}

// ---- 128-bit loads and stores, shared ----

ZERB_GFNI_AVX2 inline __m128i Load128(const void *p) {
  return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

ZERB_GFNI_AVX2 inline void Store128(void *p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

ZERB_GFNI_AVX2 inline __m128i Shuffle128(__m128i v, const Shuffle &s) {
  return _mm_shuffle_epi8(v, Load128(s.index));
}

// ---- Single words in 128-bit registers ----
//
// Where one block goes through the rounds alone, a register holds one word in its four rotations:
// lane q the word with byte j + q in byte j. A rotation of the word is then one of the lanes, which
// PSHUFD moves on more of the processor's units than a rotation within the lanes.

// Word w of a block (bytes in memory order) in its rotations.
constexpr Shuffle WordRotations(int w) {
  Shuffle s{};
  for (int q = 0; q < 32; ++q) s.index[q] = static_cast<uint8_t>(4 * w + (q % 4 + q % 16 / 4) % 4);
  return s;
}

constexpr Shuffle kWordRotations[4] = {WordRotations(0), WordRotations(1), WordRotations(2),
                                       WordRotations(3)};

template <int w>
ZERB_GFNI_AVX2 inline __m128i Rotations(__m128i block) {
  return Shuffle128(block, kWordRotations[w]);
}

// The word in its rotations rotated by k bytes: lane q from lane q + k.
template <int k>
ZERB_GFNI_AVX2 inline __m128i RotateLanes(__m128i v) {
  return _mm_shuffle_epi32(v, k % 4 | (k + 1) % 4 << 2 | (k + 2) % 4 << 4 | (k + 3) % 4 << 6);
}

// One block from the words X35, X34, X33, X32 of the rounds, each in its rotations.
ZERB_GFNI_AVX2 inline __m128i GatherBlock(const __m128i x[4]) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(x[3], x[2]), _mm_unpacklo_epi32(x[1], x[0]));
}

// The byte maps, rotations and sums of single words, which both instruction sets take from here.
namespace single {

template <const Affine &A>
ZERB_GFNI_AVX2 inline __m128i Map(__m128i v) {
  return _mm_gf2p8affine_epi64_epi8(v, _mm_set1_epi64x(static_cast<long long>(A.matrix)),
                                    A.constant);
}

template <const Affine &A>
ZERB_GFNI_AVX2 inline __m128i MapInverse(__m128i v) {
  return _mm_gf2p8affineinv_epi64_epi8(v, _mm_set1_epi64x(static_cast<long long>(A.matrix)),
                                       A.constant);
}

template <int k>
ZERB_GFNI_AVX2 inline __m128i Rot(__m128i v) {
  return RotateLanes<k>(v);
}

ZERB_GFNI_AVX2 inline __m128i Xor(__m128i a, __m128i b) {
  return _mm_xor_si128(a, b);
}

}  // namespace single

// ---- The rounds ----
//
// Round<P0, P1, P2, P3, i>(x, in, next_key) is one round on the four words x, x[i % 4] the oldest,
// from its input in (the XOR of the other three and the round key, prepared); P0 to P3 are the
// parts of the round's linear map. The oldest word becomes the new one, and in the input of the
// next round, whose key is next_key. Single words take the shortest path from one input to the
// next: the parts that need a rotation come in last, and the other terms of the next input are
// summed while the rotations run. Several blocks side by side take the fewest instructions.

// ---- GFNI with AVX2: eight blocks to a register ----

namespace avx2 {

#define ZERB_SM4_TARGET ZERB_GFNI_AVX2

using V = __m256i;

using single::Map;
using single::MapInverse;
using single::Rot;
using single::Xor;

template <const Affine &A>
ZERB_SM4_TARGET inline __m256i Map(__m256i v) {
  return _mm256_gf2p8affine_epi64_epi8(v, _mm256_set1_epi64x(static_cast<long long>(A.matrix)),
                                       A.constant);
}

template <const Affine &A>
ZERB_SM4_TARGET inline __m256i MapInverse(__m256i v) {
  return _mm256_gf2p8affineinv_epi64_epi8(v, _mm256_set1_epi64x(static_cast<long long>(A.matrix)),
                                          A.constant);
}

constexpr const Shuffle *kRotations[4] = {nullptr, &kRotate1, &kRotate2, &kRotate3};

template <int k>
ZERB_SM4_TARGET inline __m256i Rot(__m256i v) {
  return _mm256_shuffle_epi8(
      v, _mm256_load_si256(reinterpret_cast<const __m256i *>(kRotations[k]->index)));
}

ZERB_SM4_TARGET inline __m256i Xor(__m256i a, __m256i b) {
  return _mm256_xor_si256(a, b);
}

// Keeps the compiler from regrouping a sum whose order is chosen for latency.
ZERB_SM4_TARGET inline __m128i Settled(__m128i v) {
  __asm__("" : "+x"(v));
  return v;
}

template <const Affine &P0, const Affine &P1, const Affine &P2, const Affine &P3, int i>
ZERB_SM4_TARGET inline void Round(__m128i x[4], __m128i &in, __m128i next_key) {
  const __m128i r1 = Rot<1>(MapInverse<P1>(in));
  const __m128i r2 = Rot<2>(MapInverse<P2>(in));
  const __m128i r3 = Rot<3>(MapInverse<P3>(in));
  const __m128i g0 = MapInverse<P0>(in);
  const __m128i known =
      Settled(Xor(Settled(Xor(Xor(x[i % 4], x[(i + 2) % 4]), next_key)), x[(i + 3) % 4]));
  const __m128i pair = Settled(Xor(r1, r2));
  in = Xor(pair, Settled(Xor(r3, Settled(Xor(g0, known)))));
  x[i % 4] = Xor(pair, Settled(Xor(r3, Settled(Xor(g0, x[i % 4])))));
}

template <const Affine &P0, const Affine &P1, const Affine &P2, const Affine &P3, int i>
ZERB_SM4_TARGET inline void Round(V x[4], V &in, V next_key) {
  const V parts = Xor(Xor(MapInverse<P0>(in), Rot<1>(MapInverse<P1>(in))),
                      Xor(Rot<2>(MapInverse<P2>(in)), Rot<3>(MapInverse<P3>(in))));
  x[i % 4] = Xor(x[i % 4], parts);
  in = Xor(Xor(x[(i + 2) % 4], x[(i + 3) % 4]), Xor(x[i % 4], next_key));
}

// A word in every lane.
ZERB_SM4_TARGET inline V Splat(uint32_t w) {
  return _mm256_set1_epi32(static_cast<int>(w));
}

ZERB_SM4_TARGET inline V UnpackLo32(V a, V b) {
  return _mm256_unpacklo_epi32(a, b);
}

ZERB_SM4_TARGET inline V UnpackHi32(V a, V b) {
  return _mm256_unpackhi_epi32(a, b);
}

ZERB_SM4_TARGET inline V UnpackLo64(V a, V b) {
  return _mm256_unpacklo_epi64(a, b);
}

ZERB_SM4_TARGET inline V UnpackHi64(V a, V b) {
  return _mm256_unpackhi_epi64(a, b);
}

// The first count blocks of a register at base + offset (count at most two), the rest zero;
// nothing is read when count is 0.
ZERB_SM4_TARGET inline V LoadBlocks(const uint8_t *base, size_t offset, uint32_t count) {
  if (count >= 2) return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + offset));
  if (count == 1) return _mm256_zextsi128_si256(Load128(base + offset));
  return _mm256_setzero_si256();
}

ZERB_SM4_TARGET inline void StoreBlocks(uint8_t *base, size_t offset, V v, uint32_t count) {
  if (count >= 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(base + offset), v);
  } else if (count == 1) {
    Store128(base + offset, _mm256_castsi256_si128(v));
  }
}

// The blocks one before those of the register: the chaining value, then all but its last.
ZERB_SM4_TARGET inline V WithChainBelow(V blocks, __m128i chain) {
  return _mm256_permute2x128_si256(_mm256_castsi128_si256(chain), blocks, 0x20);
}

// Leaves no secret in the vector registers, where a later call bound lazily would save them.
ZERB_SM4_TARGET inline void ClearRegisters() {
  _mm256_zeroall();
}

#include "algorithms/sm4_gfni_lanes.inc"

#undef ZERB_SM4_TARGET

}  // namespace avx2

// ---- GFNI with AVX-512: sixteen blocks to a register ----

namespace avx512 {

#define ZERB_SM4_TARGET ZERB_GFNI_AVX512

using V = __m512i;

using single::Map;
using single::MapInverse;
using single::Rot;
using single::Xor;

template <const Affine &A>
ZERB_SM4_TARGET inline __m512i Map(__m512i v) {
  return _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64(static_cast<long long>(A.matrix)),
                                       A.constant);
}

template <const Affine &A>
ZERB_SM4_TARGET inline __m512i MapInverse(__m512i v) {
  return _mm512_gf2p8affineinv_epi64_epi8(v, _mm512_set1_epi64(static_cast<long long>(A.matrix)),
                                          A.constant);
}

template <int k>
ZERB_SM4_TARGET inline __m512i Rot(__m512i v) {
  return _mm512_ror_epi32(v, 8 * k);
}

ZERB_SM4_TARGET inline __m512i Xor(__m512i a, __m512i b) {
  return _mm512_xor_si512(a, b);
}

ZERB_SM4_TARGET inline __m128i Xor3(__m128i a, __m128i b, __m128i c) {
  return _mm_ternarylogic_epi32(a, b, c, 0x96);
}

ZERB_SM4_TARGET inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi32(a, b, c, 0x96);
}

// VPTERNLOGD takes its first operand, where its result goes, a cycle later than the others: the
// sum that comes in last goes there.
template <const Affine &P0, const Affine &P1, const Affine &P2, const Affine &P3, int i>
ZERB_SM4_TARGET inline void Round(__m128i x[4], __m128i &in, __m128i next_key) {
  const __m128i r1 = Rot<1>(MapInverse<P1>(in));
  const __m128i r2 = Rot<2>(MapInverse<P2>(in));
  const __m128i r3 = Rot<3>(MapInverse<P3>(in));
  const __m128i g0 = MapInverse<P0>(in);
  const __m128i known = Xor(Xor3(x[i % 4], x[(i + 2) % 4], next_key), x[(i + 3) % 4]);
  const __m128i pair = Xor(r1, r2);
  in = Xor3(pair, r3, Xor(g0, known));
  x[i % 4] = Xor3(pair, r3, Xor(g0, x[i % 4]));
}

template <const Affine &P0, const Affine &P1, const Affine &P2, const Affine &P3, int i>
ZERB_SM4_TARGET inline void Round(V x[4], V &in, V next_key) {
  const V known = Xor3(x[(i + 2) % 4], x[(i + 3) % 4], next_key);
  const V near = Xor(x[i % 4], MapInverse<P0>(in));
  const V rotated =
      Xor3(Rot<1>(MapInverse<P1>(in)), Rot<2>(MapInverse<P2>(in)), Rot<3>(MapInverse<P3>(in)));
  in = Xor3(near, rotated, known);
  x[i % 4] = Xor(near, rotated);
}

// A word in every lane.
ZERB_SM4_TARGET inline V Splat(uint32_t w) {
  return _mm512_set1_epi32(static_cast<int>(w));
}

ZERB_SM4_TARGET inline V UnpackLo32(V a, V b) {
  return _mm512_unpacklo_epi32(a, b);
}

ZERB_SM4_TARGET inline V UnpackHi32(V a, V b) {
  return _mm512_unpackhi_epi32(a, b);
}

ZERB_SM4_TARGET inline V UnpackLo64(V a, V b) {
  return _mm512_unpacklo_epi64(a, b);
}

ZERB_SM4_TARGET inline V UnpackHi64(V a, V b) {
  return _mm512_unpackhi_epi64(a, b);
}

// The 32-bit lanes of the first count blocks (count at most four).
ZERB_SM4_TARGET inline __mmask16 BlockMask(uint32_t count) {
  return static_cast<__mmask16>((1u << (4 * count)) - 1);
}

// The first count blocks of a register at base + offset (count at most four), the rest zero; the
// masked load does not touch the memory of the others.
ZERB_SM4_TARGET inline V LoadBlocks(const uint8_t *base, size_t offset, uint32_t count) {
  if (count >= 4) return _mm512_loadu_si512(base + offset);
  if (count == 0) return _mm512_setzero_si512();
  return _mm512_maskz_loadu_epi32(BlockMask(count), base + offset);
}

ZERB_SM4_TARGET inline void StoreBlocks(uint8_t *base, size_t offset, V v, uint32_t count) {
  if (count >= 4) {
    _mm512_storeu_si512(base + offset, v);
  } else if (count > 0) {
    _mm512_mask_storeu_epi32(base + offset, BlockMask(count), v);
  }
}

// The blocks one before those of the register: the chaining value, then all but its last.
ZERB_SM4_TARGET inline V WithChainBelow(V blocks, __m128i chain) {
  return _mm512_alignr_epi32(blocks, _mm512_inserti32x4(_mm512_setzero_si512(), chain, 3), 12);
}

// Leaves no secret in the vector registers, where a later call bound lazily would save them:
// VZEROALL clears the first sixteen, the others one by one.
ZERB_SM4_TARGET inline void ClearRegisters() {
  _mm256_zeroall();
  __asm__ volatile(
      "vpxord %%xmm16, %%xmm16, %%xmm16\n\tvpxord %%xmm17, %%xmm17, %%xmm17\n\t"
      "vpxord %%xmm18, %%xmm18, %%xmm18\n\tvpxord %%xmm19, %%xmm19, %%xmm19\n\t"
      "vpxord %%xmm20, %%xmm20, %%xmm20\n\tvpxord %%xmm21, %%xmm21, %%xmm21\n\t"
      "vpxord %%xmm22, %%xmm22, %%xmm22\n\tvpxord %%xmm23, %%xmm23, %%xmm23\n\t"
      "vpxord %%xmm24, %%xmm24, %%xmm24\n\tvpxord %%xmm25, %%xmm25, %%xmm25\n\t"
      "vpxord %%xmm26, %%xmm26, %%xmm26\n\tvpxord %%xmm27, %%xmm27, %%xmm27\n\t"
      "vpxord %%xmm28, %%xmm28, %%xmm28\n\tvpxord %%xmm29, %%xmm29, %%xmm29\n\t"
      "vpxord %%xmm30, %%xmm30, %%xmm30\n\tvpxord %%xmm31, %%xmm31, %%xmm31"
      :
      :
      : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25",
        "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

#include "algorithms/sm4_gfni_lanes.inc"

#undef ZERB_SM4_TARGET

}  // namespace avx512

// Below a public routine: the frames of the working routines, at most 3 KB with the spills of the
// registers of a chunk of 64 blocks, and a margin; the registers hold no secret after a call.
constexpr size_t kGfniWorkingStack = 3584;

const SM4Form kGfniAvx2Form = {"GFNI-AVX2",      avx2::SboxWord,         avx2::ExpandKey,
                               avx2::EcbBlocks,  avx2::CbcEncryptBlocks, avx2::CbcDecryptBlocks,
                               kGfniWorkingStack};
const SM4Form kGfniAvx512Form = {
    "GFNI-AVX512",     avx512::SboxWord,         avx512::ExpandKey,
    avx512::EcbBlocks, avx512::CbcEncryptBlocks, avx512::CbcDecryptBlocks,
    kGfniWorkingStack};

}  // namespace

const SM4Form *SM4GfniAvx2Form() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("gfni") || !__builtin_cpu_supports("avx2")) return nullptr;
  return &kGfniAvx2Form;
}

const SM4Form *SM4GfniAvx512Form() {
  if (SM4GfniAvx2Form() == nullptr) return nullptr;
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl") ||
      !__builtin_cpu_supports("avx512bw")) {
    return nullptr;
  }
  return &kGfniAvx512Form;
}

#else

const SM4Form *SM4GfniAvx2Form() {
  return nullptr;
}

const SM4Form *SM4GfniAvx512Form() {
  return nullptr;
}

#endif
