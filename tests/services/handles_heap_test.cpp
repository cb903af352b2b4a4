// The registry when the C++ heap refuses: a handle is made (or refused with null), never a
// terminated process. The library is built without exceptions, so a refused allocation of the
// standard containers would end the caller's process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "services/handles.h"

namespace {

thread_local bool t_refuse_new = false;

void *Allocate(std::size_t n) {
  if (t_refuse_new) std::__throw_bad_alloc();
  void *p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) std::__throw_bad_alloc();
  return p;
}

}  // namespace

void *operator new(std::size_t n) {
  return Allocate(n);
}
void *operator new[](std::size_t n) {
  return Allocate(n);
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete[](void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  std::free(p);
}

namespace {

struct Sample {
  uint32_t id;
  uint8_t key[16];
};

// Enough handles that the registry must grow several times while new is refused.
TEST(HandlesHeap, RegistryNeedsNoCxxHeap) {
  std::vector<void *> made;
  made.reserve(5000);
  t_refuse_new = true;
  for (uint32_t i = 0; i < 5000; ++i) {
    const Sample sample = {i, {}};
    void *h = Handle_Create(kSessionKeyHandle, &sample, sizeof sample);
    if (h != nullptr) made.push_back(h);
  }
  t_refuse_new = false;
  EXPECT_EQ(made.size(), 5000u) << "the registry's own heap gave room";
  for (uint32_t i = 0; i < made.size(); ++i) {
    Sample out = {};
    ASSERT_EQ(Handle_Read(made[i], kSessionKeyHandle, &out, sizeof out), 0);
    EXPECT_EQ(out.id, i);
  }
  // Closed out of order, the others stay found with their own objects.
  for (size_t step : {7u, 3u, 1u}) {
    for (size_t i = 0; i < made.size(); i += step) {
      if (made[i] == nullptr) continue;
      ASSERT_EQ(Handle_Destroy(made[i], kSessionKeyHandle), 0);
      EXPECT_EQ(Handle_Destroy(made[i], kSessionKeyHandle), -1);
      made[i] = nullptr;
    }
    for (uint32_t i = 0; i < made.size(); ++i) {
      if (made[i] == nullptr) continue;
      Sample out = {};
      ASSERT_EQ(Handle_Read(made[i], kSessionKeyHandle, &out, sizeof out), 0);
      EXPECT_EQ(out.id, i);
    }
  }
}

}  // namespace
