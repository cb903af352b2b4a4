/*
 * Sets up applications and containers through the SKF calls, then reads or changes the token's
 * record file behind the library with raw commands. Application helpers build on CreateApp after
 * device authentication, and the container helpers take the handles they return. The slot and
 * record helpers bypass those handles: they address an application by its number n and select its
 * directory and EF afresh. Helpers that return a value check with EXPECT, so a failed step is
 * reported but the helper still runs on and returns.
 */
#include "container_fixture.h"

#include <algorithm>
#include <cstring>

#include "services/containers/con_handle.h"
#include "token/card_auth.h"

namespace {

// The record file's length, the AppInfoRecord header, and the width of a slot.
constexpr uint32_t kSlotStart = 2 + 28;
constexpr uint32_t kSlotWidth = 148;
}  // namespace

ULONG ContainerTest::CreateApp(const std::string &name, ULONG rights, HAPPLICATION *app) {
  return SKF_CreateApplication(dev_, Text(name), Text(kAdminPin), kAdminTries, Text(kUserPin),
                               kUserTries, rights, app);
}

HAPPLICATION ContainerTest::AppWithRights(const std::string &name, ULONG rights) {
  HAPPLICATION app = nullptr;
  EXPECT_EQ(DevAuth(), SAR_OK);
  EXPECT_EQ(CreateApp(name, rights, &app), SAR_OK);
  return app;
}

HAPPLICATION ContainerTest::LoggedInApp(const std::string &name) {
  HAPPLICATION app = AppWithRights(name, SECURE_USER_ACCOUNT);
  ULONG tries = 0;
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  return app;
}

HAPPLICATION ContainerTest::FourSlotApp(const std::string &name) {
  // The creation of a probe shows where its first EXTERNAL AUTHENTICATE comes; the same creation
  // in the freed entry sends it at the same place.
  EXPECT_EQ(DevAuth(), SAR_OK);
  HAPPLICATION probe = nullptr;
  const uint32_t at =
      Position("0082", [&] { EXPECT_EQ(CreateApp("Probe", SECURE_USER_ACCOUNT, &probe), SAR_OK); });
  // The probe must be gone before the real creation, which reuses its freed entry and so repeats
  // the same command sequence; otherwise position at could name another command.
  SKF_CloseApplication(probe);
  EXPECT_EQ(SKF_DeleteApplication(dev_, Text("Probe")), SAR_OK);
  FailCommand(at, "6300");
  HAPPLICATION app = nullptr;
  EXPECT_EQ(CreateApp(name, SECURE_USER_ACCOUNT, &app), SAR_OK);
  // 620 is the 28-byte header plus four slots of 148 bytes; the two length bytes in front are not
  // counted.
  EXPECT_EQ(AppInfoLength(1), 620u);
  ULONG tries = 0;
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  return app;
}

HCONTAINER ContainerTest::NewContainer(HAPPLICATION app, const std::string &name) {
  HCONTAINER con = nullptr;
  EXPECT_EQ(SKF_CreateContainer(app, Text(name), &con), SAR_OK) << name;
  return con;
}

std::vector<std::string> ContainerTest::ConNames(HAPPLICATION app) {
  char list[600];
  ULONG size = sizeof list;
  EXPECT_EQ(SKF_EnumContainer(app, list, &size), SAR_OK);
  std::vector<std::string> names;
  // Names lie end to end, each with its NUL, and an empty name ends the list: "ab", "c" start at 0
  // and 3, and the NUL at 5 stops the loop. The size test comes first so that list is not read
  // past the reported length.
  for (size_t at = 0; at < size && list[at] != '\0'; at += strlen(list + at) + 1) {
    names.emplace_back(list + at);
  }
  return names;
}

uint32_t ContainerTest::ConFidOf(HCONTAINER con) {
  ConHandle record = {};
  EXPECT_TRUE(Handle_Get(con, &record));
  return record.ConFid;
}

