// The hash exports against OpenSSL: SM3 with the signer's Z value (checked by OpenSSL's own SM2
// signature with a distinguishing ID), SM3, SHA-1 and SHA-256 in one call and in parts; the
// length rules of the output buffers, the end of a handle once its digest was handed out, the
// handle checks, the card trace and two threads on one handle.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scripted_token.h"
#include "services/containers/con_handle.h"
#include "skf.h"

namespace {

const Bytes kSelectMf = {0x00, 0xA4, 0x00, 0x00, 0x00};
const std::string kDefaultId = "1234567812345678";

Bytes TextBytes(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

Bytes Message(size_t n, uint8_t seed) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 131 + seed);
  return m;
}

Bytes EvpDigest(const EVP_MD *md, const Bytes &data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

// An SM2 key pair of OpenSSL and its public key as the blob carries it: 32-byte values in the last
// 32 bytes of the 64-byte fields, the leading bytes filled with junk that must not count.
struct Sm2Key {
  Sm2Key() : pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")) {
    uint8_t point[65];
    size_t len = 0;
    EXPECT_EQ(
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len),
        1);
    EXPECT_EQ(len, 65u);
    memset(&blob, 0xEE, sizeof blob);
    blob.BitLen = 256;
    memcpy(blob.XCoordinate + 32, point + 1, 32);
    memcpy(blob.YCoordinate + 32, point + 33, 32);
  }
  ~Sm2Key() { EVP_PKEY_free(pkey); }
  Sm2Key(const Sm2Key &) = delete;
  Sm2Key &operator=(const Sm2Key &) = delete;

  // OpenSSL's SM2 signature of message with this ID: OpenSSL forms Z itself.
  Bytes Sign(const Bytes &message, const Bytes &id) const {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 1);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    Bytes sig(80);
    size_t len = sig.size();
    EXPECT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, pkey), 1);
    EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, message.data(), message.size()), 1);
    sig.resize(len);
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return sig;
  }

  // OpenSSL's verification of sig over the digest e as it stands: true when e is the digest that
  // the signature covers.
  bool VerifiesDigest(const Bytes &sig, const Bytes &e) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, sig.data(), sig.size(), e.data(), e.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
  }

  EVP_PKEY *pkey;
  ECCPUBLICKEYBLOB blob;
};

// Z computed from OpenSSL's description of the SM2 curve, for keys that OpenSSL cannot sign with.
Bytes OpenSslZ(const Bytes &id, const uint8_t x[32], const uint8_t y[32]) {
  EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
  EC_GROUP_get_curve(group, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, nullptr);
  const size_t bits = 8 * id.size();
  Bytes input = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  input.insert(input.end(), id.begin(), id.end());
  for (const BIGNUM *n : {a, b, gx, gy}) {
    uint8_t value[32];
    BN_bn2binpad(n, value, 32);
    input.insert(input.end(), value, value + 32);
  }
  input.insert(input.end(), x, x + 32);
  input.insert(input.end(), y, y + 32);
  for (BIGNUM *n : {p, a, b, gx, gy}) BN_free(n);
  EC_GROUP_free(group);
  return EvpDigest(EVP_sm3(), input);
}

class DigestTest : public ScriptedTokenTest {
 protected:
  HANDLE Init(ULONG alg, ECCPUBLICKEYBLOB *key = nullptr, const Bytes &id = {}) {
    HANDLE h = nullptr;
    Bytes id_copy = id;
    EXPECT_EQ(SKF_DigestInit(handle_, alg, key, id.empty() ? nullptr : id_copy.data(),
                             static_cast<ULONG>(id.size()), &h),
              SAR_OK);
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }

  // SKF_Digest with a buffer of 32 bytes; the digest as long as reported.
  static Bytes DigestOnce(HANDLE h, const Bytes &data) {
    Bytes in = data, out(32, 0);
    ULONG len = 32;
    EXPECT_EQ(SKF_Digest(h, in.data(), static_cast<ULONG>(in.size()), out.data(), &len), SAR_OK);
    out.resize(len);
    return out;
  }

  // SKF_DigestUpdate over data in pieces of piece bytes, then SKF_DigestFinal.
  static Bytes DigestInParts(HANDLE h, const Bytes &data, size_t piece) {
    Bytes in = data;
    for (size_t at = 0; at < in.size(); at += piece) {
      const ULONG n = static_cast<ULONG>(std::min(piece, in.size() - at));
      EXPECT_EQ(SKF_DigestUpdate(h, in.data() + at, n), SAR_OK);
    }
    Bytes out(32, 0);
    ULONG len = 32;
    EXPECT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_OK);
    out.resize(len);
    return out;
  }

  void TearDown() override {
    for (HANDLE h : handles_) SKF_CloseHandle(h);
  }

  std::vector<HANDLE> handles_;
};

