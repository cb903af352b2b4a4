// The library's own RSA decryptions end to end on a simulated token: raw private-key operations
// that equal OpenSSL's RSA_NO_PADDING, PKCS#1 messages that OpenSSL encrypted, the key each
// argument selects, the input lengths the token takes, where the PIN comes from, what a null
// output buffer gets and that the output length is only written.
#include <algorithm>
#include <cstring>
#include <functional>

#include "../../services/access/pin_test_support.h"
#include "../rsa/rsa_fixture.h"
#include "lock_holder.h"
#include "services/pins/access_state.h"

namespace {

typedef std::function<ULONG(HCONTAINER, ULONG, BYTE *, ULONG, BYTE *, ULONG *)> RsaDecrypt;

// The three exports with their key argument first, as one shape.
struct RsaExport {
  const char *name;
  RsaDecrypt call;
  bool raw;           // the result as it comes, else the message of its type 2 block
  bool sign_nonzero;  // any nonzero key argument selects the signature pair, else only 2
  bool map;           // PinMap is read first
  bool size_256;      // a null output is answered with 256, unsent
};
const RsaExport kRsaExports[] = {
    {"SKF_PriRsaDecrypt",
     [](HCONTAINER con, ULONG key, BYTE *in, ULONG len, BYTE *out, ULONG *out_len) {
       return SKF_PriRsaDecrypt(con, static_cast<BOOL>(key), in, len, out, out_len);
     },
     true, true, true, false},
    {"SKF_PrvRsaKeyDecrypt",
     [](HCONTAINER con, ULONG key, BYTE *in, ULONG len, BYTE *out, ULONG *out_len) {
       return SKF_PrvRsaKeyDecrypt(con, key, in, len, out, out_len);
     },
     true, false, true, false},
    {"SKFEX_RSADecrypt",
     [](HCONTAINER con, ULONG key, BYTE *in, ULONG len, BYTE *out, ULONG *out_len) {
       return SKFEX_RSADecrypt(con, in, len, out, out_len, key);
     },
     false, false, false, true},
};

class VendorRsaTest : public RsaTest {
 protected:
  void TearDown() override {
    map_.Remove();
    RsaTest::TearDown();
  }

  // A container of bits with a signature pair of the chip and the exchange pair of OpenSSL's
  // key, imported; the exports run on it.
  void MakePairs(HCONTAINER con, ULONG bits) {
    target_ = con;
    sign_ = RsaOracleKey{};
    sign_.bits = bits;
    const RSAPUBLICKEYBLOB blob = GenerateRsa(con, bits);
    sign_.n = ModulusOf(blob);
    sign_.e = ExponentOf(blob);
    enc_ = Oracle_RsaKey(bits);
    const Bytes session = Pattern(16, 8);
    Bytes wrapped = Oracle_RsaEncrypt(blob, session);
    Bytes encrypted = Oracle_Sm4EcbEncrypt(session, enc_.der, true);
    ASSERT_EQ(
        SKF_ImportRSAKeyPair(con, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                             encrypted.data(), static_cast<ULONG>(encrypted.size())),
        SAR_OK);
  }

  // A number below the modulus: k bytes with a zero first byte.
  static Bytes Number(uint32_t k, BYTE seed) {
    Bytes m = Pattern(k, seed);
    m[0] = 0;
    return m;
  }

  // The input that gives plain back: x^e for a raw export, a PKCS#1 encryption for the other.
  static Bytes InputFor(const RsaExport &e, const RsaOracleKey &key, const Bytes &plain) {
    if (e.raw) return Oracle_RsaRawPublic(key, plain);
    RSAPUBLICKEYBLOB pub = RsaPublicBlob(key);
    return Oracle_RsaEncrypt(pub, plain);
  }

  // The export on in, into a buffer of cap bytes; out holds what it reported on success.
  ULONG Run(const RsaExport &e, ULONG key, Bytes in, Bytes *out, ULONG cap = 256) {
    out->assign(cap, 0xEE);
    ULONG len = cap;
    const ULONG r =
        e.call(target_, key, in.data(), static_cast<ULONG>(in.size()), out->data(), &len);
    if (r == SAR_OK) out->resize(len);
    return r;
  }

