// The token's bulk cipher against a scripted chip: the five command forms byte for byte (the
// probe, ECB and CBC in the extended and the short form), the chunk from the reader's
// MaxApduLen, CBC chained on the token and on the host, and the answers that fail a routine.
// OpenSSL's SM4 is the oracle of every cipher text.
#include "crypto/cipher/bulk_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher_chip.h"

namespace {

const Bytes kKey = Sequence(16, 0x10);
const Bytes kIv = Sequence(16, 0xA0);
constexpr uint8_t kFill = 0xEE;

Bytes Slice(const Bytes &b, size_t at, size_t n) {
  return Bytes(b.begin() + at, b.begin() + at + n);
}

Bytes Xor(Bytes a, const Bytes &b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// A cipher command as the token expects it: extended with Lc and Le in two bytes after a zero
// byte, short with one byte each.
Bytes Command(uint8_t ins, uint8_t p1, uint8_t p2, bool extended, const Bytes &iv,
              const Bytes &data) {
  const size_t lc = 16 + iv.size() + data.size();
  Bytes c = {0x80, ins, p1, p2};
  if (extended) {
    c.insert(c.end(), {0x00, static_cast<uint8_t>(lc >> 8), static_cast<uint8_t>(lc)});
  } else {
    c.push_back(static_cast<uint8_t>(lc));
  }
  c.insert(c.end(), kKey.begin(), kKey.end());
  c.insert(c.end(), iv.begin(), iv.end());
  c.insert(c.end(), data.begin(), data.end());
  if (extended) c.push_back(static_cast<uint8_t>(data.size() >> 8));
  c.push_back(static_cast<uint8_t>(data.size()));
  return c;
}

TEST(BulkChunk, FollowsMaxApduLenAndStaysBounded) {
  const struct {
    uint32_t max_apdu_len, chunk;
  } cases[] = {{0, 0},         {63, 0},        {64, 16},       {79, 16},
               {80, 32},       {134, 80},      {261, 208},     {2048, 2000},
               {32800, 32752}, {41008, 32752}, {65535, 32752}, {0xFFFFFFFF, 32752}};
  for (const auto &c : cases) {
    EXPECT_EQ(Bulk_ExtendedChunk(c.max_apdu_len), c.chunk) << "MaxApduLen " << c.max_apdu_len;
  }
}

class BulkTest : public ::testing::Test {
 protected:
  void Install(bool extended, uint32_t max_apdu_len, uint16_t reader_status = 0x9000) {
    chip_.extended = extended;
    CipherChip_Install(chip_, max_apdu_len);
    Token().reader_info_status = reader_status;
  }
  const std::vector<Bytes> &Sent() const { return Token().commands; }

  CipherChip chip_;
  DEVHANDLE dev_ = ScriptedHandle();
};

// ECB of 240 bytes: after the probe, pieces of the reader's chunk in extended commands, or of 112
// bytes in short ones when the probe or the reader information fails.
TEST_F(BulkTest, EcbPiecesFollowTheProbeAndTheReader) {
  const struct {
    const char *what;
    bool extended;
    uint32_t max_apdu_len;
    uint16_t reader_status;
    std::vector<size_t> pieces;
    bool extended_form;
  } cases[] = {
      {"134, probe accepted", true, 0, 0x9000, {80, 80, 80}, true},
      {"134, probe refused", false, 0, 0x9000, {112, 112, 16}, false},
      {"261", true, 261, 0x9000, {208, 32}, true},
      {"2048", true, 2048, 0x9000, {240}, true},
      {"reader information fails", true, 2048, 0x6F00, {112, 112, 16}, false},
      {"MaxApduLen 63", true, 63, 0x9000, {112, 112, 16}, false},
      {"MaxApduLen 64", true, 64, 0x9000, std::vector<size_t>(15, 16), true},
  };
  const Bytes plain = Sequence(240, 1);
  const Bytes cipher = Sm4(true, false, kKey, {}, plain);
  for (const auto &c : cases) {
    for (bool encrypt : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (encrypt ? ", encrypt" : ", decrypt"));
      Install(c.extended, c.max_apdu_len, c.reader_status);
      const Bytes &in = encrypt ? plain : cipher;
      Bytes out(in.size(), kFill);
      uint32_t out_len = 0;
      const int32_t r =
          encrypt ? ZQ_EcbEncrypt(dev_, kKey.data(), in.data(), 240, out.data(), &out_len, 0x02)
                  : ZQ_EcbDecrypt(dev_, kKey.data(), in.data(), 240, out.data(), &out_len, 0x02);
      ASSERT_EQ(r, 0);
      EXPECT_EQ(out_len, 240u);
      EXPECT_EQ(out, encrypt ? cipher : plain);
      std::vector<Bytes> expected = {ProbeCommand()};
      size_t at = 0;
      for (size_t n : c.pieces) {
        expected.push_back(
            Command(0xF3, encrypt ? 0x00 : 0x01, 0x02, c.extended_form, {}, Slice(in, at, n)));
        at += n;
      }
      EXPECT_EQ(Sent(), expected);
      EXPECT_EQ(Token().reader_info_calls, 1);
    }
  }
}

// CBC in extended commands: each piece carries the IV, the last cipher block of the piece before
// it; the decryption hands back the last cipher block.
TEST_F(BulkTest, CbcOnTheTokenCarriesTheIvFromPieceToPiece) {
  Install(true, 134);
  const Bytes plain = Sequence(240, 3);
  const Bytes cipher = Sm4(true, true, kKey, kIv, plain);
  Bytes out(240, kFill);
  uint32_t out_len = 0;
  ASSERT_EQ(
      ZQ_CbcEncrypt(dev_, kKey.data(), kIv.data(), plain.data(), 240, out.data(), &out_len, 0x82),
      0);
  EXPECT_EQ(out, cipher);
  std::vector<Bytes> expected = {ProbeCommand()};
  for (size_t at = 0; at < 240; at += 80) {
    const Bytes iv = at == 0 ? kIv : Slice(cipher, at - 16, 16);
    expected.push_back(Command(0xF1, 0x00, 0x82, true, iv, Slice(plain, at, 80)));
  }
  EXPECT_EQ(Sent(), expected);

  ScriptedToken_ClearSent();
  Bytes iv = kIv;
  Bytes back(240, kFill);
  ASSERT_EQ(
      ZQ_CbcDecrypt(dev_, kKey.data(), iv.data(), cipher.data(), 240, back.data(), &out_len, 0x82),
      0);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(iv, Slice(cipher, 224, 16));
  ASSERT_EQ(Sent().size(), 4u);
  EXPECT_EQ(Sent()[3],
            Command(0xF1, 0x01, 0x82, true, Slice(cipher, 144, 16), Slice(cipher, 160, 80)));
}

// Without extended commands the multi-part CBC goes one block a command with the ECB instruction
// and the mode byte, chained on the host.
TEST_F(BulkTest, CbcWithoutExtendedCommandsIsChainedOnTheHost) {
  Install(false, 2048);
  const Bytes plain = Sequence(48, 7);
  const Bytes cipher = Sm4(true, true, kKey, kIv, plain);
  Bytes out(48, kFill);
  uint32_t out_len = 0;
  ASSERT_EQ(
      ZQ_CbcEncrypt(dev_, kKey.data(), kIv.data(), plain.data(), 48, out.data(), &out_len, 0x82),
      0);
  EXPECT_EQ(out, cipher);
  std::vector<Bytes> expected = {ProbeCommand()};
  for (size_t at = 0; at < 48; at += 16) {
    const Bytes chain = at == 0 ? kIv : Slice(cipher, at - 16, 16);
    expected.push_back(Command(0xF3, 0x00, 0x82, false, {}, Xor(Slice(plain, at, 16), chain)));
  }
  EXPECT_EQ(Sent(), expected);

  ScriptedToken_ClearSent();
  Bytes iv = kIv;
  Bytes back(48, kFill);
  ASSERT_EQ(
      ZQ_CbcDecrypt(dev_, kKey.data(), iv.data(), cipher.data(), 48, back.data(), &out_len, 0x82),
      0);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(iv, Slice(cipher, 32, 16));
  expected = {ProbeCommand()};
  for (size_t at = 0; at < 48; at += 16) {
    expected.push_back(Command(0xF3, 0x01, 0x82, false, {}, Slice(cipher, at, 16)));
  }
  EXPECT_EQ(Sent(), expected);
}

// The one-call family sends no probe: short CBC commands of its caller's chunk with the IV, and
// the decryption chains each piece from the cipher text before it.
TEST_F(BulkTest, OneCallFamilyTakesItsCallersFormAndChunk) {
  Install(true, 2048);
  const Bytes plain = Sequence(48, 9);
  const Bytes cipher = Sm4(true, true, kKey, kIv, plain);
  Bytes out(48, kFill);
  uint32_t out_len = 0;
  ASSERT_EQ(ZQEX_SM1EncryptCbc(dev_, false, 16, kKey.data(), kIv.data(), plain.data(), 48,
                               out.data(), &out_len, 0x82),
            0);
  EXPECT_EQ(out, cipher);
  std::vector<Bytes> expected;
  for (size_t at = 0; at < 48; at += 16) {
    const Bytes iv = at == 0 ? kIv : Slice(cipher, at - 16, 16);
    expected.push_back(Command(0xF1, 0x00, 0x82, false, iv, Slice(plain, at, 16)));
  }
  EXPECT_EQ(Sent(), expected);

  ScriptedToken_ClearSent();
  const Bytes long_plain = Sequence(96, 5);
  const Bytes long_cipher = Sm4(true, true, kKey, kIv, long_plain);
  Bytes back(96, kFill);
  ASSERT_EQ(ZQEX_SM1DecryptCbc(dev_, true, 32, kKey.data(), kIv.data(), long_cipher.data(), 96,
                               back.data(), &out_len, 0x82),
            0);
  EXPECT_EQ(back, long_plain);
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[2], Command(0xF1, 0x01, 0x82, true, Slice(long_cipher, 48, 16),
                               Slice(long_cipher, 64, 32)));

