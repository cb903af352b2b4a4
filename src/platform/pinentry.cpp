#include "platform/pinentry.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/secret.h"
#include "zerb_settings.h"

namespace {

const char *g_program = ZERB_PINENTRY_PATH;

// Commands that pinentry answers at once; the dialogs wait for the user as long as it takes.
constexpr int kQuickAnswerMs = 10000;
constexpr int kWaitForUser = -1;
// How long a closed pinentry gets to exit before it is killed.
constexpr int kExitGraceMs = 2000;

// Error codes (low 16 bits of an ERR line) that mean the user said no.
constexpr uint32_t kErrCanceled = 99;
constexpr uint32_t kErrNotConfirmed = 114;

enum AnswerKind { kAnswerOk, kAnswerErr, kAnswerFailed };

// Where the D lines of a GETPIN answer go.
struct PinSink {
  char *out;
  size_t cap;
  size_t len;
  bool overflow;
};

void ResetSession(PinentrySession *session) {
  session->pid = -1;
  session->fd = -1;
  session->broken = 0;
  session->buffered = 0;
  Secret_Wipe(session->buffer, sizeof(session->buffer));
}

int64_t NowMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

[[noreturn]] void RunChild(int sock, const char *path, char *const argv[], int max_fd) {
  // Only async-signal-safe calls from here to execv: the parent may have other threads.
  if (sock <= STDERR_FILENO) sock = fcntl(sock, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (sock < 0 || dup2(sock, STDIN_FILENO) < 0 || dup2(sock, STDOUT_FILENO) < 0) _exit(127);
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0 || (null_fd != STDERR_FILENO && dup2(null_fd, STDERR_FILENO) < 0)) _exit(127);
  if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < max_fd; ++fd) close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(path, argv);
  _exit(127);
}

int StartProgram(PinentrySession *session) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const char *path = g_program;
  char *const argv[] = {const_cast<char *>(path), nullptr};
  long open_max = sysconf(_SC_OPEN_MAX);
  int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
  pid_t pid = fork();
  if (pid == 0) RunChild(pair[1], path, argv, max_fd);
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return -1;
  }
  session->pid = pid;
  session->fd = pair[0];
  return 0;
}

