// The records' stored lengths against a token that answers one of them short: the simulated
// token behind an in-process table that rewrites a single answer to the length read of a record
// (00 B0 00 00 02) before the library sees it. A length that the record's layout does not allow
// is a failed read: nothing is written back and the export fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "token/token_library.h"

namespace {

// The next length read answered with real is told told instead, once.
struct ShortAnswer {
  bool armed;
  uint16_t real;
  uint16_t told;
};

ShortAnswer g_short = {};
TokenLibrary g_table = {};
ZQ_ApduT0_t g_sim_apdu = nullptr;

bool IsLengthRead(const uint8_t *command, uint16_t command_len) {
  static const uint8_t kLengthRead[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
  return command_len == sizeof kLengthRead && memcmp(command, kLengthRead, command_len) == 0;
}

uint16_t ShorteningApdu(void *handle, const uint8_t *command, uint16_t command_len,
                        uint8_t *response, uint16_t *response_len, uint16_t mode) {
  const uint16_t sw = g_sim_apdu(handle, command, command_len, response, response_len, mode);
  if (!g_short.armed || sw != 0x9000 || !IsLengthRead(command, command_len) || *response_len != 2 ||
      (response[0] << 8 | response[1]) != g_short.real) {
    return sw;
  }
  response[0] = static_cast<uint8_t>(g_short.told >> 8);
  response[1] = static_cast<uint8_t>(g_short.told);
  g_short.armed = false;
  return sw;
}

template <typename Entry>
void Bind(void *module, const char *name, Entry *entry) {
  *entry = reinterpret_cast<Entry>(dlsym(module, name));
  ASSERT_NE(*entry, nullptr) << name;
}

// The simulated token library with ZQ_ApduT0 passing through ShorteningApdu, installed once per
// process before anything binds the token library.
void InstallShorteningToken() {
  static bool installed = false;
  if (installed) return;
  const char *out = getenv("ZERB_OUT_DIR");
  ASSERT_NE(out, nullptr);
  const std::string path = std::string(out) + "/SKF_Token_ZERB_x64.so";
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  Bind(module, "ZQ_GetReaderList", &g_table.ZQ_GetReaderList);
  Bind(module, "ZQ_DestroyReaderList", &g_table.ZQ_DestroyReaderList);
  Bind(module, "ZQ_ResetCard", &g_table.ZQ_ResetCard);
  Bind(module, "ZQ_GetDescriptor", &g_table.ZQ_GetDescriptor);
  Bind(module, "ZQ_OpenPort", &g_table.ZQ_OpenPort);
  Bind(module, "ZQ_ClosePort", &g_table.ZQ_ClosePort);
  Bind(module, "ZQ_ApduT0", &g_sim_apdu);
  Bind(module, "ZQ_GetDeviceName", &g_table.ZQ_GetDeviceName);
  Bind(module, "ZQ_OpenPath", &g_table.ZQ_OpenPath);
  Bind(module, "ZQ_GetReaderInfo", &g_table.ZQ_GetReaderInfo);
  g_table.ZQ_ApduT0 = ShorteningApdu;
  InstallTokenLibrary(&g_table);
  installed = true;
}

constexpr uint16_t kDevDirLen = 1156;
constexpr uint16_t kIndexLen = 1040;
constexpr char kLongLabel[] = "A label of thirty-one character";

// On a fresh token for each case: an application "App" with the user PIN verified and two files,
// A and B, each holding data, and the label "Before".
class ShortLengthTest : public AppTokenTest {
 protected:
  static void SetUpTestSuite() { InstallShorteningToken(); }
  void Prepare(uint32_t n) {
    if (app_ != nullptr) SKF_CloseApplication(app_);
    app_ = nullptr;
    SKF_ClearSecureState(nullptr);
    if (n > 0) MakeToken("T" + std::to_string(n + 1));
    app_ = MakeApp();
    ULONG tries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
    for (const char *name : {"A", "B"}) {
      ASSERT_EQ(SKF_CreateFile(app_, Text(name), 100, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT),
                SAR_OK);
      ASSERT_EQ(WriteF(name, Pattern(20, static_cast<BYTE>(name[0]))), SAR_OK);
    }
    ASSERT_EQ(SKF_SetLabel(dev_, Text("Before")), SAR_OK);
  }
  void TearDown() override {
    g_short = {};
    if (app_ != nullptr) SKF_CloseApplication(app_);
    AppTokenTest::TearDown();
  }

  ULONG WriteF(const std::string &name, Bytes data) {
    return SKF_WriteFile(app_, Text(name), 0, data.data(), static_cast<ULONG>(data.size()));
  }
  Bytes ReadF(const std::string &name) {
    Bytes out(200);
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_ReadFile(app_, Text(name), 0, 0, out.data(), &len), SAR_OK) << name;
    out.resize(len);
    return out;
  }
  std::string Label() {
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
    return std::string(info.Label, strnlen(info.Label, sizeof info.Label));
  }
  // The stored length of an EF, read with plain commands along the path of DFs.
  uint32_t StoredLength(const std::vector<uint16_t> &dfs, uint16_t ef) {
    Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
    for (uint16_t df : dfs) {
      Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, static_cast<BYTE>(df >> 8), static_cast<BYTE>(df)});
    }
    Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, static_cast<BYTE>(ef >> 8), static_cast<BYTE>(ef)});
    const Bytes prefix = Transmit({0x00, 0xB0, 0x00, 0x00, 0x02});
    return prefix.size() == 4 ? 256u * prefix[0] + prefix[1] : 0;
  }

  HAPPLICATION app_ = nullptr;
};

