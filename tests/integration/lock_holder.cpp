/*
 * A forked child takes the lock and reports the outcome in one byte over a pipe.
 */
#include "lock_holder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/app_mutex.h"

pid_t LockHolder_Start() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(ready[0]);
    const char held = AppMutex_Lock(kAppMutexName) != nullptr ? 1 : 0;
    // After a failed lock the child still sends 0, then exits; the parent reaps it through
    // LockHolder_Kill.
    if (write(ready[1], &held, 1) != 1 || !held) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 0;
  const bool ok = read(ready[0], &held, 1) == 1 && held == 1;
  close(ready[0]);
  if (ok) return child;
  LockHolder_Kill(child);
  return -1;
}

void LockHolder_Kill(pid_t holder) {
  if (holder <= 0) return;
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
}
