// The application exports end to end on simulated tokens of both kinds: the device directory's
// eight entries, the application directories behind them and the handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "app_fixture.h"
#include "services/pins/access_state.h"
#include "services/applications/app_handle.h"
#include "services/pins/shared_maps.h"
#include "zerb_settings.h"

namespace {

using ApplicationTest = AppTokenTest;
// Each test runs once per parameter value. Where the two kinds of token answer differently, the
// test picks its expectation with Accepting().
INSTANTIATE_TEST_SUITE_P(Kinds, ApplicationTest, ::testing::Values(true, false), KindName);

uint32_t AppFidOf(HAPPLICATION app) {
  AppHandle record = {};
  EXPECT_TRUE(Handle_Get(app, &record));
  return record.AppFid;
}

TEST_P(ApplicationTest, TheRecordHasTwoContainerPlacesOnlyWhenTheConfiguredKeyIsTaken) {
  HAPPLICATION app = MakeApp();
  EXPECT_EQ(AppFidOf(app), 0xAD01u);
  // The record is 324 bytes on one kind and 620 on the other, 296 more, for an application made
  // with the same arguments.
  EXPECT_EQ(AppInfoLength(1), Accepting() ? 324u : 620u);
  const PinInfo admin = Info(app, ADMIN_TYPE);
  EXPECT_EQ(admin.max, kAdminTries);
  EXPECT_EQ(admin.remain, kAdminTries);
  EXPECT_EQ(admin.is_default, TRUE);
  EXPECT_EQ(AppNames(), std::vector<std::string>{"App"});
  SKF_CloseApplication(app);
}

TEST_P(ApplicationTest, EightApplicationsFillTheDirectory) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    HAPPLICATION app = nullptr;
    names.push_back("App" + std::to_string(i));
    ASSERT_EQ(NewApp(names.back(), &app), SAR_OK) << i;
    // The directory file's id follows the entry: App0 gets 0xAD01 and App7 gets 0xAD08. Closing
    // each handle straight away does not free the entry, so the ninth creation still finds the
    // directory full.
    EXPECT_EQ(AppFidOf(app), 0xAD01u + i);
    SKF_CloseApplication(app);
  }
  // A marker that is never used as a handle. A refused creation must leave the caller's variable
  // as it was, which a null start value could not tell from a variable that was reset.
  HAPPLICATION ninth = reinterpret_cast<HAPPLICATION>(0x77);
  EXPECT_EQ(NewApp("Ninth", &ninth), SAR_NO_ROOM);
  EXPECT_EQ(ninth, reinterpret_cast<HAPPLICATION>(0x77));
  EXPECT_EQ(AppNames(), names);
}

TEST_P(ApplicationTest, ANameIsTakenOnceEvenBehindAFreeEntry) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  HAPPLICATION a = nullptr, b = nullptr, small_b = nullptr, again = nullptr;
  ASSERT_EQ(NewApp("A", &a), SAR_OK);
  ASSERT_EQ(NewApp("B", &b), SAR_OK);
  // Names are compared byte for byte.
  ASSERT_EQ(NewApp("b", &small_b), SAR_OK);
  // This frees entry 0 while B stays in entry 1. A search that stopped at the first free entry
  // would miss B and create a second application of that name.
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("A")), SAR_OK);
  const auto sent = Sent([&] { EXPECT_EQ(NewApp("B", &again), SAR_APPLICATION_EXISTS); });
  EXPECT_EQ(again, nullptr);
  // The refusal may read the directory, but it must neither create a file (80E0) nor update one
  // (00D6).
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(AppNames(), (std::vector<std::string>{"B", "b"}));
  for (HAPPLICATION h : {a, b, small_b}) SKF_CloseApplication(h);
}

