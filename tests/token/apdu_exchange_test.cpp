#include "token/apdu_exchange.h"

#include "scripted_token.h"

namespace {

class ExchangeTest : public ScriptedTokenTest {
 protected:
  // Sends a short command and returns the result, with the response in received_.
  int32_t Exchange(uint32_t capacity = 512) {
    received_.assign(capacity, 0xEE);
    return ZQ_Application_Manager(handle_, command_.size(), command_.data(),
                                  capacity == 0 ? nullptr : received_.data(), capacity, &status_);
  }
  Bytes command_ = Hex("80 CA 00 00 00");
  Bytes received_;
  uint16_t status_ = 0x1234;
};

TEST_F(ExchangeTest, PassesTheCommandAndReturnsTheResponseWithItsStatus) {
  Answer(Hex("0A 0B 0C"), 0x9000);
  ASSERT_EQ(Exchange(), 3);
  EXPECT_EQ(Sent(), std::vector<Bytes>{command_});
  EXPECT_EQ(Bytes(received_.begin(), received_.begin() + 3), Hex("0A 0B 0C"));
  EXPECT_EQ(status_, 0x9000);
}

TEST_F(ExchangeTest, FetchesPendingDataWithGetResponse) {
  Bytes data = Sequence(16, 1);
  Answer({}, 0x6110);
  Answer(data, 0x9000);
  ASSERT_EQ(Exchange(), 16);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{command_, Hex("00 C0 00 00 10")}));
  EXPECT_EQ(Bytes(received_.begin(), received_.begin() + 16), data);
  EXPECT_EQ(status_, 0x9000);
}

TEST_F(ExchangeTest, AppendsTheDataOfEveryGetResponseRound) {
  Answer(Sequence(4, 0x10), 0x6108);
  Answer(Sequence(8, 0x20), 0x6100);
  Answer(Sequence(256, 0x30), 0x6104);
  Answer(Sequence(4, 0x40), 0x6A82);
  ASSERT_EQ(Exchange(), 272);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{command_, Hex("00 C0 00 00 08"), Hex("00 C0 00 00 00"),
                                        Hex("00 C0 00 00 04")}));
  Bytes expected =
      Join({Sequence(4, 0x10), Sequence(8, 0x20), Sequence(256, 0x30), Sequence(4, 0x40)});
  EXPECT_EQ(Bytes(received_.begin(), received_.begin() + 272), expected);
  EXPECT_EQ(status_, 0x6A82);
}

TEST_F(ExchangeTest, OtherStatusesComeBackAsTheyAreWithoutARepeat) {
  for (uint16_t sw : {0x6A82, 0x6C10, 0x63C2, 0x6D00}) {
    Token() = ScriptedToken();
    Answer({}, sw);
    EXPECT_EQ(Exchange(), 0);
    EXPECT_EQ(status_, sw);
    EXPECT_EQ(Sent().size(), 1u);
  }
}

TEST_F(ExchangeTest, TokenLibraryFaultFailsAndLeavesTheStatus) {
  Answer(Hex("01 02"), 0xFF01);
  EXPECT_EQ(Exchange(), -300);
  EXPECT_EQ(status_, 0x1234);

  Token() = ScriptedToken();
  Answer({}, 0x6102);
  Answer({}, 0xFF00);
  EXPECT_EQ(Exchange(), -300);
  EXPECT_EQ(status_, 0x1234);
  EXPECT_EQ(Sent().size(), 2u);
}

// The result is the whole response's length: one that does not fit the caller's buffer fails
// with nothing copied and the status as it was; without a buffer the response is discarded.
TEST_F(ExchangeTest, AResponseLongerThanTheCallersBufferFails) {
  const Bytes data = Sequence(300, 0);
  Answer(data, 0x9000);
  Bytes small(16, 0xEE);  // exactly sixteen bytes, so that a write past them is caught
  EXPECT_EQ(ZQ_Application_Manager(handle_, command_.size(), command_.data(), small.data(),
                                   small.size(), &status_),
            -1);
  EXPECT_EQ(small, Bytes(16, 0xEE));
  EXPECT_EQ(status_, 0x1234);

  Answer(Sequence(16, 0), 0x6110);
  Answer(Sequence(1, 16), 0x9000);
  EXPECT_EQ(ZQ_Application_Manager(handle_, command_.size(), command_.data(), small.data(),
                                   small.size(), &status_),
            -1);
  EXPECT_EQ(small, Bytes(16, 0xEE));

  Answer(data, 0x9000);
  EXPECT_EQ(Exchange(0), 300);
  EXPECT_EQ(status_, 0x9000);

  Answer(Sequence(16, 0), 0x9000);
  EXPECT_EQ(ZQ_Application_Manager(handle_, command_.size(), command_.data(), small.data(),
                                   small.size(), &status_),
            16);
  EXPECT_EQ(small, Sequence(16, 0));
}

