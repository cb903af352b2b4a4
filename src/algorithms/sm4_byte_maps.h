// The byte maps behind SM4's S-box, made at compile time from its definition, for the
// constant-time forms.
//
// SM4's S-box is S(x) = A(I(A(x) + 0xD3)) + 0xD3, with A the circulant map x + x<<<1 + x<<<3 +
// x<<<6 + x<<<7 and I the inverse in GF(2^8) modulo x^8+x^7+x^6+x^5+x^4+x^2+1. With M the field
// isomorphism that sends x to a root of SM4's polynomial in AES's field (modulo x^8+x^4+x^3+x+1),
// I = M^-1 I' M with I' the inverse there, and so S(x) = A M^-1 I'(MA(x) + M(0xD3)) + 0xD3: the
// processor's instructions for AES's field do the inverse between two affine maps.
#ifndef ZERB_ALGORITHMS_SM4_BYTE_MAPS_H
#define ZERB_ALGORITHMS_SM4_BYTE_MAPS_H

#include <cstddef>
#include <cstdint>

namespace sm4_maps {

constexpr unsigned kSm4FieldPoly = 0x1F5;
constexpr unsigned kAesFieldPoly = 0x11B;
constexpr uint8_t kSm4AffineTaps = 0xCB;  // A: rotations by 0, 1, 3, 6 and 7
constexpr uint8_t kSm4AffineConst = 0xD3;

constexpr uint8_t FieldMul(uint8_t a, uint8_t b, unsigned poly) {
  unsigned r = 0;
  unsigned x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(r);
}

// A linear map of bytes as the images of the eight bits.
struct ByteMap {
  uint8_t bit[8];
};

constexpr uint8_t Apply(const ByteMap &m, unsigned x) {
  uint8_t y = 0;
  for (int i = 0; i < 8; ++i) {
    if ((x >> i) & 1) y ^= m.bit[i];
  }
  return y;
}

constexpr ByteMap Compose(const ByteMap &outer, const ByteMap &inner) {
  ByteMap m{};
  for (int i = 0; i < 8; ++i) m.bit[i] = Apply(outer, inner.bit[i]);
  return m;
}

constexpr ByteMap Inverse(const ByteMap &m) {
  ByteMap inverse{};
  for (unsigned v = 0; v < 256; ++v) {
    for (int i = 0; i < 8; ++i) {
      if (Apply(m, v) == (1u << i)) inverse.bit[i] = static_cast<uint8_t>(v);
    }
  }
  return inverse;
}

constexpr ByteMap Sum(const ByteMap &a, const ByteMap &b) {
  ByteMap m{};
  for (int i = 0; i < 8; ++i) m.bit[i] = a.bit[i] ^ b.bit[i];
  return m;
}

// x shifted left by n places (right for n below 0) within the byte.
constexpr ByteMap Shift(int n) {
  ByteMap m{};
  for (int i = 0; i < 8; ++i) {
    const int to = i + n;
    m.bit[i] = to >= 0 && to < 8 ? static_cast<uint8_t>(1u << to) : 0;
  }
  return m;
}

// The XOR of x rotated left by k for each bit k of taps.
constexpr ByteMap Circulant(uint8_t taps) {
  ByteMap m{};
  for (int k = 0; k < 8; ++k) {
    if ((taps >> k) & 1) m = Sum(m, Sum(Shift(k), Shift(k - 8)));
  }
  return m;
}

// The root of SM4's field polynomial in AES's field that the isomorphism sends x to.
constexpr uint8_t Sm4PolyRootInAesField() {
  for (unsigned b = 2; b < 256; ++b) {
    uint8_t power = 1;
    uint8_t value = 0;
    for (int k = 0; k <= 8; ++k) {
      if ((kSm4FieldPoly >> k) & 1) value ^= power;
      power = FieldMul(power, static_cast<uint8_t>(b), kAesFieldPoly);
    }
    if (value == 0) return static_cast<uint8_t>(b);
  }
  return 0;
}

// M: the bit x^i of an element of SM4's field goes to root^i in AES's.
constexpr ByteMap FieldIsomorphism() {
  ByteMap m{};
  uint8_t power = 1;
  for (int i = 0; i < 8; ++i) {
    m.bit[i] = power;
    power = FieldMul(power, Sm4PolyRootInAesField(), kAesFieldPoly);
  }
  return m;
}

constexpr ByteMap kIso = FieldIsomorphism();
// In: the S-box's first affine map carried into AES's field, In(x) = MA(x) + M(0xD3). Its linear
// part is the domain in which the constant-time forms keep the words through the rounds.
constexpr ByteMap kIn = Compose(kIso, Circulant(kSm4AffineTaps));
constexpr uint8_t kInConst = Apply(kIso, kSm4AffineConst);
// The S-box after the inverse in AES's field: w -> A M^-1 w + 0xD3.
constexpr ByteMap kAfterInverse = Compose(Circulant(kSm4AffineTaps), Inverse(kIso));

// A word map that is a sum of rotations, as byte-wise maps: byte j of the result (0 the most
// significant) is the sum over k of from[k] applied to byte j + k (mod 4) of the word.
struct WordMap {
  ByteMap from[4];
};

template <size_t Count>
constexpr WordMap RotationSum(const int (&amounts)[Count]) {
  WordMap w{};
  for (int r : amounts) {
    const int bytes = r / 8;
    const int bits = r % 8;
    w.from[bytes % 4] = Sum(w.from[bytes % 4], Shift(bits));
    if (bits != 0) w.from[(bytes + 1) % 4] = Sum(w.from[(bytes + 1) % 4], Shift(bits - 8));
  }
  return w;
}

// L of the rounds and L' of the key schedule.
constexpr int kRoundRotations[] = {0, 2, 10, 18, 24};
constexpr WordMap kRoundL = RotationSum(kRoundRotations);
constexpr int kKeyRotations[] = {0, 13, 23};
constexpr WordMap kKeyL = RotationSum(kKeyRotations);

}  // namespace sm4_maps

#endif
