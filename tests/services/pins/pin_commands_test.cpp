// The PIN commands against the scripted token: the commands they form, the forms the PIN mode
// selects, and what each status word means for the result, the tries and the shared PIN map.
#include "services/pins/pin_commands.h"

#include <openssl/evp.h>

#include <cstring>
#include <functional>

#include "scripted_token.h"
#include "algorithms/des.h"
#include "../access/pin_test_support.h"
#include "token/card_auth.h"
#include "token/card_pin.h"
#include "zerb_settings.h"

namespace {

const Bytes kPlainMode = Hex("00 01");
const Bytes kEncryptedMode = Hex("00 00");
const Bytes kModeQuery = Hex("80 22 01 00 02");
// The challenge of the traces, and a descriptor whose first zero byte is followed by d0..d5.
const Bytes kChallenge = Sequence(8, 0x00);
const char kDescriptor[] = "AB00112233445566";
constexpr uint16_t kExchangeFails = 0xFF00;

Bytes CardPin(const char *pin) {
  uint8_t out[kCardPinSize + 1];
  Pin_ToCardPin(pin, out);
  return Bytes(out, out + kCardPinSize);
}

Bytes Des(const Bytes &in, const Bytes &key) {
  Bytes out(8);
  DesEncrypt(in.data(), out.data(), key.data());
  return out;
}

// MD5 from OpenSSL, apart from the library's own.
Bytes Md5(const Bytes &data) {
  Bytes digest(16);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr), 1);
  return digest;
}

// The AdminPinKey block of a PIN of at most 16 characters: the PIN, then the fill byte.
Bytes AdminBlock(const std::string &pin) {
  Bytes block(16, static_cast<uint8_t>(ZERB_ADMIN_PIN_KEY_FILL));
  std::copy(pin.begin(), pin.end(), block.begin());
  return block;
}

Bytes Concat(const Bytes &a, const Bytes &b) {
  return Join({a, b});
}

// The result of a PIN command answered with status, and the PIN map after it.
struct StatusCase {
  uint16_t status;
  int32_t result;
  const char *map_after;
};

class PinCommandsTest : public ScriptedTokenTest {
 protected:
  void SetUp() override {
    ScriptedTokenTest::SetUp();
    Token().descriptor_text = kDescriptor;
  }
  TestPinMap map_;
};

// ZQ_VerifyUserPin

TEST_F(PinCommandsTest, PinModeSelectsTheForm) {
  struct Case {
    Bytes answer;
    uint16_t status;
    bool encrypted;
  } cases[] = {
      {Hex("00 00"), 0x9000, true},  {Hex("00 08"), 0x9000, true},  {Hex("01 08"), 0x9000, true},
      {Hex("00 01"), 0x9000, false}, {Hex("08 01"), 0x9000, false}, {Hex("00 00"), 0x6D00, false},
      {Hex("00"), 0x9000, false},    {{}, kExchangeFails, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode answer status " << std::hex << c.status);
    Token() = ScriptedToken();
    Token().descriptor_text = kDescriptor;
    Answer(c.answer, c.status);
    if (c.encrypted) Answer(kChallenge, 0x9000);
    EXPECT_EQ(ZQ_VerifyUserPin(handle_, "123456"), 0);
    ASSERT_EQ(Sent().size(), c.encrypted ? 3u : 2u);
    EXPECT_EQ(Sent()[0], kModeQuery);
    if (c.encrypted) {
      EXPECT_EQ(Sent()[1], Hex("00 84 00 00 08"));
      EXPECT_EQ(Bytes(Sent()[2].begin(), Sent()[2].begin() + 5), Hex("00 20 01 00 08"));
    } else {
      EXPECT_EQ(Sent()[1], Concat(Hex("00 20 00 00 06"), CardPin("123456")));
    }
  }
}

// B = d0..d5 XOR c2, c0 XOR c2, c1 XOR c2; K1 = CardPin, c3, c4; the cryptogram is the challenge
// under DES(B, K1). Without a zero byte in the descriptor, d0..d5 come from the zero fill.
TEST_F(PinCommandsTest, EncryptedVerifyTrace) {
  struct Case {
    const char *descriptor;
    Bytes block;
  } cases[] = {
      {kDescriptor, Hex("13 20 31 46 57 64 02 03")},
      {"1122", Hex("02 02 02 02 02 02 02 03")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.descriptor);
    Token() = ScriptedToken();
    Token().descriptor_text = c.descriptor;
    Answer(kEncryptedMode, 0x9000);
    Answer(kChallenge, 0x9000);
    EXPECT_EQ(ZQ_VerifyUserPin(handle_, "Pin12345"), 0);
    const Bytes k1 = Concat(CardPin("Pin12345"), Hex("03 04"));
    const Bytes cryptogram = Des(kChallenge, Des(c.block, k1));
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Sent()[2], Concat(Hex("00 20 01 00 08"), cryptogram));
  }
}

