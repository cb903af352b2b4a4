// The pinentry client against the fake pinentry of this folder.
#include "platform/pinentry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_pinentry_log.h"

namespace {

const char kCaption[] = "USBKey密码验证";
const char kGreeting[] = "您好，现在需要验证您的USBKey密码";
const char kLabel[] = "USBKey密码：";
const char kOk[] = "确定[&O]";
const char kCancel[] = "取消[&C]";
const char kLengthMessage[] = "对不起，您输入的密码长度不正确，请重新输入！";
const char kCharacterMessage[] = "只能使用4～16位的数字、字母或其组合作为USBKey密码，请重新输入。";
const char kRetryMessage[] = "对不起，您输入的USBKey密码不正确，还有 2 次重试机会，请重新输入！";
const char kBlockedMessage[] = "对不起，您的USBKey已被锁，请带好您的USBKey办理证书恢复手续！";

// True when this process has no child left, reaped or not.
bool NoChildLeft() {
  // WNOWAIT leaves an ended child waitable, so the check itself reaps nothing. A child that still
  // runs makes waitid return 0 under WNOHANG; ECHILD is the one answer that means no child at all.
  siginfo_t info = {};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

// The state letter stands two characters after the parenthesis that closes the program name. The
// search runs from the end because the name may itself hold parentheses: in "12 (a) b) Z 1" the
// last one leads to 'Z'. A process already reaped has no stat file, so the line is empty and the
// answer is false.
bool IsZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// Gives each test one session and one fake. The session starts with -1 in both fields, the same
// state that a close or a failed open leaves, so TearDown can close it whether or not the test
// opened it or closed it already.
class PinentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.pid = -1;
    session_.fd = -1;
    ASSERT_NO_FATAL_FAILURE(fake_.SetUp());
  }

  // The session is closed first, so that pinentry is gone before its script, log and directory are
  // removed.
  void TearDown() override {
    Pinentry_Close(&session_);
    fake_.TearDown();
  }

  // A failed ASSERT leaves this helper but not the test that called it; the comparison of the
  // received commands then fails there too.
  void SetDialogTexts() {
    ASSERT_EQ(Pinentry_Command(&session_, "SETTITLE", kCaption), PINENTRY_OK);
    ASSERT_EQ(Pinentry_Command(&session_, "SETDESC", kGreeting), PINENTRY_OK);
    ASSERT_EQ(Pinentry_Command(&session_, "SETPROMPT", kLabel), PINENTRY_OK);
    ASSERT_EQ(Pinentry_Command(&session_, "SETOK", kOk), PINENTRY_OK);
    ASSERT_EQ(Pinentry_Command(&session_, "SETCANCEL", kCancel), PINENTRY_OK);
  }

  PinentrySession session_;
  FakePinentry fake_;
};

TEST_F(PinentryTest, ShowsTheDialogTextsAndReturnsThePin) {
  fake_.Script({"pin 1234"});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  SetDialogTexts();
  char pin[33];
  // Starts at a value that no answer here has, so a length left unwritten is noticed.
  size_t len = 99;
  ASSERT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_OK);
  EXPECT_EQ(len, 4u);
  EXPECT_STREQ(pin, "1234");
  Pinentry_Close(&session_);
  EXPECT_EQ(session_.pid, -1);
  EXPECT_EQ(session_.fd, -1);
  EXPECT_TRUE(NoChildLeft());
  std::vector<std::string> expected = {
      std::string("SETTITLE ") + kCaption, std::string("SETDESC ") + kGreeting,
      std::string("SETPROMPT ") + kLabel,  std::string("SETOK ") + kOk,
      std::string("SETCANCEL ") + kCancel, "GETPIN"};
  EXPECT_EQ(fake_.Commands(), expected);
}