// ---- SM3 with the signer's Z value.

// OpenSSL signs the message with the ID; the export's digest must be the e that the signature
// covers. IDs around the 32-byte field and up to the longest that ENTL can carry.
TEST_F(DigestTest, Sm3WithIdIsTheDigestThatOpenSslSignaturesCover) {
  const Sm2Key key;
  const Bytes message = TextBytes("message digest");
  const std::vector<Bytes> ids = {TextBytes(kDefaultId), Bytes(1, 'A'),  Message(31, 3),
                                  Message(32, 4),        Message(33, 5), Message(200, 6),
                                  Message(8190, 7)};
  for (const Bytes &id : ids) {
    SCOPED_TRACE("ID of " + std::to_string(id.size()) + " bytes");
    const Bytes sig = key.Sign(message, id);
    ECCPUBLICKEYBLOB blob = key.blob;
    const Bytes one_call = DigestOnce(Init(SGD_SM3, &blob, id), message);
    EXPECT_EQ(one_call.size(), 32u);
    EXPECT_TRUE(key.VerifiesDigest(sig, one_call));
    EXPECT_EQ(DigestInParts(Init(SGD_SM3, &blob, id), message, 5), one_call);
    Bytes other_id = id;
    other_id.back() ^= 1;
    EXPECT_FALSE(key.VerifiesDigest(sig, DigestOnce(Init(SGD_SM3, &blob, other_id), message)));
  }
}

