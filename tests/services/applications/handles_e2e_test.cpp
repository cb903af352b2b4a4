// Application and container handles end to end: values that stay dead once closed, handles of a
// deleted application that reach nothing of the one that takes its entry, stale closes racing
// live handles, and what the check of the application's entry costs on the token.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "container_fixture.h"
#include "stale_closes.h"

namespace {

constexpr ULONG kAnyone = SECURE_ANYONE_ACCOUNT;

using HandleTest = ContainerTest;
INSTANTIATE_TEST_SUITE_P(Accepting, HandleTest, ::testing::Values(true), KindName);

// Every export that takes a handle value answers SAR_INVALIDHANDLEERR for value, and none sends a
// command.
void ExpectDeadEverywhere(void *value) {
  ULONG n = 0, max = 0, remain = 0;
  BOOL is_default = 0;
  BYTE data[4] = {};
  FILEATTRIBUTE info;
  HCONTAINER con = nullptr;
  EXPECT_EQ(SKF_GetPINInfo(value, USER_TYPE, &max, &remain, &is_default), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_VerifyPIN(value, USER_TYPE, Text(kUserPin), &n), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_EnumContainer(value, nullptr, &n), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_OpenContainer(value, Text("C"), &con), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CreateContainer(value, Text("D"), &con), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_EnumFiles(value, nullptr, &n), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_GetFileInfo(value, Text("F"), &info), SAR_INVALIDHANDLEERR);
  n = sizeof data;
  EXPECT_EQ(SKF_ReadFile(value, Text("F"), 0, 1, data, &n), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_WriteFile(value, Text("F"), 0, data, 1), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_GetContianerType(value, &n), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_ExportCertificate(value, TRUE, nullptr, &n), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseContainer(value), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseApplication(value), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(con, nullptr);
}

TEST_P(HandleTest, AClosedValueNeverComesBackAsAnotherHandle) {
  HAPPLICATION app = AppWithRights("App", kAnyone);
  HCONTAINER first = NewContainer(app, "C");
  ASSERT_EQ(SKF_CreateFile(app, Text("F"), 32, kAnyone, kAnyone), SAR_OK);
  std::vector<void *> closed = {first};
  ASSERT_EQ(SKF_CloseContainer(first), SAR_OK);
  for (int round = 0; round < 40; ++round) {
    HAPPLICATION a = nullptr;
    HCONTAINER c = nullptr;
    ASSERT_EQ(SKF_OpenApplication(dev_, Text("App"), &a), SAR_OK);
    ASSERT_EQ(SKF_OpenContainer(a, Text("C"), &c), SAR_OK);
    ASSERT_EQ(SKF_CloseContainer(c), SAR_OK);
    ASSERT_EQ(SKF_CloseApplication(a), SAR_OK);
    closed.push_back(a);
    closed.push_back(c);
  }
  // Live handles made after the closes: none may answer to a closed value.
  HAPPLICATION live_app = nullptr;
  HCONTAINER live_con = nullptr;
  ASSERT_EQ(SKF_OpenApplication(dev_, Text("App"), &live_app), SAR_OK);
  ASSERT_EQ(SKF_OpenContainer(live_app, Text("C"), &live_con), SAR_OK);
  const auto sent = Sent([&] {
    for (void *value : closed) {
      EXPECT_NE(value, live_app);
      EXPECT_NE(value, live_con);
      ExpectDeadEverywhere(value);
    }
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(ConNames(live_app), std::vector<std::string>{"C"});
  EXPECT_EQ(TypeOf(live_con), 0u);
  EXPECT_EQ(SKF_CloseContainer(live_con), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(live_app), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

// Old's handle is kept while Old is deleted and New takes its entry: nothing done through it
// reaches New, and nothing is written.
TEST_P(HandleTest, AHandleOfADeletedApplicationDoesNotReachTheOneInItsEntry) {
  HAPPLICATION old_app = AppWithRights("Old", kAnyone);
  HCONTAINER old_con = NewContainer(old_app, "K");
  ULONG n = 0;
  ASSERT_EQ(SKF_VerifyPIN(old_app, USER_TYPE, Text(kUserPin), &n), SAR_OK);
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("Old")), SAR_OK);
  HAPPLICATION new_app = AppWithRights("New", kAnyone);
  HCONTAINER new_con = NewContainer(new_app, "K");
  ASSERT_EQ(ConFidOf(new_con), ConFidOf(old_con));
  ASSERT_EQ(SKF_CreateFile(new_app, Text("F"), 32, kAnyone, kAnyone), SAR_OK);
  SKF_ClearSecureState(nullptr);

  ULONG tries = 77, max = 0, remain = 0;
  BOOL is_default = 0;
  BYTE data[4] = {1, 2, 3, 4};
  FILEATTRIBUTE info;
  HCONTAINER con = nullptr;
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_VerifyPIN(old_app, USER_TYPE, Text(kUserPin), &tries),
              SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_VerifyPIN(old_app, ADMIN_TYPE, Text(kAdminPin), &tries),
              SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_GetPINInfo(old_app, USER_TYPE, &max, &remain, &is_default),
              SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_ChangePIN(old_app, USER_TYPE, Text(kUserPin), Text("user-new"), &tries),
              SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_UnblockPIN(old_app, Text(kAdminPin), Text("user-new"), &tries),
              SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_CreateContainer(old_app, Text("Z"), &con), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_OpenContainer(old_app, Text("K"), &con), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_EnumContainer(old_app, nullptr, &n), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_DeleteContainer(old_app, Text("K")), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_CreateFile(old_app, Text("G"), 8, kAnyone, kAnyone), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_EnumFiles(old_app, nullptr, &n), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_GetFileInfo(old_app, Text("F"), &info), SAR_APPLICATION_NOT_EXISTS);
    n = sizeof data;
    EXPECT_EQ(SKF_ReadFile(old_app, Text("F"), 0, 1, data, &n), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_WriteFile(old_app, Text("F"), 0, data, 1), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_DeleteFile(old_app, Text("F")), SAR_APPLICATION_NOT_EXISTS);
  });
  EXPECT_EQ(tries, 77u);
  EXPECT_EQ(con, nullptr);
  for (const char *write : {"00D6", "80E0", "80E4", "0020", "0024", "002C", "80D4"}) {
    EXPECT_EQ(CountPrefix(sent, write), 0u) << write;
  }
  EXPECT_EQ(CountPrefix(sent, "00A4010002AD01"), 0u) << "New's directory is not entered";
  EXPECT_EQ(ConNames(new_app), std::vector<std::string>{"K"});
  FILEATTRIBUTE kept;
  EXPECT_EQ(SKF_GetFileInfo(new_app, Text("F"), &kept), SAR_OK);
  EXPECT_EQ(Info(new_app, USER_TYPE).remain, kUserTries);
  // An application of the same name in the entry is the one the handle names.
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("New")), SAR_OK);
  HAPPLICATION again = AppWithRights("Old", kAnyone);
  EXPECT_EQ(Info(old_app, USER_TYPE).max, kUserTries);
  for (HCONTAINER h : {old_con, new_con}) SKF_CloseContainer(h);
  for (HAPPLICATION h : {old_app, new_app, again}) SKF_CloseApplication(h);
}