// The capacity counts the terminator: 17 bytes hold the 16 characters of "AbCdEfGh12345678", while
// one more digit needs 18 and gives PINENTRY_TOO_LONG. Every outcome without a PIN must report
// length 0 and leave an empty string.
TEST_F(PinentryTest, GetPinAnswers) {
  struct Case {
    const char *answer;
    size_t cap;
    int result;
    const char *pin;
  } cases[] = {
      {"pin 1234", 33, PINENTRY_OK, "1234"},
      {"pin 12%34+x y", 33, PINENTRY_OK, "12%34+x y"},
      {"pin AbCdEfGh12345678", 17, PINENTRY_OK, "AbCdEfGh12345678"},  // in two D lines
      {"pin AbCdEfGh123456789", 17, PINENTRY_TOO_LONG, ""},
      {"pin 密码", 33, PINENTRY_OK, "密码"},
      {"ok", 33, PINENTRY_OK, ""},
      {"cancel", 33, PINENTRY_CANCELLED, ""},
      {"err", 33, PINENTRY_FAILED, ""},  // no display or terminal
      {"inquire", 33, PINENTRY_FAILED, ""},
      {"long", 33, PINENTRY_FAILED, ""},
      {"die", 33, PINENTRY_FAILED, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    fake_.Script({c.answer});
    ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
    char pin[40];  // past cap it must stay untouched
    memset(pin, 'x', sizeof(pin));
    size_t len = 99;
    EXPECT_EQ(Pinentry_GetPin(&session_, pin, c.cap, &len), c.result);
    EXPECT_EQ(len, strlen(c.pin));
    EXPECT_EQ(std::string(pin, strlen(c.pin)), c.pin);
    // The rest of the buffer up to the capacity must be zero, not just the terminator. For "1234"
    // with capacity 33 these are bytes 4 to 32, and byte 33 must still hold the 'x'.
    for (size_t i = strlen(c.pin); i < c.cap; ++i) EXPECT_EQ(pin[i], '\0') << i;
    EXPECT_EQ(pin[c.cap], 'x');
    Pinentry_Close(&session_);
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(PinentryTest, InquiryIsRefused) {
  fake_.Script({"inquire"});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  char pin[33];
  size_t len = 0;
  EXPECT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_FAILED);
  // The client answers the server's inquiry with CAN, which ends the exchange in the protocol's
  // own way instead of leaving pinentry waiting for data.
  std::vector<std::string> expected = {"GETPIN", "CAN"};
  EXPECT_EQ(fake_.Commands(), expected);
}

TEST_F(PinentryTest, ErrorTextsAndNewGetPinsStayInOneSession) {
  // The first two PINs break the rules that the error texts name, by length and by the underscore,
  // yet GetPin returns them with PINENTRY_OK. Judging a PIN is the caller's part; the client just
  // carries it.
  fake_.Script({"pin 123", "pin 12_456", "pin Abc123"});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  char pin[33];
  size_t len = 0;
  ASSERT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_OK);
  EXPECT_STREQ(pin, "123");
  ASSERT_EQ(Pinentry_Command(&session_, "SETERROR", kLengthMessage), PINENTRY_OK);
  ASSERT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_OK);
  EXPECT_STREQ(pin, "12_456");
  ASSERT_EQ(Pinentry_Command(&session_, "SETERROR", kCharacterMessage), PINENTRY_OK);
  ASSERT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_OK);
  EXPECT_STREQ(pin, "Abc123");
  std::vector<std::string> expected = {"GETPIN", std::string("SETERROR ") + kLengthMessage,
                                       "GETPIN", std::string("SETERROR ") + kCharacterMessage,
                                       "GETPIN"};
  EXPECT_EQ(fake_.Commands(), expected);
  EXPECT_EQ(fake_.Sessions(), 1);
}

TEST_F(PinentryTest, TooLongPinLeavesTheSessionUsable) {
  // Seventeen characters do not fit into 17 bytes with the terminator. The client still has to
  // read that answer to its end, or the leftover lines would be taken for the reply to the
  // following SETERROR.
  fake_.Script({"pin 12345678901234567", "pin 1234"});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  char pin[17];
  size_t len = 0;
  EXPECT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_TOO_LONG);
  ASSERT_EQ(Pinentry_Command(&session_, "SETERROR", kCharacterMessage), PINENTRY_OK);
  ASSERT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_OK);
  EXPECT_STREQ(pin, "1234");
}

