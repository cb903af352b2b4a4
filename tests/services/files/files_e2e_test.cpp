// The file exports end to end on simulated tokens: the file index with its 20 entries, the data
// EFs, the rights, the entries whose data EF the token keeps, and the sub-directory 0xDFEA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "services/pins/access_state.h"

namespace {

constexpr ULONG kAnyone = SECURE_ANYONE_ACCOUNT;

// A connected, formatted token with application "App" (create rights: the user PIN) and its
// user PIN verified, so that the create rights are met.
class FileTest : public AppTokenTest {
 protected:
  void SetUp() override {
    AppTokenTest::SetUp();
    OpenApp();
  }
  void TearDown() override {
    if (app_ != nullptr) SKF_CloseApplication(app_);
    AppTokenTest::TearDown();
  }
  // A fresh token with these zerb-token options and the application on it.
  void Remake(const std::vector<std::string> &more) {
    SKF_CloseApplication(app_);
    app_ = nullptr;
    SKF_ClearSecureState(nullptr);
    MakeToken("T2", more);
    OpenApp();
  }
  void OpenApp() {
    app_ = MakeApp();
    ULONG tries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
    ClearTrace(name_);
  }

  ULONG CreateF(const std::string &name, ULONG size, ULONG read = kAnyone, ULONG write = kAnyone) {
    return SKF_CreateFile(app_, Text(name), size, read, write);
  }
  ULONG Write(const std::string &name, ULONG offset, const Bytes &data) {
    Bytes copy = data;
    return SKF_WriteFile(app_, Text(name), offset, copy.data(), static_cast<ULONG>(copy.size()));
  }
  // Reads into a buffer of room bytes; the data read, and the status in *rc.
  Bytes Read(const std::string &name, ULONG offset, ULONG size, ULONG *rc, ULONG room = 40000) {
    Bytes out(room);
    ULONG len = room;
    *rc = SKF_ReadFile(app_, Text(name), offset, size, out.data(), &len);
    out.resize(*rc == SAR_OK ? len : 0);
    return out;
  }
  Bytes ReadAll(const std::string &name) {
    ULONG rc = 0;
    Bytes data = Read(name, 0, 0, &rc);
    EXPECT_EQ(rc, SAR_OK);
    return data;
  }
  FILEATTRIBUTE Info(const std::string &name) {
    FILEATTRIBUTE info;
    memset(&info, 0x55, sizeof info);
    EXPECT_EQ(SKF_GetFileInfo(app_, Text(name), &info), SAR_OK) << name;
    return info;
  }
  std::vector<std::string> Files() {
    char list[1000];
    ULONG size = sizeof list;
    EXPECT_EQ(SKF_EnumFiles(app_, list, &size), SAR_OK);
    std::vector<std::string> names;
    for (size_t at = 0; at < size && list[at] != '\0'; at += strlen(list + at) + 1) {
      names.emplace_back(list + at);
    }
    return names;
  }
  // The data EF 0x0021 + index as the token holds it, read by plain commands; dfea: in the
  // sub-directory 0xDFEA.
  Bytes DataEf(uint32_t index, size_t length, bool dfea = false) {
    Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
    Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, 0x01});
    if (dfea) Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xDF, 0xEA});
    EXPECT_EQ(Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, static_cast<BYTE>(0x21 + index)}),
              (Bytes{0x00, 0x90}));
    Bytes data;
    for (size_t at = 0; at < length; at += 128) {
      const BYTE le = static_cast<BYTE>(std::min<size_t>(128, length - at));
      Bytes piece = Transmit({0x00, 0xB0, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at), le});
      EXPECT_EQ(piece.size(), le + 2u);
      piece.resize(piece.size() - 2);
      data.insert(data.end(), piece.begin(), piece.end());
    }
    return data;
  }

  // Gives application "App" the sub-directory 0xDFEA with an empty index, as a token that has
  // one from elsewhere holds it.
  void AddSubDirectory() {
    Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
    Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, 0x01});
    ASSERT_EQ(Transmit({0x80, 0xE0, 0x00, 0x01, 0x0D, 0xDF, 0xEA, 0x1C, 0, 0, 0, 0, 0, 0, 0x01, 0,
                        0, 0x0F}),
              (Bytes{0x00, 0x90}));
    ASSERT_EQ(
        Transmit({0x80, 0xE0, 0x00, 0x03, 0x0D, 0xEF, 0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        (Bytes{0x00, 0x90}));
    Bytes record(2 + 1040, 0);
    record[0] = 0x04;
    record[1] = 0x10;
    for (size_t at = 0; at < record.size(); at += 128) {
      const size_t n = std::min<size_t>(128, record.size() - at);
      Bytes command = {0x00, 0xD6, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at),
                       static_cast<BYTE>(n)};
      command.insert(command.end(), record.begin() + at, record.begin() + at + n);
      ASSERT_EQ(Transmit(command), (Bytes{0x00, 0x90}));
    }
  }

  HAPPLICATION app_ = nullptr;
};