  ScriptedToken_ClearSent();
  ASSERT_EQ(
      ZQEX_SM1Encrypt(dev_, false, 112, kKey.data(), plain.data(), 48, out.data(), &out_len, 0x01),
      0);
  EXPECT_EQ(Sent(), std::vector<Bytes>{Command(0xF3, 0x00, 0x01, false, {}, plain)});
}

// The first piece that fails ends the call: the pieces before it are in the output, nothing
// after it is sent, the length is not written.
TEST_F(BulkTest, AFailingOrShortPieceEndsTheCall) {
  const Bytes plain = Sequence(240, 1);
  const Bytes cipher = Sm4(true, false, kKey, {}, plain);
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "third answer one byte short" : "third piece refused");
    chip_ = CipherChip();
    (cut ? chip_.short_at : chip_.fail_at) = 4;  // the probe is the first command
    Install(true, 134);
    Bytes out(240, kFill);
    uint32_t out_len = 12345;
    EXPECT_EQ(ZQ_EcbEncrypt(dev_, kKey.data(), plain.data(), 240, out.data(), &out_len, 0x02), -1);
    EXPECT_EQ(out_len, 12345u);
    EXPECT_EQ(Slice(out, 0, 160), Slice(cipher, 0, 160));
    EXPECT_EQ(Sent().size(), 4u);
  }
}

