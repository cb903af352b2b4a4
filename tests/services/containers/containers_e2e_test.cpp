// The container exports end to end on simulated tokens: the slots of the application record, the
// container directories, names, listing, types, the create rights and handles that outlive what
// they named.
#include <gtest/gtest.h>

#include <cstring>

#include "container_fixture.h"
#include "services/pins/access_state.h"
#include "services/containers/con_handle.h"

namespace {

// ---- Both kinds of token.

using ContainerKindTest = ContainerTest;
INSTANTIATE_TEST_SUITE_P(Kinds, ContainerKindTest, ::testing::Values(true, false), KindName);

// Building a container directory needs the configured key: a token that refuses it gets four
// places in every application and can fill none of them.
TEST_P(ContainerKindTest, TwoPlacesWhereTheKeyIsTakenNoneFilledWhereItIsRefused) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER con = nullptr;
  if (!Accepting()) {
    ASSERT_EQ(AppInfoLength(1), 620u);
    const auto sent = Sent([&] { EXPECT_EQ(SKF_CreateContainer(app, Text("A"), &con), SAR_FAIL); });
    EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
    EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
    EXPECT_EQ(con, nullptr);
    EXPECT_TRUE(ConNames(app).empty());
    SKF_CloseApplication(app);
    return;
  }
  ASSERT_EQ(AppInfoLength(1), 324u);
  const auto sent = Sent([&] { con = NewContainer(app, "A"); });
  // The directory and its two 2048-byte certificate files, after the external authentication.
  std::vector<std::string> creates;
  for (const std::string &c : sent) {
    if (StartsWith(c, "80E0")) creates.push_back(c);
  }
  const std::string nine_zeros(18, '0');
  EXPECT_EQ(creates, (std::vector<std::string>{"80E000010DDF111C0000000000000100000F",
                                               "80E000030DEF010800" + nine_zeros,
                                               "80E000030DEF020800" + nine_zeros}));
  EXPECT_EQ(ConFidOf(con), 0xDF11u);
  HCONTAINER second = NewContainer(app, "B");
  EXPECT_EQ(ConFidOf(second), 0xDF12u);
  HCONTAINER third = reinterpret_cast<HCONTAINER>(0x55);
  EXPECT_EQ(SKF_CreateContainer(app, Text("C"), &third), SAR_FAIL);
  EXPECT_EQ(third, reinterpret_cast<HCONTAINER>(0x55));
  EXPECT_EQ(ConNames(app), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(AppInfoLength(1), 324u);
  for (HCONTAINER h : {con, second}) EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  SKF_CloseApplication(app);
}

// ---- Tokens that take the configured key: containers can be built.

using ContainerLifeTest = ContainerTest;
INSTANTIATE_TEST_SUITE_P(Accepting, ContainerLifeTest, ::testing::Values(true), KindName);

TEST_P(ContainerLifeTest, AFourPlaceApplicationHoldsFourContainers) {
  HAPPLICATION app = FourSlotApp();
  std::vector<std::string> names;
  for (uint32_t k = 0; k < 4; ++k) {
    names.push_back("C" + std::to_string(k));
    HCONTAINER con = NewContainer(app, names.back());
    EXPECT_EQ(ConFidOf(con), 0xDF11u + k);
    SKF_CloseContainer(con);
  }
  HCONTAINER fifth = nullptr;
  EXPECT_EQ(SKF_CreateContainer(app, Text("C4"), &fifth), SAR_FAIL);
  EXPECT_EQ(ConNames(app), names);
  EXPECT_EQ(AppInfoLength(1), 620u);
  SKF_CloseApplication(app);
}

TEST_P(ContainerLifeTest, ContainersOfTheSecondApplicationLieUnderItsDirectory) {
  HAPPLICATION first = LoggedInApp("First");
  HAPPLICATION second = LoggedInApp("Second");
  HCONTAINER con = NewContainer(second, "S");
  EXPECT_EQ(ConFidOf(con), 0xDF21u);
  EXPECT_EQ(SlotName(ReadSlot(2, 0)), "S");
  EXPECT_TRUE(ConNames(first).empty());
  HCONTAINER opened = nullptr;
  EXPECT_EQ(SKF_OpenContainer(first, Text("S"), &opened), SAR_FAIL);
  for (HAPPLICATION h : {first, second}) SKF_CloseApplication(h);
  SKF_CloseContainer(con);
}

TEST_P(ContainerLifeTest, NamesOfOneToSixtyFourCharactersAreTaken) {
  HAPPLICATION app = LoggedInApp();
  const std::string longest(64, 'n');
  HCONTAINER con = NewContainer(app, longest);
  EXPECT_EQ(SlotName(ReadSlot(1, 0)), longest);
  EXPECT_EQ(ConNames(app), std::vector<std::string>{longest});
  SKF_CloseContainer(con);
  ASSERT_EQ(SKF_OpenContainer(app, Text(longest), &con), SAR_OK);
  SKF_CloseContainer(con);

  const std::string too_long(65, 'n');
  const auto sent = Sent([&] {
    for (const std::string &bad : {too_long, std::string()}) {
      HCONTAINER none = nullptr;
      EXPECT_EQ(SKF_CreateContainer(app, Text(bad), &none), SAR_NAMELENERR);
      EXPECT_EQ(SKF_OpenContainer(app, Text(bad), &none), SAR_NAMELENERR);
      EXPECT_EQ(SKF_DeleteContainer(app, Text(bad)), SAR_NAMELENERR);
      EXPECT_EQ(none, nullptr);
    }
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(SKF_DeleteContainer(app, Text(longest)), SAR_OK);
  SKF_CloseApplication(app);
}

TEST_P(ContainerLifeTest, ArgumentsAndHandlesAreCheckedBeforeAnythingIsSent) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER con = NewContainer(app, "A");
  ULONG size = 0;
  ULONG type = 0;
  HCONTAINER out = nullptr;
  int not_a_handle = 0;
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_CreateContainer(app, nullptr, &out), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CreateContainer(app, Text("B"), nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CreateContainer(nullptr, Text("B"), &out), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CreateContainer(&not_a_handle, Text("B"), &out), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CreateContainer(con, Text("B"), &out), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DeleteContainer(nullptr, Text("A")), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DeleteContainer(app, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_OpenContainer(nullptr, Text("A"), &out), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_OpenContainer(app, nullptr, &out), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_OpenContainer(app, Text("A"), nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_EnumContainer(nullptr, nullptr, &size), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EnumContainer(app, nullptr, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GetContianerType(nullptr, &type), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GetContianerType(app, &type), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GetContianerType(con, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GetContainerType(con, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GetContianerProperty(nullptr, &type), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GetContianerProperty(con, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CloseContainer(nullptr), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseContainer(app), SAR_INVALIDHANDLEERR);
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SKF_CloseContainer(con), SAR_OK);
  SKF_CloseApplication(app);
}

TEST_P(ContainerLifeTest, ANameIsTakenOnceEvenBehindAFreeSlot) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER a = NewContainer(app, "A");
  HCONTAINER b = NewContainer(app, "B");
  ASSERT_EQ(SKF_DeleteContainer(app, Text("A")), SAR_OK);
  HCONTAINER again = nullptr;
  const auto sent =
      Sent([&] { EXPECT_EQ(SKF_CreateContainer(app, Text("B"), &again), SAR_FILE_ALREADY_EXIST); });
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(again, nullptr);
  // Names are compared byte for byte.
  HCONTAINER lower = NewContainer(app, "b");
  EXPECT_EQ(ConFidOf(lower), 0xDF11u);
  EXPECT_EQ(ConNames(app), (std::vector<std::string>{"b", "B"}));
  EXPECT_EQ(SKF_DeleteContainer(app, Text("A")), SAR_FAIL);
  for (HCONTAINER h : {a, b, lower}) SKF_CloseContainer(h);
  SKF_CloseApplication(app);
}

// Deleting clears the slot and leaves the directory; the next container in the slot wipes it.
TEST_P(ContainerLifeTest, ADeletedSlotIsTakenAgainWithItsDirectoryWiped) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER a = NewContainer(app, "A");
  BYTE cert[3] = {1, 2, 3};
  ASSERT_EQ(SKF_ImportCertificate(a, TRUE, cert, sizeof cert), SAR_OK);
  ASSERT_EQ(SKF_DeleteContainer(app, Text("A")), SAR_OK);
  EXPECT_EQ(ReadSlot(1, 0), Bytes(148, 0));
  EXPECT_TRUE(ConNames(app).empty());

  HCONTAINER c = nullptr;
  const auto sent = Sent([&] { c = NewContainer(app, "C"); });
  EXPECT_EQ(ConFidOf(c), 0xDF11u);
  EXPECT_EQ(CountPrefix(sent, "BFCE000000"), 1u);
  EXPECT_EQ(CountPrefix(sent, "80E000010D"), 0u);
  EXPECT_EQ(CountPrefix(sent, "0082"), 2u);
  ULONG len = 0;
  EXPECT_EQ(SKF_ExportCertificate(c, TRUE, nullptr, &len), SAR_FAIL);
  for (HCONTAINER h : {a, c}) SKF_CloseContainer(h);
  SKF_CloseApplication(app);
}

TEST_P(ContainerLifeTest, OpeningFindsTheSlotAndClosingEndsTheHandle) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER a = NewContainer(app, "A");
  HCONTAINER b = NewContainer(app, "B");
  HCONTAINER opened = nullptr;
  // Opening needs no PIN.
  SKF_ClearSecureState(app);
  const auto sent = Sent([&] { ASSERT_EQ(SKF_OpenContainer(app, Text("B"), &opened), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  EXPECT_EQ(ConFidOf(opened), 0xDF12u);
  EXPECT_NE(opened, b);
  HCONTAINER none = nullptr;
  EXPECT_EQ(SKF_OpenContainer(app, Text("Z"), &none), SAR_FAIL);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(SKF_CloseContainer(opened), SAR_OK);
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContianerType(opened, &type), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseContainer(opened), SAR_INVALIDHANDLEERR);
  // The other handle of the same container lives on.
  EXPECT_EQ(TypeOf(b), 0u);
  for (HCONTAINER h : {a, b}) SKF_CloseContainer(h);
  SKF_CloseApplication(app);
}

// The size query answers the list length plus one; a list is copied only whole.
TEST_P(ContainerLifeTest, TheListFollowsTheNameListRules) {
  HAPPLICATION app = FourSlotApp();
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumContainer(app, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 2u);
  char list[16];
  memset(list, 'x', sizeof list);
  size = 1;
  ASSERT_EQ(SKF_EnumContainer(app, list, &size), SAR_OK);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(list[0], '\0');

  HCONTAINER cons[3] = {NewContainer(app, "a"), NewContainer(app, "bc"), NewContainer(app, "d")};
  ASSERT_EQ(SKF_DeleteContainer(app, Text("a")), SAR_OK);
  // "bc\0d\0\0": t = 5 in slots 1 and 2, behind the free slot 0.
  ASSERT_EQ(SKF_EnumContainer(app, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 7u);
  memset(list, 'x', sizeof list);
  size = 5;
  EXPECT_EQ(SKF_EnumContainer(app, list, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(list[0], 'x');
  size = 6;
  ASSERT_EQ(SKF_EnumContainer(app, list, &size), SAR_OK);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(memcmp(list, "bc\0d\0\0x", 7), 0);
  for (HCONTAINER h : cons) SKF_CloseContainer(h);
  SKF_CloseApplication(app);
}

// A stored name that fills its field without a NUL is listed within the field, never past it.
TEST_P(ContainerLifeTest, AStoredNameIsMeasuredWithinItsField) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER con = NewContainer(app, std::string(64, 'n'));
  // The NUL after the 64th character becomes a 65th character; the reserved bytes stay zero.
  WriteSlotField(1, 0, static_cast<SlotField>(kConNameAt + 64), 'm');
  const std::string full = std::string(64, 'n') + "m";
  EXPECT_EQ(SlotName(ReadSlot(1, 0)), full);
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumContainer(app, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 65u + 1 + 2);
  EXPECT_EQ(ConNames(app), std::vector<std::string>{full});
  SKF_CloseContainer(con);
  SKF_CloseApplication(app);
}

// A record of eight slots, each name filling its field: the list holds every name whole.
TEST_P(ContainerLifeTest, EightFullFieldNamesAreListedWhole) {
  HAPPLICATION app = LoggedInApp();
  Bytes record(28 + 148 * 8, 0);  // the PIN counters and eight slots: 1212 bytes
  std::vector<std::string> names;
  for (uint32_t k = 0; k < 8; ++k) {
    names.emplace_back(65, static_cast<char>('a' + k));
    memcpy(record.data() + 28 + 148 * k + kConNameAt, names.back().data(), 65);
  }
  StoreAppRecord(1, record);
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumContainer(app, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 8 * (65u + 1) + 2);
  EXPECT_EQ(ConNames(app), names);
  SKF_CloseApplication(app);
}

struct TypeCase {
  const char *what;
  uint32_t key_type, enc_key, sign_key;
  bool enc_cert, sign_cert;
  ULONG type, property;
};

// The type needs a key pair with its certificate for one usage; the property reads the key type
// alone.
TEST_P(ContainerLifeTest, TypeAndPropertyFollowKeyTypeAndFlags) {
  const TypeCase cases[] = {
      {"new", 0, 0, 0, false, false, 0, 0},
      {"rsa pair without certificate", 1, 1, 1, false, false, 0, 1},
      {"rsa-2048 signature pair and certificate", 2, 0, 1, false, true, 1, 1},
      {"sm2 signature pair and certificate", 3, 0, 1, false, true, 2, 2},
      {"sm2 exchange pair and certificate", 3, 1, 0, true, false, 2, 2},
      {"sm2 certificates without pairs", 3, 0, 0, true, true, 0, 2},
      {"exchange pair with signature certificate", 3, 1, 0, false, true, 0, 2},
      {"certificate and pair but no key type", 0, 1, 1, true, true, 0, 0},
      {"unknown key type", 7, 1, 0, true, false, 2, 2},
  };
  HAPPLICATION app = LoggedInApp();
  BYTE cert[1] = {0x30};
  for (const TypeCase &c : cases) {
    SCOPED_TRACE(c.what);
    HCONTAINER con = NewContainer(app, "T");
    WriteSlotField(1, 0, kKeyType, c.key_type);
    WriteSlotField(1, 0, kEncKeyPresent, c.enc_key);
    WriteSlotField(1, 0, kSignKeyPresent, c.sign_key);
    if (c.enc_cert) {
      EXPECT_EQ(SKF_ImportCertificate(con, FALSE, cert, 1), SAR_OK);
    }
    if (c.sign_cert) {
      EXPECT_EQ(SKF_ImportCertificate(con, TRUE, cert, 1), SAR_OK);
    }
    EXPECT_EQ(TypeOf(con), c.type);
    EXPECT_EQ(PropertyOf(con), c.property);
    SKF_CloseContainer(con);
    ASSERT_EQ(SKF_DeleteContainer(app, Text("T")), SAR_OK);
  }
  SKF_CloseApplication(app);
}

// A free slot may still carry flags (written by another library, or left by a failed step): a
// container made there starts with none of them.
TEST_P(ContainerLifeTest, AContainerIsMadeInAZeroedSlot) {
  HAPPLICATION app = LoggedInApp();
  for (SlotField f :
       {kKeyType, kEncCertPresent, kEncKeyPresent, kSignCertPresent, kSignKeyPresent}) {
    WriteSlotField(1, 0, f, f == kKeyType ? 3 : 1);
  }
  HCONTAINER con = NewContainer(app, "Fresh");
  Bytes expected(148, 0);
  memcpy(expected.data() + kConNameAt, "Fresh", 5);
  EXPECT_EQ(ReadSlot(1, 0), expected);
  EXPECT_EQ(TypeOf(con), 0u);
  EXPECT_EQ(PropertyOf(con), 0u);
  ULONG len = 0;
  EXPECT_EQ(SKF_ExportCertificate(con, FALSE, nullptr, &len), SAR_FAIL);
  SKF_CloseContainer(con);
  SKF_CloseApplication(app);
}

// ---- The create rights.

using ContainerRightsTest = ContainerTest;
INSTANTIATE_TEST_SUITE_P(Accepting, ContainerRightsTest, ::testing::Values(true), KindName);

TEST_P(ContainerRightsTest, UserRightsAskForTheCachedUserPin) {
  HAPPLICATION app = AppWithRights("App", SECURE_USER_ACCOUNT);
  HCONTAINER con = nullptr;
  auto sent =
      Sent([&] { EXPECT_EQ(SKF_CreateContainer(app, Text("A"), &con), SAR_USER_NOT_LOGGED_IN); });
  // Nothing beyond the device directory and the application's directory.
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00A4020002EF01"), 1u);
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(con, nullptr);

  ULONG tries = 0;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  sent = Sent([&] { con = NewContainer(app, "A"); });
  EXPECT_EQ(CountPrefix(sent, "0020"), 1u);
  // The administrator PIN does not stand in for the user PIN.
  SKF_ClearSecureState(app);
  ASSERT_EQ(SKF_VerifyPIN(app, ADMIN_TYPE, Text(kAdminPin), &tries), SAR_OK);
  EXPECT_EQ(SKF_DeleteContainer(app, Text("A")), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(ConNames(app), std::vector<std::string>{"A"});
  SKF_CloseContainer(con);
  SKF_CloseApplication(app);
}

TEST_P(ContainerRightsTest, AdministratorRightsAskForTheCachedAdministratorPin) {
  HAPPLICATION app = AppWithRights("App", SECURE_ADM_ACCOUNT);
  ULONG tries = 0;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  HCONTAINER con = nullptr;
  EXPECT_EQ(SKF_CreateContainer(app, Text("A"), &con), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(SKF_VerifyPIN(app, ADMIN_TYPE, Text(kAdminPin), &tries), SAR_OK);
  const auto sent = Sent([&] { con = NewContainer(app, "A"); });
  // The administrator PIN is proved by the MAC-protected rewrite of its own key.
  EXPECT_EQ(CountPrefix(sent, "84D4"), 1u);
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  EXPECT_EQ(SKF_DeleteContainer(app, Text("A")), SAR_OK);
  EXPECT_EQ(Info(app, ADMIN_TYPE).remain, kAdminTries);
  SKF_CloseContainer(con);
  SKF_CloseApplication(app);
}

TEST_P(ContainerRightsTest, OtherRightsAskForNoPin) {
  for (ULONG rights : {ULONG{SECURE_ANYONE_ACCOUNT}, ULONG{SECURE_NEVER_ACCOUNT}, ULONG{0x11}}) {
    SCOPED_TRACE(rights);
    const std::string name = "App" + std::to_string(rights);
    HAPPLICATION app = AppWithRights(name, rights);
    HCONTAINER con = nullptr;
    const auto sent = Sent([&] { con = NewContainer(app, "A"); });
    EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
    EXPECT_EQ(CountPrefix(sent, "84D4"), 0u);
    EXPECT_EQ(SKF_DeleteContainer(app, Text("A")), SAR_OK);
    SKF_CloseContainer(con);
    SKF_CloseApplication(app);
    ASSERT_EQ(SKF_DeleteApplication(dev_, Text(name)), SAR_OK);
  }
}

struct StaleCase {
  const char *what;
  ULONG rights;
  ULONG pin_type;
  const char *pin;
  const char *command;  // the command that proves the PIN
};

// A cached PIN that the token rejects is dropped from the cache after the first rejection, so
// later calls do not spend the remaining tries on it.
TEST_P(ContainerRightsTest, ARejectedCachedPinIsDroppedAfterOneTry) {
  const StaleCase cases[] = {
      {"user", SECURE_USER_ACCOUNT, USER_TYPE, kUserPin, "0020"},
      {"administrator", SECURE_ADM_ACCOUNT, ADMIN_TYPE, kAdminPin, "84D4"},
  };
  for (const StaleCase &c : cases) {
    SCOPED_TRACE(c.what);
    HAPPLICATION app = AppWithRights(std::string("App") + c.what, c.rights);
    ULONG tries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, c.pin_type, Text(c.pin), &tries), SAR_OK);
    HCONTAINER con = nullptr;
    const uint32_t at =
        Position(c.command, [&] { EXPECT_EQ(SKF_DeleteContainer(app, Text("None")), SAR_FAIL); });
    FailCommand(at, "63C2");
    auto sent = Sent([&] { EXPECT_EQ(SKF_DeleteContainer(app, Text("None")), SAR_PIN_INCORRECT); });
    EXPECT_EQ(CountPrefix(sent, c.command), 1u);
    EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
    sent = Sent([&] {
      EXPECT_EQ(SKF_CreateContainer(app, Text("A"), &con), SAR_USER_NOT_LOGGED_IN);
      EXPECT_EQ(SKF_DeleteContainer(app, Text("None")), SAR_USER_NOT_LOGGED_IN);
    });
    EXPECT_EQ(CountPrefix(sent, c.command), 0u);
    EXPECT_EQ(con, nullptr);
    // Logging in again fills the slot, and creation works.
    ASSERT_EQ(SKF_VerifyPIN(app, c.pin_type, Text(c.pin), &tries), SAR_OK);
    con = NewContainer(app, "A");
    SKF_CloseContainer(con);
    SKF_CloseApplication(app);
    ASSERT_EQ(SKF_DeleteApplication(dev_, Text(std::string("App") + c.what)), SAR_OK);
  }
}

// A verification that fails for another reason than the PIN says nothing of the PIN: it stays.
TEST_P(ContainerRightsTest, ATokenFailureKeepsTheCachedPin) {
  HAPPLICATION app = LoggedInApp();
  const uint32_t at =
      Position("0020", [&] { EXPECT_EQ(SKF_DeleteContainer(app, Text("None")), SAR_FAIL); });
  FailCommand(at, "6F00");
  EXPECT_EQ(SKF_DeleteContainer(app, Text("None")), SAR_PIN_INCORRECT);
  HCONTAINER con = NewContainer(app, "A");
  SKF_CloseContainer(con);
  SKF_CloseApplication(app);
}

// ---- Handles that outlive what they named.

using StaleHandleTest = ContainerTest;
INSTANTIATE_TEST_SUITE_P(Accepting, StaleHandleTest, ::testing::Values(true), KindName);

TEST_P(StaleHandleTest, AHandleOfADeletedContainerIsRefused) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER old_con = NewContainer(app, "Old");
  ASSERT_EQ(SKF_DeleteContainer(app, Text("Old")), SAR_OK);
  BYTE cert[4] = {1, 2, 3, 4};
  ULONG value = 0;
  auto refused = [&] {
    EXPECT_EQ(SKF_GetContianerType(old_con, &value), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GetContianerProperty(old_con, &value), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportCertificate(old_con, TRUE, cert, sizeof cert), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ExportCertificate(old_con, TRUE, nullptr, &value), SAR_INVALIDHANDLEERR);
  };
  // Empty slot: no flag is written into it.
  auto sent = Sent(refused);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(ReadSlot(1, 0), Bytes(148, 0));
  // The slot now holds another container.
  HCONTAINER other = NewContainer(app, "Other");
  ASSERT_EQ(ConFidOf(other), ConFidOf(old_con));
  sent = Sent(refused);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(SKF_ExportCertificate(other, TRUE, nullptr, &value), SAR_FAIL);
  EXPECT_EQ(SKF_ImportCertificate(other, TRUE, cert, sizeof cert), SAR_OK);
  // A container of the same name in the slot is the one the handle names.
  ASSERT_EQ(SKF_DeleteContainer(app, Text("Other")), SAR_OK);
  HCONTAINER again = NewContainer(app, "Old");
  EXPECT_EQ(TypeOf(old_con), 0u);
  for (HCONTAINER h : {old_con, other, again}) SKF_CloseContainer(h);
  SKF_CloseApplication(app);
}

// The handles of a deleted application reach nothing in the directory it left, with or without
// a PIN.
TEST_P(StaleHandleTest, HandlesOfADeletedApplicationAreRefused) {
  HAPPLICATION app = AppWithRights("Gone", SECURE_ANYONE_ACCOUNT);
  HCONTAINER con = NewContainer(app, "A");
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("Gone")), SAR_OK);
  HCONTAINER out = nullptr;
  ULONG value = 0;
  BYTE cert[2] = {5, 6};
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_CreateContainer(app, Text("B"), &out), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_DeleteContainer(app, Text("A")), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_OpenContainer(app, Text("A"), &out), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_EnumContainer(app, nullptr, &value), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_GetContianerType(con, &value), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_ImportCertificate(con, FALSE, cert, sizeof cert), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_ExportCertificate(con, FALSE, nullptr, &value), SAR_APPLICATION_NOT_EXISTS);
  });
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00A4010002AD01"), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SlotName(ReadSlot(1, 0)), "A");
  SKF_CloseContainer(con);
  SKF_CloseApplication(app);
}

// A container handle belongs to its application: an application that took the deleted one's entry
// is not reached through it, even where a container of the same name lies in the same slot.
TEST_P(StaleHandleTest, AContainerHandleOfAReplacedApplicationIsRefused) {
  HAPPLICATION old_app = AppWithRights("Old", SECURE_ANYONE_ACCOUNT);
  HCONTAINER old_con = NewContainer(old_app, "c");
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("Old")), SAR_OK);
  HAPPLICATION new_app = AppWithRights("New", SECURE_ANYONE_ACCOUNT);
  HCONTAINER new_con = NewContainer(new_app, "c");
  ASSERT_EQ(ConFidOf(new_con), ConFidOf(old_con));
  ULONG value = 0;
  BYTE cert[3] = {7, 8, 9};
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_GetContianerType(old_con, &value), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_GetContianerProperty(old_con, &value), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_ImportCertificate(old_con, TRUE, cert, sizeof cert), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_ExportCertificate(old_con, TRUE, nullptr, &value), SAR_APPLICATION_NOT_EXISTS);
  });
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  // The new application's own handle still works on the container.
  EXPECT_EQ(SKF_ExportCertificate(new_con, TRUE, nullptr, &value), SAR_FAIL);
  EXPECT_EQ(SKF_ImportCertificate(new_con, TRUE, cert, sizeof cert), SAR_OK);
  EXPECT_EQ(TypeOf(new_con), 0u);
  for (HCONTAINER h : {old_con, new_con}) SKF_CloseContainer(h);
  SKF_CloseApplication(old_app);
  SKF_CloseApplication(new_app);
}

// A ConFid whose slot lies past the application record is refused before it indexes the record.
TEST_P(StaleHandleTest, ASlotPastTheRecordIsRefused) {
  HAPPLICATION app = LoggedInApp();
  HCONTAINER a = NewContainer(app, "A");
  HCONTAINER past = ConHandle_Make(0xDF13, dev_, "App", "A");
  ASSERT_NE(past, nullptr);
  ULONG value = 0;
  BYTE cert[1] = {7};
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_GetContianerType(past, &value), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ImportCertificate(past, TRUE, cert, 1), SAR_INVALIDHANDLEERR);
  });
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  for (HCONTAINER h : {a, past}) SKF_CloseContainer(h);
  SKF_CloseApplication(app);
}

}  // namespace
