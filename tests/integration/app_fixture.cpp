#include "app_fixture.h"

#include <cstring>

std::string KindName(const ::testing::TestParamInfo<bool> &info) {
  return info.param ? "AcceptingExtAuth" : "RefusingExtAuth";
}

Bytes Pattern(size_t n, BYTE seed) {
  Bytes data(n);
  // The sum wraps at 256: seed 250 gives 250, 1, 8.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<BYTE>(seed + i * 7);
  return data;
}

void AppTokenTest::SetUp() {
  SimTokens::SetUp();
  // The PIN caches are the process's: start empty whatever ran before.
  SKF_ClearSecureState(nullptr);
  MakeToken(kToken);
}

void AppTokenTest::TearDown() {
  if (dev_ != nullptr) SKF_DisConnectDev(dev_);
  SimTokens::TearDown();
}

void AppTokenTest::MakeToken(const std::string &name, const std::vector<std::string> &more) {
  if (dev_ != nullptr) SKF_DisConnectDev(dev_);
  // Cleared so that the closed handle is not disconnected again if the next connect stores none.
  dev_ = nullptr;
  // During SetUp the name equals name_ and nothing is removed; a later call with a new name drops
  // the old token.
  if (name != name_) Remove(name_);
  name_ = name;
  SimTokens::Create(name, Accepting(), more);
  ASSERT_EQ(SKF_ConnectDev(Text(name), &dev_), SAR_OK);
  ASSERT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_OK);
  ClearTrace(name);
}

Bytes AppTokenTest::Transmit(const Bytes &command) {
  Bytes out(600);
  ULONG len = static_cast<ULONG>(out.size());
  Bytes in = command;
  EXPECT_EQ(SKF_Transmit(dev_, in.data(), static_cast<ULONG>(in.size()), out.data(), &len), SAR_OK);
  out.resize(len);
  return out;
}

Bytes AppTokenTest::TransmitAsOther(const Bytes &command) {
  DEVHANDLE other = nullptr;
  EXPECT_EQ(SKF_ConnectDev(Text(name_), &other), SAR_OK);
  Bytes out(600);
  ULONG len = static_cast<ULONG>(out.size());
  Bytes in = command;
  EXPECT_EQ(SKF_Transmit(other, in.data(), static_cast<ULONG>(in.size()), out.data(), &len),
            SAR_OK);
  out.resize(len);
  EXPECT_EQ(SKF_DisConnectDev(other), SAR_OK);
  return out;
}

Bytes AppTokenTest::AuthData(const std::string &key_text) {
  const Bytes challenge = Transmit({0x00, 0x84, 0x00, 0x00, 0x08});
  EXPECT_EQ(challenge.size(), 10u);
  // The length 0x20 covers 16 key bytes, 8 of challenge and 8 zeros. Key text is cut at 16 bytes
  // or padded with zeros.
  Bytes command = {0x80, 0xF3, 0x00, 0x00, 0x20};
  Bytes key(16, 0);
  memcpy(key.data(), key_text.data(), std::min<size_t>(key_text.size(), 16));
  command.insert(command.end(), key.begin(), key.end());
  command.insert(command.end(), challenge.begin(), challenge.begin() + 8);
  command.insert(command.end(), 8, 0x00);
  command.push_back(0x10);
  Bytes answer = Transmit(command);
  EXPECT_EQ(answer.size(), 18u);
  answer.resize(16);
  return answer;
}

ULONG AppTokenTest::DevAuth(const std::string &key_text) {
  Bytes data = AuthData(key_text);
  return SKF_DevAuth(dev_, data.data(), static_cast<ULONG>(data.size()));
}

ULONG AppTokenTest::NewApp(const std::string &name, HAPPLICATION *app, const std::string &admin,
                           const std::string &user, ULONG admin_tries, ULONG user_tries) {
  return SKF_CreateApplication(dev_, Text(name), Text(admin), admin_tries, Text(user), user_tries,
                               SECURE_USER_ACCOUNT, app);
}

HAPPLICATION AppTokenTest::MakeApp(const std::string &name) {
  HAPPLICATION app = nullptr;
  EXPECT_EQ(DevAuth(), SAR_OK);
  EXPECT_EQ(NewApp(name, &app), SAR_OK);
  return app;
}

PinInfo AppTokenTest::Info(HAPPLICATION app, ULONG type) {
  // A 99 that survives shows an output the call never set.
  PinInfo info = {99, 99, 99};
  EXPECT_EQ(SKF_GetPINInfo(app, type, &info.max, &info.remain, &info.is_default), SAR_OK);
  return info;
}

std::vector<std::string> AppTokenTest::AppNames() {
  char list[300];
  ULONG size = sizeof list;
  EXPECT_EQ(SKF_EnumApplication(dev_, list, &size), SAR_OK);
  std::vector<std::string> names;
  // An empty name ends the list: names A and BC start at 0 and 2, and the NUL at 5 stops the walk.
  for (size_t at = 0; at < size && list[at] != '\0'; at += strlen(list + at) + 1) {
    names.emplace_back(list + at);
  }
  return names;
}

uint32_t AppTokenTest::AppInfoLength(uint32_t n) {
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, static_cast<BYTE>(n)});
  Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0xEF, 0x01});
  const Bytes prefix = Transmit({0x00, 0xB0, 0x00, 0x00, 0x02});
  EXPECT_EQ(prefix.size(), 4u);
  // High byte first: 0x02 0x6C is 620.
  return prefix.size() < 2 ? 0 : 256u * prefix[0] + prefix[1];
}

std::vector<std::string> AppTokenTest::Sent(const std::function<void()> &call) {
  ClearTrace(name_);
  call();
  return Commands(name_);
}

uint32_t AppTokenTest::Position(const std::string &prefix, const std::function<void()> &probe) {
  const std::vector<std::string> sent = Sent(probe);
  for (size_t i = 0; i < sent.size(); ++i) {
    if (StartsWith(sent[i], prefix)) return static_cast<uint32_t>(i + 1);
  }
  ADD_FAILURE() << "no command " << prefix;
  return 0;
}

void AppTokenTest::FailCommand(uint32_t position, const std::string &sw) {
  // Counting starts at the next command, so anything sent before the call under test shifts the
  // fault.
  ASSERT_TRUE(Tool({"fault", name_, "fail", std::to_string(position), sw}));
}
