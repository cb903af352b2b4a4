// The device exports end to end: the library's token binding loads the simulated token library
// from the test program's directory, and each test makes its tokens in a directory of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "lock_holder.h"
#include "services/pins/access_state.h"
#include "platform/library_frame.h"
#include "services/devices/device_connect.h"
#include "sim_tokens.h"
#include "skf.h"
#include "token/token_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<BYTE>;

// ---- Without the token library: only what needs no token library works, and the binding is
// made as soon as the file is there again.

using NoTokenLibraryTest = SimTokens;

// Skips when an earlier test in the same process has already made the binding, because changing
// the path then would no longer show what happens without a library.
TEST_F(NoTokenLibraryTest, OnlyTheEmptyListWorks) {
  if (BoundTokenLibrary() != nullptr) GTEST_SKIP() << "the token library is bound already";
  Create("R1", true);
  // TokenLibraryPath is a writable buffer shared by the whole process. Its value is kept here and
  // put back below, and the checks in between are EXPECTs, so a failed one does not skip the
  // restore.
  const std::string path = TokenLibraryPath;
  snprintf(TokenLibraryPath, sizeof TokenLibraryPath, "%s/missing/%s", dir_.c_str(),
           kTokenLibraryFileName);
  ULONG size = 0;
  // Listing present readers needs the library and fails. With FALSE the call succeeds and answers
  // 3, not the 5 that a list holding R1 takes, so R1 is not in it.
  EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_FAIL);
  EXPECT_EQ(SKF_EnumDev(FALSE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 3u);
  ULONG state = 9;
  // The state query does not pass the missing library on as an error: it succeeds and calls R1
  // absent, though its token exists. The starting value 9 shows that the state was really written.
  EXPECT_EQ(SKF_GetDevState(Text("R1"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(SKF_ConnectDev(Text("R1"), &dev), SAR_FAIL);
  EXPECT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_FAIL);
  // Sixteen bytes pass the wait's own length check, so the failure below comes from the missing
  // library and not from the arguments.
  char name[16];
  ULONG len = sizeof name;
  DWORD event = 0;
  EXPECT_EQ(SKF_WaitForDevEvent(name, &len, &event), SAR_FAIL);

  snprintf(TokenLibraryPath, sizeof TokenLibraryPath, "%s", path.c_str());
  EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  // "R1\0\0" takes 4 bytes and the size query answers one more.
  EXPECT_EQ(size, 5u);
}

// ---- bQIRM is process-wide and never cleared: this test needs a process in which no token has
// been connected yet. ctest gives every test a process of its own; run as one program, only the
// test above, which connects nothing, comes before it.

using ConnectKindsTest = SimTokens;

// The order of the three connections is the test: the refusing token must come first, while the
// flag is still 0, and again after the accepting one, to show that a refusal does not clear the
// flag.
TEST_F(ConnectKindsTest, OnlyATokenAcceptingTheConfiguredKeySetsBqirmForGood) {
  ASSERT_EQ(bQIRM.load(), 0) << "run this test in a process of its own";
  Create("Refusing", false);
  Create("Accepting", true);
  DEVHANDLE dev = nullptr;

  ASSERT_EQ(SKF_ConnectDev(Text("Refusing"), &dev), SAR_OK);
  EXPECT_NE(dev, nullptr);
  EXPECT_EQ(bQIRM.load(), 0);
  const auto refused = Commands("Refusing");
  // The commands are select, get challenge and external authenticate. The last is compared by its
  // header only, since its eight data bytes depend on the challenge. The token refuses it, yet the
  // connection itself succeeded.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], "00A4000000");
  EXPECT_EQ(refused[1], "0084000008");
  EXPECT_TRUE(StartsWith(refused[2], "0082000008"));
  EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);

  ASSERT_EQ(SKF_ConnectDev(Text("Accepting"), &dev), SAR_OK);
  EXPECT_EQ(bQIRM.load(), 1);
  EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);

  ASSERT_EQ(SKF_ConnectDev(Text("Refusing"), &dev), SAR_OK);
  EXPECT_EQ(bQIRM.load(), 1);
  EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);
}

// ---- Both kinds of token.

