// The PIN prompt and the message boxes against the fake pinentry.
#include "services/access/pin_prompt.h"

#include <cstring>

#include "pin_test_support.h"

namespace {

// These expected texts are compared byte for byte with what the pinentry receives, so a changed
// word or even a changed full-width comma in the shown text fails the tests.
const std::string kCaption = "USBKey密码验证";
const std::string kLengthMessage = "对不起，您输入的密码长度不正确，请重新输入！";
const std::string kCharacterMessage =
    "只能使用4～16位的数字、字母或其组合作为USBKey密码，请重新输入。";

class PinPromptTest : public ::testing::Test {
 protected:
  // A failed setup of the fake is a fatal failure here, so gtest skips the test body but still
  // runs TearDown.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(fake_.SetUp()); }
  void TearDown() override { fake_.TearDown(); }

  // The error texts that the session showed.
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const std::string &line : fake_.Commands()) {
      // The prefix with its space is 9 characters, so "SETERROR abc" yields "abc".
      if (line.compare(0, 9, "SETERROR ") == 0) errors.push_back(line.substr(9));
    }
    return errors;
  }

  FakePinentry fake_;
};

TEST_F(PinPromptTest, ShowsTheDialogTexts) {
  fake_.Script({"pin Abc123"});
  char out[32];
  // ASSERT rather than EXPECT: out is uninitialised and may be read as a string only after a
  // successful call.
  ASSERT_EQ(GetPin_FromDlg(out), 0);
  EXPECT_STREQ(out, "Abc123");
  const std::vector<std::string> expected = {
      "SETTITLE " + kCaption,   "SETDESC 您好，现在需要验证您的USBKey密码",
      "SETPROMPT USBKey密码：", "SETOK 确定[_O]",
      "SETCANCEL 取消[_C]",     "GETPIN",
  };
  // The whole log is compared, so the order counts and a SETERROR before the first entry would
  // fail.
  EXPECT_EQ(fake_.Commands(), expected);
  EXPECT_EQ(fake_.Sessions(), 1);
}

// The dialog's checks: fewer than 4 characters, a character outside 0-9 A-Z a-z, or a 17th
// character are refused with their text and the PIN asked again in the same session.
TEST_F(PinPromptTest, EntriesAndTheDialogsChecks) {
  const std::string sixteen = "1234567890abcDEF";
  // One dialog per case: the answers are used in turn, and errors holds one text for each refused
  // entry. Too short, including OK with nothing typed, gives the length text. Too long gives the
  // character text instead: 16 characters plus "7" is refused at the 17th.
  struct Case {
    std::vector<std::string> answers;
    int32_t result;
    std::string pin;
    std::vector<std::string> errors;
  } cases[] = {
      {{"pin abcd"}, 0, "abcd", {}},
      {{"pin " + sixteen}, 0, sixteen, {}},
      {{"pin 123", "pin Abc123"}, 0, "Abc123", {kLengthMessage}},
      {{"ok", "pin zZ09"}, 0, "zZ09", {kLengthMessage}},
      {{"pin 12_456", "pin 1234"}, 0, "1234", {kCharacterMessage}},
      {{"pin " + sixteen + "7", "pin " + sixteen}, 0, sixteen, {kCharacterMessage}},
      {{"pin " + std::string(40, '5'), "cancel"}, -1, "", {kCharacterMessage}},
      {{"pin 密码1234", "cancel"}, -1, "", {kCharacterMessage}},
      {{"pin ab", "pin ab cd",
        "pin ab\xC3\xA9"
        "d",
        "pin Ok12"},
       0,
       "Ok12",
       {kLengthMessage, kCharacterMessage, kCharacterMessage}},
      {{"cancel"}, -1, "", {}},
      {{"err"}, -1, "", {}},
      {{"die"}, -1, "", {}},
      {{"pin 12", "err"}, -1, "", {kLengthMessage}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answers.front());
    fake_.Script(c.answers);
    char out[32];
    // The filler is not zero, so even an empty string written on failure would show in out[0].
    memset(out, 'x', sizeof out);
    EXPECT_EQ(GetPin_FromDlg(out), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(out), c.pin);
    } else {
      EXPECT_EQ(out[0], 'x');  // nothing is copied out
    }
    EXPECT_EQ(Errors(), c.errors);
    // Asking again must not open a second window: "123" then "Abc123" is still one session.
    EXPECT_EQ(fake_.Sessions(), 1);
  }
}

TEST_F(PinPromptTest, NoPinentryProgram) {
  fake_.Missing();
  char out[32] = {};
  EXPECT_EQ(GetPin_FromDlg(out), -1);
  // With no program to start, a null buffer gives the same -1 as a real one.
  EXPECT_EQ(GetPin_FromDlg(nullptr), -1);
  EXPECT_FALSE(ShowRetryMessage(2));
  // There is no result to check; the step shows that the call returns without a pinentry.
  ShowBlockedMessage();
}

// Each box is a session of its own: the caption, the text, then CONFIRM (OK and Cancel) or
// MESSAGE (OK only).
TEST_F(PinPromptTest, MessageBoxes) {
  // One remaining try selects the wording without a number, while 2, 3 and 15 are printed as
  // digits. Only "ok" means ask again; a cancel, a refusal and a pinentry error count alike as no.
  struct Case {
    uint32_t tries;
    const char *answer;
    bool again;
    std::string text;
  } cases[] = {
      {2, "ok", true, "对不起，您输入的USBKey密码不正确，还有 2 次重试机会，请重新输入！"},
      {15, "ok", true, "对不起，您输入的USBKey密码不正确，还有 15 次重试机会，请重新输入！"},
      {1, "ok", true, "对不起，您输入的USBKey密码不正确，还有最后一次重试机会，请重新输入！"},
      {3, "cancel", false, "对不起，您输入的USBKey密码不正确，还有 3 次重试机会，请重新输入！"},
      {3, "notconfirmed", false,
       "对不起，您输入的USBKey密码不正确，还有 3 次重试机会，请重新输入！"},
      {3, "err", false, "对不起，您输入的USBKey密码不正确，还有 3 次重试机会，请重新输入！"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    fake_.Script({c.answer});
    EXPECT_EQ(ShowRetryMessage(c.tries), c.again);
    const std::vector<std::string> expected = {"SETTITLE " + kCaption, "SETDESC " + c.text,
                                               "CONFIRM"};
    EXPECT_EQ(fake_.Commands(), expected);
  }
  // The expected list below holds this box alone, so it relies on Script dropping the log of the
  // retry boxes.
  fake_.Script({"ok"});
  ShowBlockedMessage();
  const std::vector<std::string> expected = {
      "SETTITLE " + kCaption,
      "SETDESC 对不起，您的USBKey已被锁，请带好您的USBKey办理证书恢复手续！", "MESSAGE"};
  EXPECT_EQ(fake_.Commands(), expected);
}

}  // namespace