// Z from OpenSSL's curve description: with no key the key's place holds zeros; the longest ID
// that ENTL carries, 8191 bytes, counts whole.
TEST_F(DigestTest, Sm3WithIdMatchesZOfTheCurveAndTheKey) {
  const uint8_t zeros[32] = {0};
  const Sm2Key key;
  const Bytes message = Message(100, 1);
  struct Case {
    Bytes id;
    ECCPUBLICKEYBLOB *blob;
    const uint8_t *x;
    const uint8_t *y;
  };
  ECCPUBLICKEYBLOB blob = key.blob;
  const Case cases[] = {
      {TextBytes(kDefaultId), nullptr, zeros, zeros},
      {Message(8191, 3), nullptr, zeros, zeros},
      {Message(8191, 4), &blob, blob.XCoordinate + 32, blob.YCoordinate + 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("ID of " + std::to_string(c.id.size()) + " bytes");
    Bytes z_and_message = OpenSslZ(c.id, c.x, c.y);
    z_and_message.insert(z_and_message.end(), message.begin(), message.end());
    EXPECT_EQ(DigestOnce(Init(SGD_SM3, c.blob, c.id), message),
              EvpDigest(EVP_sm3(), z_and_message));
  }
}

TEST_F(DigestTest, Sm3WithoutIdIsTheDigestOfTheDataWhateverTheKey) {
  const Sm2Key key;
  ECCPUBLICKEYBLOB blob = key.blob;
  const Bytes message = Message(1000, 2), expected = EvpDigest(EVP_sm3(), message);
  EXPECT_EQ(DigestOnce(Init(SGD_SM3, &blob), message), expected);
  EXPECT_EQ(DigestOnce(Init(SGD_SM3), message), expected);
  // An ID pointer with length 0 is no ID.
  HANDLE h = nullptr;
  BYTE id[] = "1234567812345678";
  ASSERT_EQ(SKF_DigestInit(handle_, SGD_SM3, &blob, id, 0, &h), SAR_OK);
  handles_.push_back(h);
  EXPECT_EQ(DigestOnce(h, message), expected);
}

// ENTL has two bytes: an ID of 8192 bytes or more is refused, whole or not at all, and no handle
// is made. The ID's bytes behind the 32-byte field are read only for Z.
TEST_F(DigestTest, IdOf8192BytesOrMoreIsRefused) {
  Bytes id(9000, 'I');
  for (ULONG len : {8192u, 8193u, 9000u, 0xFFFFFFFFu}) {
    HANDLE h = reinterpret_cast<HANDLE>(0x77);
    EXPECT_EQ(SKF_DigestInit(handle_, SGD_SM3, nullptr, id.data(), len, &h), SAR_INVALIDPARAMERR)
        << len;
    EXPECT_EQ(h, reinterpret_cast<HANDLE>(0x77));
  }
  HANDLE h = nullptr;
  EXPECT_EQ(SKF_DigestInit(handle_, SGD_SM3, nullptr, id.data(), 8191, &h), SAR_OK);
  handles_.push_back(h);
  // Without an ID pointer the length does not matter; SHA takes no ID.
  EXPECT_EQ(SKF_DigestInit(handle_, SGD_SM3, nullptr, nullptr, 9000, &h), SAR_OK);
  handles_.push_back(h);
  EXPECT_EQ(SKF_DigestInit(handle_, SGD_SHA256, nullptr, id.data(), 9000, &h), SAR_OK);
  handles_.push_back(h);
  EXPECT_TRUE(Sent().empty()) << "SKF_DigestInit sends nothing";
}

// ---- SM3, SHA-1 and SHA-256 in one call and in parts.

struct HashCase {
  ULONG alg;
  const EVP_MD *(*md)();
  ULONG length;
};
const HashCase kHashes[] = {
    {SGD_SM3, EVP_sm3, 32}, {SGD_SHA1, EVP_sha1, 20}, {SGD_SHA256, EVP_sha256, 32}};

TEST_F(DigestTest, OneCallAndPartsEqualOpenSsl) {
  for (const HashCase &hash : kHashes) {
    for (size_t n : {1u, 55u, 56u, 64u, 65u, 1000u, 70000u}) {
      SCOPED_TRACE("algorithm " + std::to_string(hash.alg) + ", " + std::to_string(n) + " bytes");
      const Bytes message = Message(n, static_cast<uint8_t>(n));
      const Bytes expected = EvpDigest(hash.md(), message);
      ASSERT_EQ(expected.size(), hash.length);
      EXPECT_EQ(DigestOnce(Init(hash.alg), message), expected);
      for (size_t piece : {1u, 63u, 64u, 4097u}) {
        if (piece > n && piece != 1) continue;
        EXPECT_EQ(DigestInParts(Init(hash.alg), message, piece), expected) << "pieces " << piece;
      }
    }
  }
}

// A one-call SHA digest covers its own data; SM3 also covers the updates before it.
TEST_F(DigestTest, OneCallAfterUpdates) {
  const Bytes first = Message(10, 1), second = Message(20, 2);
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  for (const HashCase &hash : kHashes) {
    HANDLE h = Init(hash.alg);
    Bytes in = first;
    ASSERT_EQ(SKF_DigestUpdate(h, in.data(), 10), SAR_OK);
    EXPECT_EQ(DigestOnce(h, second), EvpDigest(hash.md(), hash.alg == SGD_SM3 ? joined : second));
  }
}

// ---- Lengths of the outputs.

// A null buffer asks for the length: one more than the digest from SKF_Digest, the digest's own
// from SKF_DigestFinal; nothing is hashed or finished, so the next call with a buffer delivers.
TEST_F(DigestTest, SizeQueriesLeaveTheStateForTheNextCall) {
  const Bytes message = Message(77, 9);
  for (const HashCase &hash : kHashes) {
    SCOPED_TRACE("algorithm " + std::to_string(hash.alg));
    Bytes in = message;
    HANDLE h = Init(hash.alg);
    ULONG len = 0;
    ASSERT_EQ(SKF_Digest(h, in.data(), 77, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, hash.length + 1);
    EXPECT_EQ(DigestOnce(h, message), EvpDigest(hash.md(), message));

    h = Init(hash.alg);
    ASSERT_EQ(SKF_DigestUpdate(h, in.data(), 77), SAR_OK);
    len = 0;
    ASSERT_EQ(SKF_DigestFinal(h, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, hash.length);
    Bytes out(32);
    len = 32;
    ASSERT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_OK);
    out.resize(len);
    EXPECT_EQ(out, EvpDigest(hash.md(), message));
  }
}

// The length behind the pointer is the buffer's size: a digest that does not fit is refused with
// the length needed, the buffer untouched and the state as it was.
TEST_F(DigestTest, BufferTooSmallGetsTheLengthNeededAndChangesNothing) {
  const Bytes message = Message(40, 4);
  for (const HashCase &hash : kHashes) {
    for (ULONG room : {0u, 1u, hash.length - 1}) {
      SCOPED_TRACE("algorithm " + std::to_string(hash.alg) + ", room " + std::to_string(room));
      Bytes in = message, out(64, 0xA5);
      HANDLE h = Init(hash.alg);
      ULONG len = room;
      EXPECT_EQ(SKF_Digest(h, in.data(), 40, out.data(), &len), SAR_BUFFER_TOO_SMALL);
      EXPECT_EQ(len, hash.length);
      EXPECT_EQ(out, Bytes(64, 0xA5));
      EXPECT_EQ(DigestOnce(h, message), EvpDigest(hash.md(), message));

      h = Init(hash.alg);
      ASSERT_EQ(SKF_DigestUpdate(h, in.data(), 40), SAR_OK);
      len = room;
      EXPECT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_BUFFER_TOO_SMALL);
      EXPECT_EQ(len, hash.length);
      EXPECT_EQ(out, Bytes(64, 0xA5));
      len = hash.length;
      ASSERT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_OK);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + len), EvpDigest(hash.md(), message));
      EXPECT_EQ(out[len], 0xA5) << "written past the digest";
    }
  }
}

