// The machine-wide mutex that serialises all work on tokens across processes and threads.
#ifndef ZERB_PLATFORM_APP_MUTEX_H
#define ZERB_PLATFORM_APP_MUTEX_H

#include <cstdint>

// The name that every locking export passes.
constexpr char kAppMutexName[] = "RIZ_EVU_ZERB";
constexpr uint32_t kAppMutexTimeoutMs = 10000;

// Takes the machine-wide mutex of that name (only kAppMutexName names one: its lock file is the
// build setting ZERB_MUTEX_PATH), waiting at most kAppMutexTimeoutMs. Returns the handle, now held
// by the calling thread, or null with nothing held. The thread that holds it may take it again;
// every successful call is matched by one AppMutex_Unlock.
void *AppMutex_Lock(const char *name);
// Gives back one hold of the calling thread; the outermost releases the mutex. A handle that the
// calling thread does not hold is ignored.
void AppMutex_Unlock(void *handle);

// AppMutex_Lock on the lock file at path with the given time-out. A thread holds one such lock at
// a time: while it holds one, every further call only deepens that hold.
void *AppMutex_LockFile(const char *path, uint32_t timeout_ms);

// A long run of card steps that each stand alone (random bytes, the pieces of a cipher) gives the
// mutex back between its steps now and then, so that no other process waits long behind it. While
// an AppMutexTurns holds on the calling thread, AppMutex_TakeTurn gives the mutex back once the
// thread has held it kAppMutexTurnMs, lets a waiter in and takes it again, waiting at most the
// time-out it was first taken with. It does nothing when no AppMutexTurns holds or the thread
// holds the mutex more than once (an outer hold relies on it). False when the mutex could not be
// taken again: the thread then holds nothing, and the run must end.
constexpr uint32_t kAppMutexTurnMs = 20;
bool AppMutex_TakeTurn();

// Allows the turns for a scope. It is taken before the mutex and holds the process's turn lock,
// which one thread of a process has at a time: another thread that would run with turns waits for
// it (at most kAppMutexTimeoutMs) as it would wait for the mutex, so that a call that changes the
// object behind a handle in steps with turns still runs whole against the process's other such
// calls. A thread that has it already takes it again at once.
struct AppMutexTurns {
  AppMutexTurns();
  ~AppMutexTurns();
  AppMutexTurns(const AppMutexTurns &) = delete;
  AppMutexTurns &operator=(const AppMutexTurns &) = delete;

  bool held() const { return taken; }

  const bool taken;
};

// Holds the mutex for a scope: the constructor takes it (the library's mutex, or the lock file at
// path with that time-out), the destructor gives it back when it was taken, on every way out.
struct AppMutexHold {
  AppMutexHold() : handle(AppMutex_Lock(kAppMutexName)) {}
  AppMutexHold(const char *path, uint32_t timeout_ms)
      : handle(AppMutex_LockFile(path, timeout_ms)) {}
  ~AppMutexHold() {
    if (handle != nullptr) AppMutex_Unlock(handle);
  }
  AppMutexHold(const AppMutexHold &) = delete;
  AppMutexHold &operator=(const AppMutexHold &) = delete;

  bool held() const { return handle != nullptr; }

  void *const handle;
};

#endif