// One thread closes values it has seen closed, twice each, while another opens and creates
// applications and containers: no live handle is closed and the process stays whole.
TEST_P(HandleTest, StaleClosesOnAnotherThreadTouchNoLiveHandle) {
  HAPPLICATION keep = AppWithRights("App", kAnyone);
  int live_failures = 0;
  const auto close = [](void *v) {
    return (SKF_CloseApplication(v) != SAR_INVALIDHANDLEERR ? 1 : 0) +
           (SKF_CloseContainer(v) != SAR_INVALIDHANDLEERR ? 1 : 0);
  };
  auto check = [&](ULONG rc) {
    if (rc != SAR_OK) ++live_failures;
  };
  const int stale_answers = CloseStaleWhile(close, [&](const RetireValue &retire) {
    for (int round = 0; round < 60; ++round) {
      HAPPLICATION app = nullptr;
      HCONTAINER con = nullptr;
      ULONG type = 0;
      check(SKF_OpenApplication(dev_, Text("App"), &app));
      check(SKF_CreateContainer(app, Text("C"), &con));
      check(SKF_GetContianerType(con, &type));
      check(SKF_CloseContainer(con));
      check(SKF_DeleteContainer(app, Text("C")));
      check(SKF_CloseApplication(app));
      retire(app);
      retire(con);
      if (round % 15 == 0) {
        HAPPLICATION made = nullptr;
        check(CreateApp("Extra", kAnyone, &made));
        ULONG size = 0;
        check(SKF_EnumContainer(made, nullptr, &size));
        check(SKF_CloseApplication(made));
        check(SKF_DeleteApplication(dev_, Text("Extra")));
        retire(made);
      }
    }
  });
  EXPECT_EQ(live_failures, 0);
  EXPECT_EQ(stale_answers, 0);
  EXPECT_EQ(SKF_CloseApplication(keep), SAR_OK);
}

// ---- The check of the application's entry on the token.

// The READ BINARY commands sent to the device directory (MF EF 0xEF01) among sent.
size_t DevDirReads(const std::vector<std::string> &sent) {
  bool in_mf = false, dev_dir = false;
  size_t reads = 0;
  for (const std::string &c : sent) {
    if (StartsWith(c, "00A40000")) in_mf = true, dev_dir = false;
    if (StartsWith(c, "00A40100")) in_mf = false, dev_dir = false;
    if (StartsWith(c, "00A40200")) dev_dir = in_mf && StartsWith(c, "00A4020002EF01");
    if (dev_dir && StartsWith(c, "00B0")) ++reads;
  }
  return reads;
}

