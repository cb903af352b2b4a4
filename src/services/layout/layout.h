// The library's structure on the token: file identifiers, the control data that CREATE FILE sends
// for each kind of file, and the records kept there.
//
// Records are held in host memory as images of their on-token bytes: every field is a byte array
// (so the structs have no padding and alignment 1), numbers are read and written only through
// Load32Le/Store32Le, and text fields are NUL-terminated strings in fixed fields, measured and
// compared within the field. A record is read into its struct and written back from it as it is.
#ifndef ZERB_SERVICES_LAYOUT_H
#define ZERB_SERVICES_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Byte order of the records: u32 fields least significant byte first.

inline uint32_t Load32Le(const uint8_t field[4]) {
  return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
         static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
}

inline void Store32Le(uint8_t field[4], uint32_t value) {
  field[0] = static_cast<uint8_t>(value);
  field[1] = static_cast<uint8_t>(value >> 8);
  field[2] = static_cast<uint8_t>(value >> 16);
  field[3] = static_cast<uint8_t>(value >> 24);
}

// The bytes of a record, for the record-file reads and writes.
template <typename Record>
uint8_t *RecordBytes(Record *record) {
  return reinterpret_cast<uint8_t *>(record);
}
template <typename Record>
const uint8_t *RecordBytes(const Record *record) {
  return reinterpret_cast<const uint8_t *>(record);
}

// ---- Text fields.

// Length of the text stored in a field; a field without NUL holds a text of its full width.
template <size_t N>
size_t FieldText_Len(const char (&field)[N]) {
  return strnlen(field, N);
}

// True when the NUL-terminated name equals the text stored in the field, byte for byte. Reads
// nothing past the field, nor past the name's NUL.
template <size_t N>
bool FieldText_Equals(const char (&field)[N], const char *name) {
  const size_t len = strnlen(field, N);
  return name != nullptr && strncmp(field, name, len) == 0 && name[len] == '\0';
}

// Stores text with its NUL and zero-fills the rest of the field. Returns 0, or -1 with the field
// untouched when the text with its NUL does not fit.
template <size_t N>
int32_t FieldText_Store(char (&field)[N], const char *text) {
  const size_t len = strnlen(text, N);
  if (len >= N) return -1;
  memset(field, 0, N);
  memcpy(field, text, len);
  return 0;
}

// ---- File identifiers.

constexpr uint16_t kFidMf = 0x3F00;
constexpr uint16_t kFidDevDir = 0xEF01;      // MF: DevDirRecord
constexpr uint16_t kFidAppInfo = 0xEF01;     // AD0n: AppInfoRecord
constexpr uint16_t kFidInfData = 0xEF02;     // file area: InfData, the file index
constexpr uint16_t kFidAppKeyFile = 0x0014;  // AD0n: user PIN and administrator keys
constexpr uint16_t kFidDfea = 0xDFEA;        // AD0n: optional file area, never created here
constexpr uint16_t kFidEncCert = 0xEF01;     // ConFid: encryption certificate
constexpr uint16_t kFidSignCert = 0xEF02;    // ConFid: signature certificate

// MF key files into which operations with a caller's key load that key.
constexpr uint16_t kFidRootRsa1024Public = 0x0001;
constexpr uint16_t kFidRootRsa1024Private = 0x0002;
constexpr uint16_t kFidRootRsa2048Public = 0x0003;
constexpr uint16_t kFidRootRsa2048Private = 0x0004;
constexpr uint16_t kFidRootSm2Public = 0x0005;
constexpr uint16_t kFidRootSm2Private = 0x0006;

// Container key files: the exchange (encryption) pair and the signature pair.
constexpr uint16_t kFidSm2EncPublic = 0x000A;
constexpr uint16_t kFidSm2EncPrivate = 0x000B;
constexpr uint16_t kFidSm2SignPublic = 0x000C;
constexpr uint16_t kFidSm2SignPrivate = 0x000D;
constexpr uint16_t kFidRsaEncPublic = 0x001A;
constexpr uint16_t kFidRsaEncPrivate = 0x001B;
constexpr uint16_t kFidRsaSignPublic = 0x001C;
constexpr uint16_t kFidRsaSignPrivate = 0x001D;

