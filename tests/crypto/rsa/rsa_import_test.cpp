// RsaKey_FromDer against OpenSSL's own keys and against DER keys built to break one bound each:
// only a two-prime key of exactly 1024 or 2048 bits whose numbers fit their fields comes through.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/rsa/rsa_import.h"
#include "rsa_oracle.h"

namespace {

// The numbers of a key, as OpenSSL holds them.
struct Numbers {
  // Big-endian bytes. NumbersOf fills them at the key's fixed widths, so e has four bytes even
  // when its value is shorter.
  Bytes n, e, d, p, q, dp, dq, qinv;
  // Either empty or at least three entries long, since DerOf reads the first three as soon as
  // there is one.
  std::vector<Bytes> more;  // factor, exponent and coefficient of each further prime
};

// A copy, so that a case can change one number while the key the oracle hands out by reference
// keeps its own for the cases after it.
Numbers NumbersOf(const RsaOracleKey &key) {
  return {key.n, key.e, key.d, key.p, key.q, key.dp, key.dq, key.qinv, {}};
}

// A DER RSAPrivateKey holding the numbers as they are, checked by nobody.
Bytes DerOf(const Numbers &k) {
  // The numbers go from bytes to BIGNUMs to OpenSSL parameters to a key, which is then encoded.
  // The byte widths are lost on the way: BN_bin2bn drops leading zeros, so an e of 00 01 00 03 is
  // encoded as 02 03 01 00 03.
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  // The builder keeps a reference to each BIGNUM and reads it in OSSL_PARAM_BLD_to_param, so none
  // may be freed inside push. They are held here and released at the end.
  std::vector<BIGNUM *> held;
  auto push = [&](const char *name, const Bytes &value) {
    BIGNUM *bn = BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr);
    held.push_back(bn);
    EXPECT_EQ(OSSL_PARAM_BLD_push_BN(bld, name, bn), 1) << name;
  };
  push(OSSL_PKEY_PARAM_RSA_N, k.n);
  push(OSSL_PKEY_PARAM_RSA_E, k.e);
  push(OSSL_PKEY_PARAM_RSA_D, k.d);
  push(OSSL_PKEY_PARAM_RSA_FACTOR1, k.p);
  push(OSSL_PKEY_PARAM_RSA_FACTOR2, k.q);
  push(OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp);
  push(OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq);
  push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.qinv);
  // A further prime takes its factor, exponent and coefficient together, in that order in more.
  if (!k.more.empty()) {
    push(OSSL_PKEY_PARAM_RSA_FACTOR3, k.more[0]);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT3, k.more[1]);
    push(OSSL_PKEY_PARAM_RSA_COEFFICIENT2, k.more[2]);
  }
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params), 1);
  // With a null pointer i2d_PrivateKey allocates the buffer itself, which makes it ours to release
  // with OPENSSL_free. For an RSA key it writes the bare RSAPrivateKey, the structure the decoder
  // reads, with no PKCS#8 wrapping.
  unsigned char *der = nullptr;
  const int len = i2d_PrivateKey(pkey, &der);
  EXPECT_GT(len, 0);
  // A failed encoding returns a negative length and leaves der null; clamped to zero it gives
  // empty bytes instead of a backward range.
  Bytes out(der, der + std::max(len, 0));
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM *bn : held) BN_free(bn);
  return out;
}

// A key of bits made by OpenSSL, with primes prime factors.
Bytes GeneratedDer(int bits, int primes) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits), 1);
  // More than two primes change the encoding too: the version becomes 1 and the further primes
  // follow the coefficient.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_primes(ctx, primes), 1);
  EXPECT_EQ(EVP_PKEY_generate(ctx, &pkey), 1);
  unsigned char *der = nullptr;
  const int len = i2d_PrivateKey(pkey, &der);
  Bytes out(der, der + std::max(len, 0));
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Copies a slice of a fixed array into Bytes, so that EXPECT_EQ compares contents and prints both
// sides when they differ.
Bytes Field(const uint8_t *field, size_t len) {
  return Bytes(field, field + len);
}

