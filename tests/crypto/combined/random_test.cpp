// SKF_GenRandom against a scripted token: one GET CHALLENGE per 8 bytes or part of them, the
// token's bytes as they came, and an answer that is not whole (8 bytes and 9000) failing the call
// without a byte of it reaching the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "lock_holder.h"
#include "scripted_token.h"
#include "skf.h"

namespace {

const Bytes kSelectMf = {0x00, 0xA4, 0x00, 0x00, 0x00};
const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};
constexpr size_t kGuard = 16;
constexpr uint8_t kFill = 0xA5;

class GenRandomTest : public ScriptedTokenTest {
 protected:
  // Every GET CHALLENGE answers 8 bytes counting up from where the last one stopped.
  void SetUp() override {
    ScriptedTokenTest::SetUp();
    Token().respond = [this](const Bytes &apdu) -> ScriptedResponse {
      if (apdu != kGetChallenge) return {{}, 0x9000};
      const Bytes bytes = Sequence(8, next_);
      next_ = static_cast<uint8_t>(next_ + 8);
      return {bytes, 0x9000};
    };
  }

  // SKF_GenRandom into a buffer of len bytes with guard bytes behind it.
  ULONG Run(ULONG len, Bytes *out) {
    out->assign(len + kGuard, kFill);
    return SKF_GenRandom(handle_, out->data(), len);
  }

  uint8_t next_ = 1;
};

// ceil(len / 8) GET CHALLENGE after one SELECT MF; a remainder takes the first bytes of its
// answer; nothing is written behind the len bytes.
TEST_F(GenRandomTest, OneChallengePerEightBytesOrPart) {
  for (ULONG len : {0u, 1u, 7u, 8u, 9u, 13u, 16u, 17u, 64u, 1001u}) {
    SCOPED_TRACE("length " + std::to_string(len));
    ScriptedToken_ClearSent();
    next_ = 1;
    Bytes out;
    ASSERT_EQ(Run(len, &out), SAR_OK);
    std::vector<Bytes> expected = {kSelectMf};
    expected.insert(expected.end(), (len + 7) / 8, kGetChallenge);
    EXPECT_EQ(Sent(), expected);
    Bytes wanted = Sequence(len, 1);
    wanted.insert(wanted.end(), kGuard, kFill);
    EXPECT_EQ(out, wanted);
  }
}

TEST_F(GenRandomTest, NoLengthNeedsNoBuffer) {
  EXPECT_EQ(SKF_GenRandom(handle_, nullptr, 0), SAR_OK);
  EXPECT_EQ(Sent(), std::vector<Bytes>{kSelectMf});
}

TEST_F(GenRandomTest, SelectMfAnswerDoesNotMatter) {
  Answer({}, 0x6A82);
  Bytes out;
  EXPECT_EQ(Run(8, &out), SAR_OK);
}

// The second of two answers is short, long or refused: SAR_FAIL, the first 8 bytes delivered, the
// rest of the buffer as the caller left it.
TEST_F(GenRandomTest, AnswerThatIsNotWholeFails) {
  const ScriptedResponse bad[] = {
      {Sequence(7, 0x40), 0x9000}, {{}, 0x9000},
      {Sequence(9, 0x40), 0x9000}, {Sequence(8, 0x40), 0x6A82},
      {Sequence(8, 0x40), 0x6985}, {Sequence(8, 0x40), 0xFF01},
      {Sequence(8, 0x40), 0x6108},
  };
  for (const ScriptedResponse &answer : bad) {
    for (ULONG len : {13u, 16u}) {
      SCOPED_TRACE(std::to_string(answer.data.size()) + " bytes, status " +
                   std::to_string(answer.status) + ", length " + std::to_string(len));
      ScriptedToken_Install();
      Answer({}, 0x9000);
      Answer(Sequence(8, 1), 0x9000);
      Answer(answer.data, answer.status);
      // A 61xx is followed by GET RESPONSE: let it bring the rest of a long answer.
      Answer({}, 0x6A86);
      Bytes out;
      EXPECT_EQ(SKF_GenRandom(handle_, (out.assign(len + kGuard, kFill), out.data()), len),
                SAR_FAIL);
      Bytes wanted = Sequence(8, 1);
      wanted.insert(wanted.end(), len - 8 + kGuard, kFill);
      EXPECT_EQ(out, wanted);
    }
  }
}

TEST_F(GenRandomTest, ArgumentsAreCheckedBeforeTheLock) {
  const pid_t holder = LockHolder_Start();
  ASSERT_GT(holder, 0);
  BYTE out[8];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SKF_GenRandom(nullptr, out, 8), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_GenRandom(nullptr, nullptr, 0), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_GenRandom(handle_, nullptr, 1), SAR_INVALIDPARAMERR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  LockHolder_Kill(holder);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
