// The access-control exports end to end on simulated tokens of both kinds: device
// authentication, the device key, and the life of the administrator and user PINs with the
// application record's mirror of them and the process's PIN caches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "app_fixture.h"
#include "pin_test_support.h"
#include "services/pins/access_state.h"
#include "services/handles.h"
#include "services/pins/shared_maps.h"
#include "zerb_settings.h"

namespace {

constexpr char kOtherKey[] = "8765432187654321";

// Looks up the slot for one device and application. The buffer is used only after a successful
// read; a miss gives an empty string, so no uninitialised bytes reach a comparison.
bool CachedPin(PinCacheName cache, DEVHANDLE dev, uint32_t app_number, std::string *pin) {
  char out[kPinCacheSlotLen];
  const bool cached = PinCache_Read(cache, dev, app_number, out) == 0;
  *pin = cached ? out : "";
  return cached;
}

// Folds "nothing cached" into an empty string, which is how the tests below check that a cache was
// emptied. Application number 1 is the one that the PIN fixture makes first.
std::string Cached(PinCacheName cache, DEVHANDLE dev, uint32_t app_number = 1) {
  std::string pin;
  CachedPin(cache, dev, app_number, &pin);
  return pin;
}

// ---- Device authentication and the device key.

using DevAuthTest = AppTokenTest;
INSTANTIATE_TEST_SUITE_P(Kinds, DevAuthTest, ::testing::Values(true, false), KindName);

TEST_P(DevAuthTest, OnlyTheCryptogramOfTheDeviceKeyAuthenticates) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  EXPECT_TRUE(DevAuthState_IsDone(dev_));
  // Any other 16 bytes fail, also on a token that takes the configured key, and the state
  // of the earlier success is gone.
  Bytes wrong(16, 0x5A);
  // Sixteen equal bytes would fold to zero, half against half; this byte makes the fourth folded
  // byte 0x5A ^ 0x11 = 0x4B.
  wrong[3] = 0x11;
  // Asks the token for an 8-byte challenge first, so that the refusal is due to the wrong
  // cryptogram and not to a missing challenge.
  Transmit({0x00, 0x84, 0x00, 0x00, 0x08});
  EXPECT_EQ(SKF_DevAuth(dev_, wrong.data(), 16), SAR_FAIL);
  EXPECT_FALSE(DevAuthState_IsDone(dev_));
  EXPECT_EQ(DevAuth(kOtherKey), SAR_FAIL);
  EXPECT_FALSE(DevAuthState_IsDone(dev_));
}

TEST_P(DevAuthTest, TheCallersDataIsFoldedIntoTheCryptogram) {
  // The two 8-byte halves are combined with XOR before sending. With equal halves the command data
  // becomes eight zero bytes, which makes the folding visible in the log without knowing any key.
  Bytes halves = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  const auto sent = Sent([&] { EXPECT_EQ(SKF_DevAuth(dev_, halves.data(), 16), SAR_FAIL); });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "00A4000000");
  EXPECT_EQ(sent[1], "00820000080000000000000000");
}

// A challenge serves one device authentication: the same data again, through the export or as
// the raw EXTERNAL AUTHENTICATE, is refused, and so is the right data after a refused attempt.
TEST_P(DevAuthTest, AReplayedCryptogramIsRefused) {
  Bytes data = AuthData(kTransportKey);
  ASSERT_EQ(SKF_DevAuth(dev_, data.data(), 16), SAR_OK);
  EXPECT_EQ(SKF_DevAuth(dev_, data.data(), 16), SAR_FAIL);
  EXPECT_FALSE(DevAuthState_IsDone(dev_));
  Bytes command = {0x00, 0x82, 0x00, 0x00, 0x08};
  // Folds the data by hand, as the export does, to send the same cryptogram past the library. This
  // shows that the token itself refuses the replay and not just the library's state.
  for (size_t i = 0; i < 8; ++i) command.push_back(data[i] ^ data[i + 8]);
  // The status word is stored low byte first, so these bytes are 6985, conditions of use not
  // satisfied.
  EXPECT_EQ(Transmit(command), (Bytes{0x85, 0x69}));

  Bytes next = AuthData(kTransportKey);
  Bytes wrong = next;
  // One flipped bit in the first half changes one bit of the folded value. The attempt still uses
  // up the challenge, which is why the correct data fails right after it.
  wrong[0] ^= 0x01;
  EXPECT_EQ(SKF_DevAuth(dev_, wrong.data(), 16), SAR_FAIL);
  EXPECT_EQ(SKF_DevAuth(dev_, next.data(), 16), SAR_FAIL);
  EXPECT_EQ(DevAuth(), SAR_OK);  // a fresh challenge serves again
}