// Files need a token that takes the configured key.
INSTANTIATE_TEST_SUITE_P(Kinds, ShortLengthTest, ::testing::Values(true), KindName);

enum class Record { kDevDir, kAppInfo, kIndex };

struct ShortCase {
  const char *what;
  Record record;
  uint16_t told;
  std::function<ULONG()> call;
};

// Every record keeps its length and contents, and no UPDATE BINARY goes out, whichever export
// meets the short answer.
TEST_P(ShortLengthTest, AShortStoredLengthFailsTheCallAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(Prepare(0));
  const uint16_t app_info_len = static_cast<uint16_t>(AppInfoLength(1));
  const ShortCase cases[] = {
      {"index of one entry, write", Record::kIndex, 52,
       [this] { return WriteF("A", Pattern(30, 1)); }},
      {"index of one entry, create", Record::kIndex, 52,
       [this] {
         return SKF_CreateFile(app_, Text("C"), 10, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
       }},
      {"index cut inside an entry, delete", Record::kIndex, kIndexLen - 1,
       [this] { return SKF_DeleteFile(app_, Text("B")); }},
      {"application record of its counters, verify", Record::kAppInfo, 28,
       [this] {
         ULONG tries = 0;
         return SKF_VerifyPIN(app_, USER_TYPE, Text("wrong-pin"), &tries);
       }},
      {"application record of one slot and a half, container", Record::kAppInfo, 28 + 148 + 74,
       [this] {
         HCONTAINER con = nullptr;
         return SKF_CreateContainer(app_, Text("Keys"), &con);
       }},
      {"application record cut inside its first slot, change PIN", Record::kAppInfo, 28 + 100,
       [this] {
         ULONG tries = 0;
         return SKF_ChangePIN(app_, USER_TYPE, Text(kUserPin), Text("user-789"), &tries);
       }},
      {"device directory of two bytes, label", Record::kDevDir, 2,
       [this] { return SKF_SetLabel(dev_, Text("After")); }},
      {"device directory shorter than the label", Record::kDevDir, 20,
       [this] { return SKF_SetLabel(dev_, Text(kLongLabel)); }},
      {"device directory cut behind its first entry, delete", Record::kDevDir, 68 + 136 + 1,
       [this] {
         EXPECT_EQ(DevAuth(), SAR_OK);
         return SKF_DeleteApplication(dev_, Text("App"));
       }},
  };
  uint32_t n = 1;
  for (const ShortCase &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Prepare(n++));
    const uint16_t real = c.record == Record::kDevDir  ? kDevDirLen
                          : c.record == Record::kIndex ? kIndexLen
                                                       : app_info_len;
    g_short = {true, real, c.told};
    const auto sent = Sent([&] { EXPECT_EQ(c.call(), SAR_FAIL); });
    EXPECT_FALSE(g_short.armed) << "the length was never read";
    g_short = {};
    EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
    EXPECT_EQ(StoredLength({}, 0xEF01), kDevDirLen);
    EXPECT_EQ(StoredLength({0xAD01}, 0xEF01), app_info_len);
    EXPECT_EQ(StoredLength({0xAD01}, 0xEF02), kIndexLen);
    EXPECT_EQ(AppNames(), std::vector<std::string>{"App"});
    EXPECT_EQ(Label(), "Before");
    EXPECT_EQ(ReadF("A"), Pattern(20, 'A'));
    EXPECT_EQ(ReadF("B"), Pattern(20, 'B'));
    EXPECT_EQ(Info(app_, USER_TYPE).remain, kUserTries);
  }
  // The full lengths still work.
  ASSERT_EQ(SKF_SetLabel(dev_, Text(kLongLabel)), SAR_OK);
  EXPECT_EQ(Label(), kLongLabel);
  EXPECT_EQ(WriteF("A", Pattern(30, 1)), SAR_OK);
  EXPECT_EQ(ReadF("A"), Pattern(30, 1));
}

}  // namespace
