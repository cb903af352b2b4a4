#include "services/handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "stale_closes.h"

namespace {

struct Sample {
  uint32_t id;
  uint8_t key[16];
};

const Sample kZero = {};

// An object of its own for the typed routines, behind container handles.
struct Counter {
  static constexpr HandleKind kHandleKind = kContainerHandle;
  uint32_t value;
  uint32_t changes;
};

TEST(Handles, CreatedHandleIsFoundOnlyAsItsOwnKind) {
  const Sample initial = {42, {9}};
  void *h = Handle_Create(kApplicationHandle, &initial, sizeof(Sample));
  ASSERT_NE(h, nullptr);
  Sample copy = {7, {1}};
  ASSERT_EQ(Handle_Read(h, kApplicationHandle, &copy, sizeof(copy)), 0);
  EXPECT_EQ(copy.id, 42u) << "objects start as the bytes given";
  EXPECT_EQ(copy.key[0], 9u);
  // The markers 7 and 1 would be overwritten if a refused read still copied, so the id check after
  // both refusals shows that the buffer was left alone. The second refusal asks for 19 bytes of a
  // 20-byte object: a smaller size gets no partial copy.
  Sample untouched = {7, {1}};
  EXPECT_EQ(Handle_Read(h, kContainerHandle, &untouched, sizeof(untouched)), -1);
  EXPECT_EQ(Handle_Read(h, kApplicationHandle, &untouched, sizeof(untouched) - 1), -1);
  EXPECT_EQ(untouched.id, 7u);
  EXPECT_EQ(Handle_Destroy(h, kApplicationHandle), 0);
}

TEST(Handles, ValuesNeverHandedOutAreRefusedWithoutDereference) {
  Sample on_stack = {};
  // A null, the address of a real object, a low address and the highest one. Reading through the
  // last two would normally crash, so a plain -1 shows that the value was looked up and not
  // followed.
  const void *garbage[] = {nullptr, &on_stack, reinterpret_cast<void *>(uintptr_t{0x10}),
                           reinterpret_cast<void *>(~uintptr_t{0})};
  for (const void *value : garbage) {
    Sample out = {};
    EXPECT_EQ(Handle_Read(value, kApplicationHandle, &out, sizeof(out)), -1);
    EXPECT_EQ(Handle_Destroy(const_cast<void *>(value), kApplicationHandle), -1);
  }
}

TEST(Handles, ClosedHandleIsRefusedAndClosingTwiceFails) {
  void *h = Handle_Create(kContainerHandle, &kZero, sizeof(Sample));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Handle_Destroy(h, kApplicationHandle), -1) << "wrong kind closes nothing";
  Sample out = {};
  // Still readable after the close under the wrong kind, so the failed call did not half-close the
  // object.
  EXPECT_EQ(Handle_Read(h, kContainerHandle, &out, sizeof(out)), 0);
  EXPECT_EQ(Handle_Destroy(h, kContainerHandle), 0);
  EXPECT_EQ(Handle_Read(h, kContainerHandle, &out, sizeof(out)), -1);
  EXPECT_EQ(Handle_Destroy(h, kContainerHandle), -1);
}

TEST(Handles, OnlyALiveHandleOfItsKindAndSizeIsUpdated) {
  void *h = Handle_Create(kContainerHandle, &kZero, sizeof(Sample));
  ASSERT_NE(h, nullptr);
  const Sample changed = {5, {6}};
  EXPECT_EQ(Handle_Update(h, kApplicationHandle, &changed, sizeof changed), -1);
  EXPECT_EQ(Handle_Update(h, kContainerHandle, &changed, sizeof changed - 1), -1);
  Sample out = {};
  // Reads back id 0 from kZero: neither the wrong kind nor the size one byte short wrote part of
  // the change.
  ASSERT_EQ(Handle_Read(h, kContainerHandle, &out, sizeof out), 0);
  EXPECT_EQ(out.id, 0u);
  EXPECT_EQ(Handle_Update(h, kContainerHandle, &changed, sizeof changed), 0);
  ASSERT_EQ(Handle_Read(h, kContainerHandle, &out, sizeof out), 0);
  EXPECT_EQ(out.id, 5u);
  EXPECT_EQ(out.key[0], 6u);
  ASSERT_EQ(Handle_Destroy(h, kContainerHandle), 0);
  EXPECT_EQ(Handle_Update(h, kContainerHandle, &changed, sizeof changed), -1);
  EXPECT_EQ(Handle_Update(nullptr, kContainerHandle, &changed, sizeof changed), -1);
}

