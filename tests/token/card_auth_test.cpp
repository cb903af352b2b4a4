/*
 * Runs the card authentications and the PIN reload against a scripted token and compares the
 * commands they send. Answers are queued before the call and handed out in order, one for each
 * command. Both authentications fetch an 8-byte challenge first and finish with the 00 82 command,
 * while the PIN reload is a single command with a MAC. The number of commands sent shows at which
 * step a failed run stopped.
 */
#include "token/card_auth.h"

#include <cstring>

#include "scripted_token.h"
#include "zerb_settings.h"

namespace {

const Bytes kChallenge = Sequence(8, 1);

class AuthDirTest : public ScriptedTokenTest {};

TEST_F(AuthDirTest, EncryptsTheChallengeUnderTheConfiguredKey) {
  const uint8_t key[8] = ZERB_EXT_AUTH_KEY_INIT;
  // The cryptogram expected below holds for this one key, so a build configured with another key
  // skips the test instead of failing it.
  if (Bytes(key, key + 8) != Hex("1DFF429B41367AA2")) GTEST_SKIP() << "value for the default key";
  Answer(kChallenge, 0x9000);
  Answer({}, 0x9000);
  EXPECT_EQ(ZQ_AuthDir(handle_), 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("00 84 00 00 08"),
                                        Hex("00 82 00 00 08 04 B8 34 8A 4D F1 72 16")}));
}

TEST_F(AuthDirTest, RefusedKeyOrFailedChallenge) {
  Answer(kChallenge, 0x9000);
  Answer({}, 0x6300);
  EXPECT_EQ(ZQ_AuthDir(handle_), -1);
  EXPECT_EQ(Sent().size(), 2u);

  // A fresh token also forgets the commands sent so far; without it the counts below would include
  // the two from above.
  Token() = ScriptedToken();
  Answer({}, 0x6D00);
  EXPECT_EQ(ZQ_AuthDir(handle_), -1);
  EXPECT_EQ(Sent().size(), 1u);

  Token() = ScriptedToken();
  Answer({}, 0xFF00);
  EXPECT_EQ(ZQ_AuthDir(handle_), -1);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(AuthDirTest, AShortChallengeSpendsNoTry) {
  // The status is 9000 each time, so only the length check can stop the run; 7 is one byte too
  // few. Going on to 00 82 would use up one of the key's tries.
  for (size_t n : {0, 4, 7}) {
    Token() = ScriptedToken();
    Answer(Sequence(n, 1), 0x9000);
    EXPECT_EQ(ZQ_AuthDir(handle_), -1) << n;
    EXPECT_EQ(Sent().size(), 1u) << n;
  }
}

class DevAuthByKeyTest : public ScriptedTokenTest {
 protected:
  // The chip's answer r gives the cryptogram r[i] XOR r[i + 8].
  void ScriptAcceptingToken() {
    Answer(kChallenge, 0x9000);
    // With this answer the first cryptogram byte is 10 XOR FF = EF and the last is 17 XOR FF = E8.
    Answer(Join({Sequence(8, 0x10), Bytes(8, 0xFF)}), 0x9000);
    Answer({}, 0x9000);
  }
  Bytes ExpectedBlockCommand(const Bytes &key_block) {
    // Lc 20 is 32 bytes: 16 of key block, 8 of challenge and 8 zeros. The final 10 is Le and asks
    // for the 16 bytes that the cryptogram is made from.
    return Join({Hex("80 F3 00 00 20"), key_block, kChallenge, Bytes(8, 0), Hex("10")});
  }
};

TEST_F(DevAuthByKeyTest, ShortKeyTextIsZeroFilled) {
  ScriptAcceptingToken();
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, "abcde"), 0);
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[0], Hex("00 84 00 00 08"));
  EXPECT_EQ(Sent()[1], ExpectedBlockCommand(Join({Hex("61 62 63 64 65"), Bytes(11, 0)})));
  EXPECT_EQ(Sent()[1].size(), 38u);
  EXPECT_EQ(Sent()[2], Join({Hex("00 82 00 00 08"), Hex("EF EE ED EC EB EA E9 E8")}));
}

// The 20 characters are cut without an error, so key texts that agree in their first 16 characters
// give the same key block.
TEST_F(DevAuthByKeyTest, LongKeyTextIsCutTo16Bytes) {
  ScriptAcceptingToken();
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, "ABCDEFGHIJKLMNOPQRST"), 0);
  ASSERT_EQ(Sent().size(), 3u);
  const char *k = "ABCDEFGHIJKLMNOP";
  EXPECT_EQ(Sent()[1], ExpectedBlockCommand(Bytes(k, k + 16)));
}

TEST_F(DevAuthByKeyTest, FailuresStopTheAuthentication) {
  Answer({}, 0x6A86);
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, "abcde"), -1);
  EXPECT_EQ(Sent().size(), 1u);

  Token() = ScriptedToken();
  Answer(kChallenge, 0x9000);
  Answer({}, 0x6A80);
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, "abcde"), -1);
  EXPECT_EQ(Sent().size(), 2u);

  Token() = ScriptedToken();
  Answer(kChallenge, 0x9000);
  Answer(Sequence(16, 0), 0x9000);
  Answer({}, 0x6300);
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, "abcde"), -1);
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, nullptr), -1);
}

TEST_F(DevAuthByKeyTest, AShortAnswerSpendsNoTry) {
  Answer(Sequence(4, 1), 0x9000);
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, "abcde"), -1);
  EXPECT_EQ(Sent().size(), 1u);

  Token() = ScriptedToken();
  Answer(kChallenge, 0x9000);
  // With 15 bytes the last pair, r[7] and r[15], is incomplete, so the run must end before 00 82
  // is sent.
  Answer(Sequence(15, 0), 0x9000);
  EXPECT_EQ(ZQ_DevAuthByKey(handle_, "abcde"), -1);
  EXPECT_EQ(Sent().size(), 2u);
}

class ReloadPinTest : public ScriptedTokenTest {
 protected:
  // Starts from a fresh token on each call, so the statuses can be tried one after another without
  // affecting each other.
  int32_t Reload(uint16_t status) {
    Token() = ScriptedToken();
    Answer({}, status);
    return ZQ_ReloadPin(handle_, card_pin_.data(), admin_key_.data());
  }
  const Bytes card_pin_ = Hex("57 66 49 68 56 49");
  const Bytes admin_key_ = Sequence(16, 0);  // K1 = 08 08 ... 08
};

TEST_F(ReloadPinTest, SendsTheCardPinUnderItsMac) {
  EXPECT_EQ(Reload(0x9000), 0);
  // Lc 0A is the 6 bytes of the card PIN followed by 4 bytes of MAC.
  EXPECT_EQ(Sent(), std::vector<Bytes>{Hex("80 5E 00 00 0A 57 66 49 68 56 49 55 D6 64 A1")});
}

TEST_F(ReloadPinTest, Results) {
  // The low digit of a 63Cx status is returned as the number of tries left: 63C2 gives 2 and 63CF
  // gives 15. 63C0 has to become -1, because a plain 0 would read as success.
  EXPECT_EQ(Reload(0x63C2), 2);
  EXPECT_EQ(Reload(0x63CF), 15);
  EXPECT_EQ(Reload(0x63C0), -1);
  EXPECT_EQ(Reload(0x6983), -1);
  EXPECT_EQ(Reload(0x9303), -1);
  EXPECT_EQ(Reload(0x6A88), -1000);
  EXPECT_EQ(Reload(0xFF00), -1000);
}

}  // namespace
