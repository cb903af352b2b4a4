// The constant-time forms of SM4 on x86-64: no table is indexed by a secret. The S-box goes
// through the AES instruction's SubBytes between two affine maps, and every other byte map
// through 16-entry nibble look-ups in registers (PSHUFB). SubBytes is B(I'(w)) + 0x63, with
// B = w + w<<<1 + w<<<2 + w<<<3 + w<<<4 and I' the inverse in AES's field, so that with the maps
// of sm4_byte_maps.h S(x) = Out(SubBytes(In(x))), Out(w) = A M^-1 B^-1 (w + 0x63) + 0xD3.
//
// The blocks' words are kept through the rounds in In's linear domain, N = MA applied to every
// byte, so that the AES input of a round is the XOR of three words and a prepared round key. The
// round's output, N(L(S(x))), is a sum of four byte-wise maps of the SubBytes output, each moved
// within its word: a nibble look-up pair and a shuffle each, the look-ups of two of them shared.
#include "algorithms/sm4_forms.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>

#include "algorithms/sm4_byte_maps.h"

#define ZERB_AESNI __attribute__((target("aes,ssse3")))
#define ZERB_VAES __attribute__((target("aes,ssse3,vaes,avx2")))

namespace {

// ---- The byte maps, at compile time ----

using namespace sm4_maps;

constexpr uint8_t kAesAffineTaps = 0x1F;  // B: rotations by 0 to 4
constexpr uint8_t kAesAffineConst = 0x63;

constexpr ByteMap kOut = Compose(kAfterInverse, Inverse(Circulant(kAesAffineTaps)));
constexpr uint8_t kOutConst = Apply(kOut, kAesAffineConst) ^ kSm4AffineConst;

// A byte map with a constant as two 16-entry look-ups: the low nibble's entry (with the constant)
// XOR the high nibble's.
struct alignas(16) Nibbles {
  uint8_t lo[16];
  uint8_t hi[16];
};

constexpr Nibbles MakeNibbles(const ByteMap &m, uint8_t constant) {
  Nibbles t{};
  for (unsigned n = 0; n < 16; ++n) {
    t.lo[n] = Apply(m, n) ^ constant;
    t.hi[n] = Apply(m, n << 4);
  }
  return t;
}

// The round's output maps from the SubBytes output: N(from[k](Out(w))).
struct RoundNibbles {
  Nibbles part[4];
};

constexpr RoundNibbles MakeRoundNibbles() {
  RoundNibbles t{};
  for (int k = 0; k < 4; ++k) {
    const ByteMap m = Compose(kIn, Compose(kRoundL.from[k], kOut));
    t.part[k] = MakeNibbles(m, Apply(kIn, Apply(kRoundL.from[k], kOutConst)));
  }
  return t;
}

constexpr Nibbles kSboxIn = MakeNibbles(kIn, kInConst);
constexpr Nibbles kSboxOut = MakeNibbles(kOut, kOutConst);
constexpr Nibbles kToDomain = MakeNibbles(kIn, 0);
constexpr Nibbles kFromDomain = MakeNibbles(Inverse(kIn), 0);
constexpr RoundNibbles kRoundOut = MakeRoundNibbles();

constexpr bool SameNibbles(const Nibbles &a, const Nibbles &b) {
  for (int n = 0; n < 16; ++n) {
    if (a.lo[n] != b.lo[n] || a.hi[n] != b.hi[n]) return false;
  }
  return true;
}

// L takes the same bits from bytes j + 1 and j + 2 (the rotations by 2 and 10, and by 10 and 18),
// so that parts 1 and 2 share their look-ups.
static_assert(SameNibbles(kRoundOut.part[1], kRoundOut.part[2]), "parts 1 and 2 differ");

// ---- Byte shuffles (PSHUFB indices), bytes in memory order ----

struct alignas(16) Shuffle {
  uint8_t index[16];
};

struct RoundShuffles {
  Shuffle part[4];
};

constexpr uint8_t kZeroByte = 0x80;

// AES keeps its state column by column: byte r + 4c is row r of column c, and ShiftRows moves
// byte r + 4((c + r) mod 4) to r + 4c. Undone, it takes byte r + 4c from r + 4((c - r) mod 4).
constexpr int UnshiftRows(int q) {
  return q % 4 + 4 * ((q / 4 - q % 4 + 4) % 4);
}

// For several blocks, a register holding one word of four blocks, one block to a column: part k
// of the round output takes byte j of each word from byte j + k of the word, ShiftRows undone.
constexpr RoundShuffles MakeLaneShuffles() {
  RoundShuffles s{};
  for (int k = 0; k < 4; ++k) {
    for (int q = 0; q < 16; ++q) {
      s.part[k].index[q] = static_cast<uint8_t>(UnshiftRows(q / 4 * 4 + (q % 4 + k) % 4));
    }
  }
  return s;
}

constexpr Shuffle kByteSwapWords = {{3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12}};
constexpr RoundShuffles kLaneShuffles = MakeLaneShuffles();

// For one block, built for the latency of one round after the other, a register holds one word
// and only its odd bytes count, rows 1 and 3 of AES's columns: row 1 has bytes 0, 1, 2, 3 of the
// word in columns 0 to 3, row 3 bytes 0, 3, 2, 1. ShiftRows moves row 1 a column to the left and
// row 3 one to the right, so that the SubBytes output holds in each odd byte the byte that part 1
// of the round output wants there, and the other parts take theirs from row 1. In the odd bytes a
// 16-bit shift alone gives the high nibbles.
constexpr int SingleLayoutByte(int q) {
  return q % 4 == 1 ? q / 4 : (4 - q / 4) % 4;
}

constexpr bool IsOdd(int q) {
  return q % 2 == 1;
}

// Word w of a block (in memory order) into the layout.
constexpr RoundShuffles MakeSingleLayout() {
  RoundShuffles s{};
  for (int w = 0; w < 4; ++w) {
    for (int q = 0; q < 16; ++q) {
      s.part[w].index[q] = IsOdd(q) ? static_cast<uint8_t>(4 * w + SingleLayoutByte(q)) : kZeroByte;
    }
  }
  return s;
}

// Part k of the round output: byte SingleLayoutByte(q) + k of the word, which row 1 of the SubBytes
// output holds in column (byte - 1) mod 4. Part 1 needs none.
constexpr RoundShuffles MakeSingleParts() {
  RoundShuffles s{};
  for (int k = 0; k < 4; ++k) {
    for (int q = 0; q < 16; ++q) {
      const int byte = (SingleLayoutByte(q) + k) % 4;
      s.part[k].index[q] = IsOdd(q) ? static_cast<uint8_t>(1 + 4 * ((byte + 3) % 4)) : kZeroByte;
    }
  }
  return s;
}

// The word in the layout into word w of a block: byte j from row 1 of column j.
constexpr RoundShuffles MakeSingleGather() {
  RoundShuffles s{};
  for (int w = 0; w < 4; ++w) {
    for (int q = 0; q < 16; ++q) {
      s.part[w].index[q] = q / 4 == w ? static_cast<uint8_t>(1 + 4 * (q % 4)) : kZeroByte;
    }
  }
  return s;
}

constexpr RoundShuffles kSingleLayout = MakeSingleLayout();
constexpr RoundShuffles kSingleParts = MakeSingleParts();
constexpr RoundShuffles kSingleGather = MakeSingleGather();

// ---- 128-bit helpers, the key schedule's S-box and the round keys ----

ZERB_AESNI inline __m128i Load128(const void *p) {
  return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

ZERB_AESNI inline void Store128(void *p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

ZERB_AESNI inline __m128i Lookup(const Nibbles &t, __m128i lo, __m128i hi) {
  return _mm_shuffle_epi8(Load128(t.lo), lo) ^ _mm_shuffle_epi8(Load128(t.hi), hi);
}

ZERB_AESNI inline __m128i MapBytes(const Nibbles &t, __m128i v) {
  const __m128i mask = _mm_set1_epi8(0x0F);
  return Lookup(t, v & mask, _mm_srli_epi16(v, 4) & mask);
}

ZERB_AESNI inline __m128i Shuffle128(__m128i v, const Shuffle &s) {
  return _mm_shuffle_epi8(v, Load128(s.index));
}

ZERB_AESNI inline __m128i SubBytesShifted128(__m128i v) {
  return _mm_aesenclast_si128(v, _mm_setzero_si128());
}

// Keeps the compiler from regrouping a sum whose order is chosen for latency.
ZERB_AESNI inline __m128i Settled(__m128i v) {
  __asm__("" : "+x"(v));
  return v;
}

ZERB_AESNI uint32_t SboxWord(uint32_t word) {
  // The word in all four columns, which ShiftRows leaves as they are.
  const __m128i v = MapBytes(kSboxIn, _mm_set1_epi32(static_cast<int>(word)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(MapBytes(kSboxOut, SubBytesShifted128(v))));
}

// The round keys for the data paths: each in memory byte order, in the domain, with In's constant.
ZERB_AESNI void PrepareRoundKeys(const uint32_t rk[32], uint32_t keys[32]) {
  const __m128i swap = Load128(kByteSwapWords.index);
  for (int i = 0; i < 32; i += 4) {
    Store128(keys + i, MapBytes(kSboxIn, _mm_shuffle_epi8(Load128(rk + i), swap)));
  }
}

// ---- The data paths: the same code for each instruction set ----

namespace aesni {

using V = __m128i;
#define ZERB_SM4_TARGET ZERB_AESNI

ZERB_AESNI inline V Load(const uint8_t *p) {
  return Load128(p);
}

ZERB_AESNI inline void Store(uint8_t *p, V v) {
  Store128(p, v);
}

ZERB_AESNI inline V Table(const uint8_t t[16]) {
  return Load128(t);
}

ZERB_AESNI inline V Shuffle(V table, V index) {
  return _mm_shuffle_epi8(table, index);
}

ZERB_AESNI inline V ShiftRight4(V v) {
  return _mm_srli_epi16(v, 4);
}

ZERB_AESNI inline V SubBytesShifted(V v) {
  return SubBytesShifted128(v);
}

ZERB_AESNI inline V Broadcast(uint32_t word) {
  return _mm_set1_epi32(static_cast<int>(word));
}

ZERB_AESNI inline V Bytes(uint8_t b) {
  return _mm_set1_epi8(static_cast<char>(b));
}

ZERB_AESNI inline V UnpackLo32(V a, V b) {
  return _mm_unpacklo_epi32(a, b);
}

ZERB_AESNI inline V UnpackHi32(V a, V b) {
  return _mm_unpackhi_epi32(a, b);
}

ZERB_AESNI inline V UnpackLo64(V a, V b) {
  return _mm_unpacklo_epi64(a, b);
}

ZERB_AESNI inline V UnpackHi64(V a, V b) {
  return _mm_unpackhi_epi64(a, b);
}

// The blocks one before those of the register at in: the chaining value.
ZERB_AESNI inline V FirstPrevious(const uint8_t *, const uint8_t chain[16]) {
  return Load128(chain);
}

#include "algorithms/sm4_aes_lanes.inc"

#undef ZERB_SM4_TARGET

}  // namespace aesni

namespace vaes {

using V = __m256i;
#define ZERB_SM4_TARGET ZERB_VAES

ZERB_VAES inline V Load(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

ZERB_VAES inline void Store(uint8_t *p, V v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

ZERB_VAES inline V Table(const uint8_t t[16]) {
  return _mm256_broadcastsi128_si256(Load128(t));
}

ZERB_VAES inline V Shuffle(V table, V index) {
  return _mm256_shuffle_epi8(table, index);
}

ZERB_VAES inline V ShiftRight4(V v) {
  return _mm256_srli_epi16(v, 4);
}

ZERB_VAES inline V SubBytesShifted(V v) {
  return _mm256_aesenclast_epi128(v, _mm256_setzero_si256());
}

ZERB_VAES inline V Broadcast(uint32_t word) {
  return _mm256_set1_epi32(static_cast<int>(word));
}

ZERB_VAES inline V Bytes(uint8_t b) {
  return _mm256_set1_epi8(static_cast<char>(b));
}

ZERB_VAES inline V UnpackLo32(V a, V b) {
  return _mm256_unpacklo_epi32(a, b);
}

ZERB_VAES inline V UnpackHi32(V a, V b) {
  return _mm256_unpackhi_epi32(a, b);
}

ZERB_VAES inline V UnpackLo64(V a, V b) {
  return _mm256_unpacklo_epi64(a, b);
}

ZERB_VAES inline V UnpackHi64(V a, V b) {
  return _mm256_unpackhi_epi64(a, b);
}

// The blocks one before those of the register at in (blocks 0 and 1): the chaining value and
// block 0.
ZERB_VAES inline V FirstPrevious(const uint8_t *in, const uint8_t chain[16]) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(chain)), Load128(in), 1);
}

#include "algorithms/sm4_aes_lanes.inc"

#undef ZERB_SM4_TARGET

}  // namespace vaes

// Up to 1.7 KB of frames below a public routine for the VAES form with its 256-bit spills; the
// registers keep secrets after a call.
constexpr size_t kAesWorkingStack = 4096;
const SM4Form kAesNiForm = {"AES-NI",
                            SboxWord,
                            nullptr,
                            aesni::EcbBlocks,
                            aesni::CbcEncryptBlocks,
                            aesni::CbcDecryptBlocks,
                            kAesWorkingStack};
const SM4Form kVaesForm = {"VAES",
                           SboxWord,
                           nullptr,
                           vaes::EcbBlocks,
                           vaes::CbcEncryptBlocks,
                           vaes::CbcDecryptBlocks,
                           kAesWorkingStack};

}  // namespace

const SM4Form *SM4AesNiForm() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("ssse3")) return nullptr;
  return &kAesNiForm;
}

const SM4Form *SM4VaesForm() {
  if (SM4AesNiForm() == nullptr) return nullptr;
  if (!__builtin_cpu_supports("vaes") || !__builtin_cpu_supports("avx2")) return nullptr;
  return &kVaesForm;
}

#else

const SM4Form *SM4AesNiForm() {
  return nullptr;
}

const SM4Form *SM4VaesForm() {
  return nullptr;
}

#endif
