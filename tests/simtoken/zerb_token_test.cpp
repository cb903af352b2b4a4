// The zerb-token tool: token kinds, the listing, what show reports and what it keeps back.
#include "simtoken_test_support.h"

namespace {

using ZerbToken = TokenTest;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// K moves many settings away from their defaults and D is created with none, so the two reports
// cover both sides of several settings, such as 261 against 2048 for MaxApduLen.
TEST_F(ZerbToken, CreateMakesEachKindAndShowReportsIt) {
  create("K",
         "--ext-auth refuse --pin-mode 08 --extended no --max-apdu 261 --card-info9 39 "
         "--total-space 4000 --serial 12345678 --delete-file no --dfea --get-response 3");
  std::string out;
  ASSERT_EQ(run_tool("show K", &out), 0);
  for (const char *line :
       {"external authentication with the configured key: refused",
        "PIN mode: encrypted (mode byte 08)", "extended-length commands: no; MaxApduLen 261",
        "serial number: 12345678", "card information byte 9: 39", "space: total 4000",
        "DELETE FILE: answers 6D00", "DF DFEA in new application DFs: yes",
        "GET RESPONSE: 61xx, data after 3 round(s)", "state: inserted"}) {
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;
  }
  create("D");
  ASSERT_EQ(run_tool("show D", &out), 0);
  for (const char *line :
       {"external authentication with the configured key: accepted",
        "PIN mode: plain (mode byte 01)", "MaxApduLen 2048", "DELETE FILE: supported",
        "GET RESPONSE: responses come at once", "  3F00 MF"})
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;
}

TEST_F(ZerbToken, ShowGivesTreeAndCountersButNoKeysOrPins) {
  void *h = create_open("T", "--device-key SECRETKEY0123456");
  ASSERT_EQ(ext_auth(h), 0x9000);
  // Builds an application DF with a record file and a key file, stores a user PIN and an
  // administrator key, then verifies the PIN. The update writes 0144 at the start of EF01, which
  // show reports as a record of 0x0144 = 324 bytes.
  run_steps(h, {
                   {"80E000010DAD01E80000000000000100000F", 0x9000, ""},
                   {"80E000030DEF010400000000000000000000", 0x9000, ""},
                   {"00D60000020144", 0x9000, ""},
                   {"80E0000B08001401000120000F", 0x9000, ""},
                   {"80D40014101F001A010F0F0300987654321012FFFF", 0x9000, ""},
                   {"80D4001418011A0000000005008877665544332211AABBCCDDEEFF0011", 0x9000, ""},
                   {"0020000006987654321012", 0x9000, ""},
               });
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  // The leading spaces are part of the check: AD01 is indented by four and its files by six, which
  // shows their depth in the tree.
  for (const char *line :
       {"    AD01 DF", "      EF01 EF, 1024 bytes, record 324 bytes",
        "      0014 key file, user PIN tries 3/3, administrator key 1A tries 5/5",
        "user PIN verified: 3F00/AD01", "external authentication: passed",
        "selection: DF 3F00/AD01"})
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;
  // The device key is searched for as text and as hex, since 534543524554 is "SECRET" in ASCII.
  // The other two are the PIN and the administrator key as they were sent.
  for (const char *secret : {"SECRETKEY", "534543524554", "987654321012", "8877665544332211"})
    EXPECT_FALSE(has(out, secret)) << secret << "\n" << out;
  // Another application ends the verified state.
  run_steps(h, {{"00A4000000", 0x9000, ""}, {"80E000010DAD02E80000000000000100000F", 0x9000, ""}});
  ASSERT_EQ(run_tool("show T", &out), 0);
  EXPECT_TRUE(has(out, "user PIN verified: no")) << out;
}

// A verified user PIN holds across other commands and ends with a failed VERIFY or a reset.
TEST_F(ZerbToken, TheVerifiedStateEndsWithAFailedVerifyOrAReset) {
  void *h = create_open("T");
  ASSERT_EQ(ext_auth(h), 0x9000);
  run_steps(h, {
                   {"80E000010DAD01E80000000000000100000F", 0x9000, ""},
                   {"80E0000B08001401000120000F", 0x9000, ""},
                   {"80D40014101F001A010F0F0300987654321012FFFF", 0x9000, ""},
               });
  const Step good = {"0020000006987654321012", 0x9000, ""};
  // Asks through the tool rather than the handle, so looking at the state must not itself end it.
  auto verified = [&] {
    std::string out;
    EXPECT_EQ(run_tool("show T", &out), 0);
    return has(out, "user PIN verified: 3F00/AD01");
  };
  run_steps(h, {good, {"0084000008", 0x9000, "*8"}});
  EXPECT_TRUE(verified());
  // 63C2 says that two tries are left, so the PIN is not blocked and the correct one can still be
  // verified next.
  run_steps(h, {{"0020000006000000000000", 0x63C2, ""}});
  EXPECT_FALSE(verified());
  // Verifies again so that the reset has a state to end; without this the last check would hold
  // whatever the reset did.
  run_steps(h, {good});
  EXPECT_TRUE(verified());
  uint8_t atr[32];
  int16_t atr_len = 0;
  ASSERT_EQ(token_lib().reset_card(h, atr, &atr_len, 0), 0x9000);
  EXPECT_FALSE(verified());
}

TEST_F(ZerbToken, ListMarksPulledTokensAndRemoveDeletes) {
  create("A");
  create("B");
  ASSERT_EQ(run_tool("fault B pull 1"), 0);
  void *b = open("B");
  // The fault strikes only when a command is counted, so one must be sent before B shows as
  // pulled.
  apdu(b, "00A4000000");
  std::string out;
  ASSERT_EQ(run_tool("list", &out), 0);
  // A pulled token keeps its place in this listing, although the library's reader list leaves it
  // out.
  EXPECT_EQ(out, "A\nB (pulled)\n");
  ASSERT_EQ(run_tool("remove A"), 0);
  ASSERT_EQ(run_tool("list", &out), 0);
  EXPECT_EQ(out, "B (pulled)\n");
  EXPECT_NE(run_tool("remove A"), 0);
}

TEST_F(ZerbToken, BadOptionsAndNamesAreRefused) {
  // T has to exist: it makes the plain create T a duplicate, and it leaves the fault and trace
  // lines with nothing wrong but their own arguments.
  create("T");
  for (const char *args :
       {"create T", "create U --max-apdu 10", "create U --pin-mode 07",
        "create U --descriptor 0102", "create U --descriptor 01020304050607", "create U --serial x",
        "create U --bogus 1", "create U --total-space 300000", "create .U",
        "create U --serial 1 --descriptor "
        "01000102030405",
        "show missing", "fault T fail 0 6A82", "fault T fail 1 6A8", "trace T sideways"})
    EXPECT_NE(run_tool(args), 0) << args;
  // The name refused above is accepted with --replace. The serial number shown afterwards proves
  // that the new settings took effect, with 7 padded to eight digits.
  EXPECT_EQ(run_tool("create T --replace --serial 7"), 0);
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  EXPECT_TRUE(has(out, "serial number: 00000007")) << out;
}

}  // namespace