// Both ways of declining, "cancel" and "notconfirmed", come back as PINENTRY_CANCELLED, apart from
// real failures. The two commands are logged even for "die", since the fake leaves at the dialog
// and not at SETDESC.
TEST_F(PinentryTest, ConfirmAnswers) {
  struct Case {
    const char *answer;
    int result;
  } cases[] = {
      {"ok", PINENTRY_OK},
      {"cancel", PINENTRY_CANCELLED},
      {"notconfirmed", PINENTRY_CANCELLED},
      {"err", PINENTRY_FAILED},
      {"die", PINENTRY_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    // Writing the script also removes the log, so the commands compared below belong to this case
    // alone.
    fake_.Script({c.answer});
    ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
    EXPECT_EQ(Pinentry_Confirm(&session_, kRetryMessage), c.result);
    Pinentry_Close(&session_);
    std::vector<std::string> expected = {std::string("SETDESC ") + kRetryMessage, "CONFIRM"};
    EXPECT_EQ(fake_.Commands(), expected);
  }
}

TEST_F(PinentryTest, MessageShowsItsText) {
  fake_.Script({"ok"});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  ASSERT_EQ(Pinentry_Command(&session_, "SETTITLE", kCaption), PINENTRY_OK);
  EXPECT_EQ(Pinentry_Message(&session_, kBlockedMessage), PINENTRY_OK);
  std::vector<std::string> expected = {std::string("SETTITLE ") + kCaption,
                                       std::string("SETDESC ") + kBlockedMessage, "MESSAGE"};
  EXPECT_EQ(fake_.Commands(), expected);
}

TEST_F(PinentryTest, TextsArriveIntact) {
  fake_.Script({});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  // The text mixes a bare percent sign, something that looks like an escape, control characters
  // and UTF-8. The log must show "%25" as it was given, not turned into "%"; control characters
  // appear there in a visible form, such as \x09 for the tab.
  ASSERT_EQ(Pinentry_Command(&session_, "SETDESC", "100% sure\nline two\r\tend %25 密码+x"),
            PINENTRY_OK);
  // An empty text and a null text differ: the first sends the verb with a space behind it, the
  // second the verb alone.
  ASSERT_EQ(Pinentry_Command(&session_, "SETERROR", ""), PINENTRY_OK);
  ASSERT_EQ(Pinentry_Command(&session_, "SETERROR", nullptr), PINENTRY_OK);
  std::vector<std::string> expected = {"SETDESC 100% sure\\nline two\\r\\x09end %25 密码+x",
                                       "SETERROR ", "SETERROR"};
  EXPECT_EQ(fake_.Commands(), expected);
}

TEST_F(PinentryTest, RefusesBadVerbsAndOverlongLinesWithoutSending) {
  fake_.Script({});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  EXPECT_EQ(Pinentry_Command(&session_, "SET TITLE", "x"), PINENTRY_FAILED);
  EXPECT_EQ(Pinentry_Command(&session_, "settitle", "x"), PINENTRY_FAILED);
  // A line feed inside the verb would end the line early and make the rest a command of its own,
  // here BYE.
  EXPECT_EQ(Pinentry_Command(&session_, "SETTITLE\nBYE", nullptr), PINENTRY_FAILED);
  EXPECT_EQ(Pinentry_Command(&session_, "", "x"), PINENTRY_FAILED);
  EXPECT_EQ(Pinentry_Command(&session_, nullptr, "x"), PINENTRY_FAILED);
  // "SETDESC " and the line feed leave 991 bytes of the 1000 for the text.
  EXPECT_EQ(Pinentry_Command(&session_, "SETDESC", std::string(992, 'a').c_str()), PINENTRY_FAILED);
  // A percent sign takes three bytes when escaped, so 331 of them need 993 and are refused
  // although the plain text is short; 330 would need 990 and fit.
  EXPECT_EQ(Pinentry_Command(&session_, "SETDESC", std::string(331, '%').c_str()), PINENTRY_FAILED);
  EXPECT_EQ(Pinentry_Command(&session_, "SETDESC", std::string(991, 'a').c_str()), PINENTRY_OK);
  // A single logged command shows that the refused ones were stopped before the socket and that
  // the session stayed usable after them.
  std::vector<std::string> expected = {"SETDESC " + std::string(991, 'a')};
  EXPECT_EQ(fake_.Commands(), expected);
}

TEST_F(PinentryTest, ProgramThatCannotRunIsNotShown) {
  const std::string &dir = fake_.Dir();
  chmod(dir.c_str(), 0700);
  fake_.Script({});
  std::string missing = dir + "/missing";
  // Four ways to fail: no such file, a file without execute permission, a directory, and a program
  // that starts but exits without a greeting. The last one gets past exec, so it has to be noticed
  // on the socket.
  const std::string programs[] = {missing, fake_.ScriptPath(), dir, "/bin/true"};
  for (const std::string &program : programs) {
    SCOPED_TRACE(program);
    Pinentry_SetProgram(program.c_str());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pinentry_Open(&session_), PINENTRY_FAILED);
    // The failure must be noticed when the child ends, not after a long wait for a greeting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(session_.pid, -1);
    EXPECT_EQ(session_.fd, -1);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(Pinentry_Command(&session_, "SETTITLE", kCaption), PINENTRY_FAILED);
  }
}