TEST(Handles, NothingIsMadeOfNoBytes) {
  EXPECT_EQ(Handle_Create(kDigestHandle, nullptr, sizeof(Sample)), nullptr);
  EXPECT_EQ(Handle_Create(kDigestHandle, &kZero, 0), nullptr);
}

TEST(Handles, ThreadsCreateAndDestroyConcurrently) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        void *h = Handle_Create(kDigestHandle, &kZero, sizeof(Sample));
        Sample out = {};
        // A fatal assertion only returns from the lambda it stands in, so a failure ends this
        // thread's loop while the others run on and can still be joined.
        ASSERT_EQ(Handle_Read(h, kDigestHandle, &out, sizeof(out)), 0);
        ASSERT_EQ(Handle_Destroy(h, kDigestHandle), 0);
      }
    });
  }
  for (std::thread &t : threads) t.join();
}

// Live values whose places in the registry meet (values run on while few stay live: runs of three
// in every sixteen), closed in a scrambled order: every other live handle stays found with its own
// object.
TEST(Handles, LiveHandlesStayFoundWhateverIsClosedAroundThem) {
  std::vector<std::pair<void *, uint32_t>> live;
  for (uint32_t i = 0; i < 6000; ++i) {
    const Sample sample = {i, {}};
    void *h = Handle_Create(kSessionKeyHandle, &sample, sizeof sample);
    ASSERT_NE(h, nullptr);
    // The 6000 handles form 375 groups of 16 that keep three each, so 1125 are live when the
    // closing starts.
    if (i % 16 < 3) {
      live.push_back({h, i});
    } else {
      ASSERT_EQ(Handle_Destroy(h, kSessionKeyHandle), 0);
    }
  }
  uint32_t seed = 12345;
  while (!live.empty()) {
    seed = seed * 1103515245u + 12345u;
    // The fixed seed gives the same order in every run. The low bits of such a generator repeat
    // with short periods, so they are shifted out: the first step gives 3554416254, shifted
    // 13884438, and modulo 1125 that is index 813, the handle with id 4336.
    const size_t at = (seed >> 8) % live.size();
    ASSERT_EQ(Handle_Destroy(live[at].first, kSessionKeyHandle), 0);
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    for (const auto &[h, id] : live) {
      Sample out = {};
      ASSERT_EQ(Handle_Read(h, kSessionKeyHandle, &out, sizeof out), 0);
      ASSERT_EQ(out.id, id);
    }
  }
}

// The order matters: the last test takes its kinds from the first two entries through i % 2.
constexpr HandleKind kKinds[] = {kApplicationHandle, kContainerHandle, kSessionKeyHandle,
                                 kDigestHandle, kAgreementHandle};

// Values stay dead once closed: no later handle of any kind is given a value handed out before.
TEST(Handles, ClosedValuesAreNeverHandedOutAgain) {
  std::set<const void *> seen;
  std::vector<void *> closed;
  for (int round = 0; round < 500; ++round) {
    for (HandleKind kind : kKinds) {
      void *h = Handle_Create(kind, &kZero, sizeof(Sample));
      ASSERT_NE(h, nullptr);
      EXPECT_TRUE(seen.insert(h).second) << "value handed out twice";
      ASSERT_EQ(Handle_Destroy(h, kind), 0);
      closed.push_back(h);
    }
  }
  // Stays open while the 2500 closed values are tried under five kinds, so a stale value that
  // reached this object would show in the final read.
  void *live = Handle_Create(kApplicationHandle, &kZero, sizeof(Sample));
  for (void *value : closed) {
    for (HandleKind kind : kKinds) {
      Sample out = {};
      EXPECT_EQ(Handle_Read(value, kind, &out, sizeof out), -1);
      EXPECT_EQ(Handle_Destroy(value, kind), -1);
    }
  }
  Sample out = {};
  EXPECT_EQ(Handle_Read(live, kApplicationHandle, &out, sizeof out), 0);
  EXPECT_EQ(Handle_Destroy(live, kApplicationHandle), 0);
}