// Hands over the whole vector. The tests expect 0 for a key taken and -1 for one refused.
int32_t Decode(const Bytes &der, RsaPrivateRecord *record) {
  return RsaKey_FromDer(der.data(), static_cast<uint32_t>(der.size()), record);
}

TEST(RsaKeyFromDer, OpenSslKeysFillEveryFieldFromItsStart) {
  for (const uint32_t bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    const RsaOracleKey &key = Oracle_RsaKey(bits);
    RsaPrivateRecord record = {};
    // Bytes behind the structure (a padding the decryption kept) are ignored.
    Bytes der = key.der;
    // Eight bytes of value 8 are what PKCS#7 padding to an 8-byte block looks like when it is left
    // in place.
    der.insert(der.end(), 8, 0x08);
    ASSERT_EQ(Decode(der, &record), 0);
    // k is the width of n and d, h that of the primes and the values derived from them: 128 and 64
    // bytes for 1024 bits, 256 and 128 for 2048.
    const size_t k = bits / 8, h = k / 2;
    EXPECT_EQ(record.bits, bits);
    EXPECT_EQ(Field(record.n, k), key.n);
    EXPECT_EQ(Field(record.e, 4), key.e);
    EXPECT_EQ(Field(record.d, k), key.d);
    EXPECT_EQ(Field(record.p, h), key.p);
    EXPECT_EQ(Field(record.q, h), key.q);
    EXPECT_EQ(Field(record.dp, h), key.dp);
    EXPECT_EQ(Field(record.dq, h), key.dq);
    EXPECT_EQ(Field(record.qinv, h), key.qinv);
    // Numbers start at the first byte of their field and zeros fill the rest. For 1024 bits that
    // is 128 zeros behind n; for 2048 bits the field is full and two empty slices are compared.
    EXPECT_EQ(Field(record.n + k, 256 - k), Bytes(256 - k, 0));
    EXPECT_EQ(Field(record.e + 4, 252), Bytes(252, 0));
    EXPECT_EQ(Field(record.qinv + h, 128 - h), Bytes(128 - h, 0));
  }
}

// The number one past the largest of len bytes: a one and len zero bytes.
Bytes OneByteTooLong(size_t len) {
  // For a len of 64 this is 2^512, 65 bytes long, while the largest number of 64 bytes is 2^512 -
  // 1. No leading zero is involved, so a decoder cannot strip it back to size.
  Bytes out(len + 1, 0x00);
  out[0] = 0x01;
  return out;
}

struct RefusedCase {
  const char *name;
  // A function and not the bytes, so that a key is generated when its case runs, under the case's
  // trace.
  std::function<Bytes()> der;
};

std::vector<RefusedCase> RefusedCases() {
  // Builds a case that changes one number of a good key and encodes the result afresh, so the DER
  // itself stays well formed and the refusal has to come from the numbers. Both bits and change
  // are captured by value because the case runs after this function has returned.
  auto changed = [](uint32_t bits, std::function<void(Numbers *)> change) {
    return [bits, change] {
      Numbers numbers = NumbersOf(Oracle_RsaKey(bits));
      change(&numbers);
      return DerOf(numbers);
    };
  };
  return {
      {"Empty", [] { return Bytes(); }},
      {"NotDer", [] { return Bytes(300, 0x30); }},
      {"Truncated",
       [] {
         // The outer length still counts the ten bytes cut off, so the structure claims more than
         // is there.
         const Bytes &der = Oracle_RsaKey(1024).der;
         return Bytes(der.begin(), der.end() - 10);
       }},
      {"Modulus1536", [] { return GeneratedDer(1536, 2); }},
      {"Modulus2047", [] { return GeneratedDer(2047, 2); }},
      {"Modulus1016", [] { return GeneratedDer(1016, 2); }},
      {"ThreePrimes", [] { return GeneratedDer(2048, 3); }},
      {"ExponentOf33Bits", changed(1024,
                                   [](Numbers *k) {
                                     // 2^32 + 1, the smallest odd number that needs a fifth byte.
                                     k->e = Bytes{0x01, 0, 0, 0, 0x01};
                                   })},
      {"DLongerThanTheModulus", changed(1024, [](Numbers *k) { k->d = OneByteTooLong(128); })},
      {"PrimeLongerThanHalf", changed(2048, [](Numbers *k) { k->p = OneByteTooLong(128); })},
      {"DpLongerThanHalf", changed(1024, [](Numbers *k) { k->dp = OneByteTooLong(64); })},
      {"DqLongerThanHalf", changed(2048, [](Numbers *k) { k->dq = OneByteTooLong(128); })},
      {"QinvLongerThanHalf", changed(1024, [](Numbers *k) { k->qinv = OneByteTooLong(64); })},
      {"PrimesNotTheModulus", changed(1024, [](Numbers *k) { k->q.back() ^= 0x02; })},
  };
}

