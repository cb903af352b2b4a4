// The PIN prompt and the message boxes on Linux: a client of the pinentry program, spoken to over
// its Assuan protocol on a socket pair that is the program's standard input and output.
//
// A session is one pinentry process, one dialog that stays open between its commands: set the
// texts, ask for the PIN, set an error text and ask again, confirm, show a message. Texts are
// UTF-8 and go out as they stand; the protocol's escapes are added and removed here.
//
// Results of every call: PINENTRY_OK, PINENTRY_CANCELLED when the user refused (Cancel, Escape,
// the close box), PINENTRY_FAILED when the dialog cannot be shown (no program, no display or
// terminal, a broken or dead pinentry, a protocol error, a text too long for one line).
// PINENTRY_FAILED from a session call leaves only Pinentry_Close to do.
#ifndef ZERB_PLATFORM_PINENTRY_H
#define ZERB_PLATFORM_PINENTRY_H

#include <sys/types.h>

#include <cstddef>

enum PinentryResult {
  PINENTRY_FAILED = -1,
  PINENTRY_OK = 0,
  PINENTRY_CANCELLED = 1,
  // Pinentry_GetPin only: the PIN typed does not fit the caller's buffer.
  PINENTRY_TOO_LONG = 2,
};

// The longest protocol line, line feed included.
constexpr size_t kPinentryLineMax = 1000;

struct PinentrySession {
  pid_t pid;  // the pinentry process, -1 when none
  int fd;     // our end of the socket pair, -1 when none
  int broken;
  size_t buffered;
  char buffer[kPinentryLineMax];  // received bytes not yet handled; wiped as they are used
};

// Starts the pinentry program and reads its greeting. Without a display but with a controlling
// terminal the terminal is named to it. On PINENTRY_FAILED nothing is left running.
int Pinentry_Open(PinentrySession *session);

// Sends one command that pinentry answers at once, e.g. "SETTITLE" with the caption, "SETDESC",
// "SETPROMPT", "SETOK", "SETCANCEL", "SETERROR" (shown with the next Pinentry_GetPin only).
// text may be null for a command without argument. verb is upper-case letters only.
int Pinentry_Command(PinentrySession *session, const char *verb, const char *text);

// Shows the PIN dialog and waits for the user. On PINENTRY_OK the PIN is in out, NUL-terminated,
// with its exact byte count in *len (it may hold any byte, the NUL included: check it by *len).
// A PIN of cap bytes or more gives PINENTRY_TOO_LONG. On every other result out is zeroed.
int Pinentry_GetPin(PinentrySession *session, char *out, size_t cap, size_t *len);

// Shows text with OK and Cancel and waits: PINENTRY_OK for OK, PINENTRY_CANCELLED for Cancel.
int Pinentry_Confirm(PinentrySession *session, const char *text);

// Shows text with OK only and waits for it.
int Pinentry_Message(PinentrySession *session, const char *text);

// Ends a session that Pinentry_Open was called on, whatever its result: closes the socket and reaps
// the process (killed when it does not go). Closing again does nothing.
void Pinentry_Close(PinentrySession *session);

// Tests only: the program that Pinentry_Open starts, an absolute path that must stay valid;
// null restores the build setting ZERB_PINENTRY_PATH.
void Pinentry_SetProgram(const char *path);

#endif
