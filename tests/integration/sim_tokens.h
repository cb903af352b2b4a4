// Simulated tokens for end-to-end tests: a token directory of the test's own, the zerb-token
// tool and the tokens' command traces.
#ifndef ZERB_TESTS_SIM_TOKENS_H
#define ZERB_TESTS_SIM_TOKENS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The device key that a token made by SimTokens::Create holds from the factory.
constexpr char kTransportKey[] = "1234567812345678";

// The text as the exports take it.
char *Text(const std::string &s);
bool StartsWith(const std::string &s, const std::string &prefix);
// How many of the traced commands begin with prefix.
size_t CountPrefix(const std::vector<std::string> &commands, const std::string &prefix);

// Makes a fresh token directory, points ZERB_TOKEN_DIR at it, and removes it again.
class SimTokens : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs zerb-token with these arguments; true when it exits with 0.
  static bool Tool(const std::vector<std::string> &args);
  // Makes a token named name (its reader name) with the external-authentication kind and the
  // transport key as its device key, and switches its trace on.
  static void Create(const std::string &name, bool accepts_ext_auth,
                     const std::vector<std::string> &more = {});
  static void Remove(const std::string &name);
  // The commands sent to the token since the trace was last cleared, as upper-case hex.
  std::vector<std::string> Commands(const std::string &name) const;
  static void ClearTrace(const std::string &name);
  // Whether the token file of name holds these bytes, in their order or reversed (a number may be
  // stored either way).
  bool TokenFileHolds(const std::string &name, const std::vector<unsigned char> &bytes) const;

  std::string dir_;
};

#endif
