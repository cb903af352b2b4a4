// The chip's agreement command against the scripted token: the bytes it carries for either role,
// the answers it takes (16 whole bytes after 9000 only) and the inputs it refuses unsent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/sm2/agreement.h"
#include "scripted_token.h"
#include "services/handles.h"

namespace {

const Bytes kOwnId = Sequence(16, 0x30);
const Bytes kPeerId = Sequence(18, 0x50);
const Bytes kOwnTempPub = Sequence(64, 0x80);
const Bytes kOwnTempPriv = Sequence(32, 0xE0);
const Bytes kPeerPub = Sequence(64, 0x00);
const Bytes kPeerTempPub = Sequence(64, 0x40);
const Bytes kKey = Sequence(16, 0xA0);

AgreementInput Input(const Bytes &own_id, const Bytes &peer_id) {
  return {own_id.data(),      static_cast<uint32_t>(own_id.size()),
          kOwnTempPub.data(), kOwnTempPriv.data(),
          peer_id.data(),     static_cast<uint32_t>(peer_id.size()),
          kPeerPub.data(),    kPeerTempPub.data()};
}

typedef int32_t (*AgreeRoutine)(DEVHANDLE, const AgreementInput &, uint8_t *, uint32_t *);

class AgreementCardTest : public ScriptedTokenTest {
 protected:
  int32_t Run(AgreeRoutine routine, const AgreementInput &in) {
    key_.assign(kAgreedKeyLen + 8, 0xEE);
    len_ = 0xDEAD;
    return routine(handle_, in, key_.data(), &len_);
  }