class DeviceTest : public SimTokens, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SimTokens::SetUp();
    // The parameter decides whether the token takes the configured key. Serial number and total
    // space are fixed here because the device information test compares against them.
    Create("R1", GetParam(), {"--serial", "123456789", "--total-space", "131328"});
  }
  void TearDown() override {
    // Tests leave the handle in dev_ open and it is closed here, before the base class takes down
    // what it set up. It stays null in tests that never connect.
    if (dev_ != nullptr) SKF_DisConnectDev(dev_);
    SimTokens::TearDown();
  }
  void ConnectAndFormat() {
    ASSERT_EQ(SKF_ConnectDev(Text("R1"), &dev_), SAR_OK);
    // SKF_FormatCard takes no handle and formats the first reader, which is R1 because it is the
    // only token this fixture creates.
    ASSERT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_OK);
  }
  std::string Label() {
    DEVINFO info = {};
    EXPECT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
    // strnlen keeps the read inside the field even if the label came back without a NUL.
    return std::string(info.Label, strnlen(info.Label, sizeof info.Label));
  }
  // Sends a command with SKF_Transmit; the response and status as the export gives them.
  Bytes Transmit(Bytes command, ULONG room = 512) {
    Bytes out(room);
    // len goes in as the room in the buffer and comes back as the bytes written, status included,
    // so the resize below leaves just the answer.
    ULONG len = room;
    EXPECT_EQ(
        SKF_Transmit(dev_, command.data(), static_cast<ULONG>(command.size()), out.data(), &len),
        SAR_OK);
    out.resize(len);
    return out;
  }

  DEVHANDLE dev_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "AcceptingExtAuth" : "RefusingExtAuth";
                         });

