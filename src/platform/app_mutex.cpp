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
};

static thread_local HeldLock held = {-1, 0};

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

// Opens the lock file, making it readable for every user when it is new. O_NONBLOCK keeps a FIFO
// planted at the path from blocking the open; anything but a regular file is refused. The file is
// opened first without O_CREAT, so that a file of another user in a sticky directory opens too.
static int OpenLockFile(const char *path) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  for (int tries = 0; tries < 3 && fd < 0; ++tries) {
    fd = open(path, flags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // The process's umask narrows the mode of a new file; widen it again so that others can open it.
  if ((st.st_mode & 07777) != 0666 && st.st_uid == geteuid()) fchmod(fd, 0666);
  return fd;
}

static int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static void SleepMs(int64_t ms) {
  struct timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Polls for the exclusive lock until it is had or timeout_ms have passed.
static bool WaitForLock(int fd, uint32_t timeout_ms) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  int64_t pause_ms = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    SleepMs(pause_ms < left ? pause_ms : left);
    if (pause_ms < 16) pause_ms *= 2;
  }
}

// Whether the path still names the file open at fd. A lock taken on a file that was deleted, or
// that another file has replaced at the path, excludes nobody who opens the path now.
static bool PathNamesFile(const char *path, int fd) {
  struct stat open_file;
  struct stat named;
  if (fstat(fd, &open_file) != 0 || open_file.st_nlink == 0) return false;
  if (lstat(path, &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Opens the lock file and takes its lock, again on the file that the path names when the one it
// waited for was deleted or replaced meanwhile. Returns the locked descriptor or -1.
static int TakeLockFile(const char *path, uint32_t timeout_ms) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    const int fd = OpenLockFile(path);
    if (fd < 0) return -1;
    const int64_t left = deadline - MonotonicMs();
    if (!WaitForLock(fd, left > 0 ? static_cast<uint32_t>(left) : 0)) {
      close(fd);
      return -1;
    }
    if (PathNamesFile(path, fd)) {
      // Fresh times keep age-based cleaners of temporary files away from a lock file in use.
      futimens(fd, nullptr);
      return fd;
    }
    flock(fd, LOCK_UN);
    close(fd);
    if (MonotonicMs() >= deadline) return -1;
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
  held.fd = fd;
  held.depth = 1;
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
