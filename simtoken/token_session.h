// One handle's road to its token: each call locks the token file, brings the chip's state in
// (from the per-process cache when the file has not changed), applies the fault plan, runs
// the chip, appends to the trace and commits what changed.
#ifndef SIMTOKEN_TOKEN_SESSION_H
#define SIMTOKEN_TOKEN_SESSION_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "chip.h"

namespace simtoken {

// Status words of the token library's own failures.
enum : uint16_t {
  kSwBadHandle = 0xFF01,    // unknown or closed handle
  kSwRemoved = 0xFF02,      // the token was pulled or its file removed
  kSwBroken = 0xFF03,       // the token file cannot be read
  kSwIoError = 0xFF04,      // the token file cannot be written
  kSwBadArgument = 0xFF05,  // a null pointer, an empty command or a buffer too small
  kSwNoReader = 0xFF06,     // no reader of that name
};

struct Session {
  std::string name;
  int fd;
  pid_t pid;  // the process that opened fd: a forked child opens its own
  uint64_t token_id;
  uint32_t insertion;
};

uint16_t session_open(const std::string &name, Session *s);
void session_close(Session *s);
uint16_t session_apdu(Session &s, const uint8_t *cmd, size_t len, Bytes *resp);
uint16_t session_reset(Session &s);
uint16_t session_config(Session &s, TokenConfig *cfg);

// Trace line of one exchange: command hex, " -> ", status, and the response hex if any.
std::string trace_line(const uint8_t *cmd, size_t len, const Bytes &resp, uint16_t sw);

}  // namespace simtoken

#endif
