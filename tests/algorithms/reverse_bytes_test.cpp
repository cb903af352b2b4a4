/*
 * Reverses prefixes of one six-letter text and compares the whole buffer, so bytes behind the
 * prefix count too.
 */
#include "algorithms/reverse_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReverseBytes, TurnsTheFirstLenBytesRoundInPlace) {
  struct Case {
    uint32_t len;
    std::string out;
  };
  // Length 5 has a middle byte that stays put: abcde becomes edcba, f remains.
  const Case cases[] = {
      {6, "fedcba"}, {5, "edcbaf"}, {4, "dcbaef"}, {2, "bacdef"}, {1, "abcdef"}, {0, "abcdef"},
  };
  for (const Case &c : cases) {
    std::string buf = "abcdef";
    ReverseBytes(reinterpret_cast<uint8_t *>(&buf[0]), c.len);
    EXPECT_EQ(buf, c.out) << "length " << c.len;
  }
  // A null buffer of no bytes is not touched.
  ReverseBytes(nullptr, 0);
}

}  // namespace