TEST_P(DevAuthTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  // One byte longer than the valid length, so that the call with 17 names memory that exists. The
  // length must be exactly 16.
  Bytes data(17, 0);
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_DevAuth(nullptr, data.data(), 16), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DevAuth(dev_, nullptr, 16), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DevAuth(dev_, data.data(), 15), SAR_INDATALENERR);
    EXPECT_EQ(SKF_DevAuth(dev_, data.data(), 17), SAR_INDATALENERR);
  });
  EXPECT_TRUE(sent.empty());
}

TEST_P(DevAuthTest, ANewDeviceKeyIsWrittenOnEveryKindOfToken) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  Bytes key(kOtherKey, kOtherKey + 16);
  const auto sent = Sent([&] { EXPECT_EQ(SKF_ChangeDevAuthKey(dev_, key.data(), 16), SAR_OK); });
  ASSERT_EQ(CountPrefix(sent, "80D4010013"), 1u);
  // The length byte 0x13 is 19: three zero bytes and the 16 key bytes, here the ASCII codes of
  // "8765432187654321".
  EXPECT_EQ(sent.back(), "80D4010013000000" + std::string("38373635343332313837363534333231"));
  // The token now takes the new key only; formatting asks for it too.
  EXPECT_EQ(DevAuth(kTransportKey), SAR_FAIL);
  EXPECT_EQ(DevAuth(kOtherKey), SAR_OK);
  EXPECT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_FAIL);
  EXPECT_EQ(SKF_FormatCard(Text(kOtherKey)), SAR_OK);
}

TEST_P(DevAuthTest, AShortKeyIsZeroPaddedAndKeepsItsZeroBytes) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  Bytes key = {'a', 0x00, 'b'};
  const auto sent = Sent([&] { EXPECT_EQ(SKF_ChangeDevAuthKey(dev_, key.data(), 3), SAR_OK); });
  // The three given bytes 61 00 62 are followed by 13 zero bytes, 26 hex digits, to fill 16. The
  // zero in the middle must survive, so the key is handled by its given length and not as a C
  // string.
  EXPECT_EQ(sent.back(), "80D4010013000000610062" + std::string(26, '0'));
  // The explicit length keeps the embedded zero; built from the literal alone, the string would
  // end after "a".
  EXPECT_EQ(DevAuth(std::string("a\0b", 3)), SAR_OK);
}

TEST_P(DevAuthTest, TheDeviceKeyChangesOnlyOnTheAuthenticatedDevice) {
  // Without a preceding authentication the library refuses by its own state and the token sees no
  // command.
  Bytes key(17, 'k');
  auto sent = Sent([&] { EXPECT_EQ(SKF_ChangeDevAuthKey(dev_, key.data(), 16), SAR_FAIL); });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(SKF_ChangeDevAuthKey(nullptr, key.data(), 16), SAR_INVALIDHANDLEERR);

  ASSERT_EQ(DevAuth(), SAR_OK);
  DEVHANDLE second = nullptr;
  // The authenticated state belongs to the device and not to the handle in use: a second
  // connection to the same name clears it, and dev_ must authenticate again.
  ASSERT_EQ(SKF_ConnectDev(Text(name_), &second), SAR_OK);  // connecting forgets it
  sent = Sent([&] { EXPECT_EQ(SKF_ChangeDevAuthKey(dev_, key.data(), 16), SAR_FAIL); });
  EXPECT_TRUE(sent.empty());
  SKF_DisConnectDev(second);

  ASSERT_EQ(DevAuth(), SAR_OK);
  // Here the length is judged after the first SELECT has gone out, unlike SKF_DevAuth, which
  // checks its arguments before sending. No key command follows, so the old key stays in force.
  sent = Sent([&] { EXPECT_EQ(SKF_ChangeDevAuthKey(dev_, key.data(), 17), SAR_INDATALENERR); });
  EXPECT_EQ(sent, std::vector<std::string>{"00A4000000"});
  EXPECT_EQ(SKF_ChangeDevAuthKey(dev_, nullptr, 16), SAR_INVALIDPARAMERR);
  EXPECT_EQ(DevAuth(), SAR_OK);  // the key is still the transport key
}