constexpr uint32_t kAppCount = 8;        // DevDirRecord entries, application numbers 1..8
constexpr uint32_t kConSlotMax = 8;      // ConEntry slots that the AppInfoRecord buffer holds
constexpr uint32_t kDataFileCount = 20;  // InfData entries

// Application directory of DevDirRecord entry i (0..7): 0xAD01 + i.
constexpr uint16_t AppFid_Make(uint32_t entry_index) {
  return static_cast<uint16_t>(0xAD01 + entry_index);
}

// Application number (1..8, the low four bits) of an application directory, or -1 when app_fid
// is not one of 0xAD01..0xAD08.
int32_t AppFid_Number(uint32_t app_fid);

// Container directory of slot k of application number n: 0xDF11 + 16 * (n - 1) + k, for n 1..8
// and k 0..7.
constexpr uint16_t ConFid_Make(uint32_t app_number, uint32_t slot) {
  return static_cast<uint16_t>(0xDF11 + 16 * (app_number - 1) + slot);
}

// Application number (bits 4..7) and slot (low four bits minus one) of a container directory, or
// -1 when con_fid is not one that ConFid_Make gives.
int32_t ConFid_AppNumber(uint32_t con_fid);
int32_t ConFid_Slot(uint32_t con_fid);

// Data EF of file-index entry i (0..19): 0x0021 + i.
constexpr uint16_t DataFileFid(uint32_t index) {
  return static_cast<uint16_t>(0x0021 + index);
}

// ---- CREATE FILE control data: 80 E0 00 Type Len Data.

constexpr size_t kCreateFileDataMax = 14;

struct CreateFileData {
  uint8_t Type;  // P2: the kind of file
  uint8_t Len;   // Lc
  uint8_t Data[kCreateFileDataMax];
};

// Declared sizes of the binary EFs, and what a data file holds beyond the size asked for.
constexpr uint16_t kDevDirEfSize = 512;
constexpr uint16_t kAppInfoEfSize = 1024;
constexpr uint16_t kInfDataEfSize = 1536;
constexpr uint16_t kCertEfSize = 2048;
constexpr uint32_t kDataFileExtra = 64;

// The size byte S of the RSA key files.
constexpr uint8_t kRsaKeyFile1024 = 0x00;
constexpr uint8_t kRsaKeyFile2048 = 0x01;

CreateFileData CreateFileData_Mf();
// A binary EF (type 03) with its declared size: the device directory, the application record,
// the file index, the certificates.
CreateFileData CreateFileData_Ef(uint16_t fid, uint16_t size);
// The data EF of file-index entry i, file_size + 64 bytes (in 16 bits).
CreateFileData CreateFileData_DataFile(uint32_t index, uint32_t file_size);
CreateFileData CreateFileData_AppDir(uint16_t app_fid);
CreateFileData CreateFileData_AppKeyFile();
CreateFileData CreateFileData_ConDir(uint16_t con_fid);
// The six MF key files 0x0001..0x0006, in that order (the order of formatting).
constexpr size_t kRootKeyFileCount = 6;
void CreateFileData_RootKeyFiles(CreateFileData files[kRootKeyFileCount]);
// Container key files; size is kRsaKeyFile1024 or kRsaKeyFile2048.
CreateFileData CreateFileData_RsaPublic(uint16_t fid, uint8_t size);
CreateFileData CreateFileData_RsaPrivate(uint16_t fid, uint8_t size);
CreateFileData CreateFileData_Sm2Public(uint16_t fid);
CreateFileData CreateFileData_Sm2Private(uint16_t fid);

// ---- DevDirRecord, MF EF01: the label and eight application entries.

constexpr char kFormatLabel[] = "ZERB";

struct AppEntry {
  uint8_t InUse[4];             // 1: the entry holds an application; 0: free
  uint8_t CreateFileRights[4];  // 0x10 user PIN, 0x01 administrator PIN, else none
  char AppName[33];             // 1..32 characters
  uint8_t Reserved[95];
};