class AcceptingFileTest : public FileTest {};
INSTANTIATE_TEST_SUITE_P(Kinds, AcceptingFileTest, ::testing::Values(true), KindName);

class AnyFileTest : public FileTest {};
INSTANTIATE_TEST_SUITE_P(Kinds, AnyFileTest, ::testing::Values(true, false), KindName);

// ---- Creating, listing and describing files.

TEST_P(AcceptingFileTest, AFileIsRegisteredWithItsDataEfSixtyFourBytesLarger) {
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("Data", 100, 0x10, 0x01), SAR_OK); });
  bool created = false;
  for (const std::string &c : sent) created |= c == "80E000030D002100A4000000000000000000";
  EXPECT_TRUE(created);
  EXPECT_EQ(Files(), std::vector<std::string>{"Data"});
  const FILEATTRIBUTE info = Info("Data");
  EXPECT_STREQ(info.FileName, "Data");
  EXPECT_EQ(info.FileSize, 100u);
  EXPECT_EQ(info.ReadRights, 0x10u);
  EXPECT_EQ(info.WriteRights, 0x01u);
  EXPECT_EQ(DataEf(0, 164).size(), 164u);
}

TEST_P(AcceptingFileTest, NamesAreOneToThirtyTwoCharactersAndReportedWithoutRoomForANul) {
  const std::string longest(32, 'n');
  ASSERT_EQ(CreateF(longest, 10), SAR_OK);
  const FILEATTRIBUTE info = Info(longest);
  EXPECT_EQ(std::string(info.FileName, 32), longest);
  EXPECT_EQ(info.FileSize, 10u);
  EXPECT_EQ(Files(), std::vector<std::string>{longest});

  const std::string too_long(33, 'n');
  BYTE data[4] = {};
  ULONG len = sizeof data;
  FILEATTRIBUTE attr;
  for (const std::string &bad : {std::string(), too_long}) {
    const auto sent = Sent([&] {
      EXPECT_EQ(CreateF(bad, 10), SAR_INVALIDPARAMERR);
      EXPECT_EQ(SKF_DeleteFile(app_, Text(bad)), SAR_INVALIDPARAMERR);
      EXPECT_EQ(SKF_GetFileInfo(app_, Text(bad), &attr), SAR_INVALIDPARAMERR);
      EXPECT_EQ(SKF_ReadFile(app_, Text(bad), 0, 4, data, &len), SAR_INVALIDPARAMERR);
      EXPECT_EQ(SKF_WriteFile(app_, Text(bad), 0, data, 4), SAR_INVALIDPARAMERR);
    });
    EXPECT_TRUE(sent.empty()) << bad.size();
  }
}

TEST_P(AcceptingFileTest, ANameIsTakenOnceEvenBehindAFreeEntryAndCaseMatters) {
  ASSERT_EQ(CreateF("A", 10), SAR_OK);
  ASSERT_EQ(CreateF("B", 10), SAR_OK);
  ASSERT_EQ(SKF_DeleteFile(app_, Text("A")), SAR_OK);
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("B", 10), SAR_FILE_ALREADY_EXIST); });
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(CreateF("b", 10), SAR_OK);
  EXPECT_EQ(Files(), (std::vector<std::string>{"b", "B"}));
}

TEST_P(AcceptingFileTest, SizesUpTo32768AreTakenAndLargerOnesRefusedUnsent) {
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("Big", 32768), SAR_OK); });
  bool created = false;
  for (const std::string &c : sent) created |= StartsWith(c, "80E000030D00218040");
  EXPECT_TRUE(created);
  EXPECT_TRUE(Sent([&] { EXPECT_EQ(CreateF("Bigger", 32769), SAR_FAIL); }).empty());
  EXPECT_TRUE(Sent([&] { EXPECT_EQ(CreateF("Huge", 0xFFFFFFFF), SAR_FAIL); }).empty());
  // The last bytes of the largest file are in reach of the 16-bit offsets.
  const Bytes tail = Pattern(64, 3);
  ASSERT_EQ(Write("Big", 32768, tail), SAR_OK);
  ULONG rc = 0;
  EXPECT_EQ(Read("Big", 32768, 0, &rc), tail);
  EXPECT_EQ(rc, SAR_OK);
}

