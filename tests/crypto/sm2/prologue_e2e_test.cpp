// The opening of the key operations on a simulated token: the records it reads and writes back
// for both record lengths and for containers of applications 1 and 2, where the login PIN comes
// from (PinMap, the cache slots), a cached PIN that the token rejects, and handles whose
// container or application is gone.
#include <cstring>
#include <functional>

#include "../../services/access/pin_test_support.h"
#include "services/pins/access_state.h"
#include "sm2_fixture.h"

namespace {

class PrologueTest : public ContainerTest {
 protected:
  void TearDown() override {
    map_.Remove();
    for (HCONTAINER con : cons_) SKF_CloseContainer(con);
    for (HAPPLICATION app : apps_) SKF_CloseApplication(app);
    ContainerTest::TearDown();
  }

  // The fixture's helpers, with every handle closed at the end.
  HAPPLICATION App(const std::string &name) {
    apps_.push_back(LoggedInApp(name));
    return apps_.back();
  }
  HAPPLICATION FourSlots() {
    apps_.push_back(FourSlotApp());
    return apps_.back();
  }
  HCONTAINER Con(HAPPLICATION app, const std::string &name) {
    cons_.push_back(NewContainer(app, name));
    return cons_.back();
  }

  ULONG Sign(HCONTAINER con) {
    Bytes e(32, 7);
    ECCSIGNATUREBLOB sig;
    return SKF_ECCSignData(con, e.data(), 32, &sig);
  }

  std::string CachedPin(uint32_t app_number) {
    char pin[kPinCacheSlotLen];
    PinCache_Read(UserPinCache, dev_, app_number, pin);
    return std::string(pin, strnlen(pin, sizeof pin));
  }

  TestPinMap map_;
  std::vector<HAPPLICATION> apps_;
  std::vector<HCONTAINER> cons_;
};

INSTANTIATE_TEST_SUITE_P(Accepting, PrologueTest, ::testing::Values(true), KindName);

// Where the container of a case lies.
struct Placed {
  HCONTAINER con;
  uint32_t app_number;
  uint32_t slot;
  uint32_t record_len;
};

TEST_P(PrologueTest, TheRecordIsReadAndWrittenBackWithItsLength) {
  const struct {
    const char *what;
    std::function<Placed()> place;
  } kCases[] = {
      {"two slots, application 1",
       [this] {
         return Placed{Con(App("App"), "Keys"), 1, 0, 324};
       }},
      {"second slot of application 1",
       [this] {
         HAPPLICATION app = App("App");
         Con(app, "First");
         return Placed{Con(app, "Keys"), 1, 1, 324};
       }},
      {"application 2",
       [this] {
         App("App");
         HAPPLICATION two = App("Two");
         Con(two, "First");
         return Placed{Con(two, "Keys"), 2, 1, 324};
       }},
      {"four slots",
       [this] {
         HAPPLICATION app = FourSlots();
         for (const char *name : {"A", "B", "C"}) Con(app, name);
         return Placed{Con(app, "Keys"), 1, 3, 620};
       }},
  };
  int token = 0;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    MakeToken("P" + std::to_string(++token));
    const Placed at = c.place();
    ASSERT_EQ(AppInfoLength(at.app_number), at.record_len);
    ECCPUBLICKEYBLOB blob;
    ASSERT_EQ(SKF_GenECCKeyPair(at.con, SGD_SM2_1, &blob), SAR_OK);
    const auto sent = Sent([&] { ASSERT_EQ(SKF_GenECCKeyPair(at.con, SGD_SM2_3, &blob), SAR_OK); });
    ExpectTrace(sent, Concat({OpeningTrace(at.app_number, at.slot, at.record_len),
                              kPinTrace,
                              {"80324A0B00", "00A4020002000A", "8034200040"},
                              RecordUpdate(at.app_number, at.record_len)}));
    EXPECT_EQ(AppInfoLength(at.app_number), at.record_len);
    const Bytes slot = ReadSlot(at.app_number, at.slot);
    EXPECT_EQ(SlotName(slot), "Keys");
    EXPECT_EQ(slot[kKeyType], 3);
    EXPECT_EQ(slot[kEncKeyPresent], 1);
    EXPECT_EQ(slot[kSignKeyPresent], 1);
    // The signature opens the same way and writes nothing.
    const auto signing = Sent([&] { EXPECT_EQ(Sign(at.con), SAR_OK); });
    ExpectTrace(signing, Concat({OpeningTrace(at.app_number, at.slot, at.record_len),
                                 kPinTrace,
                                 {"00A4020002000D", "803C400020*"}}));
  }
}