TEST_F(PinCommandsTest, VerifyStatusesAndThePinMap) {
  const StatusCase cases[] = {
      {0x9000, 0, "123456"},    {0x63C3, 3, ""},          {0x63C1, 1, ""},
      {0x63CF, 15, ""},         {0x63C0, -1, "previous"}, {0x6983, -1, "previous"},
      {0x9303, -1, "previous"}, {0x6A80, -1000, ""},      {kExchangeFails, -1000, "previous"},
  };
  ASSERT_NO_FATAL_FAILURE(map_.Make("previous"));
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    map_.Put("previous");
    Token() = ScriptedToken();
    Answer(kPlainMode, 0x9000);
    Answer({}, c.status);
    EXPECT_EQ(ZQ_VerifyUserPin(handle_, "123456"), c.result);
    EXPECT_EQ(map_.Pin(), c.map_after);
  }
}

// A failed challenge or descriptor read sends nothing further and leaves the map alone.
TEST_F(PinCommandsTest, VerifyStopsAtAFailedChallengeOrDescriptor) {
  ASSERT_NO_FATAL_FAILURE(map_.Make("previous"));
  Answer(kEncryptedMode, 0x9000);
  Answer({}, 0x6A86);
  EXPECT_EQ(ZQ_VerifyUserPin(handle_, "123456"), -1000);
  EXPECT_EQ(Sent().size(), 2u);

  Token() = ScriptedToken();
  Token().descriptor_text = kDescriptor;
  Token().descriptor_status = 0x6F00;
  Answer(kEncryptedMode, 0x9000);
  Answer(kChallenge, 0x9000);
  EXPECT_EQ(ZQ_VerifyUserPin(handle_, "123456"), -1000);
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(map_.Pin(), "previous");
}

// A PIN proved over a challenge shorter than asked would only spend a try: nothing is sent after
// it, the tries and the map stay, and the result is a failure, not a rejection.
TEST_F(PinCommandsTest, AShortChallengeSendsNoPin) {
  ASSERT_NO_FATAL_FAILURE(map_.Make("previous"));
  const Bytes change = Join({Bytes{'1', '2', '3', '4', '5', '6'}, {0xFF}, Bytes{'6', '5', '4'}});
  struct Case {
    const char *what;
    bool admin;
    std::function<int32_t(uint32_t *)> run;
  } cases[] = {
      {"user verify", false, [&](uint32_t *) { return ZQ_VerifyUserPin(handle_, "123456"); }},
      {"user change", false,
       [&](uint32_t *) {
         return ZQ_ChangeUserPin(handle_, static_cast<int32_t>(change.size()), change.data());
       }},
      {"admin change", true,
       [&](uint32_t *tries) { return ZQ_ChangeAdminPin(handle_, "Admin1", "Admin2", tries); }},
      {"admin verify", true,
       [&](uint32_t *tries) { return ZQ_VerifyAdminPin(handle_, "Admin1", tries); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Token() = ScriptedToken();
    Token().descriptor_text = kDescriptor;
    if (!c.admin) Answer(kEncryptedMode, 0x9000);
    Answer(c.admin ? Hex("01 02 03") : Sequence(7, 0x00), 0x9000);
    uint32_t tries = 9;
    EXPECT_EQ(c.run(&tries), -1000);
    EXPECT_EQ(tries, 9u);
    EXPECT_EQ(Sent().size(), c.admin ? 1u : 2u);
    EXPECT_EQ(map_.Pin(), "previous");
  }
}

// ZQ_ChangeUserPin and ChangePin_User

// B = d0..d5 XOR c5, c6 XOR c5, c7 XOR c5; K1 = old CardPin, c3, c4; the data are old CardPin, FF,
// new CardPin, FF FF FF in two blocks under DES(B, K1).
TEST_F(PinCommandsTest, EncryptedChangeTrace) {
  Answer(kEncryptedMode, 0x9000);
  Answer(kChallenge, 0x9000);
  const Bytes data = Join({Bytes{'o', 'l', 'd', '1', '2', '3'}, {0xFF}, Bytes{'n', 'e', 'w', '4'}});
  EXPECT_EQ(ZQ_ChangeUserPin(handle_, static_cast<int32_t>(data.size()), data.data()), 0);
  const Bytes k1 = Concat(CardPin("old123"), Hex("03 04"));
  const Bytes k2 = Des(Hex("14 27 36 41 50 63 03 02"), k1);
  const Bytes plain = Join({CardPin("old123"), {0xFF}, CardPin("new4"), Hex("FF FF FF")});
  const Bytes cipher = Concat(Des(Bytes(plain.begin(), plain.begin() + 8), k2),
                              Des(Bytes(plain.begin() + 8, plain.end()), k2));
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[1], Hex("00 84 00 00 08"));
  EXPECT_EQ(Sent()[2], Concat(Hex("80 5E 81 00 10"), cipher));
}

// The data split at the first FF; without one, all of it is the old PIN and the new one is empty.
TEST_F(PinCommandsTest, PlainChangeAndTheSplit) {
  struct Case {
    Bytes data;
    const char *old_pin;
    const char *new_pin;
  } cases[] = {
      {Join({Bytes{'1', '2', '3', '4', 'A', 'B'}, {0xFF}, Bytes{'a', 'b', 'c', 'd', 'e', 'f'}}),
       "1234AB", "abcdef"},
      {Bytes{'1', '2', '3', '4', '5', '6'}, "123456", ""},
      {Join({Bytes{0xFF}, Bytes{'9', '8', '7', '6'}}), "", "9876"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.old_pin);
    Token() = ScriptedToken();
    Answer(kPlainMode, 0x9000);
    EXPECT_EQ(ZQ_ChangeUserPin(handle_, static_cast<int32_t>(c.data.size()), c.data.data()), 0);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1],
              Join({Hex("80 5E 01 00 0D"), CardPin(c.old_pin), {0xFF}, CardPin(c.new_pin)}));
  }
}