// A deleted application leaves its directory; the next creation in its entry wipes it, which
// needs the configured key.
TEST_P(ApplicationTest, ADeletedEntryIsTakenAgainWithItsDirectoryWiped) {
  // The handle is kept open across the deletion and closed only at the end of either branch, so
  // the new application is made while a handle to the old one still exists.
  HAPPLICATION old_app = MakeApp("Old");
  ULONG tries = 0;
  ASSERT_EQ(SKF_VerifyPIN(old_app, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("Old")), SAR_OK);
  EXPECT_TRUE(AppNames().empty());

  HAPPLICATION fresh = nullptr;
  std::vector<std::string> sent = Sent([&] {
    // The PINs and both retry counts differ from Old's, and 5 and 6 differ from each other, so
    // values left over from Old or swapped between the two roles show up below.
    EXPECT_EQ(NewApp("Fresh", &fresh, "admin-new", "user-new", 5, 6),
              Accepting() ? SAR_OK : SAR_FAIL);
  });
  if (!Accepting()) {
    // On this kind the creation fails without a wipe command having been sent, and no half-made
    // application appears in the list.
    EXPECT_EQ(CountPrefix(sent, "BFCE"), 0u);
    EXPECT_TRUE(AppNames().empty());
    SKF_CloseApplication(old_app);
    return;
  }
  EXPECT_EQ(CountPrefix(sent, "BFCE000000"), 1u);
  // Fresh has entry 0 again, hence the same file id that Old had.
  EXPECT_EQ(AppFidOf(fresh), 0xAD01u);
  EXPECT_EQ(AppNames(), std::vector<std::string>{"Fresh"});
  EXPECT_EQ(Info(fresh, USER_TYPE).max, 6u);
  // Old's user PIN is tried first: it must be wrong for Fresh, which shows that the PIN was
  // replaced along with the directory.
  EXPECT_EQ(SKF_VerifyPIN(fresh, USER_TYPE, Text(kUserPin), &tries), SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF_VerifyPIN(fresh, USER_TYPE, Text("user-new"), &tries), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(fresh, ADMIN_TYPE, Text("admin-new"), &tries), SAR_OK);
  for (HAPPLICATION h : {old_app, fresh}) SKF_CloseApplication(h);
}