struct DevDirRecord {
  char Label[32];  // at most 31 characters
  uint8_t Reserved[36];
  AppEntry App[kAppCount];  // entry i belongs to DF 0xAD01 + i
};

static_assert(sizeof(AppEntry) == 136, "AppEntry");
static_assert(offsetof(AppEntry, CreateFileRights) == 4, "AppEntry");
static_assert(offsetof(AppEntry, AppName) == 8, "AppEntry");
static_assert(offsetof(AppEntry, Reserved) == 41, "AppEntry");
static_assert(offsetof(DevDirRecord, Reserved) == 32, "DevDirRecord");
static_assert(offsetof(DevDirRecord, App) == 68, "DevDirRecord");
static_assert(sizeof(DevDirRecord) == 1156, "DevDirRecord");

// The length that formatting writes, and the room a reader gives it.
constexpr uint32_t kDevDirRecordLen = sizeof(DevDirRecord);

// ---- AppInfoRecord, AD0n EF01: PIN retry counters and the container slots.

constexpr uint32_t kKeyTypeNone = 0;
constexpr uint32_t kKeyTypeRsa1024 = 1;
constexpr uint32_t kKeyTypeRsa2048 = 2;
constexpr uint32_t kKeyTypeSm2 = 3;

struct ConEntry {
  uint8_t KeyType[4];          // kKeyType...
  uint8_t EncCertPresent[4];   // nonzero: encryption certificate in ConFid EF01
  uint8_t EncKeyPresent[4];    // nonzero: exchange key pair on the token
  uint8_t SignCertPresent[4];  // nonzero: signature certificate in ConFid EF02
  uint8_t SignKeyPresent[4];   // nonzero: signature key pair on the token
  char ConName[65];            // 1..64 characters; empty: the slot is free
  uint8_t Reserved[63];
};

// The read buffer: the stored record holds 2 or 4 of the ConEntry slots, the buffer room for 8.
struct AppInfoRecord {
  uint8_t Reserved[4];
  uint8_t AdminMaxRetry[4];
  uint8_t AdminRemainRetry[4];
  uint8_t UserMaxRetry[4];
  uint8_t UserRemainRetry[4];
  uint8_t AdminPinChanged[4];
  uint8_t UserPinChanged[4];
  ConEntry Con[kConSlotMax];
};

static_assert(sizeof(ConEntry) == 148, "ConEntry");
static_assert(offsetof(ConEntry, EncCertPresent) == 4, "ConEntry");
static_assert(offsetof(ConEntry, EncKeyPresent) == 8, "ConEntry");
static_assert(offsetof(ConEntry, SignCertPresent) == 12, "ConEntry");
static_assert(offsetof(ConEntry, SignKeyPresent) == 16, "ConEntry");
static_assert(offsetof(ConEntry, ConName) == 20, "ConEntry");
static_assert(offsetof(ConEntry, Reserved) == 85, "ConEntry");
static_assert(offsetof(AppInfoRecord, AdminMaxRetry) == 4, "AppInfoRecord");
static_assert(offsetof(AppInfoRecord, AdminRemainRetry) == 8, "AppInfoRecord");
static_assert(offsetof(AppInfoRecord, UserMaxRetry) == 12, "AppInfoRecord");
static_assert(offsetof(AppInfoRecord, UserRemainRetry) == 16, "AppInfoRecord");
static_assert(offsetof(AppInfoRecord, AdminPinChanged) == 20, "AppInfoRecord");
static_assert(offsetof(AppInfoRecord, UserPinChanged) == 24, "AppInfoRecord");
static_assert(offsetof(AppInfoRecord, Con) == 28, "AppInfoRecord");
static_assert(sizeof(AppInfoRecord) == 1212, "AppInfoRecord");

constexpr uint32_t kAppInfoBufferLen = sizeof(AppInfoRecord);

// Container slots of a new application: 2 when the external authentication succeeded at its
// creation, 4 when it was refused.
constexpr uint32_t kConSlotsAuthenticated = 2;
constexpr uint32_t kConSlotsRefused = 4;