TEST_F(PinCommandsTest, ChangeStatusesAndThePinMap) {
  const StatusCase cases[] = {
      {0x9000, 0, ""},
      {0x63C2, 2, "previous"},
      {0x63C0, -1, "previous"},
      {0x6983, -1, "previous"},
      {0x9303, -1, "previous"},
      {0x6A80, -1000, "previous"},
      {kExchangeFails, -1000, "previous"},
  };
  ASSERT_NO_FATAL_FAILURE(map_.Make("previous"));
  const Bytes data = Join({Bytes{'1', '2', '3', '4'}, {0xFF}, Bytes{'5', '6', '7', '8'}});
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    map_.Put("previous");
    Token() = ScriptedToken();
    Answer(kPlainMode, 0x9000);
    Answer({}, c.status);
    EXPECT_EQ(ZQ_ChangeUserPin(handle_, static_cast<int32_t>(data.size()), data.data()), c.result);
    EXPECT_EQ(map_.Pin(), c.map_after);
  }
}

// The encrypted CHANGE PIN whose exchange fails after a good challenge: -1000, map kept.
TEST_F(PinCommandsTest, FailedEncryptedChangeKeepsTheMap) {
  ASSERT_NO_FATAL_FAILURE(map_.Make("previous"));
  Token().descriptor_text = kDescriptor;
  Answer(kEncryptedMode, 0x9000);
  Answer(kChallenge, 0x9000);
  Answer({}, kExchangeFails);
  uint32_t tries = 7;
  EXPECT_EQ(ChangePin_User(handle_, "123456", "654321", &tries), -1000);
  EXPECT_EQ(tries, 7u);
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_EQ(map_.Pin(), "previous");
}

TEST_F(PinCommandsTest, ChangePinUserResults) {
  struct Case {
    uint16_t status;
    int32_t result;
    uint32_t tries;
  } cases[] = {
      {0x9000, 0, 7},  {0x63C2, -1, 2},    {0x63C0, -1, 0},
      {0x6983, -1, 0}, {0x6A80, -1000, 7}, {kExchangeFails, -1000, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    Token() = ScriptedToken();
    Answer(kPlainMode, 0x9000);
    Answer({}, c.status);
    uint32_t tries = 7;
    EXPECT_EQ(ChangePin_User(handle_, "Old123", "New456", &tries), c.result);
    EXPECT_EQ(tries, c.tries);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1],
              Join({Hex("80 5E 01 00 0D"), CardPin("Old123"), {0xFF}, CardPin("New456")}));
  }
}