// ---- The PIN exports.

class PinTest : public AppTokenTest {
 protected:
  // The application is made on the token that the base fixture prepared, and TearDown closes it
  // before the base fixture cleans up. A test that replaces the token has to close and remake app_
  // itself.
  void SetUp() override {
    AppTokenTest::SetUp();
    app_ = MakeApp();
  }
  void TearDown() override {
    if (app_ != nullptr) SKF_CloseApplication(app_);
    AppTokenTest::TearDown();
  }
  // The helpers preset the count to 77, a value that the token does not report here. Finding 77
  // after a call means that the export left the caller's count alone.
  ULONG Verify(ULONG type, const std::string &pin, ULONG *tries) {
    *tries = 77;
    return SKF_VerifyPIN(app_, type, Text(pin), tries);
  }
  ULONG Change(ULONG type, const std::string &old_pin, const std::string &new_pin, ULONG *tries) {
    *tries = 77;
    return SKF_ChangePIN(app_, type, Text(old_pin), Text(new_pin), tries);
  }
  ULONG Unblock(const std::string &admin, const std::string &user, ULONG *tries) {
    *tries = 77;
    return SKF_UnblockPIN(app_, Text(admin), Text(user), tries);
  }

  HAPPLICATION app_ = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Kinds, PinTest, ::testing::Values(true, false), KindName);

TEST_P(PinTest, TheUserPinLivesFromVerificationToBlockingAndUnblocking) {
  ULONG tries = 0;
  PinInfo info = Info(app_, USER_TYPE);
  EXPECT_EQ(info.max, kUserTries);
  EXPECT_EQ(info.remain, kUserTries);
  EXPECT_EQ(info.is_default, TRUE);

  ASSERT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_OK);
  EXPECT_EQ(tries, 77u);  // a success leaves the count alone
  EXPECT_EQ(Cached(UserPinCache, dev_), kUserPin);

  // Wrong PINs: the token's count, mirrored in the record; the cache is emptied.
  for (ULONG left = kUserTries - 1; left > 0; --left) {
    EXPECT_EQ(Verify(USER_TYPE, "wrong-pin", &tries), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, left);
    EXPECT_EQ(Info(app_, USER_TYPE).remain, left);
  }
  EXPECT_EQ(Cached(UserPinCache, dev_), "");
  EXPECT_EQ(Verify(USER_TYPE, "wrong-pin", &tries), SAR_PIN_LOCKED);
  EXPECT_EQ(tries, 0u);
  // Once locked, even the right PIN is refused; the administrator's unblock is the way back used
  // here.
  EXPECT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_PIN_LOCKED);
  EXPECT_EQ(tries, 0u);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, 0u);

  ASSERT_EQ(Unblock(kAdminPin, "new-user-1", &tries), SAR_OK);
  EXPECT_EQ(tries, 77u);
  info = Info(app_, USER_TYPE);
  EXPECT_EQ(info.remain, kUserTries);
  // The user PIN is no longer the initial one, so its flag drops, while the administrator's flag
  // is not touched by the unblock.
  EXPECT_EQ(info.is_default, FALSE);
  EXPECT_EQ(Info(app_, ADMIN_TYPE).is_default, TRUE);
  EXPECT_EQ(Cached(UserPinCache, dev_), "");  // unblocking caches nothing
  // The old user PIN costs one try, and the success on the next line restores the full count, as
  // the last check confirms.
  EXPECT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(Verify(USER_TYPE, "new-user-1", &tries), SAR_OK);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);
}