// Lengths that are not whole blocks go nowhere: the host-chained CBC included, which would
// otherwise drop a trailing partial block.
TEST_F(BulkTest, PartialBlocksAreRefusedBeforeAnythingIsSent) {
  const Bytes data = Sequence(64, 1);
  Bytes out(64, kFill);
  Bytes iv = kIv;
  uint32_t out_len = 0;
  for (bool extended : {true, false}) {
    Install(extended, 2048);
    for (int32_t len : {1, 15, 20, 47, -16}) {
      SCOPED_TRACE(std::to_string(len) + (extended ? " bytes, extended" : " bytes, short"));
      const uint8_t *k = kKey.data();
      const uint8_t *in = data.data();
      uint8_t *o = out.data();
      EXPECT_EQ(ZQ_EcbEncrypt(dev_, k, in, len, o, &out_len, 2), -1);
      EXPECT_EQ(ZQ_EcbDecrypt(dev_, k, in, len, o, &out_len, 2), -1);
      EXPECT_EQ(ZQ_CbcEncrypt(dev_, k, iv.data(), in, len, o, &out_len, 0x82), -1);
      EXPECT_EQ(ZQ_CbcDecrypt(dev_, k, iv.data(), in, len, o, &out_len, 0x82), -1);
      EXPECT_EQ(ZQEX_SM1Encrypt(dev_, extended, 80, k, in, len, o, &out_len, 2), -1);
      EXPECT_EQ(ZQEX_SM1Decrypt(dev_, extended, 80, k, in, len, o, &out_len, 2), -1);
      EXPECT_EQ(ZQEX_SM1EncryptCbc(dev_, extended, 16, k, iv.data(), in, len, o, &out_len, 0x82),
                -1);
      EXPECT_EQ(ZQEX_SM1DecryptCbc(dev_, extended, 16, k, iv.data(), in, len, o, &out_len, 0x82),
                -1);
      EXPECT_TRUE(Sent().empty());
      EXPECT_EQ(iv, kIv);
    }
  }
}