// Length of an AppInfoRecord created with the given number of slots.
constexpr uint32_t AppInfoRecord_Len(uint32_t slots) {
  return offsetof(AppInfoRecord, Con) + sizeof(ConEntry) * slots;
}
static_assert(AppInfoRecord_Len(kConSlotsAuthenticated) == 324, "AppInfoRecord");
static_assert(AppInfoRecord_Len(kConSlotsRefused) == 620, "AppInfoRecord");

// ---- InfData, the file index in EF02 of the file area: 20 entries.

struct InfDataEntry {
  uint8_t FileExist;   // 1: a file is registered under this entry
  uint8_t FileAlloc;   // 1: the data EF 0x0021 + i exists on the token
  char FileName[34];   // 1..32 characters, zero-filled
  uint8_t FileLen[4];  // the size asked for; the EF has kDataFileExtra bytes more
  uint8_t WriteRights[4];
  uint8_t ReadRights[4];
  uint8_t FileDataLen[4];  // end of the last write
};

struct InfData {
  InfDataEntry Entry[kDataFileCount];
};

static_assert(offsetof(InfDataEntry, FileAlloc) == 1, "InfDataEntry");
static_assert(offsetof(InfDataEntry, FileName) == 2, "InfDataEntry");
static_assert(offsetof(InfDataEntry, FileLen) == 36, "InfDataEntry");
static_assert(offsetof(InfDataEntry, WriteRights) == 40, "InfDataEntry");
static_assert(offsetof(InfDataEntry, ReadRights) == 44, "InfDataEntry");
static_assert(offsetof(InfDataEntry, FileDataLen) == 48, "InfDataEntry");
static_assert(sizeof(InfDataEntry) == 52, "InfDataEntry");
static_assert(sizeof(InfData) == 1040, "InfData");

constexpr uint32_t kInfDataLen = sizeof(InfData);

// Room for a certificate read from its EF.
constexpr uint32_t kCertBufferLen = 2048;

// ---- Stored lengths. A record is stored as a header followed by whole entries: the device
// directory with 1 to 8 application entries (formatting writes 8), an application record with 1
// to 8 container slots (creation writes 2 or 4, and the read buffer holds 8), the file index
// always with its 20 entries. Every reader takes a stored length of any other size as a failed
// read, so that a token answering a short length once cannot have the record written back cut.

struct RecordForm {
  uint32_t header;  // bytes before the first entry
  uint32_t entry;   // bytes of one entry
  uint32_t min_entries;
  uint32_t max_entries;  // what the record's struct holds
};

constexpr RecordForm kDevDirForm = {offsetof(DevDirRecord, App), sizeof(AppEntry), 1, kAppCount};
constexpr RecordForm kAppInfoForm = {offsetof(AppInfoRecord, Con), sizeof(ConEntry), 1,
                                     kConSlotMax};
constexpr RecordForm kInfDataForm = {0, sizeof(InfDataEntry), kDataFileCount, kDataFileCount};

constexpr uint32_t RecordForm_ShortestLen(const RecordForm &form) {
  return form.header + form.entry * form.min_entries;
}

constexpr bool RecordForm_Allows(const RecordForm &form, uint32_t record_len) {
  if (record_len < RecordForm_ShortestLen(form)) return false;
  const uint32_t body = record_len - form.header;
  return body % form.entry == 0 && body / form.entry <= form.max_entries;
}

static_assert(RecordForm_Allows(kDevDirForm, kDevDirRecordLen), "DevDirRecord");
static_assert(RecordForm_Allows(kAppInfoForm, AppInfoRecord_Len(kConSlotsAuthenticated)) &&
                  RecordForm_Allows(kAppInfoForm, AppInfoRecord_Len(kConSlotsRefused)) &&
                  RecordForm_Allows(kAppInfoForm, kAppInfoBufferLen),
              "AppInfoRecord");