TEST(RsaKeyFromDer, KeysThatDoNotFitTheTokenAreRefusedWithTheRecordUntouched) {
  for (const RefusedCase &c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    RsaPrivateRecord record;
    // A pattern instead of zeros, so that a field cleared or partly filled before the refusal
    // shows up in the memcmp below.
    memset(&record, 0x5C, sizeof record);
    const Bytes der = c.der();
    EXPECT_EQ(Decode(der, &record), -1);
    RsaPrivateRecord untouched;
    memset(&untouched, 0x5C, sizeof untouched);
    EXPECT_EQ(memcmp(&record, &untouched, sizeof record), 0);
  }
  RsaPrivateRecord record = {};
  // A null pointer is refused even when the length claims 100 bytes.
  EXPECT_EQ(RsaKey_FromDer(nullptr, 100, &record), -1);
}

// The bounds are those of the fields, not tighter: the largest exponent of 32 bits passes.
TEST(RsaKeyFromDer, TheLargestExponentOfFourBytesPasses) {
  // A key made for this exponent, since d, dp and dq all depend on e and another key's would not
  // match it. In DER this e takes five content bytes, 00 FF FF FF FF, because its top bit is set;
  // the width has to be judged after the sign byte is dropped.
  const RsaOracleKey key = Oracle_NewRsaKey(1024, 0xFFFFFFFF);
  ASSERT_EQ(key.e, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  RsaPrivateRecord record = {};
  ASSERT_EQ(Decode(key.der, &record), 0);
  EXPECT_EQ(Field(record.e, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

// The DER made by hand is the DER of OpenSSL, so that the cases below break one thing each.
TEST(RsaKeyFromDer, TheHandMadeDerIsOpenSsls) {
  for (const uint32_t bits : {1024u, 2048u}) {
    const RsaOracleKey &key = Oracle_RsaKey(bits);
    // Splits the key into its encoded INTEGERs and wraps them again, the same two steps the
    // malformed cases start from.
    EXPECT_EQ(Oracle_RsaDer(Oracle_RsaDerIntegers(key)), key.der) << bits;
  }
}

// The elements of the 1024-bit key, by their place in the structure.
enum Element : size_t { kVersion, kN, kE, kD, kP, kQ, kDp, kDq, kQinv };

Bytes Joined(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct MalformedCase {
  const char *name;
  // The DER from the key's elements, which the case may change.
  std::function<Bytes(std::vector<Bytes> elements)> der;
};

std::vector<MalformedCase> MalformedCases() {
  // The key with one element replaced.
  auto with = [](Element at, Bytes element) {
    // Both captures are copies, as the case outlives this call. The elements come in by value, so
    // the replacement stays within this one case.
    return [at, element](std::vector<Bytes> elements) {
      elements[at] = element;
      return Oracle_RsaDer(elements);
    };
  };
  // The content of an element (its tag and a length of one byte dropped).
  auto content = [](const Bytes &element) { return Bytes(element.begin() + 2, element.end()); };
  // The same key the test passes in, so the contents cut out here belong to it. n is over 127
  // bytes and has a three-byte header, 02 81 81; its case therefore drops one byte before using
  // content, and the added zero raises the length from 0x81 to 0x82.
  const std::vector<Bytes> key = Oracle_RsaDerIntegers(Oracle_RsaKey(1024));
  const Bytes e = content(key[kE]);
  // Begins with the zero byte that keeps p positive. The negative prime leaves that byte out and
  // shortens the length from 0x41 to 0x40.
  const Bytes p = content(key[kP]);
  return {
      {"a long-form length below 128", with(kE, Joined({{0x02, 0x81, 0x03}, e}))},
      {"a long-form length with a zero byte first",
       with(kE, Joined({{0x02, 0x82, 0x00, 0x03}, e}))},
      {"a length of three bytes",
       [](std::vector<Bytes> elements) {
         // Drops 30 82 and puts 30 83 00 in front of the two length bytes that remain: the same
         // value, written in one byte more than DER allows.
         const Bytes der = Oracle_RsaDer(elements);
         return Joined({{0x30, 0x83, 0x00}, Bytes(der.begin() + 2, der.end())});
       }},
      {"an indefinite length",
       [](std::vector<Bytes> elements) {
         // The BER form, closed by two zero bytes in place of a length. DER has no such form.
         return Joined({{0x30, 0x80}, Joined(elements), {0x00, 0x00}});
       }},
      {"a length past the bytes",
       [](std::vector<Bytes> elements) {
         // Claims 65535 content bytes, far more than follow.
         return Joined({{0x30, 0x82, 0xFF, 0xFF}, Joined(elements)});
       }},
      {"an INTEGER running past the structure",
       [&](std::vector<Bytes> elements) {
         // The coefficient is the last element, so one byte more in its length reaches past the
         // end of the SEQUENCE.
         elements[kQinv][1] = static_cast<BYTE>(elements[kQinv][1] + 1);
         return Oracle_RsaDer(elements);
       }},
      {"a leading zero before a small byte", with(kE, Joined({{0x02, 0x04, 0x00}, e}))},
      {"two leading zeros before the modulus",
       with(kN, Joined({{0x02, 0x81, 0x82, 0x00},
                        content(Bytes(key[kN].begin() + 1, key[kN].end()))}))},
      {"a negative prime", with(kP, Joined({{0x02, 0x40}, Bytes(p.begin() + 1, p.end())}))},
      {"a negative exponent", with(kE, {0x02, 0x03, 0x81, 0x00, 0x01})},
      {"a negative version", with(kVersion, {0x02, 0x01, 0xFF})},
      {"an empty INTEGER", with(kVersion, {0x02, 0x00})},
      {"version 1", with(kVersion, {0x02, 0x01, 0x01})},
      {"version 0 in two bytes", with(kVersion, {0x02, 0x02, 0x00, 0x00})},
      {"no version",
       [](std::vector<Bytes> elements) {
         // The modulus now stands where the version is expected.
         elements.erase(elements.begin());
         return Oracle_RsaDer(elements);
       }},
      {"no coefficient",
       [](std::vector<Bytes> elements) {
         elements.pop_back();
         return Oracle_RsaDer(elements);
       }},
      {"another INTEGER after the coefficient",
       [](std::vector<Bytes> elements) {
         // A well-formed zero, so it is its place as a tenth element that has to be refused.
         elements.push_back({0x02, 0x01, 0x00});
         return Oracle_RsaDer(elements);
       }},
      {"a byte after the coefficient",
       [](std::vector<Bytes> elements) {
         // This byte is counted in the length of the SEQUENCE, unlike bytes behind the structure,
         // which the decoder ignores.
         elements.push_back({0x00});
         return Oracle_RsaDer(elements);
       }},
      {"other prime infos after the coefficient",
       [](std::vector<Bytes> elements) {
         // Version 1 is the right one for a key with further primes, so version and contents agree
         // here and the key is still refused.
         elements[kVersion] = {0x02, 0x01, 0x01};
         // Encodes as 30 05 30 03 02 01 03: a list holding one entry, itself holding the number 3.
         elements.push_back(Oracle_DerElement(0x30, Oracle_DerElement(0x30, {0x02, 0x01, 0x03})));
         return Oracle_RsaDer(elements);
       }},
      {"a SET for the SEQUENCE",
       [](std::vector<Bytes> elements) {
         Bytes der = Oracle_RsaDer(elements);
         der[0] = 0x31;
         return der;
       }},
      {"an OCTET STRING for d",
       [](std::vector<Bytes> elements) {
         // Changes the tag alone; the length and the bytes of d stay as they were.
         elements[kD][0] = 0x04;
         return Oracle_RsaDer(elements);
       }},
      {"a modulus of 257 bytes", with(kN, Oracle_DerInteger(OneByteTooLong(256)))},
      {"an exponent of 5 bytes", with(kE, Oracle_DerInteger({0x01, 0x00, 0x00, 0x00, 0x01}))},
      {"a prime of 65 bytes", with(kP, Oracle_DerInteger(OneByteTooLong(64)))},
      {"a coefficient of 65 bytes", with(kQinv, Oracle_DerInteger(OneByteTooLong(64)))},
  };
}

// What is not strict DER of a two-prime RSAPrivateKey whose numbers fit their fields is refused,
// with the record untouched.
TEST(RsaKeyFromDer, MalformedDerIsRefusedWithTheRecordUntouched) {
  const std::vector<Bytes> elements = Oracle_RsaDerIntegers(Oracle_RsaKey(1024));
  RsaPrivateRecord untouched;
  memset(&untouched, 0x5C, sizeof untouched);
  for (const MalformedCase &c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    const Bytes der = c.der(elements);
    // Guards the case itself: one that left the DER as it was would be testing a good key.
    ASSERT_NE(der, Oracle_RsaKey(1024).der);
    RsaPrivateRecord record = untouched;
    EXPECT_EQ(Decode(der, &record), -1);
    EXPECT_EQ(memcmp(&record, &untouched, sizeof record), 0);
  }
}

// Every cut of a key's DER is refused; bytes behind the whole structure are not looked at.
TEST(RsaKeyFromDer, EveryTruncationIsRefused) {
  for (const uint32_t bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    const Bytes &der = Oracle_RsaKey(bits).der;
    RsaPrivateRecord record = {};
    // Starts at length 0 with a valid pointer and stops one byte short of the whole, which is then
    // decoded below to show that the last byte made the difference.
    for (size_t len = 0; len < der.size(); ++len) {
      ASSERT_EQ(RsaKey_FromDer(der.data(), static_cast<uint32_t>(len), &record), -1) << len;
    }
    ASSERT_EQ(Decode(der, &record), 0);
  }
}

// One key: a single byte changed anywhere, in the encoding or in a number, is refused.
TEST(RsaKeyFromDer, EveryChangedByteIsRefused) {
  const Bytes &der = Oracle_RsaKey(1024).der;
  for (size_t at = 0; at < der.size(); ++at) {
    // The lowest bit gives the smallest change to a number; the highest turns a length between
    // short and long form, or a number's sign when it falls on the first content byte.
    for (const BYTE flip : {0x01, 0x80}) {
      Bytes changed = der;
      changed[at] ^= flip;
      RsaPrivateRecord record = {};
      // Headers are caught by the strict DER rules. A changed number can still be well formed and
      // of the right size, and is caught because it no longer agrees with the other numbers.
      EXPECT_EQ(Decode(changed, &record), -1) << at << " ^ " << static_cast<int>(flip);
    }
  }
}

// Numbers that fit their fields but belong to no one key: nothing would decrypt with them.
TEST(RsaKeyFromDer, NumbersOfNoOneKeyAreRefused) {
  // Each change leaves the number within its field, so the size bounds let it through and the
  // relations between the numbers must catch it. Swapping p and q even keeps their product equal
  // to n; it is dp, dq and qinv that no longer belong to their primes.
  const struct {
    const char *name;
    std::function<void(Numbers *)> change;
  } kCases[] = {
      {"d not the inverse of e", [](Numbers *k) { k->d.back() ^= 0x02; }},
      {"e not the inverse of d",
       [](Numbers *k) {
         // 65539, which is odd and well within four bytes.
         k->e = Bytes{0x00, 0x01, 0x00, 0x03};
       }},
      {"dp not d mod (p - 1)", [](Numbers *k) { k->dp.back() ^= 0x01; }},
      {"dq not d mod (q - 1)", [](Numbers *k) { k->dq.back() ^= 0x04; }},
      {"qinv not the inverse of q", [](Numbers *k) { k->qinv.back() ^= 0x01; }},
      {"p and q swapped, qinv kept", [](Numbers *k) { std::swap(k->p, k->q); }},
      {"dp and dq swapped", [](Numbers *k) { std::swap(k->dp, k->dq); }},
  };
  for (const uint32_t bits : {1024u, 2048u}) {
    for (const auto &c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bits));
      // Taken anew for each case, so that changes do not add up.
      Numbers numbers = NumbersOf(Oracle_RsaKey(bits));
      c.change(&numbers);
      RsaPrivateRecord record = {};
      EXPECT_EQ(Decode(DerOf(numbers), &record), -1);
    }
  }
}

// d need only invert e modulo lcm(p - 1, q - 1): the smallest such d and the one a lcm above
// it (which a d taken modulo (p - 1)(q - 1) may be) both pass.
TEST(RsaKeyFromDer, AnyDThatInvertsEModuloTheLcmPasses) {
  // In small numbers: p = 11 and q = 17 give (p - 1)(q - 1) = 160, a gcd of 10 and 16 of 2, and so
  // an lcm of 80. For e = 3 the smallest d is 27, as 81 = 80 + 1. One lcm above it is 107, and 321
  // = 2 * 160 + 1, so 107 is the inverse modulo 160 as well.
  const RsaOracleKey &key = Oracle_RsaKey(1024);
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *p1 = BN_bin2bn(key.p.data(), 64, nullptr);
  BIGNUM *q1 = BN_bin2bn(key.q.data(), 64, nullptr);
  BIGNUM *e = BN_bin2bn(key.e.data(), 4, nullptr);
  BIGNUM *phi = BN_new(), *gcd = BN_new(), *lambda = BN_new();
  // Turns p and q into p - 1 and q - 1 in place, which the product and the gcd below rely on.
  BN_sub_word(p1, 1);
  BN_sub_word(q1, 1);
  BN_mul(phi, p1, q1, ctx);
  BN_gcd(gcd, p1, q1, ctx);
  BN_div(lambda, nullptr, phi, gcd, ctx);
  // Allocates the result when given null, and returns null when e has no inverse.
  BIGNUM *d = BN_mod_inverse(nullptr, e, lambda, ctx);
  ASSERT_NE(d, nullptr);
  for (int above = 0; above < 2; ++above) {
    // Still fits 128 bytes: p - 1 and q - 1 are both even, so the lcm is at most half their
    // product and d plus one lcm stays below n. dp and dq need no change, because the lcm is a
    // multiple of both p - 1 and q - 1.
    if (above == 1) BN_add(d, d, lambda);
    Numbers numbers = NumbersOf(key);
    numbers.d.assign(128, 0);
    // Pads with zeros in front to the full width of the field, so the same bytes can be compared
    // with the record.
    ASSERT_EQ(BN_bn2binpad(d, numbers.d.data(), 128), 128);
    RsaPrivateRecord record = {};
    EXPECT_EQ(Decode(DerOf(numbers), &record), 0) << above;
    // The record holds d as it was given, not reduced to the smallest one.
    EXPECT_EQ(Field(record.d, 128), numbers.d);
  }
  for (BIGNUM *bn : {p1, q1, e, phi, gcd, lambda, d}) BN_free(bn);
  BN_CTX_free(ctx);
}

}  // namespace