// ---- The life of a handle.

// Once a digest was handed out the handle is spent: no further update, digest or final, and no
// size query either.
TEST_F(DigestTest, DeliveredHandleAnswersFail) {
  for (const HashCase &hash : kHashes) {
    for (bool by_final : {false, true}) {
      SCOPED_TRACE("algorithm " + std::to_string(hash.alg) + (by_final ? ", final" : ", digest"));
      HANDLE h = Init(hash.alg);
      Bytes in = Message(16, 1), out(32);
      if (by_final) {
        DigestInParts(h, in, 16);
      } else {
        DigestOnce(h, in);
      }
      ULONG len = 32;
      EXPECT_EQ(SKF_DigestUpdate(h, in.data(), 16), SAR_FAIL);
      EXPECT_EQ(SKF_Digest(h, in.data(), 16, out.data(), &len), SAR_FAIL);
      EXPECT_EQ(SKF_Digest(h, in.data(), 16, nullptr, &len), SAR_FAIL);
      EXPECT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_FAIL);
      EXPECT_EQ(SKF_DigestFinal(h, nullptr, &len), SAR_FAIL);
      EXPECT_EQ(len, 32u);
    }
  }
}

TEST_F(DigestTest, FinalBeforeAnyUpdateFails) {
  for (const HashCase &hash : kHashes) {
    HANDLE h = Init(hash.alg);
    Bytes out(32);
    ULONG len = 32;
    EXPECT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_FAIL);
    EXPECT_EQ(SKF_DigestFinal(h, nullptr, &len), SAR_FAIL);
  }
}

// Any algorithm makes a handle; one that does not hash fails every call after.
TEST_F(DigestTest, AlgorithmThatDoesNotHashFailsAfterInit) {
  for (ULONG alg : {0u, 3u, 5u, 0x401u, 0xFFFFFFFFu}) {
    HANDLE h = Init(alg);
    Bytes in = Message(8, 0), out(32);
    ULONG len = 32;
    EXPECT_EQ(SKF_Digest(h, in.data(), 8, out.data(), &len), SAR_FAIL) << alg;
    EXPECT_EQ(SKF_Digest(h, in.data(), 8, nullptr, &len), SAR_FAIL) << alg;
    EXPECT_EQ(SKF_DigestUpdate(h, in.data(), 8), SAR_FAIL) << alg;
    EXPECT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_FAIL) << alg;
  }
}

// Argument checks come before the lock and the card, in the exports' order.
TEST_F(DigestTest, ArgumentChecksInOrder) {
  HANDLE h = Init(SGD_SM3);
  BYTE data[4] = {1, 2, 3, 4}, out[32];
  ULONG len = 32;
  HANDLE out_handle = nullptr;
  struct Case {
    const char *what;
    ULONG got;
    ULONG expected;
  };
  const Case cases[] = {
      {"Init null device", SKF_DigestInit(nullptr, SGD_SM3, nullptr, nullptr, 0, nullptr),
       SAR_INVALIDHANDLEERR},
      {"Init null handle out", SKF_DigestInit(handle_, SGD_SM3, nullptr, nullptr, 0, nullptr),
       SAR_INVALIDPARAMERR},
      {"Digest null length", SKF_Digest(nullptr, data, 0, out, nullptr), SAR_INVALIDPARAMERR},
      {"Digest null data", SKF_Digest(nullptr, nullptr, 0, out, &len), SAR_INVALIDPARAMERR},
      {"Digest no data", SKF_Digest(nullptr, data, 0, out, &len), SAR_INDATALENERR},
      {"Digest null handle", SKF_Digest(nullptr, data, 4, out, &len), SAR_INVALIDHANDLEERR},
      {"Update null data", SKF_DigestUpdate(nullptr, nullptr, 0), SAR_INVALIDPARAMERR},
      {"Update no data", SKF_DigestUpdate(h, data, 0), SAR_INDATALENERR},
      {"Update null handle", SKF_DigestUpdate(nullptr, data, 4), SAR_INVALIDHANDLEERR},
      {"Final null handle", SKF_DigestFinal(nullptr, out, nullptr), SAR_INVALIDHANDLEERR},
      {"Final null length", SKF_DigestFinal(h, out, nullptr), SAR_INVALIDPARAMERR},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(out_handle, nullptr);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DigestOnce(h, Bytes(data, data + 4)), EvpDigest(EVP_sm3(), Bytes(data, data + 4)))
      << "the refused calls left the handle as it was";
}