// Closes of stale values on one thread, twice each and of every kind, while another creates,
// reads and closes handles: the live handles are never touched.
TEST(Handles, StaleClosesOnAnotherThreadTouchNoLiveHandle) {
  int live_failures = 0;
  const auto close = [](void *v) {
    int closed = 0;
    for (HandleKind kind : kKinds) closed += Handle_Destroy(v, kind) == 0 ? 1 : 0;
    return closed;
  };
  const int stale_closed = CloseStaleWhile(close, [&](const RetireValue &retire) {
    for (int i = 0; i < 20000; ++i) {
      const HandleKind kind = kKinds[i % 2];
      void *h = Handle_Create(kind, &kZero, sizeof(Sample));
      Sample out = {};
      live_failures += Handle_Read(h, kind, &out, sizeof out) != 0 ? 1 : 0;
      live_failures += Handle_Destroy(h, kind) != 0 ? 1 : 0;
      // Handed over only after its own destroy, so the value is already dead. The first 64 rounds
      // supply stale values; the later ones keep making handles that a stale close might hit.
      if (i < 64) retire(h);
    }
  });
  EXPECT_EQ(live_failures, 0);
  EXPECT_EQ(stale_closed, 0);
}

// Handle_Change: the step runs on a copy, stored only when it answers SAR_OK; a handle that is not
// live, or not of the kind, or closed while the step runs, answers SAR_INVALIDHANDLEERR.
TEST(Handles, ChangeStoresTheCopyOnlyWhenTheStepSucceeds) {
  const Counter initial = {10, 0};
  const struct {
    const char *what;
    ULONG step_answer;
    bool closes;  // the step closes the handle before it answers
    ULONG result;
    uint32_t value_after;
  } kCases[] = {
      {"step succeeds", SAR_OK, false, SAR_OK, 11},
      {"step fails", SAR_FAIL, false, SAR_FAIL, 10},
      {"step answers a size", SAR_BUFFER_TOO_SMALL, false, SAR_BUFFER_TOO_SMALL, 10},
      {"handle closed while the step ran", SAR_OK, true, SAR_INVALIDHANDLEERR, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    void *h = Handle_Create(kContainerHandle, &initial, sizeof initial);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(Handle_IsLive<Counter>(h));
    const ULONG result = Handle_Change<Counter>(h, [&](Counter *counter) {
      ++counter->value;
      ++counter->changes;
      if (c.closes) {
        EXPECT_EQ(Handle_Destroy(h, kContainerHandle), 0);
      }
      return c.step_answer;
    });
    EXPECT_EQ(result, c.result);
    Counter after = {};
    EXPECT_EQ(Handle_Get(h, &after), !c.closes);
    EXPECT_EQ(after.value, c.value_after);
    if (!c.closes) {
      EXPECT_EQ(Handle_Destroy(h, kContainerHandle), 0);
    }
    EXPECT_FALSE(Handle_IsLive<Counter>(h));
  }
}

TEST(Handles, ChangeRunsNoStepForAHandleThatIsNotLive) {
  const Counter initial = {10, 0};
  void *closed = Handle_Create(kContainerHandle, &initial, sizeof initial);
  ASSERT_EQ(Handle_Destroy(closed, kContainerHandle), 0);
  void *other_kind = Handle_Create(kApplicationHandle, &initial, sizeof initial);
  void *other_size = Handle_Create(kContainerHandle, &kZero, sizeof kZero);
  Counter on_stack = initial;
  const void *values[] = {nullptr, closed, other_kind, other_size, &on_stack};
  for (const void *value : values) {
    bool ran = false;
    EXPECT_EQ(Handle_Change<Counter>(value,
                                     [&](Counter *) -> ULONG {
                                       ran = true;
                                       return SAR_OK;
                                     }),
              SAR_INVALIDHANDLEERR);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(Handle_IsLive<Counter>(value));
  }
  Counter out = {};
  EXPECT_FALSE(Handle_Get(other_kind, &out));
  EXPECT_EQ(out.value, 0u) << "nothing read out";
  EXPECT_EQ(Handle_Destroy(other_kind, kApplicationHandle), 0);
  EXPECT_EQ(Handle_Destroy(other_size, kContainerHandle), 0);
}

}  // namespace