// A CBC request of the cores over SM4: the key and IV of the tests.
CipherRequest CbcRequest(DEVHANDLE dev, bool encrypt, const Bytes &in) {
  return {dev,
          encrypt ? CipherDirection::kEncrypt : CipherDirection::kDecrypt,
          {SymFamily::kSm4, SymMode::kCbc, kTokenAlgSm4},
          0x82,
          {kKey.data(), 16},
          {kIv.data(), 16},
          0,
          {in.data(), static_cast<uint32_t>(in.size())}};
}

// Both cores hand the chain on in next_iv, the call's last cipher block, whichever way CBC
// chains; a call that fails, and ECB, leave it as it was.
TEST_F(BulkTest, TheCoresHandTheChainOn) {
  const Bytes plain = Sequence(96, 2);
  const Bytes cipher = Sm4(true, true, kKey, kIv, plain);
  const struct {
    const char *what;
    bool extended, one_call;
  } cases[] = {{"multi-part, chained on the token", true, false},
               {"multi-part, chained on the host", false, false},
               {"one call, extended", true, true},
               {"one call, short", false, true}};
  for (const auto &c : cases) {
    for (bool encrypt : {true, false}) {
      for (bool fails : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (encrypt ? ", encrypt" : ", decrypt") +
                     (fails ? ", second piece refused" : ""));
        chip_ = CipherChip();
        chip_.fail_at = fails ? (c.one_call ? 2 : 3) : 0;
        Install(c.extended, 80);  // extended pieces of 32 bytes
        const CipherRequest r = CbcRequest(dev_, encrypt, encrypt ? plain : cipher);
        Bytes out(96, kFill);
        Bytes next(16, kFill);
        uint32_t written = 12345;
        const CipherOutput o = {out.data(), 96, &written, next.data()};
        const BulkLink link = {c.extended, c.extended ? 32u : 16u};
        const int32_t result = c.one_call ? Bulk_OneCall(r, link, o) : Bulk_MultiPart(r, o);
        if (fails) {
          EXPECT_EQ(result, -1);
          EXPECT_EQ(written, 12345u);
          EXPECT_EQ(next, Bytes(16, kFill));
          continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(written, 96u);
        EXPECT_EQ(out, encrypt ? cipher : plain);
        EXPECT_EQ(next, Slice(cipher, 80, 16));
      }
    }
  }
  chip_ = CipherChip();
  Install(true, 2048);
  CipherRequest ecb = CbcRequest(dev_, true, plain);
  ecb.alg.mode = SymMode::kEcb;
  ecb.p2 = 0x02;
  Bytes out(96, kFill);
  Bytes next(16, kFill);
  uint32_t written = 0;
  ASSERT_EQ(Bulk_MultiPart(ecb, {out.data(), 96, &written, next.data()}), 0);
  EXPECT_EQ(out, Sm4(true, false, kKey, {}, plain));
  EXPECT_EQ(next, Bytes(16, kFill));
}