TEST_P(AcceptingFileTest, OnlyASizeOf1088IsReportedAs1024) {
  for (ULONG size : {1087u, 1088u, 1089u}) {
    ASSERT_EQ(CreateF("F" + std::to_string(size), size), SAR_OK);
    EXPECT_EQ(Info("F" + std::to_string(size)).FileSize, size == 1088 ? 1024u : size);
  }
}

TEST_P(AcceptingFileTest, TwentyEntriesFillTheIndexThenNoRoomWithoutACommandThatChanges) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("F" + std::to_string(i));
    ASSERT_EQ(CreateF(names.back(), 0), SAR_OK) << i;
  }
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("Twenty-first", 0), SAR_NO_ROOM); });
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_EQ(CreateF("F7", 0), SAR_FILE_ALREADY_EXIST);
  EXPECT_EQ(Files(), names);
  // A freed entry is taken again.
  ASSERT_EQ(SKF_DeleteFile(app_, Text("F7")), SAR_OK);
  EXPECT_EQ(CreateF("Again", 0), SAR_OK);
  names[7] = "Again";
  EXPECT_EQ(Files(), names);
}

TEST_P(AnyFileTest, AnEmptyIndexListsAsOneNul) {
  ULONG size = 0;
  EXPECT_EQ(SKF_EnumFiles(app_, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 2u);
  char list[4] = {'x', 'x', 'x', 'x'};
  size = sizeof list;
  EXPECT_EQ(SKF_EnumFiles(app_, list, &size), SAR_OK);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(list[0], '\0');
  EXPECT_EQ(list[1], 'x');
  EXPECT_EQ(SKF_EnumFiles(app_, list, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_EnumFiles(nullptr, list, &size), SAR_INVALIDHANDLEERR);
}

TEST_P(AcceptingFileTest, TheListAnswersTheSizeAndRefusesAShortBuffer) {
  ASSERT_EQ(CreateF("one", 1), SAR_OK);
  ASSERT_EQ(CreateF("three", 1), SAR_OK);
  ULONG size = 0;
  EXPECT_EQ(SKF_EnumFiles(app_, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 12u);
  char list[11];
  size = 10;
  EXPECT_EQ(SKF_EnumFiles(app_, list, &size), SAR_BUFFER_TOO_SMALL);
  size = 11;
  EXPECT_EQ(SKF_EnumFiles(app_, list, &size), SAR_OK);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(std::string(list, 11), std::string("one\0three\0\0", 11));
}

// ---- Reading and writing.

TEST_P(AcceptingFileTest, DataCrossPieceBoundariesAtAnyOffset) {
  ASSERT_EQ(CreateF("Data", 1000), SAR_OK);
  const Bytes data = Pattern(300, 1);
  ASSERT_EQ(Write("Data", 5, data), SAR_OK);
  ULONG rc = 0;
  EXPECT_EQ(Read("Data", 5, 300, &rc), data);
  EXPECT_EQ(rc, SAR_OK);
  EXPECT_EQ(Read("Data", 200, 50, &rc), Bytes(data.begin() + 195, data.begin() + 245));
  // The recorded data end at offset + size; the bytes before the offset are the EF's.
  EXPECT_EQ(ReadAll("Data").size(), 305u);
  EXPECT_EQ(DataEf(0, 305), (ReadAll("Data")));
}

TEST_P(AcceptingFileTest, ReadLengthsStopAtTheEndOfTheRecordedData) {
  ASSERT_EQ(CreateF("Data", 200), SAR_OK);
  const Bytes data = Pattern(150, 9);
  ASSERT_EQ(Write("Data", 0, data), SAR_OK);
  ULONG rc = 0;
  // Size 0 reads to the end; a longer size is cut there.
  EXPECT_EQ(Read("Data", 20, 0, &rc), Bytes(data.begin() + 20, data.end()));
  EXPECT_EQ(Read("Data", 140, 100, &rc), Bytes(data.begin() + 140, data.end()));
  struct Case {
    ULONG offset;
    ULONG size;
  };
  for (const Case c : {Case{150, 0}, Case{150, 10}, Case{151, 0}, Case{0xFFFFFFFF, 5}}) {
    Bytes out(8, 0xEE);
    ULONG len = 8;
    EXPECT_EQ(SKF_ReadFile(app_, Text("Data"), c.offset, c.size, out.data(), &len), SAR_OK);
    EXPECT_EQ(len, 0u) << c.offset;
    EXPECT_EQ(out, Bytes(8, 0xEE));
  }
}

TEST_P(AcceptingFileTest, TheOutputLengthIsTheRoomOfTheBuffer) {
  ASSERT_EQ(CreateF("Data", 200), SAR_OK);
  const Bytes data = Pattern(130, 4);
  ASSERT_EQ(Write("Data", 0, data), SAR_OK);
  // A size query sends no data command.
  ULONG len = 0;
  auto sent =
      Sent([&] { EXPECT_EQ(SKF_ReadFile(app_, Text("Data"), 10, 0, nullptr, &len), SAR_OK); });
  EXPECT_EQ(len, 120u);
  EXPECT_EQ(CountPrefix(sent, "00A40200020021"), 0u);
  // A buffer too small for the read gets nothing and learns the length needed.
  Bytes out(119, 0xEE);
  len = 119;
  sent = Sent([&] {
    EXPECT_EQ(SKF_ReadFile(app_, Text("Data"), 10, 0, out.data(), &len), SAR_BUFFER_TOO_SMALL);
  });
  EXPECT_EQ(len, 120u);
  EXPECT_EQ(out, Bytes(119, 0xEE));
  EXPECT_EQ(CountPrefix(sent, "00A40200020021"), 0u);
  ULONG rc = 0;
  EXPECT_EQ(Read("Data", 10, 0, &rc, 120), Bytes(data.begin() + 10, data.end()));
  EXPECT_EQ(rc, SAR_OK);
}

TEST_P(AcceptingFileTest, WritesStartAtMostAtTheSizeAndEndWithinTheDataEf) {
  ASSERT_EQ(CreateF("Data", 100), SAR_OK);
  ASSERT_EQ(Write("Data", 0, Pattern(100, 1)), SAR_OK);
  // At the size: taken, up to the 64 bytes beyond it.
  ASSERT_EQ(Write("Data", 100, Pattern(64, 2)), SAR_OK);
  EXPECT_EQ(ReadAll("Data").size(), 164u);
  EXPECT_TRUE(Sent([&] { EXPECT_EQ(Write("Data", 101, Pattern(1, 3)), SAR_FILEERR); }).size() > 0);
  // Past the data EF the token refuses, and the recorded end stays.
  EXPECT_EQ(Write("Data", 100, Pattern(65, 4)), SAR_FAIL);
  EXPECT_EQ(ReadAll("Data").size(), 164u);
  // A shorter write at 0 lowers the recorded end.
  ASSERT_EQ(Write("Data", 0, Pattern(10, 5)), SAR_OK);
  EXPECT_EQ(ReadAll("Data"), Pattern(10, 5));
  // An empty write moves the end to its offset.
  BYTE byte = 0;
  ASSERT_EQ(SKF_WriteFile(app_, Text("Data"), 40, &byte, 0), SAR_OK);
  EXPECT_EQ(ReadAll("Data").size(), 40u);
  EXPECT_EQ(SKF_WriteFile(app_, Text("Data"), 0, nullptr, 0), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WriteFile(nullptr, Text("Data"), 0, &byte, 1), SAR_INVALIDHANDLEERR);
  // An end beyond the 16-bit offsets is refused before a piece could land at a wrapped offset.
  EXPECT_EQ(SKF_WriteFile(app_, Text("Data"), 100, &byte, 0xFFFFFFF0), SAR_FAIL);
  EXPECT_EQ(ReadAll("Data").size(), 40u);
}

// A write that starts inside the file but ends past its data EF is refused before any data
// command: the bytes stored before stay, also where the first pieces would have fitted.
TEST_P(AcceptingFileTest, AWriteEndingPastTheDataEfMovesNoData) {
  struct Case {
    ULONG file_size;
    ULONG offset;
    ULONG size;
  };
  const Case cases[] = {
      {256, 0, 400},        {256, 0, 0x8001}, {256, 0, 0xFFFF},       {256, 0, 0x10000},
      {256, 200, 121},      {256, 256, 65},   {32768, 0, 32768 + 65}, {32768, 100, 0x8001},
      {256, 1, 0xFFFFFFFF},  // the end wraps to 0 in 32 bits
  };
  Bytes source = Pattern(0x10000 + 64, 5);
  uint32_t n = 0;
  for (const Case &c : cases) {
    const std::string name = "F" + std::to_string(n++);
    SCOPED_TRACE(name + " offset " + std::to_string(c.offset) + " size " + std::to_string(c.size));
    ASSERT_EQ(CreateF(name, c.file_size), SAR_OK);
    const Bytes stored = Pattern(c.file_size, static_cast<BYTE>(n));
    ASSERT_EQ(Write(name, 0, stored), SAR_OK);
    const auto sent = Sent([&] {
      EXPECT_EQ(SKF_WriteFile(app_, Text(name), c.offset, source.data(), c.size), SAR_FAIL);
    });
    EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
    EXPECT_EQ(ReadAll(name), stored);
    ASSERT_EQ(SKF_DeleteFile(app_, Text(name)), SAR_OK);
  }
  // The whole data EF is still taken.
  ASSERT_EQ(CreateF("Full", 256), SAR_OK);
  const Bytes full = Pattern(256 + 64, 9);
  ASSERT_EQ(Write("Full", 0, full), SAR_OK);
  EXPECT_EQ(ReadAll("Full"), full);
}

// A file whose data EF is gone takes no write, not even an empty one: the recorded end stays
// one that reads back.
TEST_P(AcceptingFileTest, AnEmptyWriteNeedsTheDataEfToo) {
  ASSERT_EQ(CreateF("Gone", 100), SAR_OK);
  ASSERT_EQ(Write("Gone", 0, Pattern(20, 1)), SAR_OK);
  // Removed behind the library's back, with the external authentication of the creation.
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, 0x01});
  ASSERT_EQ(Transmit({0x80, 0xE4, 0x00, 0x00, 0x02, 0x00, 0x21}), (Bytes{0x00, 0x90}));
  BYTE byte = 0;
  const auto sent =
      Sent([&] { EXPECT_EQ(SKF_WriteFile(app_, Text("Gone"), 50, &byte, 0), SAR_FAIL); });
  EXPECT_EQ(CountPrefix(sent, "00A40200020021"), 1u);
  ULONG len = 0;
  ASSERT_EQ(SKF_ReadFile(app_, Text("Gone"), 0, 0, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 20u);
}

TEST_P(AcceptingFileTest, UnknownNamesAreNotFound) {
  ASSERT_EQ(CreateF("Data", 10), SAR_OK);
  FILEATTRIBUTE info;
  BYTE buffer[4] = {};
  ULONG len = sizeof buffer;
  EXPECT_EQ(SKF_GetFileInfo(app_, Text("data"), &info), SAR_FILE_NOT_EXIST);
  EXPECT_EQ(SKF_ReadFile(app_, Text("Dat"), 0, 1, buffer, &len), SAR_FILE_NOT_EXIST);
  EXPECT_EQ(SKF_WriteFile(app_, Text("Data2"), 0, buffer, 1), SAR_FILE_NOT_EXIST);
  EXPECT_EQ(SKF_DeleteFile(app_, Text("Other")), SAR_FILE_NOT_EXIST);
  EXPECT_EQ(SKF_GetFileInfo(app_, Text("Data"), nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ReadFile(app_, Text("Data"), 0, 1, buffer, nullptr), SAR_INVALIDPARAMERR);
}

// ---- Rights.

TEST_P(AcceptingFileTest, TheUserPinOfTheReadRightsMustBeCachedAndIsVerifiedAgain) {
  ASSERT_EQ(CreateF("Secret", 10, SECURE_USER_ACCOUNT, kAnyone), SAR_OK);
  ASSERT_EQ(Write("Secret", 0, Pattern(10, 1)), SAR_OK);
  ASSERT_EQ(CreateF("Open", 10, kAnyone, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  ULONG rc = 0;
  auto sent = Sent([&] { Read("Secret", 0, 0, &rc); });
  EXPECT_EQ(rc, SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(CountPrefix(sent, "00A40200020021"), 0u);
  EXPECT_EQ(Write("Open", 0, Pattern(1, 1)), SAR_USER_NOT_LOGGED_IN);
  // Rights 0xFF ask for nothing: no PIN and no detour through the application directory.
  sent = Sent([&] { EXPECT_EQ(Write("Secret", 0, Pattern(10, 2)), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00A4010002AD01"), 1u);

  ULONG tries = 0;
  ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  sent = Sent([&] { EXPECT_EQ(ReadAll("Secret"), Pattern(10, 2)); });
  EXPECT_EQ(CountPrefix(sent, "0020"), 1u);
  EXPECT_EQ(CountPrefix(sent, "00A4010002AD01"), 2u);
  EXPECT_EQ(Write("Open", 0, Pattern(1, 1)), SAR_OK);
}

TEST_P(AcceptingFileTest, ACachedPinThatTheTokenRejectsIsIncorrectOnceThenForgotten) {
  ASSERT_EQ(CreateF("Secret", 10, SECURE_USER_ACCOUNT, kAnyone), SAR_OK);
  ASSERT_EQ(PinCache_Store(UserPinCache, dev_, 1, "not-the-pin"), 0);
  ULONG rc = 0;
  Read("Secret", 0, 0, &rc);
  EXPECT_EQ(rc, SAR_PIN_INCORRECT);
  const auto sent = Sent([&] { Read("Secret", 0, 0, &rc); });
  EXPECT_EQ(rc, SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
}

TEST_P(AcceptingFileTest, CreateRightsOfTheUserPinNeedItCached) {
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("Data", 10), SAR_USER_NOT_LOGGED_IN); });
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  ASSERT_EQ(PinCache_Store(UserPinCache, dev_, 1, kUserPin), 0);
  ASSERT_EQ(CreateF("Data", 10), SAR_OK);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(SKF_DeleteFile(app_, Text("Data")), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Files(), std::vector<std::string>{"Data"});
}

TEST_P(AcceptingFileTest, CreateRightsOfTheAdministratorAreVerifiedInTheApplicationDirectory) {
  HAPPLICATION admin_app = nullptr;
  ASSERT_EQ(SKF_CreateApplication(dev_, Text("Adm"), Text(kAdminPin), kAdminTries, Text(kUserPin),
                                  kUserTries, SECURE_ADM_ACCOUNT, &admin_app),
            SAR_OK);
  ULONG tries = 0;
  ASSERT_EQ(SKF_VerifyPIN(admin_app, USER_TYPE, Text(kUserPin), &tries), SAR_OK);
  EXPECT_EQ(SKF_CreateFile(admin_app, Text("Data"), 10, kAnyone, kAnyone), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(SKF_VerifyPIN(admin_app, ADMIN_TYPE, Text(kAdminPin), &tries), SAR_OK);
  const auto sent = Sent(
      [&] { EXPECT_EQ(SKF_CreateFile(admin_app, Text("Data"), 10, kAnyone, kAnyone), SAR_OK); });
  // The device directory, the application directory 0xAD02, the administrator PIN proved there,
  // then the file area and its index.
  const auto at = [&](const std::string &command) {
    return std::find(sent.begin(), sent.end(), command) - sent.begin();
  };
  const auto proof = std::find_if(sent.begin(), sent.end(),
                                  [](const std::string &c) { return StartsWith(c, "84D40114"); }) -
                     sent.begin();
  EXPECT_LT(at("00A4020002EF01"), at("00A4010002AD02"));
  EXPECT_LT(at("00A4010002AD02"), at("0084000004"));
  EXPECT_LT(at("0084000004"), proof);
  EXPECT_LT(proof, at("00A4010002DFEA"));
  EXPECT_LT(at("00A4010002DFEA"), at("00A4020002EF02"));
  EXPECT_LT(at("00A4020002EF02"), static_cast<long>(sent.size()));
  EXPECT_EQ(CountPrefix(sent, "0020"), 0u);
  SKF_CloseApplication(admin_app);
}

// ---- Deleting.

TEST_P(AcceptingFileTest, DeletingRemovesTheDataEfAndFreesTheEntry) {
  ASSERT_EQ(CreateF("Data", 10), SAR_OK);
  ASSERT_EQ(Write("Data", 0, Pattern(10, 1)), SAR_OK);
  const auto sent = Sent([&] { EXPECT_EQ(SKF_DeleteFile(app_, Text("Data")), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "80E40000020021"), 1u);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x21}), (Bytes{0x82, 0x6A}));
  // The entry takes a new file with a new data EF.
  ASSERT_EQ(CreateF("New", 20), SAR_OK);
  EXPECT_EQ(Info("New").FileSize, 20u);
  EXPECT_TRUE(ReadAll("New").empty());
}

TEST_P(AcceptingFileTest, ADataEfAlreadyGoneStillFreesTheEntry) {
  ASSERT_EQ(CreateF("Data", 10), SAR_OK);
  const uint32_t position =
      Position("80E4", [&] { ASSERT_EQ(SKF_DeleteFile(app_, Text("Data")), SAR_OK); });
  ASSERT_EQ(CreateF("Data", 10), SAR_OK);
  FailCommand(position, "6A82");
  EXPECT_EQ(SKF_DeleteFile(app_, Text("Data")), SAR_OK);
  EXPECT_TRUE(Files().empty());
  // Another answer fails and leaves the index as it was.
  ASSERT_EQ(CreateF("Data", 10), SAR_OK);
  FailCommand(position, "6A80");
  EXPECT_EQ(SKF_DeleteFile(app_, Text("Data")), SAR_FAIL);
  EXPECT_EQ(Files(), std::vector<std::string>{"Data"});
}

// A data EF left under an entry's identifier is deleted and made again.
TEST_P(AcceptingFileTest, ALeftOverDataEfIsReplaced) {
  Transmit({0x00, 0xA4, 0x00, 0x00, 0x00});
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, 0x01});
  ASSERT_EQ(
      Transmit({0x80, 0xE0, 0x00, 0x03, 0x0D, 0x00, 0x21, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      (Bytes{0x00, 0x90}));
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("Data", 100), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "80E000030D0021"), 2u);
  EXPECT_EQ(CountPrefix(sent, "80E40000020021"), 1u);
  ASSERT_EQ(Write("Data", 0, Pattern(164, 1)), SAR_OK);
}

class KeptEfFileTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    Remake({"--delete-file", "no"});
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, KeptEfFileTest, ::testing::Values(true), KindName);

TEST_P(KeptEfFileTest, AKeptDataEfIsZeroedAndReusedWithItsOldSize) {
  ASSERT_EQ(CreateF("Old", 100, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(Write("Old", 0, Bytes(164, 0xA5)), SAR_OK);
  ASSERT_EQ(SKF_DeleteFile(app_, Text("Old")), SAR_OK);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(DataEf(0, 164), Bytes(164, 0x00));

  // Up to 4 bytes less than the kept size: the entry is taken without CREATE FILE.
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("New", 96), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  const FILEATTRIBUTE info = Info("New");
  EXPECT_EQ(info.FileSize, 100u);
  EXPECT_EQ(info.ReadRights, kAnyone);
  // The reused file shows zeros where the deleted file's bytes were.
  ASSERT_EQ(Write("New", 100, Bytes{0x42}), SAR_OK);
  Bytes expected(100, 0x00);
  expected.push_back(0x42);
  EXPECT_EQ(ReadAll("New"), expected);
  EXPECT_EQ(Write("New", 101, Bytes{0x42}), SAR_FILEERR);
}

TEST_P(KeptEfFileTest, ASizeWithinFourBytesOfTheKeptOneTakesAFreeEntry) {
  ASSERT_EQ(CreateF("Old", 100), SAR_OK);
  ASSERT_EQ(SKF_DeleteFile(app_, Text("Old")), SAR_OK);
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("New", 97), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "80E000030D002200A1"), 1u);
  EXPECT_EQ(Info("New").FileSize, 97u);
  // The kept entry still waits for a smaller file.
  const auto again = Sent([&] { EXPECT_EQ(CreateF("Small", 1), SAR_OK); });
  EXPECT_EQ(CountPrefix(again, "80E0"), 0u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"Small", "New"}));
}

TEST_P(KeptEfFileTest, AKeptDataEfThatCannotBeZeroedStaysRegistered) {
  ASSERT_EQ(CreateF("A", 10), SAR_OK);
  const uint32_t position =
      Position("00D6", [&] { ASSERT_EQ(SKF_DeleteFile(app_, Text("A")), SAR_OK); });
  ASSERT_EQ(CreateF("B", 6), SAR_OK);
  ASSERT_EQ(Write("B", 0, Pattern(6, 1)), SAR_OK);
  FailCommand(position, "6581");
  EXPECT_EQ(SKF_DeleteFile(app_, Text("B")), SAR_FAIL);
  EXPECT_EQ(Files(), std::vector<std::string>{"B"});
}

// ---- The sub-directory 0xDFEA, taken when bQIRM is set (a token that takes the configured key
// was connected) and the token has it.

TEST_P(AcceptingFileTest, FilesGoToTheSubDirectoryWhenTheTokenHasIt) {
  Remake({"--dfea"});
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("Data", 10), SAR_OK); });
  EXPECT_EQ(CountPrefix(sent, "00A4010002DFEA"), 1u);
  ASSERT_EQ(Write("Data", 0, Pattern(10, 1)), SAR_OK);
  EXPECT_EQ(DataEf(0, 10, true), Pattern(10, 1));
  EXPECT_EQ(Transmit({0x00, 0xA4, 0x00, 0x00, 0x00}), (Bytes{0x00, 0x90}));
  Transmit({0x00, 0xA4, 0x01, 0x00, 0x02, 0xAD, 0x01});
  EXPECT_EQ(Transmit({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x21}), (Bytes{0x82, 0x6A}));
}

