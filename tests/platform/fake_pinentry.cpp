// fake_pinentry: a stand-in for the pinentry program in tests. It speaks pinentry's Assuan protocol
// on its standard input and output, answers the dialogs from a script and logs what it was sent.
//
// FAKE_PINENTRY_SCRIPT names a file of answers, one a line. Each GETPIN, CONFIRM and MESSAGE takes
// the next line; with no script, or past its end, the answer is "cancel".
//   pin TEXT      GETPIN gives TEXT (the rest of the line, maybe empty) as the PIN, in D lines of
//                 at most 8 bytes each; CONFIRM and MESSAGE answer OK
//   ok            OK (an empty PIN for GETPIN)
//   cancel        the user cancelled: ERR 83886179 Operation cancelled
//   notconfirmed  the user said no to CONFIRM: ERR 83886194 Not confirmed
//   err           the dialog cannot be shown: ERR 83918950 Inappropriate ioctl for device
//   inquire       sends an INQUIRE first; the client's reply is logged; answers CAN with ERR
//                 83886179 and END with OK
//   long          sends a status line longer than the protocol allows, then OK
//   die           exits at once without an answer
// Every answer follows a comment line and a status line, as pinentry may send them.
//
// FAKE_PINENTRY_LOG names a file to which one line is appended per event:
//   START pid       the fake started
//   ARGV arg...     its arguments
//   ENV NAME=value  each variable of its environment
//   FDS 0 1 2       the descriptors open when it started
//   STDERR path     where its standard error goes
//   VERB text       each line received (commands, and the replies to INQUIRE), escapes decoded
// Text in the log is as received except that \, CR, LF and the other control bytes are written
// \\, \r, \n and \xHH.
//
// FAKE_PINENTRY_EXIT_AFTER names a verb: the fake exits right after answering it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_log = -1;
FILE *g_script = nullptr;

void Log(const std::string &record) {
  if (g_log < 0) return;
  std::string line = record + "\n";
  if (write(g_log, line.data(), line.size()) < 0) _exit(3);
}

std::string ForLog(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[8];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Decode(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Encode(const std::string &data) {
  std::string out;
  for (unsigned char c : data) {
    if (c == '%' || c < 0x20 || c == 0x7F) {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Send(const std::string &line) {
  std::string data = line + "\n";
  if (write(STDOUT_FILENO, data.data(), data.size()) < 0) _exit(2);
}

// One line from the client without its line feed; exits when the client has gone.
std::string Receive() {
  std::string line;
  char c = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0) _exit(0);
    if (c == '\n') return line;
    line += c;
  }
}

std::string NextAnswer() {
  char line[4096];
  if (g_script == nullptr || fgets(line, sizeof(line), g_script) == nullptr) return "cancel";
  std::string answer = line;
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

void LogStart(int argc, char **argv) {
  Log("START " + std::to_string(getpid()));
  std::string args = "ARGV";
  for (int i = 0; i < argc; ++i) args += " " + ForLog(argv[i]);
  Log(args);
  for (char **env = environ; *env != nullptr; ++env) Log("ENV " + ForLog(*env));
}

// The descriptors open at start, listed before the fake opens any of its own.
std::string OpenDescriptors() {
  std::string fds = "FDS";
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds + " ?";
  for (dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir)) continue;
    fds += " " + std::string(entry->d_name);
  }
  closedir(dir);
  return fds;
}

std::string StderrTarget() {
  char target[4096] = {0};
  ssize_t n = readlink("/proc/self/fd/2", target, sizeof(target) - 1);
  return n < 0 ? "(closed)" : std::string(target, static_cast<size_t>(n));
}

void SendPin(const std::string &pin) {
  for (size_t i = 0; i < pin.size(); i += 8) Send("D " + Encode(pin.substr(i, 8)));
  Send("OK");
}

void Answer(const std::string &verb) {
  std::string answer = NextAnswer();
  Send("# fake pinentry answering " + verb);
  Send("S FAKE_STATUS 1");
  if (answer == "die") _exit(0);
  if (answer == "inquire") {
    Send("INQUIRE QUALITY 1234");
    std::string reply = Receive();
    Log(ForLog(Decode(reply)));
    Send(reply == "CAN" ? "ERR 83886179 Operation cancelled" : "OK");
  } else if (answer == "long") {
    Send("S " + std::string(1500, 'x'));
    Send("OK");
  } else if (answer.compare(0, 4, "pin ") == 0 && verb == "GETPIN") {
    SendPin(answer.substr(4));
  } else if (answer == "ok" || answer.compare(0, 4, "pin ") == 0) {
    Send("OK");
  } else if (answer == "notconfirmed") {
    Send("ERR 83886194 Not confirmed");
  } else if (answer == "err") {
    Send("ERR 83918950 Inappropriate ioctl for device");
  } else {
    Send("ERR 83886179 Operation cancelled");
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string fds = OpenDescriptors();
  const char *log_path = getenv("FAKE_PINENTRY_LOG");
  if (log_path != nullptr) g_log = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  const char *script_path = getenv("FAKE_PINENTRY_SCRIPT");
  if (script_path != nullptr) g_script = fopen(script_path, "re");
  const char *exit_after = getenv("FAKE_PINENTRY_EXIT_AFTER");
  LogStart(argc, argv);
  Log(fds);
  Log("STDERR " + StderrTarget());

  Send("OK Pleased to meet you");
  for (;;) {
    std::string line = Receive();
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    Log(space == std::string::npos ? verb : verb + " " + ForLog(Decode(line.substr(space + 1))));
    if (verb == "GETPIN" || verb == "CONFIRM" || verb == "MESSAGE") {
      Answer(verb);
    } else {
      Send("OK");
    }
    if (verb == "BYE" || (exit_after != nullptr && verb == exit_after)) return 0;
  }
}