// PINs that the change cannot carry are refused unsent, as a failure and not as a wrong PIN.
TEST_F(PinCommandsTest, ChangeRefusesWhatItCannotCarry) {
  const std::string longest(31, '1'), too_long(32, '2');
  const std::string with_ff = std::string("12") + '\xFF' + "3456";
  struct Case {
    std::string old_pin, new_pin;
    bool sent;
  } cases[] = {
      {longest, longest, true},   {too_long, "123456", false}, {"123456", too_long, false},
      {with_ff, "123456", false}, {"123456", with_ff, true},  // the separator is the first FF, so
                                                              // the new PIN may hold one
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.old_pin.size());
    Token() = ScriptedToken();
    Answer(kPlainMode, 0x9000);
    uint32_t tries = 7;
    EXPECT_EQ(ChangePin_User(handle_, c.old_pin.c_str(), c.new_pin.c_str(), &tries),
              c.sent ? 0 : -1000);
    EXPECT_EQ(tries, 7u);
    EXPECT_EQ(Sent().size(), c.sent ? 2u : 0u);
  }
  const Bytes bytes(40, '1');
  EXPECT_EQ(ZQ_ChangeUserPin(handle_, 40, bytes.data()), -1000);
  EXPECT_EQ(ZQ_ChangeUserPin(handle_, -1, bytes.data()), -1000);
  EXPECT_EQ(ZQ_ChangeUserPin(handle_, 4, nullptr), -1000);
  EXPECT_EQ(Sent().size(), 2u);
}

// The administrator PIN

TEST_F(PinCommandsTest, AdminPinKeyBlock) {
  uint8_t key[kAdminPinKeySize];
  AdminPinKey_Make("abcde", key);
  EXPECT_EQ(Bytes(key, key + 16), Md5(AdminBlock("abcde")));
  AdminPinKey_Make("0123456789ABCDEF", key);
  EXPECT_EQ(Bytes(key, key + 16), Md5(AdminBlock("0123456789ABCDEF")));
  AdminPinKey_Make("0123456789ABCDEFxyz", key);
  EXPECT_EQ(Bytes(key, key + 16), Md5(AdminBlock("0123456789ABCDEF")));
  AdminPinKey_Make("", key);
  EXPECT_EQ(Bytes(key, key + 16), Md5(AdminBlock("")));
}

// The MAC input: the 4 challenge bytes and 4 zero bytes, the command header and data, and the
// padding 80 00 .. 00; the command is 28 bytes. A challenge longer than the 4 bytes asked for
// fails before anything else is sent.
TEST_F(PinCommandsTest, AdminChangeTrace) {
  Answer(Hex("11 22 33 44 55 66 77 88"), 0x9000);
  uint32_t tries = 9;
  EXPECT_LT(ZQ_ChangeAdminPin(handle_, "OldAdmin", "NewAdmin99", &tries), 0);
  EXPECT_EQ(tries, 9u);
  ASSERT_EQ(Sent().size(), 1u);
  Token() = ScriptedToken();

  Answer(Hex("11 22 33 44"), 0x9000);
  EXPECT_EQ(ZQ_ChangeAdminPin(handle_, "OldAdmin", "NewAdmin99", &tries), 0);
  EXPECT_EQ(tries, 9u);
  const Bytes k_old = Md5(AdminBlock("OldAdmin"));
  const Bytes k_new = Md5(AdminBlock("NewAdmin99"));
  const Bytes mac_input = Join({Hex("11 22 33 44 00 00 00 00 84 D4 01 14 17 01 01 00"), k_new,
                                Hex("80 00 00 00 00 00 00 00")});
  ASSERT_EQ(mac_input.size(), 40u);
  uint8_t mac[8];
  ASSERT_EQ(DesMac(mac_input.data(), 40, mac, k_old.data(), 0), 0);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], Hex("00 84 00 00 04"));
  EXPECT_EQ(Sent()[1], Join({Hex("84 D4 01 14 17 01 01 00"), k_new, Bytes(mac, mac + 4)}));
  EXPECT_EQ(Sent()[1].size(), 28u);
}

// Verifying rewrites the key with itself: the key in the command also keys the MAC.
TEST_F(PinCommandsTest, AdminVerifySendsTheKeyThatKeysItsMac) {
  Answer(Hex("A1 B2 C3 D4"), 0x9000);
  uint32_t tries = 9;
  EXPECT_EQ(ZQ_VerifyAdminPin(handle_, "Admin1", &tries), 0);
  const Bytes key = Md5(AdminBlock("Admin1"));
  const Bytes mac_input = Join({Hex("A1 B2 C3 D4 00 00 00 00 84 D4 01 14 17 01 01 00"), key,
                                Hex("80 00 00 00 00 00 00 00")});
  uint8_t mac[8];
  ASSERT_EQ(DesMac(mac_input.data(), 40, mac, key.data(), 0), 0);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1], Join({Hex("84 D4 01 14 17 01 01 00"), key, Bytes(mac, mac + 4)}));
}