  HCONTAINER target_ = nullptr;
  RsaOracleKey sign_;
  RsaOracleKey enc_;
  TestPinMap map_;
};

INSTANTIATE_TEST_SUITE_P(Accepting, VendorRsaTest, ::testing::Values(true), KindName);

// The raw results equal OpenSSL's x^d mod n; the PKCS#1 message comes back whole. SKF_PriRsaDecrypt
// takes the signature pair for any nonzero bSign, the other two for the value 2 alone.
TEST_P(VendorRsaTest, ContainerKeysDecryptAsOpenSslComputes) {
  HCONTAINER wide = NewContainer(app_, "Wide");
  for (const ULONG bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    const uint32_t slot = bits == 1024 ? 0 : 1;
    MakePairs(bits == 1024 ? con_ : wide, bits);
    const uint32_t k = KeyBytes(bits);
    for (const RsaExport &e : kRsaExports) {
      SCOPED_TRACE(e.name);
      for (const ULONG key : {2u, 1u, 0u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(key);
        const bool sign = e.sign_nonzero ? key != 0 : key == 2;
        const RsaOracleKey &pair = sign ? sign_ : enc_;
        const Bytes plain = e.raw ? Number(k, static_cast<BYTE>(key)) : Pattern(20, 4);
        const Bytes in = InputFor(e, pair, plain);
        Bytes out;
        const auto sent = Sent([&] { ASSERT_EQ(Run(e, key, in, &out), SAR_OK); });
        ExpectTrace(sent, Concat({OpeningTrace(1, slot, 324),
                                  kPinTrace,
                                  {sign ? "00A4020002001D" : "00A4020002001B",
                                   OperationCommand("F8", bits, in)}}));
        EXPECT_EQ(out, plain);
        if (e.raw && !sign) {
          EXPECT_EQ(out, Oracle_RsaRawPrivate(enc_, in));
        }
      }
    }
  }
  SKF_CloseContainer(wide);
}

// The token takes 128 or 256 bytes: another length up to 256 fails after the PIN without an
// operation (the export reads only the bytes it was given); more than 256 bytes are refused
// before the lock.
TEST_P(VendorRsaTest, InputsOfOtherLengthsNeverReachTheToken) {
  MakePairs(con_, 1024);
  for (const RsaExport &e : kRsaExports) {
    SCOPED_TRACE(e.name);
    for (const ULONG n : {0u, 1u, 127u, 129u, 200u, 255u}) {
      SCOPED_TRACE(n);
      // Exactly n bytes of input (one for none), so that a read beyond them shows.
      Bytes in(std::max<ULONG>(n, 1), 0x01), out(256, 0xEE);
      ULONG len = 256;
      const auto sent =
          Sent([&] { EXPECT_EQ(e.call(con_, 0, in.data(), n, out.data(), &len), SAR_FAIL); });
      ExpectTrace(sent, Concat({OpeningTrace(1, 0, 324), kPinTrace}));
      EXPECT_EQ(out, Bytes(256, 0xEE));
    }
    for (const ULONG n : {257u, 0x10000u, 0xFFFFFFFFu}) {
      Bytes in(16, 0x01), out(256, 0xEE);
      ULONG len = 256;
      const auto sent = Sent([&] {
        EXPECT_EQ(e.call(con_, 0, in.data(), n, out.data(), &len), SAR_INVALIDPARAMERR);
        EXPECT_EQ(e.call(con_, 0, in.data(), n, nullptr, &len), SAR_INVALIDPARAMERR);
      });
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(len, 256u);
    }
  }
  // A block that is no type 2 block fails the PKCS#1 removal; the raw exports hand it back.
  const Bytes junk = Oracle_RsaRawPublic(enc_, Number(128, 77));
  Bytes out;
  EXPECT_EQ(Run(kRsaExports[2], 1, junk, &out), SAR_FAIL);
  EXPECT_EQ(Run(kRsaExports[1], 1, junk, &out), SAR_OK);
  EXPECT_EQ(out, Number(128, 77));
}

// A null output: the raw exports run on the token and answer the length plus one; SKFEX answers
// 256 before the lock. With a buffer, the length is only written: the caller's 256 bytes take the
// result whatever the length held (zero, too small, left uninitialised, the largest).
TEST_P(VendorRsaTest, NullOutputsGetTheirAnswersAndTheLengthIsOnlyWritten) {
  MakePairs(con_, 1024);
  for (const RsaExport &e : kRsaExports) {
    SCOPED_TRACE(e.name);
    const Bytes plain = e.raw ? Number(128, 5) : Pattern(30, 5);
    Bytes in = InputFor(e, enc_, plain);
    ULONG len = 0;
    const auto sent =
        Sent([&] { EXPECT_EQ(e.call(con_, 0, in.data(), 128, nullptr, &len), SAR_OK); });
    if (e.size_256) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(len, 256u);
      // Before the input is looked at, and without the lock.
      const pid_t holder = LockHolder_Start();
      ASSERT_GT(holder, 0);
      len = 0;
      EXPECT_EQ(e.call(con_, 0, nullptr, 128, nullptr, &len), SAR_OK);
      EXPECT_EQ(len, 256u);
      LockHolder_Kill(holder);
    } else {
      EXPECT_EQ(CountPrefix(sent, "80F8"), 1u);
      EXPECT_EQ(len, 129u);
    }
    const ULONG too_small = static_cast<ULONG>(plain.size() - 1);
    for (const ULONG stated : {0u, too_small, 0xCCCCCCCCu, 0xFFFFFFFFu}) {
      SCOPED_TRACE(stated);
      Bytes room(256, 0xEE);
      len = stated;
      EXPECT_EQ(e.call(con_, 0, in.data(), 128, room.data(), &len), SAR_OK);
      ASSERT_EQ(len, plain.size());
      EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<ptrdiff_t>(len)), plain);
      EXPECT_EQ(Bytes(room.begin() + static_cast<ptrdiff_t>(len), room.end()),
                Bytes(256 - len, 0xEE));
    }
  }
}

