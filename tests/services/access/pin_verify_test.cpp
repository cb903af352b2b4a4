// VerifyPin_Interactive against the scripted token, the fake pinentry and a PinMap of its own.
#include "services/access/pin_verify.h"

#include <cstring>

#include "scripted_token.h"
#include "pin_test_support.h"
#include "token/card_pin.h"
#include "zerb_settings.h"

namespace {

// The boxes follow the token's status: 0x63C2 leads to this text, 0x63C1 to the last-try text, and
// 0x6983 or 0x63C0 to the blocked text.
const std::string kRetry2 = "对不起，您输入的USBKey密码不正确，还有 2 次重试机会，请重新输入！";
const std::string kLastTry = "对不起，您输入的USBKey密码不正确，还有最后一次重试机会，请重新输入！";
const std::string kBlocked = "对不起，您的USBKey已被锁，请带好您的USBKey办理证书恢复手续！";

// Builds the sentinel from the configured bytes. The range constructor takes the length from the
// array, so no terminating NUL is needed.
std::string Sentinel() {
  const uint8_t bytes[] = ZERB_SENTINEL_PIN_INIT;
  return std::string(bytes, bytes + sizeof bytes);
}

// Expected values go through the same conversion as the code under test, so these tests show which
// PIN was sent, not that the conversion itself is right.
Bytes CardPin(const std::string &pin) {
  uint8_t out[kCardPinSize + 1];
  Pin_ToCardPin(pin.c_str(), out);
  return Bytes(out, out + kCardPinSize);
}

// kMissing means no shared object exists, while kEmpty means one exists but holds only zeros. Both
// send the sentinel to the prompt, but only an existing map can receive the accepted PIN.
enum class Map { kMissing, kEmpty, kHolds };

// Joins the scripted token, the fake pinentry and a real PinMap. The map's destructor removes the
// shared object even after a failed assertion. Its name is machine-wide and it is created
// exclusively, so two of these tests running at once would collide.
class PinVerifyTest : public ScriptedTokenTest {
 protected:
  void SetUp() override {
    ScriptedTokenTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(fake_.SetUp());
  }
  void TearDown() override { fake_.TearDown(); }

  // For kEmpty the pin argument is ignored. A failed ASSERT leaves only this helper, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void MakeMap(Map state, const std::string &pin) {
    if (state == Map::kMissing) return;
    ASSERT_NO_FATAL_FAILURE(map_.Make(state == Map::kHolds ? pin : ""));
  }

  // One VERIFY per status, each after a mode answer that selects the plain form.
  void Statuses(const std::vector<uint16_t> &statuses) {
    // Each status queues two answers, in the order the commands ask for them: {0x63C2, 0x9000}
    // becomes mode, 0x63C2, mode, 0x9000.
    for (uint16_t status : statuses) {
      Answer(Hex("00 01"), 0x9000);
      Answer({}, status);
    }
  }

  // The CardPins of the VERIFY commands sent, in order.
  std::vector<Bytes> Verified() const {
    std::vector<Bytes> pins;
    for (const Bytes &command : Sent()) {
      // A plain VERIFY is 5 header bytes plus 6 PIN bytes, 11 in all. The size is tested first so
      // that the iterators below stay inside the command; the mode queries are passed over.
      if (command.size() == 11 &&
          Bytes(command.begin(), command.begin() + 5) == Hex("00 20 00 00 06")) {
        pins.emplace_back(command.begin() + 5, command.end());
      }
    }
    return pins;
  }

  // The message boxes shown: the text before each CONFIRM or MESSAGE, with the verb.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    // Holds the latest description only. A PIN prompt sets one too, but ends in GETPIN and so adds
    // no box, and the next box replaces its text.
    std::string text;
    for (const std::string &line : fake_.Commands()) {
      if (line.compare(0, 8, "SETDESC ") == 0) text = line.substr(8);
      if (line == "CONFIRM" || line == "MESSAGE") boxes.push_back(line + " " + text);
    }
    return boxes;
  }

  FakePinentry fake_;
  TestPinMap map_;
};

// One call of VerifyPin_Interactive with what goes in and what must come out. Statuses are used up
// across the VERIFY commands and answers across the pinentry sessions, both in order.
struct Case {
  const char *name;
  std::string pin;
  Map map;
  std::string map_pin;
  std::vector<uint16_t> statuses;
  std::vector<std::string> answers;
  // 0 is accepted. -1 is a PIN the token rejected or blocked, also when the user declines the
  // retry box. -2 means that no PIN was obtained or the token failed.
  int32_t result;
  // Written only when the token reports a count: 0x63C2 gives 2 and 0x6983 gives 0. A later
  // success or token failure leaves the last count, so a wrong PIN followed by a good one ends
  // with 0 and 2 tries.
  uint32_t tries;  // preset 99
  std::vector<std::string> verified;
  std::vector<std::string> boxes;
  // Prompts and boxes both count: retry box, prompt and blocked box make 3.
  int sessions;
  // An accepted PIN is stored. A rejection with tries left or a token failure empties the map,
  // even for a PIN given directly. A blocked status leaves it alone, so "blocked after a retry"
  // ends empty only because the first rejection had cleared it.
  std::string map_after;  // when the map exists
};