// A file of the application directory's own index, with the sub-directory made afterwards.
TEST_P(AcceptingFileTest, AFileOfTheOwnIndexIsFoundButNotListed) {
  ASSERT_EQ(CreateF("Own", 50), SAR_OK);
  ASSERT_EQ(Write("Own", 0, Pattern(20, 1)), SAR_OK);
  AddSubDirectory();

  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Info("Own").FileSize, 50u);
  EXPECT_EQ(ReadAll("Own"), Pattern(20, 1));
  ASSERT_EQ(Write("Own", 20, Pattern(5, 2)), SAR_OK);
  EXPECT_EQ(DataEf(0, 25), ([] {
              Bytes b = Pattern(20, 1);
              const Bytes more = Pattern(5, 2);
              b.insert(b.end(), more.begin(), more.end());
              return b;
            }()));

  // A file of the same name is made in the sub-directory, and then found first.
  ASSERT_EQ(CreateF("Own", 7), SAR_OK);
  EXPECT_EQ(Files(), std::vector<std::string>{"Own"});
  EXPECT_EQ(Info("Own").FileSize, 7u);
  ASSERT_EQ(SKF_DeleteFile(app_, Text("Own")), SAR_OK);
  EXPECT_EQ(Info("Own").FileSize, 50u);
  ASSERT_EQ(SKF_DeleteFile(app_, Text("Own")), SAR_OK);
  FILEATTRIBUTE info;
  EXPECT_EQ(SKF_GetFileInfo(app_, Text("Own"), &info), SAR_FILE_NOT_EXIST);
}