// SKF_PriRsaDecrypt and SKF_PrvRsaKeyDecrypt read PinMap first, SKFEX_RSADecrypt the cache slot
// alone; none takes an SM2 container, and a container without keys fails at the token.
TEST_P(VendorRsaTest, TheRsaDecryptionsTakeThePinAsTheirRowSays) {
  MakePairs(con_, 1024);
  const struct {
    const char *what;
    std::function<void()> arrange;
    ULONG map_code;    // for the exports that read PinMap
    ULONG cache_code;  // for SKFEX_RSADecrypt
  } kCases[] = {
      {"PIN cached, PinMap empty", [&] { map_.Make(""); }, SAR_USER_NOT_LOGGED_IN, SAR_OK},
      {"nothing cached, PinMap holds the PIN",
       [&] {
         PinCache_ClearAll();
         map_.Make(kUserPin);
       },
       SAR_OK, SAR_USER_NOT_LOGGED_IN},
      {"nothing cached, no PinMap", [&] { PinCache_ClearAll(); }, SAR_USER_NOT_LOGGED_IN,
       SAR_USER_NOT_LOGGED_IN},
      {"an SM2 container", [&] { WriteSlotField(1, 0, kKeyType, 3); }, SAR_FAIL, SAR_FAIL},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    for (const RsaExport &e : kRsaExports) {
      SCOPED_TRACE(e.name);
      WriteSlotField(1, 0, kKeyType, 1);
      map_.Remove();
      ASSERT_EQ(PinCache_Store(UserPinCache, dev_, 1, kUserPin), 0);
      c.arrange();
      const Bytes plain = e.raw ? Number(128, 3) : Pattern(12, 3);
      Bytes out;
      const ULONG code = e.map ? c.map_code : c.cache_code;
      const auto sent = Sent([&] { EXPECT_EQ(Run(e, 0, InputFor(e, enc_, plain), &out), code); });
      EXPECT_EQ(CountPrefix(sent, "0020"), code == SAR_OK ? 1u : 0u);
      EXPECT_EQ(CountPrefix(sent, "80F8"), code == SAR_OK ? 1u : 0u);
      if (code == SAR_OK) {
        EXPECT_EQ(out, plain);
      }
    }
  }
  // KeyType 0 goes on to the token, which has no key there.
  HCONTAINER empty = NewContainer(app_, "Empty");
  ASSERT_EQ(PinCache_Store(UserPinCache, dev_, 1, kUserPin), 0);
  map_.Remove();
  for (const RsaExport &e : kRsaExports) {
    SCOPED_TRACE(e.name);
    Bytes in(128, 1), out(256);
    ULONG len = 256;
    const auto sent =
        Sent([&] { EXPECT_EQ(e.call(empty, 0, in.data(), 128, out.data(), &len), SAR_FAIL); });
    EXPECT_EQ(CountPrefix(sent, "0020"), 1u);
    EXPECT_EQ(sent.back(), "00A4020002001B");
  }
  SKF_CloseContainer(empty);
}

