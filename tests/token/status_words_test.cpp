/*
 * Checks how status words are sorted into success, more data and library faults, and how the
 * status of a PIN command becomes a result.
 */
#include "token/status_words.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusWords, OnlyNineThousandIsSuccess) {
  EXPECT_TRUE(Sw_IsSuccess(0x9000));
  for (uint16_t sw : {0x9001, 0x6100, 0x6282, 0x63C0, 0x9303, 0x0090, 0x0000}) {
    EXPECT_FALSE(Sw_IsSuccess(sw)) << std::hex << sw;
  }
  EXPECT_TRUE(Sw_IsMoreData(0x6100));
  EXPECT_TRUE(Sw_IsMoreData(0x61FF));
  EXPECT_FALSE(Sw_IsMoreData(0x6200));
  EXPECT_TRUE(Sw_IsTokenLibraryFault(0xFF00));
  EXPECT_TRUE(Sw_IsTokenLibraryFault(0xFF01));
  EXPECT_FALSE(Sw_IsTokenLibraryFault(0x6FFF));
}

// The blocked result is the caller's: -7 here shows that it is the one returned.
TEST(StatusWords, PinStatusesMapToResults) {
  // For 63C1 to 63CF the result is the last digit, so 63CF gives 15. 63C0 would give 0, which
  // means success, and therefore maps to the blocked result.
  const struct {
    uint16_t sw;
    int32_t result;
  } kCases[] = {
      {0x9000, 0},     {0x63C1, 1},     {0x63C2, 2},     {0x63CF, 15},    {0x63C0, -7},
      {0x6983, -7},    {0x9303, -7},    {0x6A80, -1000}, {0x6A88, -1000}, {0x6982, -1000},
      {0x63D1, -1000}, {0x6301, -1000}, {0x6300, -1000}, {0x9001, -1000}, {0x6D00, -1000},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(Sw_PinResult(c.sw, -7), c.result) << std::hex << c.sw;
  }
}

}  // namespace