// A PIN that a file's rights ask for is proved in the application directory; the data then move
// in the directory whose index holds the file.
TEST_P(AcceptingFileTest, RightsAreProvedInTheApplicationDirectoryForEitherIndex) {
  ASSERT_EQ(CreateF("Own", 10, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(Write("Own", 0, Pattern(10, 1)), SAR_OK);
  AddSubDirectory();
  ASSERT_EQ(CreateF("Sub", 10, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  for (const char *name : {"Own", "Sub"}) {
    SCOPED_TRACE(name);
    const Bytes data = Pattern(10, static_cast<BYTE>(name[0]));
    const auto sent = Sent([&] {
      EXPECT_EQ(Write(name, 0, data), SAR_OK);
      EXPECT_EQ(ReadAll(name), data);
    });
    EXPECT_EQ(CountPrefix(sent, "0020"), 2u);
    EXPECT_EQ(DataEf(0, 10, name[0] == 'S'), data);
  }
}

// ---- Tokens that refuse the configured key, and handles.

class RefusingFileTest : public FileTest {};
INSTANTIATE_TEST_SUITE_P(Kinds, RefusingFileTest, ::testing::Values(false), KindName);

TEST_P(RefusingFileTest, NoDataFileCanBeCreated) {
  const auto sent = Sent([&] { EXPECT_EQ(CreateF("Data", 10), SAR_FAIL); });
  EXPECT_EQ(CountPrefix(sent, "80E0"), 0u);
  EXPECT_EQ(CountPrefix(sent, "00D6"), 0u);
  EXPECT_TRUE(Files().empty());
}

TEST_P(AnyFileTest, AHandleOfADeletedApplicationFindsNoApplication) {
  ASSERT_EQ(DevAuth(), SAR_OK);
  ASSERT_EQ(SKF_DeleteApplication(dev_, Text("App")), SAR_OK);
  BYTE data[4] = {};
  ULONG len = sizeof data;
  char list[8];
  FILEATTRIBUTE info;
  EXPECT_EQ(CreateF("Data", 10), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(SKF_DeleteFile(app_, Text("Data")), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(SKF_EnumFiles(app_, list, &len), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(SKF_GetFileInfo(app_, Text("Data"), &info), SAR_APPLICATION_NOT_EXISTS);
  len = sizeof data;
  EXPECT_EQ(SKF_ReadFile(app_, Text("Data"), 0, 1, data, &len), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(SKF_WriteFile(app_, Text("Data"), 0, data, 1), SAR_APPLICATION_NOT_EXISTS);
}

TEST_P(AnyFileTest, AClosedHandleIsRefusedUnsent) {
  ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
  HAPPLICATION closed = app_;
  app_ = nullptr;
  BYTE data[4] = {};
  ULONG len = sizeof data;
  FILEATTRIBUTE info;
  const auto sent = Sent([&] {
    EXPECT_EQ(SKF_CreateFile(closed, Text("Data"), 10, kAnyone, kAnyone), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DeleteFile(closed, Text("Data")), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EnumFiles(closed, nullptr, &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GetFileInfo(closed, Text("Data"), &info), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ReadFile(closed, Text("Data"), 0, 1, data, &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_WriteFile(closed, Text("Data"), 0, data, 1), SAR_INVALIDHANDLEERR);
  });
  EXPECT_TRUE(sent.empty());
}

}  // namespace