// A failed GET CHALLENGE is a failure (-1000), not a rejected PIN, and sends nothing further.
TEST_F(PinCommandsTest, AdminStatuses) {
  struct Case {
    uint16_t challenge_status;
    uint16_t status;
    int32_t result;
    uint32_t tries;
  } cases[] = {
      {0x9000, 0x9000, 0, 9},     {0x9000, 0x63C3, 3, 3},
      {0x9000, 0x63C1, 1, 1},     {0x9000, 0x63C0, -1, 0},
      {0x9000, 0x6983, -1, 0},    {0x9000, 0x9303, -1, 0},
      {0x9000, 0x6A80, -1000, 9}, {0x9000, kExchangeFails, -1000, 9},
      {0x6D00, 0x9000, -1000, 9}, {kExchangeFails, 0x9000, -1000, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.challenge_status << " " << c.status);
    for (int verify = 0; verify < 2; ++verify) {
      Token() = ScriptedToken();
      Answer(Hex("01 02 03 04"), c.challenge_status);
      Answer({}, c.status);
      uint32_t tries = 9;
      EXPECT_EQ(verify ? ZQ_VerifyAdminPin(handle_, "Admin1", &tries)
                       : ZQ_ChangeAdminPin(handle_, "Admin1", "Admin2", &tries),
                c.result);
      EXPECT_EQ(tries, c.tries);
      EXPECT_EQ(Sent().size(), c.challenge_status == 0x9000 ? 2u : 1u);
    }
  }
}

// ZQ_UnblockPin

// RELOAD PIN with the new user PIN's CardPin under the AdminPinKey of the administrator PIN.
TEST_F(PinCommandsTest, UnblockSendsTheReloadOfTheNewPin) {
  uint32_t tries = 0;
  EXPECT_EQ(ZQ_UnblockPin(handle_, "AdminPin", "NewUser1", &tries), 0);
  ASSERT_EQ(Sent().size(), 1u);
  const Bytes sent = Sent()[0];

  Token() = ScriptedToken();
  const Bytes card_pin = CardPin("NewUser1");
  const Bytes key = Md5(AdminBlock("AdminPin"));
  ASSERT_EQ(ZQ_ReloadPin(handle_, card_pin.data(), key.data()), 0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(sent, Sent()[0]);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 11), Concat(Hex("80 5E 00 00 0A"), card_pin));
}

TEST_F(PinCommandsTest, UnblockResults) {
  struct Case {
    uint16_t status;
    uint32_t preset;
    int32_t result;
    uint32_t tries;
  } cases[] = {
      {0x9000, 7, 0, 7},
      {0x63C2, 7, -1, 2},
      {0x63C0, 7, -1, 0},
      {0x6983, 7, -1, 0},
      {0x6A80, 7, -1000, 7},
      {0x6A80, 0, -1000, 0},
      {kExchangeFails, 7, -1000, 7},
  };
  ASSERT_NO_FATAL_FAILURE(map_.Make("previous"));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    Token() = ScriptedToken();
    Answer({}, c.status);
    uint32_t tries = c.preset;
    EXPECT_EQ(ZQ_UnblockPin(handle_, "AdminPin", "NewUser1", &tries), c.result);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(map_.Pin(), "previous");
  }
}

TEST_F(PinCommandsTest, NullArgumentsSendNothing) {
  uint32_t tries = 5;
  EXPECT_EQ(ZQ_VerifyUserPin(handle_, nullptr), -1000);
  EXPECT_EQ(ZQ_ChangeUserPin(handle_, 4, nullptr), -1000);
  EXPECT_EQ(ChangePin_User(handle_, nullptr, "123456", &tries), -1000);
  EXPECT_EQ(ChangePin_User(handle_, "123456", nullptr, &tries), -1000);
  EXPECT_EQ(ChangePin_User(handle_, "123456", "654321", nullptr), -1000);
  EXPECT_EQ(ZQ_ChangeAdminPin(handle_, nullptr, "123456", &tries), -1000);
  EXPECT_EQ(ZQ_ChangeAdminPin(handle_, "123456", nullptr, &tries), -1000);
  EXPECT_EQ(ZQ_VerifyAdminPin(handle_, "123456", nullptr), -1000);
  EXPECT_EQ(ZQ_UnblockPin(handle_, nullptr, "123456", &tries), -1000);
  EXPECT_EQ(ZQ_UnblockPin(handle_, "123456", nullptr, &tries), -1000);
  EXPECT_EQ(tries, 5u);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
