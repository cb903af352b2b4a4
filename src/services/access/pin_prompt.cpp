#include "services/access/pin_prompt.h"

#include <stdio.h>
#include <string.h>

#include "platform/pinentry.h"
#include "platform/secret.h"

namespace {

const char kCaption[] = "USBKey密码验证";
const char kGreeting[] = "您好，现在需要验证您的USBKey密码";
const char kLabel[] = "USBKey密码：";
// pinentry marks a button's shortcut letter with an underscore.
const char kOkButton[] = "确定[_O]";
const char kCancelButton[] = "取消[_C]";
const char kLengthMessage[] = "对不起，您输入的密码长度不正确，请重新输入！";
const char kCharacterMessage[] = "只能使用4～16位的数字、字母或其组合作为USBKey密码，请重新输入。";
const char kBlockedMessage[] = "对不起，您的USBKey已被锁，请带好您的USBKey办理证书恢复手续！";
const char kLastTryMessage[] =
    "对不起，您输入的USBKey密码不正确，还有最后一次重试机会，请重新输入！";

constexpr size_t kPromptPinMin = 4;
// The prompt's text buffer.
constexpr size_t kTextBufferSize = 64;
constexpr size_t kMessageSize = 256;

bool IsPinCharacter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The dialog's check of an entry: the message that refuses it, or null for an acceptable PIN. A
// PIN too long for the buffer gets the character message, as the 4 to 16 rule is stated there.
const char *EntryError(int got, const char *text, size_t len) {
  if (got == PINENTRY_TOO_LONG) return kCharacterMessage;
  if (len < kPromptPinMin) return kLengthMessage;
  for (size_t i = 0; i < len; ++i) {
    if (!IsPinCharacter(static_cast<unsigned char>(text[i]))) return kCharacterMessage;
  }
  return nullptr;
}

int SetPromptTexts(PinentrySession *session) {
  const char *const commands[][2] = {
      {"SETTITLE", kCaption}, {"SETDESC", kGreeting},       {"SETPROMPT", kLabel},
      {"SETOK", kOkButton},   {"SETCANCEL", kCancelButton},
  };
  for (const auto &command : commands) {
    int result = Pinentry_Command(session, command[0], command[1]);
    if (result != PINENTRY_OK) return result;
  }
  return PINENTRY_OK;
}

// Asks until an acceptable PIN is in text (0), or the user cancels or the dialog fails (-1). The
// buffer given to pinentry holds 16 characters, so a 17th is seen.
int32_t AskForPin(PinentrySession *session, char text[kTextBufferSize]) {
  for (;;) {
    size_t len = 0;
    int got = Pinentry_GetPin(session, text, kPromptPinMax + 1, &len);
    if (got != PINENTRY_OK && got != PINENTRY_TOO_LONG) return -1;
    const char *error = EntryError(got, text, len);
    if (error == nullptr) return 0;
    Secret_Wipe(text, kTextBufferSize);
    if (Pinentry_Command(session, "SETERROR", error) != PINENTRY_OK) return -1;
  }
}

// One message box in a session of its own: the caption, then text with OK and Cancel or OK only.
int ShowBox(const char *text, bool with_cancel) {
  PinentrySession session;
  int result = Pinentry_Open(&session);
  if (result == PINENTRY_OK) result = Pinentry_Command(&session, "SETTITLE", kCaption);
  if (result == PINENTRY_OK) {
    result = with_cancel ? Pinentry_Confirm(&session, text) : Pinentry_Message(&session, text);
  }
  Pinentry_Close(&session);
  return result;
}

}  // namespace

int32_t GetPin_FromDlg(char *out) {
  if (out == nullptr) return -1;
  SecretArray<char, kTextBufferSize> text;
  PinentrySession session;
  int32_t result = -1;
  if (Pinentry_Open(&session) == PINENTRY_OK && SetPromptTexts(&session) == PINENTRY_OK) {
    result = AskForPin(&session, text.data());
  }
  Pinentry_Close(&session);
  if (result == 0) memcpy(out, text.data(), strlen(text.data()) + 1);
  return result;
}

bool ShowRetryMessage(uint32_t tries) {
  char text[kMessageSize];
  if (tries == 1) {
    snprintf(text, sizeof text, "%s", kLastTryMessage);
  } else {
    snprintf(text, sizeof text,
             "对不起，您输入的USBKey密码不正确，还有 %u 次重试机会，请重新输入！", tries);
  }
  return ShowBox(text, true) == PINENTRY_OK;
}

void ShowBlockedMessage() {
  ShowBox(kBlockedMessage, false);
}
