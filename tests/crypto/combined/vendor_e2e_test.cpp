// The library's own key exports end to end on a simulated token, with OpenSSL on the other side:
// decryptions with a container's private keys, the container's key type and a temporary pair in
// the clear; the commands each sends, where its PIN comes from, what a null output buffer gets,
// and that the output lengths are only written.
#include <cstring>
#include <functional>

#include "../../services/access/pin_test_support.h"
#include "lock_holder.h"
#include "services/pins/access_state.h"
#include "sm2_fixture.h"

namespace {

typedef ULONG (*EccDecryptExport)(HCONTAINER, DWORD, PECCCIPHERBLOB, BYTE *, ULONG *);

struct EccExport {
  const char *name;
  EccDecryptExport call;
};
const EccExport kEccExports[] = {{"SKF_PrvKeyDecrypt", SKF_PrvKeyDecrypt},
                                 {"SKFEX_ECCDecrypt", SKFEX_ECCDecrypt}};

// What an output length may hold on entry, none of them read: zero, too small, left
// uninitialised, the largest.
const ULONG kUnreadLengths[] = {0, 15, 0xCCCCCCCC, 0xFFFFFFFF};

class VendorTest : public Sm2Test {
 protected:
  void TearDown() override {
    map_.Remove();
    Sm2Test::TearDown();
  }

  // Both SM2 pairs of con_: the signature and the exchange public key.
  void GeneratePairs() {
    sign_pub_ = Generate(con_, SGD_SM2_1);
    enc_pub_ = Generate(con_, SGD_SM2_3);
  }

  // The decryption of an OpenSSL cipher text of plain under pub, into a buffer of cap bytes.
  ULONG Decrypt(const EccExport &e, DWORD spec, const Bytes &pub, const Bytes &plain, Bytes *out,
                ULONG cap) {
    Bytes blob = CipherBlob(Oracle_Encrypt(pub, plain));
    out->assign(cap, 0xEE);
    ULONG len = cap;
    const ULONG r =
        e.call(con_, spec, reinterpret_cast<PECCCIPHERBLOB>(blob.data()), out->data(), &len);
    if (r == SAR_OK) out->resize(len);
    return r;
  }

  Bytes sign_pub_;
  Bytes enc_pub_;
  TestPinMap map_;
};

INSTANTIATE_TEST_SUITE_P(Accepting, VendorTest, ::testing::Values(true), KindName);

// The SM2 decryption command for a plaintext of n bytes: C1 || C3 || C2 of cipher.
std::string DecryptCommand(const Bytes &cipher) {
  const size_t n = cipher.size() - 96;
  const Bytes c1(cipher.begin(), cipher.begin() + 64);
  const Bytes c2(cipher.begin() + 64, cipher.end() - 32);
  const Bytes c3(cipher.end() - 32, cipher.end());
  return "803A400000" + Hex4(static_cast<uint32_t>(cipher.size())) + HexOf(c1) + HexOf(c3) +
         HexOf(c2) + Hex4(static_cast<uint32_t>(n));
}

// dwKeySpec 2 selects the signature pair, every other value the exchange pair; the cache slot
// gives the PIN.
TEST_P(VendorTest, OpenSslCipherTextsDecryptWithThePairTheKeySpecNames) {
  GeneratePairs();
  const Bytes plain = Pattern(16, 3);
  for (const EccExport &e : kEccExports) {
    SCOPED_TRACE(e.name);
    for (const DWORD spec : {2u, 1u, 0u, 3u, 0x102u}) {
      SCOPED_TRACE(spec);
      const Bytes &pub = spec == 2 ? sign_pub_ : enc_pub_;
      const Bytes cipher = Oracle_Encrypt(pub, plain);
      Bytes blob = CipherBlob(cipher);
      Bytes out(32, 0xEE);
      ULONG len = 32;
      const auto sent = Sent([&] {
        ASSERT_EQ(
            e.call(con_, spec, reinterpret_cast<PECCCIPHERBLOB>(blob.data()), out.data(), &len),
            SAR_OK);
      });
      ExpectTrace(
          sent,
          Concat({OpeningTrace(1, 0, 324),
                  kPinTrace,
                  {spec == 2 ? "00A4020002000D" : "00A4020002000B", DecryptCommand(cipher)}}));
      EXPECT_EQ(len, 16u);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), plain);
      EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0xEE));
      // The other pair does not decrypt it.
      Bytes wrong;
      EXPECT_EQ(Decrypt(e, spec == 2 ? 1 : 2, pub, plain, &wrong, 32), SAR_FAIL);
    }
  }
  // The longest plaintext of the chip.
  Bytes out;
  EXPECT_EQ(Decrypt(kEccExports[0], 1, enc_pub_, Pattern(256, 1), &out, 256), SAR_OK);
  EXPECT_EQ(out, Pattern(256, 1));
}