TEST_F(PinVerifyTest, Cases) {
  const std::string s = Sentinel();
  const Case cases[] = {
      // A PIN given directly: no window whatever the token says.
      {"given, 3 tries left",
       "123456",
       Map::kHolds,
       "123456",
       {0x63C3},
       {},
       -1,
       3,
       {"123456"},
       {},
       0,
       ""},
      {"given, accepted",
       "123456",
       Map::kEmpty,
       "",
       {0x9000},
       {},
       0,
       99,
       {"123456"},
       {},
       0,
       "123456"},
      {"given, blocked",
       "123456",
       Map::kHolds,
       "other1",
       {0x6983},
       {},
       -1,
       0,
       {"123456"},
       {},
       0,
       "other1"},
      {"given, token failure",
       "123456",
       Map::kHolds,
       "other1",
       {0x6A80},
       {},
       -2,
       99,
       {"123456"},
       {},
       0,
       ""},
      // The sentinel: the map's PIN, else the prompt's.
      {"sentinel, good map",
       s,
       Map::kHolds,
       "Good1234",
       {0x9000},
       {},
       0,
       99,
       {"Good1234"},
       {},
       0,
       "Good1234"},
      {"sentinel, no map, prompt cancelled",
       s,
       Map::kMissing,
       "",
       {},
       {"cancel"},
       -2,
       99,
       {},
       {},
       1,
       ""},
      {"sentinel, empty map, prompt cancelled",
       s,
       Map::kEmpty,
       "",
       {},
       {"cancel"},
       -2,
       99,
       {},
       {},
       1,
       ""},
      {"sentinel, empty map, typed PIN",
       s,
       Map::kEmpty,
       "",
       {0x9000},
       {"pin Typed123"},
       0,
       99,
       {"Typed123"},
       {},
       1,
       "Typed123"},
      {"sentinel, short then good PIN",
       s,
       Map::kMissing,
       "",
       {0x9000},
       {"pin 12", "pin 1234"},
       0,
       99,
       {"1234"},
       {},
       1,
       ""},
      // A rejected PIN: the retry box, then the prompt again.
      {"wrong map PIN, 2 tries",
       s,
       Map::kHolds,
       "Wrong123",
       {0x63C2, 0x9000},
       {"ok", "pin Good1234"},
       0,
       2,
       {"Wrong123", "Good1234"},
       {"CONFIRM " + kRetry2},
       2,
       "Good1234"},
      {"wrong map PIN, 1 try",
       s,
       Map::kHolds,
       "Wrong123",
       {0x63C1, 0x9000},
       {"ok", "pin Good1234"},
       0,
       1,
       {"Wrong123", "Good1234"},
       {"CONFIRM " + kLastTry},
       2,
       "Good1234"},
      {"cancel in the retry box",
       s,
       Map::kHolds,
       "Wrong123",
       {0x63C2},
       {"cancel"},
       -1,
       2,
       {"Wrong123"},
       {"CONFIRM " + kRetry2},
       1,
       ""},
      {"retry box cannot be shown",
       s,
       Map::kHolds,
       "Wrong123",
       {0x63C2},
       {"err"},
       -1,
       2,
       {"Wrong123"},
       {"CONFIRM " + kRetry2},
       1,
       ""},
      {"cancel in the prompt after a retry",
       s,
       Map::kHolds,
       "Wrong123",
       {0x63C2},
       {"ok", "cancel"},
       -2,
       2,
       {"Wrong123"},
       {"CONFIRM " + kRetry2},
       2,
       ""},
      {"blocked behind the sentinel",
       s,
       Map::kHolds,
       "Wrong123",
       {0x6983},
       {"ok"},
       -1,
       0,
       {"Wrong123"},
       {"MESSAGE " + kBlocked},
       1,
       "Wrong123"},
      {"blocked after a retry",
       s,
       Map::kHolds,
       "Wrong123",
       {0x63C2, 0x63C0},
       {"ok", "pin Other123", "ok"},
       -1,
       0,
       {"Wrong123", "Other123"},
       {"CONFIRM " + kRetry2, "MESSAGE " + kBlocked},
       3,
       ""},
      // A token failure in the loop is a failure, never a blocked PIN, and shows no box.
      {"token failure on the map PIN",
       s,
       Map::kHolds,
       "Wrong123",
       {0x6A80},
       {},
       -2,
       99,
       {"Wrong123"},
       {},
       0,
       ""},
      {"token failure after a retry",
       s,
       Map::kHolds,
       "Wrong123",
       {0x63C2, 0x6A80},
       {"ok", "pin Other123"},
       -2,
       2,
       {"Wrong123", "Other123"},
       {"CONFIRM " + kRetry2},
       2,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh token drops the answers and sent commands of the case before, which would otherwise
    // count in Verified().
    Token() = ScriptedToken();
    // Must come before MakeMap: creation fails if the object still exists, and a kMissing case
    // needs it gone.
    map_.Remove();
    ASSERT_NO_FATAL_FAILURE(MakeMap(c.map, c.map_pin));
    Statuses(c.statuses);
    fake_.Script(c.answers);
    uint32_t tries = 99;
    EXPECT_EQ(VerifyPin_Interactive(handle_, c.pin.c_str(), &tries), c.result);
    EXPECT_EQ(tries, c.tries);
    std::vector<Bytes> verified;
    for (const std::string &pin : c.verified) verified.push_back(CardPin(pin));
    EXPECT_EQ(Verified(), verified);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(fake_.Sessions(), c.sessions);
    // Reading a map that does not exist would itself fail the test.
    if (c.map != Map::kMissing) {
      EXPECT_EQ(map_.Pin(), c.map_after);
    }
    // Leftover answers mean that fewer commands were sent than the case scripted.
    EXPECT_TRUE(Token().responses.empty()) << "commands left unsent";
  }
}

// The prompt's 16-character limit reaches the token whole; a 17th character is refused.
TEST_F(PinVerifyTest, PromptTakesSixteenCharactersNeverACut) {
  const std::string sixteen = "abcdefgh12345678";
  ASSERT_NO_FATAL_FAILURE(map_.Make(""));
  // One status is enough, since the 17-character entry is refused in the prompt and causes no
  // VERIFY.
  Statuses({0x9000});
  fake_.Script({"pin " + sixteen + "9", "pin " + sixteen});
  uint32_t tries = 99;
  EXPECT_EQ(VerifyPin_Interactive(handle_, Sentinel().c_str(), &tries), 0);
  EXPECT_EQ(Verified(), std::vector<Bytes>{CardPin(sixteen)});
  EXPECT_EQ(map_.Pin(), sixteen);
}

TEST_F(PinVerifyTest, NoPinentryMeansNoPin) {
  fake_.Missing();
  uint32_t tries = 99;
  EXPECT_EQ(VerifyPin_Interactive(handle_, Sentinel().c_str(), &tries), -2);
  EXPECT_EQ(tries, 99u);
  // Without a PIN not even the mode query goes out.
  EXPECT_TRUE(Sent().empty());
}

// Only the whole sentinel stands for another PIN: a longer or shorter text is a PIN of its own.
TEST_F(PinVerifyTest, SentinelIsComparedWhole) {
  // The map holds a different PIN, so a text wrongly taken for the sentinel would show up as
  // Good1234 in the VERIFY. The first accepted PIN then replaces it, which still differs from the
  // nine-character text of the second pass.
  ASSERT_NO_FATAL_FAILURE(map_.Make("Good1234"));
  const std::string s = Sentinel();
  for (const std::string &pin : {s + "0", s.substr(0, 9)}) {
    Token() = ScriptedToken();
    Statuses({0x9000});
    uint32_t tries = 99;
    EXPECT_EQ(VerifyPin_Interactive(handle_, pin.c_str(), &tries), 0);
    EXPECT_EQ(Verified(), std::vector<Bytes>{CardPin(pin)});
  }
  // Nothing was scripted for the pinentry, and neither pass may open a window.
  EXPECT_EQ(fake_.Sessions(), 0);
}

TEST_F(PinVerifyTest, ArgumentsOutsideTheLimits) {
  uint32_t tries = 99;
  // The pair sits on both sides of the limit: kInteractivePinMax characters are accepted, one more
  // is refused.
  const std::string longest(kInteractivePinMax, '7'), too_long(kInteractivePinMax + 1, '8');
  Statuses({0x9000});
  EXPECT_EQ(VerifyPin_Interactive(handle_, longest.c_str(), &tries), 0);
  EXPECT_EQ(VerifyPin_Interactive(handle_, too_long.c_str(), &tries), -2);
  EXPECT_EQ(VerifyPin_Interactive(handle_, nullptr, &tries), -2);
  EXPECT_EQ(VerifyPin_Interactive(handle_, "123456", nullptr), -2);
  // Neither the success nor the refusals write the count.
  EXPECT_EQ(tries, 99u);
  // The two commands are the mode query and the VERIFY of the first call; the three refused calls
  // sent nothing.
  EXPECT_EQ(Sent().size(), 2u);
}

}  // namespace