ULONG ContainerTest::TypeOf(HCONTAINER con) {
  ULONG type = 99;
  EXPECT_EQ(SKF_GetContianerType(con, &type), SAR_OK);
  // Differs from the 99 above, so two calls that succeed without writing their output still fail
  // the comparison.
  ULONG again = 98;
  EXPECT_EQ(SKF_GetContainerType(con, &again), SAR_OK);
  EXPECT_EQ(type, again);
  return type;
}

ULONG ContainerTest::PropertyOf(HCONTAINER con) {
  ULONG property = 99;
  EXPECT_EQ(SKF_GetContianerProperty(con, &property), SAR_OK);
  return property;
}

void ContainerTest::WriteSlotField(uint32_t n, uint32_t k, SlotField field, uint32_t value) {
  // For k = 2 and kSignKeyPresent this is 30 + 296 + 16 = 342, sent as offset bytes 01 56.
  const uint32_t at = kSlotStart + kSlotWidth * k + field;
  // Each SELECT depends on the one before: the root, then directory 0xAD00 + n, then EF 0xEF01
  // inside it. Only the low byte of n is sent.
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, static_cast<BYTE>(n)});
  Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0xEF, 0x01});
  // The offset goes high byte first, but the value low byte first.
  const Bytes answer = Transmit({0x00, 0xD6, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at),
                                 0x04, static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                                 static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)});
  // The status word arrives low byte first, so 9000 reads as 00 90.
  EXPECT_EQ(answer, (Bytes{0x00, 0x90}));
}

Bytes ContainerTest::ReadSlot(uint32_t n, uint32_t k) {
  const uint32_t at = kSlotStart + kSlotWidth * k;
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, static_cast<BYTE>(n)});
  Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0xEF, 0x01});
  Bytes answer = Transmit({0x00, 0xB0, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at),
                           static_cast<BYTE>(kSlotWidth)});
  EXPECT_EQ(answer.size(), kSlotWidth + 2);
  // Drops the two status bytes; a short answer is padded with zeros, so callers get 148 bytes even
  // after the failed check.
  answer.resize(kSlotWidth);
  return answer;
}

// A failed ASSERT ends only this helper, and the calling test goes on unless it checks for the
// failure. The record may have at most 2046 bytes, as the length prefix takes two of the 2048.
void ContainerTest::StoreAppRecord(uint32_t n, const Bytes &record) {
  ASSERT_EQ(ZQ_AuthDir(dev_), 0);
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, static_cast<BYTE>(n)});
  ASSERT_EQ(Transmit({0x80, 0xE4, 0x00, 0x00, 0x02, 0xEF, 0x01}), (Bytes{0x00, 0x90}));
  ASSERT_EQ(
      Transmit({0x80, 0xE0, 0x00, 0x03, 0x0D, 0xEF, 0x01, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      (Bytes{0x00, 0x90}));
  Bytes file(2 + record.size());
  file[0] = static_cast<BYTE>(record.size() >> 8);
  file[1] = static_cast<BYTE>(record.size());
  std::copy(record.begin(), record.end(), file.begin() + 2);
  // Written in pieces of at most 128 bytes: a 620-byte record makes a 622-byte file, sent as four
  // full pieces and one of 110 at offset 512.
  for (size_t at = 0; at < file.size(); at += 128) {
    const size_t len = std::min<size_t>(128, file.size() - at);
    Bytes command = {0x00, 0xD6, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at),
                     static_cast<BYTE>(len)};
    command.resize(5 + len);
    std::copy(file.begin() + at, file.begin() + at + len, command.begin() + 5);
    ASSERT_EQ(Transmit(command), (Bytes{0x00, 0x90}));
  }
}

std::string SlotName(const Bytes &slot) {
  const char *name = reinterpret_cast<const char *>(slot.data()) + kConNameAt;
  // The search for the NUL stops at the slot's end, so an unterminated name is not read beyond it.
  // The slot must have at least kConNameAt bytes, or the unsigned subtraction wraps.
  return std::string(name, strnlen(name, slot.size() - kConNameAt));
}