// The two SM2 decryptions differ in what a null plaintext buffer asks for; with a buffer, the
// length is only written: the caller's 256 bytes take the plaintext whatever the length held.
TEST_P(VendorTest, NullBuffersGetTheirAnswersAndTheLengthIsOnlyWritten) {
  GeneratePairs();
  Bytes blob = CipherBlob(Oracle_Encrypt(enc_pub_, Pattern(16, 5)));
  PECCCIPHERBLOB cipher = reinterpret_cast<PECCCIPHERBLOB>(blob.data());
  ULONG len = 0;
  // SKF_PrvKeyDecrypt decrypts on the token and answers the length plus one.
  auto sent = Sent([&] { ASSERT_EQ(SKF_PrvKeyDecrypt(con_, 1, cipher, nullptr, &len), SAR_OK); });
  EXPECT_EQ(len, 17u);
  EXPECT_EQ(CountPrefix(sent, "0020"), 1u);
  EXPECT_EQ(CountPrefix(sent, "803A"), 1u);
  // SKFEX_ECCDecrypt answers 256 before the lock, without looking at the cipher.
  sent = Sent([&] {
    ASSERT_EQ(SKFEX_ECCDecrypt(con_, 1, cipher, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 256u);
    len = 0;
    ASSERT_EQ(SKFEX_ECCDecrypt(con_, 1, nullptr, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 256u);
  });
  EXPECT_TRUE(sent.empty());
  const pid_t holder = LockHolder_Start();
  ASSERT_GT(holder, 0);
  EXPECT_EQ(SKFEX_ECCDecrypt(con_, 1, cipher, nullptr, &len), SAR_OK);
  LockHolder_Kill(holder);
  for (const EccExport &e : kEccExports) {
    SCOPED_TRACE(e.name);
    for (const ULONG stated : kUnreadLengths) {
      SCOPED_TRACE(stated);
      Bytes room(256, 0xEE);
      len = stated;
      EXPECT_EQ(e.call(con_, 1, cipher, room.data(), &len), SAR_OK);
      EXPECT_EQ(len, 16u);
      EXPECT_EQ(Bytes(room.begin(), room.begin() + 16), Pattern(16, 5));
      EXPECT_EQ(Bytes(room.begin() + 16, room.end()), Bytes(240, 0xEE));
    }
  }
}

// A CipherLen beyond the chip's 256 bytes fails after the PIN, before a byte of the cipher is
// read (the record holds no cipher bytes at all) and without a decryption command.
TEST_P(VendorTest, ACipherLongerThanTheChipTakesFailsUnread) {
  GeneratePairs();
  for (const EccExport &e : kEccExports) {
    SCOPED_TRACE(e.name);
    for (const ULONG n : {257u, 0x10000u, 0xFFFFFFFFu}) {
      Bytes blob(offsetof(ECCCIPHERBLOB, Cipher), 0x11);
      memcpy(blob.data() + offsetof(ECCCIPHERBLOB, CipherLen), &n, sizeof n);
      Bytes out(256, 0xEE);
      ULONG len = 256;
      const auto sent = Sent([&] {
        EXPECT_EQ(e.call(con_, 2, reinterpret_cast<PECCCIPHERBLOB>(blob.data()), out.data(), &len),
                  SAR_FAIL);
      });
      ExpectTrace(sent, Concat({OpeningTrace(1, 0, 324), kPinTrace}));
      EXPECT_EQ(len, 256u);
      EXPECT_EQ(out, Bytes(256, 0xEE));
    }
  }
}

// The SM2 decryptions need an SM2 container and take the PIN from the cache slot alone: an
// empty PinMap does not log them out.
TEST_P(VendorTest, Sm2DecryptionsNeedAnSm2ContainerAndACachedPin) {
  GeneratePairs();
  const Bytes plain = Pattern(20, 9);
  const struct {
    const char *what;
    std::function<void()> arrange;
    ULONG code;
    size_t verifies;
  } kCases[] = {
      {"PIN cached, PinMap empty", [&] { map_.Make(""); }, SAR_OK, 1},
      {"PIN cached, PinMap holds another PIN", [&] { map_.Make("other-99"); }, SAR_OK, 1},
      {"nothing cached", [&] { PinCache_ClearAll(); }, SAR_USER_NOT_LOGGED_IN, 0},
      {"nothing cached, PinMap holds the PIN",
       [&] {
         PinCache_ClearAll();
         map_.Make(kUserPin);
       },
       SAR_USER_NOT_LOGGED_IN, 0},
      {"RSA-2048 container", [&] { WriteSlotField(1, 0, kKeyType, 2); }, SAR_FAIL, 0},
      {"empty container", [&] { WriteSlotField(1, 0, kKeyType, 0); }, SAR_FAIL, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    for (const EccExport &e : kEccExports) {
      SCOPED_TRACE(e.name);
      WriteSlotField(1, 0, kKeyType, 3);
      map_.Remove();
      ASSERT_EQ(PinCache_Store(UserPinCache, dev_, 1, kUserPin), 0);
      c.arrange();
      Bytes out;
      const auto sent = Sent([&] { EXPECT_EQ(Decrypt(e, 2, sign_pub_, plain, &out, 64), c.code); });
      EXPECT_EQ(CountPrefix(sent, "0020"), c.verifies);
      EXPECT_EQ(CountPrefix(sent, "803A"), c.code == SAR_OK ? 1u : 0u);
      if (c.code == SAR_OK) {
        EXPECT_EQ(out, plain);
      }
    }
  }
}

TEST_P(VendorTest, TheKeyTypeIsReadWithoutAPin) {
  SKF_ClearSecureState(app_);
  const struct {
    const char *what;
    std::function<void()> arrange;
    ULONG type;
  } kCases[] = {
      {"empty", [] {}, 0},
      {"RSA-1024", [&] { WriteSlotField(1, 0, kKeyType, 1); }, 1},
      {"RSA-2048", [&] { WriteSlotField(1, 0, kKeyType, 2); }, 2},
      {"SM2",
       [&] {
         WriteSlotField(1, 0, kKeyType, 0);
         ASSERT_EQ(PinCache_Store(UserPinCache, dev_, 1, kUserPin), 0);
         Generate(con_);
         PinCache_ClearAll();
       },
       3},
      {"as stored", [&] { WriteSlotField(1, 0, kKeyType, 0x01020304); }, 0x01020304},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    ULONG type = 0xEEEEEEEE;
    const auto sent = Sent([&] { ASSERT_EQ(SKF_GetRsaType(con_, &type), SAR_OK); });
    ExpectTrace(sent, OpeningTrace(1, 0, 324));
    EXPECT_EQ(type, c.type);
  }
  // A failed record read answers SAR_FAIL and leaves the output.
  FailCommand(7, "6A82");
  ULONG type = 0xEEEEEEEE;
  EXPECT_EQ(SKF_GetRsaType(con_, &type), SAR_FAIL);
  EXPECT_EQ(type, 0xEEEEEEEEu);
}

// A temporary pair of the chip, generated and read in the MF without a PIN: a pair that OpenSSL
// uses as one, a new one each time.
TEST_P(VendorTest, ATemporaryPairComesWholeWithoutAPin) {
  SKF_ClearSecureState(app_);
  Bytes pub(64 + 8, 0xEE), priv(32 + 8, 0xEE);
  ULONG pub_len = 64, priv_len = 40;
  const auto sent = Sent([&] {
    ASSERT_EQ(SKF_GenExtEccKey(dev_, pub.data(), &pub_len, priv.data(), &priv_len), SAR_OK);
  });
  ExpectTrace(sent, {"00A4000000", "8032C08000", "8034000040", "8034000120", "8032C08000"});
  EXPECT_EQ(pub_len, 64u);
  EXPECT_EQ(priv_len, 32u);
  EXPECT_EQ(Bytes(pub.begin() + 64, pub.end()), Bytes(8, 0xEE));
  EXPECT_EQ(Bytes(priv.begin() + 32, priv.end()), Bytes(8, 0xEE));
  const OracleKey key = {Bytes(priv.begin(), priv.begin() + 32), Bytes(pub.begin(), pub.end() - 8)};
  const Bytes message = Pattern(40, 2);
  Bytes plain;
  ASSERT_TRUE(Oracle_Decrypt(key, Oracle_Encrypt(key.pub, message), &plain));
  EXPECT_EQ(plain, message);
  EXPECT_TRUE(Oracle_Verify(key.pub, kDefaultId, message, Oracle_Sign(key, kDefaultId, message)));
  Bytes again(64), again_priv(32);
  ASSERT_EQ(SKF_GenExtEccKey(dev_, again.data(), &pub_len, again_priv.data(), &priv_len), SAR_OK);
  EXPECT_NE(again, key.pub);
  EXPECT_NE(again_priv, key.d);
}

// The pair handed out does not stay in the chip: another connection that only connected reads
// another pair there, also after a call that failed once the pair was made.
TEST_P(VendorTest, ATemporaryPairHandedOutIsReplacedOnTheChip) {
  Bytes pub(64), priv(32);
  ULONG pub_len = 64, priv_len = 32;
  ASSERT_EQ(SKF_GenExtEccKey(dev_, pub.data(), &pub_len, priv.data(), &priv_len), SAR_OK);
  const OracleKey chip = ChipTempKey();
  EXPECT_NE(chip.d, priv);
  EXPECT_NE(chip.pub, pub);
  // Nor does the token file keep it, in the header page the chip's state was in before.
  EXPECT_FALSE(TokenFileHolds(name_, priv));
  for (const uint32_t at : {3u, 4u}) {
    SCOPED_TRACE(at);
    FailCommand(at, "6A80");
    const auto sent = Sent([&] {
      EXPECT_EQ(SKF_GenExtEccKey(dev_, pub.data(), &pub_len, priv.data(), &priv_len), SAR_FAIL);
    });
    EXPECT_EQ(CountPrefix(sent, "8032C08000"), 2u);
    EXPECT_EQ(sent.back(), "8032C08000");
  }
}

// The lengths are only written: buffers of 64 and 32 bytes take the pair whatever the lengths
// held; a failed read leaves both buffers as they were.
TEST_P(VendorTest, ATemporaryPairsLengthsAreOnlyWritten) {
  for (const ULONG stated : kUnreadLengths) {
    SCOPED_TRACE(stated);
    for (const auto &lengths :
         {std::pair<ULONG, ULONG>{stated, 32}, {64, stated}, {stated, stated}}) {
      Bytes pub(64, 0xEE), priv(32, 0xEE);
      ULONG pub_len = lengths.first, priv_len = lengths.second;
      const auto sent = Sent([&] {
        ASSERT_EQ(SKF_GenExtEccKey(dev_, pub.data(), &pub_len, priv.data(), &priv_len), SAR_OK);
      });
      EXPECT_EQ(CountPrefix(sent, "8034"), 2u);
      EXPECT_EQ(pub_len, 64u);
      EXPECT_EQ(priv_len, 32u);
      const OracleKey key = {priv, pub};
      const Bytes message = Pattern(24, 6);
      Bytes plain;
      ASSERT_TRUE(Oracle_Decrypt(key, Oracle_Encrypt(key.pub, message), &plain));
      EXPECT_EQ(plain, message);
    }
  }
  for (const uint32_t at : {2u, 3u, 4u}) {
    SCOPED_TRACE(at);
    FailCommand(at, "6A80");
    Bytes pub(64, 0xEE), priv(32, 0xEE);
    ULONG pub_len = 64, priv_len = 32;
    EXPECT_EQ(SKF_GenExtEccKey(dev_, pub.data(), &pub_len, priv.data(), &priv_len), SAR_FAIL);
    EXPECT_EQ(pub, Bytes(64, 0xEE));
    EXPECT_EQ(priv, Bytes(32, 0xEE));
    EXPECT_EQ(pub_len + priv_len, 96u);
  }
}

// Every argument check of the SM2 and container-type exports, in the order they are made; none
// sends a command.
TEST_P(VendorTest, ArgumentsAreCheckedInTheirOrderBeforeTheLock) {
  Bytes cipher_area = CipherBlob(Bytes(112, 3));
  PECCCIPHERBLOB cipher = reinterpret_cast<PECCCIPHERBLOB>(cipher_area.data());
  Bytes out(256), pub(64), priv(32);
  BYTE *o = out.data();
  ULONG len = 256, type = 0, pub_len = 64, priv_len = 32;
  HCONTAINER closed = NewContainer(app_, "Closed");
  ASSERT_EQ(SKF_CloseContainer(closed), SAR_OK);
  const HANDLE app_as_con = app_;
  const struct {
    const char *what;
    std::function<ULONG()> call;
    ULONG code;
  } kCases[] = {
      {"prv: null container", [&] { return SKF_PrvKeyDecrypt(nullptr, 2, cipher, o, &len); },
       SAR_INVALIDHANDLEERR},
      {"prv: closed container", [&] { return SKF_PrvKeyDecrypt(closed, 2, cipher, o, &len); },
       SAR_INVALIDHANDLEERR},
      {"prv: application handle", [&] { return SKF_PrvKeyDecrypt(app_as_con, 2, cipher, o, &len); },
       SAR_INVALIDHANDLEERR},
      {"prv: handle first", [&] { return SKF_PrvKeyDecrypt(nullptr, 2, nullptr, o, nullptr); },
       SAR_INVALIDHANDLEERR},
      {"prv: null cipher", [&] { return SKF_PrvKeyDecrypt(con_, 2, nullptr, o, &len); },
       SAR_INVALIDPARAMERR},
      {"prv: null cipher, null output",
       [&] { return SKF_PrvKeyDecrypt(con_, 2, nullptr, nullptr, &len); }, SAR_INVALIDPARAMERR},
      {"prv: null length", [&] { return SKF_PrvKeyDecrypt(con_, 2, cipher, o, nullptr); },
       SAR_INVALIDPARAMERR},
      {"ex: null container", [&] { return SKFEX_ECCDecrypt(nullptr, 2, cipher, nullptr, &len); },
       SAR_INVALIDHANDLEERR},
      {"ex: closed container", [&] { return SKFEX_ECCDecrypt(closed, 2, cipher, nullptr, &len); },
       SAR_INVALIDHANDLEERR},
      {"ex: application handle",
       [&] { return SKFEX_ECCDecrypt(app_as_con, 2, cipher, nullptr, &len); },
       SAR_INVALIDHANDLEERR},
      {"ex: null length before null output",
       [&] { return SKFEX_ECCDecrypt(con_, 2, cipher, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
      {"ex: null output before null cipher",
       [&] { return SKFEX_ECCDecrypt(con_, 2, nullptr, nullptr, &len); }, SAR_OK},
      {"ex: null cipher", [&] { return SKFEX_ECCDecrypt(con_, 2, nullptr, o, &len); },
       SAR_INVALIDPARAMERR},
      {"type: null container", [&] { return SKF_GetRsaType(nullptr, &type); },
       SAR_INVALIDHANDLEERR},
      {"type: closed container", [&] { return SKF_GetRsaType(closed, &type); },
       SAR_INVALIDHANDLEERR},
      {"type: application handle", [&] { return SKF_GetRsaType(app_as_con, &type); },
       SAR_INVALIDHANDLEERR},
      {"type: handle first", [&] { return SKF_GetRsaType(nullptr, nullptr); },
       SAR_INVALIDHANDLEERR},
      {"type: null output", [&] { return SKF_GetRsaType(con_, nullptr); }, SAR_INVALIDPARAMERR},
      {"temp: null device",
       [&] { return SKF_GenExtEccKey(nullptr, pub.data(), &pub_len, priv.data(), &priv_len); },
       SAR_INVALIDHANDLEERR},
      {"temp: handle first",
       [&] { return SKF_GenExtEccKey(nullptr, nullptr, nullptr, nullptr, 0); },
       SAR_INVALIDHANDLEERR},
      {"temp: null public key",
       [&] { return SKF_GenExtEccKey(dev_, nullptr, &pub_len, priv.data(), &priv_len); },
       SAR_INVALIDPARAMERR},
      {"temp: null public length",
       [&] { return SKF_GenExtEccKey(dev_, pub.data(), nullptr, priv.data(), &priv_len); },
       SAR_INVALIDPARAMERR},
      {"temp: null private key",
       [&] { return SKF_GenExtEccKey(dev_, pub.data(), &pub_len, nullptr, &priv_len); },
       SAR_INVALIDPARAMERR},
      {"temp: null private length",
       [&] { return SKF_GenExtEccKey(dev_, pub.data(), &pub_len, priv.data(), nullptr); },
       SAR_INVALIDPARAMERR},
  };
  const auto sent = Sent([&] {
    for (const auto &c : kCases) EXPECT_EQ(c.call(), c.code) << c.what;
  });
  EXPECT_TRUE(sent.empty());
}

}  // namespace