// An output with less room than the input, or a CBC request without 16 bytes of IV, goes
// nowhere: nothing sent, nothing written.
TEST_F(BulkTest, ACoreRefusesWhatItCannotHoldOrReadUnsent) {
  Install(true, 2048);
  const Bytes plain = Sequence(48, 1);
  const CipherRequest whole = CbcRequest(dev_, true, plain);
  CipherRequest short_iv = whole;
  short_iv.iv.len = 8;
  CipherRequest no_iv = whole;
  no_iv.iv = {nullptr, 0};
  const struct {
    const char *what;
    const CipherRequest &request;
    uint32_t room;
  } cases[] = {{"room for 32 of 48 bytes", whole, 32},
               {"an IV of 8 bytes", short_iv, 48},
               {"no IV", no_iv, 48}};
  for (const auto &c : cases) {
    for (bool one_call : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (one_call ? ", one call" : ", multi-part"));
      Bytes out(48, kFill);
      uint32_t written = 12345;
      const CipherOutput o = {out.data(), c.room, &written, nullptr};
      EXPECT_EQ(one_call ? Bulk_OneCall(c.request, {true, 32}, o) : Bulk_MultiPart(c.request, o),
                -1);
      EXPECT_EQ(written, 12345u);
      EXPECT_EQ(out, Bytes(48, kFill));
      EXPECT_TRUE(Sent().empty());
    }
  }
}

TEST_F(BulkTest, NothingToDoSendsOnlyTheProbe) {
  Install(true, 134);
  Bytes iv = kIv;
  uint32_t out_len = 99;
  uint8_t out[16];
  ASSERT_EQ(ZQ_CbcDecrypt(dev_, kKey.data(), iv.data(), kKey.data(), 0, out, &out_len, 0x82), 0);
  EXPECT_EQ(out_len, 0u);
  EXPECT_EQ(iv, kIv);
  EXPECT_EQ(Sent(), std::vector<Bytes>{ProbeCommand()});
}

// A one-call chunk that a short command cannot carry, or that is no whole number of blocks, is
// refused unsent; so are null pointers.
TEST_F(BulkTest, ChunksAndPointersThatCannotBeCarriedAreRefused) {
  Install(true, 2048);
  const Bytes data = Sequence(512, 1);
  Bytes out(512, kFill);
  uint32_t out_len = 0;
  EXPECT_EQ(
      ZQEX_SM1Encrypt(dev_, false, 256, kKey.data(), data.data(), 512, out.data(), &out_len, 1),
      -1);
  EXPECT_EQ(ZQEX_SM1Encrypt(dev_, true, 24, kKey.data(), data.data(), 48, out.data(), &out_len, 1),
            -1);
  EXPECT_EQ(ZQEX_SM1Encrypt(dev_, true, 0, kKey.data(), data.data(), 48, out.data(), &out_len, 1),
            -1);
  EXPECT_EQ(ZQEX_SM1Encrypt(dev_, true, 16, nullptr, data.data(), 48, out.data(), &out_len, 1), -1);
  EXPECT_EQ(ZQEX_SM1Encrypt(dev_, true, 16, kKey.data(), nullptr, 48, out.data(), &out_len, 1), -1);
  EXPECT_EQ(ZQEX_SM1EncryptCbc(dev_, true, 16, kKey.data(), nullptr, data.data(), 48, out.data(),
                               &out_len, 0x81),
            -1);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