static_assert(RecordForm_Allows(kInfDataForm, kInfDataLen), "InfData");
// A label replaced in any device directory that was read lies within its stored length.
static_assert(RecordForm_ShortestLen(kDevDirForm) >= sizeof(DevDirRecord::Label), "Label");

// ---- Walking the records. Only whole entries within the stored record length count (never
// more than the struct holds), walked in index order; a name matches when it equals the stored
// name byte for byte, and an empty name matches nothing. Each finder returns the first index
// found, or -1.

uint32_t DevDir_AppCount(uint32_t record_len);
uint32_t AppInfo_SlotCount(uint32_t record_len);
uint32_t InfData_EntryCount(uint32_t record_len);

// The first entry in use with that name.
int32_t DevDir_FindApp(const DevDirRecord *record, uint32_t record_len, const char *name);
// The first entry with that name, in use or not.
int32_t DevDir_FindName(const DevDirRecord *record, uint32_t record_len, const char *name);
// The first entry not in use.
int32_t DevDir_FindFree(const DevDirRecord *record, uint32_t record_len);

// The first slot with that name.
int32_t AppInfo_FindCon(const AppInfoRecord *record, uint32_t record_len, const char *name);
// The first slot with an empty name, whatever its other fields hold.
int32_t AppInfo_FindFreeSlot(const AppInfoRecord *record, uint32_t record_len);

// The first registered file (FileExist not 0) with that name.
int32_t InfData_FindFile(const InfData *index, uint32_t record_len, const char *name);

// ---- Key-file records, the data of WRITE KEY.

// 80 D4 01 00 13 in the MF: the device-authentication key.
struct DeviceKeyRecord {
  uint8_t Zero[3];
  uint8_t Key[16];  // the key text's first 16 bytes, zero-padded
};

// 80 D4 00 14 10 in AD0n: the user PIN.
struct UserPinRecord {
  uint8_t Header[6];  // 1F 00 1A 01 0F 0F
  uint8_t RetryCount;
  uint8_t Zero;
  uint8_t CardPin[6];
  uint8_t Trailer[2];  // FF FF
};

// 80 D4 00 14 18 in AD0n: an administrator key. Creation writes it for both key ids; the
// administrator-PIN commands later rewrite key 01 alone.
constexpr uint8_t kAdminKeyIdPin = 0x01;
constexpr uint8_t kAdminKeyIdCreation = 0x1A;

struct AdminKeyRecord {
  uint8_t Tag;  // 01
  uint8_t KeyId;
  uint8_t Zero[4];
  uint8_t RetryCount;
  uint8_t Zero2;
  uint8_t Key[16];  // the AdminPinKey of the administrator PIN
};

static_assert(sizeof(DeviceKeyRecord) == 19, "DeviceKeyRecord");
static_assert(offsetof(DeviceKeyRecord, Key) == 3, "DeviceKeyRecord");
static_assert(sizeof(UserPinRecord) == 16, "UserPinRecord");
static_assert(offsetof(UserPinRecord, RetryCount) == 6, "UserPinRecord");
static_assert(offsetof(UserPinRecord, CardPin) == 8, "UserPinRecord");
static_assert(offsetof(UserPinRecord, Trailer) == 14, "UserPinRecord");
static_assert(sizeof(AdminKeyRecord) == 24, "AdminKeyRecord");
static_assert(offsetof(AdminKeyRecord, KeyId) == 1, "AdminKeyRecord");
static_assert(offsetof(AdminKeyRecord, RetryCount) == 6, "AdminKeyRecord");
static_assert(offsetof(AdminKeyRecord, Key) == 8, "AdminKeyRecord");

// The records carry secrets: the caller wipes them when they were sent.
void DeviceKeyRecord_Fill(DeviceKeyRecord *record, const char *key_text);
// The retry count is kept as its low 8 bits.
void UserPinRecord_Fill(UserPinRecord *record, uint32_t retry_count, const uint8_t card_pin[6]);
void AdminKeyRecord_Fill(AdminKeyRecord *record, uint8_t key_id, uint32_t retry_count,
                         const uint8_t admin_pin_key[16]);

#endif
