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

TEST_F(ExchangeTest, CopiesOnlyWhatTheCallersBufferHolds) {
  Bytes data = Sequence(300, 0);
  Answer(data, 0x9000);
  received_.clear();
  Bytes small(10);  // exactly ten bytes, so that a write past it is caught
  EXPECT_EQ(ZQ_Application_Manager(handle_, command_.size(), command_.data(), small.data(),
                                   small.size(), &status_),
            10);
  EXPECT_EQ(small, Sequence(10, 0));
  EXPECT_EQ(status_, 0x9000);

  Answer(data, 0x9000);
  EXPECT_EQ(Exchange(0), 0);
  EXPECT_EQ(status_, 0x9000);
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