// Each call of the token library gets room for the largest response of one command, whatever
// came before: a GET RESPONSE answered with more than it asked for is taken when it fits the
// area and fails the exchange when it does not, with nothing written past the area.
TEST_F(ExchangeTest, AGetResponseAnsweredWithMoreThanAskedStaysInsideTheArea) {
  Answer(Sequence(4, 0x10), 0x6104);
  Answer(Sequence(8, 0x20), 0x9000);
  ASSERT_EQ(Exchange(), 12);
  EXPECT_EQ(Bytes(received_.begin(), received_.begin() + 12),
            Join({Sequence(4, 0x10), Sequence(8, 0x20)}));

  const struct {
    size_t before;
    size_t answered;
  } kCases[] = {{65000, 1000}, {65000, 65535}, {10, 65535}, {65280, 300}};
  for (const auto &c : kCases) {
    Token() = ScriptedToken();
    Answer(Bytes(c.before, 0x11), 0x6100);
    Answer(Bytes(c.answered, 0x22), 0x9000);
    status_ = 0x1234;
    EXPECT_EQ(Exchange(), -300) << c.before << " then " << c.answered;
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(status_, 0x1234);
  }
}

// Every thread has an exchange area of its own.
TEST_F(ExchangeTest, ThreadsExchangeAtOnceWithoutSharingTheirAreas) {
  Token().respond = [](const Bytes &apdu) { return ScriptedResponse{Bytes(200, apdu[2]), 0x9000}; };
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (uint8_t t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &wrong] {
      const uint8_t command[5] = {0x80, 0xCA, t, 0x00, 0x00};
      for (int i = 0; i < 200; ++i) {
        uint8_t out[256];
        uint16_t status = 0;
        const int32_t n =
            ZQ_Application_Manager(handle_, sizeof command, command, out, sizeof out, &status);
        if (n != 200 || status != 0x9000 || Bytes(out, out + 200) != Bytes(200, t)) ++wrong[t];
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST_F(ExchangeTest, EndlessPendingDataIsBounded) {
  for (uint32_t i = 0; i < kMaxGetResponseRounds + 1; ++i) Answer({}, 0x6101);
  EXPECT_EQ(Exchange(), -300);
  EXPECT_EQ(Sent().size(), kMaxGetResponseRounds + 1);
  EXPECT_EQ(status_, 0x1234);
}

TEST_F(ExchangeTest, DataThatOutgrowsTheAreaFails) {
  Answer(Bytes(65535, 0x11), 0x6100);
  EXPECT_EQ(Exchange(), -300);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ExchangeTest, AnEmptyCommandIsRefused) {
  EXPECT_EQ(ZQ_Application_Manager(handle_, 0, command_.data(), nullptr, 0, &status_), -1);
  EXPECT_EQ(ZQ_Application_Manager(handle_, 5, nullptr, nullptr, 0, &status_), -1);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace

namespace {

// The fixture's Answer queues a token answer; the caller's rule is Rule here.
using Rule = ::Answer;

// Card_Send: the caller's length rule over a 9000 answer, the data of other statuses dropped.
class CheckedAnswerTest : public ScriptedTokenTest {
 protected:
  CardResult Send(Rule answer) {
    ApduWriter command({0x80, 0xCA, 0x00, 0x00}, ApduForm::kShort, 0);
    command.Le(8);
    return Card_Send(handle_, command, answer);
  }
  Bytes out_ = Bytes(16, 0xEE);
};

struct AnswerCase {
  const char *name;
  Rule answer;
  size_t answered;
  uint16_t sw;
  int32_t result;
  uint16_t result_sw;
  uint32_t length;
};

TEST_F(CheckedAnswerTest, TheLengthRuleHoldsForNineThousandAnswers) {
  uint8_t *out = out_.data();
  const AnswerCase kCases[] = {
      {"exactly, whole", Rule::Exactly(out, 8), 8, 0x9000, 0, 0x9000, 8},
      {"exactly, short", Rule::Exactly(out, 8), 7, 0x9000, -1, 0, 0},
      {"exactly, long", Rule::Exactly(out, 8), 9, 0x9000, -1, 0, 0},
      {"exactly, empty", Rule::Exactly(out, 8), 0, 0x9000, -1, 0, 0},
      {"at most, empty", Rule::AtMost(out, 8), 0, 0x9000, 0, 0x9000, 0},
      {"at most, some", Rule::AtMost(out, 8), 5, 0x9000, 0, 0x9000, 5},
      {"at most, whole", Rule::AtMost(out, 8), 8, 0x9000, 0, 0x9000, 8},
      {"at most, long", Rule::AtMost(out, 8), 9, 0x9000, -1, 0, 0},
      {"discard, long", Rule::Discard(), 300, 0x9000, 0, 0x9000, 300},
      {"exactly, other status", Rule::Exactly(out, 8), 8, 0x6A82, 0, 0x6A82, 0},
      {"exactly, other status, short", Rule::Exactly(out, 8), 2, 0x6282, 0, 0x6282, 0},
      {"at most, other status, long", Rule::AtMost(out, 8), 12, 0x63C2, 0, 0x63C2, 0},
      {"token library fault", Rule::AtMost(out, 8), 4, 0xFF01, -300, 0, 0},
  };
  for (const AnswerCase &c : kCases) {
    Token() = ScriptedToken();
    out_.assign(16, 0xEE);
    Answer(Sequence(c.answered, 0x30), c.sw);
    const CardResult r = Send(c.answer);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(r.sw, c.result_sw) << c.name;
    EXPECT_EQ(r.length, c.length) << c.name;
    EXPECT_EQ(r.ok(), c.result == 0 && c.result_sw == 0x9000) << c.name;
    // Only a 9000 answer that keeps the rule reaches the caller's buffer.
    const uint32_t kept = c.answer.out != nullptr ? c.length : 0;
    EXPECT_EQ(out_, Join({Sequence(kept, 0x30), Bytes(16 - kept, 0xEE)})) << c.name;
  }
}

TEST_F(CheckedAnswerTest, TheRuleCountsEveryGetResponseRound) {
  Answer(Sequence(4, 0x30), 0x6104);
  Answer(Sequence(4, 0x34), 0x9000);
  const CardResult r = Send(Rule::Exactly(out_.data(), 8));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Bytes(out_.begin(), out_.begin() + 8), Sequence(8, 0x30));

  Answer(Sequence(4, 0x30), 0x6105);
  Answer(Sequence(5, 0x34), 0x9000);
  EXPECT_EQ(Send(Rule::Exactly(out_.data(), 8)).result, -1);
}

TEST_F(CheckedAnswerTest, AnIncompleteOrRefusedCommandIsNotSent) {
  const Bytes data(3, 0x11);
  ApduWriter incomplete({0x80, 0xCA, 0x00, 0x00}, ApduForm::kShort, 3);
  incomplete.Data(data.data(), 2);
  const CardResult a = Card_Send(handle_, incomplete, Rule::Discard());
  EXPECT_EQ(a.result, -1);
  EXPECT_FALSE(a.answered());
  ApduWriter refused({0x80, 0xCA, 0x00, 0x00}, ApduForm::kShort, 0);
  refused.Le(257);
  EXPECT_EQ(Card_Send(handle_, refused, Rule::Discard()).result, -1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(CheckedAnswerTest, AnswersWithAnyStatusCountAsAnswered) {
  Answer({}, 0x6A82);
  const CardResult r = Send(Rule::Discard());
  EXPECT_TRUE(r.answered());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.sw, 0x6A82);
}

}  // namespace
