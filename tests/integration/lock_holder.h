// A child process that takes the machine-wide lock and keeps it until it is killed.
#ifndef ZERB_TESTS_LOCK_HOLDER_H
#define ZERB_TESTS_LOCK_HOLDER_H

#include <sys/types.h>

// Forks the holder and returns its pid once it holds the lock, or -1 when it could not take it.
pid_t LockHolder_Start();
// Kills the holder with SIGKILL and reaps it.
void LockHolder_Kill(pid_t holder);

#endif
