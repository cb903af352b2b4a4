// Stale handle values closed on a thread of their own while a test works with live handles.
#ifndef ZERB_TESTS_COMMON_STALE_CLOSES_H
#define ZERB_TESTS_COMMON_STALE_CLOSES_H

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using RetireValue = std::function<void(void *value)>;

// Runs work on this thread while another thread closes, over and over, every value that work has
// retired so far, twice each round. close(value) closes the value once in each way the test
// knows and returns how many of those closes accepted it. Returns the sum over all closes: 0 when
// no stale value was ever taken for a live one.
inline int CloseStaleWhile(const std::function<int(void *value)> &close,
                           const std::function<void(const RetireValue &retire)> &work) {
  std::mutex stale_lock;
  std::vector<void *> stale;
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread closer([&] {
    while (!done.load()) {
      std::vector<void *> values;
      {
        std::lock_guard<std::mutex> hold(stale_lock);
        values = stale;
      }
      for (void *v : values) {
        for (int twice = 0; twice < 2; ++twice) accepted += close(v);
      }
      std::this_thread::yield();
    }
  });
  work([&](void *value) {
    std::lock_guard<std::mutex> hold(stale_lock);
    stale.push_back(value);
  });
  done = true;
  closer.join();
  return accepted.load();
}

#endif