// Each export that takes an application handle reads the entry of its application and no more:
// for entry 0 the length and the entry in one command, for a later entry the length and then
// the entry.
TEST_P(HandleTest, TheEntryCheckReadsOneEntry) {
  HAPPLICATION apps[3] = {AppWithRights("A1", kAnyone), AppWithRights("A2", kAnyone),
                          AppWithRights("A3", kAnyone)};
  const size_t expected[3] = {1, 2, 2};
  for (int i = 0; i < 3; ++i) {
    HAPPLICATION app = apps[i];
    ASSERT_EQ(SKF_CreateFile(app, Text("F"), 32, kAnyone, kAnyone), SAR_OK);
    ULONG n = 0, max = 0, remain = 0;
    BOOL is_default = 0;
    FILEATTRIBUTE info;
    const std::vector<std::pair<const char *, std::function<ULONG()>>> calls = {
        {"GetPINInfo", [&] { return SKF_GetPINInfo(app, USER_TYPE, &max, &remain, &is_default); }},
        {"EnumContainer", [&] { return SKF_EnumContainer(app, nullptr, &n); }},
        {"EnumFiles", [&] { return SKF_EnumFiles(app, nullptr, &n); }},
        {"GetFileInfo", [&] { return SKF_GetFileInfo(app, Text("F"), &info); }},
    };
    for (const auto &call : calls) {
      ULONG rc = SAR_FAIL;
      const auto sent = Sent([&] { rc = call.second(); });
      EXPECT_EQ(rc, SAR_OK) << call.first << " entry " << i;
      EXPECT_EQ(DevDirReads(sent), expected[i]) << call.first << " entry " << i;
    }
  }
  for (HAPPLICATION h : apps) SKF_CloseApplication(h);
}

// A 19-byte SKF_ReadFile of application 1: the whole call in commands.
TEST_P(HandleTest, ANineteenByteReadCostsEighteenCommands) {
  HAPPLICATION app = AppWithRights("App", kAnyone);
  ASSERT_EQ(SKF_CreateFile(app, Text("F"), 32, kAnyone, kAnyone), SAR_OK);
  Bytes data = Pattern(19, 3);
  ASSERT_EQ(SKF_WriteFile(app, Text("F"), 0, data.data(), 19), SAR_OK);
  Bytes out(19);
  ULONG len = 19;
  const auto sent =
      Sent([&] { EXPECT_EQ(SKF_ReadFile(app, Text("F"), 0, 19, out.data(), &len), SAR_OK); });
  EXPECT_EQ(out, data);
  EXPECT_EQ(DevDirReads(sent), 1u);
  EXPECT_EQ(sent.size(), 18u);
  SKF_CloseApplication(app);
}

// The entry counts only when it lies whole within the stored length of the device directory,
// whatever the bytes past that length hold.
TEST_P(HandleTest, AnEntryPastTheStoredLengthIsNoApplication) {
  HAPPLICATION apps[3] = {AppWithRights("A1", kAnyone), AppWithRights("A2", kAnyone),
                          AppWithRights("A3", kAnyone)};
  struct Case {
    uint32_t length;
    ULONG expected[3];
  };
  const Case cases[] = {
      {68 + 3 * 136, {SAR_OK, SAR_OK, SAR_OK}},
      {68 + 3 * 136 - 1, {SAR_OK, SAR_OK, SAR_APPLICATION_NOT_EXISTS}},
      {68 + 136, {SAR_OK, SAR_APPLICATION_NOT_EXISTS, SAR_APPLICATION_NOT_EXISTS}},
      {68 + 41,
       {SAR_APPLICATION_NOT_EXISTS, SAR_APPLICATION_NOT_EXISTS, SAR_APPLICATION_NOT_EXISTS}},
      {0, {SAR_APPLICATION_NOT_EXISTS, SAR_APPLICATION_NOT_EXISTS, SAR_APPLICATION_NOT_EXISTS}},
      {0xFFFF, {SAR_FAIL, SAR_FAIL, SAR_FAIL}},
      {1157, {SAR_FAIL, SAR_FAIL, SAR_FAIL}},
  };
  for (const Case &c : cases) {
    Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
    Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0xEF, 0x01});
    ASSERT_EQ(Transmit({0x00, 0xD6, 0x00, 0x00, 0x02, static_cast<BYTE>(c.length >> 8),
                        static_cast<BYTE>(c.length)}),
              (Bytes{0x00, 0x90}));
    for (int i = 0; i < 3; ++i) {
      ULONG n = 0;
      EXPECT_EQ(SKF_EnumFiles(apps[i], nullptr, &n), c.expected[i])
          << "length " << c.length << " entry " << i;
      EXPECT_EQ(SKF_EnumContainer(apps[i], nullptr, &n), c.expected[i])
          << "length " << c.length << " entry " << i;
    }
  }
  for (HAPPLICATION h : apps) SKF_CloseApplication(h);
}

}  // namespace