TEST_P(PinTest, BothPinsChangeAndTheDefaultFlagsFollow) {
  ULONG tries = 0;
  ASSERT_EQ(Change(ADMIN_TYPE, kAdminPin, "admin-new", &tries), SAR_OK);
  // A change leaves the new PIN in the cache, so no separate verification is needed to fill it.
  EXPECT_EQ(Cached(AdminPinCache, dev_), "admin-new");
  EXPECT_EQ(Info(app_, ADMIN_TYPE).is_default, FALSE);
  EXPECT_EQ(Info(app_, USER_TYPE).is_default, TRUE);
  EXPECT_EQ(Verify(ADMIN_TYPE, kAdminPin, &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(Verify(ADMIN_TYPE, "admin-new", &tries), SAR_OK);
  EXPECT_EQ(Info(app_, ADMIN_TYPE).remain, kAdminTries);

  ASSERT_EQ(Change(USER_TYPE, kUserPin, "user-new", &tries), SAR_OK);
  EXPECT_EQ(Cached(UserPinCache, dev_), "user-new");
  EXPECT_EQ(Info(app_, USER_TYPE).is_default, FALSE);
  EXPECT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(Verify(USER_TYPE, "user-new", &tries), SAR_OK);

  // A rejected change counts on the token, empties the cache and changes nothing else.
  EXPECT_EQ(Change(USER_TYPE, "not-the-pin", "other-pin", &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(tries, kUserTries - 1);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries - 1);
  EXPECT_EQ(Cached(UserPinCache, dev_), "");
  // The PIN from before the rejected change still works, and its success brings the count back to
  // the maximum.
  EXPECT_EQ(Verify(USER_TYPE, "user-new", &tries), SAR_OK);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);

  // The unblock takes the administrator PIN in force.
  EXPECT_EQ(Unblock(kAdminPin, "user-third", &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(Unblock("admin-new", "user-third", &tries), SAR_OK);
  EXPECT_EQ(Verify(USER_TYPE, "user-third", &tries), SAR_OK);
}

TEST_P(PinTest, TheLibraryCountsTheAdministratorsTries) {
  ULONG tries = 0;
  EXPECT_EQ(Verify(ADMIN_TYPE, kAdminPin, &tries), SAR_OK);
  EXPECT_EQ(Cached(AdminPinCache, dev_), kAdminPin);
  // Verification and change draw on one counter that starts at 3: this wrong PIN leaves 2, the
  // rejected change leaves 1, and the next wrong verification reaches 0 and answers
  // SAR_PIN_LOCKED.
  EXPECT_EQ(Verify(ADMIN_TYPE, "wrong-admin", &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(tries, 2u);
  EXPECT_EQ(Cached(AdminPinCache, dev_), "");
  EXPECT_EQ(Change(ADMIN_TYPE, "wrong-admin", "admin-new", &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(tries, 1u);
  EXPECT_EQ(Info(app_, ADMIN_TYPE).remain, 1u);
  EXPECT_EQ(Verify(ADMIN_TYPE, "wrong-admin", &tries), SAR_PIN_LOCKED);
  EXPECT_EQ(tries, 0u);
  // The right PIN does not reopen a locked administrator, and the count stays 0.
  EXPECT_EQ(Verify(ADMIN_TYPE, kAdminPin, &tries), SAR_PIN_LOCKED);
  EXPECT_EQ(tries, 0u);
  EXPECT_EQ(Info(app_, ADMIN_TYPE).remain, 0u);
  // A refused unblock stores the token's count, and answers "incorrect" even with none left.
  EXPECT_EQ(Unblock(kAdminPin, "new-user-1", &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(tries, 0u);
  EXPECT_EQ(Info(app_, ADMIN_TYPE).remain, 0u);
}

TEST_P(PinTest, LengthRulesComeBeforeTheToken) {
  ULONG tries = 0;
  // As a user PIN this value is refused for its length, both to verify and as a new PIN. The
  // administrator exports accept it, as the next test shows, so the two types have different
  // limits.
  const std::string built_in = ZERB_ADMIN_PIN_VALUE;
  const std::string five = "abcde";
  const std::string seventeen(17, '7');
  const auto sent = Sent([&] {
    EXPECT_EQ(Verify(USER_TYPE, built_in, &tries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Verify(USER_TYPE, five, &tries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Verify(ADMIN_TYPE, seventeen, &tries), SAR_PIN_LEN_RANGE);
    // The error code depends on the export and the PIN type: a new administrator PIN of a bad
    // length gives SAR_INVALIDPARAMERR, a new user PIN SAR_PIN_LEN_RANGE.
    EXPECT_EQ(Change(ADMIN_TYPE, kAdminPin, five, &tries), SAR_INVALIDPARAMERR);
    EXPECT_EQ(Change(ADMIN_TYPE, kAdminPin, seventeen, &tries), SAR_INVALIDPARAMERR);
    EXPECT_EQ(Change(USER_TYPE, kUserPin, five, &tries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Change(USER_TYPE, kUserPin, built_in, &tries), SAR_PIN_LEN_RANGE);
    // An empty old or new PIN has a code of its own, SAR_PIN_INVALID, and so differs from one that
    // is merely too short.
    EXPECT_EQ(Change(USER_TYPE, "", "user-new", &tries), SAR_PIN_INVALID);
    EXPECT_EQ(Change(USER_TYPE, kUserPin, "", &tries), SAR_PIN_INVALID);
    // An old PIN longer than the PIN commands take is refused, never cut.
    EXPECT_EQ(Change(USER_TYPE, seventeen, "user-new", &tries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Change(ADMIN_TYPE, seventeen, "admin-new", &tries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Unblock(kAdminPin, five, &tries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Unblock(five, "new-user-1", &tries), SAR_INVALIDPARAMERR);
    EXPECT_EQ(Unblock(seventeen, "new-user-1", &tries), SAR_INVALIDPARAMERR);
    // For the unblock a null PIN gives SAR_PIN_INVALID, while verify and change answer
    // SAR_INVALIDPARAMERR to a null PIN. Callers may tell these apart, so the codes must not be
    // unified.
    EXPECT_EQ(SKF_UnblockPIN(app_, nullptr, Text("new-user-1"), &tries), SAR_PIN_INVALID);
    EXPECT_EQ(SKF_UnblockPIN(app_, Text(kAdminPin), nullptr, &tries), SAR_PIN_INVALID);
    EXPECT_EQ(SKF_UnblockPIN(app_, Text(kAdminPin), Text("new-user-1"), nullptr),
              SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, nullptr, &tries), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, nullptr, Text("user-new"), &tries),
              SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, Text(kUserPin), nullptr, &tries), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, Text(kUserPin), Text("user-new"), nullptr),
              SAR_INVALIDPARAMERR);
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(tries, 77u);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);
}

TEST_P(PinTest, TheBuiltInAdministratorValuePassesTheRulesAsAnAdministratorPin) {
  ULONG tries = 0;
  const std::string built_in = ZERB_ADMIN_PIN_VALUE;
  // "Incorrect" instead of a length error shows that the value passed the length rule and was
  // compared. It costs one try, which leaves enough for the change that follows.
  EXPECT_EQ(Verify(ADMIN_TYPE, built_in, &tries), SAR_PIN_INCORRECT);
  ASSERT_EQ(Change(ADMIN_TYPE, kAdminPin, built_in, &tries), SAR_OK);
  EXPECT_EQ(Verify(ADMIN_TYPE, built_in, &tries), SAR_OK);
  EXPECT_EQ(Unblock(built_in, "new-user-1", &tries), SAR_OK);
  EXPECT_EQ(Change(ADMIN_TYPE, built_in, kAdminPin, &tries), SAR_OK);
}

TEST_P(PinTest, OtherPinTypesTakeTheUserBranchButVerifyRefusesThem) {
  ULONG tries = 0;
  const PinInfo user = Info(app_, USER_TYPE);
  const PinInfo seven = Info(app_, 7);
  EXPECT_EQ(seven.max, user.max);
  EXPECT_EQ(seven.remain, user.remain);
  // Type 7 changes the user PIN itself, as the verification under USER_TYPE proves.
  ASSERT_EQ(Change(7, kUserPin, "user-new", &tries), SAR_OK);
  EXPECT_EQ(Verify(USER_TYPE, "user-new", &tries), SAR_OK);

  // The type is refused late, after the application has been selected and its record read, so the
  // token does see commands. What must not appear is a VERIFY (0020) or a record write (00D6),
  // hence no try is spent.
  const auto sent = Sent([&] { EXPECT_EQ(Verify(7, "user-new", &tries), SAR_USER_TYPE_INVALID); });
  EXPECT_EQ(tries, 77u);
  ASSERT_GE(sent.size(), 6u);
  // The application's entry was checked and the record read first.
  EXPECT_EQ(sent[1], "00A4020002EF01");
  // READ BINARY from offset 0 for 0x6F, that is 111 bytes.
  EXPECT_EQ(sent[2], "00B000006F");
  EXPECT_EQ(sent[4], "00A4010002AD01");
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
}

TEST_P(PinTest, ASuccessAtTheFullCountWritesNothing) {
  ULONG tries = 0;
  // The count is already full, so neither BFC8 nor an update of the record is needed. After one
  // wrong PIN the same successful call sends BFC8 once and writes the record to bring the count
  // back.
  auto sent = Sent([&] { EXPECT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "BFC8"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(Verify(USER_TYPE, "wrong-pin", &tries), SAR_PIN_INCORRECT);
  sent = Sent([&] { EXPECT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "BFC8"), 1u);
  EXPECT_GT(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);
}

TEST_P(PinTest, CardInformationByteNineKeepsTheRecordAsItWas) {
  // The handle belongs to the token that MakeToken replaces, so it is closed first and a new
  // application is made afterwards.
  SKF_CloseApplication(app_);
  MakeToken("T9", {"--card-info9", "39"});
  app_ = MakeApp();
  ULONG tries = 0;
  EXPECT_EQ(Verify(USER_TYPE, "wrong-pin", &tries), SAR_PIN_INCORRECT);
  // The caller still gets the token's count, one less, while the record keeps the full one. With
  // this card information a verification reports the tries but does not mirror them.
  EXPECT_EQ(tries, kUserTries - 1);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);
  EXPECT_EQ(Verify(ADMIN_TYPE, "wrong-admin", &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(tries, kAdminTries - 1);
  EXPECT_EQ(Info(app_, ADMIN_TYPE).remain, kAdminTries);
  // Other exports write the record whatever the byte.
  EXPECT_EQ(Change(USER_TYPE, "wrong-pin", "user-new", &tries), SAR_PIN_INCORRECT);
  // Two wrong PINs reached the token, one by the verification and one by the change. The change
  // stores the token's count, so the record drops by two at once.
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries - 2);
}

// ---- Token failures that say nothing of the PIN answer SAR_FAIL and change nothing.

TEST_P(PinTest, AFailedVerifyIsNoWrongPin) {
  ULONG tries = 0;
  // A first run that succeeds finds where the VERIFY stands among the commands, and the next run
  // fails at that place. This works because both runs send the same commands up to there; the
  // first one also fills the cache, which is compared further down.
  const uint32_t at = Position("0020", [&] { Verify(USER_TYPE, kUserPin, &tries); });
  FailCommand(at, "6A80");
  const auto sent = Sent([&] { EXPECT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_FAIL); });
  EXPECT_EQ(tries, 77u);
  EXPECT_EQ(Cached(UserPinCache, dev_), kUserPin);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);
}

TEST_P(PinTest, AFailedUserChangeIsNoWrongPin) {
  ULONG tries = 0;
  ASSERT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_OK);
  // The run that finds the position is a real change, so "user-new" is the PIN in force when the
  // failing change starts from it.
  const uint32_t at = Position(
      "805E01", [&] { EXPECT_EQ(Change(USER_TYPE, kUserPin, "user-new", &tries), SAR_OK); });
  FailCommand(at, "6A80");
  EXPECT_EQ(Change(USER_TYPE, "user-new", "user-third", &tries), SAR_FAIL);
  EXPECT_EQ(tries, 77u);
  EXPECT_EQ(Cached(UserPinCache, dev_), "user-new");
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);
  EXPECT_EQ(Verify(USER_TYPE, "user-new", &tries), SAR_OK);
}

TEST_P(PinTest, FailedAdministratorCommandsAreNoWrongPin) {
  ULONG tries = 0;
  ASSERT_EQ(Verify(ADMIN_TYPE, kAdminPin, &tries), SAR_OK);
  // The challenge and the key rewrite of a change, then of a verification.
  const uint32_t challenge = Position(
      "0084000004", [&] { EXPECT_EQ(Change(ADMIN_TYPE, kAdminPin, "admin-new", &tries), SAR_OK); });
  FailCommand(challenge, "6A86");
  EXPECT_EQ(Change(ADMIN_TYPE, "admin-new", "admin-3rd", &tries), SAR_FAIL);
  // An administrator verification also rewrites the key on the token. If that step fails the call
  // answers SAR_FAIL although the PIN was right, without spending a try or emptying the cache.
  const uint32_t rewrite =
      Position("84D4", [&] { EXPECT_EQ(Verify(ADMIN_TYPE, "admin-new", &tries), SAR_OK); });
  FailCommand(rewrite, "6A80");
  EXPECT_EQ(Verify(ADMIN_TYPE, "admin-new", &tries), SAR_FAIL);
  EXPECT_EQ(tries, 77u);
  EXPECT_EQ(Cached(AdminPinCache, dev_), "admin-new");
  EXPECT_EQ(Info(app_, ADMIN_TYPE).remain, kAdminTries);
  // The failed rewrite must leave the former PIN usable.
  EXPECT_EQ(Verify(ADMIN_TYPE, "admin-new", &tries), SAR_OK);
}

TEST_P(PinTest, AFailedUnblockIsNoWrongPin) {
  ULONG tries = 0;
  // The first unblock really sets "new-user-1", and the failed second one must leave it in force.
  const uint32_t at =
      Position("805E00", [&] { EXPECT_EQ(Unblock(kAdminPin, "new-user-1", &tries), SAR_OK); });
  FailCommand(at, "6A80");
  EXPECT_EQ(Unblock(kAdminPin, "new-user-2", &tries), SAR_FAIL);
  EXPECT_EQ(tries, 77u);
  EXPECT_EQ(Info(app_, ADMIN_TYPE).remain, kAdminTries);
  EXPECT_EQ(Verify(USER_TYPE, "new-user-1", &tries), SAR_OK);
}

// ---- The caches.

TEST_P(PinTest, ClearingTheSecureStateEmptiesEveryCacheWithoutAHandle) {
  // A second application has cache slots of its own under number 2. With user and administrator
  // PINs cached for both, the clearing has to empty four slots.
  HAPPLICATION second = nullptr;
  ASSERT_EQ(NewApp("Second", &second), SAR_OK);
  ULONG tries = 0;
  ASSERT_EQ(Verify(USER_TYPE, kUserPin, &tries), SAR_OK);
  ASSERT_EQ(Verify(ADMIN_TYPE, kAdminPin, &tries), SAR_OK);
  ASSERT_EQ(SKF_VerifyPIN(second, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  ASSERT_EQ(SKF_VerifyPIN(second, ADMIN_TYPE, Text(kAdminPin), &tries), SAR_OK);
  EXPECT_EQ(Cached(UserPinCache, dev_, 2), kUserPin);
  // A null handle is accepted here and no command is sent: the export clears the caches of the
  // process, not the state of the token.
  const auto sent = Sent([&] { EXPECT_EQ(SKF_ClearSecureState(nullptr), SAR_OK); });
  EXPECT_TRUE(sent.empty());
  for (uint32_t n : {1u, 2u}) {
    EXPECT_EQ(Cached(UserPinCache, dev_, n), "");
    EXPECT_EQ(Cached(AdminPinCache, dev_, n), "");
  }
  SKF_CloseApplication(second);
}

// The sentinel stands for the PIN in PinMap; the cache keeps the sentinel itself.
TEST_P(PinTest, TheSentinelTakesThePinFromTheSharedMap) {
  // O_EXCL makes the test stop when a map of this name already exists, instead of overwriting and
  // then removing one that belongs to somebody else.
  const int fd = shm_open(kPinMapName, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << "remove /dev/shm" << kPinMapName;
  char map[64] = {};
  strcpy(map, kUserPin);
  const bool written = ftruncate(fd, sizeof map) == 0 && pwrite(fd, map, sizeof map, 0) == 64;
  close(fd);
  const uint8_t sentinel_bytes[] = ZERB_SENTINEL_PIN_INIT;
  // The length is given explicitly, since the bytes come from an array and are not promised to end
  // in a zero.
  const std::string sentinel(reinterpret_cast<const char *>(sentinel_bytes), sizeof sentinel_bytes);
  ULONG tries = 0;
  // The outcome is kept and asserted after shm_unlink, so that a failure does not leave the map
  // behind for the next run.
  const ULONG verified = written ? Verify(USER_TYPE, sentinel, &tries) : SAR_FAIL;
  shm_unlink(kPinMapName);
  ASSERT_TRUE(written);
  EXPECT_EQ(verified, SAR_OK);
  EXPECT_EQ(Cached(UserPinCache, dev_), sentinel);
}

// The prompt loop: a rejection earlier in the loop is recorded also when a later token failure
// ends the call, with the count that the token reported for it.
TEST_P(PinTest, ARejectionInThePromptLoopIsRecordedWhenATokenFailureEndsIt) {
  // The destructor does the fake's cleanup, so a failed assertion that leaves the test early still
  // resets the program and removes the files.
  struct Fake : FakePinentry {
    ~Fake() { TearDown(); }
  } fake;
  ASSERT_NO_FATAL_FAILURE(fake.SetUp());
  TestPinMap map;
  const uint8_t sentinel_bytes[] = ZERB_SENTINEL_PIN_INIT;
  const std::string sentinel(reinterpret_cast<const char *>(sentinel_bytes), sizeof sentinel_bytes);
  ULONG tries = 0;
  // The prompt takes letters and digits only. Each dialog answers from the top of the script: the
  // retry box OK, the prompt the PIN.
  ASSERT_EQ(Change(USER_TYPE, kUserPin, "User4567", &tries), SAR_OK);
  ASSERT_NO_FATAL_FAILURE(map.Make("Wrong123"));
  fake.Script({"pin User4567"});
  // A trial run records the commands: the PIN from the map is rejected, the prompt supplies the
  // right one, and the call succeeds. Its second VERIFY (0020) is the one to break in the real
  // run.
  const auto probe = Sent([&] { EXPECT_EQ(Verify(USER_TYPE, sentinel, &tries), SAR_OK); });
  uint32_t second = 0;
  for (size_t i = 0, verifies = 0; i < probe.size(); ++i) {
    // Positions count from 1 while the index starts at 0, so a second VERIFY at index 9 gives
    // position 10.
    if (StartsWith(probe[i], "0020") && ++verifies == 2) second = static_cast<uint32_t>(i + 1);
  }
  ASSERT_GT(second, 0u);
  ASSERT_EQ(Info(app_, USER_TYPE).remain, kUserTries);

  // The real run has to start like the trial, with the wrong PIN in the map and a full count;
  // otherwise the position found would hit some other command.
  map.Put("Wrong123");
  fake.Script({"pin Other123"});
  FailCommand(second, "6A80");
  EXPECT_EQ(Verify(USER_TYPE, sentinel, &tries), SAR_FAIL);
  // One rejection came before the token failure, so the record must show one try less even though
  // the call as a whole answers SAR_FAIL.
  EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries - 1);
  // The token agrees.
  EXPECT_EQ(Verify(USER_TYPE, "wrong-pin", &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(tries, kUserTries - 2);
}

// ---- Handles.

TEST_P(PinTest, OnlyLiveApplicationHandlesAreTaken) {
  // Holds believable contents, a file id and a live device, so that it cannot be turned down for
  // its values. It is offered both as a bare address and as the contents of a container handle.
  struct {
    uint32_t fid;
    uint32_t reserved;
    DEVHANDLE dev;
  } look_alike = {0xAD01, 0, dev_};
  void *other_kind = Handle_Create(kContainerHandle, &look_alike, sizeof look_alike);
  HAPPLICATION closed = nullptr;
  ASSERT_EQ(SKF_OpenApplication(dev_, Text("App"), &closed), SAR_OK);
  ASSERT_EQ(SKF_CloseApplication(closed), SAR_OK);
  ULONG tries = 77, max = 0, remain = 0;
  BOOL is_default = 0;
  const auto sent = Sent([&] {
    // Five kinds of bad handle: null, an address that cannot be read, memory that was never
    // registered, a live handle of another kind, and an application handle already closed. The
    // second one would crash an export that looks into the handle before checking it.
    for (HAPPLICATION bad : {static_cast<HAPPLICATION>(nullptr), reinterpret_cast<HAPPLICATION>(1),
                             static_cast<HAPPLICATION>(&look_alike), other_kind, closed}) {
      EXPECT_EQ(SKF_VerifyPIN(bad, USER_TYPE, Text(kUserPin), &tries), SAR_INVALIDHANDLEERR);
      EXPECT_EQ(SKF_ChangePIN(bad, USER_TYPE, Text(kUserPin), Text("user-new"), &tries),
                SAR_INVALIDHANDLEERR);
      EXPECT_EQ(SKF_GetPINInfo(bad, USER_TYPE, &max, &remain, &is_default), SAR_INVALIDHANDLEERR);
      EXPECT_EQ(SKF_UnblockPIN(bad, Text(kAdminPin), Text("new-user-1"), &tries),
                SAR_INVALIDHANDLEERR);
      EXPECT_EQ(SKF_CloseApplication(bad), SAR_INVALIDHANDLEERR);
    }
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(tries, 77u);
  // The output pointers are checked before the handle.
  EXPECT_EQ(SKF_GetPINInfo(nullptr, USER_TYPE, nullptr, &remain, &is_default), SAR_INVALIDPARAMERR);
  Handle_Destroy(other_kind, kContainerHandle);
}

}  // namespace