TEST_P(DeviceTest, EnumerationListsTheTokenAsItsReaderName) {
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 5u);
  char list[4] = {'x', 'x', 'x', 'x'};
  // Four bytes, one less than the size query answered, are enough for the list. With three, the
  // call fails and leaves both the buffer and the size as they were.
  size = 4;
  ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(list, 4), std::string("R1\0\0", 4));
  char small[3] = {'x', 'x', 'x'};
  size = 3;
  EXPECT_EQ(SKF_EnumDev(TRUE, small, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(small, 3), "xxx");

  ULONG state = 9;
  ASSERT_EQ(SKF_GetDevState(Text("R1"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_PRESENT_STATE);
  ASSERT_EQ(SKF_GetDevState(Text("R2"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);

  Remove("R1");
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(SKF_GetDevState(Text("R1"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
  EXPECT_TRUE(Commands("R1").empty());
}

// Authentication is marked by hand on the first handle. A second connection to the same token must
// clear that mark although the first handle is still open, and disconnecting must clear the mark
// of the handle it closes.
TEST_P(DeviceTest, ConnectionForgetsDeviceAuthentication) {
  ASSERT_EQ(SKF_ConnectDev(Text("R1"), &dev_), SAR_OK);
  DevAuthState_Set(dev_);
  DEVHANDLE second = nullptr;
  ASSERT_EQ(SKF_ConnectDev(Text("R1"), &second), SAR_OK);
  EXPECT_NE(second, dev_);
  EXPECT_FALSE(DevAuthState_IsDone(dev_));
  DevAuthState_Set(second);
  EXPECT_EQ(SKF_DisConnectDev(second), SAR_OK);
  EXPECT_FALSE(DevAuthState_IsDone(second));
}

TEST_P(DeviceTest, FormattedTokenReportsItsInformation) {
  ConnectAndFormat();
  DEVINFO info;
  // The 0xCC fill makes bytes the export does not write visible: the last check finds it still in
  // the reserved area.
  memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
  EXPECT_STREQ(info.Manufacturer, "ZERB");
  EXPECT_STREQ(info.Issuer, "ZERB");
  EXPECT_STREQ(info.Label, "ZERB");
  // The token was made with the nine digits 123456789; the last eight are reported.
  EXPECT_STREQ(info.SerialNumber, "23456789");
  // DEVINFO is packed: its numbers are copied out before the checks take references.
  EXPECT_EQ(ULONG{info.TotalSpace}, 131328u);
  EXPECT_GT(ULONG{info.FreeSpace}, 0u);
  EXPECT_LT(ULONG{info.FreeSpace}, ULONG{info.TotalSpace});
  EXPECT_EQ(ULONG{info.AlgSymCap}, 0x703u);
  EXPECT_EQ(info.Reserved[0], 0xCC);
}

TEST_P(DeviceTest, UnformattedTokenHasNoDeviceInformation) {
  ASSERT_EQ(SKF_ConnectDev(Text("R1"), &dev_), SAR_OK);
  DEVINFO info;
  memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(SKF_GetDevInfo(dev_, &info), SAR_FAIL);
  EXPECT_EQ(static_cast<uint8_t>(info.Label[0]), 0xCC);
  EXPECT_EQ(SKF_SetLabel(dev_, Text("Label")), SAR_FAIL);
}

TEST_P(DeviceTest, LabelTakesOneTo31Characters) {
  ConnectAndFormat();
  // 31 characters and their NUL fill the 32-byte label field, so 32 characters are refused.
  const std::string longest(31, 'L');
  ASSERT_EQ(SKF_SetLabel(dev_, Text(longest)), SAR_OK);
  EXPECT_EQ(Label(), longest);
  EXPECT_EQ(SKF_SetLabel(dev_, Text(std::string(32, 'M'))), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_SetLabel(dev_, Text("")), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_SetLabel(dev_, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_SetLabel(nullptr, Text("A")), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(Label(), longest);

  ASSERT_EQ(SKF_SetLabel(dev_, Text("Short")), SAR_OK);
  EXPECT_EQ(Label(), "Short");
  // On the token only the label and its NUL were replaced: the record's length, then the field.
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0xEF, 0x01});
  // Reads 0x22 = 34 bytes: the 2-byte length and the 32-byte label field. Transmit adds the two
  // status bytes, giving 36.
  const Bytes raw = Transmit({0x00, 0xB0, 0x00, 0x00, 0x22});
  ASSERT_EQ(raw.size(), 0x22u + 2);
  // "Short" and its NUL overwrite the first 6 bytes of the old label. 25 of its 31 letters and its
  // closing NUL remain: 6 + 25 + 1 = 32.
  EXPECT_EQ(std::string(raw.begin() + 2, raw.begin() + 2 + 32),
            std::string("Short\0", 6) + std::string(25, 'L') + std::string("\0", 1));
}

TEST_P(DeviceTest, TransmitPassesCommandsThrough) {
  ASSERT_EQ(SKF_ConnectDev(Text("R1"), &dev_), SAR_OK);
  ClearTrace("R1");
  BYTE challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  BYTE out[16];
  ULONG len = sizeof out;
  ASSERT_EQ(SKF_Transmit(dev_, challenge, sizeof challenge, out, &len), SAR_OK);
  // Eight challenge bytes and two status bytes. The status comes low byte first, so 9000 reads 00
  // 90 here and 6D00 reads 00 6D below.
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(out[8], 0x00);
  EXPECT_EQ(out[9], 0x90);

  // One byte short of the ten needed. The answer is withheld, but the command has already reached
  // the token: the trace at the end holds the challenge twice.
  len = 9;
  memset(out, 0x11, sizeof out);
  EXPECT_EQ(SKF_Transmit(dev_, challenge, sizeof challenge, out, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(out[0], 0x11);

  BYTE unknown[] = {0x80, 0xFE, 0x00, 0x00, 0x00};
  len = sizeof out;
  // A token status other than 9000 is not an error of the export; the caller has to read it from
  // the last two bytes.
  ASSERT_EQ(SKF_Transmit(dev_, unknown, sizeof unknown, out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0x00, 0x6D}));

  const auto sent = Commands("R1");
  EXPECT_EQ(sent, (std::vector<std::string>{"0084000008", "0084000008", "80FE000000"}));
}

// ---- Formatting.

TEST_P(DeviceTest, FormattingBuildsTheLayoutWithTheCallersKey) {
  ASSERT_EQ(SKF_ConnectDev(Text("R1"), &dev_), SAR_OK);
  ClearTrace("R1");
  ASSERT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_OK);
  const auto sent = Commands("R1");
  EXPECT_EQ(CountPrefix(sent, "80E000"), 8u);  // MF, six key files, EF01
  ASSERT_EQ(CountPrefix(sent, "80D4010013"), 1u);
  for (const std::string &c : sent) {
    if (StartsWith(c, "80D4010013")) {
      // The length 0x13 is 19 bytes: three zero bytes, then the 16 characters of the key in ASCII.
      EXPECT_EQ(c, "80D4010013000000" + std::string("31323334353637383132333435363738"));
    }
  }
  EXPECT_EQ(Label(), "ZERB");
  // The key stays the device key: formatting again works, with its first 16 bytes only.
  ASSERT_EQ(SKF_SetLabel(dev_, Text("Before")), SAR_OK);
  ASSERT_EQ(SKF_FormatCard(Text(std::string(kTransportKey) + "IGNORED")), SAR_OK);
  // The default label is back in place of "Before", which proves that the second formatting really
  // ran.
  EXPECT_EQ(Label(), "ZERB");
}

// Whatever the token's kind, a key that the token refuses formats nothing.
TEST_P(DeviceTest, FormattingWithARefusedKeyChangesNothing) {
  ConnectAndFormat();
  // A label other than the default serves as a marker: any formatting would turn it back into
  // "ZERB".
  ASSERT_EQ(SKF_SetLabel(dev_, Text("Mine")), SAR_OK);
  ClearTrace("R1");
  EXPECT_EQ(SKF_FormatCard(Text("8765432187654321")), SAR_FAIL);
  const auto sent = Commands("R1");
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "80D4"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(Label(), "Mine");
  // An empty key is tried and fails like a wrong one, while a null pointer is rejected as a bad
  // parameter.
  EXPECT_EQ(SKF_FormatCard(Text("")), SAR_FAIL);
  EXPECT_EQ(Label(), "Mine");
  EXPECT_EQ(SKF_FormatCard(nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(SimTokens, FormattingTakesTheFirstReaderOnly) {
  Create("B-second", true);
  // Created second but first by name, and never connected. Neither the order of creation nor the
  // open connection to B-second decides which token is formatted.
  Create("A-first", false);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF_ConnectDev(Text("B-second"), &dev), SAR_OK);
  ClearTrace("B-second");
  ASSERT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_OK);
  EXPECT_TRUE(Commands("B-second").empty());
  EXPECT_EQ(CountPrefix(Commands("A-first"), "80E000"), 8u);
  SKF_DisConnectDev(dev);
}

TEST_F(SimTokens, FormattingWithoutAReaderSendsNothing) {
  EXPECT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_FAIL);
}

// ---- Device events.

struct WaitResult {
  ULONG status;
  // Holds the whole buffer, including the 'x' fill, so that tests can check the NUL and see
  // whether anything was written.
  std::string name;
  // Goes in as the buffer size. Comes back as the name's length without its NUL on success, 2 for
  // "R2", or as the room needed with the NUL when the buffer is too small.
  ULONG len;
  DWORD event;
};

// SKF_WaitForDevEvent on a thread of its own with a name buffer of size bytes. A wait still
// running when the test ends (after a failed check) is cancelled, so that no test hangs.
class BackgroundWait {
 public:
  explicit BackgroundWait(ULONG size = 64)
      : result_(std::async(std::launch::async, [size] {
          std::string buffer(size, 'x');
          WaitResult r = {0, "", size, 0};
          r.status = SKF_WaitForDevEvent(&buffer[0], &r.len, &r.event);
          r.name = buffer;
          return r;
        })) {}
  ~BackgroundWait() {
    // After Get() the future is no longer valid and nothing is left to cancel. Otherwise the
    // cancel is repeated every 100 ms until the wait ends, because the destructor of a future from
    // std::async blocks until its thread is done.
    while (result_.valid() &&
           result_.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      SKF_CancelWaitForDevEvent();
    }
  }
  bool EndsWithin(std::chrono::milliseconds time) {
    return result_.wait_for(time) == std::future_status::ready;
  }
  // May be called once only, and EndsWithin not after it, since get() empties the future.
  WaitResult Get() { return result_.get(); }

 private:
  std::future<WaitResult> result_;
};

// Lets a wait that was just started take its snapshot of the readers.
void LetWaitStart() {
  // A change made before the snapshot would belong to the starting state and would not be
  // reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_F(SimTokens, WaitReportsAnInsertionAndThenARemoval) {
  Create("R1", true);
  BackgroundWait insertion;
  LetWaitStart();
  Create("R2", false);
  const auto inserted_at = Clock::now();
  ASSERT_TRUE(insertion.EndsWithin(std::chrono::seconds(3)));
  EXPECT_LT(Clock::now() - inserted_at, std::chrono::milliseconds(1200));
  WaitResult r = insertion.Get();
  EXPECT_EQ(r.status, SAR_OK);
  EXPECT_EQ(r.event, SKF_DEV_EVENT_INSERTED);
  EXPECT_EQ(r.len, 2u);
  EXPECT_EQ(r.name.substr(0, 3), std::string("R2\0", 3));

  // A new wait takes a new snapshot, now with R1 and R2, so the earlier insertion is not reported
  // again.
  BackgroundWait removal;
  LetWaitStart();
  Remove("R1");
  ASSERT_TRUE(removal.EndsWithin(std::chrono::seconds(3)));
  r = removal.Get();
  EXPECT_EQ(r.status, SAR_OK);
  EXPECT_EQ(r.event, SKF_DEV_EVENT_REMOVED);
  EXPECT_EQ(r.len, 2u);
  EXPECT_EQ(r.name.substr(0, 3), std::string("R1\0", 3));
}

TEST_F(SimTokens, WaitComparesEveryReaderName) {
  Create("R1", true);
  Create("R2", true);
  BackgroundWait wait;
  LetWaitStart();
  // R1 and R2 are the same before and after, so the new name is found only by comparing past them.
  Create("R3", true);
  ASSERT_TRUE(wait.EndsWithin(std::chrono::seconds(3)));
  const WaitResult r = wait.Get();
  EXPECT_EQ(r.status, SAR_OK);
  EXPECT_EQ(r.event, SKF_DEV_EVENT_INSERTED);
  EXPECT_EQ(r.name.substr(0, 3), std::string("R3\0", 3));
}

TEST_F(SimTokens, WaitWritesNothingWhenTheNameDoesNotFit) {
  // Eight bytes pass the length check, which refuses 7, but cannot hold the ten letters of
  // "LongReader" and the NUL. The length needed, 11, is reported and the buffer keeps its fill.
  BackgroundWait wait(8);
  LetWaitStart();
  Create("LongReader", true);
  ASSERT_TRUE(wait.EndsWithin(std::chrono::seconds(3)));
  const WaitResult r = wait.Get();
  EXPECT_EQ(r.status, SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(r.len, 11u);
  EXPECT_EQ(r.name, std::string(8, 'x'));
}

TEST_F(SimTokens, WaitSeesNothingWhenOneReaderReplacesAnother) {
  Create("R1", true);
  BackgroundWait wait;
  LetWaitStart();
  // Made and removed between two passes: the count stays the same.
  Create("R2", true);
  Remove("R1");
  // Waits as long as the insertion test allows for a report. The wait is then still running and
  // has to be cancelled to end.
  ASSERT_FALSE(wait.EndsWithin(std::chrono::milliseconds(1200)));
  SKF_CancelWaitForDevEvent();
  ASSERT_TRUE(wait.EndsWithin(std::chrono::seconds(2)));
  EXPECT_EQ(wait.Get().status, SAR_NOT_EVENTERR);
}

TEST_F(SimTokens, CancelFromAnotherThreadEndsTheWait) {
  BackgroundWait wait;
  LetWaitStart();
  const auto cancelled_at = Clock::now();
  std::thread([] { SKF_CancelWaitForDevEvent(); }).join();
  ASSERT_TRUE(wait.EndsWithin(std::chrono::seconds(2)));
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::milliseconds(800));
  EXPECT_EQ(wait.Get().status, SAR_NOT_EVENTERR);
}

TEST_F(SimTokens, WaitChecksItsArguments) {
  char name[16];
  ULONG len = 7;
  DWORD event = 0;
  // These calls run on the test's own thread: each must be refused at once, as a call that got
  // past the checks would block here.
  EXPECT_EQ(SKF_WaitForDevEvent(name, &len, &event), SAR_NAMELENERR);
  len = 16;
  EXPECT_EQ(SKF_WaitForDevEvent(nullptr, &len, &event), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WaitForDevEvent(name, nullptr, &event), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WaitForDevEvent(name, &len, nullptr), SAR_INVALIDPARAMERR);
}

// ---- The machine-wide lock across processes.

TEST_F(SimTokens, AHeldLockFailsTheExportAfterTenSecondsAndSendsNothing) {
  Create("R1", true);
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF_ConnectDev(Text("R1"), &dev), SAR_OK);
  ASSERT_EQ(SKF_FormatCard(Text(kTransportKey)), SAR_OK);
  ClearTrace("R1");

  // The lock is held by another process. The token is connected and formatted beforehand, so the
  // lock alone can make the call below fail.
  const pid_t holder = LockHolder_Start();
  ASSERT_GT(holder, 0);
  DEVINFO info;
  const auto start = Clock::now();
  const ULONG status = SKF_GetDevInfo(dev, &info);
  const auto waited = Clock::now() - start;
  EXPECT_EQ(status, SAR_FAIL);
  // The bounds leave some room around the ten-second limit for timer and scheduling differences.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::milliseconds(12000));
  EXPECT_TRUE(Commands("R1").empty());

  // A holder that dies frees the lock at once.
  LockHolder_Kill(holder);
  const auto after = Clock::now();
  EXPECT_EQ(SKF_GetDevInfo(dev, &info), SAR_OK);
  EXPECT_LT(Clock::now() - after, std::chrono::seconds(1));
  SKF_DisConnectDev(dev);
}

}  // namespace