TEST_F(PinentryTest, PinentryDyingMidSessionFails) {
  // The script serves dialogs alone, so SETTITLE still succeeds and the fake dies at GETPIN. From
  // then on each call on the session has to fail instead of waiting for a reply.
  fake_.Script({"die"});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  ASSERT_EQ(Pinentry_Command(&session_, "SETTITLE", kCaption), PINENTRY_OK);
  char pin[33];
  size_t len = 0;
  EXPECT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_FAILED);
  EXPECT_EQ(Pinentry_Command(&session_, "SETERROR", kLengthMessage), PINENTRY_FAILED);
  EXPECT_EQ(Pinentry_Confirm(&session_, kRetryMessage), PINENTRY_FAILED);
  Pinentry_Close(&session_);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(PinentryTest, WritingToADeadPinentryRaisesNoSignal) {
  // With the default action a SIGPIPE would end the whole test program, so reaching the next check
  // proves that none was raised.
  signal(SIGPIPE, SIG_DFL);
  fake_.Script({});
  // Set before the open because the child gets its environment when it starts.
  setenv("FAKE_PINENTRY_EXIT_AFTER", "SETTITLE", 1);
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  ASSERT_EQ(Pinentry_Command(&session_, "SETTITLE", kCaption), PINENTRY_OK);
  // Waits up to 500 times 10 ms, 5 seconds, for the fake to end. A zombie has closed its
  // descriptors, so the write below surely meets a closed peer; it stays a zombie because the
  // client has not reaped it yet.
  for (int i = 0; i < 500 && !IsZombie(session_.pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(IsZombie(session_.pid));
  EXPECT_EQ(Pinentry_Command(&session_, "SETDESC", kGreeting), PINENTRY_FAILED);
  Pinentry_Close(&session_);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(PinentryTest, ChildInheritsNoDescriptor) {
  // This descriptor and the pipe are opened without close-on-exec, so they would reach the child
  // unless the client deals with them. The log line must then name exactly 0, 1 and 2.
  int stray = open("/dev/null", O_RDONLY);
  int pipe_fds[2];
  ASSERT_GE(stray, 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  fake_.Script({});
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  Pinentry_Close(&session_);
  close(stray);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  std::vector<std::string> lines = fake_.Log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "FDS 0 1 2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "STDERR /dev/null"), lines.end());
}

// A host that has closed its standard descriptors gets the socket pair on them; the child must
// still end up with the socket on 0 and 1 and /dev/null on 2.
TEST_F(PinentryTest, WorksWithStandardDescriptorsClosed) {
  fake_.Script({"pin 1234"});
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    PinentrySession session;
    char pin[33];
    size_t len = 0;
    int opened = Pinentry_Open(&session);
    int result = opened == PINENTRY_OK ? Pinentry_GetPin(&session, pin, sizeof(pin), &len) : -1;
    Pinentry_Close(&session);
    // The standard streams are closed here, so the outcome travels in the exit status. _exit also
    // keeps the forked copy from running the test program's own exit handlers.
    _exit(result == PINENTRY_OK && strcmp(pin, "1234") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> lines = fake_.Log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "FDS 0 1 2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "STDERR /dev/null"), lines.end());
}

// A pinentry that does not go when its socket closes is killed, and reaped, not waited for.
TEST_F(PinentryTest, CloseKillsAPinentryThatStays) {
  std::string stays = fake_.Dir() + "/stays";
  {
    // The inner block closes the stream, which flushes the script; a file still open for writing
    // could not be executed. exec puts sleep in the shell's place, so the process that the client
    // kills is the sleeping one and no second process is left over.
    std::ofstream script(stays);
    script << "#!/bin/sh\necho OK hello\nexec sleep 60\n";
  }
  ASSERT_EQ(chmod(stays.c_str(), 0700), 0);
  Pinentry_SetProgram(stays.c_str());
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  auto start = std::chrono::steady_clock::now();
  Pinentry_Close(&session_);
  // Ten seconds is well below the 60 of the sleep, so waiting for the program to end by itself
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(NoChildLeft());
  unlink(stays.c_str());
}

// A child of the caller that ended before or during the session is left for the caller to reap.
TEST_F(PinentryTest, OnlyItsOwnChildIsWaitedFor) {
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(7);
  // The other child must have ended before the session starts, or a careless wait for any child
  // might miss it. The limit is 500 times 2 ms, one second.
  for (int i = 0; i < 500 && !IsZombie(other); ++i) {
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
  }
  ASSERT_TRUE(IsZombie(other));
  fake_.Script({"pin 1234"});
  char pin[33];
  size_t len = 0;
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  EXPECT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_OK);
  Pinentry_Close(&session_);
  int status = 0;
  // WNOHANG returns at once, so this succeeds just when the ended child is still there to be
  // reaped. Its status 7 shows that nobody consumed it.
  ASSERT_EQ(waitpid(other, &status, WNOHANG), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(PinentryTest, PinIsNeverInTheArgumentsOrEnvironment) {
  const char secret[] = "Zq9Secret77";
  fake_.Script({std::string("pin ") + secret});
  char pin[33];
  size_t len = 0;
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);
  ASSERT_EQ(Pinentry_GetPin(&session_, pin, sizeof(pin), &len), PINENTRY_OK);
  ASSERT_STREQ(pin, secret);
  Pinentry_Close(&session_);
  ASSERT_EQ(Pinentry_Open(&session_), PINENTRY_OK);  // a second prompt after the PIN was had
  Pinentry_Close(&session_);
  int argv_lines = 0;
  for (const std::string &line : fake_.Log()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    if (line.compare(0, 5, "ARGV ") == 0) {
      EXPECT_EQ(line, "ARGV " + fake_.Program());
      ++argv_lines;
    }
  }
  // Two sessions must have logged their arguments; without this count a log with no ARGV line
  // would pass the loop unnoticed.
  EXPECT_EQ(argv_lines, 2);
}

// Runs Pinentry_Open in a child process of its own session, with or without a controlling
// terminal, and tells whether the terminal was named to pinentry.
TEST_F(PinentryTest, TerminalIsNamedOnlyWithoutDisplay) {
  // An empty DISPLAY counts like an unset one. Without a controlling terminal nothing is named
  // even when there is no display, as in the last case.
  struct Case {
    bool terminal;
    const char *display;
    bool named;
  } cases[] = {
      {true, nullptr, true},
      {true, "", true},
      {true, ":0", false},
      {false, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.terminal ? "terminal" : "no terminal") + ", DISPLAY " +
                 (c.display ? c.display : "unset"));
    fake_.Script({});
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A new session has no controlling terminal; setsid works here because a freshly forked
      // child leads no process group. The exit codes 2, 3 and 4 tell which step of the setup
      // failed, and 1 means that the open did.
      if (setsid() < 0) _exit(2);
      if (c.terminal) {
        // O_NOCTTY keeps the master from becoming the controlling terminal. The slave gets that
        // role explicitly through TIOCSCTTY, after which /dev/tty refers to it in this child.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(3);
        int slave = open(ptsname(master), O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(4);
      }
      if (c.display != nullptr) {
        setenv("DISPLAY", c.display, 1);
      } else {
        unsetenv("DISPLAY");
      }
      PinentrySession session;
      int result = Pinentry_Open(&session);
      Pinentry_Close(&session);
      _exit(result == PINENTRY_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> lines = fake_.Log();
    bool named = std::find(lines.begin(), lines.end(), "OPTION ttyname=/dev/tty") != lines.end();
    EXPECT_EQ(named, c.named);
  }
}

}  // namespace