void Reap(pid_t pid) {
  int status = 0;
  for (int waited = 0; waited < kExitGraceMs; waited += 10) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    const timespec tick = {0, 10 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool SendAll(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool ValidVerb(const char *verb) {
  if (verb == nullptr || *verb == '\0') return false;
  for (const char *p = verb; *p != '\0'; ++p) {
    if (*p < 'A' || *p > 'Z') return false;
  }
  return true;
}

// Appends text with %, CR, LF and the other control bytes as %XX. False when it does not fit.
bool AppendEscaped(char *line, size_t cap, size_t *len, const char *text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    bool escape = *p == '%' || *p < 0x20 || *p == 0x7F;
    size_t need = escape ? 3 : 1;
    if (cap - *len < need) return false;
    if (escape) {
      line[(*len)++] = '%';
      line[(*len)++] = kHex[*p >> 4];
      line[(*len)++] = kHex[*p & 0x0F];
    } else {
      line[(*len)++] = static_cast<char>(*p);
    }
  }
  return true;
}

// Sends "VERB text\n". Nothing is sent when the line would be too long.
int SendLine(PinentrySession *session, const char *verb, const char *text) {
  char line[kPinentryLineMax];
  size_t len = strlen(verb);
  if (len + 1 > sizeof(line)) return -1;
  memcpy(line, verb, len);
  if (text != nullptr) {
    line[len++] = ' ';
    if (!AppendEscaped(line, sizeof(line) - 1, &len, text)) return -1;
  }
  line[len++] = '\n';
  if (SendAll(session->fd, line, len)) return 0;
  session->broken = 1;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes the data of one D line into the sink; past its capacity bytes are only counted off.
bool TakeData(PinSink *sink, const char *data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    int byte = static_cast<unsigned char>(data[i]);
    if (data[i] == '%') {
      int high = i + 2 < len ? HexValue(data[i + 1]) : -1;
      int low = i + 2 < len ? HexValue(data[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      byte = high * 16 + low;
      i += 2;
    }
    if (sink->len + 1 < sink->cap) {
      sink->out[sink->len++] = static_cast<char>(byte);
    } else {
      sink->overflow = true;
    }
  }
  return true;
}

// Waits for a whole line in the buffer; its length (line feed excluded) goes to *len.
bool ReceiveLine(PinentrySession *session, int64_t deadline, size_t *len) {
  for (;;) {
    const void *lf = memchr(session->buffer, '\n', session->buffered);
    if (lf != nullptr) {
      *len = static_cast<size_t>(static_cast<const char *>(lf) - session->buffer);
      return true;
    }
    if (session->buffered == sizeof(session->buffer)) return false;
    int timeout = -1;
    if (deadline >= 0) {
      int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      timeout = static_cast<int>(left);
    }
    pollfd pfd = {session->fd, POLLIN, 0};
    int ready = poll(&pfd, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = recv(session->fd, session->buffer + session->buffered,
                     sizeof(session->buffer) - session->buffered, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    session->buffered += static_cast<size_t>(n);
  }
}

// Drops the first line (len bytes and its line feed) and wipes what it left behind.
void ConsumeLine(PinentrySession *session, size_t len) {
  size_t used = len + 1;
  size_t rest = session->buffered - used;
  memmove(session->buffer, session->buffer + used, rest);
  Secret_Wipe(session->buffer + rest, used);
  session->buffered = rest;
}

bool LineIs(const char *line, size_t len, const char *word) {
  size_t n = strlen(word);
  return len >= n && memcmp(line, word, n) == 0 && (len == n || line[n] == ' ');
}

uint32_t ErrorCode(const char *line, size_t len) {
  uint32_t code = 0;
  for (size_t i = 4; i < len && line[i] >= '0' && line[i] <= '9'; ++i) {
    code = code * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  return code & 0xFFFF;
}

enum LineKind { kLineMore, kLineOk, kLineErr, kLineBad };

// Handles one received line. Comments, empty and status lines are skipped; D lines go to sink (a
// protocol error without one); an INQUIRE is refused with CAN.
LineKind HandleLine(PinentrySession *session, size_t len, PinSink *sink, uint32_t *code,
                    bool *inquired) {
  const char *line = session->buffer;
  if (LineIs(line, len, "OK")) return kLineOk;
  if (LineIs(line, len, "ERR")) {
    *code = ErrorCode(line, len);
    return kLineErr;
  }
  if (len == 0 || line[0] == '#' || LineIs(line, len, "S")) return kLineMore;
  if (LineIs(line, len, "D") && sink != nullptr && len >= 2) {
    return TakeData(sink, line + 2, len - 2) ? kLineMore : kLineBad;
  }
  if (LineIs(line, len, "INQUIRE")) {
    *inquired = true;
    return SendLine(session, "CAN", nullptr) == 0 ? kLineMore : kLineBad;
  }
  return kLineBad;
}

// Reads lines up to the final OK or ERR of one command. A command that made an inquiry counts as
// failed, whatever its end: none of ours asks for data.
AnswerKind ReadAnswer(PinentrySession *session, int timeout_ms, PinSink *sink, uint32_t *code) {
  int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  bool inquired = false;
  size_t len = 0;
  while (ReceiveLine(session, deadline, &len)) {
    LineKind kind = HandleLine(session, len, sink, code, &inquired);
    ConsumeLine(session, len);
    if (kind == kLineMore) continue;
    if (kind == kLineBad || inquired) break;
    return kind == kLineOk ? kAnswerOk : kAnswerErr;
  }
  session->broken = 1;
  return kAnswerFailed;
}

int Transact(PinentrySession *session, const char *verb, const char *text, int timeout_ms,
             PinSink *sink) {
  if (session == nullptr || session->fd < 0 || session->broken || !ValidVerb(verb)) {
    return PINENTRY_FAILED;
  }
  if (SendLine(session, verb, text) != 0) return PINENTRY_FAILED;
  uint32_t code = 0;
  switch (ReadAnswer(session, timeout_ms, sink, &code)) {
    case kAnswerOk:
      return PINENTRY_OK;
    case kAnswerErr:
      return code == kErrCanceled || code == kErrNotConfirmed ? PINENTRY_CANCELLED
                                                              : PINENTRY_FAILED;
    case kAnswerFailed:
      break;
  }
  return PINENTRY_FAILED;
}

bool HasControllingTerminal() {
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A terminal pinentry draws on the terminal it is named, not on its standard input (our socket).
int SendTerminalOptions(PinentrySession *session) {
  const char *display = getenv("DISPLAY");
  if ((display != nullptr && *display != '\0') || !HasControllingTerminal()) return PINENTRY_OK;
  return Transact(session, "OPTION", "ttyname=/dev/tty", kQuickAnswerMs, nullptr);
}

}  // namespace

int Pinentry_Open(PinentrySession *session) {
  if (session == nullptr) return PINENTRY_FAILED;
  ResetSession(session);
  if (StartProgram(session) != 0) return PINENTRY_FAILED;
  uint32_t code = 0;
  if (ReadAnswer(session, kQuickAnswerMs, nullptr, &code) != kAnswerOk ||
      SendTerminalOptions(session) != PINENTRY_OK) {
    Pinentry_Close(session);
    return PINENTRY_FAILED;
  }
  return PINENTRY_OK;
}

int Pinentry_Command(PinentrySession *session, const char *verb, const char *text) {
  return Transact(session, verb, text, kQuickAnswerMs, nullptr);
}

int Pinentry_GetPin(PinentrySession *session, char *out, size_t cap, size_t *len) {
  if (out == nullptr || cap == 0 || len == nullptr) return PINENTRY_FAILED;
  Secret_Wipe(out, cap);
  *len = 0;
  PinSink sink = {out, cap, 0, false};
  int result = Transact(session, "GETPIN", nullptr, kWaitForUser, &sink);
  if (result == PINENTRY_OK && sink.overflow) result = PINENTRY_TOO_LONG;
  if (result != PINENTRY_OK) {
    Secret_Wipe(out, cap);
    return result;
  }
  *len = sink.len;
  return PINENTRY_OK;
}

int Pinentry_Confirm(PinentrySession *session, const char *text) {
  int result = Pinentry_Command(session, "SETDESC", text);
  if (result != PINENTRY_OK) return result;
  return Transact(session, "CONFIRM", nullptr, kWaitForUser, nullptr);
}

int Pinentry_Message(PinentrySession *session, const char *text) {
  int result = Pinentry_Command(session, "SETDESC", text);
  if (result != PINENTRY_OK) return result;
  return Transact(session, "MESSAGE", nullptr, kWaitForUser, nullptr);
}

void Pinentry_Close(PinentrySession *session) {
  if (session == nullptr) return;
  if (session->fd >= 0) close(session->fd);
  if (session->pid > 0) Reap(session->pid);
  ResetSession(session);
}

void Pinentry_SetProgram(const char *path) {
  g_program = path != nullptr ? path : ZERB_PINENTRY_PATH;
}
