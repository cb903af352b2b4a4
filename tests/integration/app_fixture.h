// A formatted simulated token of either kind (accepting or refusing the configured
// external-authentication key), connected, with helpers for device authentication, applications
// and the token's own view of the records.
#ifndef ZERB_TESTS_APP_FIXTURE_H
#define ZERB_TESTS_APP_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "sim_tokens.h"
#include "skf.h"

using Bytes = std::vector<BYTE>;

constexpr char kToken[] = "T1";
constexpr char kAdminPin[] = "admin-123";
constexpr char kUserPin[] = "user-456";
constexpr ULONG kAdminTries = 3;
constexpr ULONG kUserTries = 4;

struct PinInfo {
  ULONG max;
  ULONG remain;
  BOOL is_default;
};

class AppTokenTest : public SimTokens, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Makes the token with these extra zerb-token options, connects and formats it. SetUp does it
  // with none; a test that needs others calls it again with a new name.
  void MakeToken(const std::string &name, const std::vector<std::string> &more = {});
  bool Accepting() const { return GetParam(); }

  // SKF_Transmit; the response with the status word appended low byte first.
  Bytes Transmit(const Bytes &command);
  // What another connection to the token, made by SKF_ConnectDev alone, gets through
  // SKF_Transmit: the response with the status word, as Transmit gives it.
  Bytes TransmitAsOther(const Bytes &command);
  // The device-authentication data for the key text: the chip's block cipher (SSF33, the key in
  // the command) over a fresh challenge and 8 zero bytes, as a caller computes it.
  Bytes AuthData(const std::string &key_text);
  ULONG DevAuth(const std::string &key_text = kTransportKey);

  ULONG NewApp(const std::string &name, HAPPLICATION *app, const std::string &admin = kAdminPin,
               const std::string &user = kUserPin, ULONG admin_tries = kAdminTries,
               ULONG user_tries = kUserTries);
  // DevAuth and NewApp, asserting both; the new handle.
  HAPPLICATION MakeApp(const std::string &name = "App");
  PinInfo Info(HAPPLICATION app, ULONG type);
  std::vector<std::string> AppNames();
  // The stored length of the AppInfoRecord of application number n, read by plain commands.
  uint32_t AppInfoLength(uint32_t n);

  // The commands that call sends, with the trace cleared before.
  std::vector<std::string> Sent(const std::function<void()> &call);
  // Runs probe with the trace on and returns the 1-based position of the first command that
  // begins with prefix, for a fault on the same command of an identical call.
  uint32_t Position(const std::string &prefix, const std::function<void()> &probe);
  // The position-th next command answers sw without being run.
  void FailCommand(uint32_t position, const std::string &sw);

  std::string name_ = kToken;
  DEVHANDLE dev_ = nullptr;
};

std::string KindName(const ::testing::TestParamInfo<bool> &info);

// n bytes that differ from those of another seed: seed, seed + 7, seed + 14, ...
Bytes Pattern(size_t n, BYTE seed);

#endif
