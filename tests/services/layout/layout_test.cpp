/*
 * Pins down the byte images, file identifiers and lengths that the layout code produces, by
 * comparing them with hand-written bytes and numbers. Records are filled through the field
 * helpers, turned into byte vectors by the two Bytes overloads and compared with text parsed by
 * Hex. Further tests go the other way, giving the lookup functions a record with a stored length
 * and checking which entry they find. That length, not the size of the struct, bounds each search,
 * so many cases repeat a lookup with a shorter length.
 */
#include "services/layout/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hex.h"

namespace {

// Takes only the first Len bytes of Data, since the control data differs in length between kinds
// of file. Being a plain function, it is preferred over the template below, which would return the
// whole struct.
std::vector<uint8_t> Bytes(const CreateFileData &file) {
  return std::vector<uint8_t>(file.Data, file.Data + file.Len);
}

template <typename Record>
std::vector<uint8_t> Bytes(const Record &record) {
  return std::vector<uint8_t>(RecordBytes(&record), RecordBytes(&record) + sizeof(record));
}

TEST(LayoutByteOrder, U32FieldsAreLeastSignificantByteFirst) {
  uint8_t field[4] = {};
  Store32Le(field, 0x12345678);
  EXPECT_EQ(std::vector<uint8_t>(field, field + 4), Hex("78 56 34 12"));
  EXPECT_EQ(Load32Le(field), 0x12345678u);
  // Sets only the top bit of the last byte, to show that it arrives as bit 31 of an unsigned
  // value.
  const uint8_t high[4] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(Load32Le(high), 0x80000000u);
}

// The image of a sample device directory: label, entry 2 in use with user-PIN create rights.
TEST(LayoutRecords, DevDirRecordImage) {
  DevDirRecord dir = {};
  ASSERT_EQ(FieldText_Store(dir.Label, kFormatLabel), 0);
  Store32Le(dir.App[2].InUse, 1);
  Store32Le(dir.App[2].CreateFileRights, 0x10);
  ASSERT_EQ(FieldText_Store(dir.App[2].AppName, "app"), 0);

  // 1156 bytes are 68 in front of the entries and 8 entries of 136. Entry 2 therefore starts at 68
  // + 272 = 340, with its rights at 344 and its name at 348; the bytes not set here must be zero.
  std::vector<uint8_t> expected(1156, 0);
  memcpy(&expected[0], "ZERB", 4);
  const size_t entry = 68 + 136 * 2;
  expected[entry + 0] = 0x01;
  expected[entry + 4] = 0x10;
  memcpy(&expected[entry + 8], "app", 3);
  EXPECT_EQ(Bytes(dir), expected);
}

TEST(LayoutRecords, AppInfoRecordImage) {
  AppInfoRecord info = {};
  Store32Le(info.AdminMaxRetry, 0x0A0B0C0D);
  Store32Le(info.AdminRemainRetry, 3);
  Store32Le(info.UserMaxRetry, 0x101);
  Store32Le(info.UserRemainRetry, 6);
  Store32Le(info.AdminPinChanged, 1);
  Store32Le(info.UserPinChanged, 1);
  Store32Le(info.Con[1].KeyType, kKeyTypeSm2);
  Store32Le(info.Con[1].SignKeyPresent, 1);
  ASSERT_EQ(FieldText_Store(info.Con[1].ConName, "con"), 0);

  const uint32_t len = AppInfoRecord_Len(kConSlotsAuthenticated);
  // The 28 bytes before the slots: the first four belong to no field set above, then come the six
  // values stored, low byte first, so 0x0A0B0C0D appears as 0D 0C 0B 0A.
  std::vector<uint8_t> expected = Hex(
      "00 00 00 00  0D 0C 0B 0A  03 00 00 00  01 01 00 00  06 00 00 00  01 00 00 00  01 00 00 00");
  expected.resize(len, 0);
  // Slot 1 starts at 28 + 148 = 176, which puts its signature key flag at 192 and its name at 196.
  const size_t slot = 28 + 148;
  expected[slot + 0] = 0x03;
  expected[slot + 16] = 0x01;
  memcpy(&expected[slot + 20], "con", 3);
  // The struct has room for more slots than this record stores, so only the first len bytes are
  // compared.
  EXPECT_EQ(std::vector<uint8_t>(RecordBytes(&info), RecordBytes(&info) + len), expected);
}

// A record read from the token and written back unchanged keeps every byte, and its fields read
// the values at the offsets the layout gives.
TEST(LayoutRecords, ImagesRoundTrip) {
  std::vector<uint8_t> image(sizeof(AppInfoRecord));
  // Neighbouring bytes differ, so a field read at a wrong offset gives a wrong value. Bytes 12 to
  // 15 are 57 5E 65 6C, which makes UserMaxRetry 0x6C655E57.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  AppInfoRecord info;
  memcpy(&info, image.data(), image.size());
  EXPECT_EQ(Bytes(info), image);
  EXPECT_EQ(Load32Le(info.UserMaxRetry), Load32Le(&image[12]));
  EXPECT_EQ(Load32Le(info.Con[3].SignCertPresent), Load32Le(&image[28 + 148 * 3 + 12]));

  std::vector<uint8_t> index_image(sizeof(InfData));
  for (size_t i = 0; i < index_image.size(); ++i) index_image[i] = static_cast<uint8_t>(i * 13);
  InfData index;
  memcpy(&index, index_image.data(), index_image.size());
  EXPECT_EQ(Bytes(index), index_image);
  EXPECT_EQ(index.Entry[19].FileAlloc, index_image[52 * 19 + 1]);
  // Offset 52 * 19 + 48 = 1036 is the last four bytes of the 1040-byte index, so a shift anywhere
  // in the entry size would show here.
  EXPECT_EQ(Load32Le(index.Entry[19].FileDataLen), Load32Le(&index_image[52 * 19 + 48]));
}

TEST(LayoutIdentifiers, ContainerDirectories) {
  struct Case {
    uint32_t app_number, slot;
    uint16_t con_fid;
  };
  const Case cases[] = {{1, 0, 0xDF11}, {1, 1, 0xDF12}, {2, 2, 0xDF23},
                        {8, 3, 0xDF84}, {4, 0, 0xDF41}, {8, 7, 0xDF88}};
  for (const Case &c : cases) {
    // The low byte holds the application number in its high nibble and the slot plus one in its
    // low nibble: application 2, slot 2 gives 0xDF23. Slots count from 0 here but applications
    // from 1.
    EXPECT_EQ(ConFid_Make(c.app_number, c.slot), c.con_fid);
    EXPECT_EQ(ConFid_AppNumber(c.con_fid), static_cast<int32_t>(c.app_number)) << c.con_fid;
    EXPECT_EQ(ConFid_Slot(c.con_fid), static_cast<int32_t>(c.slot)) << c.con_fid;
  }
  // A closed handle (255), slot nibble 0 or 9, application nibble 0 or 9, another directory.
  for (uint32_t bad : {255u, 0xDF10u, 0xDF19u, 0xDF01u, 0xDF91u, 0xAD11u, 0x1DF11u, 0u}) {
    // 0x1DF11 has valid low 16 bits, so it is refused only if the check sees the full 32-bit value
    // before any narrowing.
    EXPECT_EQ(ConFid_AppNumber(bad), -1) << bad;
    EXPECT_EQ(ConFid_Slot(bad), -1) << bad;
  }
}

TEST(LayoutIdentifiers, ApplicationDirectoriesAndDataFiles) {
  for (uint32_t i = 0; i < kAppCount; ++i) {
    // AppFid_Make takes an index from 0, while AppFid_Number returns a number from 1: index 2
    // gives 0xAD03, and that gives 3. Mixing the two would address the neighbouring application.
    EXPECT_EQ(AppFid_Make(i), 0xAD01 + i);
    EXPECT_EQ(AppFid_Number(AppFid_Make(i)), static_cast<int32_t>(i + 1));
  }
  for (uint32_t bad : {255u, 0xAD00u, 0xAD09u, 0xAD11u, 0x1AD01u}) {
    EXPECT_EQ(AppFid_Number(bad), -1) << bad;
  }
  EXPECT_EQ(DataFileFid(0), 0x0021);
  // 0x0034 is 0x0021 + 19, so the 20 data files take consecutive identifiers.
  EXPECT_EQ(DataFileFid(kDataFileCount - 1), 0x0034);
}

TEST(LayoutCreateFile, ControlDataOfEveryKindOfFile) {
  struct Case {
    const char *what;
    CreateFileData file;
    uint8_t type;
    const char *data;
  };
  CreateFileData root_keys[kRootKeyFileCount];
  CreateFileData_RootKeyFiles(root_keys);
  // The data begins with the file identifier, high byte first, unlike the integer fields of the
  // records. For data files the size follows in the same order and is 64 more than asked for: 100
  // becomes 164, or 00 A4, and 32768 becomes 32832, or 80 40. In the expected text, 9x00 stands
  // for nine zero bytes.
  const Case cases[] = {
      {"MF", CreateFileData_Mf(), 0x00, "3F 00 10 00 00 00 00 08 00 00 00"},
      {"MF EF01", CreateFileData_Ef(kFidDevDir, kDevDirEfSize), 0x03, "EF 01 02 00 9x00"},
      {"MF 0001", root_keys[0], 0x10, "00 01 12x00"},
      {"MF 0002", root_keys[1], 0x11, "00 02 8x00"},
      {"MF 0003", root_keys[2], 0x10, "00 03 01 11x00"},
      {"MF 0004", root_keys[3], 0x11, "00 04 01 7x00"},
      {"MF 0005", root_keys[4], 0x18, "00 05 01 11x00"},
      {"MF 0006", root_keys[5], 0x19, "00 06 01 7x00"},
      {"AD03", CreateFileData_AppDir(AppFid_Make(2)), 0x01,
       "AD 03 E8 00 00 00 00 00 00 01 00 00 0F"},
      {"AD0n EF01", CreateFileData_Ef(kFidAppInfo, kAppInfoEfSize), 0x03, "EF 01 04 00 9x00"},
      {"AD0n EF02", CreateFileData_Ef(kFidInfData, kInfDataEfSize), 0x03, "EF 02 06 00 9x00"},
      {"AD0n 0014", CreateFileData_AppKeyFile(), 0x0B, "00 14 01 00 01 20 00 0F"},
      {"data file 5, 100 bytes", CreateFileData_DataFile(5, 100), 0x03, "00 26 00 A4 9x00"},
      {"data file 19, 32768 bytes", CreateFileData_DataFile(19, 32768), 0x03, "00 34 80 40 9x00"},
      {"DF23", CreateFileData_ConDir(ConFid_Make(2, 2)), 0x01,
       "DF 23 1C 00 00 00 00 00 00 01 00 00 0F"},
      {"ConFid EF01", CreateFileData_Ef(kFidEncCert, kCertEfSize), 0x03, "EF 01 08 00 9x00"},
      {"ConFid EF02", CreateFileData_Ef(kFidSignCert, kCertEfSize), 0x03, "EF 02 08 00 9x00"},
      {"001A 1024", CreateFileData_RsaPublic(kFidRsaEncPublic, kRsaKeyFile1024), 0x10,
       "00 1A 00 11x00"},
      {"001C 2048", CreateFileData_RsaPublic(kFidRsaSignPublic, kRsaKeyFile2048), 0x10,
       "00 1C 01 11x00"},
      {"001B 1024", CreateFileData_RsaPrivate(kFidRsaEncPrivate, kRsaKeyFile1024), 0x11,
       "00 1B 00 01 00 00 01 00 00 00"},
      {"001D 2048", CreateFileData_RsaPrivate(kFidRsaSignPrivate, kRsaKeyFile2048), 0x11,
       "00 1D 01 01 00 00 01 00 00 00"},
      {"000A", CreateFileData_Sm2Public(kFidSm2EncPublic), 0x18, "00 0A 01 11x00"},
      {"000C", CreateFileData_Sm2Public(kFidSm2SignPublic), 0x18, "00 0C 01 11x00"},
      {"000B", CreateFileData_Sm2Private(kFidSm2EncPrivate), 0x19, "00 0B 01 01 00 00 01 00 00 00"},
      {"000D", CreateFileData_Sm2Private(kFidSm2SignPrivate), 0x19,
       "00 0D 01 01 00 00 01 00 00 00"},
  };
  for (const Case &c : cases) {
    // The type is compared separately because it is not part of the control data that Bytes
    // returns.
    EXPECT_EQ(c.file.Type, c.type) << c.what;
    EXPECT_EQ(Bytes(c.file), Hex(c.data)) << c.what;
  }
}

TEST(LayoutKeyRecords, DeviceKeyTakesTheFirst16BytesOfTheText) {
  DeviceKeyRecord record;
  DeviceKeyRecord_Fill(&record, "1234567812345678ABC");
  EXPECT_EQ(Bytes(record), Hex("00 00 00 31 32 33 34 35 36 37 38 31 32 33 34 35 36 37 38"));
  // Refills the same record with a shorter text. The 13 zero bytes after KEY show that the rest of
  // the earlier 16-byte key was cleared and not left behind.
  DeviceKeyRecord_Fill(&record, "KEY");
  EXPECT_EQ(Bytes(record), Hex("00 00 00 4B 45 59 13x00"));
}

TEST(LayoutKeyRecords, PinRecordsKeepTheLow8BitsOfTheRetryCount) {
  const uint8_t card_pin[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  UserPinRecord user;
  UserPinRecord_Fill(&user, 0x10A, card_pin);
  // 0x10A is cut to 0A in the seventh byte. The six PIN bytes are followed by two bytes of FF,
  // which fill the record to 16.
  EXPECT_EQ(Bytes(user), Hex("1F 00 1A 01 0F 0F 0A 00 A1 A2 A3 A4 A5 A6 FF FF"));

  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xB0 + i);
  AdminKeyRecord admin;
  AdminKeyRecord_Fill(&admin, kAdminKeyIdCreation, 0x205, key);
  EXPECT_EQ(Bytes(admin), Hex("01 1A 00 00 00 00 05 00 B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD "
                              "BE BF"));
  AdminKeyRecord_Fill(&admin, kAdminKeyIdPin, 3, key);
  EXPECT_EQ(admin.KeyId, 0x01);
  EXPECT_EQ(admin.RetryCount, 3);
}

// A name that fills its whole field has no NUL: it is measured and compared within the field.
// The field sits alone at the end of its allocation, so a read past it is caught by ASan.
TEST(LayoutNames, FullFieldWithoutNulIsReadWithinTheField) {
  // A pointer to an array keeps the extent 33 in the type of *field, which is where the field
  // functions get their bound from; a plain char pointer would lose it.
  char(*field)[33] = static_cast<char(*)[33]>(malloc(33));
  ASSERT_NE(field, nullptr);
  memset(*field, 'a', 33);
  EXPECT_EQ(FieldText_Len(*field), 33u);
  const std::string name32(32, 'a'), name33(33, 'a'), name34(34, 'a');
  // Only the exact length may match. The 32-character name ends before the field does, and the
  // 34-character one agrees with all 33 stored bytes but goes on after them.
  EXPECT_FALSE(FieldText_Equals(*field, name32.c_str()));
  EXPECT_TRUE(FieldText_Equals(*field, name33.c_str()));
  EXPECT_FALSE(FieldText_Equals(*field, name34.c_str()));
  free(field);
}

TEST(LayoutNames, StoreZeroFillsAndRefusesWhatDoesNotFit) {
  InfDataEntry entry;
  // Filling with 0x5A first makes the zeros below prove that the store wrote them, and the 0x5A
  // left in FileLen prove that it did not write past the name.
  memset(&entry, 0x5A, sizeof(entry));
  ASSERT_EQ(FieldText_Store(entry.FileName, "f"), 0);
  EXPECT_EQ(entry.FileName[0], 'f');
  for (size_t i = 1; i < sizeof(entry.FileName); ++i) EXPECT_EQ(entry.FileName[i], 0) << i;
  EXPECT_EQ(entry.FileLen[0], 0x5A);

  // The name field has 34 bytes and the store needs one for the NUL, so 33 characters are the
  // longest that fit.
  const std::string fits(33, 'n'), too_long(34, 'n');
  EXPECT_EQ(FieldText_Store(entry.FileName, fits.c_str()), 0);
  EXPECT_TRUE(FieldText_Equals(entry.FileName, fits.c_str()));
  EXPECT_EQ(FieldText_Store(entry.FileName, too_long.c_str()), -1);
  // The refused store left the previous name whole: it neither cut the new text to size nor
  // cleared the field first.
  EXPECT_TRUE(FieldText_Equals(entry.FileName, fits.c_str()));
}

TEST(LayoutWalk, EntryCountsCoverOnlyWholeEntriesOfTheRecord) {
  EXPECT_EQ(DevDir_AppCount(kDevDirRecordLen), 8u);
  EXPECT_EQ(DevDir_AppCount(68 + 136 * 3), 3u);
  // 475 bytes are one short of three entries, so the third is not counted: it could only be read
  // in part.
  EXPECT_EQ(DevDir_AppCount(68 + 136 * 3 - 1), 2u);
  // A length below the 68 bytes in front of the entries must give 0. Subtracting without a check
  // would wrap around in unsigned arithmetic and yield a huge count.
  EXPECT_EQ(DevDir_AppCount(0), 0u);
  EXPECT_EQ(AppInfo_SlotCount(324), 2u);
  EXPECT_EQ(AppInfo_SlotCount(620), 4u);
  EXPECT_EQ(AppInfo_SlotCount(kAppInfoBufferLen), 8u);
  EXPECT_EQ(AppInfo_SlotCount(27), 0u);
  // Without a cap, (100000 - 28) / 148 would give 675 slots; the count stops at the 8 that the
  // struct holds, so a loop over it stays inside the record.
  EXPECT_EQ(AppInfo_SlotCount(100000), 8u);
  EXPECT_EQ(InfData_EntryCount(kInfDataLen), 20u);
  EXPECT_EQ(InfData_EntryCount(51), 0u);
  EXPECT_EQ(InfData_EntryCount(100000), 20u);
}

// A stored length is a header followed by whole entries: the device directory and the
// application record with one entry up to what their structs hold, the file index with all 20.
TEST(LayoutLengths, StoredLengthsAreAHeaderAndWholeEntries) {
  struct Case {
    uint32_t len;
    bool dev_dir, app_info, index;
  };
  // Allowed lengths work out as 204 = 68 + 136, 1020 = 68 + 136 * 7, 176 = 28 + 148 and 1212 = 28
  // + 148 * 8. A header alone (68 or 28) is refused, and so is one entry too many: 1292 = 68 + 136
  // * 9, 1360 = 28 + 148 * 9 and 1092 = 52 * 21. The index is fixed at 1040, so a single entry of
  // 52 is refused as well.
  const Case cases[] = {
      {0, false, false, false},    {2, false, false, false},      {28, false, false, false},
      {52, false, false, false},   {68, false, false, false},     {176, false, true, false},
      {204, true, false, false},   {205, false, false, false},    {250, false, false, false},
      {324, false, true, false},   {620, false, true, false},     {1020, true, false, false},
      {1039, false, false, false}, {1040, false, false, true},    {1092, false, false, false},
      {1155, false, false, false}, {1156, true, false, false},    {1157, false, false, false},
      {1212, false, true, false},  {1213, false, false, false},   {1292, false, false, false},
      {1360, false, false, false}, {0xFFFE, false, false, false}, {0xFFFFFFFF, false, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RecordForm_Allows(kDevDirForm, c.len), c.dev_dir) << c.len;
    EXPECT_EQ(RecordForm_Allows(kAppInfoForm, c.len), c.app_info) << c.len;
    EXPECT_EQ(RecordForm_Allows(kInfDataForm, c.len), c.index) << c.len;
  }
  // What formatting and creation write is allowed, and the shortest device directory holds the
  // whole label field.
  EXPECT_TRUE(RecordForm_Allows(kDevDirForm, kDevDirRecordLen));
  EXPECT_TRUE(RecordForm_Allows(kAppInfoForm, AppInfoRecord_Len(kConSlotsAuthenticated)));
  EXPECT_TRUE(RecordForm_Allows(kAppInfoForm, AppInfoRecord_Len(kConSlotsRefused)));
  EXPECT_TRUE(RecordForm_Allows(kInfDataForm, kInfDataLen));
  EXPECT_GE(RecordForm_ShortestLen(kDevDirForm), sizeof(DevDirRecord::Label));
}

TEST(LayoutWalk, DeviceDirectoryEntries) {
  DevDirRecord dir = {};
  Store32Le(dir.App[1].InUse, 1);
  FieldText_Store(dir.App[1].AppName, "app");
  FieldText_Store(dir.App[2].AppName, "ghost");  // a name in an entry not in use
  Store32Le(dir.App[3].InUse, 7);
  // Repeats the name of entry 1, so the lookup of "app" below also shows that the lowest matching
  // entry is returned.
  FieldText_Store(dir.App[3].AppName, "app");
  Store32Le(dir.App[4].InUse, 1);
  FieldText_Store(dir.App[4].AppName, "other");

  EXPECT_EQ(DevDir_FindApp(&dir, kDevDirRecordLen, "app"), 1);
  EXPECT_EQ(DevDir_FindApp(&dir, kDevDirRecordLen, "App"), -1);
  EXPECT_EQ(DevDir_FindApp(&dir, kDevDirRecordLen, "ap"), -1);
  EXPECT_EQ(DevDir_FindApp(&dir, kDevDirRecordLen, "ghost"), -1);
  // DevDir_FindName ignores the in-use flag, while DevDir_FindApp passes over the same entry.
  EXPECT_EQ(DevDir_FindName(&dir, kDevDirRecordLen, "ghost"), 2);
  EXPECT_EQ(DevDir_FindApp(&dir, kDevDirRecordLen, ""), -1);
  // Entry 0 has an empty name, yet an empty search text must not match it.
  EXPECT_EQ(DevDir_FindName(&dir, kDevDirRecordLen, ""), -1);
  EXPECT_EQ(DevDir_FindApp(&dir, kDevDirRecordLen, nullptr), -1);
  EXPECT_EQ(DevDir_FindFree(&dir, kDevDirRecordLen), 0);
  // Entries beyond the stored record are not walked.
  EXPECT_EQ(DevDir_FindApp(&dir, 68 + 136 * 4, "other"), -1);
  // 68 + 136 * 4 ends just before entry 4, and one more entry of length brings it into the search.
  EXPECT_EQ(DevDir_FindApp(&dir, 68 + 136 * 5, "other"), 4);

  // Sets only the flag: entry 0 still has no name but is no longer free, so for applications the
  // flag decides and not the name.
  for (AppEntry &entry : dir.App) Store32Le(entry.InUse, 1);
  EXPECT_EQ(DevDir_FindFree(&dir, kDevDirRecordLen), -1);
  EXPECT_EQ(DevDir_FindFree(&dir, 0), -1);
}

TEST(LayoutWalk, ContainerSlots) {
  AppInfoRecord info = {};
  // Slot 0: flags set but no name, so free. Slot 1: named without a key pair, so in use.
  Store32Le(info.Con[0].KeyType, kKeyTypeRsa2048);
  Store32Le(info.Con[0].EncCertPresent, 1);
  FieldText_Store(info.Con[1].ConName, "con");
  FieldText_Store(info.Con[3].ConName, "far");
  const uint32_t len = AppInfoRecord_Len(kConSlotsAuthenticated);

  // The reverse of the device directory: a container slot is free when its name is empty, whatever
  // its other fields say.
  EXPECT_EQ(AppInfo_FindFreeSlot(&info, len), 0);
  EXPECT_EQ(AppInfo_FindCon(&info, len, "con"), 1);
  EXPECT_EQ(AppInfo_FindCon(&info, len, ""), -1);
  // This length covers slots 0 and 1 only, so the name in slot 3 is not seen until the longer
  // length below.
  EXPECT_EQ(AppInfo_FindCon(&info, len, "far"), -1);
  EXPECT_EQ(AppInfo_FindCon(&info, AppInfoRecord_Len(kConSlotsRefused), "far"), 3);

  FieldText_Store(info.Con[0].ConName, "first");
  EXPECT_EQ(AppInfo_FindFreeSlot(&info, len), -1);
  // With slots 0 and 1 both named the shorter record is full, while the longer one still offers
  // slot 2.
  EXPECT_EQ(AppInfo_FindFreeSlot(&info, AppInfoRecord_Len(kConSlotsRefused)), 2);

  // A full 65-byte name without NUL matches no name of 64 characters.
  memset(info.Con[1].ConName, 'c', sizeof(info.Con[1].ConName));
  EXPECT_EQ(AppInfo_FindCon(&info, len, std::string(64, 'c').c_str()), -1);
}

TEST(LayoutWalk, FileIndexEntries) {
  InfData index = {};
  // Entry 0: deleted, its name kept. Entry 2: registered.
  index.Entry[0].FileAlloc = 1;
  FieldText_Store(index.Entry[0].FileName, "file");
  index.Entry[2].FileExist = 1;
  index.Entry[2].FileAlloc = 1;
  FieldText_Store(index.Entry[2].FileName, "file");
  // FileAlloc stays 0 here and the entry is still found below, so the search goes by FileExist.
  index.Entry[19].FileExist = 1;
  FieldText_Store(index.Entry[19].FileName, "last");

  // Entry 0 has the same name but is passed over because its FileExist is 0; otherwise a deleted
  // file would hide the registered one.
  EXPECT_EQ(InfData_FindFile(&index, kInfDataLen, "file"), 2);
  EXPECT_EQ(InfData_FindFile(&index, kInfDataLen, "last"), 19);
  // 1039 bytes hold only 19 whole entries, so entry 19 drops out although just its last byte is
  // missing.
  EXPECT_EQ(InfData_FindFile(&index, kInfDataLen - 1, "last"), -1);
  EXPECT_EQ(InfData_FindFile(&index, kInfDataLen, "fil"), -1);
  EXPECT_EQ(InfData_FindFile(&index, kInfDataLen, ""), -1);

  // A 32-character name fills FileName with its NUL; a 34-byte stored name without NUL matches
  // nothing a caller can pass.
  const std::string name32(32, 'x');
  FieldText_Store(index.Entry[5].FileName, name32.c_str());
  index.Entry[5].FileExist = 1;
  EXPECT_EQ(InfData_FindFile(&index, kInfDataLen, name32.c_str()), 5);
  memset(index.Entry[5].FileName, 'x', sizeof(index.Entry[5].FileName));
  // The first 32 stored bytes equal the name, but the stored text goes on, so a comparison that
  // stopped at the caller's length would wrongly match.
  EXPECT_EQ(InfData_FindFile(&index, kInfDataLen, name32.c_str()), -1);
}

}  // namespace
