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
