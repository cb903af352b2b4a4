// The MAC functions are not supported: each answers SAR_NOTSUPPORTYETERR whatever it is given,
// writes nothing and sends nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "scripted_token.h"
#include "skf.h"

namespace {

using MacFunctionsTest = ScriptedTokenTest;

TEST_F(MacFunctionsTest, AnswerNotSupportedAndTouchNothing) {
  BLOCKCIPHERPARAM param;
  memset(&param, 0x11, sizeof param);
  HANDLE mac = reinterpret_cast<HANDLE>(0x1234);
  BYTE data[16] = {0}, out[32];
  // A non-zero fill also reveals a call that merely clears the buffer.
  memset(out, 0xA5, sizeof out);
  ULONG len = 32;
  HANDLE key = reinterpret_cast<HANDLE>(0x99);
  // A braced list is evaluated from left to right, so all eight calls have run before the first
  // check, and a write by one of them would still show in mac, len or out.
  const ULONG results[] = {
      SKF_MacInit(key, &param, &mac),
      SKF_MacInit(nullptr, nullptr, nullptr),
      SKF_Mac(mac, data, sizeof data, out, &len),
      SKF_Mac(nullptr, nullptr, 0, nullptr, nullptr),
      SKF_MacUpdate(mac, data, sizeof data),
      SKF_MacUpdate(nullptr, nullptr, 0),
      SKF_MacFinal(mac, out, &len),
      SKF_MacFinal(nullptr, nullptr, nullptr),
  };
  // The number is spelled out, so a changed constant in the header would fail here.
  for (ULONG r : results) EXPECT_EQ(r, 0x0A000003u);
  EXPECT_EQ(mac, reinterpret_cast<HANDLE>(0x1234)) << "the MAC handle out stays as it was";
  EXPECT_EQ(len, 32u);
  for (BYTE b : out) EXPECT_EQ(b, 0xA5);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