// PinMap, when it exists, is read first: an empty map means logged out; a PIN there goes to the
// cache slot of application number 1, whatever the container's application; then the slot of
// the container's application decides.
TEST_P(PrologueTest, TheLoginPinComesFromPinMapThenTheCache) {
  enum MapState { kMissing, kEmpty, kHolding };
  const struct {
    const char *what;
    MapState map;
    bool cached;  // the container's slot still holds the verified PIN
    uint32_t app_number;
    ULONG code;
  } kCases[] = {
      {"empty map, PIN cached", kEmpty, true, 1, SAR_USER_NOT_LOGGED_IN},
      {"no map, nothing cached", kMissing, false, 1, SAR_USER_NOT_LOGGED_IN},
      {"no map, PIN cached", kMissing, true, 1, SAR_OK},
      {"map PIN, nothing cached", kHolding, false, 1, SAR_OK},
      {"map PIN, application 2, nothing cached", kHolding, false, 2, SAR_USER_NOT_LOGGED_IN},
      {"map PIN, application 2, PIN cached", kHolding, true, 2, SAR_OK},
  };
  int token = 0;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    MakeToken("M" + std::to_string(++token));
    PinCache_ClearAll();
    HAPPLICATION app = App("App");
    if (c.app_number == 2) app = App("Two");
    HCONTAINER con = Con(app, "Keys");
    ECCPUBLICKEYBLOB blob;
    ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &blob), SAR_OK);
    PinCache_ClearAll();
    if (c.cached) {
      ASSERT_EQ(PinCache_Store(UserPinCache, dev_, c.app_number, kUserPin), 0);
    }
    map_.Remove();
    if (c.map != kMissing) map_.Make(c.map == kHolding ? kUserPin : "");
    const auto sent = Sent([&] { EXPECT_EQ(Sign(con), c.code); });
    EXPECT_EQ(CountPrefix(sent, "0020"), c.code == SAR_OK ? 1u : 0u);
    if (c.map == kHolding) {
      EXPECT_EQ(CachedPin(1), kUserPin);
    }
  }
}

// A cached PIN that the token rejects is cleared from its slot: it spends one try, not one per
// key operation.
TEST_P(PrologueTest, ARejectedCachedPinIsCleared) {
  for (const uint32_t n : {1u, 2u}) {
    SCOPED_TRACE(n);
    MakeToken("R" + std::to_string(n));
    HAPPLICATION app = App("App");
    if (n == 2) app = App("Two");
    HCONTAINER con = Con(app, "Keys");
    ECCPUBLICKEYBLOB blob;
    ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &blob), SAR_OK);
    ASSERT_EQ(PinCache_Store(UserPinCache, dev_, n, "wrong-789"), 0);
    EXPECT_EQ(Sign(con), SAR_PIN_INCORRECT);
    EXPECT_EQ(CachedPin(n), "");
    const auto sent = Sent([&] { EXPECT_EQ(Sign(con), SAR_USER_NOT_LOGGED_IN); });
    EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  }
}

// A handle whose container was deleted, or whose slot now holds another container, reaches no
// key; nor does one whose application was deleted.
TEST_P(PrologueTest, HandlesOfGoneContainersReachNoKey) {
  HAPPLICATION app = App("App");
  HCONTAINER con = Con(app, "Keys");
  ECCPUBLICKEYBLOB blob;
  ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &blob), SAR_OK);
  ASSERT_EQ(SKF_DeleteContainer(app, Text("Keys")), SAR_OK);
  auto sent = Sent([&] {
    EXPECT_EQ(Sign(con), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &blob), SAR_INVALIDHANDLEERR);
  });
  HCONTAINER other = Con(app, "Other");
  ASSERT_EQ(ConFidOf(other), ConFidOf(con));
  ASSERT_EQ(SKF_GenECCKeyPair(other, SGD_SM2_1, &blob), SAR_OK);
  const auto reused = Sent([&] { EXPECT_EQ(Sign(con), SAR_INVALIDHANDLEERR); });
  sent.insert(sent.end(), reused.begin(), reused.end());
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  EXPECT_EQ(CountPrefix(sent, "80"), 0u);
  SKF_CloseApplication(app);
  ASSERT_EQ(DevAuth(), SAR_OK);
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("App")), SAR_OK);
  EXPECT_EQ(Sign(other), SAR_APPLICATION_NOT_EXISTS);
}

}  // namespace