  Bytes key_;
  uint32_t len_ = 0;
};

// A responder with an ID of 16 bytes meeting a sponsor's ID of 18: L = 233, 240 bytes in all.
TEST_F(AgreementCardTest, TheResponderCommandCarriesBothIdsAndTheKeysInOrder) {
  Answer(kKey, 0x9000);
  ASSERT_EQ(Run(ZQ_ResponderAgreeKey, Input(kOwnId, kPeerId)), 0);
  ASSERT_EQ(Sent().size(), 1u);
  const Bytes expected =
      Join({Hex("80 42 0A 0B 00 00 E9 01 00 10 00 12 01 10"), kOwnId, kPeerId, kPeerTempPub,
            kPeerPub, Bytes(kOwnTempPub.begin(), kOwnTempPub.begin() + 32), kOwnTempPriv});
  EXPECT_EQ(Sent()[0].size(), 240u);
  EXPECT_EQ(HexText(Sent()[0]), HexText(expected));
  EXPECT_EQ(Bytes(key_.begin(), key_.begin() + 16), kKey);
  EXPECT_EQ(Bytes(key_.begin() + 16, key_.end()), Bytes(8, 0xEE));
  EXPECT_EQ(len_, 16u);
}

// The sponsor differs in the role byte alone; IDs of 0 and 64 bytes are the edges.
TEST_F(AgreementCardTest, TheSponsorSendsRoleZeroWithIdsOfAnyLengthUpToSixtyFour) {
  const Bytes none;
  const Bytes longest = Sequence(64, 0x01);
  Answer(kKey, 0x9000);
  ASSERT_EQ(Run(ZQ_SponsorAgreeKey, Input(none, longest)), 0);
  const Bytes &sent = Sent().at(0);
  ASSERT_EQ(sent.size(), 206u + 64u);
  EXPECT_EQ(HexText(Bytes(sent.begin(), sent.begin() + 14)), "80420a0b00010701000000400010");
  EXPECT_EQ(Bytes(sent.begin() + 14, sent.begin() + 78), longest);
  // A null ID of no bytes is an empty ID.
  Answer(kKey, 0x9000);
  AgreementInput in = Input(none, none);
  in.own_id = nullptr;
  in.peer_id = nullptr;
  ASSERT_EQ(Run(ZQ_SponsorAgreeKey, in), 0);
  EXPECT_EQ(HexText(Bytes(Sent().at(1).begin(), Sent().at(1).begin() + 14)),
            "80420a0b0000c701000000000010");
  // A null key output still sets the length.
  Answer(kKey, 0x9000);
  uint32_t len = 0;
  EXPECT_EQ(ZQ_SponsorAgreeKey(handle_, Input(kOwnId, kPeerId), nullptr, &len), 0);
  EXPECT_EQ(len, 16u);
}

// Only 9000 with sixteen whole bytes counts; nothing is copied otherwise.
TEST_F(AgreementCardTest, OnlyAWholeKeyAfterSuccessCounts) {
  const struct {
    const char *what;
    Bytes data;
    uint16_t sw;
  } kAnswers[] = {{"15 bytes", Sequence(15, 1), 0x9000},
                  {"17 bytes", Sequence(17, 1), 0x9000},
                  {"no data", {}, 0x9000},
                  {"PIN missing", {}, 0x6982},
                  {"point off the curve", {}, 0x6A80},
                  {"wrong length", kKey, 0x6700},
                  {"token library fault", {}, 0xFF01}};
  for (const auto &a : kAnswers) {
    SCOPED_TRACE(a.what);
    Answer(a.data, a.sw);
    EXPECT_EQ(Run(ZQ_ResponderAgreeKey, Input(kOwnId, kPeerId)), -1);
    EXPECT_EQ(key_, Bytes(24, 0xEE));
    EXPECT_EQ(len_, 0xDEADu);
  }
}

// An ID beyond 64 bytes, or a missing ID or key, is refused before anything is sent.
TEST_F(AgreementCardTest, InputsTheCommandCannotCarryAreRefusedUnsent) {
  const Bytes too_long = Sequence(65, 0);
  const struct {
    const char *what;
    std::function<void(AgreementInput *)> spoil;
  } kCases[] = {
      {"own ID of 65",
       [&](AgreementInput *in) { in->own_id = too_long.data(), in->own_id_len = 65; }},
      {"peer ID of 65",
       [&](AgreementInput *in) { in->peer_id = too_long.data(), in->peer_id_len = 65; }},
      {"peer ID length at the top", [](AgreementInput *in) { in->peer_id_len = 0xFFFFFFFF; }},
      {"null own ID", [](AgreementInput *in) { in->own_id = nullptr; }},
      {"null peer ID", [](AgreementInput *in) { in->peer_id = nullptr; }},
      {"null own temporary key", [](AgreementInput *in) { in->own_temp_pub = nullptr; }},
      {"null own private key", [](AgreementInput *in) { in->own_temp_priv = nullptr; }},
      {"null peer key", [](AgreementInput *in) { in->peer_pub = nullptr; }},
      {"null peer temporary key", [](AgreementInput *in) { in->peer_temp_pub = nullptr; }},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    AgreementInput in = Input(kOwnId, kPeerId);
    c.spoil(&in);
    EXPECT_EQ(Run(ZQ_SponsorAgreeKey, in), -1);
    EXPECT_EQ(Sent().size(), 0u);
    EXPECT_EQ(len_, 0xDEADu);
  }
}

// An object is read back only when its ID fits its field and its directory names an application.
TEST(AgreementObjectTest, OnlyAnObjectInShapeIsReadBack) {
  const struct {
    const char *what;
    uint32_t id_len;
    uint16_t app_fid;
    bool read;
  } kCases[] = {
      {"ID of 32", 32, 0xAD01, true},      {"application 8", 0, 0xAD08, true},
      {"ID of 33", 33, 0xAD01, false},     {"ID length at the top", 0xFFFFFFFF, 0xAD01, false},
      {"no directory", 16, 0x0000, false}, {"directory AD09", 16, 0xAD09, false}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    AgreementObject object = {};
    object.IDLen = c.id_len;
    object.AppFid = c.app_fid;
    object.TempPriKey[0] = 0x5A;
    const HANDLE handle = Agreement_Make(object);
    ASSERT_NE(handle, nullptr);
    AgreementObject out = {};
    EXPECT_EQ(Agreement_Get(handle, &out), c.read);
    EXPECT_EQ(out.TempPriKey[0], c.read ? 0x5A : 0x00);
    EXPECT_EQ(Handle_Destroy(handle, kAgreementHandle), 0);
  }
}

}  // namespace