// The key information that another component keeps in KeyInfoMap is invalidated by a creation
// and by a deletion, and left alone by a refused one.
TEST_P(ApplicationTest, CreationAndDeletionInvalidateTheKeyInformation) {
  // O_EXCL makes the test stop if the object already exists, so it neither overwrites nor later
  // unlinks a map that something else made.
  const int fd = shm_open(kKeyInfoMapName, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << "remove /dev/shm" << kKeyInfoMapName;
  const Bytes filled(kKeyInfoMapLen, 0x55);
  auto fill = [&] { return pwrite(fd, filled.data(), filled.size(), 0) == ssize_t(filled.size()); };
  // A short or failed read gives an empty buffer, which equals neither the filled nor the invalid
  // pattern, so the comparisons below fail instead of passing by accident.
  auto content = [&] {
    Bytes bytes(kKeyInfoMapLen);
    return pread(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()) ? bytes : Bytes();
  };
  // The invalidated form: eight bytes of 0xFF, then zeros to the end of the map.
  Bytes invalid(kKeyInfoMapLen, 0);
  memset(invalid.data(), 0xFF, 8);
  HAPPLICATION app = nullptr;
  HAPPLICATION again = nullptr;
  // From here to shm_unlink results are only collected, not asserted. A fatal assertion would
  // return early and leave the object behind, and the O_EXCL open of the next run would then fail.
  // The new object is empty until ftruncate gives it its size.
  const bool ready = ftruncate(fd, kKeyInfoMapLen) == 0 && fill() && DevAuth() == SAR_OK;
  const ULONG created = ready ? NewApp("App", &app) : SAR_FAIL;
  const Bytes after_create = content();
  // Puts the 0x55 pattern back, so that the refused creation is seen to leave it alone and the
  // deletion is seen to invalidate it afresh.
  const bool refilled = fill();
  const ULONG refused = NewApp("App", &again);
  const Bytes after_refusal = content();
  const ULONG deleted = SKF_DeleteApplication(dev_, Text("App"));
  const Bytes after_delete = content();
  close(fd);
  shm_unlink(kKeyInfoMapName);
  ASSERT_TRUE(ready && refilled);
  EXPECT_EQ(created, SAR_OK);
  EXPECT_TRUE(after_create == invalid);
  EXPECT_EQ(refused, SAR_APPLICATION_EXISTS);
  EXPECT_TRUE(after_refusal == filled);
  EXPECT_EQ(deleted, SAR_OK);
  EXPECT_TRUE(after_delete == invalid);
  SKF_CloseApplication(app);
}

TEST_P(ApplicationTest, NamesHaveOneTo32Characters) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  HAPPLICATION app = nullptr;
  const std::string longest(32, 'n');
  // Creation and deletion check the length, and opening checks for null, before any command goes
  // to the token.
  const auto sent = Sent([&] {
    EXPECT_EQ(NewApp(std::string(33, 'n'), &app), SAR_APPLICATION_NAME_INVALID);
    EXPECT_EQ(NewApp("", &app), SAR_APPLICATION_NAME_INVALID);
    EXPECT_EQ(SKF_CreateApplication(dev_, nullptr, Text(kAdminPin), 3, Text(kUserPin), 3, 0, &app),
              SAR_APPLICATION_NAME_INVALID);
    EXPECT_EQ(SKF_DeleteApplication(dev_, Text(std::string(33, 'n'))),
              SAR_APPLICATION_NAME_INVALID);
    EXPECT_EQ(SKF_DeleteApplication(dev_, Text("")), SAR_APPLICATION_NAME_INVALID);
    EXPECT_EQ(SKF_OpenApplication(dev_, nullptr, &app), SAR_APPLICATION_NAME_INVALID);
  });
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(NewApp(longest, &app), SAR_OK);
  EXPECT_EQ(AppNames(), std::vector<std::string>{longest});
  HAPPLICATION opened = nullptr;
  // Opening does not refuse 33 characters as an invalid name, as creation and deletion do; it just
  // finds no match. Neither one character more nor one fewer than the stored 32 may match.
  EXPECT_EQ(SKF_OpenApplication(dev_, Text(longest + "x"), &opened), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(SKF_OpenApplication(dev_, Text(longest.substr(1)), &opened),
            SAR_APPLICATION_NOT_EXISTS);
  ASSERT_EQ(SKF_OpenApplication(dev_, Text(longest), &opened), SAR_OK);
  // Opening makes a handle of its own, even for an application that already has one; both lead to
  // the same directory.
  EXPECT_NE(opened, app);
  EXPECT_EQ(AppFidOf(opened), 0xAD01u);
  for (HAPPLICATION h : {app, opened}) SKF_CloseApplication(h);
}

// One refused creation. Each row of the table spoils a single argument and keeps the others valid,
// so the refusal can only come from that argument; what names the row in a failure message.
struct CreationCase {
  const char *what;
  std::string admin;
  std::string user;
  ULONG admin_tries;
  ULONG user_tries;
  ULONG expected;
};

TEST_P(ApplicationTest, PinsAndRetryCountsAreCheckedBeforeTheToken) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  // This value is refused as a user PIN but accepted as an administrator PIN, as the BuiltIn
  // application below shows.
  const std::string built_in = ZERB_ADMIN_PIN_VALUE;
  const CreationCase cases[] = {
      {"user PIN of 5", kAdminPin, "12345", 3, 3, SAR_INVALIDPARAMERR},
      {"user PIN of 17", kAdminPin, std::string(17, '1'), 3, 3, SAR_INVALIDPARAMERR},
      {"built-in value as user PIN", kAdminPin, built_in, 3, 3, SAR_INVALIDPARAMERR},
      {"admin PIN of 5", "abcde", kUserPin, 3, 3, SAR_INVALIDPARAMERR},
      {"admin PIN of 17", std::string(17, 'a'), kUserPin, 3, 3, SAR_INVALIDPARAMERR},
      {"no admin tries", kAdminPin, kUserPin, 0, 3, SAR_INVALIDPARAMERR},
      {"no user tries", kAdminPin, kUserPin, 3, 0, SAR_INVALIDPARAMERR},
      {"256 admin tries", kAdminPin, kUserPin, 256, 3, SAR_INVALIDPARAMERR},
      {"256 user tries", kAdminPin, kUserPin, 3, 256, SAR_INVALIDPARAMERR},
  };
  for (const CreationCase &c : cases) {
    HAPPLICATION app = nullptr;
    const auto sent = Sent([&] {
      EXPECT_EQ(NewApp("App", &app, c.admin, c.user, c.admin_tries, c.user_tries), c.expected)
          << c.what;
    });
    EXPECT_TRUE(sent.empty()) << c.what;
  }
  HAPPLICATION app = nullptr;
  // The null arguments need direct calls, because NewApp takes the PINs as strings.
  EXPECT_EQ(SKF_CreateApplication(dev_, Text("App"), nullptr, 3, Text(kUserPin), 3, 0, &app),
            SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CreateApplication(dev_, Text("App"), Text(kAdminPin), 3, nullptr, 3, 0, &app),
            SAR_INVALIDPARAMERR);
  EXPECT_EQ(
      SKF_CreateApplication(dev_, Text("App"), Text(kAdminPin), 3, Text(kUserPin), 3, 0, nullptr),
      SAR_INVALIDPARAMERR);

  // The edges that pass: 6 and 16 characters, the built-in administrator value, 1 and 255 tries.
  HAPPLICATION made[3] = {};
  // The limits are crossed over: 1 administrator and 255 user tries here, the reverse in the next
  // creation, so both ends are covered for both roles.
  ASSERT_EQ(NewApp("Six", &made[0], kAdminPin, "123456", 1, 255), SAR_OK);
  ASSERT_EQ(NewApp("Sixteen", &made[1], std::string(16, 'a'), std::string(16, '1'), 255, 1),
            SAR_OK);
  ASSERT_EQ(NewApp("BuiltIn", &made[2], built_in, kUserPin), SAR_OK);
  ULONG tries = 0;
  EXPECT_EQ(Info(made[0], USER_TYPE).max, 255u);
  EXPECT_EQ(SKF_VerifyPIN(made[0], USER_TYPE, Text("123456"), &tries), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(made[1], USER_TYPE, Text(std::string(16, '1')), &tries), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(made[2], ADMIN_TYPE, Text(built_in), &tries), SAR_OK);
  for (HAPPLICATION h : made) SKF_CloseApplication(h);
}

