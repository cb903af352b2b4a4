#include "platform/app_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "zerb_settings.h"

// The lock a thread holds: an open file description of the lock file of its own, so that flock
// serialises the threads of one process as it does processes; the kernel drops the lock when the
// holder dies.
struct HeldLock {
  int fd;
  uint32_t depth;
  // Where and with which time-out it was taken, and since when (MonotonicUs), for its turns.
  const char *path;
  uint32_t timeout_ms;
  int64_t since_us;
};

static thread_local HeldLock held = {-1, 0, nullptr, 0, 0};
// The AppMutexTurns alive on the thread.
static thread_local uint32_t turns_allowed = 0;

// A thread that ends while it holds the lock (cancelled in the PIN prompt, say) gives it up, as
// the kernel does for a process that dies. The key's value is the held descriptor plus one.
static pthread_key_t exit_key;
static bool exit_key_made = false;
static pthread_once_t exit_key_once = PTHREAD_ONCE_INIT;

static void CloseOnThreadExit(void *value) {
  close(static_cast<int>(reinterpret_cast<intptr_t>(value) - 1));
}

static void MakeExitKey() {
  exit_key_made = pthread_key_create(&exit_key, CloseOnThreadExit) == 0;
}

static void SetExitDescriptor(int fd) {
  pthread_once(&exit_key_once, MakeExitKey);
  if (exit_key_made) pthread_setspecific(exit_key, reinterpret_cast<void *>(intptr_t{fd} + 1));
}

// Opens the lock file, making it readable for every user when it is new, and gives its status in
// *st. O_NONBLOCK keeps a FIFO planted at the path from blocking the open; anything but a regular
// file is refused. The file is opened first without O_CREAT, so that a file of another user in a
// sticky directory opens too. A missing directory fails at once.
static int OpenLockFile(const char *path, struct stat *st) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  for (int tries = 0; tries < 3 && fd < 0; ++tries) {
    fd = open(path, flags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  // The process's umask narrows the mode of a new file; widen it again so that others can open it.
  if ((st->st_mode & 07777) != 0666 && st->st_uid == geteuid()) fchmod(fd, 0666);
  return fd;
}

static int64_t MonotonicUs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

static void SleepUs(int64_t us) {
  struct timespec pause = {static_cast<time_t>(us / 1000000),
                           static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// A caller that loops gives the lock back and takes it again within microseconds, so a waiter gets
// it only by trying inside such a gap: the first kShortWaitUs of a wait try as often as a short
// pause lets them, and every waiter of such a loop gets its turn within milliseconds. A wait that
// lasts longer meets one long hold (a PIN prompt) and tries once a millisecond.
constexpr int64_t kShortPauseUs = 50;
constexpr int64_t kLongPauseUs = 1000;
constexpr int64_t kShortWaitUs = 200000;

// Polls for the exclusive lock until it is had or the deadline (MonotonicUs) has passed.
static bool WaitForLock(int fd, int64_t deadline_us) {
  const int64_t start = MonotonicUs();
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const int64_t now = MonotonicUs();
    if (now >= deadline_us) return false;
    const int64_t pause = now - start < kShortWaitUs ? kShortPauseUs : kLongPauseUs;
    SleepUs(pause < deadline_us - now ? pause : deadline_us - now);
  }
}

// The file's times are refreshed when they are older than this, so that age-based cleaners of
// temporary files (days, usually) never find a lock file in use old.
constexpr time_t kRefreshAgeSeconds = 600;

// Whether the path still names the file that was opened (its status in *opened). A lock taken on a
// file that was deleted, or that another file has replaced at the path, excludes nobody who opens
// the path now.
static bool PathNamesFile(const char *path, const struct stat &opened, struct stat *named) {
  if (lstat(path, named) != 0) return false;
  return opened.st_dev == named->st_dev && opened.st_ino == named->st_ino;
}

// Opens the lock file and takes its lock, again on the file that the path names when the one it
// waited for was deleted or replaced meanwhile. Returns the locked descriptor or -1.
static int TakeLockFile(const char *path, uint32_t timeout_ms) {
  const int64_t deadline = MonotonicUs() + int64_t{timeout_ms} * 1000;
  for (;;) {
    struct stat opened;
    const int fd = OpenLockFile(path, &opened);
    if (fd < 0) return -1;
    if (!WaitForLock(fd, deadline)) {
      close(fd);
      return -1;
    }
    struct stat named;
    if (PathNamesFile(path, opened, &named)) {
      if (named.st_mtime < time(nullptr) - kRefreshAgeSeconds ||
          named.st_atime < time(nullptr) - kRefreshAgeSeconds) {
        futimens(fd, nullptr);
      }
      return fd;
    }
    flock(fd, LOCK_UN);
    close(fd);
    if (MonotonicUs() >= deadline) return -1;
  }
}

void *AppMutex_LockFile(const char *path, uint32_t timeout_ms) {
  if (held.depth > 0) {
    if (held.depth == UINT32_MAX) return nullptr;
    ++held.depth;
    return &held;
  }
  if (path == nullptr) return nullptr;
  const int fd = TakeLockFile(path, timeout_ms);
  if (fd < 0) return nullptr;
  held = {fd, 1, path, timeout_ms, MonotonicUs()};
  SetExitDescriptor(fd);
  return &held;
}

void *AppMutex_Lock(const char *name) {
  if (name == nullptr || strcmp(name, kAppMutexName) != 0) return nullptr;
  return AppMutex_LockFile(ZERB_MUTEX_PATH, kAppMutexTimeoutMs);
}

void AppMutex_Unlock(void *handle) {
  if (handle != &held || held.depth == 0) return;
  if (--held.depth > 0) return;
  SetExitDescriptor(-1);
  // Unlock before closing: a child forked meanwhile may still share the open file description.
  flock(held.fd, LOCK_UN);
  close(held.fd);
  held.fd = -1;
}

// How long a turn leaves the mutex free: a waiter in its first kShortWaitUs tries several times.
constexpr int64_t kTurnGapUs = 4 * kShortPauseUs;

// The process's turn lock, and how deep the calling thread holds it.
static pthread_mutex_t turn_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t turn_fork_once = PTHREAD_ONCE_INIT;

// A child forked while another thread ran with turns starts with the lock free: that thread does
// not exist in the child.
static void FreeTurnLockInChild() {
  pthread_mutex_init(&turn_lock, nullptr);
  turns_allowed = 0;
}

static void WatchForks() {
  pthread_atfork(nullptr, nullptr, FreeTurnLockInChild);
}

static bool TakeTurnLock() {
  if (turns_allowed > 0) return true;
  pthread_once(&turn_fork_once, WatchForks);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kAppMutexTimeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(kAppMutexTimeoutMs % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000;
  }
  return pthread_mutex_clocklock(&turn_lock, CLOCK_MONOTONIC, &deadline) == 0;
}

AppMutexTurns::AppMutexTurns() : taken(TakeTurnLock()) {
  if (taken) ++turns_allowed;
}

AppMutexTurns::~AppMutexTurns() {
  if (!taken) return;
  if (--turns_allowed == 0) pthread_mutex_unlock(&turn_lock);
}

bool AppMutex_TakeTurn() {
  if (turns_allowed == 0 || held.depth != 1) return true;
  if (MonotonicUs() - held.since_us < int64_t{kAppMutexTurnMs} * 1000) return true;
  const char *const path = held.path;
  const uint32_t timeout_ms = held.timeout_ms;
  AppMutex_Unlock(&held);
  SleepUs(kTurnGapUs);
  return AppMutex_LockFile(path, timeout_ms) != nullptr;
}