// Every argument check of the RSA decryptions, in the order they are made; none sends a command.
TEST_P(VendorRsaTest, ArgumentsAreCheckedInTheirOrderBeforeTheLock) {
  Bytes in(128, 1), out(256);
  BYTE *i = in.data();
  BYTE *o = out.data();
  ULONG len = 256;
  HCONTAINER closed = NewContainer(app_, "Closed");
  ASSERT_EQ(SKF_CloseContainer(closed), SAR_OK);
  const HANDLE app_as_con = app_;
  const struct {
    const char *what;
    std::function<ULONG()> call;
    ULONG code;
  } kCases[] = {
      {"pri: null container", [&] { return SKF_PriRsaDecrypt(nullptr, TRUE, i, 128, o, &len); },
       SAR_INVALIDHANDLEERR},
      {"pri: closed container", [&] { return SKF_PriRsaDecrypt(closed, TRUE, i, 128, o, &len); },
       SAR_INVALIDHANDLEERR},
      {"pri: application handle",
       [&] { return SKF_PriRsaDecrypt(app_as_con, TRUE, i, 128, o, &len); }, SAR_INVALIDHANDLEERR},
      {"pri: handle first",
       [&] { return SKF_PriRsaDecrypt(nullptr, TRUE, nullptr, 300, o, nullptr); },
       SAR_INVALIDHANDLEERR},
      {"pri: null input", [&] { return SKF_PriRsaDecrypt(con_, TRUE, nullptr, 128, o, &len); },
       SAR_INVALIDPARAMERR},
      {"pri: null length", [&] { return SKF_PriRsaDecrypt(con_, TRUE, i, 128, o, nullptr); },
       SAR_INVALIDPARAMERR},
      {"pri: 257 bytes", [&] { return SKF_PriRsaDecrypt(con_, TRUE, i, 257, o, &len); },
       SAR_INVALIDPARAMERR},
      {"pri: null input, null output",
       [&] { return SKF_PriRsaDecrypt(con_, TRUE, nullptr, 128, nullptr, &len); },
       SAR_INVALIDPARAMERR},
      {"prv: null container", [&] { return SKF_PrvRsaKeyDecrypt(nullptr, 2, i, 128, o, &len); },
       SAR_INVALIDHANDLEERR},
      {"prv: closed container", [&] { return SKF_PrvRsaKeyDecrypt(closed, 2, i, 128, o, &len); },
       SAR_INVALIDHANDLEERR},
      {"prv: null input", [&] { return SKF_PrvRsaKeyDecrypt(con_, 2, nullptr, 128, o, &len); },
       SAR_INVALIDPARAMERR},
      {"prv: null length", [&] { return SKF_PrvRsaKeyDecrypt(con_, 2, i, 128, o, nullptr); },
       SAR_INVALIDPARAMERR},
      {"prv: 257 bytes", [&] { return SKF_PrvRsaKeyDecrypt(con_, 2, i, 257, nullptr, &len); },
       SAR_INVALIDPARAMERR},
      {"ex: null container", [&] { return SKFEX_RSADecrypt(nullptr, i, 128, nullptr, &len, 2); },
       SAR_INVALIDHANDLEERR},
      {"ex: application handle",
       [&] { return SKFEX_RSADecrypt(app_as_con, i, 128, nullptr, &len, 2); },
       SAR_INVALIDHANDLEERR},
      {"ex: 257 bytes before null output",
       [&] { return SKFEX_RSADecrypt(con_, i, 257, nullptr, &len, 2); }, SAR_INVALIDPARAMERR},
      {"ex: null length before null output",
       [&] { return SKFEX_RSADecrypt(con_, i, 128, nullptr, nullptr, 2); }, SAR_INVALIDPARAMERR},
      {"ex: null output before null input",
       [&] { return SKFEX_RSADecrypt(con_, nullptr, 128, nullptr, &len, 2); }, SAR_OK},
      {"ex: null input", [&] { return SKFEX_RSADecrypt(con_, nullptr, 128, o, &len, 2); },
       SAR_INVALIDPARAMERR},
  };
  const auto sent = Sent([&] {
    for (const auto &c : kCases) EXPECT_EQ(c.call(), c.code) << c.what;
  });
  EXPECT_TRUE(sent.empty());
}

}  // namespace