TEST_P(ApplicationTest, CreationAndDeletionNeedTheDeviceAuthentication) {
  HAPPLICATION app = nullptr;
  auto sent = Sent([&] {
    // The device handle is valid here; a missing device authentication gives the same answer as a
    // null handle, again with nothing sent.
    EXPECT_EQ(NewApp("App", &app), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DeleteApplication(dev_, Text("App")), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(
        SKF_CreateApplication(nullptr, Text("App"), Text(kAdminPin), 3, Text(kUserPin), 3, 0, &app),
        SAR_INVALIDHANDLEERR);
  });
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(DevAuth(), SAR_OK);
  ASSERT_EQ(NewApp("App", &app), SAR_OK);
  SKF_CloseApplication(app);

  // A failed authentication, and a new connection, forget it.
  ASSERT_EQ(DevAuth("8765432187654321"), SAR_FAIL);
  // The earlier successful authentication no longer counts once a later attempt has failed.
  EXPECT_EQ(SKF_DeleteApplication(dev_, Text("App")), SAR_INVALIDHANDLEERR);
  ASSERT_EQ(DevAuth(), SAR_OK);
  DEVHANDLE second = nullptr;
  ASSERT_EQ(SKF_ConnectDev(Text(name_), &second), SAR_OK);
  // The second connection takes the authentication away from dev_ too, although dev_ itself was
  // not reconnected.
  sent = Sent([&] { EXPECT_EQ(SKF_DeleteApplication(dev_, Text("App")), SAR_INVALIDHANDLEERR); });
  EXPECT_TRUE(sent.empty());
  SKF_DisConnectDev(second);
  EXPECT_EQ(AppNames(), std::vector<std::string>{"App"});
}

TEST_P(ApplicationTest, TheListAndItsSize) {
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumApplication(dev_, nullptr, &size), SAR_OK);
  // The size query answers one more than the export writes: 2 here, against the single terminating
  // null written below.
  EXPECT_EQ(size, 2u);
  char list[32];
  memset(list, 'x', sizeof list);
  size = sizeof list;
  ASSERT_EQ(SKF_EnumApplication(dev_, list, &size), SAR_OK);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(list[0], '\0');
  EXPECT_EQ(list[1], 'x');

  ASSERT_EQ(DevAuth(), SAR_OK);
  HAPPLICATION a = nullptr, b = nullptr;
  ASSERT_EQ(NewApp("One", &a), SAR_OK);
  ASSERT_EQ(NewApp("Two", &b), SAR_OK);
  ASSERT_EQ(SKF_EnumApplication(dev_, nullptr, &size), SAR_OK);
  // "One" and "Two" with their nulls take 8 bytes and the closing null makes 9; the query adds one
  // and answers 10.
  EXPECT_EQ(size, 10u);
  memset(list, 'x', sizeof list);
  // One byte short of the 9 needed. The refusal changes neither the buffer nor the size, so the
  // caller is not told the required length here.
  size = 8;
  EXPECT_EQ(SKF_EnumApplication(dev_, list, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(list[0], 'x');
  size = 9;
  ASSERT_EQ(SKF_EnumApplication(dev_, list, &size), SAR_OK);
  EXPECT_EQ(size, 9u);
  // The length is passed explicitly because the list holds nulls, at which a plain C string would
  // end.
  EXPECT_EQ(std::string(list, 9), std::string("One\0Two\0\0", 9));
  EXPECT_EQ(SKF_EnumApplication(nullptr, list, &size), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_EnumApplication(dev_, list, nullptr), SAR_INVALIDPARAMERR);
  for (HAPPLICATION h : {a, b}) SKF_CloseApplication(h);
}

TEST_P(ApplicationTest, MissingNamesAreReportedByEachExport) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  HAPPLICATION app = reinterpret_cast<HAPPLICATION>(0x77);
  // Deletion answers a missing name with the general SAR_FAIL, while opening has its own code for
  // it.
  EXPECT_EQ(SKF_DeleteApplication(dev_, Text("None")), SAR_FAIL);
  EXPECT_EQ(SKF_OpenApplication(dev_, Text("None"), &app), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(app, reinterpret_cast<HAPPLICATION>(0x77));
  EXPECT_EQ(SKF_OpenApplication(nullptr, Text("None"), &app), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_OpenApplication(dev_, Text("None"), nullptr), SAR_INVALIDPARAMERR);
}

TEST_P(ApplicationTest, HandlesLiveFromCreationOrOpeningToClosing) {
  HAPPLICATION created = MakeApp();
  HAPPLICATION opened[2] = {};
  ASSERT_EQ(SKF_OpenApplication(dev_, Text("App"), &opened[0]), SAR_OK);
  ASSERT_EQ(SKF_OpenApplication(dev_, Text("App"), &opened[1]), SAR_OK);
  EXPECT_NE(opened[0], opened[1]);
  EXPECT_NE(opened[0], created);
  ASSERT_EQ(SKF_CloseApplication(opened[0]), SAR_OK);
  ULONG tries = 0;
  // Closing one handle ends that value only: opened[1], made for the same application, still
  // verifies the PIN below.
  EXPECT_EQ(SKF_VerifyPIN(opened[0], USER_TYPE, Text(kUserPin), &tries), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseApplication(opened[0]), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseApplication(nullptr), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_VerifyPIN(opened[1], USER_TYPE, Text(kUserPin), &tries), SAR_OK);

  // Deleting the application leaves its handles working on nothing in the directory that stays.
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("App")), SAR_OK);
  ULONG max = 0, remain = 0;
  BOOL is_default = 0;
  // The answer is not SAR_INVALIDHANDLEERR: the handle is still live and must still be closed,
  // which the last line does with SAR_OK.
  EXPECT_EQ(SKF_GetPINInfo(created, USER_TYPE, &max, &remain, &is_default),
            SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(SKF_VerifyPIN(opened[1], USER_TYPE, Text(kUserPin), &tries),
            SAR_APPLICATION_NOT_EXISTS);
  HAPPLICATION gone = nullptr;
  EXPECT_EQ(SKF_OpenApplication(dev_, Text("App"), &gone), SAR_APPLICATION_NOT_EXISTS);
  for (HAPPLICATION h : {created, opened[1]}) EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

}  // namespace