// Values never handed out, closed, or of another kind are refused before anything is read
// behind them or sent.
TEST_F(DigestTest, StaleClosedAndForeignHandlesAreRefused) {
  HANDLE closed = Init(SGD_SHA256);
  ASSERT_EQ(SKF_CloseHandle(closed), SAR_OK);
  HCONTAINER container = ConHandle_Make(0xDF11, handle_, "App", "Con");
  ASSERT_NE(container, nullptr);
  uint8_t on_stack[1024] = {0};
  const HANDLE values[] = {closed,
                           container,
                           handle_,
                           on_stack,
                           reinterpret_cast<HANDLE>(1),
                           reinterpret_cast<HANDLE>(~uintptr_t{0})};
  for (HANDLE value : values) {
    BYTE data[4] = {1}, out[32];
    ULONG len = 32;
    EXPECT_EQ(SKF_Digest(value, data, 4, out, &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DigestUpdate(value, data, 4), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DigestFinal(value, out, &len), SAR_INVALIDHANDLEERR);
  }
  EXPECT_TRUE(Sent().empty());
  ConHandle record;
  EXPECT_TRUE(Handle_Get(container, &record)) << "a container handle is not closed here";
  ConHandle_Close(container);
}

TEST_F(DigestTest, CloseInTheMiddleEndsTheHandle) {
  HANDLE h = Init(SGD_SM3);
  Bytes in = Message(10, 0), out(32);
  ASSERT_EQ(SKF_DigestUpdate(h, in.data(), 10), SAR_OK);
  ASSERT_EQ(SKF_CloseHandle(h), SAR_OK);
  ULONG len = 32;
  EXPECT_EQ(SKF_DigestUpdate(h, in.data(), 10), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseHandle(h), SAR_OK) << "a second close is harmless";
  EXPECT_NE(Init(SGD_SM3), h) << "a closed value is never handed out again";
}

// ---- The card and the threads.

// Each hashing call sends one SELECT MF, and its answer does not matter.
TEST_F(DigestTest, EachHashingCallSendsOneSelectMfWhateverItsAnswer) {
  HANDLE h = Init(SGD_SHA1);
  EXPECT_TRUE(Sent().empty());
  Bytes in = Message(20, 1);
  Answer({}, 0x6A82);
  ASSERT_EQ(SKF_DigestUpdate(h, in.data(), 20), SAR_OK);
  Answer({}, 0xFF01);
  ULONG len = 0;
  ASSERT_EQ(SKF_DigestFinal(h, nullptr, &len), SAR_OK);
  Bytes out(20);
  len = 20;
  ASSERT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_OK);
  EXPECT_EQ(out, EvpDigest(EVP_sha1(), in));
  HANDLE one = Init(SGD_SM3);
  ASSERT_EQ(DigestOnce(one, in).size(), 32u);
  EXPECT_EQ(Sent(), std::vector<Bytes>(4, kSelectMf));
}

// Two threads feeding one handle: every update lands, none tears another. Equal pieces make the
// digest independent of the order in which the threads got their turns.
TEST_F(DigestTest, TwoThreadsOnOneHandleLoseNoUpdate) {
  constexpr int kPieces = 200;
  const Bytes piece = Bytes(257, 'z');
  for (const HashCase &hash : kHashes) {
    HANDLE h = Init(hash.alg);
    auto feed = [&] {
      Bytes in = piece;
      for (int i = 0; i < kPieces; ++i) {
        EXPECT_EQ(SKF_DigestUpdate(h, in.data(), static_cast<ULONG>(in.size())), SAR_OK);
      }
    };
    std::thread first(feed), second(feed);
    first.join();
    second.join();
    Bytes out(32);
    ULONG len = 32;
    ASSERT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_OK);
    out.resize(len);
    EXPECT_EQ(out, EvpDigest(hash.md(), Bytes(2 * kPieces * piece.size(), 'z')))
        << "algorithm " << hash.alg;
  }
}

}  // namespace
