// The output-buffer rule as a table of its forms: a null buffer, a buffer one byte short, one of
// the exact size and a larger one, for each form.
#include "services/output_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kLen = 5;
const uint8_t kResult[kLen] = {1, 2, 3, 4, 5};
constexpr uint8_t kFill = 0xEE;
constexpr ULONG kUntouched = 0xDEAD;

struct Case {
  const char *form_name;
  OutputForm form;
  bool null_out;
  ULONG size;        // the buffer's size on entry
  ULONG code;        // the answer
  ULONG size_after;  // *size on return
  bool copied;
};

const Case kCases[] = {
    {"exact", kOutputExact, true, kUntouched, SAR_OK, kLen, false},
    {"exact", kOutputExact, false, kLen - 1, SAR_BUFFER_TOO_SMALL, kLen, false},
    {"exact", kOutputExact, false, kLen, SAR_OK, kLen, true},
    {"exact", kOutputExact, false, kLen + 3, SAR_OK, kLen, true},
    {"plus one", kOutputPlusOne, true, kUntouched, SAR_OK, kLen + 1, false},
    {"plus one", kOutputPlusOne, false, kLen - 1, SAR_BUFFER_TOO_SMALL, kLen, false},
    {"plus one", kOutputPlusOne, false, kLen, SAR_OK, kLen, true},
    {"plus one", kOutputPlusOne, false, kLen + 3, SAR_OK, kLen, true},
    {"plus one, size kept", kOutputPlusOneSizeKept, true, kUntouched, SAR_OK, kLen + 1, false},
    {"plus one, size kept", kOutputPlusOneSizeKept, false, kLen - 1, SAR_BUFFER_TOO_SMALL, kLen - 1,
     false},
    {"plus one, size kept", kOutputPlusOneSizeKept, false, kLen, SAR_OK, kLen, true},
    {"plus one, size kept", kOutputPlusOneSizeKept, false, kLen + 3, SAR_OK, kLen, true},
    {"plus one, size unread", kOutputPlusOneSizeUnread, true, kUntouched, SAR_OK, kLen + 1, false},
    {"plus one, size unread", kOutputPlusOneSizeUnread, false, 0, SAR_OK, kLen, true},
    {"plus one, size unread", kOutputPlusOneSizeUnread, false, kLen - 1, SAR_OK, kLen, true},
    {"plus one, size unread", kOutputPlusOneSizeUnread, false, kUntouched, SAR_OK, kLen, true},
};

std::string Describe(const Case &c) {
  return std::string(c.form_name) + ", " +
         (c.null_out ? "null buffer" : "buffer of " + std::to_string(c.size));
}

TEST(OutputBuffer, DeliverAnswersEachFormAndWritesOnlyWhatFits) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(Describe(c));
    uint8_t buffer[kLen + 8];
    memset(buffer, kFill, sizeof buffer);
    ULONG size = c.size;
    EXPECT_EQ(OutputBuffer_Deliver(c.form, kResult, kLen, c.null_out ? nullptr : buffer, &size),
              c.code);
    EXPECT_EQ(size, c.size_after);
    const size_t written = c.copied ? kLen : 0;
    EXPECT_EQ(memcmp(buffer, kResult, written), 0);
    for (size_t i = written; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], kFill) << "byte " << i;
  }
}

// Fits answers as Deliver does and changes nothing when the result fits.
TEST(OutputBuffer, FitsAnswersAsDeliverBeforeTheResultExists) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(Describe(c));
    uint8_t buffer[kLen + 8];
    ULONG size = c.size;
    ULONG code = kUntouched;
    const bool fits = OutputBuffer_Fits(c.form, kLen, c.null_out ? nullptr : buffer, &size, &code);
    EXPECT_EQ(fits, c.copied);
    EXPECT_EQ(code, fits ? kUntouched : c.code);
    EXPECT_EQ(size, fits ? c.size : c.size_after);
  }
}

// An empty result: a null buffer still asks, and an empty buffer holds it.
TEST(OutputBuffer, EmptyResult) {
  ULONG size = kUntouched;
  EXPECT_EQ(OutputBuffer_Deliver(kOutputExact, nullptr, 0, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(OutputBuffer_Deliver(kOutputPlusOne, nullptr, 0, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 1u);
  uint8_t byte = kFill;
  size = 0;
  EXPECT_EQ(OutputBuffer_Deliver(kOutputPlusOneSizeKept, kResult, 0, &byte, &size), SAR_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(byte, kFill);
}

}  // namespace
