#include "platform/app_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zerb_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Forks a process that takes the lock at path and keeps it until it is killed; its pid, or -1 when
// it could not take the lock.
pid_t SpawnHolder(const std::string &path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    char ok = AppMutex_LockFile(path.c_str(), 1000) != nullptr ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  const bool held = read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
  if (held) return child;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

void KillHolder(pid_t *holder) {
  if (*holder <= 0) return;
  kill(*holder, SIGKILL);
  waitpid(*holder, nullptr, 0);
  *holder = -1;
}

// Every test locks a file of its own, so that it never meets the library's real lock.
class AppMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mkdtemp(dir_), nullptr);
    path_ = std::string(dir_) + "/lock";
  }
  void TearDown() override {
    KillHolder(&child_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Whether another thread can take the lock within timeout_ms (it gives it back at once).
  bool OtherThreadGets(uint32_t timeout_ms) {
    bool got = false;
    std::thread([&] {
      void *h = AppMutex_LockFile(path_.c_str(), timeout_ms);
      got = h != nullptr;
      AppMutex_Unlock(h);
    }).join();
    return got;
  }
  // Starts a process that takes the lock and keeps it until it is killed.
  void StartHolder() {
    child_ = SpawnHolder(path_);
    ASSERT_GT(child_, 0);
  }
  char dir_[32] = "/tmp/zerb-mutex-XXXXXX";
  std::string path_;
  pid_t child_ = -1;
};

TEST_F(AppMutexTest, RecursiveForTheHoldingThread) {
  void *outer = AppMutex_LockFile(path_.c_str(), 1000);
  ASSERT_NE(outer, nullptr);
  void *inner = AppMutex_LockFile(path_.c_str(), 0);
  ASSERT_EQ(inner, outer);
  AppMutex_Unlock(inner);
  EXPECT_FALSE(OtherThreadGets(100));  // the outer hold remains
  AppMutex_Unlock(outer);
  EXPECT_TRUE(OtherThreadGets(100));
}

TEST_F(AppMutexTest, OnlyTheHoldingThreadReleasesIt) {
  void *held = AppMutex_LockFile(path_.c_str(), 1000);
  ASSERT_NE(held, nullptr);
  std::thread([&] { AppMutex_Unlock(held); }).join();
  AppMutex_Unlock(nullptr);
  EXPECT_FALSE(OtherThreadGets(100));
  AppMutex_Unlock(held);
  EXPECT_TRUE(OtherThreadGets(100));
}

TEST_F(AppMutexTest, SerialisesTheThreadsOfOneProcess) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        void *h = AppMutex_LockFile(path_.c_str(), kAppMutexTimeoutMs);
        if (h == nullptr) {
          ++failures;
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        inside.fetch_sub(1);
        AppMutex_Unlock(h);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(AppMutexTest, GivesUpAfterTenSecondsWhileAnotherProcessHoldsIt) {
  StartHolder();
  Clock::time_point start = Clock::now();
  void *h = AppMutex_LockFile(path_.c_str(), kAppMutexTimeoutMs);
  double waited = SecondsSince(start);
  EXPECT_EQ(h, nullptr);
  EXPECT_GE(waited, 9.9);
  EXPECT_LT(waited, 12.0);
  // Nothing is held after the failure: the next attempt waits again rather than nesting.
  EXPECT_EQ(AppMutex_LockFile(path_.c_str(), 50), nullptr);
}

TEST_F(AppMutexTest, FreeAtOnceWhenTheHolderIsKilled) {
  StartHolder();
  EXPECT_FALSE(OtherThreadGets(100));
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  Clock::time_point start = Clock::now();
  void *h = AppMutex_LockFile(path_.c_str(), kAppMutexTimeoutMs);
  EXPECT_NE(h, nullptr);
  EXPECT_LT(SecondsSince(start), 0.5);
  AppMutex_Unlock(h);
}

TEST_F(AppMutexTest, FreeAtOnceWhenTheHoldingThreadEnds) {
  std::thread([&] {
    ASSERT_NE(AppMutex_LockFile(path_.c_str(), 1000), nullptr);
    ASSERT_NE(AppMutex_LockFile(path_.c_str(), 0), nullptr);
  }).join();
  void *h = AppMutex_LockFile(path_.c_str(), 100);
  EXPECT_NE(h, nullptr);
  AppMutex_Unlock(h);
  // A thread that gave its hold back leaves nothing to close when it ends.
  std::thread([&] { AppMutex_Unlock(AppMutex_LockFile(path_.c_str(), 1000)); }).join();
  EXPECT_TRUE(OtherThreadGets(100));
}

TEST_F(AppMutexTest, NewLockFileIsOpenToEveryUser) {
  mode_t old = umask(077);
  void *h = AppMutex_LockFile(path_.c_str(), 1000);
  umask(old);
  ASSERT_NE(h, nullptr);
  AppMutex_Unlock(h);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(AppMutexTest, RefusesAnythingButARegularFile) {
  const std::string target = std::string(dir_) + "/target";
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  EXPECT_EQ(AppMutex_LockFile(path_.c_str(), 100), nullptr);
  EXPECT_NE(access(target.c_str(), F_OK), 0);  // the link was not followed
  unlink(path_.c_str());

  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(AppMutex_LockFile(path_.c_str(), 100), nullptr);
  EXPECT_LT(SecondsSince(start), 1.0);
  unlink(path_.c_str());

  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  EXPECT_EQ(AppMutex_LockFile(path_.c_str(), 100), nullptr);
  rmdir(path_.c_str());
  EXPECT_EQ(AppMutex_LockFile(nullptr, 100), nullptr);
}

TEST_F(AppMutexTest, FailsAtOnceWhenTheDirectoryIsMissing) {
  const std::string missing = std::string(dir_) + "/missing";
  Clock::time_point start = Clock::now();
  EXPECT_EQ(AppMutex_LockFile((missing + "/lock").c_str(), kAppMutexTimeoutMs), nullptr);
  EXPECT_LT(SecondsSince(start), 0.5);
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

// An age-based cleaner of temporary files must not find the lock file old while it is in use.
TEST_F(AppMutexTest, TakingTheLockRefreshesTheFilesTimes) {
  AppMutex_Unlock(AppMutex_LockFile(path_.c_str(), 1000));
  const time_t month_ago = time(nullptr) - 30 * 24 * 3600;
  const struct timespec old_times[2] = {{month_ago, 0}, {month_ago, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old_times, 0), 0);
  void *h = AppMutex_LockFile(path_.c_str(), 1000);
  ASSERT_NE(h, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, time(nullptr) - 60);
  EXPECT_GT(st.st_atime, time(nullptr) - 60);
  AppMutex_Unlock(h);
}

// The lock file is deleted, or another file is put in its place, while a process holds the lock
// and a thread waits for it; a second process then locks the file that the path names now. When
// the first holder ends, the waiting thread must not take the orphaned file's lock beside the
// second holder: it waits for the second holder.
enum class Swap { kDeleted, kReplaced };

class AppMutexSwapTest : public AppMutexTest, public ::testing::WithParamInterface<Swap> {
 protected:
  void TearDown() override {
    KillHolder(&second_);
    AppMutexTest::TearDown();
  }
  void SwapTheFile() {
    if (GetParam() == Swap::kDeleted) {
      ASSERT_EQ(unlink(path_.c_str()), 0);
      return;
    }
    const std::string other = std::string(dir_) + "/other";
    const int fd = open(other.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
  }
  pid_t second_ = -1;
};

TEST_P(AppMutexSwapTest, AWaiterOnTheOldFileWaitsForTheHolderOfTheNewOne) {
  StartHolder();
  std::atomic<bool> got{false};
  std::atomic<bool> failed{false};
  std::thread waiter([&] {
    void *h = AppMutex_LockFile(path_.c_str(), kAppMutexTimeoutMs);
    got = h != nullptr;
    failed = h == nullptr;
    AppMutex_Unlock(h);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the waiter has the old file open
  SwapTheFile();
  second_ = SpawnHolder(path_);
  ASSERT_GT(second_, 0);
  KillHolder(&child_);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(got.load()) << "the waiter took the orphaned file while the second holder holds";
  KillHolder(&second_);
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(failed.load());
}

INSTANTIATE_TEST_SUITE_P(Swaps, AppMutexSwapTest,
                         ::testing::Values(Swap::kDeleted, Swap::kReplaced),
                         [](const ::testing::TestParamInfo<Swap> &info) {
                           return info.param == Swap::kDeleted ? "Deleted" : "Replaced";
                         });

// ---- The scoped hold.

TEST_F(AppMutexTest, AHoldKeepsTheLockForItsScope) {
  {
    AppMutexHold hold(path_.c_str(), 1000);
    ASSERT_TRUE(hold.held());
    EXPECT_FALSE(OtherThreadGets(100));
  }
  EXPECT_TRUE(OtherThreadGets(100));
}

TEST_F(AppMutexTest, ANestedHoldGivesBackOnlyItsOwnDepth) {
  {
    AppMutexHold outer(path_.c_str(), 1000);
    ASSERT_TRUE(outer.held());
    {
      AppMutexHold inner(path_.c_str(), 0);
      EXPECT_TRUE(inner.held());
      EXPECT_EQ(inner.handle, outer.handle);
    }
    EXPECT_FALSE(OtherThreadGets(100));
  }
  EXPECT_TRUE(OtherThreadGets(100));
}

TEST_F(AppMutexTest, AHoldNotTakenHoldsNothing) {
  StartHolder();
  Clock::time_point start = Clock::now();
  {
    AppMutexHold hold(path_.c_str(), 200);
    EXPECT_FALSE(hold.held());
    EXPECT_GE(SecondsSince(start), 0.19);
  }
  KillHolder(&child_);
  // Nothing is held after the failure: the lock is free for another thread at once.
  EXPECT_TRUE(OtherThreadGets(100));
}

// A waiter on another thread while the holder runs a long series of steps that may take turns,
// calling AppMutex_TakeTurn between steps for about 300 ms: whether the waiter got the lock.
bool WaiterGetsInDuringLongRun(const std::string &path, bool turns_allowed, int depth) {
  void *outer = AppMutex_LockFile(path.c_str(), 1000);
  if (outer == nullptr) return false;
  for (int extra = 1; extra < depth; ++extra) AppMutex_LockFile(path.c_str(), 0);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    void *h = AppMutex_LockFile(path.c_str(), 250);
    got = h != nullptr;
    AppMutex_Unlock(h);
  });
  bool kept = true;
  {
    std::unique_ptr<AppMutexTurns> turns(turns_allowed ? new AppMutexTurns : nullptr);
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < 0.3) {
      kept = AppMutex_TakeTurn() && kept;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  waiter.join();
  for (int i = 0; i < depth; ++i) AppMutex_Unlock(outer);
  return kept && got.load();
}

// Turns are given only where the caller allows them and only by a single hold: an outer hold
// relies on the lock staying with it.
TEST_F(AppMutexTest, ALongRunGivesTurnsOnlyWhenAllowedAndNotNested) {
  EXPECT_TRUE(WaiterGetsInDuringLongRun(path_, true, 1));
  EXPECT_FALSE(WaiterGetsInDuringLongRun(path_, false, 1));
  EXPECT_FALSE(WaiterGetsInDuringLongRun(path_, true, 2));
  // The lock is free again after each run.
  EXPECT_TRUE(OtherThreadGets(100));
}

// One thread of a process runs with turns at a time: another that would waits for it, while a
// thread without turns is not held up by it; a thread that has the turns takes them again at once.
TEST_F(AppMutexTest, OneThreadOfAProcessRunsWithTurnsAtATime) {
  std::atomic<bool> first_done{false};
  std::atomic<bool> first_in{false};
  std::thread first([&] {
    const AppMutexTurns turns;
    const AppMutexTurns again;
    EXPECT_TRUE(turns.held() && again.held());
    first_in = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first_done = true;
  });
  while (!first_in.load()) std::this_thread::yield();
  EXPECT_TRUE(OtherThreadGets(100));
  bool second_after_first = false;
  std::thread second([&] {
    const AppMutexTurns turns;
    second_after_first = turns.held() && first_done.load();
  });
  second.join();
  first.join();
  EXPECT_TRUE(second_after_first);
}

// A child forked while another thread runs with turns has them free at once.
TEST_F(AppMutexTest, AChildForkedDuringAnotherThreadsTurnsHasThemFree) {
  std::atomic<bool> in{false};
  std::atomic<bool> leave{false};
  std::thread runner([&] {
    const AppMutexTurns turns;
    in = true;
    while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!in.load()) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const AppMutexTurns turns;
    _exit(turns.held() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(SecondsSince(start), 1.0);
  leave = true;
  runner.join();
}

// A turn that cannot take the lock back ends with nothing held: the waiter keeps it.
TEST_F(AppMutexTest, ATurnNotHadBackHoldsNothing) {
  // Another process, forked before the lock is taken, waits for it once told to and then keeps it.
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  child_ = fork();
  ASSERT_GE(child_, 0);
  if (child_ == 0) {
    char start = 0;
    if (read(go[0], &start, 1) != 1) _exit(1);
    char ok = AppMutex_LockFile(path_.c_str(), 2000) != nullptr ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(go[0]);
  close(ready[1]);
  void *held = AppMutex_LockFile(path_.c_str(), 100);
  ASSERT_NE(held, nullptr);
  const AppMutexTurns turns;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  // Turns until the waiting child has taken the lock in one of them (the first, as a rule).
  bool had_back = true;
  for (int turn = 0; turn < 50 && had_back; ++turn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kAppMutexTurnMs + 5));
    had_back = AppMutex_TakeTurn();
  }
  EXPECT_FALSE(had_back);
  char ok = 0;
  EXPECT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 'y');
  // Nothing is held any more: an unlock does nothing, and the lock stays the child's.
  AppMutex_Unlock(held);
  EXPECT_FALSE(OtherThreadGets(50));
  KillHolder(&child_);
  EXPECT_TRUE(OtherThreadGets(100));
}

TEST(AppMutexHoldTest, TheDefaultHoldIsTheLibrarysMutex) {
  AppMutexHold hold;
  ASSERT_TRUE(hold.held());
  bool other = true;
  std::thread([&] {
    void *h = AppMutex_LockFile(ZERB_MUTEX_PATH, 100);
    other = h != nullptr;
    AppMutex_Unlock(h);
  }).join();
  EXPECT_FALSE(other);
}

TEST(AppMutexNameTest, TheLibrarysMutexAndNoOther) {
  void *h = AppMutex_Lock(kAppMutexName);
  ASSERT_NE(h, nullptr);
  AppMutex_Unlock(h);
  EXPECT_EQ(AppMutex_Lock("OTHER"), nullptr);
  EXPECT_EQ(AppMutex_Lock(nullptr), nullptr);
}

}  // namespace
